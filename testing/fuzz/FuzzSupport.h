// What the harnesses share: a scratch path of the process's own and the
// fuzz input as texts for the setters of the writers.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zx::fuzz {

// TMPDIR (else /tmp) + "/zx-fuzz-" + name + "-" + pid + suffix.
inline std::string ScratchPath(const std::string& name, const std::string& suffix = {}) {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder && *folder ? folder : "/tmp") + "/zx-fuzz-" + name + "-" + std::to_string(::getpid()) +
         suffix;
}

inline bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

// The text for a message: ASCII as it stands, every other character as
// \uXXXX, so that what differs shows.
inline std::string Printable(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      continue;
    }
    char code[16];
    std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(c));
    out += code;
  }
  return out;
}

// A text through a getter of the buffer convention (buffer, length in and
// out), into a buffer of a size the callers' types commonly take.
template <class Getter>
void Fetch(Getter getter) {
  wchar_t buffer[300];
  unsigned length = 300;
  getter(buffer, &length);
}

// The whole text of a getter of that convention: it gives the size with
// its terminator first, then the text.
template <class Getter>
std::wstring Got(Getter getter) {
  unsigned length = 0;
  getter(nullptr, &length);
  std::wstring text(length, L'\0');
  if (length == 0 || getter(text.data(), &length) != 0) return {};
  text.resize(length - 1);
  return text;
}

// The input as UTF-16LE code units split at U+0000 into texts: pairs of
// surrogates become one character, a lone surrogate stays as it is (a
// setter must refuse it or store it so that it reads back). A last odd byte
// is ignored.
inline std::vector<std::wstring> WideTexts(const uint8_t* data, size_t size) {
  std::vector<std::wstring> texts(1);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint32_t unit = data[i] | data[i + 1] << 8;
    if (unit == 0) {
      texts.emplace_back();
      continue;
    }
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < size) {
      const uint32_t low = data[i + 2] | data[i + 3] << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        texts.back() += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    texts.back() += static_cast<wchar_t>(unit);
  }
  return texts;
}

}  // namespace zx::fuzz

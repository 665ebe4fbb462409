/*
 * Converts between wide strings, one code point per wchar_t, and UTF-8, UTF-16 and GB18030, and
 * changes or compares case. The UTF converters don't fail: malformed input becomes U+FFFD. ASCII
 * case is handled inline, while other letters and GB18030 go through ICU, fetched once on demand.
 * Without ICU, non-ASCII letters keep their case and GB18030 yields no result.
 */
#include "platform/Text.h"

#include <dlfcn.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <memory>

#include "platform/Module.h"

namespace zx {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The Unicode library, loaded on the first text that needs it: most
// programs only ever compare ASCII names and convert UTF-8, and loading it
// at start-up costs every process a noticeable part of its start.
#define ZX_ICU_STRING(x) ZX_ICU_STRING2(x)
// The second level is needed because ICU's headers define u_foldCase and the rest as macros. They
// must expand to the versioned name before # turns them into a string.
#define ZX_ICU_STRING2(x) #x
// decltype takes the signatures from the headers without calling or linking to the functions.
struct Icu {
  decltype(&u_foldCase) foldCase;
  decltype(&u_toupper) toUpper;
  decltype(&u_tolower) toLower;
  decltype(&ucnv_open) open;
  decltype(&ucnv_close) close;
  decltype(&ucnv_toUChars) toUChars;
};

// Null when the library cannot be loaded; it stays loaded to the end.
const Icu* IcuLibrary() {
  // The static runs the lookup once, even with several threads arriving together. A failure is
  // remembered too and not tried again.
  static const Icu* const icu = []() -> const Icu* {
    const std::optional<void*> library =
        SharedSystemLibrary("libicuuc.so." U_ICU_VERSION_SHORT, ZX_ICU_STRING(u_foldCase));
    if (!library) return nullptr;
    void* handle = *library;
    // The library's entry points carry its version (u_foldCase_72).
    static const Icu loaded{
        reinterpret_cast<decltype(&u_foldCase)>(::dlsym(handle, ZX_ICU_STRING(u_foldCase))),
        reinterpret_cast<decltype(&u_toupper)>(::dlsym(handle, ZX_ICU_STRING(u_toupper))),
        reinterpret_cast<decltype(&u_tolower)>(::dlsym(handle, ZX_ICU_STRING(u_tolower))),
        reinterpret_cast<decltype(&ucnv_open)>(::dlsym(handle, ZX_ICU_STRING(ucnv_open))),
        reinterpret_cast<decltype(&ucnv_close)>(::dlsym(handle, ZX_ICU_STRING(ucnv_close))),
        reinterpret_cast<decltype(&ucnv_toUChars)>(::dlsym(handle, ZX_ICU_STRING(ucnv_toUChars))),
    };
    // One missing entry point rejects the whole table, so callers need to test only the pointer.
    const bool complete = loaded.foldCase && loaded.toUpper && loaded.toLower && loaded.open && loaded.close &&
                          loaded.toUChars;
    return complete ? &loaded : nullptr;
  }();
  return icu;
}

// Rules out surrogates and values past 0x10FFFF. A negative wchar_t becomes a huge number in the
// cast and fails as well.
bool IsScalar(char32_t c) { return c < 0x110000 && (c < 0xD800 || c > 0xDFFF); }

void AppendUtf8(std::string& out, char32_t c) {
  if (!IsScalar(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC takes this branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) AppendUtf8(out, static_cast<char32_t>(w));
  return out;
}

std::wstring Utf8ToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int len = 0;
    char32_t c = 0;
    // The smallest code point that needs a sequence of this length. It exposes overlong forms: E0
    // 80 80 decodes to 0, below 0x800, and is rejected.
    char32_t min = 0;
    if (b == 0xC0 || b == 0xC1 || b > 0xF4) {
      out.push_back(kReplacement);  // can never start a valid sequence
      ++i;
      continue;
    }
    if ((b & 0xE0) == 0xC0) {
      len = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, c = b & 0x07, min = 0x10000;
    } else {
      // Only a continuation byte with no lead byte before it, 0x80 to 0xBF, gets here.
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    int k = 1;
    // Stops at the first byte that doesn't continue the sequence and leaves it for the next round:
    // E2 82 41 gives one replacement, then "A".
    for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (p[i + k] & 0x3F);
    // IsScalar catches what the minimum lets through, such as ED A0 80 for a surrogate or F4 90 80
    // 80 for 0x110000.
    if (k < len || c < min || !IsScalar(c)) {
      // One replacement per maximal bad prefix, then resynchronise.
      out.push_back(kReplacement);
      // k is at least 1, so the loop moves on even when the lead byte stands alone.
      i += k;
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    i += len;
  }
  return out;
}

std::u16string WideToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    char32_t c = static_cast<char32_t>(w);
    if (!IsScalar(c)) c = kReplacement;
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // Leaves 20 bits to split into two halves of ten: U+1F600 becomes 0xF600, then D83D and
      // DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return out;
}

std::wstring Utf16ToWide(std::u16string_view units) {
  std::wstring out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // A pair is joined only when a low surrogate follows directly. Otherwise the high one becomes
    // a replacement below, and the next unit is looked at on its own.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
      const char16_t v = units[i + 1];
      if (v >= 0xDC00 && v <= 0xDFFF) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00)));
        ++i;
        continue;
      }
    }
    out.push_back(u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
  }
  return out;
}

// Low byte first and no byte order mark in front: "A" gives 41 00.
std::string WideToUtf16Le(std::wstring_view text) {
  std::string out;
  const std::u16string units = WideToUtf16(text);
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

std::wstring Utf16LeToWide(std::string_view bytes) {
  // The division drops an odd last byte, which is reported as a replacement at the end. A byte
  // order mark is not removed but comes out as U+FEFF.
  std::u16string units(bytes.size() / 2, u'\0');
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  std::wstring out = Utf16ToWide(units);
  if (bytes.size() % 2) out.push_back(kReplacement);
  return out;
}

// Folds one character to one character, so lengths never change and "ß" does not match "ss".
wchar_t FoldCase(wchar_t c) {
  if (c < 0x80) return c >= L'A' && c <= L'Z' ? c + (L'a' - L'A') : c;
  const Icu* icu = IcuLibrary();
  return icu ? static_cast<wchar_t>(icu->foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)) : c;
}

std::wstring FoldCase(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

// Orders by folded code point, not by the rules of any language: "a" comes before "B", and '_'
// before the letters, because those fold to lower case. A text that is a prefix of the other comes
// first.
int CompareNoCase(std::wstring_view a, std::wstring_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const wchar_t x = FoldCase(a[i]);
    const wchar_t y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  // Comparing sizes first is valid because folding keeps the length, and it spares the character
  // loop.
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

// Also maps character by character, so "ß" stays as it is instead of growing to "SS".
std::wstring ToUpper(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) {
    if (c < 0x80) {
      if (c >= L'a' && c <= L'z') c -= L'a' - L'A';
    } else if (const Icu* icu = IcuLibrary()) {
      c = static_cast<wchar_t>(icu->toUpper(static_cast<UChar32>(c)));
    }
  }
  return out;
}

// Not a substitute for FoldCase in comparisons: a final sigma stays as it is here but folds to the
// ordinary sigma.
std::wstring ToLower(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) {
    if (c < 0x80) {
      if (c >= L'A' && c <= L'Z') c += L'a' - L'A';
    } else if (const Icu* icu = IcuLibrary()) {
      c = static_cast<wchar_t>(icu->toLower(static_cast<UChar32>(c)));
    }
  }
  return out;
}

// An empty optional means ICU was unavailable or reported an error; empty input that converts
// gives an empty string.
std::optional<std::wstring> Gb18030ToWide(std::string_view bytes) {
  const Icu* icu = IcuLibrary();
  if (!icu) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // Closes the converter on each return path. The function pointer stays valid because the library
  // is not unloaded.
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(icu->open("GB18030", &status), icu->close);
  if (U_FAILURE(status)) return std::nullopt;
  // Every byte gives at most one UTF-16 unit.
  std::u16string units(bytes.size() + 1, u'\0');
  const int32_t n = icu->toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                  static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  // ICU returns the length without the terminating NUL, for which the buffer had one spare unit;
  // this cuts off the unused rest.
  units.resize(static_cast<size_t>(n));
  // Characters beyond U+FFFF arrive as surrogate pairs and are joined here.
  return Utf16ToWide(units);
}

}  // namespace zx

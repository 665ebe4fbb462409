// Path aliases: a name standing for a folder, so that a file reference under
// that folder can be written as "$(name)/relative" and read back wherever the
// folder is on the machine that reads it.
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/Folders.h"
#include "platform/lumo/Lumo.h"

namespace {

std::mutex g_mutex;
std::map<std::wstring, std::wstring>& Aliases() {
  static auto* aliases = new std::map<std::wstring, std::wstring>;
  return *aliases;
}

bool ValidName(const std::wstring& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_';
  });
}

std::wstring Normal(const std::wstring& path) {
  std::wstring text = path;
  std::replace(text.begin(), text.end(), L'\\', L'/');
  // Through the UTF-8 form: a wide path is not converted by the C locale.
  std::wstring out = zx::FromPath(zx::ToPath(text).lexically_normal());
  while (out.size() > 1 && out.back() == L'/') out.pop_back();
  return out;
}

// Copies `text` into the buffer (cut, terminated); its full length.
int Give(const std::wstring& text, wchar_t* buffer, int size) {
  if (buffer && size > 0) {
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    text.copy(buffer, n);
    buffer[n] = L'\0';
  }
  return static_cast<int>(text.size());
}

}  // namespace

extern "C" {

int Lumo0TranPathRegister(const wchar_t* alias, const wchar_t* folder) {
  if (!alias || !ValidName(alias)) return -1;
  std::lock_guard lock(g_mutex);
  if (!folder || !*folder) {
    Aliases().erase(alias);
    return 0;
  }
  const std::wstring normal = Normal(folder);
  if (normal.empty() || normal.front() != L'/') return -1;
  Aliases()[alias] = normal;
  return 0;
}

int Lumo0TranPathGetFolder(const wchar_t* alias, wchar_t* buffer, int size) {
  if (buffer && size > 0) buffer[0] = L'\0';
  if (!alias) return 0;
  std::lock_guard lock(g_mutex);
  auto it = Aliases().find(alias);
  return it == Aliases().end() ? 0 : Give(it->second, buffer, size);
}

int Lumo0TranPathToAlias(const wchar_t* path, wchar_t* buffer, int size) {
  if (buffer && size > 0) buffer[0] = L'\0';
  if (!path || !*path) return 0;
  const std::wstring normal = Normal(path);
  std::lock_guard lock(g_mutex);
  // The deepest folder that holds the path wins.
  const std::pair<const std::wstring, std::wstring>* best = nullptr;
  for (const auto& entry : Aliases()) {
    const std::wstring& folder = entry.second;
    const bool inside = folder == L"/" ? normal.size() > 1 && normal.front() == L'/'
                                       : normal.size() > folder.size() + 1 && normal.compare(0, folder.size(), folder) == 0 &&
                                             normal[folder.size()] == L'/';
    if (inside && (!best || folder.size() > best->second.size())) best = &entry;
  }
  if (!best) return 0;
  const size_t skip = best->second == L"/" ? 1 : best->second.size() + 1;
  return Give(L"$(" + best->first + L")/" + normal.substr(skip), buffer, size);
}

int Lumo0TranPathFromAlias(const wchar_t* text, wchar_t* buffer, int size) {
  if (buffer && size > 0) buffer[0] = L'\0';
  if (!text || text[0] != L'$' || text[1] != L'(') return 0;
  const std::wstring value = text;
  const size_t close = value.find(L')');
  if (close == std::wstring::npos || close + 1 >= value.size() || value[close + 1] != L'/') return 0;
  const std::wstring name = value.substr(2, close - 2);
  std::wstring folder;
  {
    std::lock_guard lock(g_mutex);
    auto it = Aliases().find(name);
    if (it == Aliases().end()) return 0;
    folder = it->second;
  }
  std::wstring joined = folder == L"/" ? folder : folder + L"/";
  joined += value.substr(close + 2);
  return Give(Normal(joined), buffer, size);
}

}  // extern "C"

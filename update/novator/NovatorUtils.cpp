#include "NovatorUtils.h"

#include <cerrno>
#include <cwchar>
#include <filesystem>
#include <string>

#include "platform/Folders.h"
#include "platform/Process.h"

int MakeDirectoryTree(const wchar_t* path) {
  if (!path) return 0;
  // The folder is handled in a buffer of 260 characters; a longer path is
  // refused rather than cut, which would make a different folder.
  if (std::wcslen(path) >= 260) return 0;
  std::error_code ec;
  const std::filesystem::path folder = zx::ToPath(path);
  if (std::filesystem::is_directory(folder, ec)) return 1;
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec) ? 1 : 0;
}

int32_t RestartSystem() {
  return zx::StartProcess({L"systemctl", L"reboot"}, {}) ? 0 : ENOENT;
}

bool IsUsableProductName(const wchar_t* name) {
  if (!name || !*name) return false;
  const std::wstring_view text(name);
  if (text == L"." || text == L"..") return false;
  for (wchar_t c : text) {
    if (c == L'/' || c == L'\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

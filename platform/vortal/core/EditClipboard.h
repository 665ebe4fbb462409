// What edits take from the clipboard and give to it: Ctrl+C and Ctrl+V
// arrive as these characters.
#pragma once

#include <string>

namespace zx::vortal::detail {

inline constexpr wchar_t kCtrlC = 0x03, kCtrlV = 0x16;

// One line of text as an edit shows it: up to the first line break, without
// control characters.
inline std::wstring PastableLine(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\r' || c == L'\n') break;
    if (c >= 0x20 && c != 0x7F) out.push_back(c);
  }
  return out;
}

}  // namespace zx::vortal::detail

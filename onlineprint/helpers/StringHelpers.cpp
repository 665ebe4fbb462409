/*
 * Copies strings into pointers or buffers that the caller owns, and percent-encodes text.
 */
#include "onlineprint/StringHelpers.h"

#include <cwchar>
#include <new>

#include "platform/Text.h"

// *owned must be null or come from new[], as it is freed first; source must not point into it. A
// null source clears it and returns 0.
int DupString(const wchar_t* source, wchar_t** owned) {
  if (!owned) return 0;
  delete[] *owned;
  *owned = nullptr;
  if (!source) return 0;
  const size_t n = std::wcslen(source);
  wchar_t* copy = new (std::nothrow) wchar_t[n + 1];
  if (!copy) return 0;
  std::wmemcpy(copy, source, n + 1);
  *owned = copy;
  return 1;
}

// *length counts the terminator and receives the needed size even on failure, so a null buffer
// asks for it: "abc" returns 1 with 4.
int32_t CopyStringOut(const wchar_t* source, wchar_t* buffer, unsigned* length) {
  if (!source || !length) return 1;
  const size_t needed = std::wcslen(source) + 1;
  int32_t result = 1;
  if (buffer && *length >= needed) {
    std::wmemcpy(buffer, source, needed);
    result = 0;
  }
  *length = static_cast<unsigned>(needed);
  return result;
}

std::wstring PercentEncode(std::wstring_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::wstring out;
  // Works on UTF-8 bytes, so one character can give several groups: "é" becomes %C3%A9.
  for (unsigned char c : zx::WideToUtf8(text)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<wchar_t>(c);
    } else {
      out += L'%';
      out += static_cast<wchar_t>(kHex[c >> 4]);
      out += static_cast<wchar_t>(kHex[c & 15]);
    }
  }
  return out;
}

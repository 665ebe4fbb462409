#include "page/HostText.h"

#include <string_view>

std::wstring FormatHostCount(const std::wstring& format, int value) {
  std::wstring out;
  out.reserve(format.size() + 12);
  bool replaced = false;
  size_t i = 0;
  while (i < format.size()) {
    if (format[i] != L'%' || replaced) {
      out += format[i++];
      continue;
    }
    // An escaped percent stays as it stands and starts no conversion.
    if (i + 1 < format.size() && format[i + 1] == L'%') {
      out += L"%%";
      i += 2;
      continue;
    }
    // Scan one conversion: flags, width, length, then the letter.
    size_t j = i + 1;
    while (j < format.size() && std::wstring_view(L"-+ 0#").find(format[j]) != std::wstring_view::npos) ++j;
    while (j < format.size() && format[j] >= L'0' && format[j] <= L'9') ++j;
    while (j < format.size() && (format[j] == L'l' || format[j] == L'h')) ++j;
    if (j < format.size() && (format[j] == L'd' || format[j] == L'i' || format[j] == L'u')) {
      out += std::to_wstring(value);
      replaced = true;
      i = j + 1;
    } else {
      out += format[i++];
    }
  }
  return out;
}

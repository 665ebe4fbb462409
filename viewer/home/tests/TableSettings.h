// Program settings that answer from a table instead of the program's file.
#pragma once

#include <algorithm>
#include <map>
#include <string>

#include "uilayer/SettingsIni.h"

namespace home_test {

class TableSettings : public CPz4SettingsIni {
 public:
  int32_t ReadString(const wchar_t*, const wchar_t* key, const wchar_t* deflt, wchar_t* buffer,
                     int32_t size) override {
    auto it = values.find(key);
    const std::wstring value = it != values.end() ? it->second : deflt;
    const size_t n = std::min<size_t>(value.size(), static_cast<size_t>(size - 1));
    value.copy(buffer, n);
    buffer[n] = 0;
    return static_cast<int32_t>(n);
  }
  std::map<std::wstring, std::wstring> values;
};

}  // namespace home_test

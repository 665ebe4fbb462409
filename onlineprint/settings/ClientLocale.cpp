/*
 * Turns locale names into three-letter country codes with ICU. UserCountry takes the name from the
 * environment and SystemCountry from a locale file; both end in CountryOfLocale, and an empty
 * string means no country.
 */
#include "settings/ClientLocale.h"

#include <unicode/uloc.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "platform/FileIo.h"
#include "platform/Text.h"

namespace {

std::mutex g_lock;
std::filesystem::path g_systemFile;  // tests

std::string LocaleFromFile(const std::filesystem::path& file) {
  const auto bytes = zx::ReadWholeFile(file);
  if (!bytes) return {};
  std::istringstream in(*bytes);
  std::string line;
  while (std::getline(in, line)) {
    // Matches at the start of the line only, so "#LANG=" is passed over. The first match decides,
    // even with an empty value.
    if (line.rfind("LANG=", 0) != 0) continue;
    std::string value = line.substr(5);
    // The length test keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

}  // namespace

std::wstring CountryOfLocale(const std::string& locale) {
  // "de_DE@euro" is cut to "de_DE", which gives "DEU".
  std::string name = locale.substr(0, locale.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return {};
  const char* country = uloc_getISO3Country(name.c_str());
  if (!country) return {};
  std::wstring out = zx::Utf8ToWide(country);
  if (out.size() > 3) out.resize(3);
  return out;
}

std::wstring UserCountry() {
  for (const char* var : {"LC_ALL", "LANG"}) {
    const char* value = std::getenv(var);
    // The first non-empty variable decides: LC_ALL=C yields no country even when LANG names one.
    if (value && *value) return CountryOfLocale(value);
  }
  return {};
}

std::wstring SystemCountry() {
  std::filesystem::path override;
  {
    std::lock_guard lock(g_lock);
    override = g_systemFile;
  }
  if (!override.empty()) return CountryOfLocale(LocaleFromFile(override));
  for (const char* file : {"/etc/locale.conf", "/etc/default/locale"}) {
    const std::string locale = LocaleFromFile(file);
    if (!locale.empty()) return CountryOfLocale(locale);
  }
  return {};
}

void SetSystemLocaleFileForTests(const std::filesystem::path& file) {
  std::lock_guard lock(g_lock);
  g_systemFile = file;
}

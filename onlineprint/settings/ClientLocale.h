// The three-letter country abbreviations the client information carries: of
// the user's locale (the environment) and of the system's (its locale file).
// Read without touching the process's locale.
#pragma once

#include <filesystem>
#include <string>

// "USA" for "en_US.UTF-8"; empty when the locale names no country.
std::wstring CountryOfLocale(const std::string& locale);
std::wstring UserCountry();
std::wstring SystemCountry();
// Tests: the system locale file read instead of /etc/locale.conf and
// /etc/default/locale (empty: those).
void SetSystemLocaleFileForTests(const std::filesystem::path& file);

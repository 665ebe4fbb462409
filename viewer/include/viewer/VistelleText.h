// The viewer's own named string tables ("IDD_..." ids; the engine's string
// resources are keyed by 8-bit numbers) and the user-interface language
// names the viewer picks its resource folders by.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

// A table read from an XML file of <string name="IDD_...">text</string>
// entries under any root element. Read-only once loaded.
class CVistelleStringTable {
 public:
  // False when the file cannot be read as XML; a bad entry is skipped.
  bool Load(const std::filesystem::path& file);
  // Null when the id is not in the table.
  const std::wstring* Find(const char* id) const;

 private:
  std::map<std::string, std::wstring> texts_;
};

// The language folder name for a Windows language identifier ("en" for
// every identifier the table does not list).
std::wstring VistelleLanguageForId(uint32_t languageId);

// The system's default language as a Windows identifier, from the locale
// environment (LC_ALL, then LC_MESSAGES, then LANG): language and territory
// mapped; C, POSIX, nothing set or an unknown language give 1033.
uint32_t SystemLanguageId();
// Whether the locale environment names a language at all: not when the
// first one set is C or POSIX (with any encoding), nor when none is set.
bool SystemLocaleNamesALanguage();
// The same for one locale text such as "de_AT.UTF-8@euro".
uint32_t LanguageIdForLocale(const std::string& locale);

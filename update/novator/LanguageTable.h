// The languages Novator's texts come in: each has a resource base (a text's
// id is the base plus the text's offset), the number the command line's -l
// carries for it (two letters, the first in the high byte) and the Windows
// language ids of the system path with the letters that path stores.
#pragma once

#include <cstdint>
#include <string_view>

namespace novator {

struct LanguageRow {
  int32_t base;
  uint16_t commandLineCode;  // "en" is 0x656E
  const wchar_t* systemLetters;
  const uint16_t* langIds;   // zero-terminated
};

// The row whose command-line code is `code`; null when none is.
const LanguageRow* FindLanguageByCode(int32_t code);
// The row that lists `langId`; null for every other id (English applies).
const LanguageRow* FindLanguageByLangId(uint16_t langId);

// The Windows language id of a POSIX locale name ("de_DE.UTF-8" is 0x0407):
// the language's id for the territory, or its main one; 0x0409 (English,
// United States) for "C", "POSIX", an empty or an unknown name.
uint16_t LangIdFromLocale(std::string_view locale);
// The system's language id: the locale of LC_ALL, LC_MESSAGES or LANG, the
// first one set and not empty.
uint16_t SystemLangId();

}  // namespace novator

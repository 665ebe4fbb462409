// The program's texts: "NovatorMUI.ini" beside the program, a UTF-8 profile
// file whose section [Texts] maps a text id (language base + offset) to the
// text. A text missing in the user's language is taken from English (base 0).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/Profile.h"

class CNovatorTexts {
 public:
  // False when the file is missing or unreadable.
  bool Load(const std::filesystem::path& file);
  std::wstring Get(int32_t languageBase, int32_t offset) const;

 private:
  zx::ProfileDocument m_doc;
};

// The one formatter for the host's texts that carry a number.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "engine/EffectSettings.h"
#include "page/HostText.h"

namespace {

// The expected texts fix the rules: a width or length modifier goes with its placeholder, so "%5d"
// with 9 gives "9", while "%%" stays as two characters and the "d" after it is plain text. A
// format without an integer placeholder comes back unchanged.
TEST(HostTextTest, ReplacesTheFirstIntegerPlaceholderOnly) {
  struct Case {
    const wchar_t* format;
    int value;
    const wchar_t* expected;
  } cases[] = {
      {L"Level %d", 50, L"Level 50"},
      {L"%d faces", 3, L"3 faces"},
      {L"%s %d %n", 50, L"%s 50 %n"},
      {L"%n%s%p", 7, L"%n%s%p"},
      {L"%d and %d", 4, L"4 and %d"},
      {L"%5d|%-3i|%lu", 9, L"9|%-3i|%lu"},
      {L"%%d %d", 1, L"%%d 1"},
      {L"50%", 2, L"50%"},
      {L"", 1, L""},
      {L"no number", 1, L"no number"},
      {L"%ld%%", 40, L"40%%"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatHostCount(c.format, c.value), c.expected) << c.format;
}

// The viewer's string tables carry every text the page shows, in both
// languages; the counted ones with their number.
TEST(HostTextTest, TheViewersTablesHoldThePagesTexts) {
  // The flag marks the texts that must contain "%d".
  std::vector<std::pair<std::string, bool>> wanted = {
      {"IDD_PLUGIN_NAME_FACE", false}, {"IDD_PLUGIN_DESC_FACE", false}, {"IDD_MSGBOX_SAVE_TITLE", false},
      {"IDD_MSGBOX_SAVE_INFO", false}, {"IDD_NOFACE", false},           {"IDD_MUL_FACE", true},
      {"IDD_PARAM_VALUE", true},       {"IDD_EYESHADOW_FLASH", true},   {"IDD_EYE_IRIS_FLASH", true},
      {"IDD_LIP_HILIGHT", true},       {"IDD_DOWN_EYELINE", false},     {"IDD_DOWN_EYESHADOW", false}};
  for (const EffectRow& row : EffectTable) wanted.emplace_back(row.id, false);
  // 12 ids listed above plus 16 effect rows; a new row or id must change this sum.
  ASSERT_EQ(wanted.size(), 28u);
  for (const char* language : {"cs", "en"}) {
    std::ifstream in(std::string(VIEWER_STRINGS) + "/" + language + "/ResVistelle.xml");
    ASSERT_TRUE(in) << language;
    std::stringstream all;
    all << in.rdbuf();
    // The match results point into this string, so it has to outlive them.
    const std::string table = all.str();
    for (const auto& [id, counted] : wanted) {
      std::smatch m;
      // An empty entry fails too, since at least one character other than "<" must stand between
      // the tags.
      const std::regex entry("<string name=\"" + id + "\">([^<]+)</string>");
      ASSERT_TRUE(std::regex_search(table, m, entry)) << language << " lacks " << id;
      if (counted) {
        EXPECT_NE(m[1].str().find("%d"), std::string::npos) << language << " " << id;
      }
    }
  }
}

}  // namespace

// One language per window: the installed viewer's frame, its home panel,
// the panel's "come on soon" boxes and the not-installed tips, read from the
// engine's dump in each product language. English shows no Chinese
// character; Chinese shows no English word but the product's names.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "testing/PersonDriver.h"

namespace {

using zx::testing::DumpedControl;
using zx::testing::DumpedWindow;
using zx::testing::PersonDriver;
using zx::testing::PersonProgram;

bool HasChinese(const std::string& text) {
  for (wchar_t c : zx::Utf8ToWide(text))
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF)) return true;
  return false;
}

// The first English word that is not one of the product's own names nor
// part of a file name.
std::string EnglishWord(const std::string& text) {
  static const std::set<std::string> kNames = {"Craftory", "Zentrix"};
  static const std::regex kFile("[A-Za-z0-9_-]+\\.[A-Za-z0-9]+"), kWord("[A-Za-z]{2,}");
  const std::string words = std::regex_replace(text, kFile, " ");
  for (auto it = std::sregex_iterator(words.begin(), words.end(), kWord); it != std::sregex_iterator(); ++it)
    if (!kNames.count(it->str())) return it->str();
  return "";
}

// A 64 x 48 grey picture, as a 24-bit BMP.
void WriteBmp(const std::filesystem::path& file) {
  const int w = 64, h = 48, stride = w * 3, size = 54 + stride * h;
  std::string bytes(static_cast<size_t>(size), '\x80');
  auto put = [&](size_t at, uint32_t value, int n) {
    for (int i = 0; i < n; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  bytes[0] = 'B', bytes[1] = 'M';
  put(2, size, 4), put(6, 0, 4), put(10, 54, 4), put(14, 40, 4), put(18, w, 4), put(22, h, 4);
  put(26, 1, 2), put(28, 24, 2), put(30, 0, 4), put(34, stride * h, 4), put(38, 2835, 4), put(42, 2835, 4);
  put(46, 0, 4), put(50, 0, 4);
  std::ofstream(file, std::ios::binary) << bytes;
}

struct Language {
  const char* setting;
  const char* comingSoon;
  // What a text of the other language in it looks like; empty when none.
  std::string (*foreign)(const std::string& text);
};

std::string ChineseIn(const std::string& text) { return HasChinese(text) ? text : ""; }

const Language kLanguages[] = {
    {"en", "come on soon...", &ChineseIn},
    {"cs", "敬请期待...", &EnglishWord},
};

class FrameLanguagePersonX11Test : public ::testing::TestWithParam<Language> {
 protected:
  void SetUp() override {
    if (!PersonDriver::Have({"openbox"})) GTEST_SKIP() << "no program folder, Xvfb or Openbox";
    ASSERT_TRUE(person.Start());
    person.ProgramFile("Craftory.ini", std::string("[General]\nLanguage=") + GetParam().setting +
                                           "\n[CooperationBook]\nPODHOST=127.0.0.1\nSERVER_PORT=1\n");
  }

  // Every text the shown windows draw or hold that is of the other language:
  // captions, the named controls' texts, the dialog items'.
  std::vector<std::string> Foreign() const {
    std::vector<std::string> found;
    auto check = [&](const std::string& where, const std::string& text) {
      const std::string bad = GetParam().foreign(text);
      if (!bad.empty()) found.push_back(where + ": \"" + text + "\" (" + bad + ")");
    };
    for (const DumpedWindow& w : person.Dump()) {
      // A drop-down menu's window has no title to draw.
      if (w.caption != "menu") check("caption", w.caption);
      // File and folder names are the person's own, in any language.
      for (const auto& [name, text] : w.texts)
        if (name != "_name" && name != "_txtPicName") check(name, text);
      for (const auto& item : w.items) check("item " + std::to_string(item.id), item.text);
    }
    return found;
  }

  bool Shown(const std::string& name) const {
    DumpedWindow w;
    DumpedControl c;
    return person.FindControl(name, &w, &c) && c.shown;
  }
  // The text of the named control of any shown window; empty without it.
  std::string Text(const std::string& name) const {
    DumpedWindow w;
    DumpedControl c;
    return person.FindControl(name, &w, &c) ? w.Text(name) : "";
  }
  std::string Message() const {
    DumpedWindow w;
    DumpedControl c;
    return person.FindControl("txt_Dialog", &w, &c) && c.shown ? w.Text("txt_Dialog") : "";
  }

  PersonDriver person;
};

TEST_P(FrameLanguagePersonX11Test, FramePanelBoxesAndTipsSpeakTheProductsLanguage) {
  const Language& language = GetParam();
  PersonProgram* viewer = person.Run("Vistelle", {"/p", "Vistelle"}, {"LANG=C.UTF-8"});
  ASSERT_NE(viewer, nullptr);
  ASSERT_FALSE(person.WaitManaged(*viewer).empty()) << viewer->Output();
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Shown("_Panel_homepage"); })) << person.DumpText();
  person.Screenshot(std::string("frame-") + language.setting);
  EXPECT_EQ(Foreign(), std::vector<std::string>{}) << "the frame and its home panel";
  {
    DumpedWindow w;
    DumpedControl c;
    ASSERT_TRUE(person.FindControl("_btn_OPEN", &w, &c));
    EXPECT_FALSE(w.Text("_btn_OPEN").empty()) << "the tool bar keeps its texts";
  }

  // Both effect buttons' box: the box's own caption, the text in the language.
  for (const char* button : {"_btn_lantcheffect", "_btn_lantchShantu"}) {
    SCOPED_TRACE(button);
    ASSERT_TRUE(person.ClickControl(button));
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !Message().empty(); })) << person.DumpText();
    EXPECT_EQ(Message(), language.comingSoon);
    DumpedWindow box;
    DumpedControl caption;
    ASSERT_TRUE(person.FindControl("txt_Caption", &box, &caption));
    EXPECT_EQ(box.Text("txt_Caption"), "Zentrix Craftory");
    EXPECT_EQ(Foreign(), std::vector<std::string>{});
    person.Screenshot(std::string("coming-soon-") + language.setting);
    ASSERT_TRUE(person.ClickControl("butn_ok"));
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Message().empty(); }));
  }

  // The panel's not-installed tip (the scene page has no plug-in here) and
  // the prints button's, each answered with Escape.
  for (const char* button : {"_btn_lantchscene", "_btn_photoprints"}) {
    SCOPED_TRACE(button);
    ASSERT_TRUE(person.ClickControl(button));
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Shown("butn_Y") && !Message().empty(); })) << person.DumpText();
    EXPECT_EQ(Foreign(), std::vector<std::string>{});
    person.Screenshot(std::string("tip-") + language.setting + button);
    person.Keys({"Escape"});
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !Shown("butn_Y"); }));
  }
  EXPECT_TRUE(viewer->Running()) << viewer->Output();
  viewer->Signal(SIGKILL);
  viewer->WaitExit(PersonDriver::kBound);

  // With a picture: the page's bar and header, and each menu of the frame
  // and the page as it drops.
  const std::filesystem::path picture = person.root() / "grey.bmp";
  WriteBmp(picture);
  // No print service answers: the print set-up says there is no printer.
  viewer = person.Run("Vistelle", {"/p", "Vistelle", "-AssetFilePath", picture.string()},
                      {"LANG=C.UTF-8", "CUPS_SERVER=" + (person.root() / "no-print-service").string()});
  ASSERT_NE(viewer, nullptr);
  ASSERT_FALSE(person.WaitManaged(*viewer).empty()) << viewer->Output();
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !Text("_txtpicsize").empty(); })) << person.DumpText();
  EXPECT_EQ(Foreign(), std::vector<std::string>{}) << "the frame with a picture";
  const auto menuShown = [&](bool shown) {
    return PersonDriver::WaitUntil([&] {
      for (const DumpedWindow& w : person.Dump())
        if (w.caption == "menu" && w.box.h >= 26) return shown;
      return !shown;
    });
  };
  for (const char* button : {"_btn_plug1", "_btn_lantch", "_btn_sharetofridends"}) {
    SCOPED_TRACE(button);
    ASSERT_TRUE(person.ClickControl(button));
    ASSERT_TRUE(menuShown(true)) << person.DumpText();
    EXPECT_EQ(Foreign(), std::vector<std::string>{});
    person.Screenshot(std::string("menu-") + language.setting + button);
    person.Keys({"Escape"});
    ASSERT_TRUE(menuShown(false));
  }
  // The print set-up over the frame.
  ASSERT_TRUE(person.ClickControl("_btn_print"));
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !Text("_txt_printinfo").empty(); })) << person.DumpText();
  EXPECT_EQ(Foreign(), std::vector<std::string>{}) << "the print set-up";
  person.Screenshot(std::string("print-") + language.setting);
  ASSERT_TRUE(person.ClickControl("_btn_printcancel"));
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !Shown("_btn_printcancel"); }));
  viewer->Signal(SIGKILL);
  viewer->WaitExit(PersonDriver::kBound);

  // The browser page, and the menu of its thumbnails' background.
  viewer = person.Run("Vistelle", {}, {"LANG=C.UTF-8"});
  ASSERT_NE(viewer, nullptr);
  ASSERT_FALSE(person.WaitManaged(*viewer).empty()) << viewer->Output();
  DumpedWindow frame;
  DumpedControl right;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return person.FindControl("_WorkAreaRight", &frame, &right); }))
      << person.DumpText();
  EXPECT_EQ(Foreign(), std::vector<std::string>{}) << "the browser page";
  const auto at = person.Geometry(frame.id);
  person.Click(at.x + right.box.x + right.box.w - 10, at.y + right.box.y + right.box.h - 10, 3);
  ASSERT_TRUE(menuShown(true)) << person.DumpText();
  EXPECT_EQ(Foreign(), std::vector<std::string>{}) << "the background's menu";
  person.Screenshot(std::string("browser-menu-") + language.setting);
  person.Keys({"Escape"});
  ASSERT_TRUE(menuShown(false));
}

INSTANTIATE_TEST_SUITE_P(Languages, FrameLanguagePersonX11Test, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<Language>& info) {
                           return std::string(info.param.setting);
                         });

}  // namespace

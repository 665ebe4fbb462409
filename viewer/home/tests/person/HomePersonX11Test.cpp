// The installed viewer's home panel as a person meets it under Openbox: the
// two not-installed tips of one run (the panel's, for the scene page whose
// plug-in is not installed, and the prints button's),
// each with its own text at its own button, answered by clicks and keys,
// each Yes opening its own page; and the panel's drawn icons.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/Fixtures.h"
#include "testing/PersonDriver.h"

namespace {

namespace fs = std::filesystem;
using zx::testing::DumpedControl;
using zx::testing::DumpedWindow;
using zx::testing::PersonDriver;
using zx::testing::PersonProgram;

constexpr char kHostText[] = "Craftory软件尚未安装。是否现在打开Craftory网站下载安装？";
// The scene page has no plug-in in the installation: its tip.
constexpr char kSceneText[] = "Craftory场景尚未安装。是否现在打开Craftory网站下载安装？";

class HomePersonX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PersonDriver::Have({"openbox"})) GTEST_SKIP() << "no program folder, Xvfb or Openbox";
    ASSERT_TRUE(person.Start());
    // The desktop's opener is a recorder: one line per address.
    opener = person.root() / "bin" / "xdg-open";
    fs::create_directories(opener.parent_path());
    std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> \"$0.log\"\n";
    fs::permissions(opener, fs::perms(0755));
    person.ProgramFile("Vistelle.ini",
                       "[HomePage]\ncrfnotinstall=https://example.invalid/host\n"
                       "vistellenotinstall=https://example.invalid/viewer\n");
  }

  PersonProgram* StartViewer(const std::vector<std::string>& args = {"/p", "Vistelle"}) {
    return person.Run("Vistelle", args,
                      {"PATH=" + opener.parent_path().string() + ":" + std::getenv("PATH"),
                       "ZENTRIX_PERIOD_SCALE=0.05", "LANG=C.UTF-8"});
  }
  std::vector<std::string> Opened() const {
    std::vector<std::string> lines;
    std::ifstream in(opener.string() + ".log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool WaitOpened(size_t n) const {
    return PersonDriver::WaitUntil([&] { return Opened().size() >= n; });
  }
  // The shown tip box, with the text of its own label (each tip's label
  // follows its box in the dump, and the labels' texts come in that order).
  bool ShownTip(DumpedControl* box, std::string* text) const {
    for (const DumpedWindow& w : person.Dump()) {
      size_t labels = 0;
      bool inTip = false;
      for (const DumpedControl& c : w.controls) {
        if (c.name == "_roottip") {
          inTip = c.shown;
          if (inTip) *box = c;
        }
        if (c.name != "txt_Dialog") continue;
        if (inTip) {
          size_t seen = 0;
          for (const auto& [name, value] : w.texts)
            if (name == "txt_Dialog" && seen++ == labels) *text = value;
          return true;
        }
        ++labels;
      }
    }
    return false;
  }
  bool WaitTip(bool shown) const {
    return PersonDriver::WaitUntil([&] {
      DumpedControl box;
      std::string text;
      return ShownTip(&box, &text) == shown;
    });
  }
  bool Control(const std::string& name, DumpedControl* c) const {
    DumpedWindow w;
    return person.FindControl(name, &w, c);
  }

  PersonDriver person;
  fs::path opener;
};

TEST_F(HomePersonX11Test, BothTipsInOneRunEachAtItsButtonWithItsTextAndItsPage) {
  PersonProgram* viewer = StartViewer();
  ASSERT_NE(viewer, nullptr);
  ASSERT_FALSE(person.WaitManaged(*viewer).empty()) << viewer->Output();
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    DumpedControl c;
    return Control("_Panel_homepage", &c) && c.shown;
  })) << person.DumpText();
  person.Screenshot("home");

  DumpedControl tip, anchor, bar;
  std::string text;
  for (int round = 0; round < 2; ++round) {
    // The panel's tip, above its button.
    ASSERT_TRUE(person.ClickControl("_btn_lantchscene"));
    ASSERT_TRUE(WaitTip(true)) << person.DumpText();
    ASSERT_TRUE(ShownTip(&tip, &text) && Control("_btn_lantchscene", &anchor));
    EXPECT_EQ(text, kSceneText) << round;
    EXPECT_EQ(tip.box.y + tip.box.h, anchor.box.y) << round;
    // The button is near the window's right edge: the tip stays whole inside.
    DumpedWindow frame;
    DumpedControl any;
    ASSERT_TRUE(person.FindControl("_btn_lantchscene", &frame, &any));
    EXPECT_EQ(tip.box.x + tip.box.w, frame.box.w) << round;
    if (round == 0) person.Screenshot("panel-tip");
    ASSERT_TRUE(person.ClickControl("butn_Y"));
    ASSERT_TRUE(WaitOpened(2 * round + 1)) << person.DumpText();
    EXPECT_EQ(Opened()[2 * round], "https://example.invalid/viewer");
    ASSERT_TRUE(WaitTip(false));

    // The prints button's tip, below the bar, with its own text.
    ASSERT_TRUE(person.ClickControl("_btn_photoprints"));
    ASSERT_TRUE(WaitTip(true)) << person.DumpText();
    ASSERT_TRUE(ShownTip(&tip, &text) && Control("_btn_photoprints", &anchor) && Control("_toolbar", &bar));
    EXPECT_EQ(text, kHostText) << round;
    EXPECT_GE(tip.box.y, bar.box.y + bar.box.h) << "below the bar, over none of its buttons";
    if (round == 0) {
      person.Screenshot("prints-tip");
      // Tab to No and Enter: closed, nothing opened.
      person.Keys({"Tab"});
      person.Keys({"Return"});
      ASSERT_TRUE(WaitTip(false)) << "Enter on No";
      EXPECT_EQ(Opened().size(), 1u) << "Enter on No opened " << Opened().back();
      ASSERT_TRUE(person.ClickControl("_btn_photoprints"));
      ASSERT_TRUE(WaitTip(true));
      person.Keys({"Escape"});
      ASSERT_TRUE(WaitTip(false)) << "Escape";
      EXPECT_EQ(Opened().size(), 1u) << Opened().back();
      ASSERT_TRUE(person.ClickControl("_btn_photoprints"));
      ASSERT_TRUE(WaitTip(true));
      person.Keys({"Return"});  // Yes has the focus
    } else {
      ASSERT_TRUE(person.ClickControl("butn_Y"));
    }
    ASSERT_TRUE(WaitOpened(2 * round + 2)) << person.DumpText();
    EXPECT_EQ(Opened()[2 * round + 1], "https://example.invalid/host");
    ASSERT_TRUE(WaitTip(false));
  }

  // No second viewer came up on the way.
  EXPECT_EQ(person.WindowsOf(*viewer).size(), 1u);
  EXPECT_EQ(Opened().size(), 4u);
}

// The twelve icons are pictures, each pair told apart and labelled.
TEST_F(HomePersonX11Test, TheHomeIconsAreDrawnWithTheirLabels) {
  PersonProgram* viewer = StartViewer();
  ASSERT_NE(viewer, nullptr);
  ASSERT_FALSE(person.WaitManaged(*viewer).empty()) << viewer->Output();
  // One of the pair shows at a time, blinking.
  DumpedWindow w;
  DumpedControl icon;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    return (person.FindControl("_icon_Smile1", &w, &icon) && icon.shown) ||
           (person.FindControl("_icon_Smile2", &w, &icon) && icon.shown);
  })) << person.DumpText();
  const fs::path shot = person.Screenshot("home-icons");
  // A crop of the first icon: more than a flat box of one or two shades.
  const std::string colours = person.Tool(
      "convert", {shot.string(), "-crop",
                  std::to_string(icon.box.w) + "x" + std::to_string(icon.box.h) + "+" +
                      std::to_string(w.box.x + icon.box.x) + "+" + std::to_string(w.box.y + icon.box.y),
                  "-format", "%k", "info:"});
  EXPECT_GT(std::atoi(colours.c_str()), 20) << colours;
  for (const char* label : {"_lbl_Microdermabrasion", "_lbl_Whitening", "_lbl_Face-lift", "_lbl_Largeeyes",
                            "_lbl_Smile", "_lbl_TeethWhitening"})
    EXPECT_FALSE(w.Text(label).empty()) << label;
}

// The panel shows whole inside the frame whatever the frame's size: after
// the person's own size (a drag of the grip), again after a restart in that
// size, maximised and restored by the frame's button and by the window
// manager; on the view page and on the browser page.
TEST_F(HomePersonX11Test, ThePanelShowsInAPersonsOwnSizeAfterARestartAndMaximised) {
  DumpedControl grip;
  std::string where;
  // The panel shown, its band wholly inside the window and drawn there: a
  // spot of it below its contents has the band's colour, as the tool bar
  // beside the title has.
  const auto panelInside = [&] {
    return PersonDriver::WaitUntil([&] {
      DumpedWindow w;
      DumpedControl panel, bar;
      if (!person.FindControl("_Panel_homepage", &w, &panel) || !panel.shown || !Control("_toolbar", &bar)) {
        where = "not shown";
        return false;
      }
      const auto geometry = person.Geometry(w.id);
      where = "panel " + std::to_string(panel.box.x) + "+" + std::to_string(panel.box.w) + " in a window " +
              std::to_string(geometry.w) + " wide (" + std::to_string(w.box.w) + " laid out)";
      if (panel.box.w <= 0 || panel.box.x < 0 || panel.box.x + panel.box.w > geometry.w || w.box.w != geometry.w)
        return false;
      const std::string shot = person.Screenshot("panel-check").string();
      const auto pixel = [&](int x, int y) {
        return person.Tool("convert", {shot, "-format", "%[pixel:p{" + std::to_string(geometry.x + x) + "," +
                                                            std::to_string(geometry.y + y) + "}]",
                                       "info:"});
      };
      const std::string band = pixel(panel.box.x + panel.box.w - 8, panel.box.y + panel.box.h - 8);
      const std::string toolbar = pixel(bar.box.x + bar.box.w / 2, bar.box.y + 3);
      where += ", band " + band + ", tool bar " + toolbar;
      return !band.empty() && band == toolbar;
    });
  };
  const std::vector<std::string> pages[] = {{"/p", "Vistelle"}, {}};
  for (const std::vector<std::string>& page : pages) {
    SCOPED_TRACE(page.empty() ? "browser page" : "view page");
    // Each page from a first start: no placement kept.
    for (const auto& file : fs::recursive_directory_iterator(person.root()))
      if (file.path().filename() == "user.ini") fs::remove(file.path());
    int width = 0, height = 0;
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      PersonProgram* viewer = StartViewer(page);
      ASSERT_NE(viewer, nullptr);
      const std::string id = person.WaitManaged(*viewer);
      ASSERT_FALSE(id.empty()) << viewer->Output();
      EXPECT_TRUE(panelInside()) << where << person.DumpText();
      if (run == 0) {
        // Maximised at the first start: restored, then a size of the person's own.
        ASSERT_TRUE(person.ClickControl("_MaxWin"));
        ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Control("_ResizeWin", &grip); }));
        const auto frame = person.Geometry(id);
        person.Drag(frame.x + grip.box.x + grip.box.w / 2, frame.y + grip.box.y + grip.box.h / 2,
                    frame.x + grip.box.x + grip.box.w / 2 + 120, frame.y + grip.box.y + grip.box.h / 2 + 90);
        ASSERT_TRUE(PersonDriver::WaitUntil([&] { return person.Geometry(id).w > frame.w; }));
        person.Screenshot("own-size");
        EXPECT_TRUE(panelInside()) << where;
        width = person.Geometry(id).w, height = person.Geometry(id).h;
      } else {
        // The size the person gave it, the panel with it.
        const auto frame = person.Geometry(id);
        EXPECT_EQ(frame.w, width);
        EXPECT_EQ(frame.h, height);
        person.Screenshot("restarted");
        EXPECT_TRUE(panelInside()) << where;
        // Maximised and restored again, by the frame's button and by the
        // window manager.
        struct Turn {
          const char* name;
          bool maximised;
        } turns[] = {{"button-maximised", true}, {"button-restored", false}, {"manager-maximised", true},
                     {"manager-restored", false}};
        for (const Turn& turn : turns) {
          if (std::string(turn.name).rfind("button", 0) == 0)
            ASSERT_TRUE(person.ClickControl("_MaxWin"));
          else
            person.Tool("wmctrl", {"-i", "-r", id, "-b",
                                   std::string(turn.maximised ? "add" : "remove") + ",maximized_vert,maximized_horz"});
          ASSERT_TRUE(PersonDriver::WaitUntil([&] { return (person.Geometry(id).w == width) != turn.maximised; }))
              << turn.name;
          person.Screenshot(turn.name);
          EXPECT_TRUE(panelInside()) << where << " " << turn.name;
        }
      }
      ASSERT_TRUE(person.ClickControl("_closeWin"));
      ASSERT_EQ(viewer->WaitExit(PersonDriver::kBound), 0) << viewer->Output();
    }
  }
}

}  // namespace

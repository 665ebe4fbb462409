// Typing through an input method server under a private Xvfb: what the
// server composes is drawn in the edit and reaches its text only when done.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <cairo.h>

#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"

namespace zx::vortal {
namespace {

using zx::testing::RunProgram;
using zx::testing::WriteBytes;
using Child = zx::testing::OutputChild;
using Clock = std::chrono::steady_clock;

constexpr char kLayout[] = R"(<layout width="200" height="50">
  <button name="ok" left="10" top="10" width="60" height="30"/>
  <edit name="name" left="100" top="10" width="90" height="30" background="#FF00FF00"/>
</layout>)";

class X11InputMethodTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    if (!zx::testing::PrivateXvfb::Have({"/usr/bin/xdotool", "/usr/bin/import"}))
      GTEST_SKIP() << "Xvfb, xdotool or imagemagick missing";
    ASSERT_TRUE(xvfb.Start("1280x800x24")) << "Xvfb did not start";
  }
  void TearDown() override {
    ::unsetenv("XMODIFIERS");
    if (win.pid > 0) {
      win.Kill(SIGTERM);
      win.Wait();
    }
    if (server.pid > 0) {
      server.Kill(SIGTERM);
      server.Wait();
    }
    xvfb.Stop();
    RootedTest::TearDown();
  }
  static void X(const std::vector<std::string>& args) { RunProgram("/usr/bin/xdotool", args); }

  // The tool's window at 100,100 with the edit focused by a click.
  void StartWindowAndFocusTheEdit() {
    WriteBytes(File("im.xml"), kLayout);
    ASSERT_TRUE(win.Start({ZX_VORTAL_TOOL, File("im.xml").string(), "--window", "--title", "im", "--pos",
                           "100,100", "--style", "0x80000000"}));
    ASSERT_TRUE(win.WaitFor("control name")) << win.seen;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(win.seen, m, std::regex("window (0x[0-9a-f]+)"))) << win.seen;
    window = m[1];
    X({"mousemove", "250", "125", "click", "1"});
    ASSERT_TRUE(win.WaitFor("event name 0x30000 0\n")) << win.seen;
  }

  // Columns of the edit's inside holding dark ink (text, caret, underline) on the screen now.
  int InkColumns() {
    const std::filesystem::path shot = File("shot.png");
    RunProgram("/usr/bin/import", {"-window", window, shot.string()});
    cairo_surface_t* s = cairo_image_surface_create_from_png(shot.c_str());
    int columns = 0;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_width(s) >= 200) {
      const unsigned char* data = cairo_image_surface_get_data(s);
      const int stride = cairo_image_surface_get_stride(s);
      for (int x = 102; x < 188; ++x)
        for (int y = 12; y < 38; ++y)
          if (((reinterpret_cast<const uint32_t*>(data + y * stride)[x] >> 8) & 0xFF) < 0x80) {
            ++columns;
            break;
          }
    }
    cairo_surface_destroy(s);
    return columns;
  }

  // fcitx5 with Hangul, composing from the start; on the spot the program
  // draws what is composed, else the server's own panel shows it.
  void StartServer(bool onTheSpot) {
    if (::access("/usr/bin/fcitx5", X_OK) != 0 || !std::filesystem::exists("/usr/share/fcitx5/addon/hangul.conf"))
      GTEST_SKIP() << "no XIM server that composes here: fcitx5 with fcitx5-hangul missing";
    WriteBytes(File("cfg/fcitx5/profile"),
               "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=hangul\n\n[Groups/0/Items/0]\nName=hangul\n"
               "Layout=\n\n[GroupOrder]\n0=Default\n");
    WriteBytes(File("cfg/fcitx5/config"), "[Behavior]\nActiveByDefault=True\n");
    WriteBytes(File("cfg/fcitx5/conf/xim.conf"), onTheSpot ? "UseOnTheSpot=True\n" : "UseOnTheSpot=False\n");
    ASSERT_TRUE(server.Start({"/usr/bin/env", "HOME=" + File("home").string(),
                              "XDG_CONFIG_HOME=" + File("cfg").string(), "XDG_DATA_HOME=" + File("data").string(),
                              "XDG_CACHE_HOME=" + File("cache").string(), "/usr/bin/fcitx5", "--disable=all",
                              "--enable=xim,xcb,keyboard,hangul,classicui"},
                             true));
    ASSERT_TRUE(server.WaitFor("Loaded addon hangul")) << server.seen;
    ::setenv("XMODIFIERS", "@im=fcitx", 1);
  }

  // The top-left corners of the shown windows that are not `ours` (the server's panel), by xwininfo.
  static std::vector<std::pair<int, int>> ServerWindows(const std::string& ours) {
    std::vector<std::pair<int, int>> out;
    const std::string tree = RunProgram("/usr/bin/xwininfo", {"-root", "-children"});
    const std::regex child(R"(\s+(0x[0-9a-f]+) [^\n]*: \([^)]*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+))");
    for (std::sregex_iterator it(tree.begin(), tree.end(), child), end; it != end; ++it) {
      const std::string id = (*it)[1];
      if (id == ours) continue;
      if (RunProgram("/usr/bin/xwininfo", {"-id", id}).find("Map State: IsViewable") == std::string::npos) continue;
      out.emplace_back(std::stoi((*it)[4]), std::stoi((*it)[5]));
    }
    return out;
  }

  zx::testing::PrivateXvfb xvfb;
  Child win, server;
  std::string window;
};

TEST_F(X11InputMethodTest, AComposedSyllableIsDrawnAtTheCaretAndCommittedIntoTheEdit) {
  StartServer(true);
  if (IsSkipped()) return;
  StartWindowAndFocusTheEdit();

  // The server makes the window's input context once the focus arrives;
  // keys typed before that reach the edit as they are, so the word is typed
  // again (after clearing the edit) until the server composes it.
  bool composed = false;
  for (auto deadline = Clock::now() + std::chrono::seconds(90); !composed && Clock::now() < deadline;) {
    win.seen.clear();
    X({"type", "gks"});
    X({"key", "space"});
    ASSERT_TRUE(win.WaitFor(" \n")) << win.seen;
    composed = win.seen.find("text name 한 \n") != std::string::npos;
    if (!composed) {
      win.seen.clear();
      X({"key", "ctrl+a", "BackSpace"});
      ASSERT_TRUE(win.WaitFor("text name \n")) << win.seen;
    }
  }
  ASSERT_TRUE(composed) << win.seen;
  // The committed syllable came whole: no Latin letter reached the edit.
  EXPECT_EQ(win.seen.find("text name g"), std::string::npos) << win.seen;
  EXPECT_NE(win.seen.find("text name 한\n"), std::string::npos) << win.seen;

  // While a syllable is being composed the edit shows it and its text stays as it is.
  win.seen.clear();
  X({"key", "ctrl+a", "BackSpace"});
  ASSERT_TRUE(win.WaitFor("text name \n")) << win.seen;
  const int empty = InkColumns();
  EXPECT_LE(empty, 2) << "an empty edit shows its caret only";
  win.seen.clear();
  X({"type", "gk"});
  int ink = empty;
  for (auto deadline = Clock::now() + std::chrono::seconds(30); ink < 6 && Clock::now() < deadline;)
    ink = InkColumns();
  EXPECT_GE(ink, 6) << "the composed syllable is drawn in the edit";
  EXPECT_EQ(win.seen.find("text name"), std::string::npos) << win.seen;
  X({"key", "space"});
  ASSERT_TRUE(win.WaitFor("text name 하 \n")) << win.seen;
}

TEST_F(X11InputMethodTest, TheServersPanelOpensAtTheCaretOfTheEdit) {
  StartServer(false);
  if (IsSkipped()) return;
  StartWindowAndFocusTheEdit();
  // The edit at 100,10 of the window at 100,100 holds nothing: its caret's
  // foot is near (203, 136) on the screen.
  std::vector<std::pair<int, int>> panels;
  for (auto deadline = Clock::now() + std::chrono::seconds(60); panels.empty() && Clock::now() < deadline;) {
    win.seen.clear();
    X({"type", "gk"});
    for (auto settle = Clock::now() + std::chrono::seconds(3); panels.empty() && Clock::now() < settle;)
      panels = ServerWindows(window);
    if (panels.empty()) {
      // Typed before the server was ready: the letters reached the edit.
      X({"key", "ctrl+a", "BackSpace"});
      win.WaitFor("text name \n");
    }
  }
  ASSERT_FALSE(panels.empty()) << "the server showed no panel; " << win.seen;
  // The panel may show a moment before the server has the caret's place.
  auto near = [](const std::pair<int, int>& p) { return std::abs(p.first - 203) <= 40 && std::abs(p.second - 136) <= 40; };
  for (auto settle = Clock::now() + std::chrono::seconds(5); !near(panels.front()) && Clock::now() < settle;) {
    const auto now = ServerWindows(window);
    if (!now.empty()) panels = now;
  }
  const auto [x, y] = panels.front();
  EXPECT_LE(std::abs(x - 203), 40) << x << "," << y;
  EXPECT_LE(std::abs(y - 136), 40) << x << "," << y;
}

TEST_F(X11InputMethodTest, WhatIsComposedShowsAtTheCaretOfASaveDialogsNameBox) {
  StartServer(true);
  if (IsSkipped()) return;
  const std::string dump = File("dump.txt").string();
  ::setenv("ZENTRIX_UI_DUMP", dump.c_str(), 1);
  const bool started = win.Start({ZX_VORTAL_TOOL, "--save", File("").parent_path().string(), ""});
  ::unsetenv("ZENTRIX_UI_DUMP");
  ASSERT_TRUE(started);
  ASSERT_TRUE(win.WaitFor("window 0x")) << win.seen;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(win.seen, m, std::regex("window (0x[0-9a-f]+)")));
  window = m[1];
  RunProgram("/usr/bin/xdotool", {"search", "--sync", "--onlyvisible", "--name", "Save As"});
  // The name box (item 1152) and its text, from the engine's dump.
  auto nameBox = [&](std::string* text) {
    std::array<int, 4> r{};
    const std::string d = zx::testing::ReadBytes(dump);
    std::smatch b, t;
    if (std::regex_search(d, b, std::regex("item 1152 edit (\\d+) (\\d+) (\\d+) (\\d+)")))
      for (int i = 0; i < 4; ++i) r[i] = std::stoi(b[i + 1]);
    *text = std::regex_search(d, t, std::regex("itemtext 1152 ([^\\n]*)")) ? t[1].str() : "";
    return r;
  };
  auto inkIn = [&](const std::array<int, 4>& r) {
    const std::filesystem::path shot = File("shot.png");
    RunProgram("/usr/bin/import", {"-window", window, shot.string()});
    cairo_surface_t* s = cairo_image_surface_create_from_png(shot.c_str());
    int columns = 0;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_width(s) >= r[0] + r[2]) {
      const unsigned char* data = cairo_image_surface_get_data(s);
      const int stride = cairo_image_surface_get_stride(s);
      for (int x = r[0] + 2; x < r[0] + r[2] - 2; ++x)
        for (int y = r[1] + 2; y < r[1] + r[3] - 2; ++y)
          if (((reinterpret_cast<const uint32_t*>(data + y * stride)[x] >> 8) & 0xFF) < 0x80) {
            ++columns;
            break;
          }
    }
    cairo_surface_destroy(s);
    return columns;
  };
  // Until the server composes: letters typed before it was ready reach the box as they are.
  bool composing = false;
  std::string text;
  for (auto deadline = Clock::now() + std::chrono::seconds(60); !composing && Clock::now() < deadline;) {
    RunProgram("/usr/bin/xdotool", {"type", "gk"});
    for (auto settle = Clock::now() + std::chrono::seconds(3); !composing && Clock::now() < settle;) {
      const auto r = nameBox(&text);
      // Ink in the box while its text stays empty, before and after the picture was taken.
      composing = text.empty() && r[2] > 0 && inkIn(r) >= 6;
      if (composing) nameBox(&text);
      composing = composing && text.empty();
      if (!text.empty()) break;
    }
    if (!composing) RunProgram("/usr/bin/xdotool", {"key", "ctrl+a", "BackSpace"});
  }
  EXPECT_TRUE(composing) << "the name box showed no composed syllable; its text: " << text;
  // Committed, the syllable is the box's text.
  RunProgram("/usr/bin/xdotool", {"key", "space"});
  for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline && text != "하 ";)
    nameBox(&text);
  EXPECT_EQ(text, "하 ");
}

TEST_F(X11InputMethodTest, WithoutARunningServerKeysGoStraightToTheEdit) {
  ::setenv("XMODIFIERS", "@im=nobody-runs-this", 1);
  StartWindowAndFocusTheEdit();
  X({"type", "ab"});
  ASSERT_TRUE(win.WaitFor("text name ab\n")) << win.seen;
  EXPECT_NE(win.seen.find("text name a\n"), std::string::npos) << win.seen;
}

}  // namespace
}  // namespace zx::vortal

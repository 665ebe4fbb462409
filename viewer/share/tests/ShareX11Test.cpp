// The viewer's share menu in a real window: the program in a folder made for
// the test, a private Xvfb without a window manager, the pointer moved with
// xdotool and the menu's window seen through xwininfo.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/ChildProcess.h"
#include "support/ProgramDriver.h"
#include "testing/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zx::testing::OutputChild;
using zx::testing::PrivateXvfb;
using zx::testing::ReadBytes;
using zx::testing::RunProgram;
using zx::testing::WriteBytes;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};
using viewer_test::WaitUntil;

class ShareX11Test : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    if (!PrivateXvfb::Have({"/usr/bin/xdotool", "/usr/bin/xwininfo"})) GTEST_SKIP() << "Xvfb or xdotool missing";
    ASSERT_TRUE(xvfb.Start("1280x900x24"));
    program = File("prog");
    viewer_test::MakeProgramFolder(program, VISTELLE_PROGRAM, VISTELLE_PZ4DLL, VISTELLE_DATA, "#!/bin/sh\nexit 0\n");
    viewer_test::CopyWindowLayouts(program, VISTELLE_DATA);
    // The gift request goes nowhere.
    WriteBytes(program / "Craftory.ini", "[CooperationBook]\nPODHOST=127.0.0.1\nSERVER_PORT=1\n");
    dump = File("dump.txt");
  }
  void TearDown() override {
    if (viewer.pid > 0) {
      viewer.Kill(SIGKILL);
      viewer.Wait();
    }
    xvfb.Stop();
    RootedTest::TearDown();
  }
  // A page name no page answers: the frame alone, so every share item is offered.
  bool Start() {
    return viewer_test::StartProgram(viewer, program, dump, VISTELLE_LIBRARY_PATH, {"/p", "Nosuch"});
  }
  bool Control(const std::string& name, Box* box, bool* shown) {
    viewer_test::DumpedControl found;
    if (!viewer_test::FindControl(dump, name, &found)) return false;
    *box = {found.x, found.y, found.w, found.h};
    *shown = found.shown;
    return true;
  }
  // The menu's top-level window, when one is mapped.
  static bool MenuWindow(Box* box) {
    const std::string tree = RunProgram("/usr/bin/xwininfo", {"-root", "-children"});
    std::smatch m;
    if (!std::regex_search(tree, m, std::regex("\"menu\": \\([^)]*\\)\\s+(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)")))
      return false;
    *box = {std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[1]), std::stoi(m[2])};
    return true;
  }
  static void MoveTo(int x, int y) { RunProgram("/usr/bin/xdotool", {"mousemove", std::to_string(x), std::to_string(y)}); }

  PrivateXvfb xvfb;
  OutputChild viewer;
  fs::path program, dump;
};

TEST_F(ShareX11Test, ShareMenuDropsBelowItsButtonStaysWhileThePointerIsOnItAndAPressOutsideClosesIt) {
  ASSERT_TRUE(Start());
  Box share, plug;
  bool shareShown = false, plugShown = true;
  ASSERT_TRUE(WaitUntil([&] { return Control("_btn_sharetofridends", &share, &shareShown) && shareShown; }))
      << viewer.seen;
  // No plug-in page: its button is gone.
  ASSERT_TRUE(WaitUntil([&] { return Control("_btn_plug", &plug, &plugShown) && !plugShown; }));

  MoveTo(share.x - 40, share.y + share.h / 2);
  MoveTo(share.x + share.w / 2, share.y + share.h / 2);
  Box menu;
  ASSERT_TRUE(WaitUntil([&] { return MenuWindow(&menu); })) << viewer.seen;
  // Three items of 26 and the frame (border and shadow).
  EXPECT_EQ(menu.h, 3 * 26 + 5);
  EXPECT_EQ(menu.x, share.x - 1);
  // Below the button, which stays uncovered for the click.
  EXPECT_EQ(menu.y, share.y + share.h);

  // Along the items it stays open (a short settle: what is checked is that
  // nothing happens).
  for (int item : {1, 2, 0}) {
    MoveTo(menu.x + 40, menu.y + 1 + 26 * item + 13);
    std::this_thread::sleep_for(100ms);
    Box still;
    EXPECT_TRUE(MenuWindow(&still)) << "item " << item;
  }
  // A press beside it closes it without a choice.
  RunProgram("/usr/bin/xdotool", {"mousemove", "900", "600", "click", "1"});
  EXPECT_TRUE(WaitUntil([&] {
    Box gone;
    return !MenuWindow(&gone);
  }));
  EXPECT_EQ(viewer.seen.find("AddressSanitizer"), std::string::npos) << viewer.seen;
}

}  // namespace

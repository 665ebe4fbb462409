// Menus and tooltips in real windows of their own under a private Xvfb,
// driven with xdotool and read back with xwininfo.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "tests/TestDisplay.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"

namespace zx::vortal {
namespace {

using zx::testing::OutputChild;
using zx::testing::PrivateXvfb;
using zx::testing::RunProgram;
using zx::testing::WriteBytes;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

class X11PopupTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    if (!PrivateXvfb::Have({"/usr/bin/xdotool", "/usr/bin/xwininfo", "/usr/bin/xprop"}))
      GTEST_SKIP() << "Xvfb, xdotool or x11-utils missing";
    ASSERT_TRUE(xvfb.Start("1280x800x24")) << "Xvfb did not start";
    // The tool rests no real time before a tip.
    setenv("ZENTRIX_PERIOD_SCALE", "0.001", 1);
  }
  void TearDown() override {
    unsetenv("ZENTRIX_PERIOD_SCALE");
    xvfb.Stop();
    RootedTest::TearDown();
  }
  static std::string X(const char* tool, const std::vector<std::string>& args) {
    return RunProgram(std::string("/usr/bin/") + tool, args);
  }
  bool StartTool(OutputChild* child, const std::string& layout, const std::vector<std::string>& extra) {
    WriteBytes(File("win.xml"), layout);
    std::vector<std::string> args = {ZX_VORTAL_TOOL, File("win.xml").string(), "--window"};
    args.insert(args.end(), extra.begin(), extra.end());
    return child->Start(args) && child->WaitFor("window 0x");
  }
  // The last "popup KIND ..." line's window and rectangle.
  static bool LastPopup(const std::string& seen, const std::string& kind, std::string* id, Rect* r) {
    const std::regex line("popup " + kind + " (0x[0-9a-f]+) (-?\\d+) (-?\\d+) (\\d+) (\\d+)");
    std::smatch m, last;
    bool found = false;
    for (std::sregex_iterator it(seen.begin(), seen.end(), line), end; it != end; ++it) {
      last = *it;
      found = true;
    }
    if (!found) return false;
    *id = last[1];
    *r = {std::stoi(last[2]), std::stoi(last[3]), std::stoi(last[4]), std::stoi(last[5])};
    return true;
  }
  PrivateXvfb xvfb;
};

// A window of the test's own that counts the presses and releases it gets.
class WindowBelow {
 public:
  WindowBelow(int x, int y, int w, int h) {
    conn_ = test::ConnectTestDisplay();
    if (xcb_connection_has_error(conn_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    window_ = xcb_generate_id(conn_);
    const uint32_t values[] = {1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(conn_, window_);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }
  ~WindowBelow() { xcb_disconnect(conn_); }
  // Reads events until the release of `button`; false when it does not come.
  bool ReadUntilRelease(int button, std::chrono::milliseconds wait = OutputChild::kBound) {
    const auto bound = std::chrono::steady_clock::now() + wait;
    for (;;) {
      while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
        const uint8_t type = ev->response_type & 0x7F;
        const int detail = reinterpret_cast<xcb_button_press_event_t*>(ev)->detail;
        std::free(ev);
        if (type == XCB_BUTTON_PRESS) presses.push_back(detail);
        if (type == XCB_BUTTON_RELEASE) {
          releases.push_back(detail);
          if (detail == button) return true;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound - std::chrono::steady_clock::now());
      if (left.count() <= 0 || xcb_connection_has_error(conn_)) return false;
      pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }
  std::vector<int> presses, releases;

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
};

constexpr char kPanelLayout[] = R"(<layout width="200" height="80">
  <panel name="area" left="0" top="0" width="200" height="80" background="#FF0000FF"/>
</layout>)";

TEST_F(X11PopupTest, AMenuNearTheEdgesStaysInsideTheWorkAreaTakesKeysAndEatsTheClickThatClosesIt) {
  // A panel takes the bottom 30 pixels, as the desktop tells through the root window.
  X("xprop", {"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 0, 1280, 770"});
  WindowBelow below(0, 0, 600, 400);
  const std::vector<std::string> args = {"--title", "menus", "--pos", "1080,690", "--style", "0x80000000", "--menu",
                                         "First|Second>Sub one,Sub two|-|Third"};
  OutputChild tool;
  ASSERT_TRUE(StartTool(&tool, kPanelLayout, args));
  // A right click near the right and bottom edges.
  X("xdotool", {"mousemove", "1275", "765", "click", "3"});
  ASSERT_TRUE(tool.WaitFor("popup menu 0 ")) << tool.seen;
  std::string id;
  Rect r;
  ASSERT_TRUE(LastPopup(tool.seen, "menu 0", &id, &r)) << tool.seen;
  EXPECT_GE(r.x, 0);
  EXPECT_GE(r.y, 0);
  EXPECT_LE(r.x + r.w, 1280);
  EXPECT_LE(r.y + r.h, 770);
  EXPECT_GT(r.h, 3 * 24);
  const std::string info = X("xwininfo", {"-id", id});
  EXPECT_NE(info.find("Absolute upper-left X:  " + std::to_string(r.x) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  " + std::to_string(r.y) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: " + std::to_string(r.w) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
  EXPECT_NE(info.find("Override Redirect State: yes"), std::string::npos) << info;

  // The keyboard is the menu's: the second item's first sub-item.
  X("xdotool", {"key", "Down", "Down", "Right", "Return"});
  ASSERT_TRUE(tool.WaitFor("chosen 21 Sub one\n")) << tool.seen;
  Rect sub;
  std::string subId;
  ASSERT_TRUE(LastPopup(tool.seen, "menu 1", &subId, &sub)) << tool.seen;
  EXPECT_LE(sub.x + sub.w, 1280);
  EXPECT_LE(sub.y + sub.h, 770);
  EXPECT_EQ(tool.Count("popup hidden"), 2u) << tool.seen;
  tool.Kill(SIGTERM);
  tool.Wait();

  // Again, then a click outside over the window below: closed, nothing chosen.
  OutputChild again;
  ASSERT_TRUE(StartTool(&again, kPanelLayout, args));
  X("xdotool", {"mousemove", "1275", "765", "click", "3"});
  ASSERT_TRUE(again.WaitFor("popup menu 0 ")) << again.seen;
  // The button comes up only after the menu has gone, as a person's does.
  X("xdotool", {"mousemove", "300", "200", "mousedown", "1"});
  ASSERT_TRUE(again.WaitFor("popup hidden")) << again.seen;
  X("xdotool", {"mouseup", "1"});
  // A middle click marks the end of what the window below was sent; until
  // the tool has seen the release and let the grab go, the grab eats it, so
  // it is sent again until one gets through.
  bool marked = false;
  const auto bound = std::chrono::steady_clock::now() + OutputChild::kBound;
  while (!marked && std::chrono::steady_clock::now() < bound) {
    X("xdotool", {"mousemove", "310", "210", "click", "2"});
    marked = below.ReadUntilRelease(2, std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(marked) << again.seen;
  auto onlyMiddle = [](const std::vector<int>& buttons) {
    return std::all_of(buttons.begin(), buttons.end(), [](int b) { return b == 2; });
  };
  EXPECT_TRUE(onlyMiddle(below.presses)) << ::testing::PrintToString(below.presses);
  EXPECT_TRUE(onlyMiddle(below.releases)) << ::testing::PrintToString(below.releases);
  EXPECT_EQ(again.Count("chosen"), 0u) << again.seen;
  again.Kill(SIGTERM);
  again.Wait();
}

TEST_F(X11PopupTest, AControlsTipShowsInAWindowOfItsOwnAfterTheRestAndGoesWhenThePointerLeaves) {
  struct Case {
    const char* what;
    int leaveX, leaveY;
  } cases[] = {{"onto another control", 250, 140}, {"out of the window", 700, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    X("xdotool", {"mousemove", "700", "500"});
    OutputChild tool;
    ASSERT_TRUE(StartTool(&tool, R"(<layout width="200" height="80">
  <button name="save" left="10" top="10" width="60" height="30" background="#FFFF0000" tip="保存图片"/>
  <panel name="other" left="100" top="10" width="90" height="60" background="#FF00FF00"/>
</layout>)", {"--title", "tips", "--pos", "100,100", "--style", "0x80000000"}));
    ASSERT_TRUE(tool.WaitFor("control other")) << tool.seen;
    X("xdotool", {"mousemove", "140", "125"});
    ASSERT_TRUE(tool.WaitFor("popup tip ")) << tool.seen;
    std::string id;
    Rect r;
    ASSERT_TRUE(LastPopup(tool.seen, "tip", &id, &r)) << tool.seen;
    EXPECT_NE(tool.seen.find(" 保存图片\n"), std::string::npos) << tool.seen;
    const std::string info = X("xwininfo", {"-id", id});
    EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
    EXPECT_NE(info.find("\"保存图片\""), std::string::npos) << info;
    EXPECT_NE(info.find("Override Redirect State: yes"), std::string::npos) << info;
    // Beside the pointer, not under it.
    EXPECT_GT(r.y, 125);
    EXPECT_EQ(r.x, 140);
    X("xdotool", {"mousemove", std::to_string(c.leaveX), std::to_string(c.leaveY)});
    ASSERT_TRUE(tool.WaitFor("popup hidden " + id + "\n")) << tool.seen;
    EXPECT_EQ(X("xdotool", {"search", "--name", "保存图片"}), "");
    tool.Kill(SIGTERM);
    tool.Wait();
  }
}

constexpr char kComboLayout[] = R"(<layout width="200" height="80">
  <panel name="area" left="0" top="0" width="200" height="80" background="#FFEEEEEE"/>
  <combo name="combo" left="20" top="10" width="120" height="22" text="First" background="#FFFFFFFF"/>
</layout>)";

TEST_F(X11PopupTest, AComboDropsDownItsListAndTheKeysChooseFromIt) {
  const std::vector<std::string> args = {"--title", "combo", "--pos", "100,100", "--combo", "combo=First|Second|Third"};
  OutputChild tool;
  ASSERT_TRUE(StartTool(&tool, kComboLayout, args));
  X("xdotool", {"mousemove", "160", "120", "click", "1"});
  ASSERT_TRUE(tool.WaitFor("popup list ")) << tool.seen;
  std::string id;
  Rect r;
  ASSERT_TRUE(LastPopup(tool.seen, "list", &id, &r)) << tool.seen;
  EXPECT_EQ(std::tuple(r.x, r.y, r.w), std::tuple(120, 132, 120)) << "under the combo";
  const std::string info = X("xwininfo", {"-id", id});
  EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
  EXPECT_NE(info.find("Override Redirect State: yes"), std::string::npos) << info;

  // Down, Down, Enter: the third item, reported as a change.
  X("xdotool", {"key", "Down", "Down", "Return"});
  ASSERT_TRUE(tool.WaitFor("text combo Third\n")) << tool.seen;
  ASSERT_TRUE(tool.WaitFor("popup hidden")) << tool.seen;

  // Opened again, moved and left with Escape: the value stays. F2 then
  // reaches the combo itself, which marks the end (the tool takes the
  // click and the keys in the order they come).
  X("xdotool", {"mousemove", "160", "120", "click", "1", "key", "Up", "Escape", "F2"});
  ASSERT_TRUE(tool.WaitFor("event combo 0x2000d 113")) << tool.seen;
  EXPECT_EQ(tool.Count("popup list "), 2u) << tool.seen;
  EXPECT_EQ(tool.Count("text combo"), 1u) << tool.seen;
  EXPECT_EQ(tool.Count("popup hidden"), 2u) << tool.seen;
  tool.Kill(SIGTERM);
  tool.Wait();
}

}  // namespace
}  // namespace zx::vortal

// Tray icons, embedded windows and window icons on a private Xvfb, with a
// tray and an XEmbed client of the test's own, checked with xdotool, xprop
// and xwininfo.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "platform/MessageLoop.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/Embed.h"
#include "platform/vortal/Pointer.h"
#include "platform/vortal/WindowIcon.h"
#include "platform/vortal/Window.h"
#include "tests/FakeTray.h"
#include "tests/SolidPng.h"
#include "tests/TestDisplay.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"

namespace zx::vortal {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Child = zx::testing::OutputChild;
using zx::testing::RunProgram;
using zx::testing::WriteBytes;
// The longest a wait in this file may last. Poll, RunUntil and the calls to WaitDocked share it,
// so waits on the server, on this process's loop and on the fake tray give up after the same time
// as the child program helper.
constexpr auto kEmbedBound = Child::kBound;
using test::FakeTray;
using test::Intern;
using test::SendXEmbed;
using test::kXEmbedEmbeddedNotify;
using test::kXEmbedWindowActivate;
using test::kXEmbedRequestFocus;
using test::kXEmbedFocusIn;


// An XEmbed client of the test's own: a small red window that wants to be
// mapped, recording the XEmbed messages it gets. Polled by the test.
class FakeClient {
 public:
  // Returns only after a round trip to the server, so the window id can be handed to another
  // connection or program at once. Connects to the current test display, so the fixture's Xvfb
  // must be running.
  bool Start() {
    c_ = test::ConnectTestDisplay();
    if (xcb_connection_has_error(c_)) return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window = xcb_generate_id(c_);
    // The values must stand in the order of their mask bits, the background before the event mask.
    // Key presses are not selected, so the server delivers none by itself; a key press read in Got
    // was sent straight to this window's creator.
    const uint32_t values[] = {0xFF0000, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    // The two words of the XEmbed info are the protocol version, 0, and the flags, where bit 0
    // says that the client wants to be mapped. WantMapped later rewrites the same property with
    // that bit set or cleared.
    const uint32_t info[2] = {0, 1};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, Intern(c_, "_XEMBED_INFO"), Intern(c_, "_XEMBED_INFO"),
                        32, 2, info);
    xembed_ = Intern(c_, "_XEMBED");
    // The reply itself is of no interest. The server handles one connection's requests in order,
    // so once this reply is here the window and its property exist for everyone else too.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    return true;
  }
  ~FakeClient() { Kill(); }
  // Closing the connection makes the server destroy the window, which is how the tests play a
  // client that dies. The null pointer lets the destructor run after an explicit Kill, and lets
  // Got still answer from what it has recorded. The window id stays readable.
  void Kill() {
    if (c_) xcb_disconnect(c_);
    c_ = nullptr;
  }
  // Reads what has come; true when `message` has come (with its data1 in *data1).
  bool Got(uint32_t message, uint32_t* data1 = nullptr) {
    while (c_) {
      xcb_generic_event_t* ev = xcb_poll_for_event(c_);
      if (!ev) break;
      // The top bit marks events sent by a program, and XEmbed messages always come that way: a
      // client message, type 33, arrives as 161. Without the mask the comparison would miss every
      // one of them.
      if ((ev->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev);
        // In an XEmbed message word 0 is the time, word 1 the message, word 2 the detail and word
        // 3 data1, so the pair kept is message and data1.
        if (e->type == xembed_) got_.emplace_back(e->data.data32[1], e->data.data32[3]);
      }
      if ((ev->response_type & 0x7F) == XCB_KEY_PRESS) ++keys_;
      std::free(ev);
    }
    // Recorded messages are never dropped, so a message that came once is reported by every later
    // call, with the data1 of its first arrival. A test that needs a second arrival of the same
    // message cannot learn of it here.
    for (auto& [m, d] : got_)
      if (m == message) {
        if (data1) *data1 = d;
        return true;
      }
    return false;
  }
  void Send(xcb_window_t to, uint32_t message) { SendXEmbed(c_, to, message, 0); }
  // Sizes its own window, as toolkits do when their content grows; returns
  // once the server has done it.
  void ResizeSelf(uint32_t width, uint32_t height) {
    const uint32_t size[] = {width, height};
    xcb_configure_window(c_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    // Without this round trip a check made right after the call could still see the old size and
    // pass before the change had reached the server.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  // The key presses that reached the window, whoever sent them.
  int Keys() {
    // Called only to drain the queue and bring the count up to date; the message number is one
    // that no test sends, so the result is ignored.
    Got(~0u);
    return keys_;
  }
  // Asks to be shown or hidden, as XEmbed clients do through their info.
  void WantMapped(bool mapped) {
    const uint32_t info[2] = {0, mapped ? 1u : 0u};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, Intern(c_, "_XEMBED_INFO"), Intern(c_, "_XEMBED_INFO"),
                        32, 2, info);
    // Only a flush, with no reply awaited: the property may change shortly after the return, so
    // callers have to wait for the effect.
    xcb_flush(c_);
  }

  xcb_window_t window = 0;

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_atom_t xembed_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> got_;
  int keys_ = 0;
};

class X11TrayEmbedTest : public zx::testing::RootedTest {
 protected:
  // A skip or a failed assertion here leaves the connection null or in error, and TearDown runs
  // all the same. The server has to be up before the connection is made, since the connection goes
  // to that display.
  void SetUp() override {
    RootedTest::SetUp();
    if (!zx::testing::PrivateXvfb::Have({"/usr/bin/xdotool", "/usr/bin/xwininfo", "/usr/bin/xprop"}))
      GTEST_SKIP() << "Xvfb, xdotool or x11-utils missing";
    ASSERT_TRUE(xvfb.Start("1920x1080x24")) << "Xvfb did not start";
    c = test::ConnectTestDisplay();
    ASSERT_FALSE(xcb_connection_has_error(c));
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  }
  void TearDown() override {
    // A connection that failed is still a non-null object that must be freed, so the test is for
    // null and not for an error. It is closed while its server still runs.
    if (c) xcb_disconnect(c);
    xvfb.Stop();
    RootedTest::TearDown();
  }
  static std::string X(const char* tool, const std::vector<std::string>& args) {
    return RunProgram(std::string("/usr/bin/") + tool, args);
  }
  static std::string Hex(uint32_t id) {
    char s[16];
    // Lower case without leading zeros, for example 0x400003. The tests compare this text with ids
    // printed by the tool, so the two forms have to stay alike.
    std::snprintf(s, sizeof s, "0x%x", id);
    return s;
  }
  // A pixel of a window as the server holds it (RGB).
  uint32_t Pixel(xcb_window_t w, int x, int y) {
    // The image of a window includes the visible windows inside it, so reading a host window at a
    // place covered by its embedded client gives the client's colour. A window that is not
    // viewable gives an error and thus a null reply.
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 1, ~0u),
        nullptr);
    // The value for a failed read. It cannot equal a real pixel, because those are cut to 24 bits
    // and white is 0x00FFFFFF.
    uint32_t v = 0xFFFFFFFF;
    // The comma keeps both the copy and the mask under the condition. The mask drops the top byte,
    // which carries no colour.
    if (r && xcb_get_image_data_length(r) >= 4) std::memcpy(&v, xcb_get_image_data(r), 4), v &= 0xFFFFFF;
    std::free(r);
    return v;
  }
  // The window's place on the screen and size.
  bool Geometry(xcb_window_t w, int* x, int* y, int* width, int* height) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    // The geometry reply gives a position relative to the parent, which for a docked or embedded
    // window is the tray or the site, so the window's origin is translated to the root to get
    // screen coordinates.
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
    const bool ok = g && t;
    // On failure the outputs keep what they held. Callers start them at zero, so a window that is
    // gone reads as 0,0 0x0.
    if (ok) *x = t->dst_x, *y = t->dst_y, *width = g->width, *height = g->height;
    std::free(g);
    std::free(t);
    return ok;
  }
  // Polls until `done` (or the bound passes).
  static bool Poll(const std::function<bool()>& done) {
    // Sleeps without running this process's message loop, so it suits changes that the server or
    // another program makes. Anything a window of this process must react to needs RunUntil
    // instead.
    for (const auto until = Clock::now() + kEmbedBound; Clock::now() < until;) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    // One more try after the bound, so a condition that came true during the last sleep still
    // counts.
    return done();
  }
  // Runs this process's loop until `done` (or the bound passes).
  static bool RunUntil(const std::function<bool()>& done) {
    for (const auto until = Clock::now() + kEmbedBound; Clock::now() < until;) {
      if (done()) return true;
      bool tick = false;
      // GetMessage blocks while nothing comes, so a 10 ms timer wakes it and lets `done` be asked
      // again even on a quiet display. The callback writes to a local of this pass, which is why
      // the timer is killed before the pass ends.
      const uintptr_t t = SetTimer(nullptr, 0, 10, [&tick](Hwnd, uint32_t, uintptr_t, uint32_t) { tick = true; });
      Msg m;
      while (!tick && GetMessage(&m) > 0) DispatchMessage(m);
      KillTimer(nullptr, t);
    }
    return done();
  }
  std::string MapState(xcb_window_t w) {
    std::smatch m;
    const std::string info = X("xwininfo", {"-id", Hex(w)});
    // When the line is missing, for example because the window is gone, the whole output comes
    // back; it equals no state word and shows up in the failure message. IsUnMapped means that the
    // window itself is unmapped, while a mapped window under an unmapped parent reads
    // IsUnviewable.
    return std::regex_search(info, m, std::regex("Map State: (\\w+)")) ? m.str(1) : info;
  }

  zx::testing::PrivateXvfb xvfb;
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
};

TEST_F(X11TrayEmbedTest, TheIconDocksWhenATrayAppearsTakesClicksRepaintsAndDocksAgainAfterRestarts) {
  test::WriteSolidPng(File("red.png"), 16, 16, 1, 0, 0);
  test::WriteSolidPng(File("blue.png"), 16, 16, 0, 0, 1);
  Child tool;
  // Started before any tray: the icon waits.
  ASSERT_TRUE(tool.Start({ZX_VORTAL_TOOL, "--tray", File("red.png").string() + "," + File("blue.png").string(),
                          "--tip", "订单上传管理器"}));
  ASSERT_TRUE(tool.WaitFor("tray added\n")) << tool.seen;
  // Checked only after "tray added" has been read, so the tool has had its chance to dock and
  // found no tray.
  EXPECT_EQ(tool.Count("docked"), 0u) << tool.seen;

  auto tray = std::make_unique<FakeTray>(true);
  ASSERT_TRUE(tray->Start());
  ASSERT_TRUE(tray->WaitDocked(1, kEmbedBound));
  const xcb_window_t icon = tray->Docked()[0];
  ASSERT_TRUE(tool.WaitFor("docked " + Hex(icon) + "\n")) << tool.seen;
  // Drawn at the size the tray gave.
  EXPECT_TRUE(Poll([&] { return Pixel(icon, 16, 16) == 0xFF0000; })) << std::hex << Pixel(icon, 16, 16);
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(Geometry(icon, &x, &y, &w, &h));
  // Twice the picture's 16 pixels. Pixel 16,16 is therefore the icon's middle, which a picture
  // left unscaled in the top left corner, ending at 15, would not reach.
  EXPECT_EQ(std::pair(w, h), std::pair(32, 32));

  // A right click gives the button-up message with a point inside the icon.
  X("xdotool", {"mousemove", std::to_string(x + 10), std::to_string(y + 12), "click", "3"});
  const int px = x + 10, py = y + 12;
  ASSERT_TRUE(tool.WaitFor("tray 0x205 " + std::to_string(px) + " " + std::to_string(py) + "\n")) << tool.seen;
  EXPECT_TRUE(px >= x && px < x + w && py >= y && py < y + h) << px << "," << py;
  // The press comes before the release, so once the release has been read the press must already
  // be in the text and needs no wait of its own.
  EXPECT_NE(tool.seen.find("tray 0x204 "), std::string::npos) << tool.seen;

  // A left click makes the tool show its next picture: the icon is repainted.
  X("xdotool", {"click", "1"});
  ASSERT_TRUE(tool.WaitFor("frame 1\n")) << tool.seen;
  EXPECT_TRUE(Poll([&] { return Pixel(icon, 16, 16) == 0x0000FF; })) << std::hex << Pixel(icon, 16, 16);

  // Trays that end give the icon back, or take its window with them; either
  // way the next tray gets it within two seconds of appearing.
  for (bool keeps : {false, true}) {
    SCOPED_TRACE(keeps ? "after a tray that took the icon with it" : "after a tray that gave it back");
    tray.reset();
    tray = std::make_unique<FakeTray>(keeps);
    ASSERT_TRUE(tray->Start());
    ASSERT_TRUE(tray->WaitDocked(1, kEmbedBound));
    // Both times come from the new tray, so the time the old one took to end and the test's own
    // waiting do not count.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(tray->DockedAt() - tray->started);
    EXPECT_LE(took.count(), 2000) << "docked again after " << took.count() << " ms";
    std::printf("docked again %lld ms after the tray appeared\n", static_cast<long long>(took.count()));
    // The id is asked for again, because a tray that took the icon's window with it forces the
    // tool to make a new one.
    const xcb_window_t again = tray->Docked()[0];
    ASSERT_TRUE(tool.WaitFor("docked " + Hex(again) + "\n")) << tool.seen;
    // Blue and not red: the icon that docks again shows the picture set last, not the one the tool
    // started with.
    EXPECT_TRUE(Poll([&] { return Pixel(again, 16, 16) == 0x0000FF; })) << std::hex << Pixel(again, 16, 16);
  }
  tool.Kill(SIGTERM);
  tool.Wait();
}

TEST_F(X11TrayEmbedTest, TheIconsTipShowsAfterTheRestAndItsMenuPopsUpAtTheRightPress) {
  // The tool rests no real time before a tip.
  setenv("ZENTRIX_PERIOD_SCALE", "0.001", 1);
  // Restores the environment in a destructor, because a failed ASSERT returns early and the
  // setting would otherwise reach the tests that follow in this process. The tool inherits the
  // variable when it is started below.
  struct Unset {
    ~Unset() { unsetenv("ZENTRIX_PERIOD_SCALE"); }
  } unset;
  // The tray sits on a panel that takes the bottom 40 pixels.
  X("xprop", {"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 0, 1920, 1040"});
  test::WriteSolidPng(File("red.png"), 16, 16, 1, 0, 0);
  FakeTray tray(true);
  ASSERT_TRUE(tray.Start());
  Child tool;
  ASSERT_TRUE(tool.Start({ZX_VORTAL_TOOL, "--tray", File("red.png").string(), "--tip", "订单上传管理器", "--menu",
                          "View history|Open|-|Exit"}));
  ASSERT_TRUE(tray.WaitDocked(1, kEmbedBound));
  const xcb_window_t icon = tray.Docked()[0];
  ASSERT_TRUE(tool.WaitFor("docked " + Hex(icon) + "\n")) << tool.seen;
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(Geometry(icon, &x, &y, &w, &h));
  const int px = x + 10, py = y + 12;
  // "popup KIND 0xID X Y W H ..." lines: the last one's window and rectangle.
  auto last = [&](const std::string& kind, std::string* id, std::array<int, 4>* r, std::string* rest = nullptr) {
    // The kind may hold a space, as in "menu 0". Whatever follows the four numbers is taken up to
    // the line's end, which for a tip is its text.
    const std::regex line("popup " + kind + " (0x[0-9a-f]+) (-?\\d+) (-?\\d+) (\\d+) (\\d+) ?([^\n]*)");
    std::smatch m;
    bool found = false;
    // Each match overwrites the one before, so the outputs describe the newest popup of that kind.
    // With no match they stay untouched and the result is false.
    for (std::sregex_iterator it(tool.seen.begin(), tool.seen.end(), line), end; it != end; ++it) {
      m = *it;
      found = true;
      *id = m.str(1);
      *r = {std::stoi(m.str(2)), std::stoi(m.str(3)), std::stoi(m.str(4)), std::stoi(m.str(5))};
      if (rest) *rest = m.str(6);
    }
    return found;
  };

  // Resting on the icon shows its tip, above the pointer inside the work area.
  X("xdotool", {"mousemove", std::to_string(px), std::to_string(py)});
  // The tip's text ends its line, so waiting for it with the newline makes sure that the whole
  // line, numbers included, is there to be parsed.
  ASSERT_TRUE(tool.WaitFor(" 订单上传管理器\n")) << tool.seen;
  std::string tipId, text;
  std::array<int, 4> r{};
  ASSERT_TRUE(last("tip", &tipId, &r, &text)) << tool.seen;
  EXPECT_EQ(text, "订单上传管理器");
  EXPECT_TRUE(r[0] >= 0 && r[1] >= 0 && r[0] + r[2] <= 1920 && r[1] + r[3] <= 1040) << tool.seen;
  // The tip's bottom edge lies above the pointer, so the tip cannot cover the spot the pointer
  // rests on.
  EXPECT_LT(r[1] + r[3], py);
  const std::string info = X("xwininfo", {"-id", tipId});
  EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
  EXPECT_NE(info.find("\"订单上传管理器\""), std::string::npos) << info;
  // Leaving the icon hides it.
  X("xdotool", {"mousemove", "100", "100"});
  ASSERT_TRUE(tool.WaitFor("popup hidden " + tipId + "\n")) << tool.seen;

  // A right press on the icon pops the menu up right-aligned at the
  // pointer, inside the work area; Down and Enter choose the first item.
  struct Case {
    const char* what;
    // Empty stands for no keys at all: the menu is then dismissed by a click at 100,100, away from
    // both the icon and the menu.
    std::vector<std::string> keys;
    const char* result;
  } cases[] = {
      {"Down, Enter", {"Down", "Return"}, "tracked 1\n"},
      {"Down, Down, Enter", {"Down", "Down", "Return"}, "tracked 2\n"},
      {"Escape", {"Escape"}, "tracked none\n"},
      {"a click outside", {}, "tracked none\n"},
  };
  // Keeps the output of all rounds, since `tool.seen` is emptied for each; the checks after the
  // loop need the whole of it.
  std::string all;
  // The four rounds press at x + 9, x + 16, x + 23 and x + 30, all inside the icon's 32 pixels. A
  // fifth case with the same step would press at x + 37 and miss the icon.
  int cx = x + 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    all += tool.seen;
    // Without this the last case would find the "tracked none" of the Escape case and pass before
    // its own menu had closed.
    tool.seen.clear();
    // Each press a little beside the last, so none makes a double click.
    cx += 7;
    X("xdotool", {"mousemove", std::to_string(cx), std::to_string(py), "click", "3"});
    ASSERT_TRUE(tool.WaitFor("tray 0x204 " + std::to_string(cx) + " " + std::to_string(py) + "\n")) << tool.seen;
    ASSERT_TRUE(tool.WaitFor("popup menu 0 ")) << tool.seen;
    std::string menuId;
    ASSERT_TRUE(last("menu 0", &menuId, &r)) << tool.seen;
    // Right-aligned means that left plus width is the pointer's column.
    EXPECT_EQ(r[0] + r[2], cx) << tool.seen;
    EXPECT_TRUE(r[0] >= 0 && r[1] >= 0 && r[1] + r[3] <= 1040) << tool.seen;
    // Three of the four entries carry text and one is a separator, so the height must exceed three
    // rows of 20 pixels.
    EXPECT_GT(r[3], 3 * 20) << tool.seen;
    const std::string menuInfo = X("xwininfo", {"-id", menuId});
    EXPECT_NE(menuInfo.find("Map State: IsViewable"), std::string::npos) << menuInfo;
    // A window with this flag is left alone by window managers, so the menu stays where the tool
    // put it.
    EXPECT_NE(menuInfo.find("Override Redirect State: yes"), std::string::npos) << menuInfo;
    std::vector<std::string> keys = {"key"};
    keys.insert(keys.end(), c.keys.begin(), c.keys.end());
    X("xdotool", c.keys.empty() ? std::vector<std::string>{"mousemove", "100", "100", "click", "1"} : keys);
    ASSERT_TRUE(tool.WaitFor(c.result)) << tool.seen;
    ASSERT_TRUE(tool.WaitFor("popup hidden " + menuId + "\n")) << tool.seen;
  }
  all += tool.seen;
  // The items' own events fire once each beside the returned values.
  EXPECT_NE(all.find("chosen 1 View history\n"), std::string::npos) << all;
  EXPECT_NE(all.find("chosen 2 Open\n"), std::string::npos) << all;
  EXPECT_EQ(all.find("chosen 4"), std::string::npos) << all;
  tool.Kill(SIGTERM);
  tool.Wait();
}

// Positions are relative to the parent: "embed" lies at 10 + 10 = 20 across and 20 + 10 = 30 down
// in the window. Its blue differs from the green panels behind it and from the red client, so one
// pixel tells whether the client or the control is showing.
constexpr char kHostLayout[] = R"(<layout width="200" height="100">
  <panel name="back" left="0" top="0" width="200" height="100" background="#FF00FF00"/>
  <panel name="frame" left="10" top="20" width="120" height="70" background="#FF00FF00">
    <panel name="embed" left="10" top="10" width="80" height="40" background="#FF0000FF"/>
  </panel>
  <button name="ok" left="150" top="10" width="40" height="30" background="#FFFF0000"/>
</layout>)";

TEST_F(X11TrayEmbedTest, AnEmbeddedClientFollowsItsControlAndItsEndLeavesTheControlDrawn) {
  Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  ASSERT_TRUE(app);
  LoadError err;
  Ref<Ui> ui = Ref<Ui>::Adopt(Ui::LoadText(kHostLayout, "host.xml", &err));
  ASSERT_TRUE(ui) << err.reason;
  Ref<Window> win = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0x80000000, L"host", 100, 100, 200, 100, nullptr));
  ASSERT_TRUE(win);
  win->AttachUi(ui.get());
  std::vector<std::pair<uintptr_t, intptr_t>> told;
  win->SetMessageCallback(
      [](void* ctx, Hwnd, uint32_t m, uintptr_t wp, intptr_t lp, bool*) -> intptr_t {
        // The number is the one given to EmbedSite::Create below, so only the site's own reports
        // are kept, as pairs of event and value. The vector is reached through the context pointer
        // and has to outlive the window's callbacks.
        if (m == 0x8123) static_cast<std::vector<std::pair<uintptr_t, intptr_t>>*>(ctx)->emplace_back(wp, lp);
        return 0;
      },
      &told);
  win->Show(kShowNormal);
  Ref<Control> rootControl = Ref<Control>::Adopt(ui->Root());
  Ref<Control> frame = Ref<Control>::Adopt(rootControl->Find(L"frame"));
  Ref<Control> host = Ref<Control>::Adopt(rootControl->Find(L"embed"));
  FakeClient client;
  ASSERT_TRUE(client.Start());
  Ref<EmbedSite> site = Ref<EmbedSite>::Adopt(EmbedSite::Create(host.get(), win->Handle(), 0x8123));
  ASSERT_TRUE(site);
  ASSERT_NE(site->WindowId(), 0u);
  EXPECT_FALSE(site->Embed(0x1234567)) << "no such window";
  // Succeeds after the refusal above, so a failed attempt must leave the site free to take a
  // client.
  ASSERT_TRUE(site->Embed(client.window));
  EXPECT_FALSE(site->Embed(client.window)) << "one client at a time";
  EXPECT_EQ(site->Client(), client.window);
  uint32_t embedder = 0;
  // The site belongs to this process, so its loop has to run while the client's connection is
  // polled.
  ASSERT_TRUE(RunUntil([&] { return client.Got(kXEmbedEmbeddedNotify, &embedder); }));
  EXPECT_EQ(embedder, site->WindowId()) << "the notice names the window the client is in";
  ASSERT_TRUE(RunUntil([&] { return !told.empty(); }));
  EXPECT_EQ(told[0], std::make_pair(kEmbedAttached, static_cast<intptr_t>(client.window)));

  // Where the control is, in step with the window and the control.
  auto place = [&] {
    int x = 0, y = 0, w = 0, h = 0;
    Geometry(client.window, &x, &y, &w, &h);
    return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h);
  };
  // The steps build on one another and cannot be reordered. With the window at 300,250 the control
  // lies at 300 + 20, 250 + 30 = 320,280; its new left of 30 inside the frame's 10 then gives 300
  // + 40 = 340.
  struct Step {
    const char* what;
    std::function<void()> act;
    // At scale 1.5 only offsets and sizes grow, not the window's own position: 300 + 40 * 1.5 =
    // 360, 250 + 30 * 1.5 = 295, and 60x40 becomes 90x60. An empty text means that the place is
    // not checked in that step.
    std::string place;
    std::string state;
  } steps[] = {
      {"embedded", [] {}, "120,130 80x40", "IsViewable"},
      {"the window moved", [&] { win->Move(300, 250); }, "320,280 80x40", "IsViewable"},
      {"the control moved and grew",
       [&] {
         host->SetLeft(30);
         host->SetWidth(60);
       },
       "340,280 60x40", "IsViewable"},
      {"the window scaled", [&] { win->SetScale(1.5); }, "360,295 90x60", "IsViewable"},
      {"the control hidden", [&] { host->Hide(); }, "", "IsUnMapped"},
      {"shown again", [&] { host->Show(); }, "360,295 90x60", "IsViewable"},
      {"an ancestor hidden", [&] { frame->Hide(); }, "", "IsUnMapped"},
      {"the ancestor shown", [&] { frame->Show(); }, "360,295 90x60", "IsViewable"},
      {"the client asks to be hidden", [&] { client.WantMapped(false); }, "360,295 90x60", "IsUnMapped"},
      {"and shown", [&] { client.WantMapped(true); }, "360,295 90x60", "IsViewable"},
      {"the client sized itself", [&] { client.ResizeSelf(300, 500); }, "360,295 90x60", "IsViewable"},
  };
  for (const Step& step : steps) {
    step.act();
    // Place and state must hold at the same moment. They are asked for repeatedly, because the
    // site follows only while the loop runs.
    EXPECT_TRUE(RunUntil([&] {
      return (step.place.empty() || place() == step.place) && MapState(client.window) == step.state;
    })) << step.what << ": " << place() << " " << MapState(client.window);
  }

  // Focus: the window's activation and the client's own request.
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, win->NativeId(), XCB_CURRENT_TIME);
  // No reply is awaited, so without the flush the request could sit in this connection's buffer
  // while RunUntil waits for its effect.
  xcb_flush(c);
  EXPECT_TRUE(RunUntil([&] { return client.Got(kXEmbedWindowActivate); }));
  client.Send(site->WindowId(), kXEmbedRequestFocus);
  EXPECT_TRUE(RunUntil([&] { return client.Got(kXEmbedFocusIn); }));
  EXPECT_TRUE(RunUntil([&] { return told.back() == std::make_pair(kEmbedMessage, intptr_t{kXEmbedRequestFocus}); }));

  // The client dies: the owner hears of it and the control is drawn again.
  EXPECT_EQ(Pixel(win->NativeId(), 105, 75), 0xFF0000u) << "the client covers the control";
  const xcb_window_t gone = client.window;
  // After this the blue control must show at 105,75. Scaled, it spans 60 to 150 across and 45 to
  // 105 down in the window, and that point is its middle.
  client.Kill();
  ASSERT_TRUE(RunUntil([&] { return told.back() == std::make_pair(kEmbedEnded, static_cast<intptr_t>(gone)); }));
  EXPECT_EQ(site->Client(), 0u);
  // The control's middle, in window pixels at scale 1.5.
  EXPECT_TRUE(RunUntil([&] { return Pixel(win->NativeId(), 105, 75) == 0x0000FF; }))
      << std::hex << Pixel(win->NativeId(), 105, 75);
  // The site was made for this window's handle and control, so it is released before the window is
  // destroyed.
  site.Reset();
  win->Destroy();
}

TEST_F(X11TrayEmbedTest, TheToolEmbedsAWindowAndTellsTheClientsMessagesAndEnd) {
  WriteBytes(File("host.xml"), kHostLayout);
  FakeClient client;
  ASSERT_TRUE(client.Start());
  Child tool;
  ASSERT_TRUE(tool.Start({ZX_VORTAL_TOOL, File("host.xml").string(), "--window", "--title", "host", "--pos",
                          "100,100", "--style", "0x80000000", "--embed", Hex(client.window)}));
  ASSERT_TRUE(tool.WaitFor("embed attached " + Hex(client.window) + "\n")) << tool.seen;
  std::smatch m;
  // No second wait: the socket's line has to be printed before the attachment is told, so it must
  // already be in the text.
  ASSERT_TRUE(std::regex_search(tool.seen, m, std::regex("embed socket (0x[0-9a-f]+)\n"))) << tool.seen;
  uint32_t embedder = 0;
  // Poll is enough here, because the site lives in the tool, which runs its own loop.
  EXPECT_TRUE(Poll([&] { return client.Got(kXEmbedEmbeddedNotify, &embedder); }));
  EXPECT_EQ(Hex(embedder), m.str(1));
  EXPECT_TRUE(Poll([&] { return MapState(client.window) == "IsViewable"; })) << MapState(client.window);
  client.Send(embedder, kXEmbedRequestFocus);
  // 3 is the XEmbed number for a request for focus, printed by the tool as it came.
  EXPECT_TRUE(tool.WaitFor("xembed 3\n")) << tool.seen;
  client.Kill();
  EXPECT_TRUE(tool.WaitFor("embed ended " + Hex(client.window) + "\n")) << tool.seen;
  // The host lives on and takes clicks.
  X("xdotool", {"mousemove", "270", "125", "click", "1"});
  // The button starts 150,10 inside a host placed at 100,100 and measures 40x30, so it covers 250
  // to 290 by 110 to 140 on the screen; the click at 270,125 hits its middle.
  EXPECT_TRUE(tool.WaitFor("event ok 0x30000 0\n")) << tool.seen;
  tool.Kill(SIGTERM);
  tool.Wait();
}

TEST_F(X11TrayEmbedTest, InSocketBasedTraysTheIconHasItsSizeDrawsItsPictureAndOpensItsMenu) {
  test::WriteSolidPng(File("red.png"), 16, 16, 1, 0, 0);
  struct Tray {
    const char* name;
    // The first entry is also the path tested below: a tray that is missing or not executable is
    // passed over with a note and does not fail the test.
    std::vector<std::string> argv;
  } trays[] = {
#ifdef ZX_SOCKET_TRAY
      {"a tray on the toolkit's socket", {ZX_SOCKET_TRAY, "26"}},
#endif
      {"trayer", {"/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--height", "26", "--widthtype",
                  "request"}},
      {"tint2", {"/usr/bin/tint2"}},
  };
  for (const Tray& t : trays) {
    SCOPED_TRACE(t.name);
    if (::access(t.argv[0].c_str(), X_OK) != 0) {
      std::printf("%s is not installed: not tried\n", t.name);
      continue;
    }
    Child tray;
    ASSERT_TRUE(tray.Start(t.argv));
    // Started without waiting for the tray to be ready, since the icon waits for a tray to appear.
    Child tool;
    ASSERT_TRUE(tool.Start({ZX_VORTAL_TOOL, "--tray", File("red.png").string(), "--menu", "Open|-|Exit"}));
    ASSERT_TRUE(tool.WaitFor("docked 0x")) << tool.seen;
    ASSERT_TRUE(tool.WaitFor("\n")) << tool.seen;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(tool.seen, m, std::regex("docked 0x([0-9a-f]+)\n"))) << tool.seen;
    const xcb_window_t icon = static_cast<xcb_window_t>(std::stoul(m.str(1), nullptr, 16));
    int x = 0, y = 0, w = 0, h = 0;
    // A tray may size the icon only some time after docking, so the size is polled. Each try
    // refills the variables, which the lines below then use.
    EXPECT_TRUE(Poll([&] { return Geometry(icon, &x, &y, &w, &h) && w >= 16 && h >= 16; })) << w << "x" << h;
    std::printf("%s gives the icon %d x %d\n", t.name, w, h);
    // The picture fills the icon's middle at whatever size it was given.
    EXPECT_TRUE(Poll([&] {
      // Measured again on each try, because the tray may still be resizing the icon and the middle
      // moves with its size.
      Geometry(icon, &x, &y, &w, &h);
      return Pixel(icon, w / 2, h / 2) == 0xFF0000;
    })) << std::hex << Pixel(icon, w / 2, h / 2);
    X("xdotool", {"mousemove", std::to_string(x + w / 2), std::to_string(y + h / 2), "click", "3"});
    EXPECT_TRUE(tool.WaitFor("popup menu 0 ")) << tool.seen;
    // Closes the menu, so the tool has reported its result before it is told to end.
    X("xdotool", {"key", "Escape"});
    EXPECT_TRUE(tool.WaitFor("tracked none\n")) << tool.seen;
    tool.Kill(SIGTERM);
    tool.Wait();
    // Every pass ends its tray, so the next one finds the display without a tray.
    tray.Kill(SIGTERM);
    tray.Wait();
  }
}

// Events of the test's own connection, made to look like the server's: the
// send-event bit is all that tells them apart.
void SendForged(xcb_connection_t* c, xcb_window_t to, const void* event) {
  // With an empty event mask the event goes to the program that created the window, whatever
  // events that program selected.
  xcb_send_event(c, 0, to, XCB_EVENT_MASK_NO_EVENT, static_cast<const char*>(event));
  xcb_flush(c);
}
void ForgeReparent(xcb_connection_t* c, xcb_window_t to, xcb_window_t window, xcb_window_t parent) {
  xcb_reparent_notify_event_t e{};
  e.response_type = XCB_REPARENT_NOTIFY;
  // The window the event is reported to, as opposed to the one it is about. A parent hears of its
  // children with two different ids here; a window that hears of itself has the same id in both.
  e.event = to;
  e.window = window;
  e.parent = parent;
  SendForged(c, to, &e);
}
void ForgeDestroy(xcb_connection_t* c, xcb_window_t to, xcb_window_t window) {
  xcb_destroy_notify_event_t e{};
  e.response_type = XCB_DESTROY_NOTIFY;
  e.event = to;
  e.window = window;
  SendForged(c, to, &e);
}

TEST_F(X11TrayEmbedTest, ForgedEventsAdoptNoWindowMoveNoKeyAndEndNoClient) {
  Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  ASSERT_TRUE(app);
  LoadError err;
  Ref<Ui> ui = Ref<Ui>::Adopt(Ui::LoadText(kHostLayout, "host.xml", &err));
  ASSERT_TRUE(ui) << err.reason;
  Ref<Window> win = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0x80000000, L"host", 100, 100, 200, 100, nullptr));
  ASSERT_TRUE(win);
  win->AttachUi(ui.get());
  std::vector<std::pair<uintptr_t, intptr_t>> told;
  int keys = 0;
  // The callback gets a single context pointer, so the two records are bundled. Both live on the
  // test's stack until the window is destroyed.
  struct Seen {
    std::vector<std::pair<uintptr_t, intptr_t>>* told;
    int* keys;
  } seen{&told, &keys};
  win->SetMessageCallback(
      [](void* ctx, Hwnd, uint32_t m, uintptr_t wp, intptr_t lp, bool*) -> intptr_t {
        auto* s = static_cast<Seen*>(ctx);
        if (m == 0x8123) s->told->emplace_back(wp, lp);
        if (m == WM_KEYDOWN) ++*s->keys;
        return 0;
      },
      &seen);
  win->Show(kShowNormal);
  Ref<Control> rootControl = Ref<Control>::Adopt(ui->Root());
  Ref<Control> host = Ref<Control>::Adopt(rootControl->Find(L"embed"));
  Ref<EmbedSite> site = Ref<EmbedSite>::Adopt(EmbedSite::Create(host.get(), win->Handle(), 0x8123));
  ASSERT_TRUE(site);
  // The window that clients are put into. The forged events are addressed to it, since a site
  // hears there of windows coming and going.
  const xcb_window_t socket = site->WindowId();
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, win->NativeId(), XCB_CURRENT_TIME);
  xcb_flush(c);

  // Another program's window, which would read the keys it is sent.
  FakeClient stranger;
  ASSERT_TRUE(stranger.Start());
  X("xdotool", {"mousemove", "5", "5"});  // keys follow the focus, not the pointer
  // Its claims: that it went into the site, that it wants the keyboard.
  ForgeReparent(c, socket, stranger.window, socket);
  SendXEmbed(c, socket, kXEmbedRequestFocus, 0);
  // It even puts itself inside for real: only a window the owner names is taken.
  xcb_reparent_window(c, stranger.window, socket, 0, 0);
  // Mapped inside the socket, the stranger is in the same position as a client would be, except
  // that Embed was never called for it.
  xcb_map_window(c, stranger.window);
  xcb_flush(c);
  X("xdotool", {"key", "a"});
  // The key is typed after the claims have been sent, so its arrival marks the moment from which
  // the checks below mean something. It also shows that the host kept the keyboard.
  ASSERT_TRUE(RunUntil([&] { return keys >= 1; })) << "the host has its key";
  EXPECT_EQ(site->Client(), 0u);
  // The message is built only when the check fails, and then the vector has an entry, so front()
  // has something to return.
  EXPECT_TRUE(told.empty()) << told.front().first;
  EXPECT_FALSE(stranger.Got(kXEmbedEmbeddedNotify));
  EXPECT_FALSE(stranger.Got(kXEmbedFocusIn));
  EXPECT_EQ(stranger.Keys(), 0) << "a key went to the stranger";

  // With a client inside, forged news of its leaving or its end change nothing.
  FakeClient client;
  ASSERT_TRUE(client.Start());
  // The site must still accept the window its owner names, although the stranger's window already
  // sits inside the socket.
  ASSERT_TRUE(site->Embed(client.window));
  ASSERT_TRUE(RunUntil([&] { return !told.empty(); }));
  ForgeReparent(c, socket, client.window, root);
  ForgeDestroy(c, socket, client.window);
  ForgeDestroy(c, client.window, client.window);
  // The client's real message comes after them: once it is heard, they were read.
  client.Send(socket, kXEmbedRequestFocus);
  ASSERT_TRUE(RunUntil([&] { return told.back() == std::make_pair(kEmbedMessage, intptr_t{kXEmbedRequestFocus}); }));
  EXPECT_EQ(site->Client(), client.window);
  EXPECT_EQ(MapState(client.window), "IsViewable");
  // Every report is looked at, not just the last, since an end told in between would be hidden by
  // the later focus message.
  for (auto& [event, value] : told) EXPECT_NE(event, kEmbedEnded);
  site.Reset();
  win->Destroy();
}

TEST_F(X11TrayEmbedTest, ForgedEventsNeitherUndockTheIconNorEndItsTray) {
  test::WriteSolidPng(File("red.png"), 16, 16, 1, 0, 0);
  FakeTray tray(true);
  ASSERT_TRUE(tray.Start());
  Child tool;
  ASSERT_TRUE(tool.Start({ZX_VORTAL_TOOL, "--tray", File("red.png").string()}));
  ASSERT_TRUE(tray.WaitDocked(1, kEmbedBound));
  const xcb_window_t icon = tray.Docked()[0];
  ASSERT_TRUE(tool.WaitFor("docked " + Hex(icon) + "\n")) << tool.seen;
  // The icon is told that it was moved back to the root, as happens when a tray gives an icon up.
  // Taking that as true would make the tool dock again or print "undocked", both of which are
  // checked below.
  ForgeReparent(c, icon, icon, root);
  ForgeDestroy(c, icon, icon);
  ForgeDestroy(c, icon, tray.window);
  // The click comes after them: once it is heard, they were read.
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(Geometry(icon, &x, &y, &w, &h));
  X("xdotool", {"mousemove", std::to_string(x + 5), std::to_string(y + 5), "click", "1"});
  ASSERT_TRUE(tool.WaitFor("tray 0x202 ")) << tool.seen;
  // A second request to dock would add an entry to the tray's list, so one entry means that the
  // tool stayed where it was.
  EXPECT_EQ(tray.Docked().size(), 1u) << "asked to dock again";
  EXPECT_EQ(tool.Count("undocked"), 0u) << tool.seen;
  EXPECT_EQ(MapState(icon), "IsViewable");
  tool.Kill(SIGTERM);
  tool.Wait();
}

// The cardinals of a window's _NET_WM_ICON as (side, centre pixel) pairs.
std::vector<std::pair<uint32_t, uint32_t>> IconSizes(xcb_connection_t* c, xcb_window_t w) {
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, Intern(c, "_NET_WM_ICON"), XCB_ATOM_CARDINAL, 0, 1 << 20), nullptr);
  std::vector<std::pair<uint32_t, uint32_t>> out;
  // A window without the property gives a reply with format 0, so the result is empty, which is
  // how the tests see that an icon was removed.
  if (r && r->format == 32) {
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
    const size_t n = static_cast<size_t>(xcb_get_property_value_length(r)) / 4;
    for (size_t at = 0; at + 2 <= n;) {
      const uint32_t width = v[at], height = v[at + 1];
      // Stops at an entry that is not square or that claims more pixels than are left. The product
      // is taken in size_t, so large sides do not wrap in 32 bits.
      if (width != height || at + 2 + size_t{width} * height > n) break;
      // Two words of width and height come before the pixels. For side 16 the centre is row 8,
      // column 8, so it is word 2 + 8 * 16 + 8 = 138 of the entry.
      out.emplace_back(width, v[at + 2 + (height / 2) * width + width / 2]);
      at += 2 + size_t{width} * height;
    }
  }
  std::free(r);
  return out;
}

TEST_F(X11TrayEmbedTest, WindowsCarryTheProgramsIconInItsSizesAndDialogsTheirOwn) {
  Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  ASSERT_TRUE(app);
  // Half-transparent red: the property holds it straight, not premultiplied.
  Ref<Image> picture = Ref<Image>::Adopt(Image::CreateBlank(40, 40, 0x80FF0000));
  // Set before the window is created, so the window has to pick the icon up as it is made.
  ASSERT_TRUE(SetProgramIcon(picture.get()));
  Ref<Window> w = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0x00CC0000, L"iconic", 10, 10, 200, 100, nullptr));
  ASSERT_TRUE(w);
  using Sizes = std::vector<std::pair<uint32_t, uint32_t>>;
  // A 40-pixel picture is only scaled down, so 48 and above are absent. Premultiplied, the colour
  // would read 0x80800000.
  EXPECT_EQ(IconSizes(c, w->NativeId()), (Sizes{{16, 0x80FF0000}, {24, 0x80FF0000}, {32, 0x80FF0000}}));
  const std::string props = X("xprop", {"-id", std::to_string(w->NativeId())});
  EXPECT_NE(props.find("Icon (16 x 16):"), std::string::npos) << props;
  EXPECT_NE(props.find("Icon (32 x 32):"), std::string::npos) << props;
  // Zeroed, with one byte kept back from the call, so the text ends in a null even if the name
  // fills the buffer.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_NE(props.find("WM_CLIENT_MACHINE(STRING) = \"" + std::string(host) + "\""), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_PID(CARDINAL) = " + std::to_string(::getpid())), std::string::npos) << props;

  // A larger picture set later reaches the shown window, up to 256.
  Ref<Image> large = Ref<Image>::Adopt(Image::CreateBlank(300, 300, 0xFF00FF00));
  ASSERT_TRUE(SetProgramIcon(large.get()));
  auto sides = [&](xcb_window_t window) {
    std::vector<uint32_t> out;
    for (auto& [side, centre] : IconSizes(c, window)) out.push_back(side);
    return out;
  };
  // Another connection's request: read once the server has it.
  const std::vector<uint32_t> all{16, 24, 32, 48, 64, 128, 256};
  EXPECT_TRUE(Poll([&] { return sides(w->NativeId()) == all; })) << sides(w->NativeId()).size();

  // A dialog's own icon (WM_SETICON) in place of the program's.
  test::WriteSolidPng(File("dlg.png"), 48, 48, 0, 0, 1);
  DialogTemplate t;
  std::string error;
  ASSERT_TRUE(t.Parse(R"(<dialog units="dlu" font="Sans,9" width="100" height="40" caption="With icon">
  <button id="1" left="10" top="10" width="50" height="14" default="1" text="OK"/>
</dialog>)",
                      &error))
      << error;
  Ref<Dialog> d = Ref<Dialog>::Adopt(Dialog::Create(t, nullptr, [](Hwnd, uint32_t, uintptr_t, intptr_t) -> intptr_t {
    return 0;
  }));
  ASSERT_TRUE(d);
  d->SetBigIcon(File("dlg.png"));
  // The dialog's picture is 48 pixels wide, so its own list ends at 48, where the program's goes
  // on to 256. Opaque blue tells the two icons apart at every size.
  const Sizes own{{16, 0xFF0000FF}, {24, 0xFF0000FF}, {32, 0xFF0000FF}, {48, 0xFF0000FF}};
  EXPECT_TRUE(Poll([&] { return IconSizes(c, d->TopWindow()->NativeId()) == own; }));
  EXPECT_EQ(sides(w->NativeId()), all) << "the other windows keep the program's";
  // Null takes the program's icon away again: the window that used it loses the property, while
  // the dialog keeps the icon it was given.
  ASSERT_TRUE(SetProgramIcon(nullptr));
  EXPECT_TRUE(Poll([&] { return IconSizes(c, w->NativeId()).empty(); }));
  EXPECT_EQ(IconSizes(c, d->TopWindow()->NativeId()), own);
  d->Destroy();
  w->Destroy();
}

TEST_F(X11TrayEmbedTest, ThePointerAndTheScreenSizeComeFromTheDisplay) {
  Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  ASSERT_TRUE(app);
  X("xdotool", {"mousemove", "123", "456"});
  ScreenPoint p;
  // Another program moved the pointer and this process has no window to hear of it, so the
  // position has to be asked from the display and cannot come from past events.
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(std::pair(p.x, p.y), std::pair(123, 456));
  // The size given to Xvfb in SetUp, 1920x1080, so a change there has to be made here and in the
  // work area test too.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
}

}  // namespace
}  // namespace zx::vortal

// Real windows under a private Xvfb, driven with xdotool and read back with
// xwininfo, xprop and import.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <cairo.h>
#include <xcb/xcb.h>

#include "platform/Clipboard.h"
#include "platform/DebugOutput.h"
#include "platform/Desktop.h"
#include "platform/MessageLoop.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/Window.h"
#include "tests/TestDisplay.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "testing/PersonDriver.h"

namespace zx::vortal {
namespace {

using namespace std::chrono_literals;
using zx::testing::RunProgram;
using zx::testing::WriteBytes;

using Child = zx::testing::OutputChild;
using zx::testing::PrivateXvfb;
// Starts the tool program on a private display, sends it pointer and key input through xdotool,
// and checks the lines it prints as well as the properties, geometry and pixels the server
// reports. X11Test owns the display and the helpers that start the tool and find windows;
// X11WmTest runs the same windows under openbox. Other tests make an Application in this process
// and face it with small X clients written here. Input must wait until a window is shown, placed
// or focused, as earlier input is lost, so tests first wait for a printed line or poll the server.
// Polling loops here end by this bound rather than hang.
constexpr auto kBound = Child::kBound;

class X11Test : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // Skipping returns from this function only. A derived SetUp therefore has to ask IsSkipped
    // itself before it goes on, as the window manager fixture does.
    if (!PrivateXvfb::Have({"/usr/bin/xdotool", "/usr/bin/xwininfo", "/usr/bin/xprop"}))
      GTEST_SKIP() << "Xvfb, xdotool or x11-utils missing";
    ASSERT_TRUE(xvfb.Start("1920x1080x24")) << "Xvfb did not start";
  }
  void TearDown() override {
    // Locals of a test body, its Child objects among them, are already gone when TearDown runs, so
    // the server stops after them.
    xvfb.Stop();
    RootedTest::TearDown();
  }
  std::string Tool(const std::vector<std::string>& args) { return RunProgram(ZX_VORTAL_TOOL, args); }
  static std::string X(const char* tool, const std::vector<std::string>& args) {
    return RunProgram(std::string("/usr/bin/") + tool, args);
  }
  // The windows named `name` (a pattern) as xdotool finds them, once there
  // is one; "" when none came within the bound (xdotool's own --sync waits
  // for good, past the test's time-out, when a key meant to raise one was lost).
  static std::string WaitWindows(const std::string& name, bool onlyVisible = false) {
    std::string found;
    for (auto end = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < end;) {
      std::vector<std::string> args = {"search"};
      if (onlyVisible) args.push_back("--onlyvisible");
      args.insert(args.end(), {"--name", name});
      // xdotool prints one id to a line, so the result may hold several; callers that need one
      // window cut it at the first line end. The last output is kept, which makes the result empty
      // when the bound passes.
      if (!(found = X("xdotool", args)).empty()) break;
      std::this_thread::sleep_for(20ms);
    }
    return found;
  }
  // Starts the tool's window mode over the test layout.
  bool StartWindow(Child* child, const std::vector<std::string>& extra) {
    WriteBytes(File("win.xml"), kLayout);
    std::vector<std::string> args = {ZX_VORTAL_TOOL, File("win.xml").string(), "--window"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!child->Start(args)) return false;
    // The panel is the last control in the layout, so its line is the sign that the window line
    // and the other controls have been printed. Without that wait the id search below could run on
    // incomplete output.
    if (!child->WaitFor("control wheel")) return false;
    std::smatch m;
    if (!std::regex_search(child->seen, m, std::regex("window (0x[0-9a-f]+)"))) return false;
    // Kept on the fixture for later xwininfo, xprop and xdotool calls. A second StartWindow in one
    // test would replace the id of the first window.
    window = m[1];
    return true;
  }

  // Tests click by these rectangles. With the window at 100,100 the screen point 140,125 is 40,25
  // inside, in the button (10 to 69 across); 250,125 is 150,25, in the edit (100 to 189); 200,165
  // is 100,65, in the panel (50 to 79 down). Moving a control means moving those points too.
  static constexpr char kLayout[] = R"(<layout width="200" height="80">
  <button name="ok" left="10" top="10" width="60" height="30" background="#FFFF0000"/>
  <edit name="name" left="100" top="10" width="90" height="30" background="#FF00FF00"/>
  <panel name="wheel" left="0" top="50" width="200" height="30" background="#FF0000FF"/>
</layout>)";

  // The save dialog over an existing c.txt; `id` is its window.
  bool StartSaveOverAFile(Child* dlg, std::string* id) {
    // The file has to exist beforehand: accepting its name is what raises the question about
    // replacing it, which the callers go on to test.
    WriteBytes(File("c.txt"), "x");
    if (!dlg->Start({ZX_VORTAL_TOOL, "--save", File("c.txt").parent_path().string(), "c.txt"})) return false;
    std::smatch m;
    // Waiting for the line end keeps a half printed id from being matched, since the pattern would
    // accept any number of hex digits.
    if (!dlg->WaitFor("\n") || !std::regex_search(dlg->seen, m, std::regex("window (0x[0-9a-f]+)"))) return false;
    *id = m[1];
    // Shown, so that keys sent to it are not lost.
    return !WaitWindows("^Save As$", true).empty();
  }

  PrivateXvfb xvfb;
  // The id as the tool printed it, "0x" and hex digits, so it can be passed to the X programs and
  // compared with xprop output as text.
  std::string window;
};

TEST_F(X11Test, WindowCarriesItsHintsAndIsFoundFromAnotherProcessUntilKilled) {
  Child win;
  // At 1720,1000 a window of 200 by 80 ends exactly at 1920,1080, the far corner of the screen, so
  // the position checks below also show that it is not pushed back inside.
  ASSERT_TRUE(StartWindow(&win, {"--title", "Upload win name", "--pos", "1720,1000", "--exstyle", "0x80088",
                                 "--style", "0x80000000", "--seconds", "60"}));
  const std::string info = X("xwininfo", {"-id", window});
  EXPECT_NE(info.find("Absolute upper-left X:  1720\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  1000\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 200\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 80\n"), std::string::npos) << info;
  const std::string props = X("xprop", {"-id", window});
  // The program's name for task bars; the engine's class name beside it.
  EXPECT_NE(props.find("WM_CLASS(STRING) = \"vortal-tool\", \"Vortal-tool\""), std::string::npos) << props;
  EXPECT_NE(props.find("_VORTAL_WINDOW_CLASS(STRING) = \"_VORTAL_20090309_1\""), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"Upload win name\""), std::string::npos) << props;
  // A pop-up without caption asks for no decorations.
  EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x4, 0x0"), std::string::npos) << props;
  const std::string search = X("xdotool", {"search", "--name", "Upload win name"});
  // One line end per id, so counting line ends counts windows: exactly one window may carry the
  // name, with no helper window sharing it.
  EXPECT_EQ(std::count(search.begin(), search.end(), '\n'), 1) << search;
  EXPECT_EQ(Tool({"--find", "_VORTAL_20090309_1", "Upload win name"}), "found\n");
  // The class matches but the title does not, so the lookup has to compare both.
  EXPECT_EQ(Tool({"--find", "_VORTAL_20090309_1", "Another name"}), "none\n");
  // SIGKILL leaves the program no chance to tidy up. The window must vanish only because the
  // server drops what a closed connection owned.
  win.Kill(SIGKILL);
  win.Wait();
  EXPECT_EQ(Tool({"--find", "_VORTAL_20090309_1", "Upload win name"}), "none\n");
}

TEST_F(X11Test, PointerKeysAndWheelArriveAsEngineEventsAndTheFrameMatchesHeadless) {
  Child win;
  ASSERT_TRUE(StartWindow(&win, {"--title", "input", "--pos", "100,100", "--style", "0x80000000"}));
  // Each input is followed by a wait for its own event line before the next is sent, so a failure
  // points at the step that was lost.
  X("xdotool", {"mousemove", "140", "125", "click", "1"});
  ASSERT_TRUE(win.WaitFor("event ok 0x30000 0\n")) << win.seen;
  X("xdotool", {"mousemove", "250", "125", "click", "1"});
  ASSERT_TRUE(win.WaitFor("event name 0x30000 0\n")) << win.seen;
  X("xdotool", {"type", "ab"});
  ASSERT_TRUE(win.WaitFor("text name ab\n")) << win.seen;
  // The intermediate text shows that the two letters arrived as separate edits and not as one.
  EXPECT_NE(win.seen.find("text name a\n"), std::string::npos);
  X("xdotool", {"key", "Escape"});
  ASSERT_TRUE(win.WaitFor("event name 0x2000d 27\n")) << win.seen;
  // X reports the wheel as buttons: 5 is one notch down and gives -120, 4 is one notch up and
  // gives 120.
  X("xdotool", {"mousemove", "200", "165", "click", "5"});
  ASSERT_TRUE(win.WaitFor("event wheel 0x20008 -120\n")) << win.seen;
  X("xdotool", {"mousemove", "200", "165", "click", "4"});
  ASSERT_TRUE(win.WaitFor("event wheel 0x20008 120\n")) << win.seen;
  // Four further pointer actions happened elsewhere in the window; the count shows that none of
  // them was also given to the button.
  EXPECT_EQ(win.Count("event ok 0x30000"), 1u);

  // The screen shows what the headless renderer draws.
  ASSERT_EQ(RunProgram("/usr/bin/import", {"-window", window, File("shot.png").string()}), "");
  // Drawn from the same win.xml that StartWindow wrote, so both pictures come from one layout.
  Tool({File("win.xml").string(), "--png", File("headless.png").string()});
  // The stride is in bytes, so the row is found on the byte pointer before the cast to 32-bit
  // pixels. The top byte is masked off, leaving colour only. A picture that cannot be loaded reads
  // as 0.
  auto pixel = [](const std::filesystem::path& png, int x, int y) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    uint32_t v = 0;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS)
      v = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                            y * cairo_image_surface_get_stride(s))[x] & 0xFFFFFF;
    cairo_surface_destroy(s);
    return v;
  };
  // One point inside each control: the button, the edit to the right of its start, and the panel.
  for (auto [x, y] : {std::pair{40, 25}, std::pair{145, 25}, std::pair{100, 65}})
    EXPECT_EQ(pixel(File("shot.png"), x, y), pixel(File("headless.png"), x, y)) << x << "," << y;
  // Two pictures that both failed to load would agree on 0, so one point is also held to the known
  // red of the button's background.
  EXPECT_EQ(pixel(File("shot.png"), 40, 25), 0xFF0000u);
}

// A settings manager of the test's own: owns the screen's XSETTINGS selection
// and offers integer settings, as a desktop's settings daemon does.
class FakeSettingsManager {
 public:
  // Builds the settings block by hand, stores it on the window, and only then takes the selection.
  // A test must make this object before the Application that is to read it, and keep it alive
  // meanwhile.
  explicit FakeSettingsManager(const std::vector<std::pair<std::string, int32_t>>& settings) {
    conn_ = test::ConnectTestDisplay();
    if (xcb_connection_has_error(conn_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    window_ = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // The head is 12 bytes: the first byte 0 says that numbers come low byte first, the serial at
    // 4 stays 0, and the number of settings sits at 8.
    std::string bytes(12, '\0');
    // Low byte first whatever the machine, to agree with the byte order declared in the head.
    auto put32 = [&bytes](uint32_t v) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // One more than the list for the theme entry added below. Only the low byte of the count is
    // written, so the list must stay below 255 entries.
    bytes[8] = static_cast<char>(settings.size() + 1);
    // A string setting first, which the reader must step over.
    const std::pair<std::string, std::string> theme{"Net/ThemeName", "Plain"};
    // The explicit length 2 keeps the zero byte, which a plain literal would lose. The name's
    // length also takes two bytes with the upper one fixed at 0, so names are limited to 255
    // bytes.
    bytes += std::string("\x01\x00", 2) + static_cast<char>(theme.first.size()) + '\0' + theme.first;
    // Fields start on multiples of four. Here 12 + 4 + 13 bytes make 29, padded to 32; the serial
    // and the length bring it to 40, the five letters of the value to 45, and the next padding to
    // 48.
    bytes.resize((bytes.size() + 3) & ~size_t{3}, '\0');
    put32(0);
    put32(static_cast<uint32_t>(theme.second.size()));
    bytes += theme.second;
    bytes.resize((bytes.size() + 3) & ~size_t{3}, '\0');
    for (const auto& [name, value] : settings) {
      // An integer entry has type 0 and ends in its four-byte value, so only the name needs
      // padding. After the 48 bytes above, "Net/DoubleClickTime" with its 4-byte start reaches 71,
      // padded to 72, and serial and value end it at 80.
      bytes += std::string("\x00\x00", 2) + static_cast<char>(name.size()) + '\0' + name;
      bytes.resize((bytes.size() + 3) & ~size_t{3}, '\0');
      put32(0);
      put32(static_cast<uint32_t>(value));
    }
    const xcb_atom_t selection = Atom("_XSETTINGS_S0"), property = Atom("_XSETTINGS_SETTINGS");
    // Written before the selection is claimed, so a client that finds an owner also finds the
    // settings. The property's atom serves as its type too.
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, property, property, 8,
                        static_cast<uint32_t>(bytes.size()), bytes.data());
    xcb_set_selection_owner(conn_, window_, selection, XCB_CURRENT_TIME);
    // The reply comes only after the server has carried out the requests before it, so the
    // selection is in place when the constructor returns and an Application made next will see it.
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }
  // Closing the connection destroys the window, and with it the ownership of the selection.
  ~FakeSettingsManager() { xcb_disconnect(conn_); }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
};

TEST_F(X11Test, InputSettingsComeFromTheSettingsManagerOrTheDefaults) {
  {
    // The inner block releases this application before the manager appears, so its defaults are
    // read with no settings owner on the display.
    Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->DoubleClickTime(), 400u);
    EXPECT_EQ(app->DoubleClickDistance(), 4);
  }
  FakeSettingsManager manager(
      {{"Net/DoubleClickTime", 250}, {"Net/DoubleClickDistance", 9}, {"Net/CursorBlinkTime", 900}});
  // A new application, made after the manager, must take the offered values. Each differs from the
  // default checked above where there is one: 250 against 400 and 9 against 4.
  Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  ASSERT_TRUE(app);
  EXPECT_EQ(app->DoubleClickTime(), 250u);
  EXPECT_EQ(app->DoubleClickDistance(), 9);
  EXPECT_EQ(app->CaretBlinkTime(), 900u);
}

TEST_F(X11Test, QuickClicksModifiersAndKeyUpFromTheDisplay) {
  // A long double-click time, so a slow machine still sees quick clicks.
  FakeSettingsManager manager({{"Net/DoubleClickTime", 5000}});
  Child win;
  ASSERT_TRUE(StartWindow(&win, {"--title", "clicks", "--pos", "100,100", "--style", "0x80000000", "--dblclick",
                                 "wheel"}));
  // The button binds no double click: four quick clicks are four clicks.
  X("xdotool", {"mousemove", "140", "125", "click", "--repeat", "4", "--delay", "150", "1"});
  X("xdotool", {"mousemove", "250", "125"});  // a mark after the clicks
  // The move into the edit is reported after the four clicks, so once its line is here the click
  // counts are final.
  ASSERT_TRUE(win.WaitFor("event name 0x20026 0\n")) << win.seen;
  EXPECT_EQ(win.Count("event ok 0x30000"), 4u) << win.seen;
  EXPECT_EQ(win.Count("event ok 0x2001b"), 0u) << win.seen;
  // The panel binds it: click, double click, click, double click.
  X("xdotool", {"mousemove", "200", "165", "click", "--repeat", "4", "--delay", "150", "1"});
  X("xdotool", {"mousemove", "140", "125"});
  ASSERT_TRUE(win.WaitFor("event wheel 0x20027 0\n")) << win.seen;
  std::string clicks;
  // Only these two codes are gathered, in the order printed, so moves and presses between them do
  // not disturb the comparison.
  const std::regex clickLine("event wheel (0x30000|0x2001b) ");
  for (std::sregex_iterator it(win.seen.begin(), win.seen.end(), clickLine), end;
       it != end; ++it)
    clicks += (*it)[1].str() + " ";
  // The third click starts a new pair. An engine that compared each click with the one before
  // would report three double clicks in a row instead.
  EXPECT_EQ(clicks, "0x30000 0x2001b 0x30000 0x2001b ") << win.seen;
  // Ctrl+click and Shift+click carry their bits.
  X("xdotool", {"mousemove", "140", "125", "keydown", "ctrl", "click", "1", "keyup", "ctrl"});
  // Waited for before the Shift click is sent, so the two modifier checks cannot be met by one
  // event.
  ASSERT_TRUE(win.WaitFor("event ok 0x30000 0 mod 0x8\n")) << win.seen;
  X("xdotool", {"mousemove", "140", "125", "keydown", "shift", "click", "1", "keyup", "shift"});
  ASSERT_TRUE(win.WaitFor("event ok 0x30000 0 mod 0x4\n")) << win.seen;
  // A key goes down and comes up once, with its own bit while down.
  X("xdotool", {"mousemove", "250", "125", "click", "1"});
  // A press and release of Shift alone. The release is waited for first, which means the press
  // line checked next has already been printed.
  X("xdotool", {"key", "shift"});
  ASSERT_TRUE(win.WaitFor("event name 0x2000f 16\n")) << win.seen;
  EXPECT_NE(win.seen.find("event name 0x2000d 16 mod 0x4\n"), std::string::npos) << win.seen;
  X("xdotool", {"key", "alt+x"});
  ASSERT_TRUE(win.WaitFor("event name 0x2000f 88")) << win.seen;  // Alt may come up first
  EXPECT_NE(win.seen.find("event name 0x2000d 88 mod 0x100\n"), std::string::npos) << win.seen;
  // Meaningful because the key's release was seen above: text typed by the press would have been
  // printed before it.
  EXPECT_EQ(win.seen.find("text name x"), std::string::npos) << "Alt with a key types nothing";
  win.Kill(SIGTERM);
  win.Wait();
}

TEST_F(X11Test, AScriptCutsAndPastesThroughTheDisplaysClipboardAndTabsToTheButton) {
  // The click at 110,25 is in the window's own coordinates and lands in the edit. After typing,
  // two Shift+Left select "bc", Ctrl+X cuts it, Ctrl+V pastes it twice, Tab goes to the button and
  // Return presses it.
  WriteBytes(File("in.txt"), "click 110 25\ntext 你好abc\nkey 37 shift\nkey 37 shift\nkey 88 ctrl\nkey 86 ctrl\n"
                             "key 86 ctrl\nkey 9\nkey 13\n");
  Child win;
  ASSERT_TRUE(StartWindow(&win, {"--title", "script", "--pos", "100,100", "--input", File("in.txt").string()}));
  // The tool ends by itself when the script is used up, so its whole output is in seen afterwards.
  EXPECT_EQ(win.Wait(), 0);
  std::string texts;
  const std::regex textLine("text name (\\S+)\n");
  for (std::sregex_iterator it(win.seen.begin(), win.seen.end(), textLine), end; it != end; ++it)
    texts += (*it)[1].str() + " ";
  // Five lines for the five typed characters, one for the cut that leaves 你好a, and one for each
  // paste: 你好abc, then 你好abcbc. Moving the selection prints no text line.
  EXPECT_EQ(texts, "你 你好 你好a 你好ab 你好abc 你好a 你好abc 你好abcbc ") << win.seen;
  EXPECT_NE(win.seen.find("event ok 0x20022 0\n"), std::string::npos) << win.seen;
  EXPECT_NE(win.seen.find("event ok 0x30000 0\n"), std::string::npos) << win.seen;
}

TEST_F(X11Test, AKeyboardLayoutSetWhileTheProgramRunsIsTheOneKeysAreReadWith) {
  if (!PrivateXvfb::Have({"/usr/bin/setxkbmap"})) GTEST_SKIP() << "setxkbmap (x11-xkb-utils) missing";
  Child win;
  ASSERT_TRUE(StartWindow(&win, {"--title", "keys", "--pos", "100,100"})) << win.seen;
  // Relative to the window, so the click finds the edit without relying on where the window was
  // placed.
  X("xdotool", {"mousemove", "--window", window, "145", "25", "click", "1"});
  ASSERT_TRUE(win.WaitFor("event name 0x30000 0\n")) << win.seen;
  X("setxkbmap", {"de"});
  // xdotool types by the server's new keymap: Y and Z swap places, '-' moves.
  X("xdotool", {"type", "yz-"});
  // The text must arrive before the layout is changed back, or the new keymap could be in force
  // when the keys are read. A program still using the old map would show y and z exchanged.
  EXPECT_TRUE(win.WaitFor("text name yz-\n")) << win.seen;
  X("setxkbmap", {"us"});
  // The key that gives a slash on the US layout gives a minus on the German one, so a program that
  // missed the second change would add '-' here.
  X("xdotool", {"type", "/"});
  EXPECT_TRUE(win.WaitFor("text name yz-/\n")) << win.seen;
  win.Kill(SIGTERM);
  win.Wait();
}

TEST_F(X11Test, MessageBoxAnswersAClickOnNoEscapeAndEnter) {
  struct Case {
    std::vector<std::string> input;  // xdotool arguments after the box shows
    std::string result;
  };
  // The results are the usual dialog answers: 7 for No, 2 for Cancel, 6 for Yes. Return gives Yes
  // without any button being named, as it is the default.
  const Case cases[] = {{{"click", "butn_N"}, "result 7\n"},
                        {{"key", "Escape"}, "result 2\n"},
                        {{"key", "Return"}, "result 6\n"}};
  for (const Case& c : cases) {
    Child box;
    // A fresh box for each case, because an answer ends the program.
    ASSERT_TRUE(box.Start({ZX_VORTAL_TOOL, "--msgbox", "Save the changes?", "--caption", "Editor", "--style", "23"}));
    ASSERT_TRUE(box.WaitFor("control butn_cancel")) << box.seen;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(box.seen, m, std::regex("window (0x[0-9a-f]+)")));
    const std::string id = m[1];
    if (c.input[0] == "click") {
      std::smatch b;
      ASSERT_TRUE(std::regex_search(box.seen, b, std::regex("control " + c.input[1] + " button (\\d+) (\\d+) (\\d+) (\\d+)")));
      // The middle of the button from its printed left, top, width and height. These are relative
      // to the box, as is the mousemove sent with its window id.
      const int x = std::stoi(b[1]) + std::stoi(b[3]) / 2, y = std::stoi(b[2]) + std::stoi(b[4]) / 2;
      X("xdotool", {"mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"});
    } else {
      // Keys go to the focused window; a click on the text gives it focus.
      X("xdotool", {"mousemove", "--window", id, "30", "30", "click", "1"});
      X("xdotool", {"key", c.input[1]});
    }
    EXPECT_TRUE(box.WaitFor(c.result)) << box.seen;
    // The answer travels in the result line; the exit code is 0 for each of the three answers.
    EXPECT_EQ(box.Wait(), 0);
  }
}

TEST_F(X11Test, OpenDialogListsTheFilterAndTakesATypedNameSaveAsksFirst) {
  // Two files match the filter and c.txt does not; it serves as the existing file for the save
  // part below.
  for (const char* name : {"a.jpg", "b.png", "c.txt"}) WriteBytes(File(name), "x");
  const std::string dir = File("a.jpg").parent_path().string();
  {
    Child dlg;
    // Two patterns separated by a semicolon, in capitals, while the files on disk have lower-case
    // extensions.
    ASSERT_TRUE(dlg.Start({ZX_VORTAL_TOOL, "--open", dir, "*.JPG;*.PNG"}));
    ASSERT_TRUE(dlg.WaitFor("\n")) << dlg.seen;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dlg.seen, m, std::regex("window (0x[0-9a-f]+)")));
    const std::string id = m[1];
    // The name box has the focus: typing goes there. A missing name keeps the dialog.
    X("xdotool", {"mousemove", "--window", id, "5", "5", "click", "1"});
    X("xdotool", {"type", "--window", id, "x.png"});
    // No x.png was created, so Return must leave the dialog open for the next name.
    X("xdotool", {"key", "--window", id, "Return"});
    // Five BackSpaces take away the five characters of "x.png", leaving the box empty for the
    // second name.
    X("xdotool", {"key", "--window", id, "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace"});
    X("xdotool", {"type", "--window", id, "b.png"});
    X("xdotool", {"key", "--window", id, "Return"});
    EXPECT_TRUE(dlg.WaitFor("chosen " + dir + "/b.png\n")) << dlg.seen;
    // The refused name must not have been reported on the way to the accepted one.
    EXPECT_EQ(dlg.seen.find("x.png"), std::string::npos);
    EXPECT_EQ(dlg.Wait(), 0);
  }
  {
    Child dlg;
    ASSERT_TRUE(dlg.Start({ZX_VORTAL_TOOL, "--save", dir, "c.txt"}));
    ASSERT_TRUE(dlg.WaitFor("\n")) << dlg.seen;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dlg.seen, m, std::regex("window (0x[0-9a-f]+)")));
    X("xdotool", {"mousemove", "--window", m[1], "5", "5", "click", "1"});
    X("xdotool", {"key", "--window", m[1], "Return"});
    // The question comes first; its default (Yes) replaces. Keys go to it
    // once it is shown, not merely made.
    const std::string box = WaitWindows("Confirm Save As", true);
    ASSERT_FALSE(box.empty());
    // Checked while the question is still unanswered: the file may be reported only after the
    // answer.
    EXPECT_EQ(dlg.seen.find("chosen"), std::string::npos);
    // A busy server can map the box before it takes keys: answered again
    // until the choice comes, within the usual bound.
    const std::string boxId = box.substr(0, box.find('\n'));
    bool chosen = false;
    // Ten tries of two seconds each. The short wait inside allows a lost key to be sent again well
    // before a single full bound would have passed.
    for (int attempt = 0; attempt < 10 && !chosen; ++attempt) {
      X("xdotool", {"mousemove", "--window", boxId, "5", "5", "click", "1"});
      X("xdotool", {"key", "--window", boxId, "Return"});
      chosen = dlg.WaitFor("chosen " + dir + "/c.txt\n", std::chrono::seconds(2));
    }
    EXPECT_TRUE(chosen) << dlg.seen;
    // A dialog left waiting must not hold the run up.
    if (!chosen) dlg.Kill(SIGTERM);
    // A child ended by a signal is reported as 128 plus the signal's number, here 143. Expecting
    // that after the kill keeps one failure from being counted as two.
    EXPECT_EQ(dlg.Wait(), chosen ? 0 : 128 + SIGTERM);
  }
}

// The file list and the name box by real keys: Shift+Tab to the list, End,
// Up and Return choose; a letter jumps; typing replaces the proposed name's
// part before the extension.
TEST_F(X11Test, FileDialogsGoByKeys) {
  // The directory also gets a folder, sub, so the list holds more than plain files when End and
  // the letter jump are tried.
  for (const char* name : {"a.jpg", "b.png", "c.txt", "sub/d.jpg"}) WriteBytes(File(name), "x");
  const std::string dir = File("a.jpg").parent_path().string();
  struct Case {
    const char* mode;
    const char* name;
    // Sent first, before anything is typed. Empty leaves the focus in the name box, where the
    // dialog puts it.
    std::vector<std::string> keys;
    // Null types nothing. With the list focused the letter is a jump, with the name box focused it
    // is text.
    const char* typed;
    // The name expected below the directory, as the tool reports it.
    const char* chosen;
  };
  const Case cases[] = {
      {"--open", "*.*", {"shift+Tab", "End", "Up", "Return"}, nullptr, "b.png"},
      {"--open", "*.*", {"shift+Tab"}, "c", "c.txt"},
      {"--save", "IMG_1.jpg", {}, "new", "new.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    Child dlg;
    ASSERT_TRUE(dlg.Start({ZX_VORTAL_TOOL, c.mode, dir, c.name}));
    ASSERT_TRUE(dlg.WaitFor("\n")) << dlg.seen;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dlg.seen, m, std::regex("window (0x[0-9a-f]+)")));
    const std::string id = m[1];
    X("xdotool", {"mousemove", "--window", id, "5", "5", "click", "1"});
    std::vector<std::string> keys = {"key", "--window", id};
    keys.insert(keys.end(), c.keys.begin(), c.keys.end());
    // Skipped for the save case, since xdotool would otherwise be given a key command without a
    // key.
    if (!c.keys.empty()) X("xdotool", keys);
    if (c.typed) X("xdotool", {"type", "--window", id, c.typed});
    // Return is added unless the case already ended with it; a second one could go to a dialog
    // that has closed. The test for empty has to come first, as back() needs an element. So "c" is
    // followed by Return and chooses c.txt, and "new" becomes new.jpg.
    if (c.keys.empty() || c.keys.back() != "Return") X("xdotool", {"key", "--window", id, "Return"});
    const bool chosen = dlg.WaitFor("chosen " + dir + "/" + c.chosen + "\n");
    EXPECT_TRUE(chosen) << dlg.seen;
    // The dialog would otherwise wait for a person, and Wait with it.
    if (!chosen) dlg.Kill(SIGTERM);
    EXPECT_EQ(dlg.Wait(), chosen ? 0 : 128 + SIGTERM);
  }
}

TEST_F(X11Test, APopupWithoutCaptionHasNoDecorationsAndTheUserCannotSizeItBelowItsMinimum) {
  Child win;
  ASSERT_TRUE(StartWindow(&win, {"--title", "viewer", "--pos", "50,50", "--style", "820B0000", "--min", "150x70"}));
  const std::string props = X("xprop", {"-id", window, "_MOTIF_WM_HINTS"});
  // The leading 0x3 says that both the functions and the decorations that follow are meant to be
  // read.
  EXPECT_NE(props.find("= 0x3, 0x"), std::string::npos) << props;
  EXPECT_NE(props.find(", 0x0, 0x0, 0x0\n"), std::string::npos) << "decorations 0: " << props;
  // No window manager runs in this fixture, so the server grants 60 by 30 at once. Whatever brings
  // the window back to 150 by 70 is therefore the engine itself.
  X("xdotool", {"windowsize", window, "60", "30"});
  // The window goes back to its minimum once the engine has seen the new size.
  std::string info;
  for (auto end = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < end;) {
    // The last reading is kept, so the two checks after the loop fail with the size actually seen
    // when the bound passes.
    info = X("xwininfo", {"-id", window});
    if (info.find("Width: 150\n") != std::string::npos && info.find("Height: 70\n") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(info.find("Width: 150\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 70\n"), std::string::npos) << info;
  win.Kill(SIGTERM);
  win.Wait();
}

TEST_F(X11Test, AMessageBoxIsAModalDialogWithTheKeyboardAndItsDisabledOwnerTakesNothing) {
  // The box is marked modal and takes the keyboard when it appears.
  {
    Child box;
    ASSERT_TRUE(box.Start({ZX_VORTAL_TOOL, "--msgbox", "Save the changes?", "--caption", "Editor", "--style", "23"}));
    ASSERT_TRUE(box.WaitFor("control butn_cancel")) << box.seen;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(box.seen, m, std::regex("window (0x[0-9a-f]+)")));
    const std::string props = X("xprop", {"-id", m[1]});
    EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_STATE_MODAL"), std::string::npos) << props;
    // Sent to whatever has the keyboard, with no click beforehand: the answer comes only if the
    // box took the focus by itself.
    X("xdotool", {"key", "Return"});
    EXPECT_TRUE(box.WaitFor("result 6\n")) << box.seen;
    EXPECT_EQ(box.Wait(), 0);
  }
  // Return pressed three times quickly on a save dialog over an existing
  // file asks once; the dialog under its question ignores clicks and keys.
  const std::string dir = File("c.txt").parent_path().string();
  Child dlg;
  std::string shown;
  ASSERT_TRUE(StartSaveOverAFile(&dlg, &shown)) << dlg.seen;
  const std::string id = shown;
  X("xdotool", {"mousemove", "--window", id, "5", "5", "click", "1"});
  // All three go to the save dialog. The first raises the question; the others must find the
  // dialog disabled and not raise a second one.
  X("xdotool", {"key", "--window", id, "Return", "Return", "Return"});
  // Hidden windows count too, so a second box that was made but not yet shown would be found as
  // well.
  const std::string boxes = WaitWindows("Confirm Save As");
  ASSERT_FALSE(boxes.empty());
  X("xdotool", {"mousemove", "--window", id, "5", "5", "click", "1"});
  // Escape would cancel the save dialog if it still listened, and the question would go with it.
  X("xdotool", {"key", "--window", id, "Escape"});
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), '\n'), 1) << boxes;
  // Searched a second time after the click and Escape: still one question, neither gone with its
  // owner nor joined by another.
  const std::string again = X("xdotool", {"search", "--name", "Confirm Save As"});
  EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 1) << again;
  // The question answers Yes; the dialog ends with the file. On a loaded
  // machine the box may still be settling in when the first key comes: a
  // key it missed is sent again while it is still shown.
  const std::string box = boxes.substr(0, boxes.find('\n'));
  // The result is not needed, only the wait: a key sent to a box that is not yet shown is lost.
  WaitWindows("Confirm Save As", true);
  bool chosen = false;
  for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
    // On a retry a box that is no longer visible has taken its answer, so no further key is sent
    // and the loop ends.
    if (attempt > 0 && X("xdotool", {"search", "--onlyvisible", "--name", "Confirm Save As"}).empty()) break;
    X("xdotool", {"key", "--window", box, "Return"});
    chosen = dlg.WaitFor("chosen " + dir + "/c.txt\n");
  }
  EXPECT_TRUE(chosen) << dlg.seen;
  if (!chosen) dlg.Kill(SIGTERM);
  EXPECT_EQ(dlg.Wait(), chosen ? 0 : 128 + SIGTERM);
}

// Another program's window, made by the test's own connection, that can be
// given the keyboard and tells which keys reached it.
class ForeignWindow {
 public:
  // Sits at 600,400, and asks for key presses only. When there is no connection the id stays 0,
  // which the test checks before using the object.
  ForeignWindow() {
    conn_ = test::ConnectTestDisplay();
    if (xcb_connection_has_error(conn_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    window_ = xcb_generate_id(conn_);
    const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 600, 400, 100, 60, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    xcb_map_window(conn_, window_);
    // The window must be mapped on the server before Focus is called, since X refuses the keyboard
    // to a window that is not viewable.
    Sync();
  }
  ~ForeignWindow() { xcb_disconnect(conn_); }
  void Focus(xcb_window_t window) {
    // If the focused window goes away the focus passes to its parent. No window manager is asked,
    // so the change takes effect directly.
    xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    Sync();
  }
  xcb_window_t Focused() {
    xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
    const xcb_window_t at = r ? r->focus : 0;
    std::free(r);
    return at;
  }
  // The flags of a window's WM_HINTS (0 without them).
  uint32_t HintFlags(xcb_window_t window) {
    // Nine 32-bit units cover the whole property, though only the first one, the flags, is used.
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
    // The length is checked before the read, because a window without the property still yields a
    // reply, with nothing in it.
    const uint32_t flags =
        r && xcb_get_property_value_length(r) >= 4 ? *static_cast<const uint32_t*>(xcb_get_property_value(r)) : 0;
    std::free(r);
    return flags;
  }
  int KeysSeen() {
    // The round trip brings in the events the server sent before its reply, so the polling below
    // also finds keys that were still on their way.
    Sync();
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
      // The mask removes the top bit, which marks events that another client sent by request.
      if ((ev->response_type & 0x7F) == XCB_KEY_PRESS) ++keys_;
      std::free(ev);
    }
    // A running total over all calls, which is why callers can poll until it reaches a number.
    return keys_;
  }
  xcb_window_t id() const { return window_; }

 private:
  void Sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
  int keys_ = 0;
};

TEST_F(X11Test, AModalBoxLeavesTheKeyboardWithAnotherProgramAndAsksForAttention) {
  ForeignWindow other;
  ASSERT_NE(other.id(), 0u);
  // The keyboard has to be here before the box starts; the test is about a box that appears while
  // someone is typing elsewhere.
  other.Focus(other.id());
  Child box;
  ASSERT_TRUE(box.Start({ZX_VORTAL_TOOL, "--msgbox", "Trust it?", "--caption", "Question", "--style", "23"}));
  ASSERT_TRUE(box.WaitFor("control butn_cancel")) << box.seen;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(box.seen, m, std::regex("window (0x[0-9a-f]+)")));
  // Base 16 accepts the "0x" in front. The number is needed because the checks below speak to the
  // server directly and not through the X programs.
  const xcb_window_t boxWindow = static_cast<xcb_window_t>(std::stoul(m[1], nullptr, 16));
  // Mapped and drawn: the keyboard stayed where the person works. The box's
  // requests reach the server on its own connection, so the hint may land
  // just after this one reads.
  EXPECT_EQ(other.Focused(), other.id());
  // 256 is the urgency bit of the window's hints. It is polled within a bound, while the focus
  // above is read once.
  EXPECT_TRUE(zx::testing::PersonDriver::WaitUntil([&] { return (other.HintFlags(boxWindow) & 256u) != 0; }))
      << "urgent";
  X("xdotool", {"key", "Return"});
  // Seeing the key arrive here shows where Return went; only then does the missing result line
  // mean that the box was passed over.
  EXPECT_TRUE(zx::testing::PersonDriver::WaitUntil([&] { return other.KeysSeen() >= 1; }));
  EXPECT_EQ(box.Count("result"), 0u) << box.seen;
  EXPECT_EQ(other.Focused(), other.id());
  // The person goes to the box: it answers, and no longer asks for attention.
  other.Focus(boxWindow);
  // The flag must go as soon as the box has the keyboard, before it is answered.
  EXPECT_TRUE(zx::testing::PersonDriver::WaitUntil([&] { return (other.HintFlags(boxWindow) & 256u) == 0; }));
  X("xdotool", {"key", "Return"});
  EXPECT_TRUE(box.WaitFor("result 6\n")) << box.seen;
  EXPECT_EQ(box.Wait(), 0);
}

TEST_F(X11Test, MaximiseFollowsMinMaxInfoAndRestoreGivesTheRectangleBack) {
  Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  ASSERT_TRUE(app);
  Ref<Window> w = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0x80000000, L"max", 30, 40, 300, 200, nullptr));
  ASSERT_TRUE(w);
  ASSERT_NE(w->NativeId(), 0u);
  struct Seen {
    std::vector<std::pair<uintptr_t, intptr_t>> sizes;
  } seen;
  w->SetMessageCallback(
      [](void* ctx, Hwnd, uint32_t m, uintptr_t wp, intptr_t lp, bool* handled) -> intptr_t {
        // The message carries pairs of 32-bit numbers; index 3 is the height of the maximised
        // size. Offered 1080, the callback leaves 1079, which the geometry after maximising must
        // show.
        if (m == WM_GETMINMAXINFO) {
          // One pixel shorter than offered.
          reinterpret_cast<int32_t*>(lp)[3] -= 1;
        }
        // Keeps the kind and the packed size of each size message in order, so the last one can be
        // compared after the restore.
        if (m == WM_SIZE) static_cast<Seen*>(ctx)->sizes.emplace_back(wp, lp);
        *handled = false;
        return 0;
      },
      &seen);
  w->Show(kShowNormal);
  auto geometry = [&] {
    // Round trip to the server: every request before it is done.
    const std::string info = X("xwininfo", {"-id", std::to_string(w->NativeId())});
    std::smatch m;
    std::regex_search(info, m, std::regex("-geometry (\\d+x\\d+[+-]\\d+[+-]\\d+)"));
    std::string x, y;
    std::smatch a;
    // A dot does not match a line end here, so the two values must stand on neighbouring lines, as
    // xwininfo prints them. Without a match the parts are empty and the comparison fails visibly.
    std::regex_search(info, a, std::regex("Absolute upper-left X:  (-?\\d+)\\n.*Absolute upper-left Y:  (-?\\d+)"));
    std::regex_search(info, m, std::regex("Width: (\\d+)\\n.*Height: (\\d+)"));
    return a.str(1) + "," + a.str(2) + " " + m.str(1) + "x" + m.str(2);
  };
  EXPECT_EQ(geometry(), "30,40 300x200");
  w->Show(kShowMaximized);
  EXPECT_EQ(geometry(), "0,0 1920x1079");
  int x, y, width, height;
  // The engine's own record of the rectangle must agree with what the server reported just above.
  w->GetRect(&x, &y, &width, &height);
  EXPECT_EQ(std::vector<int>({x, y, width, height}), std::vector<int>({0, 0, 1920, 1079}));
  w->Show(kShowRestore);
  EXPECT_EQ(geometry(), "30,40 300x200");
  ASSERT_FALSE(seen.sizes.empty());
  // Kind 0 means restored, and the size is the first one again: the program is told of the return
  // and does not only see it on the screen.
  EXPECT_EQ(seen.sizes.back().first, 0u);
  EXPECT_EQ(seen.sizes.back().second, MakePointParam(300, 200));
  // seen is declared after w and so is destroyed first. Destroying the window here means that
  // messages sent on the way out still find their context.
  w->Destroy();
}

TEST_F(X11Test, NoDisplayFailsNamingDisplayAndALostDisplayEndsTheLoopWithOne) {
  std::wstring lines;
  // The sink refers to a local string, so it is removed again as soon as the failing call is over.
  SetDebugSink([&](std::wstring_view l) { lines += l; });
  unsetenv("DISPLAY");
  EXPECT_EQ(Application::Create(nullptr, L"", 0, nullptr), nullptr);
  SetDebugSink(nullptr);
  EXPECT_NE(lines.find(L"DISPLAY"), std::wstring::npos);
  setenv("ZENTRIX_UI", "headless", 1);
  // Made while DISPLAY is still unset, which proves that headless mode needs no server.
  Ref<Application> headless = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  EXPECT_TRUE(headless);
  headless.Reset();
  unsetenv("ZENTRIX_UI");
  // Given back for the child started next, which inherits this environment.
  setenv("DISPLAY", xvfb.display().c_str(), 1);

  Child win;
  ASSERT_TRUE(StartWindow(&win, {"--title", "doomed", "--pos", "0,0"}));
  // Killed without warning, as a crashed server would be. The tool has to notice the lost
  // connection and end with 1 by itself; TearDown later calls Stop once more.
  xvfb.Stop(SIGKILL);
  EXPECT_EQ(win.Wait(), 1) << win.seen;
}

// Runs `job` on a thread while this thread's loop serves the display (the
// clipboard is answered from here); its result once it is done.
std::string WhileServing(const std::function<std::string()>& job) {
  // PostQuitMessage acts on the thread that calls it, so the worker cannot end the loop directly.
  // It posts to this window, whose procedure then runs on the loop's thread.
  Hwnd done = CreateMessageWindow(L"done", L"", [](Hwnd h, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
    if (m == WM_USER) PostQuitMessage(0);
    return DefWindowProc(h, m, wp, lp);
  });
  std::string out;
  std::thread worker([&] {
    // Stored before the message is posted and read only after the join, so the two threads never
    // touch the string at the same time.
    out = job();
    PostMessage(done, WM_USER, 0, 0);
  });
  // Returns only after the worker's message, so a job that never ends would hold the test here.
  RunMessageLoop();
  worker.join();
  // Only after the join, since the worker posts to this window.
  DestroyWindow(done);
  return out;
}

// The straight pixels of a 24-bit bottom-up BMP file, read here by hand.
std::vector<uint32_t> BmpPixels(const std::string& f, int* w, int* h) {
  // Each byte passes through uint8_t first: char may be signed, and a value above 127 would
  // otherwise spread ones over the upper bits.
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8 | uint32_t(uint8_t(f[at + 2])) << 16 |
           uint32_t(uint8_t(f[at + 3])) << 24;
  };
  // 54 bytes are the two headers together, and the length stored at 2 must be the real one. On
  // failure the result is empty, and the size is left as the caller set it.
  if (f.size() < 54 || f.compare(0, 2, "BM") != 0 || u32(2) != f.size()) return {};
  *w = int(u32(18)), *h = int(u32(22));
  // Rows are padded to four bytes. Three pixels take 9 bytes, and (9 + 3) with the low two bits
  // cleared gives a stride of 12.
  const size_t stride = (size_t(*w) * 3 + 3) & ~size_t{3}, bits = u32(10);
  // Other depths are refused, and so is a file too short for all its rows, so the loop below
  // cannot read past the end.
  if (uint8_t(f[28]) != 24 || bits + stride * size_t(*h) > f.size()) return {};
  std::vector<uint32_t> px;
  for (int y = 0; y < *h; ++y)
    for (int x = 0; x < *w; ++x) {
      // The file holds the bottom row first. In a picture two rows high, y 0 is found 12 bytes
      // after the start of the pixels and y 1 right at it.
      const size_t at = bits + stride * size_t(*h - 1 - y) + size_t(x) * 3;
      // Stored as blue, green, red. The file has no alpha, so full alpha is added, which makes the
      // result comparable with an opaque picture.
      px.push_back(0xFF000000u | uint32_t(uint8_t(f[at + 2])) << 16 | uint32_t(uint8_t(f[at + 1])) << 8 |
                   uint8_t(f[at]));
    }
  return px;
}

TEST_F(X11Test, TheCopiedPictureIsOfferedAsPngAndBmpAndTextComesBothWays) {
  if (::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip missing";
  Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  ASSERT_TRUE(app);
  // Three wide, so the BMP rows need padding, and with 0x10, 0x20, 0x30 in one pixel, so exchanged
  // channels or rows would show. All pixels are opaque, as the BMP path cannot carry alpha.
  const ClipboardPicture picture{3, 2, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF102030u, 0xFFFFFFFFu, 0xFF000000u}};
  ASSERT_TRUE(SetClipboardPicture(picture));
  auto read = [](const std::string& target) {
    // This process owns the clipboard and answers from its message loop. Running xclip directly on
    // this thread would leave it waiting for an answer nobody gives.
    return WhileServing([target] { return X("xclip", {"-o", "-selection", "clipboard", "-t", target}); });
  };
  const std::string targets = read("TARGETS");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
  // With only a picture on the clipboard, text must not be offered.
  EXPECT_EQ(targets.find("UTF8_STRING"), std::string::npos) << targets;

  WriteBytes(File("clip.png"), read("image/png"));
  cairo_surface_t* png = cairo_image_surface_create_from_png(File("clip.png").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  // Gathered left to right and top to bottom, the order of the picture's own pixels. Full alpha
  // means that cairo's premultiplied values equal the straight ones.
  std::vector<uint32_t> fromPng;
  for (int y = 0; y < cairo_image_surface_get_height(png); ++y)
    for (int x = 0; x < cairo_image_surface_get_width(png); ++x)
      fromPng.push_back(reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(png) +
                                                           y * cairo_image_surface_get_stride(png))[x]);
  EXPECT_EQ(cairo_image_surface_get_width(png), 3);
  cairo_surface_destroy(png);
  EXPECT_EQ(fromPng, picture.pixels);
  int w = 0, h = 0;
  EXPECT_EQ(BmpPixels(read("image/bmp"), &w, &h), picture.pixels);
  // Also catches a refused BMP: w and h would then still be 0, or the pixel list above empty.
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(3, 2));

  // Text replaces the picture; another program's text comes back in.
  ASSERT_TRUE(SetClipboardText(L"näme"));
  EXPECT_EQ(read("UTF8_STRING"), "näme");
  // Read back in the owning process, with no loop running to serve the request.
  EXPECT_EQ(GetClipboardText(), L"näme");
  WriteBytes(File("other.txt"), "from élsewhere\n");
  Child owner;
  // With -quiet xclip stays in the foreground, so the child started here remains the clipboard's
  // owner instead of leaving that to a background copy.
  ASSERT_TRUE(owner.Start({"xclip", "-quiet", "-selection", "clipboard", "-i", File("other.txt").string()}));
  std::optional<std::wstring> pasted;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  // xclip needs a moment to take the clipboard; until then the earlier text may come back. The
  // reading happens in the condition, so the last one is left for the check.
  while ((pasted = GetClipboardText()) != L"from élsewhere\n" && std::chrono::steady_clock::now() < deadline) {
  }
  EXPECT_EQ(pasted, L"from élsewhere\n");
}

// A clipboard manager of the test's own: it owns CLIPBOARD_MANAGER and, asked
// to save the targets, fetches UTF8_STRING and image/png in one MULTIPLE
// request and keeps what came.
struct FakeClipboardManager {
  // Start makes the connection. Afterwards Run may use it from another thread, and the test reads
  // the results only once that thread is joined.
  xcb_connection_t* c = nullptr;
  xcb_window_t w = 0;
  std::map<std::string, xcb_atom_t> atoms;
  std::string text;
  // pngRefused tells that the picture's half of the request came back without a property; answered
  // ends Run's loop.
  bool pngRefused = false, answered = false;

  xcb_atom_t Atom(const std::string& name) {
    // The first use of a name costs a round trip to the server, later ones come from the map. A
    // failed lookup is stored as XCB_NONE.
    if (!atoms.count(name)) {
      auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()), nullptr);
      atoms[name] = r ? r->atom : xcb_atom_t{XCB_NONE};
      std::free(r);
    }
    return atoms[name];
  }
  bool Start() {
    c = test::ConnectTestDisplay();
    if (xcb_connection_has_error(c)) return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c, w, Atom("CLIPBOARD_MANAGER"), XCB_CURRENT_TIME);
    // Claiming a selection brings no reply, so the owner is asked for to learn whether the claim
    // took effect.
    auto* r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, Atom("CLIPBOARD_MANAGER")), nullptr);
    const bool owned = r && r->owner == w;
    std::free(r);
    // Looked up in advance, so that Run does not have to stop for round trips in the middle of a
    // transfer.
    for (const char* name : {"SAVE_TARGETS", "CLIPBOARD", "MULTIPLE", "ATOM_PAIR", "UTF8_STRING", "image/png",
                             "_FAKE_PAIRS", "_FAKE_TEXT", "_FAKE_PNG"})
      Atom(name);
    return owned;
  }
  // Serves until the save is answered or the bound passes.
  void Run() {
    // A copy, because the event itself is freed at the end of each pass while its fields are
    // needed for the final answer. A requestor of 0 means that no save was asked for yet.
    xcb_selection_request_event_t pending{};
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
      xcb_generic_event_t* ev = xcb_poll_for_event(c);
      if (!ev) {
        // Waits at most 100 milliseconds at a time, so the deadline is looked at even when nothing
        // arrives.
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      const uint8_t type = ev->response_type & 0x7F;
      if (type == XCB_SELECTION_REQUEST) {
        pending = *reinterpret_cast<xcb_selection_request_event_t*>(ev);
        // Pairs of a target and the property its data should go to: text into the first, the
        // picture into the second. One request for both lets the owner refuse either alone.
        const xcb_atom_t pairs[] = {Atom("UTF8_STRING"), Atom("_FAKE_TEXT"), Atom("image/png"), Atom("_FAKE_PNG")};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom("_FAKE_PAIRS"), Atom("ATOM_PAIR"), 32, 4, pairs);
        xcb_convert_selection(c, w, Atom("CLIPBOARD"), Atom("MULTIPLE"), Atom("_FAKE_PAIRS"), XCB_CURRENT_TIME);
        // Requests wait in a buffer, and polling for events does not send them; without the flush
        // both sides would wait for each other.
        xcb_flush(c);
      } else if (type == XCB_SELECTION_NOTIFY && pending.requestor) {
        auto get = [&](xcb_atom_t property) {
          // The 1 removes the property once it is read. The limit is counted in 32-bit units, so
          // up to 4 MiB come in one reading.
          auto* r = xcb_get_property_reply(
              c, xcb_get_property(c, 1, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
          std::string v = r ? std::string(static_cast<const char*>(xcb_get_property_value(r)),
                                          size_t(xcb_get_property_value_length(r)))
                            : std::string();
          std::free(r);
          return v;
        };
        const std::string pairs = get(Atom("_FAKE_PAIRS"));
        // Four atoms of four bytes. Any other length means that the request failed, and the text
        // stays empty.
        if (pairs.size() == 16) {
          xcb_atom_t back[4];
          std::memcpy(back, pairs.data(), 16);
          // The owner writes the list back with None in place of a property it could not fill, so
          // entry 3 speaks for the picture and entry 1 for the text.
          pngRefused = back[3] == XCB_NONE;
          if (back[1] != XCB_NONE) text = get(back[1]);
        }
        // Answers the save request that started the exchange, with its own fields repeated. It is
        // sent only after the data was fetched, since the program that asked may end as soon as it
        // arrives.
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = pending.time;
        n.requestor = pending.requestor;
        n.selection = pending.selection;
        n.target = pending.target;
        n.property = pending.property;
        xcb_send_event(c, 0, pending.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
        xcb_flush(c);
        answered = true;
      }
      std::free(ev);
    }
  }
  ~FakeClipboardManager() {
    // Null when Start was never called.
    if (c) xcb_disconnect(c);
  }
};

TEST_F(X11Test, AClipboardManagerTakesTheTextWhenTheApplicationEnds) {
  Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  ASSERT_TRUE(app);
  FakeClipboardManager manager;
  ASSERT_TRUE(manager.Start());
  ASSERT_TRUE(SetClipboardText(L"kept after the end"));
  // The save is asked for while app.Reset() runs on this thread, so the manager has to serve from
  // another one.
  std::thread serving([&] { manager.Run(); });
  app.Reset();
  // Joined before the fields are read. Run ends at its deadline even if no request came, so the
  // test then fails and does not hang.
  serving.join();
  EXPECT_TRUE(manager.answered);
  EXPECT_EQ(manager.text, "kept after the end");
  EXPECT_TRUE(manager.pngRefused) << "a text offers no picture";
}

TEST_F(X11Test, CtrlVPastesIntoTheEditOfARealWindow) {
  if (::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip missing";
  WriteBytes(File("paste.txt"), "pasted");
  Child owner;
  ASSERT_TRUE(owner.Start({"xclip", "-quiet", "-selection", "clipboard", "-i", File("paste.txt").string()}));
  Child win;
  ASSERT_TRUE(StartWindow(&win, {"--title", "paste", "--pos", "100,100", "--style", "0x80000000"}));
  X("xdotool", {"mousemove", "250", "125", "click", "1"});
  ASSERT_TRUE(win.WaitFor("event name 0x30000 0\n")) << win.seen;
  // The edit was clicked first, so the shortcut reaches it; the text comes from another process
  // through the display.
  X("xdotool", {"key", "ctrl+v"});
  EXPECT_TRUE(win.WaitFor("text name pasted\n")) << win.seen;
}

TEST_F(X11Test, XftDpiSetsTheDisplayScaleAndResizableWindowsCarryTheirLimits) {
  Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  ASSERT_TRUE(app);
  EXPECT_DOUBLE_EQ(GetDesktopFacts().displayScale, 1) << "no resources, no scale";
  // Set while we are connected: a server without clients resets its properties.
  ASSERT_EQ(X("xprop", {"-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                        "Xcursor.size:\t24\nXft.dpi:\t144\n"}),
            "");
  // The scale is the resource's dpi over 96: 144 / 96 is 1.5. The value is read afresh, as the
  // same application saw 1 just before.
  EXPECT_DOUBLE_EQ(GetDesktopFacts().displayScale, 1.5);
  auto observer = [](void*, Hwnd, uint32_t m, uintptr_t, intptr_t lp) {
    if (m != WM_GETMINMAXINFO) return;
    auto* info = reinterpret_cast<int32_t*>(lp);
    // Indices 6 and 7 are the smallest size the user may give the window, 8 and 9 the largest;
    // they come back as the minimum and maximum in the hints below.
    info[6] = 100, info[7] = 60, info[8] = 400, info[9] = 300;
  };
  // Registered before the window is made, because the limits are asked for during its creation,
  // when it has no callback of its own yet.
  app->AddMessageObserver(observer, nullptr);
  // Caption, system menu and a thick frame: a window the user may resize.
  Ref<Window> w = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0x00CC0000, L"limits", 10, 10, 500, 200, nullptr));
  app->RemoveMessageObserver(observer, nullptr);
  ASSERT_TRUE(w);
  EXPECT_DOUBLE_EQ(w->Scale(), 1.5);
  const std::string hints = X("xprop", {"-id", std::to_string(w->NativeId()), "WM_NORMAL_HINTS"});
  EXPECT_NE(hints.find("program specified minimum size: 100 by 60"), std::string::npos) << hints;
  EXPECT_NE(hints.find("program specified maximum size: 400 by 300"), std::string::npos) << hints;
  // The window was asked for at 500 by 200. The width is cut to the maximum of 400, while 200 lies
  // between 60 and 300 and stays.
  EXPECT_NE(hints.find("program specified size: 400 by 200"), std::string::npos) << hints;
  // An ordinary window states no gravity, unlike the dialog made further down.
  EXPECT_EQ(hints.find("window gravity"), std::string::npos) << hints;
  // Sized again before it is shown: the hints say the size it has.
  w->Resize(300, 150);
  const std::string resized = X("xprop", {"-id", std::to_string(w->NativeId()), "WM_NORMAL_HINTS"});
  EXPECT_NE(resized.find("program specified size: 300 by 150"), std::string::npos) << resized;
  // A dialog without owner puts its inside where it asked, as one over an owner does.
  Ref<Window> dialog =
      Ref<Window>::Adopt(Window::Create(app.get(), 0, 0x80C80000, L"dialog", 50, 60, 200, 100, nullptr));
  ASSERT_TRUE(dialog);
  const std::string placed = X("xprop", {"-id", std::to_string(dialog->NativeId()), "WM_NORMAL_HINTS"});
  // With static gravity a window manager places the inside of the window at the given point and
  // puts its frame around it.
  EXPECT_NE(placed.find("window gravity: Static"), std::string::npos) << placed;
  dialog->Destroy();
  setenv("ZENTRIX_UI_SCALE", "2", 1);
  // The variable wins over the resource, which still says 144 and would give 1.5.
  EXPECT_DOUBLE_EQ(GetDesktopFacts().displayScale, 2);
  unsetenv("ZENTRIX_UI_SCALE");
  w->Destroy();
}

}  // namespace
}  // namespace zx::vortal

namespace zx::vortal::test {
namespace {

TEST_F(X11Test, DialogTemplateRectanglesFollowTheBaseUnitsAndClicksReport) {
  WriteBytes(File("dlg.xml"), R"(<dialog units="dlu" font="Sans,9" width="260" height="305" caption="Settings">
  <tab id="1100" left="7" top="7" width="246" height="270" text="General|Network"/>
  <checkbox id="1062" left="14" top="30" width="100" height="10" text="Start with the system"/>
  <button id="1" left="140" top="285" width="50" height="14" default="1" text="OK"/>
  <button id="1010" left="199" top="285" width="50" height="14" text="Apply"/>
</dialog>)");
  Child dlg;
  ASSERT_TRUE(dlg.Start({ZX_VORTAL_TOOL, "--dialog", File("dlg.xml").string()}));
  ASSERT_TRUE(dlg.WaitFor("control 1010")) << dlg.seen;
  ASSERT_TRUE(dlg.WaitFor("\n"));
  std::smatch m;
  // The base units follow the window line directly and depend on the font found on the machine, so
  // they are read from the output and not written into the test.
  ASSERT_TRUE(std::regex_search(dlg.seen, m, std::regex("window (0x[0-9a-f]+)\nbaseunits (\\d+) (\\d+)")));
  const std::string id = m[1];
  const int bx = std::stoi(m[2]), by = std::stoi(m[3]);
  // Rounds to the nearest by adding half the divisor. A width of 50 with a base unit of 7 gives
  // (350 + 2) / 4 = 88, for 87.5.
  auto mulDiv = [](int a, int b, int c) { return (a * b + c / 2) / c; };
  struct Expect {
    int id, x, y, w, h;
  };
  std::map<int, std::array<int, 4>> rects;
  for (Expect e : {Expect{1100, 7, 7, 246, 270}, {1062, 14, 30, 100, 10}, {1, 140, 285, 50, 14}, {1010, 199, 285, 50, 14}}) {
    std::smatch c;
    ASSERT_TRUE(std::regex_search(dlg.seen, c, std::regex("control " + std::to_string(e.id) + " \\w+ (\\d+) (\\d+) (\\d+) (\\d+)")));
    std::array<int, 4> r{std::stoi(c[1]), std::stoi(c[2]), std::stoi(c[3]), std::stoi(c[4])};
    // Across, four units make one base width; down, eight make one base height. Positions and
    // sizes are converted separately, each with its own rounding.
    EXPECT_EQ(r, (std::array<int, 4>{mulDiv(e.x, bx, 4), mulDiv(e.y, by, 8), mulDiv(e.w, bx, 4), mulDiv(e.h, by, 8)}))
        << e.id;
    // Kept by id, so the clicks below aim at the rectangles the tool reported.
    rects[e.id] = r;
  }
  auto click = [&](int x, int y) {
    X("xdotool", {"mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"});
  };
  // The second tab's header starts after the first one's label and padding.
  const auto& tab = rects[1100];
  int labelW, labelH;
  // The 9 point font of the dialog is 12 pixels at 96 dpi, so the label is measured here at the
  // size the tab draws it.
  PaintContext(nullptr, 0, 0, FontDesc{L"Sans", 12, 400, false}).Measure(L"General", &labelW, &labelH);
  // Past the first header's 2 pixels, its label and 12 pixels of padding, then 6 more to land
  // inside the second one.
  click(tab[0] + 2 + labelW + 12 + 6, tab[1] + 6);
  EXPECT_TRUE(dlg.WaitFor("notify 1100 -551\n")) << dlg.seen;
  const auto& apply = rects[1010];
  click(apply[0] + apply[2] / 2, apply[1] + apply[3] / 2);
  EXPECT_TRUE(dlg.WaitFor("command 1010 0\n")) << dlg.seen;
  // Escape ends the dialog with 2, the same answer it gives in a message box.
  X("xdotool", {"key", "--window", id, "Escape"});
  EXPECT_TRUE(dlg.WaitFor("end 2\n")) << dlg.seen;
  EXPECT_EQ(dlg.Wait(), 0);
}

}  // namespace
}  // namespace zx::vortal::test

namespace zx::vortal {
namespace {

// The same windows under a reparenting window manager.
class X11WmTest : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    // A skip in the base SetUp only returned from there; without this check openbox would be
    // started with no display to run on.
    if (IsSkipped()) return;
    if (!PrivateXvfb::Have({"/usr/bin/openbox", "/usr/bin/wmctrl", "/usr/bin/xrdb", "/usr/bin/import"}))
      GTEST_SKIP() << "openbox, wmctrl, xrdb (x11-xserver-utils) or import (imagemagick) missing";
    ASSERT_TRUE(zx::testing::StartOpenbox(wm)) << wm.seen;
  }
  void TearDown() override {
    // Still -1 unless the test called StartScripted, so there is nothing to close in the others.
    if (script >= 0) close(script);
    if (wm.pid > 0) {
      // The manager goes before the display it is connected to. The pid is checked because SetUp
      // may have ended before starting it.
      wm.Kill(SIGTERM);
      wm.Wait();
    }
    X11Test::TearDown();
  }
  // "X,Y WxH" of a window on the screen.
  static std::string Geometry(const std::string& id) {
    // When the window is gone nothing matches and the result is ", x", which equals no expected
    // geometry.
    const std::string info = X("xwininfo", {"-id", id});
    std::smatch a, s;
    std::regex_search(info, a, std::regex("Absolute upper-left X:  (-?\\d+)\\n.*Absolute upper-left Y:  (-?\\d+)"));
    std::regex_search(info, s, std::regex("Width: (\\d+)\\n.*Height: (\\d+)"));
    return a.str(1) + "," + a.str(2) + " " + s.str(1) + "x" + s.str(2);
  }
  // Waits until the window's size is `size` ("WxH") and its place has
  // settled too (two readings agree: the manager sizes and moves in separate
  // steps); its geometry then.
  static std::string WaitForSize(const std::string& id, const std::string& size) {
    std::string g, before;
    for (auto end = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < end;) {
      before = g;
      g = Geometry(id);
      // The space in front keeps 400x260 from matching the end of 1400x260. The first pass has
      // nothing to compare with, so at least two readings are taken.
      if (g.ends_with(" " + size) && g == before) break;
      std::this_thread::sleep_for(20ms);
    }
    // After the bound this is the last reading, so the caller's comparison fails with the real
    // geometry in its message.
    return g;
  }
  // Waits until the manager has framed and shown the window where it stays:
  // a request or a click sent before then is lost.
  static bool WaitPlaced(const std::string& id) {
    std::string placed;
    for (auto end = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < end;) {
      // xprop prints " = " only when the property exists, and the manager sets the frame's extents
      // once it has framed the window.
      const bool shown = X("xwininfo", {"-id", id}).find("Map State: IsViewable") != std::string::npos &&
                         X("xprop", {"-id", id, "_NET_FRAME_EXTENTS"}).find(" = ") != std::string::npos;
      const std::string now = shown ? Geometry(id) : "";
      // The test of shown matters: before the window appears both texts are empty and would count
      // as equal.
      if (shown && now == placed) return true;
      // A pass that finds the window hidden stores an empty text, so the two equal readings must
      // follow each other directly.
      placed = now;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Waits until a shown window named `name` has the keyboard: a key sent
  // before the manager gives it would go to the window before.
  static bool WaitFocused(const std::string& name) {
    const std::string shown = WaitWindows(name, true);
    if (shown.empty()) return false;
    // Reading stops at the line end, so the first window is taken when several match. xdotool
    // prints ids in decimal, unlike the hex ids of the tool.
    const unsigned long id = std::strtoul(shown.c_str(), nullptr, 10);
    for (auto end = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < end;) {
      if (std::strtoul(X("xdotool", {"getwindowfocus"}).c_str(), nullptr, 10) == id) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The tool's window at 100,120 in `style`, read from a script the test
  // writes: a pipe, opened for both directions so that opening never waits
  // for the tool.
  bool StartScripted(Child* win, const std::string& style) {
    if (mkfifo(File("script").c_str(), 0600) != 0) return false;
    // Holding the pipe open also means that the tool sees no end of input between two commands.
    script = open(File("script").c_str(), O_RDWR);
    // The order counts: StartWindow sets window, which WaitPlaced then reads, and both are left
    // out when the pipe could not be opened.
    return script >= 0 &&
           StartWindow(win, {"--title", "placed", "--pos", "100,120", "--style", style, "--seconds", "60", "--input",
                             File("script").string()}) &&
           WaitPlaced(window);
  }
  // The engine's own rectangle ("X,Y WxH") once it has handled what came
  // before (`dump` asks it where it thinks the window is).
  std::string EngineSees(Child& win) const {
    // Emptied first, so that the wait below cannot be met by the list printed at the start or by
    // an earlier dump.
    win.seen.clear();
    if (write(script, "dump\n", 5) != 5) return "no script";
    // The panel's line closes a dump, so the window line that comes before it has been read by
    // then. The texts returned on failure can equal no rectangle.
    if (!win.WaitFor("control wheel ")) return "no dump";
    const std::regex line("window " + window + " (-?\\d+) (-?\\d+) (\\d+) (\\d+) ");
    std::string last;
    // The last match is used, in case the window line was printed more than once.
    for (std::sregex_iterator it(win.seen.begin(), win.seen.end(), line), end; it != end; ++it)
      last = (*it)[1].str() + "," + (*it)[2].str() + " " + (*it)[3].str() + "x" + (*it)[4].str();
    return last;
  }
  Child wm;
  // Our end of the pipe, opened by StartScripted and closed in TearDown; negative while there is
  // none.
  int script = -1;
};

TEST_F(X11WmTest, AMoveMaximiseAndRestoreByTheWindowManagerKeepThePlace) {
  Child win;
  const bool started = StartScripted(&win, "0x00CF0000");
  ASSERT_TRUE(started) << win.seen;
  const std::string placed = Geometry(window);
  ASSERT_TRUE(placed.ends_with(" 200x80")) << placed;
  // The place of the window's inside, after the manager has framed it. It need not be the 100,120
  // that was asked for, so the later checks start from this one.
  const std::string at = placed.substr(0, placed.find(' '));
  auto engineSees = [&] { return EngineSees(win); };
  // The numbers are gravity, x, y, width and height; -1 leaves a value as it is, so only the size
  // changes.
  X("wmctrl", {"-i", "-r", window, "-e", "0,-1,-1,400,260"});
  EXPECT_EQ(WaitForSize(window, "400x260"), at + " 400x260");
  // Asking the engine also makes sure that it has handled the change. The server is then read
  // again, to show that the engine did not answer by moving the window.
  EXPECT_EQ(engineSees(), at + " 400x260");
  EXPECT_EQ(Geometry(window), at + " 400x260");
  X("wmctrl", {"-i", "-r", window, "-b", "add,maximized_vert,maximized_horz"});
  // The manager sizes the window and moves its frame in separate steps: the
  // place is taken once two readings agree.
  std::string big, before;
  for (auto end = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < end;) {
    before = big;
    big = Geometry(window);
    // Only the width is fixed at the screen's 1920; the height depends on how much the title bar
    // takes.
    if (big.find(" 1920x") != std::string::npos && big == before) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(big.find(" 1920x"), std::string::npos) << big;
  EXPECT_EQ(engineSees(), big);
  X("wmctrl", {"-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz"});
  // Both the old size and the old place must return. An engine that mistook the maximised place
  // for the normal one would fail here.
  EXPECT_EQ(WaitForSize(window, "400x260"), at + " 400x260") << "maximised at " << big;
  EXPECT_EQ(engineSees(), at + " 400x260");
  EXPECT_EQ(Geometry(window), at + " 400x260");
  win.Kill(SIGTERM);
  win.Wait();
}


// The manager maximises and restores, then moves and sizes the window, five
// times over: the engine follows each time and never puts an older size back
// (the state change and the size it makes come in one read of the display).
TEST_F(X11WmTest, AfterMaximiseAndRestoreTheManagersMoveAndSizeStay) {
  Child win;
  // Undecorated, as the viewer's frame is: the manager's numbers are the window's own.
  const bool started = StartScripted(&win, "0x820B0000");
  ASSERT_TRUE(started) << win.seen;
  auto engineSees = [&] { return EngineSees(win); };
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    X("wmctrl", {"-i", "-r", window, "-b", "add,maximized_vert,maximized_horz"});
    EXPECT_NE(WaitForSize(window, "1920x1080").find(" 1920x1080"), std::string::npos);
    X("wmctrl", {"-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz"});
    std::string restored;
    // Ends at the first reading that is no longer maximised and does not wait for the place to
    // settle, so the next request follows the restore closely.
    for (auto end = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < end;) {
      restored = Geometry(window);
      if (restored.find(" 1920x") == std::string::npos) break;
      std::this_thread::sleep_for(20ms);
    }
    // Each round has its own numbers, so an old size put back cannot pass for the new one. Round 0
    // gives 60,40 500x300 and round 4 gives 152,108 376x224.
    const int x = 60 + 23 * round, y = 40 + 17 * round, w = 500 - 31 * round, h = 300 - 19 * round;
    const std::string target =
        std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h);
    X("wmctrl", {"-i", "-r", window, "-e",
                 "0," + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," + std::to_string(h)});
    EXPECT_EQ(WaitForSize(window, std::to_string(w) + "x" + std::to_string(h)), target) << "restored at " << restored;
    EXPECT_EQ(engineSees(), target);
    // Nothing of the engine's puts it back afterwards.
    for (auto end = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < end;) {
      const std::string now = Geometry(window);
      // An assertion, so the test stops at the first reading that differs, before another round
      // could hide it.
      ASSERT_EQ(now, target);
      std::this_thread::sleep_for(20ms);
    }
    // After the quiet second the engine's own record must still agree with the server.
    EXPECT_EQ(engineSees(), target);
  }
  win.Kill(SIGTERM);
  win.Wait();
}

TEST_F(X11WmTest, AClickOnTheDisabledOwnerLeavesTheKeyboardWithItsMessageBox) {
  const std::string dir = File("c.txt").parent_path().string();
  Child dlg;
  std::string shown;
  ASSERT_TRUE(StartSaveOverAFile(&dlg, &shown)) << dlg.seen;
  const std::string owner = shown;
  // Accepts the name of the existing file, which raises the question and disables this dialog.
  X("xdotool", {"key", "--window", owner, "Return"});
  const std::string boxes = WaitWindows("Confirm Save As");
  ASSERT_FALSE(boxes.empty());
  const std::string box = boxes.substr(0, boxes.find('\n'));
  const std::string props = X("xprop", {"-id", box});
  EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_MODAL"), std::string::npos) << props;
  // The window manager activates the owner on the click; the box gets the keys.
  X("xdotool", {"mousemove", "--window", owner, "20", "20", "click", "1"});
  // Sent without a window id, so it goes to whichever window has the keyboard after the click. The
  // file is chosen only if that is the box.
  X("xdotool", {"key", "Return"});
  EXPECT_TRUE(dlg.WaitFor("chosen " + dir + "/c.txt\n")) << dlg.seen;
  EXPECT_EQ(dlg.Wait(), 0);
}

TEST_F(X11WmTest, AfterSaveAsAndItsReplaceQuestionTheNextDialogTakesTypedKeys) {
  const std::string dir = File("c.txt").parent_path().string();
  WriteBytes(File("c.txt"), "x");
  Child dlg;
  // With --again the tool shows a second save dialog in the same process after the first has
  // ended.
  ASSERT_TRUE(dlg.Start({ZX_VORTAL_TOOL, "--save", dir, "c.txt", "--again"}));
  ASSERT_TRUE(dlg.WaitFor("window 0x")) << dlg.seen;
  // As a person types: to whatever window has the keyboard, waiting for each to have it.
  ASSERT_TRUE(WaitFocused("^Save As$"));
  X("xdotool", {"key", "Return"});
  // The keyboard has to move from the dialog to its question before the second Return, which would
  // otherwise go to the wrong window.
  ASSERT_TRUE(WaitFocused("Confirm Save As"));
  X("xdotool", {"key", "Return"});
  ASSERT_TRUE(dlg.WaitFor("chosen " + dir + "/c.txt\n")) << dlg.seen;
  ASSERT_TRUE(dlg.WaitFor("window 0x")) << dlg.seen;
  ASSERT_TRUE(WaitFocused("^Save As$"));
  // Typed with no click beforehand: the letters reach the name box only if the new dialog took the
  // keyboard after the question and the first dialog had closed.
  X("xdotool", {"type", "next"});
  X("xdotool", {"key", "Return"});
  const bool typed = dlg.WaitFor("chosen " + dir + "/next\n");
  EXPECT_TRUE(typed) << dlg.seen;
  if (!typed) dlg.Kill(SIGTERM);
  EXPECT_EQ(dlg.Wait(), typed ? 0 : 128 + SIGTERM);
}

TEST_F(X11WmTest, ABoxGivenNoOwnerBelongsToTheActiveWindowAndGivesItsKeyboardBack) {
  Child win;
  ASSERT_TRUE(StartWindow(&win, {"--title", "main", "--pos", "300,200", "--ask", "1"})) << win.seen;
  ASSERT_TRUE(WaitPlaced(window));
  // The edit takes the keyboard; F2 asks.
  X("xdotool", {"mousemove", "--window", window, "145", "25", "click", "1"});
  ASSERT_TRUE(win.WaitFor("event name 0x30000 0\n")) << win.seen;
  X("xdotool", {"key", "F2"});
  ASSERT_TRUE(win.WaitFor("box 0x")) << win.seen;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(win.seen, m, std::regex("box (0x[0-9a-f]+)")));
  const std::string box = m[1];
  // The property names the window that a dialog belongs to. The box was given no owner, so the
  // active window must have been filled in.
  const std::string props = X("xprop", {"-id", box, "WM_TRANSIENT_FOR"});
  EXPECT_NE(props.find("window id # " + window), std::string::npos) << props << " owner " << window;
  // Centred on the window it belongs to.
  WaitWindows("Ask", true);
  auto centre = [](const std::string& g) {
    int x, y, w, h;
    std::sscanf(g.c_str(), "%d,%d %dx%d", &x, &y, &w, &h);
    // "300,200 200x80" gives 400,240.
    return std::make_pair(x + w / 2, y + h / 2);
  };
  const auto [bx, by] = centre(Geometry(box));
  const auto [wx, wy] = centre(Geometry(window));
  // Halving loses up to half a pixel for odd sizes, so a difference of 2 is allowed.
  EXPECT_LE(std::abs(bx - wx), 2) << Geometry(box) << " over " << Geometry(window);
  EXPECT_LE(std::abs(by - wy), 2) << Geometry(box) << " over " << Geometry(window);
  // Cleared, so that the lines waited for next can only come from after the answer.
  win.seen.clear();
  X("xdotool", {"key", "Return"});
  ASSERT_TRUE(win.WaitFor("asked 6\n")) << win.seen;
  // The keyboard is the window's again, at its edit.
  X("xdotool", {"type", "ab"});
  EXPECT_TRUE(win.WaitFor("text name ab\n")) << win.seen;
  win.Kill(SIGTERM);
  win.Wait();
}

// Size of the ink of the text label in a screenshot of the box.
struct Ink {
  int width = 0, height = 0;
};

TEST_F(X11WmTest, XftDpiFromTheResourceDatabaseScalesMessageBoxTextAndDialogs) {
  WriteBytes(File("dlg.xml"), R"(<dialog units="dlu" font="Sans,9" width="160" height="80" caption="Scaled">
  <button id="1" left="100" top="60" width="50" height="14" default="1" text="OK"/>
</dialog>)");
  struct Seen {
    // Left, top, width and height of the box's text label as printed by the tool; all 0 if its
    // line was not found.
    std::array<int, 4> label{};
    Ink ink;
    // Only the dialog's "WxH"; its place is up to the window manager.
    std::string dialog;
    int bx = 0, by = 0;
  };
  auto look = [&](const std::string& tag) {
    Seen seen;
    Child box;
    // The dump is written after a paint: the screenshot waits for it.
    const std::filesystem::path painted = File(tag + ".dump");
    setenv("ZENTRIX_UI_DUMP", painted.c_str(), 1);
    EXPECT_TRUE(box.Start({ZX_VORTAL_TOOL, "--msgbox", "Save the changes?", "--caption", "Editor", "--style", "0"}));
    EXPECT_TRUE(box.WaitFor("control butn_ok")) << box.seen;
    std::smatch m;
    std::regex_search(box.seen, m, std::regex("window (0x[0-9a-f]+)"));
    const std::string id = m[1];
    std::smatch t;
    if (std::regex_search(box.seen, t, std::regex("control text label (\\d+) (\\d+) (\\d+) (\\d+)")))
      seen.label = {std::stoi(t[1]), std::stoi(t[2]), std::stoi(t[3]), std::stoi(t[4])};
    // Removed before the dialog is started below, which would otherwise inherit it. The box took
    // its copy of the environment when it started.
    unsetenv("ZENTRIX_UI_DUMP");
    for (auto end = std::chrono::steady_clock::now() + kBound;
         !std::filesystem::exists(painted) && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(20ms);
    const std::string png = File(tag + ".png").string();
    X("import", {"-window", id, png});
    if (cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
        cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
      const int stride = cairo_image_surface_get_stride(s);
      const unsigned char* data = cairo_image_surface_get_data(s);
      // Starts as an empty range, so the first dark pixel sets all four edges; right stays -1 when
      // there is none.
      int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
      // The search keeps to the label, so the dark pixels of the button and its text are not
      // counted.
      const auto& [lx, ly, lw, lh] = seen.label;
      for (int y = ly; y < ly + lh && y < cairo_image_surface_get_height(s); ++y)
        for (int x = lx; x < lx + lw && x < cairo_image_surface_get_width(s); ++x) {
          const uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
          // Counts a pixel as ink when its three channels average below 100, which leaves out the
          // faint edges of the letters.
          if (((px >> 16) & 0xFF) + ((px >> 8) & 0xFF) + (px & 0xFF) < 3 * 100) {
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
          }
        }
      // Both edges belong to the ink, hence the added 1: a single column at x 12 has width 1.
      // Without ink the size stays 0 by 0.
      if (right >= 0) seen.ink = {right - left + 1, bottom - top + 1};
      cairo_surface_destroy(s);
    }
    box.Kill(SIGTERM);
    box.Wait();
    Child dlg;
    EXPECT_TRUE(dlg.Start({ZX_VORTAL_TOOL, "--dialog", File("dlg.xml").string()}));
    EXPECT_TRUE(dlg.WaitFor("control 1 ")) << dlg.seen;
    std::regex_search(dlg.seen, m, std::regex("window (0x[0-9a-f]+)"));
    const std::string dialog = m[1];
    std::smatch b;
    if (std::regex_search(dlg.seen, b, std::regex("baseunits (\\d+) (\\d+)")))
      seen.bx = std::stoi(b[1]), seen.by = std::stoi(b[2]);
    const std::string g = Geometry(dialog);
    seen.dialog = g.substr(g.find(' ') + 1);
    dlg.Kill(SIGTERM);
    dlg.Wait();
    return seen;
  };
  // Must come before the resource is merged, since the setting stays on the server for the rest of
  // the test.
  const Seen at96 = look("96");
  WriteBytes(File("resources"), "Xft.dpi: 144\n");
  X("xrdb", {"-merge", File("resources").string()});
  // Confirms that the server holds the value, so a later mismatch is the engine's and not a failed
  // merge.
  ASSERT_NE(X("xrdb", {"-query"}).find("Xft.dpi:\t144"), std::string::npos);
  const Seen at144 = look("144");
  // Without this check two empty pictures would pass, as 0 is 1.5 times 0.
  ASSERT_GT(at96.ink.height, 0);
  // Glyphs do not scale exactly with hinting: a pixel either way.
  EXPECT_NEAR(at144.ink.width, at96.ink.width * 1.5, 3) << at96.ink.width;
  EXPECT_NEAR(at144.ink.height, at96.ink.height * 1.5, 2) << at96.ink.height;
  // Place and size of the label grow alike, so the layout scales and not only the letters.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(at144.label[i], at96.label[i] * 1.5, 1) << i;
  // A dialog is measured in its font's base units, whole pixels from the
  // font at the display's scale: 1.5 times within their rounding.
  EXPECT_NEAR(at144.bx, at96.bx * 1.5, 1) << at96.bx;
  EXPECT_NEAR(at144.by, at96.by * 1.5, 1) << at96.by;
  // The dialog's size follows from its own base units at either scale. With units of 7 and 15, 160
  // by 80 becomes (1120 + 2) / 4 = 280 by (1200 + 4) / 8 = 150.
  for (const Seen* seen : {&at96, &at144})
    EXPECT_EQ(seen->dialog, std::to_string((160 * seen->bx + 2) / 4) + "x" + std::to_string((80 * seen->by + 4) / 8));
}

}  // namespace
}  // namespace zx::vortal

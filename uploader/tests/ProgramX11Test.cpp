// The program on a private Xvfb with a tray of the test's own: the notice
// slides into the corner of the work area at the size its text asks for,
// the tray icon docks when the first upload begins and its menu pops up at a
// right press, and a closed notice lets the program end once all is done.
// Checked with xwininfo, xprop and xdotool and the engine's dump.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>

#include <xcb/xcb.h>

#include "app/NoticeTexts.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "testing/ChildProcess.h"
#include "textmeasure/MeasureControlText.h"
#include "tests/ProgramFixture.h"

namespace upload_test {
namespace {

using namespace std::chrono_literals;
using zx::testing::RunProgram;

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : 0;
  std::free(r);
  return a;
}

// A system tray: owns the tray selection, announces itself and takes in
// every icon that asks to dock, at the bottom right of the screen.
class TestTray {
 public:
  ~TestTray() {
    stop_ = true;
    if (serving_.joinable()) serving_.join();
    if (c_) xcb_disconnect(c_);
  }
  bool Start(int x, int y) {
    const auto bound = std::chrono::steady_clock::now() + zx::testing::OutputChild::kBound;
    for (;;) {
      c_ = xcb_connect(nullptr, nullptr);
      if (!xcb_connection_has_error(c_)) break;
      xcb_disconnect(c_);
      c_ = nullptr;
      if (std::chrono::steady_clock::now() > bound) return false;
      ::poll(nullptr, 0, 20);
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window = xcb_generate_id(c_);
    const uint32_t values[] = {0x505860};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                      60, 30, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    xcb_map_window(c_, window);
    const xcb_atom_t selection = Intern(c_, "_NET_SYSTEM_TRAY_S0");
    opcode_ = Intern(c_, "_NET_SYSTEM_TRAY_OPCODE");
    xembed_ = Intern(c_, "_XEMBED");
    xcb_set_selection_owner(c_, window, selection, XCB_CURRENT_TIME);
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = screen->root;
    ev.type = Intern(c_, "MANAGER");
    const uint32_t data[5] = {XCB_CURRENT_TIME, selection, window, 0, 0};
    std::memcpy(ev.data.data32, data, sizeof data);
    xcb_send_event(c_, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&ev));
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    serving_ = std::thread([this] { Serve(); });
    return true;
  }
  std::vector<xcb_window_t> Docked() {
    std::lock_guard lock(mutex_);
    return docked_;
  }
  xcb_window_t window = 0;

 private:
  void Serve() {
    const int fd = xcb_get_file_descriptor(c_);
    while (!stop_ && !xcb_connection_has_error(c_)) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 20);  // a wake-up to see the stop flag
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        if ((ev->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
          auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev);
          if (e->type == opcode_ && e->data.data32[1] == 0) Dock(e->data.data32[2]);
        }
        std::free(ev);
      }
    }
  }
  void Dock(xcb_window_t icon) {
    xcb_change_save_set(c_, XCB_SET_MODE_INSERT, icon);
    xcb_reparent_window(c_, icon, window, 4, 4);
    const uint32_t size[] = {22, 22};
    xcb_configure_window(c_, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_map_window(c_, icon);
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = icon;
    ev.type = xembed_;
    const uint32_t data[5] = {XCB_CURRENT_TIME, 0, 0, window, 0};  // embedded notify
    std::memcpy(ev.data.data32, data, sizeof data);
    xcb_send_event(c_, 0, icon, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
    std::lock_guard lock(mutex_);
    docked_.push_back(icon);
  }
  xcb_connection_t* c_ = nullptr;
  xcb_atom_t opcode_ = 0, xembed_ = 0;
  std::atomic<bool> stop_{false};
  std::thread serving_;
  std::mutex mutex_;
  std::vector<xcb_window_t> docked_;
};

struct Box {
  int x = -1, y = -1, w = -1, h = -1;
};

class ProgramX11Test : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (!zx::testing::PrivateXvfb::Have({"/usr/bin/xdotool", "/usr/bin/xwininfo", "/usr/bin/xprop"}))
      GTEST_SKIP() << "Xvfb, xdotool or x11-utils missing";
    ASSERT_TRUE(xvfb_.Start("1280x800x24"));
    dump_ = File("dump.txt");
    uiVariable_ = false;
    extraEnv_ = {std::string("DISPLAY=") + xvfb_.display(), "ZENTRIX_UI_DUMP=" + dump_.string()};
  }
  void TearDown() override {
    ProgramTest::TearDown();
    xvfb_.Stop();
  }
  std::string Dump() const { return fs::exists(dump_) ? zx::testing::ReadBytes(dump_) : ""; }
  static std::string X(const char* tool, const std::vector<std::string>& args) {
    return RunProgram(std::string("/usr/bin/") + tool, args);
  }
  // The notice's window id from the dump.
  std::string NoticeId() const {
    std::smatch m;
    const std::string text = Dump();
    if (std::regex_search(text, m, std::regex("window (0x[0-9a-f]+) -?\\d+ -?\\d+ \\d+ \\d+ Upload win name\n")))
      return m[1];
    return "";
  }
  static Box XGeometry(const std::string& id) {
    Box b;
    if (id.empty()) return b;
    const std::string info = X("xwininfo", {"-id", id});
    std::smatch m;
    if (std::regex_search(info, m, std::regex("Absolute upper-left X: +(-?\\d+)"))) b.x = std::stoi(m[1]);
    if (std::regex_search(info, m, std::regex("Absolute upper-left Y: +(-?\\d+)"))) b.y = std::stoi(m[1]);
    if (std::regex_search(info, m, std::regex("Width: +(\\d+)"))) b.w = std::stoi(m[1]);
    if (std::regex_search(info, m, std::regex("Height: +(\\d+)"))) b.h = std::stoi(m[1]);
    return b;
  }
  bool ControlBox(const std::string& name, Box* box) const {
    const std::string text = Dump();
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("control " + name + " \\S+ (-?\\d+) (-?\\d+) (\\d+) (\\d+) 1\n")))
      return false;
    *box = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    return true;
  }
  // Polls the program's own pace; the bound only catches a hang.
  static bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds bound = 60s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }
  // The width the notice's rule gives for the text, measured as the program does.
  static int RuleWidth(const std::wstring& text) {
    ::setenv("ZENTRIX_UI", "headless", 1);
    zx::vortal::Ref<zx::vortal::Application> app =
        zx::vortal::Ref<zx::vortal::Application>::Adopt(zx::vortal::Application::Create(nullptr, L"", 0, nullptr));
    zx::vortal::Ref<zx::vortal::Ui> ui =
        zx::vortal::Ref<zx::vortal::Ui>::Adopt(zx::vortal::Ui::LoadFile(ORDOVA_LAYOUT));
    zx::vortal::Ref<zx::vortal::Control> root = zx::vortal::Ref<zx::vortal::Control>::Adopt(ui->Root());
    zx::vortal::Ref<zx::vortal::Control> info =
        zx::vortal::Ref<zx::vortal::Control>::Adopt(root->Find(L"txt_Info"));
    const int w = MeasureControlText(info.get(), text.c_str(), 1).width;
    ::unsetenv("ZENTRIX_UI");
    return std::max(52, 28 + w);
  }

  zx::testing::PrivateXvfb xvfb_;
  fs::path dump_;
};

TEST_F(ProgramX11Test, NoticeTrayAndMenuOnAScreen) {
  TestTray tray;
  ASSERT_TRUE(tray.Start(20, 20));  // clear of the notice in the corner
  WriteO1();
  // Slow blocks: the upload lasts while the screen is looked at.
  sim->SetUploadKnobs({.blockDelay = 150ms});
  const pid_t pid = Start({}, 3000000);

  // The icon docks once the upload has begun.
  ASSERT_TRUE(WaitUntil([&] { return !tray.Docked().empty(); })) << Trace(0);
  EXPECT_NE(Trace(0).find("COPHistUploader::StartUpload"), std::string::npos);

  // The notice slides in and comes to rest in the work area's corner.
  std::string id;
  Box b, before;
  ASSERT_TRUE(WaitUntil([&] {
    id = NoticeId();
    before = b;
    b = XGeometry(id);
    return b.w > 0 && b.y + b.h == 800 && before.y == b.y;
  })) << Dump();
  EXPECT_EQ(b.x + b.w, 1280);
  EXPECT_EQ(b.w, RuleWidth(WithoutLineBreaks(UploadString(9))));
  EXPECT_GT(b.w, 200);
  const std::string props = X("xprop", {"-id", id});
  EXPECT_NE(props.find("WM_CLASS(STRING) = \"_VORTAL_20090309_1\""), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
  EXPECT_NE(Dump().find("text txt_InfoTitle 订单（O1）上传中（"), std::string::npos) << Dump();

  // A right press on the icon pops the menu up at the pointer (kept inside
  // the screen): three items and the separator before "exit", as nothing
  // may be canceled now (22 units an item, 7 a separator, 5 of frame).
  X("xdotool", {"mousemove", "35", "35", "click", "3"});
  const std::regex menuLine("window (0x[0-9a-f]+) (-?\\d+) (-?\\d+) (\\d+) (\\d+) menu\n");
  std::smatch m;
  std::string menu;
  ASSERT_TRUE(WaitUntil([&] {
    menu = Dump();
    return std::regex_search(menu, m, menuLine);
  })) << menu;
  EXPECT_EQ(std::stoi(m[2]), 35);
  EXPECT_EQ(std::stoi(m[3]), 35);
  EXPECT_EQ(std::stoi(m[5]), 3 * 22 + 7 + 5) << menu;
  if (const char* shot = std::getenv("ORDOVA_SCREENSHOT"))
    X("import", {"-display", xvfb_.display(), "-window", "root", shot});
  X("xdotool", {"key", "Escape"});
  ASSERT_TRUE(WaitUntil([&] {
    const std::string now = Dump();
    return !std::regex_search(now, m, menuLine);
  })) << Dump();

  // Dragged past the right edge, the next layout puts it back inside.
  Box text;
  ASSERT_TRUE(ControlBox("txt_Info", &text)) << Dump();
  const int px = b.x + text.x + 10, py = b.y + text.y + 10;
  X("xdotool", {"mousemove", std::to_string(px), std::to_string(py), "mousedown", "1"});
  X("xdotool", {"mousemove", std::to_string(px + 60), std::to_string(py + 5)});
  X("xdotool", {"mousemove", std::to_string(px + 120), std::to_string(py + 10), "mouseup", "1"});
  ASSERT_TRUE(WaitUntil([&] {
    const Box now = XGeometry(id);
    return now.x + now.w == 1280 && now.y + now.h == 800;
  })) << Dump();

  // At the end the result stays shown and the program with it, until closed.
  ASSERT_TRUE(WaitUntil([&] {
    return Trace(0).find("exit later") != std::string::npos &&
           Dump().find("text txt_InfoTitle 订单（O1）上传成功！") != std::string::npos;
  })) << Dump() << Trace(0);
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
  Box close;
  ASSERT_TRUE(ControlBox("btn_close", &close)) << Dump();
  b = XGeometry(id);
  X("xdotool", {"mousemove", std::to_string(b.x + close.x + close.w / 2), std::to_string(b.y + close.y + close.h / 2),
                "click", "1"});
  EXPECT_EQ(WaitExit(pid, 30s), 0) << Trace(0);
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
}


TEST_F(ProgramX11Test, WithoutATrayALogoOrAKnownLanguageItStillUploadsAndShows) {
  // The language key present but empty: the system's, which has no entry.
  WriteSettings("language=\n");
  extraEnv_.push_back("LANG=sw_KE.UTF-8");
  WriteO1();
  const pid_t pid = Start({});
  // The result shows once the notice has come to rest, and the program waits.
  std::string id;
  Box b;
  ASSERT_TRUE(WaitUntil([&] {
    id = NoticeId();
    b = XGeometry(id);
    return Trace(0).find("exit later") != std::string::npos && b.y + b.h == 800 &&
           Dump().find("text txt_InfoTitle 订单（O1）上传成功！") != std::string::npos;
  })) << Dump() << Trace(0) << (std::getenv("ORDOVA_SCREENSHOT") ? X("import", {"-display", xvfb_.display(), "-window", "root", std::getenv("ORDOVA_SCREENSHOT")}) : "");
  EXPECT_EQ(b.x + b.w, 1280);
  Box close;
  ASSERT_TRUE(ControlBox("btn_close", &close)) << Dump();
  X("xdotool", {"mousemove", std::to_string(b.x + close.x + close.w / 2), std::to_string(b.y + close.y + close.h / 2),
                "click", "1"});
  EXPECT_EQ(WaitExit(pid, 30s), 0) << Trace(0);
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
}

TEST_F(ProgramX11Test, LostPicturesAskWithTheDialogUntilTheSessionEnds) {
  WriteO1("work/lost.cftz");
  const pid_t pid = Start({});
  // The dialog lists the lost file; Enter retries, which packs again and asks again.
  auto asked = [&](int times) {
    return WaitUntil([&] {
      const std::string dump = Dump();
      return Count(Trace(0), "Export4UploadPrint fail") == times &&
             dump.find("itemtext 1003 重试") != std::string::npos;
    });
  };
  ASSERT_TRUE(asked(1)) << Dump() << Trace(0);
  X("xdotool", {"key", "Return"});
  ASSERT_TRUE(asked(2)) << Dump() << Trace(0);
  // The end of the session answers it with 3: the order stays for the next logon.
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 30s), 0) << Trace(0);
  EXPECT_NE(Trace(0).find("WM_QUERYENDSESSION"), std::string::npos) << Trace(0);
  EXPECT_EQ(OrderAttr("O1", "state"), "submited");
  EXPECT_TRUE(fs::exists(zx::KnownFolder(zx::Folder::Autostart) / "CRF_Upload.desktop"));
}

}  // namespace
}  // namespace upload_test

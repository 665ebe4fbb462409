// The program on a private Xvfb with a tray of the test's own: the notice
// slides into the corner of the work area at the size its text asks for,
// the tray icon docks when the first upload begins and its menu pops up at a
// right press, and a closed notice lets the program end once all is done.
// Checked with xwininfo, xprop and xdotool and the engine's dump.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <thread>

#include "app/NoticeTexts.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "testing/ChildProcess.h"
#include "textmeasure/MeasureControlText.h"
#include "tests/FakeTray.h"
#include "tests/ProgramFixture.h"

namespace upload_test {
namespace {

using namespace std::chrono_literals;
using zx::testing::RunProgram;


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

  // Once the upload's result shows and the program waits for it to be
  // closed, a click on its close button ends the program. Unless the user
  // moved it, the notice sits in the work area's corner.
  void CloseTheResultAndEnd(pid_t pid, bool moved) {
    std::string id;
    Box b;
    ASSERT_TRUE(WaitUntil([&] {
      id = NoticeId();
      b = XGeometry(id);
      return Trace(0).find("exit later") != std::string::npos && b.y + b.h == 800 && (moved || b.x + b.w == 1280) &&
             Dump().find("text txt_InfoTitle 订单（O1）上传成功！") != std::string::npos;
    })) << Dump() << Trace(0);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
    Box close;
    ASSERT_TRUE(ControlBox("btn_close", &close)) << Dump();
    X("xdotool", {"mousemove", std::to_string(b.x + close.x + close.w / 2),
                  std::to_string(b.y + close.y + close.h / 2), "click", "1"});
    EXPECT_EQ(WaitExit(pid, 30s), 0) << Trace(0);
    EXPECT_EQ(OrderAttr("O1", "state"), "completed");
  }

  zx::testing::PrivateXvfb xvfb_;
  fs::path dump_;
};

TEST_F(ProgramX11Test, NoticeTrayAndMenuOnAScreen) {
  zx::vortal::test::FakeTray tray(true);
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
  CloseTheResultAndEnd(pid, true);
}

TEST_F(ProgramX11Test, WithoutATrayALogoOrAKnownLanguageItStillUploadsAndShows) {
  // The language key present but empty: the system's, which has no entry.
  WriteSettings("language=\n");
  extraEnv_.push_back("LANG=sw_KE.UTF-8");
  WriteO1();
  const pid_t pid = Start({});
  ASSERT_TRUE(WaitUntil([&] { return Trace(0).find("exit later") != std::string::npos; })) << Trace(0);
  // The icon waited; a tray that comes now takes it in.
  zx::vortal::test::FakeTray tray(true);
  ASSERT_TRUE(tray.Start(20, 20));
  EXPECT_TRUE(tray.WaitDocked(1, 30s));
  CloseTheResultAndEnd(pid, false);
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

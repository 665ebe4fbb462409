// The program on a private Xvfb with a tray of the test's own: the notice
// slides into the corner of the work area at the size its text asks for,
// the tray icon docks when the first upload begins and its menu pops up at a
// right press, and a closed notice lets the program end once all is done.
// Checked with xwininfo, xprop and xdotool and the engine's dump.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "app/NoticeTexts.h"
#include "app/TrayFace.h"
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
  void CloseTheResultAndEnd(pid_t pid, bool moved, const std::string& order = "O1") {
    const size_t trace = traceFiles_.size() - 1;
    Box b;
    ASSERT_TRUE(WaitUntil([&] {
      return Trace(trace).find("exit later") != std::string::npos &&
             Dump().find("text txt_InfoTitle 订单（" + order + "）上传成功！") != std::string::npos &&
             Settled(moved, &b);
    })) << Dump() << Trace(trace);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
    // The notice takes input only once its slide has ended, a moment after it
    // reaches the corner: a click that went unheard is made again, where the
    // notice is then.
    int code = -1;
    for (auto end = std::chrono::steady_clock::now() + 30s; code < 0 && std::chrono::steady_clock::now() < end;) {
      if (!NoticeId().empty() && WaitUntil([&] { return Settled(moved, &b); }, 5s)) ClickClose(b);
      code = WaitExit(pid, 2s);
    }
    EXPECT_EQ(code, 0) << Trace(trace) << Dump();
    EXPECT_EQ(OrderAttr(order, "state"), "completed");
  }
  // The notice at the size the program has laid it out for (a result
  // shorter than the progress before it narrows the notice, and the server
  // follows a moment later), where the server has put it: in the corner
  // unless the user moved it. The dump's place is the one of its last paint.
  bool Settled(bool moved, Box* box) const {
    std::smatch m;
    const std::string text = Dump();
    if (!std::regex_search(text, m, std::regex("window (0x[0-9a-f]+) (-?\\d+) (-?\\d+) (\\d+) (\\d+) Upload win name\n")))
      return false;
    const Box laid{std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
    const Box now = XGeometry(m[1]);
    *box = now;
    return now.w == laid.w && now.h == laid.h && now.y + now.h == 800 && (moved || now.x + now.w == 1280);
  }
  void ClickClose(const Box& notice) {
    Box close;
    ASSERT_TRUE(ControlBox("btn_close", &close)) << Dump();
    X("xdotool", {"mousemove", std::to_string(notice.x + close.x + close.w / 2),
                  std::to_string(notice.y + close.y + close.h / 2), "click", "1"});
  }
  // Waits for the notice to come to rest in the work area's corner.
  Box NoticeAtRest() {
    Box b, before;
    WaitUntil([&] {
      before = b;
      b = XGeometry(NoticeId());
      return b.w > 0 && b.y + b.h == 800 && before.y == b.y && before.x == b.x;
    });
    return b;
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
  // Task bars tell it by the program's name; the engine's class name stays beside it.
  EXPECT_NE(props.find("WM_CLASS(STRING) = \"ordova\", \"Ordova\""), std::string::npos) << props;
  EXPECT_NE(props.find("_VORTAL_WINDOW_CLASS(STRING) = \"_VORTAL_20090309_1\""), std::string::npos) << props;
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

// The same program under a real window manager, as a person meets it on a
// desktop: Openbox manages the notice, the test's tray holds the icon.
class ProgramOpenboxX11Test : public ProgramX11Test {
 protected:
  void SetUp() override {
    ProgramX11Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!zx::testing::PrivateXvfb::Have({"/usr/bin/openbox", "/usr/bin/wmctrl"}))
      GTEST_SKIP() << "openbox or wmctrl missing";
    ASSERT_TRUE(zx::testing::StartOpenbox(wm_)) << wm_.seen;
    ASSERT_TRUE(tray_.Start(20, 20));
  }
  void TearDown() override {
    if (wm_.pid > 0) {
      wm_.Kill(SIGTERM);
      wm_.Wait();
    }
    ProgramX11Test::TearDown();
  }
  // A right press on the icon, then a left click on the menu item of that
  // value. The menu is found on the screen by its window's name and class;
  // its items are 22 pixels high, separators 7, under a 1-pixel frame.
  void ChooseFromTheMenu(intptr_t value, bool cancelShown) {
    // Where the window manager put the tray, the icon is inside it.
    const std::vector<xcb_window_t> icons = tray_.Docked();
    ASSERT_FALSE(icons.empty());
    char id[32];
    std::snprintf(id, sizeof id, "0x%x", icons[0]);
    const Box icon = XGeometry(id);
    ASSERT_GT(icon.w, 0) << id;
    const std::regex menuLine("0x[0-9a-f]+ \"menu\": \\(\"ordova\" \"Ordova\"\\)  (\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)");
    std::smatch m;
    std::string tree;
    // A press that came while a window just answered was closing is pressed
    // again, as a person would.
    bool shown = false;
    for (int attempt = 0; attempt < 4 && !shown; ++attempt) {
      X("xdotool",
        {"mousemove", std::to_string(icon.x + icon.w / 2), std::to_string(icon.y + icon.h / 2), "click", "3"});
      shown = WaitUntil([&] {
        tree = X("xwininfo", {"-root", "-tree"});
        return std::regex_search(tree, m, menuLine);
      }, 8s);
    }
    ASSERT_TRUE(shown) << tree;
    menuBox_ = {std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[1]), std::stoi(m[2])};
    std::vector<std::pair<intptr_t, int>> rows = {{kCmdViewHistory, 22}, {kCmdOpenHost, 22}};
    if (cancelShown) rows.insert(rows.end(), {{kSeparatorCancel, 7}, {kCmdCancel, 22}});
    rows.insert(rows.end(), {{kSeparatorExit, 7}, {kCmdExit, 22}});
    int top = menuBox_.y + 1;
    for (const auto& [item, height] : rows) {
      if (item == value) {
        X("xdotool", {"mousemove", std::to_string(menuBox_.x + menuBox_.w / 2), std::to_string(top + height / 2),
                      "click", "1"});
        return;
      }
      top += height;
    }
    FAIL() << "no item " << value;
  }
  // Whether the window with the keyboard is captioned `caption`: a window is
  // in the tree as soon as it is made, before the manager maps and focuses
  // it, and a key sent before then goes to the window that had the keyboard.
  static bool Focused(const std::string& caption) {
    return X("xdotool", {"getwindowfocus", "getwindowname"}) == caption + "\n";
  }
  // Answers the question captioned with the program's title by its default
  // button (yes), once its window is on the screen and has the keyboard.
  void AnswerYes() {
    const std::string caption = zx::WideToUtf8(UploadString(5));
    ASSERT_TRUE(WaitUntil([&] { return Focused(caption); }, 20s))
        << X("xwininfo", {"-root", "-tree"}) << "focus " << X("xdotool", {"getwindowfocus"});
    X("xdotool", {"key", "Return"});
  }
  bool NoticeShown() { return !NoticeId().empty(); }

  zx::testing::OutputChild wm_;
  zx::vortal::test::FakeTray tray_{true};
  Box menuBox_;
};

TEST_F(ProgramOpenboxX11Test, AClosedNoticeStaysClosedUntilTheResult) {
  WriteO1();
  // Slow enough that the order still uploads once the notice is at rest, on a loaded machine too.
  sim->SetUploadKnobs({.blockDelay = 600ms});
  const pid_t pid = Start({}, 2000000);
  const Box b = NoticeAtRest();
  ASSERT_EQ(b.x + b.w, 1280) << Dump() << Trace(0);
  ASSERT_EQ(b.y + b.h, 800) << Dump() << Trace(0);
  ASSERT_NE(Dump().find("text txt_InfoTitle 订单（O1）上传中（"), std::string::npos) << Dump();
  ClickClose(b);
  ASSERT_TRUE(WaitUntil([&] { return !NoticeShown(); })) << Dump();
  const int atClose = sim->UploadStats().blockRequests;
  // The upload goes on, percent by percent, and the notice stays away until
  // the result brings it back.
  bool early = false;
  ASSERT_TRUE(WaitUntil([&] {
    const bool shown = NoticeShown();
    const bool result = Dump().find("text txt_InfoTitle 订单（O1）上传成功！") != std::string::npos;
    if (shown && !result) early = true;
    return shown && result;
  })) << Dump() << Trace(0);
  EXPECT_FALSE(early) << Dump();
  EXPECT_GE(sim->UploadStats().blockRequests - atClose, 5);
  CloseTheResultAndEnd(pid, false);
}

TEST_F(ProgramOpenboxX11Test, TenRunsPutTheResultInTheCorner) {
  // The progress text is wider than the result's: the notice shrinks as it
  // shows the result, and comes to rest in the corner every time.
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    const std::string order = "R" + std::to_string(run);
    zx::testing::WriteBytes(File("work/r" + std::to_string(run) + ".cftz"), "project");
    Order o{.id = order};
    o.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 11, .path = File("work/r" + std::to_string(run) + ".cftz").string()}}}};
    WriteHistory({o});
    const pid_t pid = Start({}, 150000);
    CloseTheResultAndEnd(pid, false, order);
    if (HasFatalFailure()) return;
  }
}

TEST_F(ProgramOpenboxX11Test, TheTrayMenuCancelsTheOrderAtThePrintService) {
  // Online, the library's own status refresh learns that the order may be canceled.
  ASSERT_TRUE(NetworkOnline());
  WriteO1();
  // Slow enough that the order still uploads while the menu opens and the
  // question is answered on a loaded machine.
  sim->SetUploadKnobs({.blockDelay = 1000ms});
  const pid_t pid = Start({}, 3000000);
  ASSERT_TRUE(WaitUntil([&] { return !tray_.Docked().empty() && sim->UploadStats().blockRequests >= 2; }))
      << Trace(0);
  ChooseFromTheMenu(kCmdCancel, true);
  // Four items and two separators, 22 and 7 units each, 5 of frame.
  EXPECT_EQ(menuBox_.h, 4 * 22 + 2 * 7 + 5);
  AnswerYes();
  EXPECT_EQ(WaitExit(pid, 60s), 0) << Trace(0);
  int cancels = 0;
  for (const auto& ex : sim->exchanges())
    cancels += ex.path == zx::testing::PrintServiceSim::kCancelPath && ex.query.find("InvoiceNo=O1") == 0;
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(sim->Order("O1")->status, 9);
  EXPECT_EQ(OrderAttr("O1", "state"), "canceled");
  EXPECT_LT(sim->UploadStats().blockRequests, 30);
}

TEST_F(ProgramOpenboxX11Test, ExitWhileAnOrderWaitsResumesAtTheNextStart) {
  WriteO1();
  // Slow enough that the order still uploads while the menu opens on a loaded machine.
  sim->SetUploadKnobs({.blockDelay = 1000ms});
  const pid_t pid = Start({}, 2000000);
  ASSERT_TRUE(WaitUntil([&] { return !tray_.Docked().empty() && sim->UploadStats().blockRequests >= 2; }))
      << Trace(0);
  ChooseFromTheMenu(kCmdExit, false);
  EXPECT_EQ(menuBox_.h, 3 * 22 + 7 + 5);
  AnswerYes();
  EXPECT_EQ(WaitExit(pid, 30s), 0) << Trace(0);
  const fs::path entry = zx::KnownFolder(zx::Folder::Autostart) / "CRF_Upload.desktop";
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = zx::testing::ReadBytes(entry);
  EXPECT_NE(text.find("Ordaxis/Ordova\" -upload\n"), std::string::npos) << text;
  EXPECT_NE(OrderAttr("O1", "state"), "completed");
  // The next logon starts it so: it resumes and completes.
  sim->SetUploadKnobs({});
  const int before = sim->UploadStats().blockRequests;
  const pid_t next = Start({"-upload"}, 2000000);
  CloseTheResultAndEnd(next, false);
  EXPECT_LE(sim->UploadStats().blockRequests - before, 20 - before + 1);
  EXPECT_TRUE(sim->Held("O1", 11, 1) == PackageBytes(2000000, 11));
}

TEST_F(ProgramOpenboxX11Test, TheHostProgramIsStartedOrSaidToBeMissing) {
  WriteO1();
  // Slow enough that the order still uploads while the menu opens on a loaded machine.
  sim->SetUploadKnobs({.blockDelay = 1000ms});
  const pid_t pid = Start({}, 2000000);
  ASSERT_TRUE(WaitUntil([&] { return !tray_.Docked().empty() && sim->UploadStats().blockRequests >= 1; }))
      << Trace(0);
  // Not installed: the person is told, and the OK button closes it.
  ChooseFromTheMenu(kCmdViewHistory, false);
  const std::string title = zx::WideToUtf8(UploadString(5)), caption = "\"" + title + "\"";
  ASSERT_TRUE(WaitUntil([&] { return Focused(title); }, 20s)) << X("xwininfo", {"-root", "-tree"});
  if (const char* shot = std::getenv("ORDOVA_SCREENSHOT"))
    X("import", {"-display", xvfb_.display(), "-window", "root", shot});
  X("xdotool", {"key", "Return"});
  ASSERT_TRUE(WaitUntil([&] { return X("xwininfo", {"-root", "-tree"}).find(caption) == std::string::npos; }, 20s));
  // Installed beside the program's folder: started, nothing said.
  const fs::path marker = File("host-started");
  zx::testing::WriteBytes(File("Craftory"), "#!/bin/sh\necho \"$@\" > '" + marker.string() + "'\n");
  fs::permissions(File("Craftory"), fs::perms::owner_all);
  ChooseFromTheMenu(kCmdOpenHost, false);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(marker); })) << Trace(0);
  EXPECT_EQ(X("xwininfo", {"-root", "-tree"}).find(caption), std::string::npos);
  sim->SetUploadKnobs({});
  CloseTheResultAndEnd(pid, false);
}

}  // namespace
}  // namespace upload_test

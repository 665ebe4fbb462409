// The update program end to end under a private Xvfb without a window
// manager: the real check plug-in against the update-server simulator on
// port 443 of the test's own network namespace, the browser program for the
// pages, windows found through the engine's dump and driven with xdotool.
#include <signal.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "CheckSchedule.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "testing/HttpServer.h"
#include "testing/UpdateServerSim.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zx::testing::PrivateXvfb;
using zx::testing::UpdateAnswer;
using zx::testing::UpdateServerSim;

// The space and the ampersand are there to be awkward: in a page's query the name must arrive as
// Foto%20%26%20Co, since a bare & would split the query, and in shell scripts any path made from
// it needs quotes.
const std::string kProduct = "Foto & Co";

// One window line of the dump, parsed. It is a snapshot: id stays good for later lookups and for
// xdotool, while the position is the one at the moment of the search.
struct Shown {
  std::string id, caption;
  int x = 0, y = 0, w = 0, h = 0;
};

// SetUp lays out an installed program and product below root() and starts the simulator. A test
// then scripts the answers, calls Start, waits for windows through the dump, acts on them and
// collects the exit code with End. Scripts and option files have to be in place before Start.
class NovatorX11Test : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // The skip returns from this function only and TearDown still runs, so everything there must
    // cope with a null sim and children never started.
    if (!PrivateXvfb::Have({"/usr/bin/xdotool"})) GTEST_SKIP() << "Xvfb or xdotool missing";
    ASSERT_TRUE(xvfb.Start("1920x1080x24"));
    // Start hands the same factor to the program as ZENTRIX_PERIOD_SCALE; change the two together.
    periodScale = 0.05;
    program = root() / "Program";
    fs::create_directories(program);
    // Tests get copies of their own, so one can delete a part of the installation without touching
    // the build's files.
    fs::copy_file(NOVATOR_PROGRAM, program / "Novator");
    fs::copy_file(fs::path(NOVATOR_SOURCE_DIR) / "NovatorMUI.ini", program / "NovatorMUI.ini");
    fs::copy(fs::path(NOVATOR_SOURCE_DIR) / "ui" / "files", program / "ui");
    // copy_file throws when its source is missing, hence the test first.
    if (fs::exists(ZX_WEBVIEW)) fs::copy_file(ZX_WEBVIEW, program / "zx-webview");
    // The check plug-in beside the program, as installed: it pins itself by its own name.
    fs::copy_file(RENOVAR_MODULE, program / fs::path(RENOVAR_MODULE).filename());
    zx::testing::WriteBytes(program / "plugins.xml",
                            "<plugins><plugin name=\"Novator\" dll=\"" +
                                (program / fs::path(RENOVAR_MODULE).filename()).string() + "\"/></plugins>");
    zx::testing::WriteBytes(program / "Novator.ini",
                            "[UPDATERECOMMEND]\nsite=localhost\ninfourl=tovo4/GetDownLoadInfo.aspx\n");
    // The installed product: a program with a version note, registered.
    install = root() / "Programs" / "Foto";
    fs::create_directories(install);
    fs::copy_file(NOVATOR_PROGRAM, install / "Foto");
    using namespace zx::registry;
    const std::wstring key = L"SOFTWARE\\Zentrix\\" + zx::Utf8ToWide(kProduct) + L"\\";
    WriteString(Hive::Machine, key, L"AppName", zx::FromPath(install / "Foto"));
    WriteString(Hive::Machine, key, L"AppPath", zx::FromPath(install));
    const std::wstring uninstall =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{12345678-1234-1234-1234-123456789012}\\";
    WriteString(Hive::Machine, uninstall, L"Publisher", L"Zentrix");
    WriteString(Hive::Machine, uninstall, L"DisplayName", L"Zentrix Foto & Co 4");
    // The same folder is given as AppPath above and after -p in Args.
    WriteString(Hive::Machine, uninstall, L"InstallLocation", zx::FromPath(install));
    WriteString(Hive::Machine, uninstall, L"UninstallString", L"/opt/uninst -l0x0409 -x");
    // The program trusts the simulator's CA through the settings, as a user's would.
    WriteString(Hive::Machine, L"SOFTWARE\\Zentrix\\Network", L"ExtraCAFile",
                zx::FromPath(zx::testing::TestCertificates::Get().caFile));
    sim = std::make_unique<UpdateServerSim>();
    sim->AddPage("/info.htm", "<html><body style='background:#33aa77'>What is new</body></html>");
    // Only the name is set here. The program writes the file, so until then Dump() gives an empty
    // string.
    dump = root() / "dump.txt";
  }
  void TearDown() override {
    // A test that stopped at a failed assertion may leave its programs running. Wait(0ms) only
    // asks whether a child has ended; those still alive are killed before the server and the
    // display they use go away.
    for (zx::ChildProcess* c : {&novator, &second})
      if (c->valid() && !c->Wait(0ms)) ::kill(c->pid(), SIGKILL);
    sim.reset();
    xvfb.Stop();
    RootedTest::TearDown();
  }

  std::vector<std::wstring> Args(bool silent) {
    return {zx::FromPath(program / "Novator"), L"-s", silent ? L"1" : L"0", L"-d", zx::Utf8ToWide(kProduct),
            L"-p", zx::FromPath(install), L"-l", L"25966", L"-sd", L"77"};
  }
  // The child takes its settings from this process's environment, so they are set before
  // StartProcess. The library path and the dump name are removed again afterwards, so that tools
  // run later, such as xdotool, do not inherit them. Both instances get the same dump file, so a
  // window found there is not tied to one of them.
  bool Start(zx::ChildProcess& child, bool silent) {
    setenv("ZENTRIX_UI_DUMP", dump.c_str(), 1);
    const std::string libs = std::string(NOVATOR_LIBRARY_PATH);
    setenv("LD_LIBRARY_PATH", libs.c_str(), 1);
    setenv("ZENTRIX_PERIOD_SCALE", "0.05", 1);
    // A page that fails says why, in the test's output.
    setenv("ZENTRIX_DEBUG_OUTPUT", "1", 1);
    const bool started = zx::StartProcess(Args(silent), root(), child);
    unsetenv("LD_LIBRARY_PATH");
    unsetenv("ZENTRIX_UI_DUMP");
    return started;
  }
  int End(zx::ChildProcess& child) {
    // On a timeout the code stays -1, so a caller comparing it with 0 fails as well.
    int code = -1;
    EXPECT_TRUE(child.Wait(120s, &code)) << "the program did not end; on the screen:\n" << Dump();
    return code;
  }

  // Polls until `done` or the bound; the program's own pace, not a period of it.
  static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 90s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    // One last try, because the condition may have come true during the final sleep. Conditions
    // often fill a Shown as they go, so they are run repeatedly and must bear it.
    return done();
  }
  // Reads the file anew at each call; two calls in a row may see different states of the screen.
  std::string Dump() { return fs::exists(dump) ? zx::testing::ReadBytes(dump) : ""; }
  // A shown window whose caption matches.
  bool Window(const std::string& caption, Shown* out) {
    // Kept in a variable because the iterator and its matches point into this string.
    const std::string text = Dump();
    // For example, "window 0x400007 100 50 640 480 Update Check" gives the id, x 100, y 50, width
    // 640, height 480, and the rest of the line as caption. Only positions may be negative.
    const std::regex line("window (0x[0-9a-f]+) (-?\\d+) (-?\\d+) (\\d+) (\\d+) (.*)");
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
      const std::smatch& m = *it;
      // The whole caption must be equal: "Update Check" does not find "Foto & Co-Update Check".
      if (m[6] != caption) continue;
      *out = {m[1], m[6], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
      return true;
    }
    return false;
  }
  // A shown window of that caption holding the item (dialogs may share a title).
  bool WindowWith(const std::string& caption, int id, Shown* out) {
    const std::string text = Dump();
    const std::regex line("window (0x[0-9a-f]+) (-?\\d+) (-?\\d+) (\\d+) (\\d+) (.*)");
    int x, y;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
      const std::smatch& m = *it;
      if (m[6] != caption) continue;
      *out = {m[1], m[6], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
      // *out has already been overwritten by now, so after a false return it may hold a window
      // with the right caption but without the item. Use it only when the result is true.
      if (Item(*out, id, &x, &y)) return true;
    }
    return false;
  }
  bool AnyWindow() { return Dump().find("window 0x") != std::string::npos; }
  // An item's rectangle in the window's client pixels, from the dump.
  bool Item(const Shown& w, int id, int* x, int* y) {
    // The result is the item's middle in screen coordinates, ready for a mouse move. With the
    // window at 100,50 and an item line of 10 20 80 30, x is 100 + 10 + 40 = 150 and y is 50 + 20
    // + 15 = 85.
    const std::string text = Dump();
    const size_t at = text.find("window " + w.id);
    if (at == std::string::npos) return false;
    // An item line counts only if a 1 follows its four numbers; the word between the id and the
    // rectangle is skipped.
    const std::regex line("item " + std::to_string(id) + " \\w+ (-?\\d+) (-?\\d+) (\\d+) (\\d+) 1");
    std::smatch m;
    const std::string rest = text.substr(at);
    if (!std::regex_search(rest, m, line)) return false;
    *x = w.x + std::stoi(m[1]) + std::stoi(m[3]) / 2;
    *y = w.y + std::stoi(m[2]) + std::stoi(m[4]) / 2;
    return true;
  }
  void ClickItem(const Shown& w, int id) {
    int x = 0, y = 0;
    // A failed assertion leaves only this function, but it marks the test as failed. The item is
    // looked up afresh for each click, while the window's position comes from the caller's
    // snapshot.
    ASSERT_TRUE(Item(w, id, &x, &y)) << "no item " << id;
    zx::testing::RunProgram("/usr/bin/xdotool",
                            {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  }
  void Key(const Shown& w, const std::string& key) {
    // With --window the key is sent to that window directly, so it needs no input focus, which no
    // window manager is there to assign.
    zx::testing::RunProgram("/usr/bin/xdotool", {"key", "--window", w.id, key});
  }
  // An action on a window that has just come up, done again until the window
  // is gone: input that reaches it before it is mapped is lost.
  bool UntilGone(const Shown& w, const std::function<void()>& act) {
    // Up to 20 tries with 2 s of waiting each, about 40 s in all. Going by the id rather than the
    // caption matters, since the next dialog may carry the same title.
    for (int attempt = 0; attempt < 20; ++attempt) {
      act();
      if (WaitUntil([&] { return Dump().find("window " + w.id) == std::string::npos; }, 2s)) return true;
    }
    return false;
  }
  bool KeyUntilGone(const Shown& w, const std::string& key) {
    return UntilGone(w, [&] { Key(w, key); });
  }
  bool ClickUntilGone(const Shown& w, int id) {
    return UntilGone(w, [&] { ClickItem(w, id); });
  }
  static uint32_t ScreenPixel(int x, int y) {
    // A null name means the display in DISPLAY. Each call opens and closes its own connection, and
    // any failure yields 0, which cannot be told from black.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    uint32_t pixel = 0;
    if (!xcb_connection_has_error(c)) {
      xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
      // Reading the root window gives what is visible at that point, including windows that belong
      // to other processes.
      xcb_get_image_reply_t* image = xcb_get_image_reply(
          c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, x, y, 1, 1, ~0u), nullptr);
      // At depth 24 a pixel takes four bytes; the mask drops the unused one so that the value
      // compares with 0xRRGGBB.
      if (image && xcb_get_image_data_length(image) >= 4)
        pixel = *reinterpret_cast<const uint32_t*>(xcb_get_image_data(image)) & 0xFFFFFF;
      // xcb replies are allocated with malloc and belong to the caller; a null reply is fine here.
      std::free(image);
    }
    xcb_disconnect(c);
    return pixel;
  }
  // Compares path and query as one string, so a different order or encoding of the parameters does
  // not match.
  bool Requested(const std::string& target) {
    for (const auto& r : sim->requests())
      if (r.target == target) return true;
    return false;
  }
  // The type decides which query the program adds to the page: "1" leads to ProductId, Lang and
  // SubFolder, "2" to DISPLAY=UPGRADE with PRODUCT_TO and LANGUAGE.
  void ScriptPage(const std::string& type) {
    sim->Script(kProduct, UpdateAnswer::Item(type, {{"url", sim->url("/info.htm")}}));
  }

  PrivateXvfb xvfb;
  std::unique_ptr<UpdateServerSim> sim;
  fs::path program, install, dump;
  // Most tests use novator alone; second is for those that run the program another time.
  zx::ChildProcess novator, second;
};

// Several windows share this title, so tests tell them apart by an item: 1017 for the update
// window, 1009 for the tray notice, 1056 for the install notice, 1060 for the result and 7 for the
// yes/no questions.
const std::string kUpdateTitle = "Foto & Co-Software Update";

TEST_F(NovatorX11Test, TheUpdateWindowMapsOnceItsPageArrived) {
  ScriptPage("1");
  sim->SetKnobs("/info.htm", {.delay = 2s});
  ASSERT_TRUE(Start(novator, false));
  Shown w;
  ASSERT_TRUE(WaitUntil([&] { return Window(kUpdateTitle, &w); }));
  // The page had been asked for (and held) before the window mapped.
  EXPECT_TRUE(Requested("/info.htm?ProductId=Foto%20%26%20Co&Lang=en&SubFolder="));
  int x = 0, y = 0;
  ASSERT_TRUE(Item(w, 0, &x, &y));  // the tab control; the page lies over its middle
  // The colour is the body background of the page added in SetUp. The window can be up before the
  // page is painted, hence the polling.
  EXPECT_TRUE(WaitUntil([&] { return ScreenPixel(x, y) == 0x33aa77u; })) << std::hex << ScreenPixel(x, y);
  // Set NOVATOR_SHOT to a file name to keep a screenshot; the outcome of the import program does
  // not affect the test.
  if (const char* shot = getenv("NOVATOR_SHOT")) {
    zx::testing::RunProgram("/usr/bin/import", {"-window", "root", shot});
  }
  ASSERT_TRUE(ClickUntilGone(w, 1017));
  EXPECT_EQ(End(novator), 0);
}

TEST_F(NovatorX11Test, AnUpgradeGivesOneTabWithItsQuery) {
  ScriptPage("2");
  ASSERT_TRUE(Start(novator, false));
  Shown w;
  ASSERT_TRUE(WaitUntil([&] { return WindowWith(kUpdateTitle, 1017, &w); }));
  EXPECT_TRUE(Requested("/info.htm?DISPLAY=UPGRADE&PRODUCT_TO=&LANGUAGE=EN"));
  int x, y;
  EXPECT_FALSE(Item(w, 1010, &x, &y));  // update-now belongs to the Updates tab only
  ASSERT_TRUE(ClickUntilGone(w, 1017));
  EXPECT_EQ(End(novator), 0);
}

TEST_F(NovatorX11Test, AFailedPageShowsNothingFoundOrNothing) {
  // No page was added under this path, so the check succeeds but loading the page fails.
  sim->Script(kProduct, UpdateAnswer::Item("1", {{"url", sim->url("/missing.htm")}}));
  ASSERT_TRUE(Start(novator, false));
  Shown w;
  ASSERT_TRUE(WaitUntil([&] { return Window("Update Check", &w); }));
  ASSERT_TRUE(KeyUntilGone(w, "Return"));
  EXPECT_EQ(End(novator), 0);
  // Holds when the last dump lists no window, or when the update window's title does not occur in
  // it.
  EXPECT_EQ(Dump().find("window 0x", 0) == std::string::npos || Dump().find(kUpdateTitle) == std::string::npos, true);

  // Silent: nothing maps at all.
  fs::remove(dump);
  // The dump of the first run was removed just before, so a window listed there would not be
  // mistaken for one of this run.
  ASSERT_TRUE(Start(second, true));
  EXPECT_EQ(End(second), 0);
  EXPECT_FALSE(AnyWindow());
}

TEST_F(NovatorX11Test, AnUnansweredCheckOffersToRetry) {
  // Applies to each check, so the retry fails just as the first attempt does.
  sim->SetKnobs(UpdateServerSim::kCheckPath, {.status = 500});
  ASSERT_TRUE(Start(novator, false));
  Shown w;
  ASSERT_TRUE(WaitUntil([&] { return WindowWith(kUpdateTitle, 7, &w); }));
  // Exactly one check may precede the question; the program must not retry without asking.
  ASSERT_EQ(sim->checks().size(), 1u);
  ASSERT_TRUE(KeyUntilGone(w, "Return"));  // Yes
  // Asked again only once the second check has been answered; No ends the run.
  ASSERT_TRUE(WaitUntil([&] { return WindowWith(kUpdateTitle, 7, &w); }));
  EXPECT_EQ(sim->checks().size(), 2u);
  ASSERT_TRUE(ClickUntilGone(w, 7));
  EXPECT_EQ(End(novator), 0);
  // Counted again after the end, to show that No did not send a third check.
  EXPECT_EQ(sim->checks().size(), 2u);
}

TEST_F(NovatorX11Test, CancellingTheCheckingDialogEndsTheRunAtOnce) {
  // Holds the answer long enough for the checking dialog to stay up while the test cancels it.
  sim->SetKnobs(UpdateServerSim::kCheckPath, {.delay = 30s});
  ASSERT_TRUE(Start(novator, false));
  Shown w;
  // Waiting for the request too makes sure that the cancel hits a check already under way.
  ASSERT_TRUE(WaitUntil([&] { return WindowWith("Foto & Co-Update Check", 1000, &w) && !sim->requests().empty(); }));
  ASSERT_TRUE(ClickUntilGone(w, 1000));
  // Within the workers' stop bound, well before the held check (30 s)
  // would have been answered.
  int code = -1;
  // Not End(), whose 120 s would also let a program pass that sat out the 30 s delay.
  EXPECT_TRUE(novator.Wait(6s, &code));
  EXPECT_EQ(code, 0);
}

TEST_F(NovatorX11Test, WithoutTheBrowserProgramPagesFail) {
  fs::remove(program / "zx-webview");
  ScriptPage("1");
  ASSERT_TRUE(Start(novator, false));
  Shown w;
  ASSERT_TRUE(WaitUntil([&] { return Window("Update Check", &w); }));  // nothing found
  ASSERT_TRUE(KeyUntilGone(w, "Return"));
  EXPECT_EQ(End(novator), 0);
  // Pages are fetched by the browser program, so without it the server sees no request for one.
  EXPECT_FALSE(Requested("/info.htm?ProductId=Foto%20%26%20Co&Lang=en&SubFolder="));
}

// Silent checks at every start, with the notice first.
void WriteNoticeOptions(const fs::path& root) {
  const fs::path options = root / "LocalAppData" / "Zentrix" / "Vurarid Daemon" / "Novator" / kProduct / "Options.txt";
  // The explicit length is needed: built from the literal alone, the string would stop at the
  // first zero byte and be empty.
  zx::testing::WriteBytes(options, std::string("\0\0\0\0\1\0\0\0", 8));
}

TEST_F(NovatorX11Test, TheTrayNoticeSlidesInAndHandsOverToASecondInstance) {
  ScriptPage("1");
  WriteNoticeOptions(root());
  ASSERT_TRUE(Start(novator, true));
  Shown notice;
  // The notice slides in, so its first position is not the last. It rests against the bottom edge:
  // 1080 - 98 = 982.
  ASSERT_TRUE(WaitUntil([&] { return WindowWith(kUpdateTitle, 1009, &notice) && notice.y == 982; }));
  // Flush with the right edge as well: 1920 - 242 = 1678.
  EXPECT_EQ(notice.x, 1678);
  EXPECT_EQ(notice.w, 242);
  EXPECT_EQ(notice.h, 98);
  Shown window;
  EXPECT_FALSE(WindowWith(kUpdateTitle, 1017, &window));
  // An interactive second instance takes over: the notice ends, the update window maps.
  ASSERT_TRUE(Start(second, false));
  // The second instance ends by itself before the update window is awaited; the window is then
  // served by the first, which ends only after the click below.
  EXPECT_EQ(End(second), 0);
  Shown w;
  ASSERT_TRUE(WaitUntil([&] { return WindowWith(kUpdateTitle, 1017, &w); }));
  EXPECT_FALSE(WindowWith(kUpdateTitle, 1009, &notice));
  ASSERT_TRUE(ClickUntilGone(w, 1017));
  EXPECT_EQ(End(novator), 0);
}

TEST_F(NovatorX11Test, ATrayNoticeLeftAloneEndsTheRun) {
  ScriptPage("1");
  WriteNoticeOptions(root());
  ASSERT_TRUE(Start(novator, true));
  Shown notice;
  ASSERT_TRUE(WaitUntil([&] { return WindowWith(kUpdateTitle, 1009, &notice); }));
  EXPECT_EQ(End(novator), 0);  // its lifetime (scaled) ran out
  Shown window;
  EXPECT_FALSE(WindowWith(kUpdateTitle, 1017, &window));
  EXPECT_FALSE(AnyWindow());
}

// ---- A package already downloaded: notice, install, result ----

class NovatorInstallX11Test : public NovatorX11Test {
 protected:
  void SetUp() override {
    NovatorX11Test::SetUp();
    // A skip in the base SetUp returns only from there. Without this line the setup would go on
    // with empty paths.
    if (IsSkipped()) return;
    using namespace zx::registry;
    WriteString(Hive::Machine, L"SOFTWARE\\Zentrix\\Novator", L"TrustedHosts", L"localhost");
    // The version key names the program the product runs as.
    const std::wstring build = L"SOFTWARE\\Zentrix\\" + zx::Utf8ToWide(kProduct) + L"\\4.0\\";
    // This differs from the Foto registered in the base SetUp, so a test that wants the product
    // running has to start FotoRun.
    WriteString(Hive::Machine, build, L"AppName", zx::FromPath(install / "FotoRun"));
    WriteString(Hive::Machine, build, L"AppPath", zx::FromPath(install));
    fs::copy_file("/bin/sleep", install / "FotoRun");
    // The restart goes to a recorder found first in the search path.
    fs::create_directories(root() / "bin");
    // Appends its arguments as one line per call, so the log shows whether and how often a restart
    // was asked for, and the machine running the tests is not restarted.
    zx::testing::WriteBytes(root() / "bin" / "systemctl",
                            "#!/bin/sh\necho \"$@\" >> '" + (root() / "systemctl.log").string() + "'\n");
    fs::permissions(root() / "bin" / "systemctl", fs::perms(0755));
    // Must happen before Start, as the program inherits it. The old path is kept behind the new
    // folder because the scripts still need tools such as mkdir.
    setenv("PATH", (root().string() + "/bin:" + getenv("PATH")).c_str(), 1);
  }
  // A package that logs its arguments and answers with `result`.
  void Offer(const std::string& result) {
    const std::string resultFile =
        (root() / "AllUsers" / "Zentrix" / "InstallTemp" / (kProduct + ".ini")).string();
    std::string script = "#!/bin/sh\n";
    // The arguments of one run go on one line, which the echo below ends. Appending keeps earlier
    // runs, and Installs() counts the lines.
    script += "for a in \"$@\"; do printf '%s ' \"$a\"; done >> '" + (root() / "argv.txt").string() + "'\n";
    script += "echo >> '" + (root() / "argv.txt").string() + "'\n";
    script += "mkdir -p \"$(dirname '" + resultFile + "')\"\n";
    // The result serves as printf's format: the \\n in a test's literal reaches the script as a
    // backslash and an n, and printf turns it into a line break. A percent sign in it would be
    // taken as a conversion.
    script += "printf '" + result + "' > '" + resultFile + "'\n";
    sim->AddPackage("/1.0_2.0/Patch.exe", script);
    sim->Script(kProduct, UpdateAnswer::Item("0", {{"PathUrl", sim->url("/1.0_2.0/Patch.exe")},
                                                   {"subfolder", "1.0_2.0"}}));
  }
  int Installs() {
    const fs::path log = root() / "argv.txt";
    // Without a log the package has not run yet.
    if (!fs::exists(log)) return 0;
    const std::string text = zx::testing::ReadBytes(log);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  // The ready-to-install notice, with its message.
  bool Notice(Shown* w, std::string* message = nullptr) {
    // Returns true as soon as the notice is there. If the dump has no text for item 1057, *message
    // keeps its old value.
    if (!WindowWith(kUpdateTitle, 1056, w)) return false;
    if (message) {
      std::smatch m;
      const std::string text = Dump();
      if (std::regex_search(text, m, std::regex("itemtext 1057 ([^\n]*)"))) *message = m[1];
    }
    return true;
  }
  std::string ResultText() {
    std::smatch m;
    const std::string text = Dump();
    return std::regex_search(text, m, std::regex("itemtext 1060 ([^\n]*)")) ? std::string(m[1]) : "";
  }
};

TEST_F(NovatorInstallX11Test, TheNoticeInstallsAndShowsTheResult) {
  Offer("[InstallResult]\\nSuccess=Yes\\n");
  ASSERT_TRUE(Start(novator, false));
  Shown w;
  std::string message;
  ASSERT_TRUE(WaitUntil([&] { return Notice(&w, &message); }));
  EXPECT_EQ(message, "An update is ready to be installed. Click OK to install it now.");
  ASSERT_TRUE(KeyUntilGone(w, "Return"));
  ASSERT_TRUE(WaitUntil([&] { return WindowWith(kUpdateTitle, 1060, &w); }));
  EXPECT_EQ(ResultText(), "The update was installed successfully.");
  ASSERT_TRUE(KeyUntilGone(w, "Return"));
  EXPECT_EQ(End(novator), 0);
  EXPECT_EQ(Installs(), 1);
  // The answer has no Reboot line, so no restart may be requested.
  EXPECT_FALSE(fs::exists(root() / "systemctl.log"));
}

TEST_F(NovatorInstallX11Test, ARunningProductBringsTheNoticeBack) {
  Offer("[InstallResult]\\nSuccess=Yes\\n");
  zx::ChildProcess product;
  // Started before the update program, so that the very first notice already finds the product
  // running.
  ASSERT_TRUE(zx::StartProcess({zx::FromPath(install / "FotoRun"), L"600"}, root(), product));
  ASSERT_TRUE(Start(novator, false));
  Shown w;
  std::string message;
  ASSERT_TRUE(WaitUntil([&] { return Notice(&w, &message); }));
  EXPECT_EQ(message, "An update is ready to be installed. Please close Foto & Co before installing.");
  ASSERT_TRUE(KeyUntilGone(w, "Return"));
  // The installer did not run: the notice is back.
  Shown again;
  // The new notice has the same title and items as the old one; only its id shows that it is
  // another window.
  ASSERT_TRUE(WaitUntil([&] { return Notice(&again) && again.id != w.id; }));
  EXPECT_EQ(Installs(), 0);
  ::kill(product.pid(), SIGKILL);
  // The product has to be gone before OK is pressed again, or the program could still find it
  // running.
  product.Wait(20s);
  ASSERT_TRUE(KeyUntilGone(again, "Return"));
  ASSERT_TRUE(WaitUntil([&] { return WindowWith(kUpdateTitle, 1060, &w); }));
  ASSERT_TRUE(KeyUntilGone(w, "Return"));
  EXPECT_EQ(End(novator), 0);
  EXPECT_EQ(Installs(), 1);
}

TEST_F(NovatorInstallX11Test, AnInstallThatNeedsARestartAsksAndRestartsOnce) {
  Offer("[InstallResult]\\nSuccess=Yes\\nReboot=Yes\\n");
  ASSERT_TRUE(Start(novator, false));
  Shown w;
  ASSERT_TRUE(WaitUntil([&] { return Notice(&w); }));
  ASSERT_TRUE(KeyUntilGone(w, "Return"));
  ASSERT_TRUE(WaitUntil([&] { return WindowWith(kUpdateTitle, 7, &w); }));  // the restart question
  ASSERT_TRUE(KeyUntilGone(w, "Return"));  // Yes
  EXPECT_EQ(End(novator), 0);
  // Polled, because the recorder may write its log only after the program has ended.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(root() / "systemctl.log"); }));
  // The log is appended to, so a second restart request would add a line and fail the comparison.
  EXPECT_EQ(zx::testing::ReadBytes(root() / "systemctl.log"), "reboot\n");
  EXPECT_EQ(Installs(), 1);
}

}  // namespace

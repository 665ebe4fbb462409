// The installed viewer's browser page in a real window: a program folder
// with the component's library, a private Xvfb, a fresh ZENTRIX_ROOT with
// pictures in its Pictures folder, recorders in place of xdg-open and the
// host program, controls found through the engine's dump and driven with
// xdotool. The viewers the page starts are found by their program file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/lumo/Lumo.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "support/ProgramDriver.h"
#include "SolidPicture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using viewer_test::DumpedControl;
using viewer_test::WaitUntil;
using zx::testing::OutputChild;
using zx::testing::PrivateXvfb;
using zx::testing::ReadBytes;
using zx::testing::RunProgram;
using zx::testing::WriteBytes;
using browse::test::WriteSolid;

// Records its working folder and arguments, one "[arg]" each, a line per start.
constexpr char kRecorder[] = "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> \"$0.log\"\n";
constexpr wchar_t kHostKey[] = L"SOFTWARE\\Zentrix\\Craftory 2.0\\";
constexpr char kQuoted[] = "my \"pic\" -edit 1.jpg";

struct Rgb {
  int r, g, b;
};
constexpr Rgb kRed{255, 0, 0}, kBlue{0, 0, 255};

// A screen area in root coordinates.
struct Area {
  int x, y, w, h;
};

class BrowseProgramX11Test : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    if (!PrivateXvfb::Have({"/usr/bin/xdotool", "/usr/bin/import"})) GTEST_SKIP() << "Xvfb, xdotool or import missing";
    ASSERT_TRUE(xvfb.Start("1920x1080x24")) << "Xvfb did not start";
    savedRoot = getenv("ZENTRIX_ROOT") ? getenv("ZENTRIX_ROOT") : "";
    root = File("root/x").parent_path();
    setenv("ZENTRIX_ROOT", root.c_str(), 1);
    program = File("prog");
    fs::create_directories(program);
    fs::copy_file(VISTELLE_PROGRAM, program / "Vistelle");
    fs::copy_file(VISTELLE_PZ4DLL, program / fs::path(VISTELLE_PZ4DLL).filename());
    fs::copy_file(GALVISTA_LIBRARY, program / "libGalvista.so");
    fs::copy(fs::path(VISTELLE_DATA) / "ui", program / "ui", fs::copy_options::recursive);
    fs::copy(fs::path(VISTELLE_DATA) / "UI", program / "UI", fs::copy_options::recursive);
    for (const fs::path& r : {File("bin/xdg-open"), File("host dir/Craftory")}) {
      fs::create_directories(r.parent_path());
      WriteBytes(r, kRecorder);
      fs::permissions(r, fs::perms(0755));
    }
    pictures = root / "Pictures";
    fs::create_directories(pictures);
    dump = File("dump.txt");
  }
  void TearDown() override {
    EndOthers();
    if (viewer.pid > 0 && !viewer_test::HasEnded(viewer)) {
      viewer.Kill(SIGKILL);
      viewer.Wait();
    }
    xvfb.Stop();
    if (savedRoot.empty()) unsetenv("ZENTRIX_ROOT");
    else setenv("ZENTRIX_ROOT", savedRoot.c_str(), 1);
    RootedTest::TearDown();
  }

  void SolidPictures() {
    ASSERT_TRUE(WriteSolid(pictures / "red.png", 320, 240, 0, 0, 255));
    ASSERT_TRUE(WriteSolid(pictures / "green.png", 240, 320, 0, 255, 0));
  }

  // The browser page (no "/p"), xdg-open's recorder first in PATH.
  bool Start() {
    const std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
    const std::string path = File("bin").string() + ":" + savedPath;
    setenv("PATH", path.c_str(), 1);
    const bool started = viewer_test::StartProgram(viewer, program, dump, VISTELLE_LIBRARY_PATH, {});
    setenv("PATH", savedPath.c_str(), 1);
    return started;
  }

  // Waits until the page is laid out with its tree shown; reads the window's
  // origin and the right panel's box.
  bool WaitLaidOut() {
    DumpedControl tree, splitter, title;
    return WaitUntil([&] {
      return WindowOrigin() && Control("np_resize", &tree) && tree.w == 280 && Control("_panel_tree_resize", &splitter) &&
             splitter.shown && Control("pn_title", &title) && title.shown && Control("_WorkAreaRight", &right);
    });
  }

  std::string Dump() { return fs::exists(dump) ? ReadBytes(dump) : ""; }
  bool Control(const std::string& name, DumpedControl* box) { return viewer_test::FindControl(dump, name, box); }
  bool WindowOrigin() {
    std::smatch m;
    const std::string text = Dump();
    if (!std::regex_search(text, m, std::regex("window (0x[0-9a-f]+) (-?\\d+) (-?\\d+) (\\d+) (\\d+)"))) return false;
    wx = std::stoi(m[2]);
    wy = std::stoi(m[3]);
    return std::stoi(m[4]) == 1920;
  }
  // The shown pop-up menu's window, if any.
  bool MenuWindow(Area* area) {
    std::smatch m;
    const std::string text = Dump();
    if (!std::regex_search(text, m, std::regex("\nwindow 0x[0-9a-f]+ (-?\\d+) (-?\\d+) (\\d+) (\\d+) menu\n")))
      return false;
    *area = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    return true;
  }

  Area RightPanel() const { return {wx + right.x, wy + right.y, right.w, right.h}; }
  // The middle of the thumbnail cell `index` (cells of 176 x 200 from the panel's corner).
  std::pair<int, int> Cell(int index) const {
    const int columns = std::max(1, right.w / 176);
    return {wx + right.x + 176 * (index % columns) + 88, wy + right.y + 200 * (index / columns) + 88};
  }
  static void Mouse(int x, int y, const std::vector<std::string>& then) {
    std::vector<std::string> args{"mousemove", std::to_string(x), std::to_string(y)};
    args.insert(args.end(), then.begin(), then.end());
    RunProgram("/usr/bin/xdotool", args);
  }
  static void Keys(const std::vector<std::string>& keys) {
    for (const std::string& k : keys) RunProgram("/usr/bin/xdotool", {"key", k});
  }
  void ClickControl(const std::string& name) {
    DumpedControl box;
    ASSERT_TRUE(Control(name, &box)) << name;
    Mouse(wx + box.x + box.w / 2, wy + box.y + box.h / 2, {"click", "1"});
  }

  // Pixels within 8 of `colour` in the area of a screenshot of the root.
  long CountColour(const Area& a, Rgb colour) {
    const std::string shot = File("shot.png").string();
    RunProgram("/usr/bin/import", {"-display", xvfb.display(), "-window", "root", shot});
    const std::string raw = RunProgram("/usr/bin/convert", {shot, "-depth", "8", "rgb:-"});
    if (raw.size() < size_t{1920} * 1080 * 3) return -1;
    long count = 0;
    for (int y = std::max(0, a.y); y < std::min(1080, a.y + a.h); ++y)
      for (int x = std::max(0, a.x); x < std::min(1920, a.x + a.w); ++x) {
        const auto* p = reinterpret_cast<const unsigned char*>(raw.data()) + (static_cast<size_t>(y) * 1920 + x) * 3;
        if (std::abs(p[0] - colour.r) <= 8 && std::abs(p[1] - colour.g) <= 8 && std::abs(p[2] - colour.b) <= 8) ++count;
      }
    return count;
  }

  // The viewers the browser started (its children running the program
  // folder's viewer), with their arguments. Its child between its start and
  // its exec still is the browser, with the browser's command line; a
  // viewer's own children are no viewers of the browser's.
  std::vector<std::pair<pid_t, std::vector<std::string>>> Others() {
    std::vector<std::pair<pid_t, std::vector<std::string>>> out;
    std::error_code ec;
    const fs::path mine = fs::canonical(program / "Vistelle", ec);
    const std::string browser = ReadBytes("/proc/" + std::to_string(viewer.pid) + "/cmdline");
    for (const zx::testing::ProcessEntry& child : zx::testing::ChildrenOf(viewer.pid)) {
      const fs::path proc = "/proc/" + std::to_string(child.pid);
      std::error_code e;
      if (fs::read_symlink(proc / "exe", e) != mine) continue;
      const std::string text = ReadBytes(proc / "cmdline");
      if (text == browser) continue;
      std::vector<std::string> args;
      std::stringstream cmdline(text);
      for (std::string a; std::getline(cmdline, a, '\0');) args.push_back(a);
      out.emplace_back(child.pid, std::move(args));
    }
    return out;
  }
  // Waits for one other viewer to start; its arguments after the program.
  std::vector<std::string> WaitOther() {
    std::vector<std::pair<pid_t, std::vector<std::string>>> others;
    if (!WaitUntil([&] { return !(others = Others()).empty() && !others.front().second.empty(); })) return {};
    EXPECT_EQ(others.size(), 1u) << "one start:" << [&] {
      std::string text;
      for (const auto& [pid, args] : others) {
        text += "\n" + std::to_string(pid) + ":";
        for (const std::string& a : args) text += " " + a;
      }
      return text;
    }();
    std::vector<std::string> args = others.front().second;
    args.erase(args.begin());
    return args;
  }
  // Ends the other viewers and waits for their windows to go, so that later
  // input reaches the browser.
  void EndOthers() {
    for (const auto& [pid, args] : Others()) {
      kill(pid, SIGKILL);
      const std::string id = std::to_string(pid);
      WaitUntil([&] { return RunProgram("/usr/bin/xdotool", {"search", "--pid", id}).empty(); });
    }
    WaitUntil([&] { return Others().empty(); });
  }
  std::vector<std::string> Log(const fs::path& recorder) {
    std::vector<std::string> lines;
    std::stringstream text(fs::exists(recorder.string() + ".log") ? ReadBytes(recorder.string() + ".log") : "");
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  // Clicks "_closeWin" and waits for the end: the exit code.
  int CloseAndWait() {
    ClickControl("_closeWin");
    if (!WaitUntil([&] { return viewer_test::HasEnded(viewer); })) return -1;
    return viewer.Wait();
  }
  void ExpectClean() { EXPECT_EQ(viewer.seen.find("AddressSanitizer"), std::string::npos) << viewer.seen; }

  PrivateXvfb xvfb;
  OutputChild viewer;
  fs::path program, dump, root, pictures;
  std::string savedRoot;
  int wx = 0, wy = 0;
  DumpedControl right;
};

TEST_F(BrowseProgramX11Test, ShowsThePicturesFolderAndSizesTheTreeWithTheSplitter) {
  SolidPictures();
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitLaidOut()) << Dump();
  EXPECT_GE(right.x, 280);
  EXPECT_NE(Dump().find("Craftory图片查看"), std::string::npos) << "the frame's caption";

  // A thumbnail of each picture is drawn in the right panel.
  EXPECT_TRUE(WaitUntil([&] { return CountColour(RightPanel(), kRed) > 1000; }))
      << "red thumbnail pixels in the right panel";
  fs::copy_file(File("shot.png"), File("first-screen.png"), fs::copy_options::overwrite_existing);

  struct Case {
    int x, width;
  } cases[] = {{50, 100}, {800, 600}, {350, 350}};
  DumpedControl splitter, tree;
  for (const auto& c : cases) {
    ASSERT_TRUE(Control("_panel_tree_resize", &splitter));
    const int sy = wy + splitter.y + splitter.h / 2;
    Mouse(wx + splitter.x + splitter.w / 2, sy, {"mousedown", "1"});
    Mouse(wx + c.x + 10, sy, {});
    Mouse(wx + c.x, sy, {"mouseup", "1"});
    EXPECT_TRUE(WaitUntil([&] { return Control("np_resize", &tree) && tree.w == c.width; }))
        << c.x << " gave " << tree.w;
  }
  EXPECT_EQ(CloseAndWait(), 0);
  ExpectClean();
  // The folder shown last, for the next start.
  const fs::path config = root / "AppData" / "Zentrix" / "CraftoryTMT" / "BrowserConfig.xml";
  const std::string saved = fs::exists(config) ? ReadBytes(config) : "";
  EXPECT_NE(saved.find(">" + pictures.string() + "<"), std::string::npos) << saved;

  // A start opens the folder the file names.
  const fs::path trip = pictures / "trip 1";
  fs::create_directories(trip);
  ASSERT_TRUE(WriteSolid(trip / "sea.png", 200, 150, 255, 0, 0));
  WriteBytes(config, "<?xml version=\"1.0\"?>\n<BrowserConfig><LastFolder>" + trip.string() +
                         "</LastFolder></BrowserConfig>\n");
  fs::remove(dump);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitLaidOut()) << Dump();
  EXPECT_TRUE(WaitUntil([&] { return CountColour(RightPanel(), kBlue) > 1000; })) << "the folder's picture";
  EXPECT_EQ(CountColour(RightPanel(), kRed), 0) << "nothing of the Pictures folder itself";
  EXPECT_EQ(CloseAndWait(), 0);
  ExpectClean();
}

TEST_F(BrowseProgramX11Test, DoubleClickStartsTheViewerOnTheWholePath) {
  ASSERT_TRUE(WriteSolid(pictures / kQuoted, 640, 480, 255, 0, 0));
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitLaidOut()) << Dump();
  ASSERT_TRUE(WaitUntil([&] { return CountColour(RightPanel(), kBlue) > 1000; })) << "the thumbnail";
  const long thumbnail = CountColour({0, 0, 1920, 1080}, kBlue);

  const auto [x, y] = Cell(0);
  Mouse(x, y, {"click", "--repeat", "2", "--delay", "60", "1"});
  EXPECT_EQ(WaitOther(), (std::vector<std::string>{"/p", "Vistelle", "-AssetFilePath", (pictures / kQuoted).string()}));
  // Its window shows the picture, far larger than the thumbnail.
  EXPECT_TRUE(WaitUntil([&] { return CountColour({0, 0, 1920, 1080}, kBlue) > 4 * thumbnail; }));
  EXPECT_EQ(Others().size(), 1u) << "started once";
  EndOthers();
  EXPECT_FALSE(viewer_test::HasEnded(viewer)) << "the browser keeps running";
  EXPECT_EQ(CloseAndWait(), 0);
  ExpectClean();
}

TEST_F(BrowseProgramX11Test, ItemAndBackgroundMenusActOnThePictures) {
  SolidPictures();
  ASSERT_TRUE(WriteSolid(pictures / kQuoted, 64, 48, 255, 0, 0));
  const fs::path host = File("host dir/Craftory");
  ASSERT_EQ(zx::registry::WriteString(zx::registry::Hive::Machine, kHostKey, L"AppName", zx::FromPath(host)),
            zx::registry::Result::Ok);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitLaidOut()) << Dump();
  ASSERT_TRUE(WaitUntil([&] { return CountColour(RightPanel(), kRed) > 1000; }));
  // Names in order: green.png, my "pic" -edit 1.jpg, red.png.
  const auto [qx, qy] = Cell(1);
  Area menu{};
  auto popUp = [&](int x, int y) {
    Mouse(x, y, {"click", "3"});
    const bool shown = WaitUntil([&] { return MenuWindow(&menu); });
    EXPECT_TRUE(shown) << Dump();
    // Wholly on screen.
    EXPECT_GE(menu.x, 0);
    EXPECT_GE(menu.y, 0);
    EXPECT_LE(menu.x + menu.w, 1920);
    EXPECT_LE(menu.y + menu.h, 1080);
    return shown;
  };
  auto closed = [&] { return WaitUntil([&] { return !MenuWindow(&menu); }); };

  // Down, Down, Enter: "编辑".
  ASSERT_TRUE(popUp(qx, qy));
  Keys({"Down", "Down", "Return"});
  EXPECT_EQ(WaitOther(), (std::vector<std::string>{"/p", "Vistelle", "-AssetFilePath", (pictures / kQuoted).string(),
                                                   "-edit", "true"}));
  EndOthers();
  EXPECT_TRUE(closed());

  // "打开图片所在文件夹": xdg-open with the folder.
  ASSERT_TRUE(popUp(qx, qy));
  Keys({"Down", "Down", "Down", "Return"});
  ASSERT_TRUE(WaitUntil([&] { return Log(File("bin/xdg-open")).size() == 2; }));
  EXPECT_EQ(Log(File("bin/xdg-open"))[1], "[" + pictures.string() + "]");

  // Escape does nothing.
  ASSERT_TRUE(popUp(qx, qy));
  Keys({"Escape"});
  EXPECT_TRUE(closed());
  EXPECT_TRUE(Others().empty());
  EXPECT_EQ(Log(File("bin/xdg-open")).size(), 2u);
  EXPECT_TRUE(fs::exists(pictures / kQuoted));

  // On the background, at the panel's far corner: "全选", then the prints
  // button hands the first picture to the host program.
  const Area panel = RightPanel();
  ASSERT_TRUE(popUp(panel.x + panel.w - 4, panel.y + panel.h - 4));
  Keys({"Down", "Return"});
  EXPECT_TRUE(closed());
  ClickControl("_btn_photoprints");
  ASSERT_TRUE(WaitUntil([&] { return Log(host).size() == 2; })) << viewer.seen;
  const fs::path picPath = root / "AppData" / "Zentrix" / "CraftoryTMT" / "PicPath.xml";
  EXPECT_EQ(Log(host)[1], "[/m][90][/p][-1][-AssetFilePath][" + picPath.string() + "]");
  const std::string xml = fs::exists(picPath) ? ReadBytes(picPath) : "";
  EXPECT_NE(xml.find("<FilePath>" + (pictures / "green.png").string() + "</FilePath>"), std::string::npos) << xml;

  // "删除" (the last item): into the trash with its record; its thumbnail goes.
  const auto [rx, ry] = Cell(2);
  ASSERT_TRUE(popUp(rx, ry));
  Keys({"Up", "Return"});
  const fs::path trash = root / "AppData" / "Trash";
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(pictures / "red.png"); }));
  EXPECT_TRUE(fs::exists(trash / "files" / "red.png"));
  EXPECT_TRUE(fs::exists(trash / "info" / "red.png.trashinfo"));
  EXPECT_TRUE(WaitUntil([&] { return CountColour(RightPanel(), kRed) == 0; })) << "the thumbnail is gone";
  EXPECT_TRUE(WaitUntil([&] { return CountColour(RightPanel(), Rgb{0, 255, 0}) > 1000; })) << "the others stay";
  EXPECT_TRUE(Others().empty());
  EXPECT_EQ(CloseAndWait(), 0);
  ExpectClean();
}

TEST_F(BrowseProgramX11Test, WithoutAUsableComponentThePageStillOpensAndCloses) {
  SolidPictures();
  struct Case {
    const char* what;
    std::string library;  // empty: none
  } cases[] = {{"missing", ""},
               {"a text file", "not a library\n"},
               {"an entry giving no object", ReadBytes(NO_OBJECT_LIBRARY)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(program / "libGalvista.so");
    if (!c.library.empty()) WriteBytes(program / "libGalvista.so", c.library);
    fs::remove(dump);
    ASSERT_TRUE(Start());
    DumpedControl close;
    ASSERT_TRUE(WaitUntil([&] { return WindowOrigin() && Control("_closeWin", &close); })) << Dump();
    EXPECT_EQ(CloseAndWait(), 0);
    ExpectClean();
  }
}

TEST_F(BrowseProgramX11Test, ClosingWhileManyThumbnailsLoadEndsAtOnce) {
  // One large picture under 500 names: each is made on its own.
  ASSERT_TRUE(WriteSolid(pictures / "p000.jpg", 2400, 1800, 40, 120, 200));
  for (int i = 1; i < 500; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%03d.jpg", i);
    fs::create_hard_link(pictures / "p000.jpg", pictures / name);
  }
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitLaidOut()) << Dump();
  const auto clicked = std::chrono::steady_clock::now();
  ClickControl("_closeWin");
  ASSERT_TRUE(WaitUntil([&] { return viewer_test::HasEnded(viewer); }));
  // The loads still queued are dropped, not finished: making the rest of the
  // 500 thumbnails would take many times this, even on a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(5)) << "ended this long after the click";
  EXPECT_EQ(viewer.Wait(), 0);
  ExpectClean();
}

}  // namespace

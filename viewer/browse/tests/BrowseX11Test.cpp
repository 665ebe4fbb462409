// The installed viewer's browser page in a real window: a program folder
// with the component's library, a private Xvfb, a fresh ZENTRIX_ROOT with
// pictures in its Pictures folder, controls found through the engine's dump
// and driven with xdotool.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Folders.h"
#include "platform/lumo/Lumo.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "SolidPicture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zx::testing::OutputChild;
using zx::testing::PrivateXvfb;
using zx::testing::ReadBytes;
using zx::testing::RunProgram;

struct ControlBox {
  int x = 0, y = 0, w = 0, h = 0;
  bool shown = false;
};

using browse::test::WriteSolid;

class BrowseProgramTest : public zx::testing::RootedTest {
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
    pictures = root / "Pictures";
    fs::create_directories(pictures);
    ASSERT_TRUE(WriteSolid(pictures / "red.png", 320, 240, 0, 0, 255));
    ASSERT_TRUE(WriteSolid(pictures / "green.png", 240, 320, 0, 255, 0));
    dump = File("dump.txt");
  }
  void TearDown() override {
    if (viewer.pid > 0 && !Ended()) {
      viewer.Kill(SIGKILL);
      viewer.Wait();
    }
    xvfb.Stop();
    if (savedRoot.empty()) unsetenv("ZENTRIX_ROOT");
    else setenv("ZENTRIX_ROOT", savedRoot.c_str(), 1);
    RootedTest::TearDown();
  }
  bool Start() {
    setenv("ZENTRIX_UI_DUMP", dump.c_str(), 1);
    const std::string libraries = program.string() + ":" + VISTELLE_LIBRARY_PATH;
    setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
    const bool started = viewer.Start({(program / "Vistelle").string()}, true);
    unsetenv("LD_LIBRARY_PATH");
    unsetenv("ZENTRIX_UI_DUMP");
    return started;
  }
  static bool WaitUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + OutputChild::kBound;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }
  std::string Dump() { return fs::exists(dump) ? ReadBytes(dump) : ""; }
  bool Control(const std::string& name, ControlBox* box) {
    std::smatch m;
    const std::string text = Dump();
    if (!std::regex_search(text, m, std::regex("control " + name + " \\S+ (-?\\d+) (-?\\d+) (\\d+) (\\d+) (\\d)\n")))
      return false;
    *box = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), m[5] == "1"};
    return true;
  }
  bool WindowOrigin(int* x, int* y) {
    std::smatch m;
    const std::string text = Dump();
    if (!std::regex_search(text, m, std::regex("window (0x[0-9a-f]+) (-?\\d+) (-?\\d+) (\\d+) (\\d+)"))) return false;
    *x = std::stoi(m[2]);
    *y = std::stoi(m[3]);
    return std::stoi(m[4]) == 1920;
  }
  bool Ended() const {
    std::ifstream stat("/proc/" + std::to_string(viewer.pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    return text.empty() || (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z');
  }
  PrivateXvfb xvfb;
  OutputChild viewer;
  fs::path program, dump, root, pictures;
  std::string savedRoot;
};

TEST_F(BrowseProgramTest, ShowsThePicturesFolderAndSizesTheTreeWithTheSplitter) {
  ASSERT_TRUE(Start());
  int wx = 0, wy = 0;
  ControlBox tree, splitter, title, right;
  ASSERT_TRUE(WaitUntil([&] {
    return WindowOrigin(&wx, &wy) && Control("np_resize", &tree) && tree.w == 280 &&
           Control("_panel_tree_resize", &splitter) && splitter.shown && Control("pn_title", &title) && title.shown;
  })) << Dump();
  ASSERT_TRUE(Control("_WorkAreaRight", &right));
  EXPECT_GE(right.x, 280);
  EXPECT_NE(Dump().find("window"), std::string::npos);
  EXPECT_NE(Dump().find("Craftory图片查看"), std::string::npos) << "the frame's caption";

  // A thumbnail of each picture is drawn in the right panel.
  bool redSeen = false;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string shot = File("shot.png").string();
    RunProgram("/usr/bin/import", {"-display", xvfb.display(), "-window", "root", shot});
    const std::string crop = std::to_string(right.w) + "x" + std::to_string(right.h) + "+" +
                             std::to_string(wx + right.x) + "+" + std::to_string(wy + right.y);
    const std::string colours =
        RunProgram("/usr/bin/convert", {shot, "-crop", crop, "+repage", "-format", "%c", "histogram:info:-"});
    std::smatch m;
    redSeen = std::regex_search(colours, m, std::regex("(\\d+): \\(\\s*255,\\s*0,\\s*0\\)")) && std::stol(m[1]) > 1000;
    return redSeen;
  })) << "red thumbnail pixels in the right panel";
  fs::copy_file(File("shot.png"), File("first-screen.png"), fs::copy_options::overwrite_existing);

  struct Case {
    int x, width;
  } cases[] = {{50, 100}, {800, 600}, {350, 350}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Control("_panel_tree_resize", &splitter));
    const int sy = wy + splitter.y + splitter.h / 2;
    RunProgram("/usr/bin/xdotool", {"mousemove", std::to_string(wx + splitter.x + splitter.w / 2), std::to_string(sy),
                                    "mousedown", "1"});
    RunProgram("/usr/bin/xdotool", {"mousemove", std::to_string(wx + c.x + 10), std::to_string(sy)});
    RunProgram("/usr/bin/xdotool", {"mousemove", std::to_string(wx + c.x), std::to_string(sy), "mouseup", "1"});
    EXPECT_TRUE(WaitUntil([&] { return Control("np_resize", &tree) && tree.w == c.width; }))
        << c.x << " gave " << tree.w;
  }

  ControlBox close;
  ASSERT_TRUE(Control("_closeWin", &close));
  RunProgram("/usr/bin/xdotool", {"mousemove", std::to_string(wx + close.x + close.w / 2),
                                  std::to_string(wy + close.y + close.h / 2), "click", "1"});
  ASSERT_TRUE(WaitUntil([&] { return Ended(); }));
  EXPECT_EQ(viewer.Wait(), 0);
  EXPECT_EQ(viewer.seen.find("AddressSanitizer"), std::string::npos) << viewer.seen;
}

}  // namespace

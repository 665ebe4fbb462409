// The view page in the installed viewer under a private Xvfb of 1920 x 1080:
// controls found through the engine's dump, driven with xdotool, pixels
// read back with import.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "tests/PictureFixtures.h"

namespace viewpage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Bgr;
using zx::testing::OutputChild;
using zx::testing::PrivateXvfb;
using zx::testing::ReadBytes;
using zx::testing::RunProgram;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool shown = false;
};

class ViewPageX11Test : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    if (!PrivateXvfb::Have({"/usr/bin/xdotool", "/usr/bin/import"})) GTEST_SKIP() << "Xvfb, xdotool or import missing";
    ASSERT_TRUE(xvfb.Start("1920x1080x24")) << "Xvfb did not start";
    program = File("prog");
    fs::create_directories(program);
    fs::copy_file(VISTELLE_PROGRAM, program / "Vistelle");
    fs::copy_file(VISTELLE_PZ4DLL, program / fs::path(VISTELLE_PZ4DLL).filename());
    fs::copy(fs::path(VISTELLE_DATA) / "ui", program / "ui", fs::copy_options::recursive);
    fs::copy(fs::path(VISTELLE_DATA) / "UI", program / "UI", fs::copy_options::recursive);
    // The dialogs' layouts and the adjustment library, installed beside the viewer's.
    fs::copy(fs::path(VISTELLE_DATA) / "uilayer" / "ui", program / "ui",
             fs::copy_options::skip_existing | fs::copy_options::recursive);
    fs::copy_file(VISTELLE_NEGAFIX, program / "libNegafix.so");
    for (const char* standIn : {"Ordaxis/Ordova", "Novator/Novator"}) {
      fs::create_directories((program / standIn).parent_path());
      test::WriteAll(program / standIn, "#!/bin/sh\nexit 0\n");
      fs::permissions(program / standIn, fs::perms(0755));
    }
    test::WriteAll(program / "Vistelle.ini", "[General]\nLanguage=cs\n");
    dump = File("dump.txt");
  }
  void TearDown() override {
    if (viewer.pid > 0 && !Ended()) {
      viewer.Kill(SIGKILL);
      viewer.Wait();
    }
    xvfb.Stop();
    RootedTest::TearDown();
  }

  bool Start(const fs::path& picture, std::vector<std::string> extra = {}) {
    setenv("ZENTRIX_UI_DUMP", dump.c_str(), 1);
    const std::string libraries = program.string() + ":" + VISTELLE_LIBRARY_PATH;
    setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
    std::vector<std::string> argv{(program / "Vistelle").string(), "/p", "Vistelle", "-AssetFilePath", picture.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const bool started = viewer.Start(argv, true);
    unsetenv("LD_LIBRARY_PATH");
    unsetenv("ZENTRIX_UI_DUMP");
    return started;
  }

  // Polls until `done` or the bound: the program's pace, not a period of it.
  static bool WaitUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + OutputChild::kBound;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }
  std::string Dump() const { return fs::exists(dump) ? ReadBytes(dump) : ""; }
  bool HasText(const std::string& name, const std::string& text) const {
    return Dump().find("\ntext " + name + " " + text + "\n") != std::string::npos;
  }
  bool WaitText(const std::string& name, const std::string& text) {
    return WaitUntil([&] { return HasText(name, text); });
  }
  bool Window(std::string* caption) const {
    std::smatch m;
    const std::string text = Dump();
    if (!std::regex_search(text, m, std::regex("window (0x[0-9a-f]+) (-?\\d+) (-?\\d+) (\\d+) (\\d+) (.*)\n")))
      return false;
    if (caption) *caption = m[6];
    return m[4] == "1920" && m[5] == "1080";
  }
  bool Control(const std::string& name, Box* box) const {
    std::smatch m;
    const std::string text = Dump();
    if (!std::regex_search(text, m, std::regex("control " + name + " \\S+ (-?\\d+) (-?\\d+) (\\d+) (\\d+) (\\d)\n")))
      return false;
    *box = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), m[5] == "1"};
    return true;
  }
  void Click(const std::string& name) {
    Box box;
    ASSERT_TRUE(WaitUntil([&] { return Window(nullptr) && Control(name, &box) && box.shown; })) << name;
    RunProgram("/usr/bin/xdotool", {"mousemove", std::to_string(box.x + box.w / 2), std::to_string(box.y + box.h / 2),
                                    "click", "1"});
  }
  // One screen pixel through import (the maximised frame sits at 0, 0).
  static Bgr Pixel(int x, int y) {
    const std::string out = RunProgram("/usr/bin/import", {"-window", "root", "-crop",
                                                           "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                                                           "-depth", "8", "txt:-"});
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("\\((\\d+),(\\d+),(\\d+)"))) return Bgr{1, 2, 3};
    return Bgr{static_cast<uint8_t>(std::stoi(m[3])), static_cast<uint8_t>(std::stoi(m[2])),
               static_cast<uint8_t>(std::stoi(m[1]))};
  }
  static bool Near(Bgr a, Bgr b) {
    return std::abs(a.r - b.r) <= 24 && std::abs(a.g - b.g) <= 24 && std::abs(a.b - b.b) <= 24;
  }
  // The quadrant centres of a w x h picture fitted (never enlarged) and
  // centred in the edit view match the colours, top-left, top-right,
  // bottom-left, bottom-right; polled, as the paint follows the dump.
  bool QuadrantsAre(int w, int h, const std::vector<Bgr>& want, std::string* seen) {
    Box view;
    if (!Control("photoviewerEDIT", &view)) return false;
    const double s = std::min({1.0, static_cast<double>(view.w) / w, static_cast<double>(view.h) / h});
    const double cx = view.x + view.w / 2.0, cy = view.y + view.h / 2.0, dx = w * s / 4, dy = h * s / 4;
    const int px[4][2] = {{int(cx - dx), int(cy - dy)}, {int(cx + dx), int(cy - dy)},
                          {int(cx - dx), int(cy + dy)}, {int(cx + dx), int(cy + dy)}};
    bool all = true;
    seen->clear();
    for (int i = 0; i < 4; ++i) {
      const Bgr p = Pixel(px[i][0], px[i][1]);
      *seen += "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ") ";
      all = all && Near(p, want[i]);
    }
    return all;
  }
  bool WaitQuadrants(int w, int h, const std::vector<Bgr>& want, std::string* seen) {
    return WaitUntil([&] { return QuadrantsAre(w, h, want, seen); });
  }
  bool Ended() const {
    std::ifstream stat("/proc/" + std::to_string(viewer.pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    return text.empty() || (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z');
  }
  int CloseAndWait() {
    Click("_closeWin");
    if (!WaitUntil([&] { return Ended(); })) {
      viewer.Kill(SIGKILL);
      viewer.Wait();
      return -1;
    }
    return viewer.Wait();
  }
  fs::path Folder(const char* name, int orientation) {
    const fs::path dir = root() / name;
    fs::create_directories(dir);
    EXPECT_TRUE(test::Save(test::Quadrants(800, 600), dir / "a.jpg", LUMO_FORMAT_JPEG));
    if (orientation) test::AddOrientation(dir / "a.jpg", orientation);
    EXPECT_TRUE(test::Save(test::Quadrants(400, 300), dir / "b.png", LUMO_FORMAT_PNG));
    test::WriteAll(dir / "c.gif", "GIF89a");
    test::WriteAll(dir / "d.txt", "text");
    EXPECT_TRUE(test::Save(test::PhotoLike(320, 240, 4), dir / "e.JPEG", LUMO_FORMAT_JPEG));
    return dir;
  }

  PrivateXvfb xvfb;
  OutputChild viewer;
  fs::path program, dump;
};

const std::vector<Bgr> kUpright{test::kRed, test::kGreen, test::kBlue, test::kWhite};

TEST_F(ViewPageX11Test, ShowsThePictureFittedAndCentredTurnsThroughTheFolderAndDeletesToTheTrash) {
  const fs::path dir = Folder("pics", 0);
  ASSERT_TRUE(Start(dir / "a.jpg"));
  ASSERT_TRUE(WaitText("_txtpicsize", "800x600像素")) << Dump() << viewer.seen;
  std::string caption;
  ASSERT_TRUE(Window(&caption));
  EXPECT_EQ(caption, "Craftory图片查看");
  EXPECT_TRUE(HasText("_txtPicName", "a.jpg"));
  EXPECT_TRUE(HasText("_txtPicIdx", "1/3"));
  const std::string list = ReadBytes(root() / "AppData" / "Zentrix" / "CraftoryTMT" / "PicPath.xml");
  for (const char* name : {"a.jpg", "b.png", "e.JPEG"})
    EXPECT_NE(list.find("<FilePath>" + (dir / name).string() + "</FilePath>"), std::string::npos) << list;
  EXPECT_EQ(list.find("c.gif"), std::string::npos);
  std::string seen;
  EXPECT_TRUE(WaitQuadrants(800, 600, kUpright, &seen)) << seen;

  // The wheel over the picture zooms it (1:1 to 1.2 and back); over the
  // strip it does not. Left of the picture's edge at 1:1, inside it at 1.2.
  Box view, strip;
  ASSERT_TRUE(Control("photoviewerEDIT", &view) && Control("tempgrid_thumb", &strip));
  const int cx = view.x + view.w / 2, cy = view.y + view.h / 2;
  auto wheel = [](int x, int y, const char* button) {
    RunProgram("/usr/bin/xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", button});
  };
  EXPECT_FALSE(Near(Pixel(cx - 440, cy - 100), test::kRed));
  wheel(cx, cy, "4");
  EXPECT_TRUE(WaitUntil([&] { return Near(Pixel(cx - 440, cy - 100), test::kRed); }));
  wheel(strip.x + strip.w / 2, strip.y + strip.h / 2, "5");
  wheel(cx, cy, "5");
  EXPECT_TRUE(WaitUntil([&] { return !Near(Pixel(cx - 440, cy - 100), test::kRed); }));

  // The plug-in and print menus open in windows of their own at their
  // buttons' left edges; Escape closes them.
  for (const char* button : {"_btn_plug1", "_btn_lantch"}) {
    Box anchor;
    ASSERT_TRUE(Control(button, &anchor));
    Click(button);
    std::smatch m;
    EXPECT_TRUE(WaitUntil([&] {
      const std::string text = Dump();
      return std::regex_search(text, m, std::regex("\nwindow 0x[0-9a-f]+ (-?\\d+) (-?\\d+) \\d+ \\d+ menu\n")) &&
             std::abs(std::stoi(m[1]) - anchor.x) <= 2 && std::stoi(m[2]) < anchor.y;
    })) << button << "\n" << Dump();
    RunProgram("/usr/bin/xdotool", {"key", "Escape"});
    EXPECT_TRUE(WaitUntil([&] { return Dump().find(" menu\n") == std::string::npos; })) << button;
  }

  Click("photoviewer_next");
  ASSERT_TRUE(WaitText("_txtPicIdx", "2/3"));
  EXPECT_TRUE(WaitText("_txtPicName", "b.png"));
  ASSERT_TRUE(WaitText("_txtpicsize", "400x300像素"));
  // At 1:1: the quadrant centres lie 100 and 75 pixels from the view's centre.
  EXPECT_TRUE(WaitQuadrants(400, 300, kUpright, &seen)) << seen;
  Click("photoviewer_next");
  ASSERT_TRUE(WaitText("_txtPicIdx", "3/3"));
  Click("photoviewer_next");
  ASSERT_TRUE(WaitText("_txtPicIdx", "1/3"));
  EXPECT_TRUE(WaitText("_txtPicName", "a.jpg"));

  // A click on a thumbnail opens its picture (cells of 130 pixels).
  auto clickCell = [&](int index) {
    RunProgram("/usr/bin/xdotool", {"mousemove", std::to_string(strip.x + 130 * index + 65),
                                    std::to_string(strip.y + 50), "click", "1"});
  };
  clickCell(1);
  ASSERT_TRUE(WaitText("_txtPicName", "b.png"));
  EXPECT_TRUE(WaitText("_txtPicIdx", "2/3"));
  clickCell(0);
  ASSERT_TRUE(WaitText("_txtPicName", "a.jpg"));

  Click("photoviewer_prev");
  ASSERT_TRUE(WaitText("_txtPicName", "e.JPEG"));
  Click("_btn_del");
  ASSERT_TRUE(WaitText("_txtPicIdx", "2/2")) << Dump();
  EXPECT_FALSE(fs::exists(dir / "e.JPEG"));
  EXPECT_TRUE(fs::exists(root() / "AppData" / "Trash" / "files" / "e.JPEG"));
  EXPECT_TRUE(fs::exists(root() / "AppData" / "Trash" / "info" / "e.JPEG.trashinfo"));
  EXPECT_EQ(CloseAndWait(), 0) << viewer.seen;
  EXPECT_EQ(viewer.seen.find("Sanitizer"), std::string::npos) << viewer.seen;
}

TEST_F(ViewPageX11Test, ExifOrientationShowsThePictureUprightAndTurnsStayInMemory) {
  const fs::path dir = Folder("turned", 6);
  const std::string before = ReadBytes(dir / "a.jpg");
  ASSERT_TRUE(Start(dir / "a.jpg"));
  ASSERT_TRUE(WaitText("_txtpicsize", "600x800像素")) << Dump() << viewer.seen;
  // A clockwise quarter turn of red, green over blue, white.
  const std::vector<Bgr> once{test::kBlue, test::kRed, test::kWhite, test::kGreen};
  std::string seen;
  EXPECT_TRUE(WaitQuadrants(600, 800, once, &seen)) << seen;
  Click("_btn_rotate_right");
  ASSERT_TRUE(WaitText("_txtpicsize", "800x600像素"));
  const std::vector<Bgr> twice{test::kWhite, test::kBlue, test::kGreen, test::kRed};
  EXPECT_TRUE(WaitQuadrants(800, 600, twice, &seen)) << seen;
  for (const char* size : {"600x800像素", "800x600像素", "600x800像素"}) {
    Click("_btn_rotate_right");
    ASSERT_TRUE(WaitText("_txtpicsize", size)) << size;
  }
  EXPECT_TRUE(WaitQuadrants(600, 800, once, &seen)) << seen;
  EXPECT_EQ(CloseAndWait(), 0) << viewer.seen;
  EXPECT_EQ(ReadBytes(dir / "a.jpg"), before);
  EXPECT_EQ(viewer.seen.find("Sanitizer"), std::string::npos) << viewer.seen;
}

TEST_F(ViewPageX11Test, BadFilesInTheFolderLeaveTheGoodPicturesShown) {
  const fs::path dir = root() / "bad";
  fs::create_directories(dir);
  test::WriteAll(dir / "x.jpg", "this is text");
  ASSERT_TRUE(test::Save(test::Quadrants(800, 600), dir / "good.jpg", LUMO_FORMAT_JPEG));
  const std::string whole = ReadBytes(dir / "good.jpg");
  test::WriteAll(dir / "cut.jpg", whole.substr(0, whole.size() / 3));
  test::WriteAll(dir / "huge.png", test::PngClaiming(60000, 60000));
  // cut.jpg, good.jpg, huge.png, x.jpg
  ASSERT_TRUE(Start(dir / "x.jpg"));
  ASSERT_TRUE(WaitText("_txtPicIdx", "4/4")) << Dump() << viewer.seen;
  Click("photoviewer_prev");
  ASSERT_TRUE(WaitText("_txtPicName", "huge.png"));
  Click("photoviewer_prev");
  ASSERT_TRUE(WaitText("_txtpicsize", "800x600像素"));
  EXPECT_TRUE(HasText("_txtPicName", "good.jpg"));
  std::string seen;
  EXPECT_TRUE(WaitQuadrants(800, 600, kUpright, &seen)) << seen;
  Click("photoviewer_prev");
  ASSERT_TRUE(WaitText("_txtPicName", "cut.jpg"));
  EXPECT_EQ(CloseAndWait(), 0) << viewer.seen;
  EXPECT_EQ(viewer.seen.find("Sanitizer"), std::string::npos) << viewer.seen;
}

// Edit mode from the command line on a picture whose values lie in 100-150:
// automatic levels spread it, the save question keeps the window on Cancel
// and Escape and ends it on No; restore leaves nothing to ask.
class EditModeX11Test : public ViewPageX11Test {
 protected:
  // Left half 100, right half 150, in every channel.
  fs::path LowPicture() {
    test::Rows rows{400, 300, {}};
    rows.bytes.assign(static_cast<size_t>(rows.Stride()) * rows.height, 0);
    for (int y = 0; y < rows.height; ++y)
      for (int x = 0; x < rows.width; ++x) std::fill_n(rows.At(x, y), 3, x < 200 ? 100 : 150);
    const fs::path dir = root() / "low";
    fs::create_directories(dir);
    EXPECT_TRUE(test::Save(rows, dir / "low.png", LUMO_FORMAT_PNG));
    return dir / "low.png";
  }
  // The darkest and brightest spots of the picture at 1:1 in the edit view.
  bool SpotsAre(int dark, int bright, std::string* seen) {
    Box view;
    if (!Control("photoviewerEDIT", &view)) return false;
    const int cx = view.x + view.w / 2, cy = view.y + view.h / 2;
    const Bgr d = Pixel(cx - 100, cy), b = Pixel(cx + 100, cy);
    *seen = std::to_string(d.r) + "," + std::to_string(d.g) + "," + std::to_string(d.b) + " / " +
            std::to_string(b.r) + "," + std::to_string(b.g) + "," + std::to_string(b.b);
    auto grey = [](int v) { return Bgr{uint8_t(v), uint8_t(v), uint8_t(v)}; };
    return Near(d, grey(dark)) && Near(b, grey(bright));
  }
  bool WaitSpots(int dark, int bright, std::string* seen) {
    return WaitUntil([&] { return SpotsAre(dark, bright, seen); });
  }
  bool QuestionShown() {
    Box yes;
    return Control("butn_Y", &yes) && yes.shown;
  }
};

TEST_F(EditModeX11Test, AutomaticLevelsAndTheSaveQuestion) {
  const fs::path picture = LowPicture();
  ASSERT_TRUE(Start(picture, {"-edit", "true"}));
  ASSERT_TRUE(WaitText("_txtpicsize", "400x300像素")) << Dump() << viewer.seen;
  std::string seen;
  ASSERT_TRUE(WaitSpots(100, 150, &seen)) << seen;
  Click("_btn_AutoEnhance");
  EXPECT_TRUE(WaitSpots(0, 255, &seen)) << seen;

  Click("_closeWin");
  ASSERT_TRUE(WaitUntil([&] { return QuestionShown(); })) << Dump();
  Click("butn_cancel");
  EXPECT_TRUE(WaitUntil([&] { return !QuestionShown(); }));
  EXPECT_FALSE(Ended());
  EXPECT_TRUE(WaitSpots(0, 255, &seen)) << "Cancel keeps the adjusted picture: " << seen;

  Click("_closeWin");
  ASSERT_TRUE(WaitUntil([&] { return QuestionShown(); }));
  RunProgram("/usr/bin/xdotool", {"key", "Escape"});
  EXPECT_TRUE(WaitUntil([&] { return !QuestionShown(); }));
  EXPECT_FALSE(Ended());
  EXPECT_TRUE(WaitSpots(0, 255, &seen)) << "Escape keeps the adjusted picture: " << seen;

  Click("_closeWin");
  ASSERT_TRUE(WaitUntil([&] { return QuestionShown(); }));
  Click("butn_N");
  EXPECT_TRUE(WaitUntil([&] { return Ended(); }));
  EXPECT_EQ(viewer.Wait(), 0);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(picture.parent_path())) files.push_back(e.path());
  EXPECT_EQ(files, std::vector<fs::path>{picture}) << "nothing was written";
}

TEST_F(EditModeX11Test, RestoreShowsTheSourceAndClosingAsksNothing) {
  const fs::path picture = LowPicture();
  ASSERT_TRUE(Start(picture, {"-edit", "true"}));
  ASSERT_TRUE(WaitText("_txtpicsize", "400x300像素")) << Dump() << viewer.seen;
  std::string seen;
  Click("_btn_AutoEnhance");
  ASSERT_TRUE(WaitSpots(0, 255, &seen)) << seen;
  Click("_btn_restorepic");
  EXPECT_TRUE(WaitSpots(100, 150, &seen)) << seen;
  EXPECT_EQ(CloseAndWait(), 0);
  EXPECT_FALSE(QuestionShown());
}

// "_btn_QQ": the current picture fitted into 200 x 200 on the clipboard as
// image/png, then the success box.
TEST_F(EditModeX11Test, CopyPutsTheFittedPictureOnTheClipboard) {
  if (!PrivateXvfb::Have({"/usr/bin/xclip", "/usr/bin/identify"})) GTEST_SKIP() << "xclip or identify missing";
  struct Case {
    int w, h;
    const char* size;
  };
  for (const Case& c : {Case{1000, 500, "200x100"}, Case{50, 40, "200x160"}}) {
    SCOPED_TRACE(c.size);
    const fs::path dir = root() / ("qq" + std::to_string(c.w));
    fs::create_directories(dir);
    ASSERT_TRUE(test::Save(test::Quadrants(c.w, c.h), dir / "q.png", LUMO_FORMAT_PNG));
    ASSERT_TRUE(Start(dir / "q.png"));
    ASSERT_TRUE(WaitText("_txtpicsize", std::to_string(c.w) + "x" + std::to_string(c.h) + "像素")) << Dump();
    Click("_btn_QQ");
    ASSERT_TRUE(WaitUntil([&] { return HasText("txt_Dialog", "图片复制成功，请直接在QQ聊天窗口粘贴(Ctrl+V)即可。"); }))
        << Dump();
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    const std::string targets = RunProgram("/usr/bin/xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"});
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    const fs::path png = dir / "board.png";
    RunProgram("/bin/sh", {"-c", "/usr/bin/xclip -selection clipboard -t image/png -o > '" + png.string() + "'"});
    EXPECT_NE(RunProgram("/usr/bin/identify", {png.string()}).find(std::string(" ") + c.size + " "), std::string::npos);
    Click("butn_ok");
    EXPECT_EQ(CloseAndWait(), 0);
  }
}

// "_btn_OPEN": the engine's open dialog with the picture types; a typed
// path and Enter opens that picture in the page.
TEST_F(EditModeX11Test, OpenDialogOpensTheTypedPicture) {
  const fs::path dir = root() / "open";
  fs::create_directories(dir);
  ASSERT_TRUE(test::Save(test::Quadrants(80, 60), dir / "a.jpg", LUMO_FORMAT_JPEG));
  ASSERT_TRUE(test::Save(test::Quadrants(40, 30), dir / "b.png", LUMO_FORMAT_PNG));
  test::WriteAll(dir / "c.txt", "text");
  ASSERT_TRUE(Start(dir / "a.jpg"));
  ASSERT_TRUE(WaitText("_txtPicName", "a.jpg")) << Dump();
  Click("_btn_OPEN");
  // The dialog: a window of its own with the picture types first.
  ASSERT_TRUE(WaitUntil([&] { return Dump().find("\nitemtext 1136 所有支持的图片格式\n") != std::string::npos; }))
      << Dump();
  RunProgram("/usr/bin/xdotool", {"type", (dir / "b.png").string()});
  RunProgram("/usr/bin/xdotool", {"key", "Return"});
  EXPECT_TRUE(WaitText("_txtPicName", "b.png")) << Dump();
  EXPECT_EQ(CloseAndWait(), 0);
}

}  // namespace
}  // namespace viewpage

// The view page in the installed viewer under a private Xvfb of 1920 x 1080:
// controls found through the engine's dump, driven with xdotool, pixels
// read back with import.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/ChildProcess.h"
#include "support/ProgramDriver.h"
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

using Box = viewer_test::DumpedControl;
using viewer_test::WaitUntil;

class ViewPageX11Test : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    if (!PrivateXvfb::Have({"/usr/bin/xdotool", "/usr/bin/import"})) GTEST_SKIP() << "Xvfb, xdotool or import missing";
    ASSERT_TRUE(xvfb.Start("1920x1080x24")) << "Xvfb did not start";
    program = File("prog");
    viewer_test::MakeProgramFolder(program, VISTELLE_PROGRAM, VISTELLE_PZ4DLL, VISTELLE_DATA, "#!/bin/sh\nexit 0\n");
    fs::copy(fs::path(VISTELLE_DATA) / "ui", program / "ui", fs::copy_options::recursive);
    // The dialogs' layouts and the adjustment library, installed beside the viewer's.
    fs::copy(fs::path(VISTELLE_DATA) / "uilayer" / "ui", program / "ui",
             fs::copy_options::skip_existing | fs::copy_options::recursive);
    fs::copy_file(VISTELLE_NEGAFIX, program / "libNegafix.so");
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
    std::vector<std::string> args{"/p", "Vistelle", "-AssetFilePath", picture.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return viewer_test::StartProgram(viewer, program, dump, VISTELLE_LIBRARY_PATH, args);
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
  bool Control(const std::string& name, Box* box) const { return viewer_test::FindControl(dump, name, box); }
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
  bool Ended() const { return viewer_test::HasEnded(viewer); }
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
  // buttons' left edges, the plug-in menu below its button, the print menu
  // above its; Escape closes them.
  for (const char* button : {"_btn_plug1", "_btn_lantch"}) {
    Box anchor;
    ASSERT_TRUE(Control(button, &anchor));
    const bool below = std::string(button) == "_btn_plug1";
    Click(button);
    std::smatch m;
    EXPECT_TRUE(WaitUntil([&] {
      const std::string text = Dump();
      return std::regex_search(text, m, std::regex("\nwindow 0x[0-9a-f]+ (-?\\d+) (-?\\d+) \\d+ \\d+ menu\n")) &&
             std::abs(std::stoi(m[1]) - anchor.x) <= 2 &&
             (below ? std::stoi(m[2]) == anchor.y + anchor.h : std::stoi(m[2]) < anchor.y);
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


// Saving through "_btn_save" and the engine's save dialog. The sources come
// from cjpeg with tags set by exiftool; the results are read back with
// djpeg, identify, exiftool and compared with jpegtran.
class SaveX11Test : public EditModeX11Test {
 protected:
  void SetUp() override {
    EditModeX11Test::SetUp();
    if (IsSkipped()) return;
    if (!PrivateXvfb::Have({"/usr/bin/cjpeg", "/usr/bin/djpeg", "/usr/bin/jpegtran", "/usr/bin/exiftool",
                            "/usr/bin/identify"}))
      GTEST_SKIP() << "the JPEG tools are missing";
  }
  fs::path Source(const fs::path& dir, int w, int h, int orientation, const std::string& name = "IMG_1.JPG",
                  const std::string& date = "2010:12:31 23:59:58", const std::string& latitude = "48.5") {
    fs::create_directories(dir);
    const test::Rows rows = test::Quadrants(w, h);
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = rows.bytes.data() + static_cast<size_t>(y) * rows.Stride() + x * 3;
        ppm += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
      }
    test::WriteAll(dir / "src.ppm", ppm);
    test::WriteAll(dir / name, RunProgram("/usr/bin/cjpeg", {"-quality", "85", (dir / "src.ppm").string()}));
    fs::remove(dir / "src.ppm");
    RunProgram("/usr/bin/exiftool", {"-q", "-overwrite_original", "-Make=Probe", "-DateTimeOriginal=" + date,
                                     "-GPSLatitude=" + latitude, "-GPSLatitudeRef=N",
                                     "-Orientation#=" + std::to_string(orientation), (dir / name).string()});
    return dir / name;
  }
  // "_btn_save", the proposed name in the dialog's name box, then the name
  // typed over all of it and Enter; true once the JPEG is there whole.
  bool SaveAs(const std::string& typed, const fs::path& written, const std::string& proposedName = "IMG_1(美化后).JPG") {
    Click("_btn_save");
    if (!WaitUntil([&] { return Dump().find("\nitemtext 1136 JPEG (*.jpg;*.jpeg)\n") != std::string::npos; }))
      return false;
    proposed = Dump().find("\nitemtext 1152 " + proposedName + "\n") != std::string::npos;
    // The dump lists the dialog once it is shown; the keyboard comes to it
    // only once the server has mapped it.
    std::smatch m;
    const std::string text = Dump();
    if (!std::regex_search(text, m, std::regex("window 0x([0-9a-f]+) -?\\d+ -?\\d+ \\d+ \\d+ (Save As|另存为)\n")))
      return false;
    const unsigned long dialog = std::stoul(m[1], nullptr, 16);
    if (!WaitUntil([&] {
          return std::strtoul(RunProgram("/usr/bin/xdotool", {"getwindowfocus"}).c_str(), nullptr, 10) == dialog;
        }))
      return false;
    RunProgram("/usr/bin/xdotool", {"key", "ctrl+a"});
    RunProgram("/usr/bin/xdotool", {"type", typed});
    RunProgram("/usr/bin/xdotool", {"key", "Return"});
    return WaitUntil([&] {
      return fs::exists(written) && !RunProgram("/usr/bin/djpeg", {"-ppm", written.string()}).empty();
    });
  }
  // A control of a window of its own (the dump gives it in that window's
  // coordinates): true once clicked.
  bool ClickIn(const std::string& caption, const std::string& name) {
    std::smatch w, c;
    const std::string text = Dump();
    if (!std::regex_search(text, w, std::regex("window 0x[0-9a-f]+ (-?\\d+) (-?\\d+) \\d+ \\d+ " + caption + "\n")))
      return false;
    const std::string rest = w.suffix().str().substr(0, w.suffix().str().find("\nwindow "));
    if (!std::regex_search(rest, c, std::regex("control " + name + " \\S+ (-?\\d+) (-?\\d+) (\\d+) (\\d+) 1\n")))
      return false;
    const int x = std::stoi(w[1]) + std::stoi(c[1]) + std::stoi(c[3]) / 2, y = std::stoi(w[2]) + std::stoi(c[2]) + std::stoi(c[4]) / 2;
    RunProgram("/usr/bin/xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    return true;
  }
  // The folder's file names, one a line: where a save went instead.
  static std::string Listing(const fs::path& dir) {
    std::string names;
    for (const auto& entry : fs::directory_iterator(dir)) names += entry.path().filename().string() + "\n";
    return names;
  }
  static std::string Pixels(const fs::path& jpeg) { return RunProgram("/usr/bin/djpeg", {"-ppm", jpeg.string()}); }
  // The colour at a point of a decoded P6 picture, as "r,g,b".
  static Bgr At(const std::string& ppm, int x, int y) {
    std::smatch m;
    if (!std::regex_search(ppm, m, std::regex("^P6\\s+(\\d+)\\s+(\\d+)\\s+255\\s"))) return Bgr{1, 2, 3};
    const size_t i = m[0].length() + (static_cast<size_t>(y) * std::stoi(m[1]) + x) * 3;
    return Bgr{static_cast<uint8_t>(ppm[i + 2]), static_cast<uint8_t>(ppm[i + 1]), static_cast<uint8_t>(ppm[i])};
  }
  bool proposed = false;
};

// An adjusted picture: "result.png" becomes result.jpg at quality 90 with
// the source's tags and Orientation 1, upright as the viewer showed it.
TEST_F(SaveX11Test, AdjustedPictureIsSavedWithTheSourcesMetadata) {
  struct Case {
    int orientation;
    const char* size;
    std::vector<Bgr> quadrants;
  };
  for (const Case& c : {Case{1, "1600x1200", kUpright},
                        Case{6, "1200x1600", {test::kBlue, test::kRed, test::kWhite, test::kGreen}}}) {
    SCOPED_TRACE(c.orientation);
    const fs::path dir = root() / ("adjusted" + std::to_string(c.orientation));
    const fs::path source = Source(dir, 1600, 1200, c.orientation);
    const std::string before = ReadBytes(source);
    ASSERT_TRUE(Start(source, {"-edit", "true"}));
    ASSERT_TRUE(WaitText("_txtpicsize", std::string(c.size) + "像素")) << Dump() << viewer.seen;
    Click("_btn_AutoEnhance");
    ASSERT_TRUE(SaveAs("result.png", dir / "result.jpg")) << Dump();
    EXPECT_TRUE(proposed) << Dump();
    EXPECT_FALSE(fs::exists(dir / "result.png"));
    const fs::path result = dir / "result.jpg";
    EXPECT_EQ(RunProgram("/usr/bin/identify", {"-format", "%wx%h %Q", result.string()}), std::string(c.size) + " 90");
    const std::string ppm = Pixels(result);
    const int w = c.orientation == 6 ? 1200 : 1600, h = c.orientation == 6 ? 1600 : 1200;
    const int at[4][2] = {{w / 4, h / 4}, {w * 3 / 4, h / 4}, {w / 4, h * 3 / 4}, {w * 3 / 4, h * 3 / 4}};
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(Near(At(ppm, at[i][0], at[i][1]), c.quadrants[i])) << i;
    const std::string tags = RunProgram("/usr/bin/exiftool", {"-S", "-n", result.string()});
    for (const char* line : {"Make: Probe\n", "DateTimeOriginal: 2010:12:31 23:59:58\n", "GPSLatitude: 48.5\n",
                             "Orientation: 1\n"})
      EXPECT_NE(tags.find(line), std::string::npos) << line << tags;
    EXPECT_EQ(ReadBytes(source), before);
    // Saved: closing has nothing left to ask.
    Click("_closeWin");
    const bool asked = WaitUntil([&] { return Ended() || QuestionShown(); }) && QuestionShown();
    EXPECT_FALSE(asked) << Dump();
    if (asked) Click("butn_N");
    EXPECT_TRUE(WaitUntil([&] { return Ended(); }));
    viewer.Wait();
  }
}

// After moving on to the folder's next picture, the save proposes that
// picture's name and carries its tags, not those of the one first opened.
TEST_F(SaveX11Test, TheSaveFollowsThePictureMovedTo) {
  const fs::path dir = root() / "moved";
  const fs::path a = Source(dir, 160, 120, 1, "a.jpg", "2001:01:01 01:01:01", "11.5");
  // Turned half round: shown upright, its top left is white where a's is red.
  Source(dir, 160, 120, 3, "b.jpg", "2002:02:02 02:02:02", "22.5");
  ASSERT_TRUE(Start(a, {"-edit", "true"}));
  ASSERT_TRUE(WaitText("_txtPicName", "a.jpg")) << Dump() << viewer.seen;
  Click("photoviewer_next");
  ASSERT_TRUE(WaitText("_txtPicName", "b.jpg")) << Dump();
  ASSERT_TRUE(WaitText("_txtpicsize", "160x120像素")) << Dump();
  // The name and size come from the file's header; a person acts once the
  // picture itself shows (a click before that finds no picture to save).
  Bgr topLeft{};
  ASSERT_TRUE(WaitUntil([&] {
    Box view;
    if (!Control("photoviewerEDIT", &view)) return false;
    topLeft = Pixel(view.x + view.w / 2 - 20, view.y + view.h / 2 - 15);
    return Near(topLeft, test::kWhite);
  })) << int(topLeft.r) << "," << int(topLeft.g) << "," << int(topLeft.b);
  Click("_btn_AutoEnhance");
  ASSERT_TRUE(SaveAs("out.jpg", dir / "out.jpg", "b(美化后).jpg")) << Dump() << Listing(dir);
  EXPECT_TRUE(proposed) << Dump();
  const std::string tags = RunProgram("/usr/bin/exiftool", {"-S", "-n", (dir / "out.jpg").string()});
  for (const char* line : {"DateTimeOriginal: 2002:02:02 02:02:02\n", "GPSLatitude: 22.5\n"})
    EXPECT_NE(tags.find(line), std::string::npos) << line << tags;
  // Saved: closing has nothing left to ask.
  Click("_closeWin");
  const bool asked = WaitUntil([&] { return Ended() || QuestionShown(); }) && QuestionShown();
  EXPECT_FALSE(asked) << Dump();
  if (asked) Click("butn_N");
  EXPECT_TRUE(WaitUntil([&] { return Ended(); }));
  viewer.Wait();
}

// One turn to the right, then save: jpegtran's perfect turn of the source,
// its tags kept with Orientation 1. A source whose edge blocks forbid it is
// saved turned at quality 90.
TEST_F(SaveX11Test, TurnedPictureIsSavedLosslessly) {
  struct Case {
    int w, h;
    bool lossless;
  };
  for (const Case& c : {Case{1600, 1200, true}, Case{1001, 601, false}}) {
    SCOPED_TRACE(c.w);
    const fs::path dir = root() / ("turned" + std::to_string(c.w));
    const fs::path source = Source(dir, c.w, c.h, 1);
    ASSERT_TRUE(Start(source));
    const std::string turnedSize = std::to_string(c.h) + "x" + std::to_string(c.w);
    ASSERT_TRUE(WaitText("_txtpicsize", std::to_string(c.w) + "x" + std::to_string(c.h) + "像素")) << Dump();
    Click("_btn_rotate_right");
    ASSERT_TRUE(WaitText("_txtpicsize", turnedSize + "像素")) << Dump();
    ASSERT_TRUE(SaveAs("out.jpg", dir / "out.jpg")) << Dump();
    const fs::path out = dir / "out.jpg";
    const std::string tags = RunProgram("/usr/bin/exiftool", {"-S", "-n", out.string()});
    EXPECT_NE(tags.find("Make: Probe\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("Orientation: 1\n"), std::string::npos) << tags;
    if (c.lossless) {
      test::WriteAll(dir / "ref.jpg",
                     RunProgram("/usr/bin/jpegtran", {"-rotate", "90", "-perfect", "-copy", "all", source.string()}));
      const std::string mine = Pixels(out), theirs = Pixels(dir / "ref.jpg");
      ASSERT_FALSE(theirs.empty());
      EXPECT_TRUE(mine == theirs) << "the pixels differ from jpegtran's turn";
      EXPECT_EQ(RunProgram("/usr/bin/identify", {"-format", "%Q", out.string()}),
                RunProgram("/usr/bin/identify", {"-format", "%Q", source.string()}));
    } else {
      EXPECT_EQ(RunProgram("/usr/bin/identify", {"-format", "%wx%h %Q", out.string()}), turnedSize + " 90");
      const std::string ppm = Pixels(out);
      // Turned clockwise: blue, red / white, green.
      EXPECT_TRUE(Near(At(ppm, c.h / 4, c.w / 4), test::kBlue));
      EXPECT_TRUE(Near(At(ppm, c.h * 3 / 4, c.w * 3 / 4), test::kGreen));
    }
    // The turn was saved: closing has nothing to ask.
    Click("_closeWin");
    EXPECT_TRUE(WaitUntil([&] { return Ended(); })) << Dump();
    EXPECT_EQ(viewer.Wait(), 0);
  }
}

// Saving over an existing result asks first, in a box of its own: the
// dialog asks about a typed ".jpg" name; the frame asks when a typed other
// extension becomes an existing ".jpg" file. No leaves the file alone.
TEST_F(SaveX11Test, ReplacingAnExistingResultIsAskedFirst) {
  const fs::path dir = root() / "replace";
  const fs::path source = Source(dir, 1600, 1200, 1), result = dir / "result.jpg";
  ASSERT_TRUE(Start(source));
  ASSERT_TRUE(WaitText("_txtpicsize", "1600x1200像素")) << Dump();
  Click("_btn_rotate_right");
  ASSERT_TRUE(WaitText("_txtpicsize", "1200x1600像素")) << Dump();
  struct Case {
    const char* typed;
    bool yes;
  };
  for (const Case& c : {Case{"result.jpg", true}, Case{"result.png", false}, Case{"result.png", true}}) {
    SCOPED_TRACE(std::string(c.typed) + (c.yes ? " yes" : " no"));
    test::WriteAll(result, "old");
    Click("_btn_save");
    ASSERT_TRUE(WaitUntil([&] { return Dump().find("\nitemtext 1136 JPEG (*.jpg;*.jpeg)\n") != std::string::npos; }));
    RunProgram("/usr/bin/xdotool", {"key", "ctrl+a"});
    RunProgram("/usr/bin/xdotool", {"type", c.typed});
    RunProgram("/usr/bin/xdotool", {"key", "Return"});
    ASSERT_TRUE(WaitUntil([&] { return QuestionShown(); })) << Dump();
    // The question speaks the viewer's language, as its dialog does.
    EXPECT_NE(Dump().find("\ntext text result.jpg 已存在。"), std::string::npos) << Dump();
    EXPECT_EQ(ReadBytes(result), "old");
    ASSERT_TRUE(ClickIn("确认另存为", c.yes ? "butn_Y" : "butn_N")) << Dump();
    if (c.yes) {
      EXPECT_TRUE(WaitUntil([&] { return Pixels(result).size() > 1200 * 1600; }));
    } else {
      EXPECT_TRUE(WaitUntil([&] { return !QuestionShown(); }));
      EXPECT_EQ(ReadBytes(result), "old");
    }
    EXPECT_FALSE(fs::exists(dir / "result.png"));
  }
  // The turned picture was saved: closing has nothing to ask.
  Click("_closeWin");
  EXPECT_TRUE(WaitUntil([&] { return Ended(); })) << Dump();
  EXPECT_EQ(viewer.Wait(), 0);
}

}  // namespace
}  // namespace viewpage

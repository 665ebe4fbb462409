// The view page in the installed viewer as a person uses it: pictures opened
// from the command line and through the Open dialog, moved through with the
// buttons and the keys, turned, deleted, one that cannot be decoded; what the
// header names is compared with the screen and with a decode of that file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "tests/person/ViewerPerson.h"
#include "testing/ChildProcess.h"
#include "testing/PersonDriver.h"
#include "tests/PictureFixtures.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"

namespace viewpage {
namespace {

namespace fs = std::filesystem;
using test::Bgr;
using zx::testing::DumpedControl;
using zx::testing::DumpedWindow;
using zx::testing::PersonDriver;
using zx::testing::PersonProgram;
using zx::testing::ScreenBox;

constexpr int kW = 320, kH = 240;  // every test picture: shown at 1:1 in the view
const Bgr kColours[] = {{40, 40, 200},  {40, 200, 40},  {200, 40, 40},  {40, 200, 200}, {200, 40, 200},
                        {200, 200, 40}, {90, 140, 230}, {230, 90, 140}, {140, 230, 90}, {20, 20, 20}};

// A picture whose top half is one colour and bottom half another.
test::Rows Halves(Bgr top, Bgr bottom, int w = kW, int h = kH) {
  test::Rows r{w, h, {}};
  r.bytes.assign(static_cast<size_t>(r.Stride()) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Bgr c = y < h / 2 ? top : bottom;
      uint8_t* p = r.At(x, y);
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
  return r;
}

bool Near(const uint8_t* a, const uint8_t* b) {
  return std::abs(a[0] - b[0]) <= 24 && std::abs(a[1] - b[1]) <= 24 && std::abs(a[2] - b[2]) <= 24;
}

// A decoded picture's pixels, rows top first (screenshots and files alike).
using Pixels = viewpage_person::Shot;

class ViewPagePersonX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PersonDriver::Have({"openbox", "import"})) GTEST_SKIP() << "no program folder, Xvfb or X tools";
    person_ = std::make_unique<PersonDriver>();
    ASSERT_TRUE(person_->Start());
  }

  // A folder of pictures named `names`, each its own pair of colours from `first` on.
  fs::path Folder(const std::string& name, const std::vector<std::string>& names, int first) {
    const fs::path dir = person_->root() / name;
    fs::create_directories(dir);
    for (size_t i = 0; i < names.size(); ++i) {
      const Bgr top = kColours[(first + i) % 10], bottom = kColours[(first + i + 5) % 10];
      EXPECT_TRUE(test::Save(Halves(top, bottom), dir / names[i], LUMO_FORMAT_PNG)) << names[i];
    }
    return dir;
  }

  bool Start(const fs::path& picture) {
    viewer_ = person_->Run("Vistelle", {"/p", "Vistelle", "-AssetFilePath", picture.string()});
    return viewer_ && !person_->WaitManaged(*viewer_).empty();
  }

  // The frame's dump (the window with the page's name label).
  bool Frame(DumpedWindow* frame) const {
    DumpedControl c;
    return person_->FindControl("_txtPicName", frame, &c);
  }
  std::string Text(const std::string& name) const {
    DumpedWindow frame;
    return Frame(&frame) ? frame.Text(name) : "";
  }
  // The header once it names `name` at `index` ("2/3").
  bool WaitHeader(const std::string& name, const std::string& index) const {
    return PersonDriver::WaitUntil([&] { return Text("_txtPicName") == name && Text("_txtPicIdx") == index; });
  }
  bool Shown(const std::string& name) const {
    DumpedWindow frame;
    DumpedControl c;
    return person_->FindControl(name, &frame, &c) && c.shown;
  }
  ScreenBox OnScreen(const std::string& name) const {
    DumpedWindow frame;
    DumpedControl c;
    if (!person_->FindControl(name, &frame, &c)) return {};
    const ScreenBox at = person_->Geometry(frame.id);
    return {at.x + c.box.x, at.y + c.box.y, c.box.w, c.box.h};
  }
  bool Click(const std::string& name) const { return person_->ClickControl(name); }
  void Keys(const std::string& keys) const { person_->Keys({keys}); }

  // The save question over the frame, in the viewer's language.
  bool Asking() const {
    const std::string text = Text("txt_Dialog");
    return Shown("butn_N") && (text == "是否保存修改?" || text == "Save the changes?");
  }

  // The two points a quarter of the picture's height above and below the
  // view's centre, where a picture shown at 1:1 has its two colours.
  void Probes(int* x, int* yTop, int* yBottom) const {
    const ScreenBox view = OnScreen("photoviewerEDIT");
    *x = view.x + view.w / 2;
    *yTop = view.y + view.h / 2 - kH / 4;
    *yBottom = view.y + view.h / 2 + kH / 4;
  }
  // Whether the view shows `file` as a decode of it has it, right way up.
  bool ShowsFile(const fs::path& file, const std::string& shot) const {
    const Pixels want(file);
    if (!want.ok()) return false;
    bool same = false;
    PersonDriver::WaitUntil([&] {
      int x = 0, yt = 0, yb = 0;
      Probes(&x, &yt, &yb);
      const Pixels screen(person_->Screenshot(shot));
      same = screen.ok() && Near(screen.At(x, yt), want.At(kW / 2, kH / 4)) &&
             Near(screen.At(x, yb), want.At(kW / 2, 3 * kH / 4));
      return same;
    });
    return same;
  }
  // Whether the view shows no picture: both probes have the view's own
  // background (its corner, which no picture of ours reaches).
  bool ShowsNoPicture(const std::string& shot) const {
    bool empty = false;
    PersonDriver::WaitUntil([&] {
      int x = 0, yt = 0, yb = 0;
      Probes(&x, &yt, &yb);
      const ScreenBox view = OnScreen("photoviewerEDIT");
      const Pixels screen(person_->Screenshot(shot));
      const uint8_t* back = screen.ok() ? screen.At(view.x + 4, view.y + 4) : nullptr;
      empty = back && Near(screen.At(x, yt), back) && Near(screen.At(x, yb), back);
      return empty;
    });
    return empty;
  }

  // Opens `file` through "_btn_OPEN" and the engine's open dialog, typed;
  // the dialog starts in the current picture's folder.
  bool OpenThroughDialog(const fs::path& file, const fs::path& startFolder) {
    if (!Click("_btn_OPEN")) return false;
    if (!PersonDriver::WaitUntil([&] { return person_->DumpText().find("\nitemtext 1136 所有支持的图片格式\n") != std::string::npos; }))
      return false;
    const std::string folder = "\nitemtext 1091 " + fs::weakly_canonical(startFolder).string() + "\n";
    EXPECT_NE(person_->DumpText().find(folder), std::string::npos) << folder << person_->DumpText();
    for (const DumpedWindow& w : person_->Dump())
      if (w.caption == "打开" || w.caption == "Open") EXPECT_TRUE(person_->WaitFocused(w.id));
    person_->Type(file.string());
    Keys("Return");
    return true;
  }

  // Whether the strip's cells, left to right, show the thumbnails of
  // `files` in order: each cell's two halves have its own file's colours.
  bool StripShows(const std::vector<fs::path>& files, const std::string& shot, std::string* seen) const {
    std::vector<std::unique_ptr<Pixels>> want;
    for (const fs::path& f : files) {
      want.push_back(std::make_unique<Pixels>(f));
      if (!want.back()->ok()) return false;
    }
    return PersonDriver::WaitUntil([&] {
      DumpedWindow frame;
      if (!Frame(&frame)) return false;
      std::vector<ScreenBox> cells;
      for (const DumpedControl& c : frame.controls)
        if (c.name == "_frame" && c.shown) cells.push_back(c.box);
      std::sort(cells.begin(), cells.end(), [](const ScreenBox& a, const ScreenBox& b) { return a.x < b.x; });
      *seen = std::to_string(cells.size()) + " cells;";
      if (cells.size() != files.size()) return false;
      const ScreenBox at = person_->Geometry(frame.id);
      const Pixels screen(person_->Screenshot(shot));
      if (!screen.ok()) return false;
      bool all = true;
      for (size_t i = 0; i < cells.size(); ++i) {
        const int x = at.x + cells[i].x + cells[i].w / 2;
        const int yTop = at.y + cells[i].y + cells[i].h / 4, yBottom = at.y + cells[i].y + 3 * cells[i].h / 4;
        const bool same = Near(screen.At(x, yTop), want[i]->At(kW / 2, kH / 4)) &&
                          Near(screen.At(x, yBottom), want[i]->At(kW / 2, 3 * kH / 4));
        *seen += " " + files[i].filename().string() + (same ? " ok" : " wrong");
        all = all && same;
      }
      return all;
    });
  }

  // The picture's height on the screen: the rows down the view's middle
  // that differ from the background (`back`, else the view's corner).
  int ShownHeight(const std::string& shot, const uint8_t* back) const {
    const ScreenBox view = OnScreen("photoviewerEDIT");
    const Pixels screen(person_->Screenshot(shot));
    if (!screen.ok()) return -1;
    if (back == nullptr) back = screen.At(view.x + 4, view.y + 4);
    int n = 0;
    for (int y = view.y; y < view.y + view.h; ++y) n += Near(screen.At(view.x + view.w / 2, y), back) ? 0 : 1;
    return n;
  }
  // Each key in turn, and the height it shows the picture at.
  struct Zoom {
    const char* key;
    int height;
  };
  void ExpectZooms(const std::vector<Zoom>& zooms, const std::string& shot, const uint8_t* back) const {
    int step = 0;
    for (const Zoom& z : zooms) {
      Keys(z.key);
      int seen = 0;
      EXPECT_TRUE(PersonDriver::WaitUntil([&] {
        seen = ShownHeight(shot + std::to_string(step), back);
        return std::abs(seen - z.height) <= 3;
      })) << z.key << " gave " << seen << " rows, not " << z.height;
      ++step;
    }
  }

  // The strip's cells, left to right, whose margin (left of the thumbnail)
  // has the current picture's mark colour, as "0 2"; "" when none has.
  std::string MarkedCells(const std::string& shot) const {
    DumpedWindow frame;
    if (!Frame(&frame)) return "no frame";
    std::vector<ScreenBox> cells;
    for (const DumpedControl& c : frame.controls)
      if (c.name == "_frame" && c.shown) cells.push_back(c.box);
    std::sort(cells.begin(), cells.end(), [](const ScreenBox& a, const ScreenBox& b) { return a.x < b.x; });
    const ScreenBox at = person_->Geometry(frame.id);
    const Pixels screen(person_->Screenshot(shot));
    if (!screen.ok()) return "no screenshot";
    const uint8_t mark[3] = {0x80, 0x73, 0x6B};  // the frame's grip colour, blue green red
    std::string marked;
    for (size_t i = 0; i < cells.size(); ++i)
      if (Near(screen.At(at.x + cells[i].x - 3, at.y + cells[i].y + cells[i].h / 2), mark))
        marked += (marked.empty() ? "" : " ") + std::to_string(i);
    return marked;
  }
  bool WaitMarked(const std::string& cells, const std::string& shot) const {
    std::string seen;
    const bool ok = PersonDriver::WaitUntil([&] { return (seen = MarkedCells(shot)) == cells; });
    if (!ok) ADD_FAILURE() << "marked \"" << seen << "\", not \"" << cells << "\"";
    return ok;
  }

  // The picture's rectangle in the view (on the screen): from the view's
  // middle out to where the view's own background starts, across and down.
  ScreenBox PictureInView(const std::string& shot) const {
    const ScreenBox view = OnScreen("photoviewerEDIT");
    const Pixels screen(person_->Screenshot(shot));
    if (!screen.ok() || view.w <= 8 || view.h <= 8) return {};
    const uint8_t* back = screen.At(view.x + 4, view.y + 4);
    const int cx = view.x + view.w / 2, cy = view.y + view.h / 2;
    if (Near(screen.At(cx, cy), back)) return {};
    int left = cx, right = cx, top = cy, bottom = cy;
    while (left > view.x && !Near(screen.At(left - 1, cy), back)) --left;
    while (right < view.x + view.w - 1 && !Near(screen.At(right + 1, cy), back)) ++right;
    while (top > view.y && !Near(screen.At(cx, top - 1), back)) --top;
    while (bottom < view.y + view.h - 1 && !Near(screen.At(cx, bottom + 1), back)) ++bottom;
    return {left, top, right - left + 1, bottom - top + 1};
  }

  std::unique_ptr<PersonDriver> person_;
  PersonProgram* viewer_ = nullptr;
};

// The minimal GIF: one white pixel.
const char kGif[] =
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;";

// A GIF of another folder, through Open: the person is told it cannot be
// shown, and the page is in that folder, its header and view agreeing, and
// "previous" goes through that folder's pictures.
TEST_F(ViewPagePersonX11Test, OpenOfAnotherFoldersGifSaysSoAndPreviousShowsThatFoldersPicture) {
  const fs::path a = Folder("A", {"p1.png", "p2.png", "p3.png", "p4.png", "p5.png", "p6.png"}, 0);
  const fs::path b = Folder("B", {"b1.png", "b2.png", "b3.png"}, 6);
  test::WriteAll(b / "x.gif", std::string(kGif, sizeof kGif - 1));
  ASSERT_TRUE(Start(a / "p6.png"));
  ASSERT_TRUE(WaitHeader("p6.png", "6/6")) << person_->DumpText() << viewer_->Output();

  ASSERT_TRUE(OpenThroughDialog(b / "x.gif", a)) << person_->DumpText();
  std::string said;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    said = Text("txt_Dialog");
    return Shown("butn_ok") && said.find("x.gif") != std::string::npos;
  })) << person_->DumpText();
  EXPECT_TRUE(said.find("无法打开这张图片。") != std::string::npos ||
              said.find("Cannot open this picture.") != std::string::npos)
      << said;
  // Behind it, B's picture at the index held to B's list.
  EXPECT_TRUE(WaitHeader("b3.png", "3/3")) << person_->DumpText();
  ASSERT_TRUE(Click("butn_ok"));
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !Shown("butn_ok"); }));
  EXPECT_TRUE(ShowsFile(b / "b3.png", "b3-after-gif"));

  ASSERT_TRUE(Click("photoviewer_prev"));
  ASSERT_TRUE(WaitHeader("b2.png", "2/3")) << person_->DumpText() << viewer_->Output();
  EXPECT_TRUE(ShowsFile(b / "b2.png", "b2-after-previous"));
  EXPECT_TRUE(viewer_->Running()) << viewer_->Output();
  EXPECT_EQ(viewer_->Output().find("AddressSanitizer"), std::string::npos) << viewer_->Output();
}

// While the Open dialog is up the view keeps the picture, in the view and in
// edit mode: what the dialog leaves of it shows as before, where the dialog
// came up and moved aside as a person drags it; the dialog cancelled, the
// whole picture is still there.
TEST_F(ViewPagePersonX11Test, ThePictureStaysWhileTheOpenDialogIsUp) {
  // A picture larger than the dialog, so that some of it shows around it.
  const fs::path a = Folder("A", {"p1.png"}, 0);
  ASSERT_TRUE(test::Save(Halves(kColours[1], kColours[6], 2400, 1800), a / "p2.png", LUMO_FORMAT_PNG));
  ASSERT_TRUE(Start(a / "p2.png"));
  ASSERT_TRUE(WaitHeader("p2.png", "2/2")) << person_->DumpText() << viewer_->Output();

  for (const bool edit : {false, true}) {
    SCOPED_TRACE(edit ? "edit mode" : "view");
    const std::string shot = edit ? "edit-" : "view-";
    if (edit) {
      ASSERT_TRUE(viewpage_person::ChooseFirstMenuItem(*person_, "_btn_plug1"));
      ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Shown("_panel_edit"); })) << person_->DumpText();
    }
    ScreenBox before;
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return (before = PictureInView(shot + "before")).w > 400; }));
    const fs::path beforeShot = person_->output() / (shot + "before.png");
    // Whether the picture's points outside `window` (with the manager's
    // frame round it) look as they did before.
    std::string seen;
    const auto unchanged = [&](const std::string& name, const ScreenBox& window) {
      const ScreenBox cover =
          window.w > 0 ? ScreenBox{window.x - 12, window.y - 40, window.w + 24, window.h + 52} : ScreenBox{};
      return PersonDriver::WaitUntil([&] {
        const Pixels was(beforeShot), now(person_->Screenshot(shot + name));
        if (!was.ok() || !now.ok()) return false;
        int differ = 0, compared = 0;
        for (int y = before.y; y < before.y + before.h; y += 8)
          for (int x = before.x; x < before.x + before.w; x += 8) {
            if (x >= cover.x && x < cover.x + cover.w && y >= cover.y && y < cover.y + cover.h) continue;
            ++compared;
            differ += Near(now.At(x, y), was.At(x, y)) ? 0 : 1;
          }
        seen = name + ": " + std::to_string(differ) + " of " + std::to_string(compared) + " points differ";
        return compared > 0 && differ == 0;
      });
    };

    ASSERT_TRUE(Click("_btn_OPEN"));
    std::string dialog;
    ASSERT_TRUE(PersonDriver::WaitUntil([&] {
      for (const DumpedWindow& w : person_->Dump())
        if (w.caption == "打开" || w.caption == "Open") dialog = w.id;
      return !dialog.empty() && person_->DumpText().find("\nitemtext 1136 ") != std::string::npos;
    })) << person_->DumpText();
    const ScreenBox box = person_->Geometry(dialog);
    EXPECT_TRUE(unchanged("dialog-over", box)) << seen;
    // Out of the picture's way, to the frame's bottom right corner.
    const ScreenBox frame = OnScreen("mainframe");
    person_->Tool("xdotool", {"windowmove", dialog, std::to_string(frame.x + frame.w - 40),
                              std::to_string(frame.y + frame.h - 40)});
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return person_->Geometry(dialog).x != box.x; }));
    EXPECT_TRUE(unchanged("dialog-aside", person_->Geometry(dialog))) << seen;
    Keys("Escape");
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return person_->Geometry(dialog).w == 0; })) << person_->DumpText();
    EXPECT_TRUE(unchanged("cancelled", ScreenBox{})) << seen;
    EXPECT_TRUE(WaitHeader("p2.png", "2/2"));
  }
  EXPECT_TRUE(viewer_->Running()) << viewer_->Output();
}

// Without a window manager, one that ended (the root still names its window,
// which is gone) and one never started: the maximised frame fills the screen
// and is laid out in it, every control inside, the picture in the middle of
// its view.
TEST_F(ViewPagePersonX11Test, WithoutAWindowManagerTheFrameIsLaidOutInItsWindow) {
  for (const bool ended : {true, false}) {
    SCOPED_TRACE(ended ? "Openbox ended" : "no window manager ever");
    // Another program of the desktop stays: the display does not start afresh when the manager leaves.
    zx::testing::OutputChild other;
    if (ended) {
      ASSERT_TRUE(other.Start({"/usr/bin/xprop", "-root", "-spy", "_NET_SUPPORTING_WM_CHECK"}));
      ASSERT_TRUE(other.WaitFor("_NET_SUPPORTING_WM_CHECK"));
      const std::string check = person_->Property("-root", "_NET_SUPPORTING_WM_CHECK");  // "window id # 0x..."
      const std::string id = check.substr(check.rfind(' ') + 1);
      ASSERT_EQ(id.rfind("0x", 0), 0u) << check;
      person_->Tool("openbox", {"--exit"});
      ASSERT_TRUE(PersonDriver::WaitUntil([&] { return person_->Geometry(id).w == 0; }));
      EXPECT_EQ(person_->Property("-root", "_NET_SUPPORTING_WM_CHECK"), check) << "the root names it still";
    } else {
      viewer_ = nullptr;
      person_ = std::make_unique<PersonDriver>();
      PersonDriver::Desktop bare;
      bare.openbox = false;
      ASSERT_TRUE(person_->Start(bare));
    }
    const fs::path l = Folder("L", {"l1.png", "l2.png"}, 2);
    viewer_ = person_->Run("Vistelle", {"/p", "Vistelle", "-AssetFilePath", (l / "l2.png").string()});
    ASSERT_NE(viewer_, nullptr);
    ASSERT_TRUE(WaitHeader("l2.png", "2/2")) << person_->DumpText() << viewer_->Output();

    // The window as the server has it, and as the program lays it out: the screen.
    const ScreenBox screen{0, 0, 1280, 1024};
    DumpedWindow frame;
    ASSERT_TRUE(PersonDriver::WaitUntil([&] {
      return Frame(&frame) && person_->Geometry(frame.id) == screen && frame.box.w == screen.w &&
             frame.box.h == screen.h;
    })) << person_->Geometry(frame.id).w << "x" << person_->Geometry(frame.id).h << " laid out at " << frame.box.w
        << "x" << frame.box.h;
    for (const DumpedControl& c : frame.controls) {
      if (!c.shown || c.box.w <= 0 || c.box.h <= 0) continue;
      EXPECT_TRUE(c.box.x >= 0 && c.box.y >= 0 && c.box.x + c.box.w <= screen.w && c.box.y + c.box.h <= screen.h)
          << c.name << " at " << c.box.x << "," << c.box.y << " " << c.box.w << "x" << c.box.h;
    }
    EXPECT_TRUE(ShowsFile(l / "l2.png", ended ? "l2-ended" : "l2-none"));
    const ScreenBox view = OnScreen("photoviewerEDIT");
    const ScreenBox picture = PictureInView(ended ? "centred-ended" : "centred-none");
    EXPECT_EQ(picture.w, kW);
    EXPECT_EQ(picture.h, kH);
    EXPECT_LE(std::abs((picture.x - view.x) - (view.x + view.w - picture.x - picture.w)), 2)
        << "view " << view.x << "+" << view.w << ", picture " << picture.x << "+" << picture.w;
    EXPECT_LE(std::abs((picture.y - view.y) - (view.y + view.h - picture.y - picture.h)), 2)
        << "view " << view.y << "+" << view.h << ", picture " << picture.y << "+" << picture.h;
    EXPECT_EQ(viewer_->Output().find("AddressSanitizer"), std::string::npos) << viewer_->Output();
  }
}

// The crash case, Delete, and a cut JPEG reached by next and opened directly.
TEST_F(ViewPagePersonX11Test, PreviousAfterAnotherFoldersPictureDeleteAndACutPictureShowWhatTheHeaderNames) {
  const fs::path a = Folder("A", {"p1.png", "p2.png", "p3.png", "p4.png", "p5.png", "p6.png"}, 0);
  const fs::path b = Folder("B", {"b1.png", "b2.png", "b3.png"}, 6);
  const fs::path c = Folder("C", {"c1.png", "c3.png"}, 3);
  {
    test::Rows rows = Halves(kColours[1], kColours[2]);
    ASSERT_TRUE(test::Save(rows, c / "whole.jpg", LUMO_FORMAT_JPEG));
    const std::string whole = test::ReadAll(c / "whole.jpg");
    test::WriteAll(c / "c2.jpg", whole.substr(0, whole.size() / 3));  // cut short
    fs::remove(c / "whole.jpg");
  }
  ASSERT_TRUE(Start(a / "p6.png"));
  ASSERT_TRUE(WaitHeader("p6.png", "6/6")) << person_->DumpText() << viewer_->Output();
  EXPECT_TRUE(ShowsFile(a / "p6.png", "p6"));

  // Another folder's picture through Open, then "previous": no crash, B's previous picture.
  ASSERT_TRUE(OpenThroughDialog(b / "b3.png", a)) << person_->DumpText();
  ASSERT_TRUE(WaitHeader("b3.png", "3/3")) << person_->DumpText();
  ASSERT_TRUE(Click("photoviewer_prev"));
  ASSERT_TRUE(WaitHeader("b2.png", "2/3")) << person_->DumpText() << viewer_->Output();
  EXPECT_TRUE(ShowsFile(b / "b2.png", "b2-after-previous"));
  ASSERT_TRUE(Click("photoviewer_prev"));
  ASSERT_TRUE(WaitHeader("b1.png", "1/3"));
  EXPECT_TRUE(ShowsFile(b / "b1.png", "b1-after-previous"));
  EXPECT_TRUE(viewer_->Running()) << viewer_->Output();

  // Delete (the button): to the trash, and the view shows the next picture it names.
  ASSERT_TRUE(Click("_btn_del"));
  ASSERT_TRUE(WaitHeader("b2.png", "1/2")) << person_->DumpText();
  EXPECT_TRUE(ShowsFile(b / "b2.png", "b2-after-delete"));
  EXPECT_FALSE(fs::exists(b / "b1.png"));

  // The cut JPEG, reached by next: its name, no picture, the message.
  ASSERT_TRUE(OpenThroughDialog(c / "c1.png", b));
  ASSERT_TRUE(WaitHeader("c1.png", "1/3")) << person_->DumpText();
  EXPECT_TRUE(ShowsFile(c / "c1.png", "c1"));
  ASSERT_TRUE(Click("photoviewer_next"));
  ASSERT_TRUE(WaitHeader("c2.jpg", "2/3"));
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return Shown("_txtCannotOpen"); })) << person_->DumpText();
  const std::string said = Text("_txtCannotOpen");
  EXPECT_TRUE(said == "无法打开这张图片。" || said == "Cannot open this picture.") << said;
  EXPECT_TRUE(ShowsNoPicture("cut-by-next"));
  // Moving on takes the message away.
  ASSERT_TRUE(Click("photoviewer_next"));
  ASSERT_TRUE(WaitHeader("c3.png", "3/3"));
  EXPECT_TRUE(ShowsFile(c / "c3.png", "c3"));
  EXPECT_FALSE(Shown("_txtCannotOpen"));

  // Opened directly, from the command line of a second start.
  viewer_->Signal(SIGKILL);
  viewer_->WaitExit(PersonDriver::kBound);
  ASSERT_TRUE(Start(c / "c2.jpg"));
  ASSERT_TRUE(WaitHeader("c2.jpg", "2/3")) << person_->DumpText();
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return Shown("_txtCannotOpen"); })) << person_->DumpText();
  EXPECT_TRUE(ShowsNoPicture("cut-opened"));
  EXPECT_EQ(viewer_->Output().find("AddressSanitizer"), std::string::npos) << viewer_->Output();
}

// A turn asks when moving on; Cancel keeps the picture and its index, No
// then moves exactly one; Open with unsaved edits asks once.
TEST_F(ViewPagePersonX11Test, ATurnIsAskedAboutCancelStaysAndOpenAsksOnce) {
  const fs::path r = Folder("R", {"r1.png", "r2.png", "r3.png", "r4.png"}, 1);
  ASSERT_TRUE(Start(r / "r2.png"));
  ASSERT_TRUE(WaitHeader("r2.png", "2/4")) << person_->DumpText() << viewer_->Output();
  EXPECT_TRUE(ShowsFile(r / "r2.png", "r2"));
  // One title: the window manager's and the drawn one.
  {
    DumpedWindow frame;
    ASSERT_TRUE(Frame(&frame));
    EXPECT_EQ(frame.caption, "Craftory图片查看");
    EXPECT_EQ(frame.Text("_title"), frame.caption);
    EXPECT_EQ(person_->Property(frame.id, "_NET_WM_NAME"), "\"" + frame.caption + "\"");
  }

  ASSERT_TRUE(Click("_btn_rotate_right"));
  Keys("Right");
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Asking(); })) << "the turn is a change\n" << person_->DumpText();
  ASSERT_TRUE(Click("butn_cancel"));
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !Asking(); }));
  EXPECT_TRUE(WaitHeader("r2.png", "2/4"));

  Keys("Right");
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Asking(); })) << person_->DumpText();
  ASSERT_TRUE(Click("butn_N"));
  ASSERT_TRUE(WaitHeader("r3.png", "3/4")) << "exactly one further\n" << person_->DumpText();
  EXPECT_TRUE(ShowsFile(r / "r3.png", "r3"));
  EXPECT_FALSE(Asking());

  // Turned again, then Open: one question, and after No the chosen picture.
  ASSERT_TRUE(Click("_btn_rotate_left"));
  ASSERT_TRUE(OpenThroughDialog(r / "r1.png", r));
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Asking(); })) << person_->DumpText();
  ASSERT_TRUE(Click("butn_N"));
  // A second question would hold the picture back until it was answered.
  ASSERT_TRUE(WaitHeader("r1.png", "1/4")) << "one question only\n" << person_->DumpText();
  EXPECT_FALSE(Asking());
  EXPECT_TRUE(ShowsFile(r / "r1.png", "r1"));
  EXPECT_EQ(viewer_->Output().find("AddressSanitizer"), std::string::npos) << viewer_->Output();
}

// Each key of the page does its action.
TEST_F(ViewPagePersonX11Test, KeysTurnZoomDeleteSaveCopyAndLeaveEditMode) {
  const fs::path k = Folder("K", {"k1.png", "k2.png", "k3.png", "k4.png"}, 1);
  ASSERT_TRUE(Start(k / "k2.png"));
  ASSERT_TRUE(WaitHeader("k2.png", "2/4")) << person_->DumpText() << viewer_->Output();
  ASSERT_TRUE(ShowsFile(k / "k2.png", "k2"));

  const struct {
    const char* key;
    const char *name, *index;
  } moves[] = {{"Right", "k3.png", "3/4"}, {"Left", "k2.png", "2/4"}, {"Next", "k3.png", "3/4"},
               {"Prior", "k2.png", "2/4"}, {"End", "k4.png", "4/4"},  {"Home", "k1.png", "1/4"}};
  for (const auto& m : moves) {
    Keys(m.key);
    EXPECT_TRUE(WaitHeader(m.name, m.index)) << m.key << "\n" << person_->DumpText();
  }
  ASSERT_TRUE(ShowsFile(k / "k1.png", "k1"));

  // Zoom: the picture's height on the screen, down the view's middle.
  ExpectZooms({{"plus", 288},  {"0", 240},     {"plus", 288}, {"plus", 346},
               {"1", 240},     {"plus", 288},  {"minus", 240}, {"KP_Add", 288},
               {"ctrl+0", 240}},  // shown at 1:1 when fitted: never smaller than that
              "zoom", nullptr);

  // Ctrl+C: the picture on the clipboard, the right way up.
  Keys("ctrl+c");
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Text("txt_Dialog").find("图片复制成功") == 0; })) << person_->DumpText();
  if (PersonDriver::Have({"xclip"})) {
    const fs::path png = person_->output() / "board.png";
    person_->Tool("sh", {"-c", "xclip -selection clipboard -t image/png -o > '" + png.string() + "'"});
    const Pixels board(png);
    const Pixels file(k / "k1.png");
    ASSERT_TRUE(board.ok() && file.ok());
    EXPECT_EQ(board.width(), 200);
    EXPECT_TRUE(Near(board.At(100, 10), file.At(kW / 2, 10))) << "the top stays on top";
    EXPECT_TRUE(Near(board.At(100, board.height() - 10), file.At(kW / 2, kH - 10)));
  }
  ASSERT_TRUE(Click("butn_ok"));
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return !Shown("butn_ok"); }));

  // Ctrl+S: the save dialog; Escape closes it.
  Keys("ctrl+s");
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    return person_->DumpText().find("\nitemtext 1136 JPEG (*.jpg;*.jpeg)\n") != std::string::npos;
  })) << person_->DumpText();
  Keys("Escape");
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    return person_->DumpText().find("\nitemtext 1136 JPEG (*.jpg;*.jpeg)\n") == std::string::npos;
  }));

  // Delete: to the trash, the next picture shows.
  Keys("Delete");
  EXPECT_TRUE(WaitHeader("k2.png", "1/3")) << person_->DumpText();
  EXPECT_TRUE(ShowsFile(k / "k2.png", "k2-after-delete"));
  EXPECT_FALSE(fs::exists(k / "k1.png"));

  // Escape leaves edit mode ("插件", then its first item "图片优化").
  ASSERT_TRUE(Click("_btn_plug1"));
  ScreenBox menu;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    for (const DumpedWindow& w : person_->Dump())
      if (w.caption == "menu") menu = w.box;
    return menu.h > 0;
  })) << person_->DumpText();
  person_->Click(menu.x + menu.w / 2, menu.y + 13);
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return Shown("_chk_wrap"); })) << person_->DumpText();
  Keys("Escape");
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return !Shown("_chk_wrap"); })) << person_->DumpText();
  EXPECT_TRUE(viewer_->Running()) << viewer_->Output();
}


// A picture larger than the view: "0" and Ctrl+0 fit it into the view, "1"
// shows it at 1:1, where it covers the whole view; each is told from the
// others by the picture's height on the screen.
TEST_F(ViewPagePersonX11Test, ZeroAndCtrlZeroFitALargePictureAndOneShowsItAtFullSize) {
  // Four times as wide as high: fitted, it leaves the view's corners free.
  constexpr int kBigW = 4000, kBigH = 1000;
  const fs::path z = person_->root() / "Z";
  fs::create_directories(z);
  ASSERT_TRUE(test::Save(Halves(kColours[0], kColours[3], kBigW, kBigH), z / "wide.png", LUMO_FORMAT_PNG));
  ASSERT_TRUE(Start(z / "wide.png"));
  ASSERT_TRUE(WaitHeader("wide.png", "1/1")) << person_->DumpText() << viewer_->Output();
  const ScreenBox view = OnScreen("photoviewerEDIT");
  ASSERT_GT(view.h, 0);
  ASSERT_LT(view.w, kBigW);
  ASSERT_LT(view.h, kBigH) << "the picture must be larger than the view";

  // The view's own background, from a corner the fitted picture leaves free
  // (at 1:1 the picture covers it); the fitted height: the whole width
  // shown, a quarter of it high.
  uint8_t back[3] = {0, 0, 0};
  int fitted = 0;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    const Pixels screen(person_->Screenshot("fitted"));
    if (!screen.ok()) return false;
    std::copy_n(screen.At(view.x + 4, view.y + 4), 3, back);
    fitted = ShownHeight("fitted", back);
    return fitted > 0 && std::abs(fitted - view.w * kBigH / kBigW) <= view.w * kBigH / kBigW / 10;
  })) << fitted << " rows fitted into a view of " << view.w << " x " << view.h;
  ASSERT_LT(fitted, view.h - 20) << "fit and 1:1 would look the same";

  ExpectZooms({{"1", view.h}, {"0", fitted}, {"1", view.h}, {"ctrl+0", fitted},
               {"plus", std::min(view.h, fitted * 6 / 5)}, {"0", fitted}, {"1", view.h}, {"ctrl+0", fitted}},
              "big-zoom", back);
  EXPECT_TRUE(viewer_->Running()) << viewer_->Output();
}

// Each cell of the strip shows its own picture: after another folder's strip
// gave its cells up, after moving through the folder, and after a Delete.
TEST_F(ViewPagePersonX11Test, EachStripCellShowsItsOwnPicture) {
  const fs::path b = Folder("B", {"b1.png", "b2.png"}, 7);
  const std::vector<std::string> names = {"s1.png", "s2.png", "s3.png", "s4.png", "s5.png"};
  const fs::path s = Folder("S", names, 0);
  const auto paths = [](const fs::path& dir, const std::vector<std::string>& n) {
    std::vector<fs::path> out;
    for (const std::string& name : n) out.push_back(dir / name);
    return out;
  };
  std::string seen;
  ASSERT_TRUE(Start(b / "b2.png"));
  ASSERT_TRUE(WaitHeader("b2.png", "2/2")) << person_->DumpText() << viewer_->Output();
  EXPECT_TRUE(StripShows(paths(b, {"b1.png", "b2.png"}), "strip-b", &seen)) << seen;

  ASSERT_TRUE(OpenThroughDialog(s / "s1.png", b)) << person_->DumpText();
  ASSERT_TRUE(WaitHeader("s1.png", "1/5")) << person_->DumpText();
  EXPECT_TRUE(StripShows(paths(s, names), "strip-s", &seen)) << seen;
  EXPECT_TRUE(ShowsFile(s / "s1.png", "s1"));
  // The current picture's cell, and only it, is marked.
  EXPECT_TRUE(WaitMarked("0", "mark-s1"));

  Keys("Right");
  ASSERT_TRUE(WaitHeader("s2.png", "2/5"));
  Keys("Right");
  ASSERT_TRUE(WaitHeader("s3.png", "3/5"));
  EXPECT_TRUE(StripShows(paths(s, names), "strip-s-moved", &seen)) << seen;
  EXPECT_TRUE(ShowsFile(s / "s3.png", "s3"));
  EXPECT_TRUE(WaitMarked("2", "mark-s3"));

  Keys("Delete");
  ASSERT_TRUE(WaitHeader("s4.png", "3/4")) << person_->DumpText();
  EXPECT_TRUE(StripShows(paths(s, {"s1.png", "s2.png", "s4.png", "s5.png"}), "strip-s-deleted", &seen)) << seen;
  EXPECT_TRUE(ShowsFile(s / "s4.png", "s4"));
  EXPECT_TRUE(WaitMarked("2", "mark-s4"));
  EXPECT_EQ(viewer_->Output().find("AddressSanitizer"), std::string::npos) << viewer_->Output();
}

}  // namespace
}  // namespace viewpage

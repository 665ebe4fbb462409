// The installed viewer's browser page as a person uses it under Openbox:
// the frame's Open on the browser page, and the thumbnail grid's keys after
// a click on a thumbnail. Pictures lie in the Pictures folder of the
// program's fresh ZENTRIX_ROOT, where the page starts.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SolidPicture.h"
#include "testing/Fixtures.h"
#include "testing/PersonDriver.h"

namespace {

namespace fs = std::filesystem;
using zx::testing::DumpedControl;
using zx::testing::DumpedWindow;
using zx::testing::PersonDriver;
using zx::testing::PersonProgram;
using zx::testing::ScreenBox;

// A thumbnail cell of the component's grid and its selection mark.
constexpr int kCellW = 176, kCellH = 200, kMarkH = 196;
constexpr int kPictures = 7;

class BrowsePersonX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PersonDriver::Have({"openbox"})) GTEST_SKIP() << "no program folder, Xvfb, Openbox or X tools";
    person_ = std::make_unique<PersonDriver>();
    ASSERT_TRUE(person_->Start());
    pictures_ = person_->root() / "Pictures";
    fs::create_directories(pictures_);
    for (int i = 0; i < kPictures; ++i)
      ASSERT_TRUE(browse::test::WriteSolid(pictures_ / ("p" + std::to_string(i) + ".png"), 120, 90, 40 * i, 80, 200));
  }
  void TearDown() override {
    // The viewers the page started end with the test.
    for (const auto& [pid, args] : Others()) ::kill(pid, SIGKILL);
  }

  // The browser's window once all the pictures have cells; its right panel.
  bool StartBrowser() {
    viewer_ = person_->Run("Vistelle");
    if (!viewer_ || person_->WaitManaged(*viewer_).empty()) return false;
    // The tree's splitter shows once the page has laid out its panels for good.
    return PersonDriver::WaitUntil([&] {
      DumpedWindow w;
      DumpedControl splitter;
      return person_->FindControl("_panel_tree_resize", &w, &splitter) && Marks().size() == kPictures;
    });
  }
  // The thumbnail cells' selection marks (index, shown) in the browser's window.
  std::vector<std::pair<int, bool>> Marks() {
    std::vector<std::pair<int, bool>> marks;
    DumpedControl right;
    if (!person_->FindControl("_WorkAreaRight", &frame_, &right)) return marks;
    right_ = right.box;
    const int columns = std::max(1, right_.w / kCellW);
    for (const DumpedControl& c : frame_.controls)
      if (c.name == "_sel" && c.box.h == kMarkH && c.box.x >= right_.x)
        marks.emplace_back((c.box.y - right_.y) / kCellH * columns + (c.box.x - right_.x) / kCellW, c.shown);
    return marks;
  }
  std::set<int> Selected() {
    std::set<int> out;
    for (const auto& [index, shown] : Marks())
      if (shown) out.insert(index);
    return out;
  }
  bool WaitSelected(const std::set<int>& want) {
    return PersonDriver::WaitUntil([&] { return Selected() == want; });
  }
  void ClickCell(int index) {
    const ScreenBox at = person_->Geometry(frame_.id);
    const int columns = std::max(1, right_.w / kCellW);
    person_->Click(at.x + right_.x + kCellW * (index % columns) + kCellW / 2,
                   at.y + right_.y + kCellH * (index / columns) + kCellH / 2);
  }

  // The viewers running from the program folder on this test's display
  // other than the browser, with their arguments. The folder is shared with
  // the tests running beside this one, whose viewers are not ours to end.
  std::vector<std::pair<pid_t, std::vector<std::string>>> Others() {
    std::vector<std::pair<pid_t, std::vector<std::string>>> out;
    if (!person_) return out;
    std::error_code ec;
    const fs::path program = fs::canonical(person_->programFolder() / "Vistelle", ec);
    const std::string display = std::string("DISPLAY=") + person_->display() + '\0';
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      std::error_code e;
      if ((viewer_ && pid == viewer_->pid()) || fs::read_symlink(entry.path() / "exe", e) != program) continue;
      if (('\0' + zx::testing::ReadBytes(entry.path() / "environ")).find('\0' + display) == std::string::npos) continue;
      std::vector<std::string> args;
      std::stringstream cmdline(zx::testing::ReadBytes(entry.path() / "cmdline"));
      for (std::string a; std::getline(cmdline, a, '\0');) args.push_back(a);
      out.emplace_back(pid, std::move(args));
    }
    return out;
  }
  // What runs with "Vistelle" in its command line, for a failure's message.
  static std::string Viewers() {
    std::string out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      std::string cmdline = zx::testing::ReadBytes(entry.path() / "cmdline");
      if (cmdline.find("Vistelle") == std::string::npos) continue;
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      std::error_code e;
      out += entry.path().filename().string() + " " + fs::read_symlink(entry.path() / "exe", e).string() + ": " + cmdline + "\n";
    }
    return out;
  }
  // Waits for another viewer on `picture` (in the view page).
  bool WaitViewerOn(const fs::path& picture) {
    const std::vector<std::string> want = {"/p", "Vistelle", "-AssetFilePath", picture.string()};
    return PersonDriver::WaitUntil([&] {
      for (const auto& [pid, args] : Others())
        if (args.size() == want.size() + 1 && std::equal(want.begin(), want.end(), args.begin() + 1)) return true;
      return false;
    });
  }

  std::unique_ptr<PersonDriver> person_;
  fs::path pictures_;
  PersonProgram* viewer_ = nullptr;
  DumpedWindow frame_;
  ScreenBox right_;
};

// The frame's Open on the browser page: the engine's open dialog, a typed
// path and Enter, and the picture shows in a viewer's view page.
TEST_F(BrowsePersonX11Test, OpenOnTheBrowserPageOpensThePictureInTheViewPage) {
  ASSERT_TRUE(StartBrowser()) << person_->DumpText();
  ASSERT_TRUE(person_->ClickControl("_btn_OPEN"));
  ASSERT_TRUE(PersonDriver::WaitUntil(
      [&] { return person_->DumpText().find("\nitemtext 1136 所有支持的图片格式\n") != std::string::npos; }))
      << person_->DumpText();
  // The dialog opens in the page's folder: the name is enough, as a person types it.
  const fs::path chosen = pictures_ / "p3.png";
  for (const DumpedWindow& w : person_->Dump())
    if (w.caption == "打开" || w.caption == "Open") EXPECT_TRUE(person_->WaitFocused(w.id));
  person_->Type("p3.png");
  person_->Keys({"Return"});
  EXPECT_TRUE(WaitViewerOn(chosen)) << "a viewer on the chosen picture\n" << Viewers();
  // Its window: the view page with the picture's name.
  EXPECT_TRUE(PersonDriver::WaitUntil([&] {
    DumpedWindow w;
    DumpedControl name;
    return person_->FindControl("_txtPicName", &w, &name) && w.Text("_txtPicName") == "p3.png";
  })) << person_->DumpText();
  person_->Screenshot("viewer-on-p3");
}

// After a click on a thumbnail the grid has the keys: arrows, Shift, Home,
// End, Ctrl+A, Enter opens, Delete moves to the trash, F5 lists again.
TEST_F(BrowsePersonX11Test, TheGridTakesTheKeysAfterAClick) {
  ASSERT_TRUE(StartBrowser()) << person_->DumpText();
  const int columns = std::max(1, right_.w / kCellW);
  ASSERT_GE(columns, 3) << "the test's steps assume at least three a line";
  ClickCell(0);
  ASSERT_TRUE(WaitSelected({0})) << person_->DumpText();
  struct Step {
    std::string key;
    std::set<int> selected;
  } steps[] = {
      {"Right", {1}},
      {"shift+Right", {1, 2}},
      {"Left", {1}},
      {"End", {kPictures - 1}},
      {"Home", {0}},
      {"ctrl+a", {0, 1, 2, 3, 4, 5, 6}},
      {"Home", {0}},
      {"Down", {columns}},
  };
  for (const Step& s : steps) {
    person_->Keys({s.key});
    EXPECT_TRUE(WaitSelected(s.selected)) << s.key << " gave " << ::testing::PrintToString(Selected());
    ASSERT_TRUE(viewer_->Running()) << "the browser ended at " << s.key << ": " << viewer_->exitCode() << "\n"
                                    << viewer_->Output();
  }
  person_->Screenshot("keys");

  person_->Keys({"Return"});
  EXPECT_TRUE(WaitViewerOn(pictures_ / ("p" + std::to_string(columns) + ".png"))) << "Enter opens the current picture";
  // The viewer may have the focus now: back to the browser.
  for (const auto& [pid, args] : Others()) ::kill(pid, SIGKILL);
  ASSERT_TRUE(person_->Activate(frame_.id));

  const fs::path gone = pictures_ / ("p" + std::to_string(columns) + ".png");
  person_->Keys({"Delete"});
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return !fs::exists(gone); })) << "Delete moves it to the trash";
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return Marks().size() == kPictures - 1; }));

  ASSERT_TRUE(browse::test::WriteSolid(pictures_ / "p9.png", 60, 60, 0, 0, 255));
  person_->Keys({"F5"});
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return Marks().size() == kPictures; })) << "F5 lists the folder again";
}

// A folder longer than the window: the grid's scroll bar dragged to the end
// shows the last thumbnail, a cut JPEG there shows the broken mark; the
// tree opens a sub-folder of the home folder and shows its pictures.
TEST_F(BrowsePersonX11Test, ScrollBarBrokenMarkAndTheHomeFoldersTree) {
  for (int i = kPictures; i < 30; ++i)
    ASSERT_TRUE(browse::test::WriteSolid(pictures_ / ("q" + std::to_string(i) + ".png"), 60, 40, 200, 200, 0));
  ASSERT_TRUE(browse::test::WriteSolid(pictures_ / "zz-cut.jpg", 400, 300, 0, 200, 0));
  const std::string whole = zx::testing::ReadBytes(pictures_ / "zz-cut.jpg");
  zx::testing::WriteBytes(pictures_ / "zz-cut.jpg", whole.substr(0, whole.size() / 3));
  const fs::path trip = person_->root() / "trip";
  fs::create_directories(trip);
  ASSERT_TRUE(browse::test::WriteSolid(trip / "t1.png", 50, 50));
  ASSERT_TRUE(browse::test::WriteSolid(trip / "t2.png", 50, 50));
  viewer_ = person_->Run("Vistelle");
  ASSERT_NE(viewer_, nullptr);
  ASSERT_FALSE(person_->WaitManaged(*viewer_).empty());
  DumpedControl grid;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    DumpedControl splitter;
    return person_->FindControl("_panel_tree_resize", &frame_, &splitter) &&
           person_->FindControl("_gx_thumbs", &frame_, &grid);
  })) << person_->DumpText();
  auto shows = [&](const std::string& name) {
    return person_->DumpText().find("\ntext _name " + name + "\n") != std::string::npos;
  };
  EXPECT_FALSE(shows("zz-cut.jpg")) << "the last picture is below the window";

  // The thumb sits at the top of the bar along the grid's right edge.
  const ScreenBox at = person_->Geometry(frame_.id);
  const int barX = at.x + grid.box.x + grid.box.w - 5;
  person_->Drag(barX, at.y + grid.box.y + 10, barX, at.y + grid.box.y + grid.box.h + 40);
  ASSERT_TRUE(PersonDriver::WaitUntil([&] { return shows("zz-cut.jpg"); })) << "dragged to the end: the last thumbnail";

  // Its cell shows the broken mark: a red cross in the middle of the thumbnail box.
  std::string pixel;
  EXPECT_TRUE(PersonDriver::WaitUntil([&] {
    DumpedWindow w;
    DumpedControl name;
    if (!person_->FindControl("_gx_thumbs", &w, &name)) return false;
    // The cells' names in the dump's order, with their boxes.
    std::vector<const DumpedControl*> names;
    for (const DumpedControl& c : w.controls)
      if (c.name == "_name") names.push_back(&c);
    std::vector<std::string> texts;
    for (const auto& [n, text] : w.texts)
      if (n == "_name") texts.push_back(text);
    for (size_t i = 0; i < names.size() && i < texts.size(); ++i) {
      if (texts[i] != "zz-cut.jpg") continue;
      const int x = at.x + names[i]->box.x + names[i]->box.w / 2, y = at.y + names[i]->box.y - 84;
      const fs::path shot = person_->Screenshot("broken-mark");
      pixel = zx::testing::RunProgram("/usr/bin/convert",
                                      {shot.string(), "-format", "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]",
                                       "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y), "info:"});
      int r = 0, g = 0, b = 0;
      return std::sscanf(pixel.c_str(), "%d %d %d", &r, &g, &b) == 3 && r > 180 && g < 100 && b < 100;
    }
    return false;
  })) << "the cut picture's cell: " << pixel;

  // The tree: home's mark opens it; a click on its sub-folder shows that folder's pictures.
  auto rowOf = [&](const std::string& text, bool mark) {
    DumpedWindow w;
    DumpedControl any;
    ScreenBox box;
    if (!person_->FindControl("_gx_tree", &w, &any)) return box;
    // The names of the tree's rows and of the thumbnails, in the dump's order.
    std::vector<const DumpedControl*> names;
    for (const DumpedControl& c : w.controls)
      if (c.name == "_name") names.push_back(&c);
    std::vector<std::string> texts;
    for (const auto& [n, t] : w.texts)
      if (n == "_name") texts.push_back(t);
    for (size_t i = 0; i < names.size() && i < texts.size(); ++i)
      if (texts[i] == text && names[i]->box.x < any.box.x + any.box.w) {
        box = names[i]->box;
        if (mark) box.x -= 16, box.w = 14;
      }
    return box;
  };
  const std::string home = person_->root().filename().string();
  ScreenBox row;
  // The tree fills in as the mounted drives are found; a click that came
  // while it was being filled is clicked again, as a person would.
  bool opened = false;
  for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
    ASSERT_TRUE(PersonDriver::WaitUntil([&] { return (row = rowOf(home, true)).w > 0; })) << person_->DumpText();
    person_->Click(at.x + row.x + row.w / 2, at.y + row.y + row.h / 2);
    opened = PersonDriver::WaitUntil([&] { return (row = rowOf("trip", false)).w > 0; }, std::chrono::seconds(10));
  }
  ASSERT_TRUE(opened) << person_->DumpText();
  person_->Click(at.x + row.x + 10, at.y + row.y + row.h / 2);
  EXPECT_TRUE(PersonDriver::WaitUntil([&] { return Marks().size() == 2 && shows("t1.png") && shows("t2.png"); }))
      << person_->DumpText();
  person_->Screenshot("trip");
}

}  // namespace

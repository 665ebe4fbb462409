// Edit mode of the installed viewer at the smallest frame it allows (1024 x
// 738, the whole screen here), entered through the plug-in menu as a person
// does: no control covers another, each slider shows its value, a dragged
// slider shows the new one, and automatic levels move the level controls.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "person/ViewerPerson.h"
#include "tests/PictureFixtures.h"

namespace viewpage_person {
namespace {

namespace fs = std::filesystem;

bool Cross(const ScreenBox& a, const ScreenBox& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Pairs of shown controls that cover part of each other, as "name (x y w h)
// / name (x y w h)". Containers are left out: they only hold controls (the
// frame's empty command panel lies over the page's tool bar), and what they
// hold is compared.
std::vector<std::string> Overlaps(const DumpedWindow& w) {
  std::vector<const DumpedControl*> shown;
  for (const DumpedControl& c : w.controls)
    if (c.shown && c.box.w > 0 && c.box.h > 0 && c.kind != "panel" && c.kind != "gridpanel" && c.kind != "stack" &&
        c.kind != "layout" && c.kind != "grid")
      shown.push_back(&c);
  auto describe = [](const DumpedControl& c) {
    return c.name + " (" + std::to_string(c.box.x) + " " + std::to_string(c.box.y) + " " + std::to_string(c.box.w) +
           " " + std::to_string(c.box.h) + ")";
  };
  std::vector<std::string> found;
  for (size_t i = 0; i < shown.size(); ++i)
    for (size_t j = i + 1; j < shown.size(); ++j) {
      const ScreenBox &a = shown[i]->box, &b = shown[j]->box;
      if (Cross(a, b)) found.push_back(describe(*shown[i]) + " / " + describe(*shown[j]));
    }
  return found;
}

class EditToolbarPersonX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PersonDriver::Have({"openbox", "import"})) GTEST_SKIP() << "no program folder, Xvfb or X tools";
    PersonDriver::Desktop desktop;
    desktop.geometry = "1024x738x24";
    ASSERT_TRUE(person.Start(desktop));
    pictures = person.root() / "pictures";
    fs::create_directories(pictures);
    // A long name, and mid-tones that automatic levels stretch.
    picture = pictures / "a picture with a rather long name from the summer.jpg";
    ASSERT_TRUE(viewpage::test::Save(viewpage::test::PhotoLike(640, 480, 7), picture, LUMO_FORMAT_JPEG));
  }

  PersonDriver person;
  fs::path pictures, picture;
};

TEST_F(EditToolbarPersonX11Test, AtTheSmallestFrameNothingOverlapsAndTheSlidersShowTheirValues) {
  PersonProgram* viewer = person.Run("Vistelle", {"/p", "Vistelle", "-AssetFilePath", picture.string()});
  ASSERT_NE(viewer, nullptr);
  DumpedWindow frame;
  ASSERT_TRUE(WaitPicture(person, "640x480", &frame)) << person.DumpText() << viewer->Output();
  ASSERT_TRUE(ChooseFirstMenuItem(person, "_btn_plug1")) << person.DumpText();
  DumpedControl wrap;
  ASSERT_TRUE(PersonDriver::WaitUntil([&] {
    DumpedControl panel;
    return person.FindControl("_chk_wrap", &frame, &wrap) && person.FindControl("_panel_edit", &frame, &panel);
  })) << person.DumpText() << viewer->Output();
  EXPECT_EQ(frame.box.w, 1024);
  EXPECT_EQ(frame.box.h, 738);
  person.Screenshot("edit-mode");

  const std::vector<std::string> overlaps = Overlaps(frame);
  EXPECT_TRUE(overlaps.empty()) << ::testing::PrintToString(overlaps);
  // The name has room beside "完成" and the view leaves the panel its own.
  const DumpedControl* name = frame.Control("_txtPicName");
  ASSERT_NE(name, nullptr);
  EXPECT_GE(name->box.x, wrap.box.x + wrap.box.w);
  EXPECT_GE(name->box.w, 40);
  const DumpedControl *view = frame.Control("photoviewerEDIT"), *panel = frame.Control("_panel_edit");
  ASSERT_TRUE(view && panel);
  EXPECT_LE(view->box.x + view->box.w, panel->box.x);

  for (const char* value : {"_val_bright", "_val_Contrast", "_val_Saturation", "_val_Sharpen", "_val_ColorLevel_left"})
    EXPECT_EQ(frame.Text(value), "0") << value;
  EXPECT_EQ(frame.Text("_val_ColorLevel_right"), "255");

  // The brightness knob, dragged from the middle to three quarters, shows
  // its new value beside the slider.
  const DumpedControl* bright = frame.Control("scrl_bright");
  ASSERT_NE(bright, nullptr);
  const ScreenBox at = person.Geometry(frame.id);
  const int y = at.y + bright->box.y + bright->box.h / 2;
  person.Drag(at.x + bright->box.x + bright->box.w / 2, y, at.x + bright->box.x + bright->box.w * 3 / 4, y);
  EXPECT_TRUE(PersonDriver::WaitUntil([&] {
    std::vector<DumpedWindow> all = person.Dump();
    for (const DumpedWindow& w : all)
      if (w.id == frame.id) {
        const std::string v = w.Text("_val_bright");
        return !v.empty() && v != "0" && std::stoi(v) > 20 && std::stoi(v) < 80;
      }
    return false;
  })) << person.DumpText();

  // Automatic levels: the level controls show the points applied.
  const DumpedControl* marker = frame.Control("_btn_ColorLevelleft");
  ASSERT_NE(marker, nullptr);
  const int markerStart = marker->box.x;
  ASSERT_TRUE(person.ClickControl("_btn_AutoEnhance"));
  DumpedWindow after;
  EXPECT_TRUE(PersonDriver::WaitUntil([&] {
    DumpedControl moved;
    return person.FindControl("_btn_ColorLevelleft", &after, &moved) && moved.box.x > markerStart &&
           after.Text("_val_ColorLevel_left") != "0";
  })) << person.DumpText();
  EXPECT_EQ(after.Text("_val_bright"), "0") << "the other sliders start afresh";
  EXPECT_TRUE(Overlaps(after).empty()) << ::testing::PrintToString(Overlaps(after));
  person.Screenshot("automatic-levels");
  EXPECT_TRUE(viewer->Running());
}

}  // namespace
}  // namespace viewpage_person

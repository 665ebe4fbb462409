/*
 * Checks the measured sizes of controls against a second measurement made directly with Pango, so
 * the expected numbers follow the machine's fonts instead of being fixed. The fixture starts a
 * headless application and loads one small layout, from which the tests take controls by name.
 * Margins and slack are then added by hand to Pango's result, which keeps the text's part and the
 * layout's part of the sum separately visible.
 */
#include "textmeasure/MeasureControlText.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <string>

#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "testing/Fixtures.h"

namespace {

using zx::vortal::Control;
using zx::vortal::Ref;

// The text measured straight with pango in the font the engine maps "宋体" to.
void PangoSize(const std::string& text, double px, int weight, int* w, int* h) {
  // Nothing is drawn: the one-pixel surface is there only because a cairo context needs a target.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(s);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* fd = pango_font_description_new();
  pango_font_description_set_family(fd, "Noto Sans CJK SC");
  // An absolute size is in device units, so the screen's resolution does not alter it as it would
  // a size in points.
  pango_font_description_set_absolute_size(fd, px * PANGO_SCALE);
  pango_font_description_set_weight(fd, static_cast<PangoWeight>(weight));
  pango_layout_set_font_description(layout, fd);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  PangoRectangle logical;
  // The logical rectangle includes the font's line height and spacing, unlike the ink one. It
  // comes in Pango units, hence the division before rounding up.
  pango_layout_get_extents(layout, nullptr, &logical);
  *w = static_cast<int>(std::ceil(double(logical.width) / PANGO_SCALE));
  *h = static_cast<int>(std::ceil(double(logical.height) / PANGO_SCALE));
  pango_font_description_free(fd);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

class MeasureTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    setenv("ZENTRIX_UI", "headless", 1);
    app = Ref<zx::vortal::Application>::Adopt(zx::vortal::Application::Create(nullptr, L"", 0, nullptr));
    ASSERT_TRUE(app);
    ui = Ref<zx::vortal::Ui>::Adopt(zx::vortal::Ui::LoadText(R"(<layout width="400" height="200">
      <label name="plain" left="0" top="0" width="100" height="20" text="Uploading 3 orders"/>
      <label name="bold" left="0" top="30" width="100" height="20" weight="7" text="上传订单"/>
      <panel name="box" left="0" top="60" width="300" height="100" margin="4,5,6,7">
        <label name="inner" left="0" top="0" width="100" height="20" margin="1,2,3,4" text="Inner"/>
      </panel>
    </layout>)", "m.xml"));
    ASSERT_TRUE(ui);
    root = Ref<Control>::Adopt(ui->Root());
  }
  void TearDown() override {
    // gtest destroys the fixture's members only after TearDown, so they are released here, in the
    // reverse of the order SetUp took them, while the base fixture is still set up.
    root.Reset();
    ui.Reset();
    app.Reset();
    RootedTest::TearDown();
  }
  Ref<Control> Get(const wchar_t* n) { return Ref<Control>::Adopt(root->Find(n)); }
  Ref<zx::vortal::Application> app;
  Ref<zx::vortal::Ui> ui;
  Ref<Control> root;
};

TEST_F(MeasureTest, NullControlGivesNothing) {
  ControlTextSize s = MeasureControlText(nullptr, L"text", 1.0);
  EXPECT_EQ(s.width, 0);
  EXPECT_EQ(s.height, 0);
}

TEST_F(MeasureTest, WithoutMarginsItIsPangosSizePlusSix) {
  struct Case {
    const wchar_t* control;
    const wchar_t* text;  // null: the control's own
    std::string utf8;
    double scale;
    int weight;
  };
  // At scale 1.5 the font is 13 x 1.5 = 19.5 pixels, a fractional size. The last row expects the
  // layout's weight 7 to be Pango's 700.
  const Case cases[] = {
      {L"plain", nullptr, "Uploading 3 orders", 1.0, 400},
      {L"plain", L"Another text", "Another text", 1.0, 400},
      {L"plain", nullptr, "Uploading 3 orders", 1.5, 400},
      {L"bold", nullptr, "上传订单", 1.0, 700},
  };
  for (const Case& c : cases) {
    // The root layout has no margins: "container" adds nothing here.
    Ref<Control> ctl = Get(c.control);
    int w = 0, h = 0;
    PangoSize(c.utf8, 13 * c.scale, c.weight, &w, &h);
    ControlTextSize s = MeasureControlText(ctl.get(), c.text, c.scale);
    EXPECT_EQ(s.width, w + 6) << c.utf8 << " at " << c.scale;
    EXPECT_EQ(s.height, h) << c.utf8 << " at " << c.scale;
  }
}

TEST_F(MeasureTest, OwnAndContainerMarginsAreAddedAtTheScale) {
  Ref<Control> inner = Get(L"inner");
  int w = 0, h = 0;
  // 26 is the 13 pixel font at scale 2: the text is measured at the larger size, not measured at
  // 13 and doubled, which could round differently.
  PangoSize("Inner", 26, 400, &w, &h);
  ControlTextSize s = MeasureControlText(inner.get(), nullptr, 2.0);
  // Margins are left, top, right, bottom, so the width grows by 8 + 20 + 6 = 34; the slack of 6 is
  // not scaled.
  EXPECT_EQ(s.width, w + (1 + 3) * 2 + (4 + 6) * 2 + 6);
  // The height grows by 12 + 24 = 36, with no slack.
  EXPECT_EQ(s.height, h + (2 + 4) * 2 + (5 + 7) * 2);
}

}  // namespace

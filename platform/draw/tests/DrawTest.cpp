/*
 * Draws into small buffers that the tests own and reads single bytes back, so the checks fall on
 * pixels and not on the calls. The cases cover stroke placement, dashes, painting through
 * coverage, and text with font fallback.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/draw/Draw.h"

namespace {

using zx::draw::BgrCanvas;
using zx::draw::Format;
using zx::draw::Pen;
using zx::draw::Surface;

TEST(DrawTest, AliasedStrokesOnPixelCentres) {
  // Both rows are inclusive. Around row 5, width 5 reaches 2 rows each way (3 to 7); the even
  // width 2 puts its extra row above (4 and 5).
  struct Case {
    int width, firstRow, lastRow;
  } cases[] = {{1, 5, 5}, {5, 3, 7}, {2, 4, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    std::vector<uint8_t> rows(32 * 12, 0);
    auto s = Surface::Wrap(rows.data(), 30, 12, 32, Format::A8);
    ASSERT_NE(s, nullptr);
    s->StrokePolyline({{2, 5}, {20, 5}}, Pen{zx::draw::kSolid, c.width, 0xFF000000});
    for (int y = 0; y < 12; ++y) {
      const bool inside = y >= c.firstRow && y <= c.lastRow;
      EXPECT_EQ(rows[y * 32 + 10], inside ? 255 : 0) << "row " << y;
      // Column 26 lies well past the line's end at x = 20, so it stays empty at each width.
      EXPECT_EQ(rows[y * 32 + 26], 0);
    }
  }
}

TEST(DrawTest, DashesNullPenAndBgrRowsThroughCoverage) {
  std::vector<uint8_t> rows(64 * 4, 0);
  auto s = Surface::Wrap(rows.data(), 64, 4, 64, Format::A8);
  s->StrokePolyline({{0, 1}, {63, 1}}, Pen{zx::draw::kDash, 1, 0xFF000000});
  int on = 0;
  for (int x = 0; x < 64; ++x) on += rows[64 + x] == 255;
  // A solid line would cover about 64 pixels, so the loose bounds prove gaps without fixing the
  // dash lengths.
  EXPECT_GT(on, 30);
  EXPECT_LT(on, 60);  // gaps
  std::vector<uint8_t> before = rows;
  s->StrokePolyline({{0, 2}, {63, 2}}, Pen{zx::draw::kNull, 3, 0xFF000000});
  EXPECT_EQ(rows, before);
  EXPECT_EQ(Surface::Wrap(rows.data(), 63, 4, 63, Format::A8), nullptr);  // rows not padded to 4

  std::vector<uint8_t> bgr(12 * 8, 0x11);
  auto canvas = BgrCanvas::Wrap(bgr.data(), 4, 8, 12);
  ASSERT_NE(canvas, nullptr);
  canvas->coverage().FillRect(1, 2, 2, 3, 0xFF000000);
  canvas->Paint(0xFF0000);  // red
  // Row 2, column 1, third byte: red comes last in BGR. The rectangle covers rows 2 to 4, so row 5
  // below must keep 0x11.
  EXPECT_EQ(bgr[2 * 12 + 3 + 2], 0xFF);
  EXPECT_EQ(bgr[2 * 12 + 3 + 0], 0x00);
  EXPECT_EQ(bgr[0], 0x11);
  EXPECT_EQ(bgr[5 * 12 + 3 + 2], 0x11);
}

TEST(DrawTest, TextMeasuredAndDrawnWithFallbackFonts) {
  zx::draw::Font font{"宋体", 16, 400, false};
  auto cjk = zx::draw::MeasureText("宋体字样", font);
  EXPECT_EQ(cjk.unknownGlyphs, 0);
  EXPECT_GT(cjk.width, 40);
  EXPECT_GE(cjk.height, 16);
  auto twice = zx::draw::MeasureText("宋体字样", font, 2.0);
  // Each width is rounded up on its own: 63.2 gives 64, doubled 128, while 126.4 gives 127.
  EXPECT_NEAR(twice.width, 2 * cjk.width, 2);
  zx::draw::Font bold{"No Such Face", 16, 700, true};
  EXPECT_GT(zx::draw::MeasureText("Hello", bold).width, 0);

  std::vector<uint8_t> argb(64 * 4 * 24, 0);
  auto s = Surface::Wrap(argb.data(), 64, 24, 256, Format::Argb32);
  s->DrawText(0, 0, "宋", font, 0xFFFF0000);
  int red = 0;
  for (size_t i = 0; i < argb.size(); i += 4) red += argb[i + 2] > 128 && argb[i + 3] > 128;
  EXPECT_GT(red, 10);
}

}  // namespace

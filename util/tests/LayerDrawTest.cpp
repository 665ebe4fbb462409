#include <gtest/gtest.h>

#include <vector>

#include "util/LayerDraw.h"
#include "util/PzDib.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace layer_draw_test {
namespace {

constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kBlue = 0xFF0000;

struct Layer {
  IPz4LayerBits* bits;
  explicit Layer(RECT r, int withMask = 1) : bits(dhl::CreatePzLayerBits(r, withMask)) {}
  ~Layer() {
    if (bits) bits->Release();
  }
  int Mask(int x, int y) const { return bits->GetMaskBits()[y * bits->GetMaskStride() + x]; }
  // The pixel as a COLORREF.
  COLORREF Colour(int x, int y) const {
    const uint8_t* p = bits->GetBits() + y * bits->GetBitsStride() + x * 3;
    return p[0] << 16 | p[1] << 8 | p[2];
  }
  bool Marked(int x, int y) const { return Mask(x, y) != 0; }
  // The marked rows of a column, as a string of '#' and '.'.
  std::string Column(int x, int from, int to) const {
    std::string s;
    for (int y = from; y < to; ++y) s += Marked(x, y) ? '#' : '.';
    return s;
  }
  std::string Row(int y, int from, int to) const {
    std::string s;
    for (int x = from; x < to; ++x) s += Marked(x, y) ? '#' : '.';
    return s;
  }
  int Count() const {
    int n = 0;
    for (int y = 0; y < bits->GetHeight(); ++y)
      for (int x = 0; x < bits->GetWidth(); ++x) n += Marked(x, y);
    return n;
  }
};

TEST(LayerDraw, PrimitivesClipToTheBounds) {
  uint8_t mask[4 * 3] = {};
  RECT bounds{0, 0, 4, 3}, rect{2, 1, 9, 9};
  dhl::SetMask(mask, 4, &bounds, &rect, 9);
  const uint8_t expected[12] = {0, 0, 0, 0, 0, 0, 9, 9, 0, 0, 9, 9};
  EXPECT_EQ(std::vector<uint8_t>(mask, mask + 12), std::vector<uint8_t>(expected, expected + 12));
  RECT outside{5, 0, 9, 3};
  dhl::SetMask(mask, 4, &bounds, &outside, 1);
  EXPECT_EQ(std::vector<uint8_t>(mask, mask + 12), std::vector<uint8_t>(expected, expected + 12));

  uint8_t rows[2 * 8] = {};  // two rows of 2 pixels, padded to 8 bytes
  RECT small{0, 0, 2, 2}, one{1, 1, 5, 5};
  dhl::SetColor(rows, 8, &small, &one, 0x123456);
  EXPECT_EQ(rows[8 + 3], 0x12);  // blue
  EXPECT_EQ(rows[8 + 4], 0x34);
  EXPECT_EQ(rows[8 + 5], 0x56);  // red
  EXPECT_EQ(rows[6], 0);         // padding untouched
  EXPECT_EQ(rows[8], 0);
}

TEST(LayerDraw, RectBandsDefaultToTwoPixelsAndDashFromTheBandStart) {
  Layer l(RECT{100, 50, 150, 100});
  dhl::DrawRects(l.bits, RECT{110, 55, 130, 85}, kRed, 0, 0, 200);
  // a 20 × 30 rectangle at (10, 5) of the layer, bands 2 wide
  EXPECT_EQ(l.Row(20, 9, 31), std::string(".##") + std::string(16, '.') + "##.");
  EXPECT_EQ(l.Column(10, 4, 36), "." + std::string(30, '#') + ".");
  EXPECT_EQ(l.Mask(10, 5), 200);
  EXPECT_EQ(l.Colour(11, 6), kRed);
  EXPECT_EQ(l.Colour(12, 7), 0u);

  Layer d(RECT{0, 0, 40, 40});
  dhl::DrawRects(d.bits, std::vector<RECT>{{5, 5, 25, 35}}, kBlue, 1, 1, 255);
  // the left band dashed downwards from the rectangle's top: rows 0-7, 14-21, 28-29
  const std::string expected = std::string(8, '#') + std::string(6, '.') + std::string(8, '#') +
                               std::string(6, '.') + "##";
  EXPECT_EQ(d.Column(5, 5, 35), expected);
  EXPECT_EQ(d.Column(24, 5, 35), expected);
  // the top band dashed rightwards from its left
  EXPECT_EQ(d.Row(5, 5, 25), std::string(8, '#') + std::string(6, '.') + std::string(6, '#'));
  EXPECT_EQ(d.Colour(5, 20), kBlue);
}

TEST(LayerDraw, NothingForNullLayersEmptyAndOutsideRects) {
  dhl::DrawRects(nullptr, RECT{0, 0, 5, 5}, kRed, 0, 1, 255);
  dhl::FillRects(nullptr, {RECT{0, 0, 5, 5}}, kRed, 255);
  dhl::DrawEditableRect(nullptr, RECT{0, 0, 5, 5}, 2, 5, kRed, kBlue);
  Layer l(RECT{0, 0, 20, 20});
  dhl::DrawRects(l.bits, RECT{5, 5, 5, 9}, kRed, 0, 1, 255);
  dhl::FillRects(l.bits, {}, kRed, 255);
  dhl::FillRects(l.bits, {RECT{30, 30, 40, 40}, RECT{-10, -10, -1, -1}}, kRed, 255);
  dhl::DrawDragRectInPeCallback(l.bits, RECT{8, 8, 3, 3}, kRed, 255, 0);
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.Colour(0, 0), 0u);
}

TEST(LayerDraw, FillsColourWithAndWithoutMask) {
  Layer l(RECT{10, 10, 30, 30});
  dhl::FillRects(l.bits, {RECT{0, 0, 15, 12}, RECT{28, 28, 40, 40}}, kRed, 77);
  EXPECT_EQ(l.Mask(4, 1), 77);
  EXPECT_EQ(l.Mask(5, 1), 0);
  EXPECT_EQ(l.Mask(4, 2), 0);
  EXPECT_EQ(l.Mask(19, 19), 77);
  EXPECT_EQ(l.Colour(0, 0), kRed);
  Layer plain(RECT{0, 0, 4, 4}, 0);
  dhl::FillRects(plain.bits, {RECT{1, 1, 3, 3}}, kBlue, 255);
  EXPECT_EQ(plain.Colour(2, 2), kBlue);
  EXPECT_EQ(plain.Colour(3, 3), 0u);
}

TEST(LayerDraw, DragRectOutlineTakesMask255AndFillTakesTheValue) {
  Layer l(RECT{0, 0, 20, 20});
  dhl::DrawDragRectInPeCallback(l.bits, RECT{2, 2, 12, 10}, kRed, 7, 1);
  EXPECT_EQ(l.Mask(2, 5), 255);
  EXPECT_EQ(l.Mask(11, 5), 255);
  EXPECT_EQ(l.Mask(6, 2), 255);
  EXPECT_EQ(l.Mask(6, 9), 255);
  EXPECT_EQ(l.Mask(6, 5), 0);
  EXPECT_EQ(l.Count(), 2 * 10 + 2 * 6);
  Layer f(RECT{0, 0, 20, 20});
  dhl::DrawDragRectInPeCallback(f.bits, std::vector<RECT>{{2, 2, 12, 10}}, kRed, 7, 0);
  EXPECT_EQ(f.Mask(6, 5), 7);
  EXPECT_EQ(f.Mask(2, 2), 7);
  EXPECT_EQ(f.Count(), 80);
  EXPECT_EQ(f.Colour(6, 5), kRed);
}

TEST(LayerDraw, IndicatorNeedsRoomForItsBrackets) {
  Layer small(RECT{0, 0, 200, 200});
  dhl::DrawRectIndicator(small.bits, {RECT{10, 10, 110, 40}}, kRed, 0, 0, 0, 0, -1);
  EXPECT_EQ(small.Count(), 0);  // the smaller side 30 is below (15 + 0) × 2 + 1

  Layer l(RECT{0, 0, 200, 200});
  dhl::DrawRectIndicator(l.bits, {RECT{10, 10, 41, 41}}, kRed, 0, 0, 0, 0, -1);
  // four brackets of two 4 × 15 bars overlapping in a 4 × 4 corner
  EXPECT_EQ(l.Count(), 4 * (2 * 4 * 15 - 16));
  EXPECT_EQ(l.Mask(10, 10), 255);
  EXPECT_EQ(l.Mask(40, 40), 255);
  EXPECT_EQ(l.Mask(10, 40), 255);
  EXPECT_EQ(l.Mask(40, 10), 255);
  EXPECT_EQ(l.Mask(25, 25), 0);
  EXPECT_EQ(l.Column(10, 10, 41), std::string(15, '#') + "." + std::string(15, '#'));

  Layer inset(RECT{0, 0, 200, 200});
  dhl::DrawRectIndicator(inset.bits, {RECT{0, 0, 60, 60}}, kBlue, 1, 10, 2, 5, 90);
  EXPECT_EQ(inset.Mask(4, 4), 0);
  EXPECT_EQ(inset.Mask(5, 5), 90);
  EXPECT_EQ(inset.Mask(54, 54), 90);
  EXPECT_EQ(inset.Mask(55, 54), 0);
  // dashed bars run downwards even when horizontal: the top-left horizontal
  // bar is 10 wide and 2 high, one whole dash of its 2 rows
  EXPECT_EQ(inset.Row(5, 0, 20), "....." + std::string(10, '#') + ".....");
  // the top-left vertical bar, 10 high: 8 drawn, 2 skipped
  EXPECT_EQ(inset.Column(5, 5, 15), std::string(8, '#') + "..");
}

TEST(LayerDraw, EditableRectEdgesHandlesAndRotationHandle) {
  Layer l(RECT{0, 0, 100, 100});
  dhl::DrawEditableRect(l.bits, RECT{20, 40, 60, 80}, 2, 10, kRed, kBlue);
  // edges
  EXPECT_EQ(l.Colour(40, 40), kRed);
  EXPECT_EQ(l.Colour(40, 79), kRed);
  EXPECT_EQ(l.Colour(20, 60), kRed);
  EXPECT_EQ(l.Colour(59, 60), kRed);
  EXPECT_EQ(l.Mask(40, 60), 0);
  // corner handles: 5 × 5 squares centred on the corner pixels, blue inside
  for (POINT p : {POINT{20, 40}, POINT{59, 40}, POINT{20, 79}, POINT{59, 79}}) {
    EXPECT_EQ(l.Colour(p.x, p.y), kBlue) << p.x << "," << p.y;
    EXPECT_EQ(l.Colour(p.x - 1, p.y + 1), kBlue);
    EXPECT_EQ(l.Colour(p.x - 2, p.y - 2), kRed);
    EXPECT_EQ(l.Mask(p.x + 2, p.y + 2), 255);
  }
  EXPECT_EQ(l.Mask(17, 40), 0);
  // the stem in column (20 + 60 + 1) / 2 = 40 from row 30 to 39, the handle above it
  EXPECT_EQ(l.Column(40, 24, 41), "." + std::string(16, '#'));
  EXPECT_EQ(l.Column(40, 20, 25), ".....");
  EXPECT_EQ(l.Column(41, 24, 41), "." + std::string(5, '#') + std::string(10, '.') + "#");
  EXPECT_EQ(l.Colour(40, 27), kBlue);
  EXPECT_EQ(l.Colour(40, 25), kRed);
  EXPECT_EQ(l.Colour(38, 27), kRed);
}

TEST(LayerDraw, EditableRectHalfOutsideKeepsItsHandles) {
  // the layer cuts the rectangle's left and top by 2 pixels
  Layer l(RECT{100, 100, 200, 200});
  dhl::DrawEditableRect(l.bits, RECT{98, 98, 150, 150}, 3, 5, kRed, kBlue);
  // no left or top edge; 7 × 7 handles on the corners, the outer two clipped
  const std::string edge = "##" + std::string(44, '.') + std::string(7, '#') + std::string(7, '.');
  EXPECT_EQ(l.Column(0, 0, 60), edge);
  EXPECT_EQ(l.Row(0, 0, 60), edge);
  // the right and bottom edges are the rectangle's own
  EXPECT_EQ(l.Column(49, 0, 60), std::string(53, '#') + std::string(7, '.'));
  EXPECT_EQ(l.Row(49, 0, 60), std::string(53, '#') + std::string(7, '.'));
  EXPECT_EQ(l.Colour(0, 0), kBlue);
  EXPECT_EQ(l.Colour(1, 1), kRed);
  EXPECT_EQ(l.Colour(49, 49), kBlue);
  // the rotation handle lies above the layer
  // handles 4 + 14 + 14 + 49, edges 50 + 50 - 1, 11 pixels shared
  EXPECT_EQ(l.Count(), 81 + 99 - 11);
}

TEST(LayerDraw, MergeCopiesWhereTheSourceMaskIsSetAndNeverLowersTheMask) {
  Layer d(RECT{0, 0, 10, 10});
  dhl::FillRects(d.bits, {RECT{0, 0, 10, 10}}, kBlue, 100);
  Layer s(RECT{4, 4, 8, 8});
  dhl::FillRects(s.bits, {RECT{4, 4, 6, 8}}, kRed, 50);
  dhl::FillRects(s.bits, {RECT{6, 4, 8, 6}}, kRed, 200);
  dhl::MergePzLayer(d.bits, s.bits);
  EXPECT_EQ(d.Colour(4, 4), kRed);
  EXPECT_EQ(d.Mask(4, 4), 100);   // 50 does not lower 100
  EXPECT_EQ(d.Colour(7, 4), kRed);
  EXPECT_EQ(d.Mask(7, 4), 200);
  EXPECT_EQ(d.Colour(7, 7), kBlue);  // source mask 0 there
  EXPECT_EQ(d.Mask(7, 7), 100);
  EXPECT_EQ(d.Colour(3, 3), kBlue);

  // without a mask on either side nothing is stamped
  Layer plain(RECT{4, 4, 8, 8}, 0);
  dhl::FillRects(plain.bits, {RECT{4, 4, 8, 8}}, 0x00FF00, 255);
  dhl::MergePzLayer(d.bits, plain.bits);
  EXPECT_EQ(d.Colour(5, 5), kRed);
}

TEST(LayerDraw, StampsAtEachPositionRelativeToTheDestination) {
  Layer d(RECT{10, 10, 30, 30});
  Layer s(RECT{500, 500, 502, 502});
  dhl::FillRects(s.bits, {RECT{500, 500, 502, 502}}, kRed, 255);
  dhl::DrawLayerBits(d.bits, s.bits, {RECT{10, 10, 0, 0}, RECT{28, 29, 0, 0}});
  EXPECT_EQ(d.Mask(0, 0), 255);
  EXPECT_EQ(d.Mask(1, 1), 255);
  EXPECT_EQ(d.Mask(19, 19), 255);
  EXPECT_EQ(d.Count(), 4 + 2);
  dhl::DrawLayerBits(d.bits, s.bits, {});
  dhl::DrawLayerBits(nullptr, s.bits, {RECT{0, 0, 0, 0}});
  EXPECT_EQ(d.Count(), 6);
}

TEST(LayerDraw, RotatedAndResampledCopiesStayCentred) {
  EXPECT_EQ(dhl::RotatePzLayer(nullptr, 90), nullptr);
  Layer l(RECT{10, 10, 110, 50});
  dhl::FillRects(l.bits, {RECT{10, 10, 20, 50}}, kRed, 255);
  IPz4LayerBits* turned = dhl::RotatePzLayer(l.bits, 90);
  ASSERT_NE(turned, nullptr);
  RECT r{};
  turned->GetRect(&r);
  EXPECT_NEAR(r.right - r.left, 40, 2);
  EXPECT_NEAR(r.bottom - r.top, 100, 2);
  EXPECT_NEAR((r.left + r.right) / 2, 60, 1);
  EXPECT_NEAR((r.top + r.bottom) / 2, 30, 1);
  ASSERT_NE(turned->GetMaskBits(), nullptr);
  turned->Release();
  // the source is as it was
  RECT s{};
  l.bits->GetRect(&s);
  EXPECT_EQ(s.left, 10);
  EXPECT_EQ(s.right, 110);
  EXPECT_EQ(l.Colour(5, 5), kRed);

  IPz4LayerBits* half = dhl::ResamplePzLayer(l.bits, 50, 20);
  ASSERT_NE(half, nullptr);
  half->GetRect(&r);
  EXPECT_EQ(r.right - r.left, 50);
  EXPECT_EQ(r.bottom - r.top, 20);
  EXPECT_EQ((r.left + r.right) / 2, 60);
  EXPECT_EQ((r.top + r.bottom) / 2, 30);
  half->Release();
  EXPECT_EQ(dhl::ResamplePzLayer(nullptr, 5, 5), nullptr);
}

}  // namespace
}  // namespace layer_draw_test

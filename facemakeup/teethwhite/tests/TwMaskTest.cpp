/*
 * Runs the steps of the teeth mask one by one on small masks filled by hand, where the right
 * answer can be worked out from the coordinates, and then the mask builder on a picture made in
 * memory. Each test fills a Mask, passes its LiMask record to the step and reads the bytes back
 * through at(). Outputs are often preset to an odd value such as 7 or 9, which shows whether a
 * step wrote a pixel or left it alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "mask/TwMask.h"
#include "teethwhite/TeethWhite.h"

namespace {

// The record m points into px and owns nothing, so it is valid only while this object's vector
// lives. A copied Mask would still point at the pixels of the first one.
struct Mask {
  Mask(int32_t w, int32_t h, uint8_t v) : px(size_t(liAlign4(w)) * h, v) {
    m = {px.data(), liAlign4(w), w, h, {0, 0, 0, 0}};
  }
  uint8_t& at(int32_t x, int32_t y) { return px[size_t(y) * m.pitch + x]; }
  std::vector<uint8_t> px;
  LiMask m;
};

TEST(TeethMaskSteps, HolesClosedOnThreeSidesAreKept) {
  Mask l(20, 20, 0);
  // A filled ring with a hole inside, and an open bay on the right.
  for (int32_t y = 4; y < 16; ++y)
    for (int32_t x = 4; x < 16; ++x) l.at(x, y) = 200;
  for (int32_t y = 7; y < 10; ++y)
    for (int32_t x = 7; x < 10; ++x) l.at(x, y) = 0;
  twKeepEnclosed(&l.m);
  EXPECT_EQ(255, l.at(8, 8));  // the enclosed hole
  EXPECT_EQ(0, l.at(5, 5));    // filled pixels are dropped
  EXPECT_EQ(0, l.at(1, 1));    // outside, open on two sides
}

TEST(TeethMaskSteps, InsideQuadIncludesItsCorners) {
  // A diamond around (10, 10), holding the points with |x - 10| + |y - 10| <= 10. The result 0
  // means inside. (1, 1) lies within the bounding box, but its sum is 18, so it is outside.
  const int32_t quad[8] = {0, 10, 10, 0, 20, 10, 10, 20};
  EXPECT_EQ(0, twInsideQuad(10, 10, quad));
  EXPECT_EQ(0, twInsideQuad(0, 10, quad));  // on a corner
  EXPECT_EQ(1, twInsideQuad(30, 10, quad));
  EXPECT_EQ(1, twInsideQuad(1, 1, quad));
}

TEST(TeethMaskSteps, KMeansIsTheSameOnEveryRunAndSeparatesClusters) {
  std::vector<int64_t> s;
  // Three values per sample: sample 12 is (2, 2, 20000). The first two stay below 6, so the third
  // decides the grouping.
  for (int i = 0; i < 30; ++i) s.insert(s.end(), {i % 5, i / 5, i < 10 ? 100 : i < 20 ? 20000 : 60000});
  std::vector<uint8_t> a(30), b(30);
  int32_t ca[3] = {}, cb[3] = {};
  twKMeans(s.data(), 30, 3, a.data(), 10, 2, ca);
  twKMeans(s.data(), 30, 3, b.data(), 10, 2, cb);
  EXPECT_EQ(a, b);
  EXPECT_EQ(30, ca[0] + ca[1] + ca[2]);
  // Label numbers are arbitrary, so labels are only compared with each other.
  for (int i = 1; i < 10; ++i) EXPECT_EQ(a[0], a[i]);
  EXPECT_NE(a[0], a[10]);
  EXPECT_NE(a[10], a[25]);
  std::vector<uint8_t> one(1, 7);
  twKMeans(s.data(), 1, 3, one.data(), 10, 2, ca);
  EXPECT_EQ(7, one[0]);  // a single sample is left alone
}

TEST(TeethMaskSteps, ComponentsOfTheWrongSizeAreRemoved) {
  Mask o(64, 64, 0), a(64, 64, 0);
  const int32_t n = 64 * 64;  // kept when 5 < k < 256
  for (int32_t y = 2; y < 4; ++y)
    for (int32_t x = 2; x < 4; ++x) o.at(x, y) = 50;  // 4 pixels: too small
  for (int32_t y = 10; y < 20; ++y)
    for (int32_t x = 10; x < 20; ++x) o.at(x, y) = 60;  // 100 pixels
  for (int32_t y = 30; y < 60; ++y)
    for (int32_t x = 30; x < 60; ++x) o.at(x, y) = 70;  // 900 pixels: too large
  // The call edits o in place: a removed component reads 0 in both masks, a kept one keeps its
  // value and gets a nonzero label.
  ASSERT_EQ(0, twLabelComponents(nullptr, &o.m, n, &a.m));
  EXPECT_EQ(0, o.at(2, 2));
  EXPECT_EQ(60, o.at(15, 15));
  EXPECT_NE(0, a.at(15, 15));
  EXPECT_EQ(0, o.at(40, 40));
  EXPECT_EQ(0, a.at(40, 40));
}

TEST(TeethMaskSteps, MaskBoxAndThresholds) {
  Mask m(10, 8, 0);
  twMaskBox(&m.m);
  EXPECT_EQ(0, m.m.box.right);
  m.at(3, 2) = 9;
  m.at(9, 7) = 9;
  twMaskBox(&m.m);
  EXPECT_EQ(3, m.m.box.left);
  EXPECT_EQ(2, m.m.box.top);
  EXPECT_EQ(9, m.m.box.right);   // limited to width - 1
  EXPECT_EQ(7, m.m.box.bottom);  // limited to height - 1
  const uint8_t in[4] = {10, 72, 73, 200};
  uint8_t out[4];
  // With last argument 2, values above the limit pass unchanged and 72 itself becomes 0; with 0,
  // values above the limit become 255.
  twThreshold(in, 4, out, 4, 4, 1, 72, 2);
  EXPECT_EQ(0, out[1]);
  EXPECT_EQ(73, out[2]);
  twThreshold(in, 4, out, 4, 4, 1, 64, 0);
  EXPECT_EQ(0, out[0]);
  EXPECT_EQ(255, out[1]);
}

TEST(TeethMaskSteps, AMouthBoxUnderTwoRowsLeavesTheMaskEmpty) {
  // A work image whose mouth region comes out one row high.
  const int32_t w = 40, h = 40;
  std::vector<uint8_t> yuv(size_t(3 * w) * h);
  for (size_t i = 0; i < yuv.size(); i += 3) {
    yuv[i] = 170;
    yuv[i + 1] = 110;
    yuv[i + 2] = 150;
  }
  for (int32_t x = 15; x < 25; ++x) {
    uint8_t* p = &yuv[size_t(30) * 3 * w + 3 * x];
    p[0] = 60;
    p[1] = 120;
    p[2] = 190;
  }
  LiImage work{};
  work.width = w;
  work.height = h;
  work.format = LI_YUV;
  work.pitch = 3 * w;
  work.data = reinterpret_cast<intptr_t>(yuv.data());
  Mask s(w, h, 200), o(w, h, 7);
  s.m.box = {0, 0, w - 1, h - 1};
  ASSERT_EQ(0, twTeethMask(nullptr, &work, &s.m, 1, nullptr, &o.m));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) ASSERT_EQ(0, o.at(x, y));
}

}  // namespace

namespace {

TEST(TeethMaskSteps, AOneRowMouthBoxHasNoContrastScale) {
  Mask a(16, 16, 0), o(16, 16, 9);
  std::vector<uint8_t> g(16 * 16, 200);
  const LiRect one_row = {2, 5, 12, 6};
  ASSERT_EQ(0, twContrastMap(nullptr, g.data(), 16, &one_row, &a.m, &o.m));
  EXPECT_EQ(std::vector<uint8_t>(o.px.size(), 9), o.px);  // nothing divided by a zero radius
  // The bottom edge is exclusive, so this is rows 5 and 6.
  const LiRect two_rows = {2, 5, 12, 7};
  ASSERT_EQ(0, twContrastMap(nullptr, g.data(), 16, &two_rows, &a.m, &o.m));
  EXPECT_EQ(0, o.at(0, 0));  // a flat map has no local contrast
}

}  // namespace

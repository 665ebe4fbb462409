/*
 * These tests check the smoothing library's pyramid, plane, box filter and masked store passes,
 * along with its level table, mask gain and band search, against values worked out by hand or
 * recomputed sample by sample. The pyramid tests load a grey image into level 0, reduce it, take
 * the detail against the coarser level and expand again, so each step needs the one before it.
 * Random input comes from fixed seeds, which makes a failure repeatable. Block samples sit behind
 * margins, so a test must add the margins or go through PlaneView to reach a given plane
 * coordinate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "plan/FsPlan.h"
#include "pyramid/FsPasses.h"

namespace {

struct GreyImage {
  int32_t w, h;
  std::vector<uint8_t> px;
  GreyImage(int32_t w_, int32_t h_) : w(w_), h(h_), px(static_cast<size_t>(w_ * h_)) {}
  LiImage rec() {
    LiImage r{};
    r.width = w;
    r.height = h;
    r.format = LI_GREY;
    r.pitch = w;
    r.data = reinterpret_cast<intptr_t>(px.data());
    return r;
  }
};

// Builds a three-level pyramid over the whole grey plane and loads it.
struct Pyr {
  // The outer margin is 8 doubled once for each level above the first, so 16 for two levels and 32
  // for three. The last creation argument, 1, makes detail and level share samples: taking the
  // detail overwrites the level in place.
  LiPyramidSet set{};
  Pyr(GreyImage& img, int32_t levels) {
    const LiRect inner = {8, 8, 8, 8};
    const int32_t m = 8 << (levels - 1);
    const LiRect outer = {m, m, m, m};
    const int32_t size[2] = {img.w, img.h};
    EXPECT_EQ(0, liPyramidSetCreate(nullptr, &set, LI_GREY, img.w, img.h, size, &outer, &inner, levels, 0, 1));
    liPyramidSetSetRoi(&set, 0, 0, img.w, img.h, img.w, img.h);
    LiImage r = img.rec();
    EXPECT_EQ(0, liPyramidSetImage(&set, &r, 1));
  }
  ~Pyr() { liPyramidSetRelease(nullptr, &set); }
  LiPyramid& p() { return set.pyramids[0]; }
};

// The samples run from 60 to at most 60 + 60 + 44 + 8 = 172. The rebuild is exact only because no
// detail value is clamped; a steeper image would lose information here.
TEST(FsPasses, DecomposeThenRebuildGivesBackEverySample) {
  GreyImage img(61, 45);
  std::mt19937 rng(7);
  // A smooth ramp with small noise: no detail value needs clamping.
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) img.px[y * img.w + x] = static_cast<uint8_t>(60 + x + y + rng() % 9);
  const std::vector<uint8_t> before = img.px;
  Pyr pyr(img, 3);
  ASSERT_EQ(0, liPyramidSetDecompose(nullptr, &pyr.set));
  // Coarse to fine: level 1 must be rebuilt before it can serve as the prediction for level 0.
  for (int j = 1; j >= 0; --j)
    ASSERT_EQ(0, fsExpandLevel(nullptr, &pyr.p().level[j], &pyr.p().detail[j], &pyr.p().level[j + 1]));
  // Clearing the image first proves that the compared pixels were written back from the pyramid
  // and are not the untouched input.
  std::fill(img.px.begin(), img.px.end(), 0);
  LiImage r = img.rec();
  ASSERT_EQ(0, liPyramidSetImage(&pyr.set, &r, 0));
  EXPECT_EQ(before, img.px);
}

// The raised sample differs from its prediction by 255 - 55 = 200, which is stored as 127.
// Expanding then gives 55 + 127 = 182, not 255, so a clamped detail value is a lasting loss.
TEST(FsPasses, DetailSaturatesAndRebuildsToThePredictionPlusLimit) {
  GreyImage img(16, 16);
  std::fill(img.px.begin(), img.px.end(), 55);
  Pyr pyr(img, 2);
  LiPyramid& p = pyr.p();
  ASSERT_EQ(0, liPyramidReduce(nullptr, &p.level[1], &p.level[0]));
  // One sample of level 0 raised to 255 after the reduction: prediction 55.
  LiBlock& l0 = p.level[0];
  // The block starts with its margins, so plane sample (6, 6) lies margin_top + 6 rows down and
  // margin_left + 6 columns in. The same pointer later reads the detail and then the rebuilt
  // value, as both share this memory.
  uint8_t* s = l0.samples + (l0.margin_top + 6) * l0.pitch + l0.margin_left + 6;
  *s = 255;
  ASSERT_EQ(0, liPyramidDetail(nullptr, &p.detail[0], &p.level[0], &p.level[1]));
  EXPECT_EQ(127, static_cast<int8_t>(*s));
  ASSERT_EQ(0, fsExpandLevel(nullptr, &p.level[0], &p.detail[0], &p.level[1]));
  EXPECT_EQ(182, *s);
}

// A block seen by plane coordinates, for checking passes sample by sample.
struct PlaneView {
  const LiBlock& b;
  // Plane coordinate of the first stored column, margin included: a region_x of 21 with a
  // margin_left of 8 gives 13. It can be negative when the margin reaches past the plane.
  int32_t px0() const { return b.region_x - b.margin_left; }
  int32_t py0() const { return b.region_y - b.margin_top; }
  // The lower and upper bounds cut the block to the plane, with the upper ones exclusive. Margin
  // samples outside the plane are therefore not counted as present.
  int32_t xlo() const { return std::max(0, px0()); }
  int32_t ylo() const { return std::max(0, py0()); }
  int32_t xhi() const { return std::min(b.plane_width, px0() + b.width); }
  int32_t yhi() const { return std::min(b.plane_height, py0() + b.height); }
  bool has(int32_t x, int32_t y) const { return x >= xlo() && x < xhi() && y >= ylo() && y < yhi(); }
  // No bounds check: call has() first or stay within the lo and hi limits.
  uint8_t& at(int32_t x, int32_t y) const { return b.samples[(y - py0()) * b.pitch + (x - px0())]; }
};

TEST(FsPasses, DetailAndRebuildOfSeparateBlocksAtAnOddOffset) {
  // Separate detail samples and a region whose blocks start at odd plane
  // coordinates: every sample against the 2x prediction from the coarse one.
  GreyImage img(64, 56);
  std::mt19937 rng(11);
  // Noise over the full byte range makes differences large enough to reach both clamps, unlike the
  // smooth ramp used above.
  for (auto& v : img.px) v = static_cast<uint8_t>(rng());
  const LiRect outer = {16, 16, 16, 16}, inner = {8, 8, 8, 8};
  const int32_t size[2] = {30, 26};
  LiPyramidSet set{};
  ASSERT_EQ(0, liPyramidSetCreate(nullptr, &set, LI_GREY, img.w, img.h, size, &outer, &inner, 2, 0, 0));
  liPyramidSetSetRoi(&set, 21, 19, size[0], size[1], img.w, img.h);
  LiImage r = img.rec();
  ASSERT_EQ(0, liPyramidSetImage(&set, &r, 1));
  LiPyramid& p = set.pyramids[0];
  // The final 0 at creation gives the detail its own memory, so level 0 is still intact for
  // comparison after the detail pass.
  ASSERT_NE(p.detail[0].samples, p.level[0].samples);
  ASSERT_EQ(0, liPyramidReduce(nullptr, &p.level[1], &p.level[0]));
  const PlaneView level{p.level[0]}, detail{p.detail[0]}, coarse{p.level[1]};
  ASSERT_EQ(1, detail.xlo() & 1);
  ASSERT_EQ(1, detail.ylo() & 1);
  // A marker value: samples that have no prediction must still hold 0x5A after the pass.
  liMemSet(p.detail[0].samples, 0x5A, p.detail[0].pitch * p.detail[0].height);
  ASSERT_EQ(0, liPyramidDetail(nullptr, &p.detail[0], &p.level[0], &p.level[1]));
  // Even coordinates use one coarse sample and odd ones average two neighbours: x = 13 reads
  // columns 6 and 7, x = 12 only column 6. Checking two opposite corners is enough because the
  // present area is a rectangle.
  auto predicted = [&](int32_t x, int32_t y, int32_t* e) {
    const int32_t a = x >> 1, b = (x + 1) >> 1, c = y >> 1, d = (y + 1) >> 1;
    if (!level.has(x, y) || !coarse.has(a, c) || !coarse.has(b, d)) return false;
    *e = (((coarse.at(a, c) + coarse.at(b, c)) >> 1) + ((coarse.at(a, d) + coarse.at(b, d)) >> 1)) >> 1;
    return true;
  };
  int checked = 0;
  for (int32_t y = detail.ylo(); y < detail.yhi(); ++y)
    for (int32_t x = detail.xlo(); x < detail.xhi(); ++x) {
      int32_t e = 0;
      if (!predicted(x, y, &e)) {
        EXPECT_EQ(0x5A, detail.at(x, y)) << x << "," << y;
        continue;
      }
      const int32_t want = std::clamp(level.at(x, y) - e, -128, 127);
      ASSERT_EQ(want, static_cast<int8_t>(detail.at(x, y))) << x << "," << y;
      ++checked;
    }
  // More samples than the 30 x 26 region must have been compared, which shows that the margins are
  // processed too and that the loop did not skip everything.
  EXPECT_GT(checked, size[0] * size[1]);
  // Wiping level 0 ensures that the rebuilt values come from detail and coarse level alone. The
  // prediction still works, since it uses only the bounds of level 0.
  liMemSet(p.level[0].samples, 0, p.level[0].pitch * p.level[0].height);
  ASSERT_EQ(0, fsExpandLevel(nullptr, &p.level[0], &p.detail[0], &p.level[1]));
  for (int32_t y = detail.ylo(); y < detail.yhi(); ++y)
    for (int32_t x = detail.xlo(); x < detail.xhi(); ++x) {
      int32_t e = 0;
      if (!predicted(x, y, &e)) continue;
      const int32_t d = static_cast<int8_t>(detail.at(x, y));
      ASSERT_EQ(std::clamp(e + d, 0, 255), level.at(x, y)) << x << "," << y;
    }
  liPyramidSetRelease(nullptr, &set);
}

TEST(FsPasses, ReduceOfFiveByFiveUsesTheBorderTaps) {
  GreyImage img(5, 5);
  // Rows 0 to 3 are equal and only row 4 is 100 higher, so the vertical weights show up in the
  // last result row alone.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) img.px[y * 5 + x] = static_cast<uint8_t>(10 * x + 100 * (y == 4));
  Pyr pyr(img, 2);
  LiPyramid& p = pyr.p();
  ASSERT_EQ(0, liPyramidReduce(nullptr, &p.level[1], &p.level[0]));
  const LiBlock& l1 = p.level[1];
  EXPECT_EQ(3, l1.plane_width);
  EXPECT_EQ(3, l1.plane_height);
  auto at = [&](int x, int y) { return l1.samples[(l1.margin_top + y) * l1.pitch + l1.margin_left + x]; };
  EXPECT_EQ(5, at(0, 0));    // columns 0 and 1, rows 0 and 1: (0 + 10) x 2 / 4
  EXPECT_EQ(20, at(1, 0));   // 10, 20, 30 with 1, 2, 1
  EXPECT_EQ(35, at(2, 0));   // the last column pairs columns 3 and 4
  EXPECT_EQ(85, at(2, 2));   // rows 3 and 4: (35 + 135) / 2
}

TEST(FsPasses, PlaneArithmetic) {
  uint8_t plane[4] = {10, 20, 30, 40};
  // A gain of 256 stands for 1.0 and must leave the samples as they are, even in place. Below, 320
  // is 1.25, which turns -100 into -125.
  ASSERT_EQ(0, liPlaneGain(plane, 4, LI_BLOCK_U8, plane, 4, LI_BLOCK_U8, 4, 1, 256));
  EXPECT_EQ(20, plane[1]);
  int8_t s[2] = {-100, 100};
  auto* sp = reinterpret_cast<uint8_t*>(s);
  ASSERT_EQ(0, liPlaneGain(sp, 2, LI_BLOCK_S8, sp, 2, LI_BLOCK_S8, 2, 1, 320));
  EXPECT_EQ(-125, s[0]);
  EXPECT_EQ(125, s[1]);
  uint8_t out[4];
  // The difference is signed, so an unsigned output is refused; the gain refuses source and output
  // of different types.
  EXPECT_EQ(LI_ERR_SAMPLE_TYPE, liPlaneSubS8(plane, 4, LI_BLOCK_U8, plane, 4, LI_BLOCK_U8, out, 4, LI_BLOCK_U8, 4, 1));
  EXPECT_EQ(LI_ERR_SAMPLE_TYPE, liPlaneGain(plane, 4, LI_BLOCK_U8, sp, 2, LI_BLOCK_S8, 2, 1, 300));
  uint8_t a[2] = {250, 5}, b[2] = {5, 250};
  // 250 - 5 = 245 is limited to 127, and 5 - 250 = -245 to -128.
  ASSERT_EQ(0, liPlaneSubS8(a, 2, LI_BLOCK_U8, b, 2, LI_BLOCK_U8, out, 2, LI_BLOCK_S8, 2, 1));
  EXPECT_EQ(127, static_cast<int8_t>(out[0]));
  EXPECT_EQ(-128, static_cast<int8_t>(out[1]));
}

TEST(FsPasses, BoxFilterKeepsAConstantAndSkipsNarrowPlanes) {
  std::vector<uint8_t> p(12 * 9, 77), q(12 * 9, 0);
  ASSERT_EQ(0, liBoxFilter(nullptr, p.data(), 12, LI_BLOCK_U8, q.data(), 12, LI_BLOCK_U8, 12, 9, 4));
  for (uint8_t v : q) EXPECT_EQ(77, v);
  std::vector<uint8_t> r(3 * 9, 5);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i);
  const auto copy = r;
  // A plane 3 samples wide reports success but is left alone. The values all differ, so that
  // filtering would be noticed.
  ASSERT_EQ(0, liBoxFilter(nullptr, r.data(), 3, LI_BLOCK_U8, r.data(), 3, LI_BLOCK_U8, 3, 9, 4));
  EXPECT_EQ(copy, r);
}

TEST(FsPasses, StoreMaskedLeavesPixelsWhoseMaskIsAtMostOne) {
  GreyImage img(16, 16);
  for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = static_cast<uint8_t>(i);
  const auto before = img.px;
  // A half-size level 0 of 8 x 8 filled with 200.
  LiBlock b{};
  const LiRect margins = {8, 8, 8, 8};
  const int32_t size[2] = {8, 8};
  ASSERT_EQ(0, liBlockCreate(nullptr, &b, LI_BLOCK_U8, &margins, size, 8, 8));
  liMemSet(b.samples, 200, b.pitch * b.height);
  LiMask E{};
  ASSERT_EQ(0, liMaskCreate(nullptr, &E, 16, 16));
  // Mask value 1 everywhere, with a single 0, covers both values that must keep the image pixel.
  liMaskFill(&E, 1);
  E.box = {0, 0, 16, 16};
  E.pixels[0] = 0;
  E.pixels[2] = 255;  // the group at image (2, 0)
  LiImage r = img.rec();
  ASSERT_EQ(0, liBlockStoreMasked(&r, &b, 1, 1, &E));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool group = (x == 2 || x == 3) && y < 2;
      // Mask 255 leaves 1/256 of the old pixel: for an old value of 2, (2 - 200 + 51200 + 128) >>
      // 8 = 199.
      if (group)
        EXPECT_EQ((static_cast<int>(before[y * 16 + x]) - 200 + 200 * 256 + 128) >> 8, img.px[y * 16 + x]);
      else
        EXPECT_EQ(before[y * 16 + x], img.px[y * 16 + x]) << x << "," << y;
    }
  liMaskRelease(nullptr, &E);
  liBlockRelease(nullptr, &b);
}

TEST(FsPlan, LevelTables) {
  struct Case {
    int n, L, v1, v2;
    uint32_t codes;
    int s[4];
    int b[3];
  };
  // The scales are L percent rounded down: 61 x 256 / 100 = 156 and 61 x 1024 / 100 = 624. L = 51
  // gives 130 and 261, not twice 130, so each comes from L directly. The last two rows pin the
  // code that appears once L passes 50.
  const Case cases[] = {
      {3, 50, 1, 0, 0x202500, {128, 512, 512, 512}, {256, 256, 320}},
      {3, 50, 0, 0, 0x202100, {128, 512, 512, 512}, {256, 320, 320}},
      {2, 61, 0, 0, 0x2025, {156, 624, 624, 624}, {256, 320, 256}},
      {4, 50, 0, 1, 0x20202000, {128, 128, 256, 256}, {268, 320, 320}},
      {4, 51, 0, 1, 0x20202020, {130, 130, 261, 261}, {268, 320, 320}},
  };
  for (const Case& c : cases) {
    FsLevelTable t{};
    fsLevelTable(&t, c.n, c.L, c.v1, c.v2);
    EXPECT_EQ(c.codes, t.luma_codes) << c.n << " " << c.L;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c.s[k], t.luma_s[k]) << c.n << " " << c.L << " " << k;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c.b[k], t.luma_b[k]) << c.n << " " << c.L << " " << k;
  }
}

TEST(FsPlan, MaskGainSaturatesInsideTheSpan) {
  LiMask m{};
  ASSERT_EQ(0, liMaskCreate(nullptr, &m, 6, 1));
  const uint8_t row[6] = {0, 0, 10, 0, 200, 1};
  for (int i = 0; i < 6; ++i) m.pixels[i] = row[i];
  m.box = {0, 0, 6, 1};
  liMaskGain(&m, &m, 512);
  // The zero between 10 and 200 becomes 255 as well, which multiplying pixel by pixel could not
  // give, while the leading zeros and the final 1 stay.
  const uint8_t want[6] = {0, 0, 255, 255, 255, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(want[i], m.pixels[i]) << i;
  liMaskRelease(nullptr, &m);
}

TEST(FsPlan, RowsAtOrBelow64NeverStartABand) {
  LiMask m{};
  ASSERT_EQ(0, liMaskCreate(nullptr, &m, 20, 10));
  liMaskFill(&m, 64);
  m.box = {0, 0, 20, 10};
  FsBand band{{0, -1, 0, 0}, 0};
  EXPECT_EQ(0, fsNextBand(&m, &band, 1, 0, 2, 2, 0, 0, 0x20, 0, LI_YUYV));
  m.pixels[5 * m.pitch + 3] = 65;
  // The band is both input and output, so it is put back to its start value before the second
  // search.
  band = {{0, -1, 0, 0}, 0};
  ASSERT_EQ(1, fsNextBand(&m, &band, 1, 0, 2, 2, 0, 0, 0x20, 0, LI_YUYV));
  EXPECT_EQ(3, band.r.left);
  EXPECT_EQ(5, band.r.top);
  EXPECT_EQ(4, band.r.right);
  EXPECT_EQ(6, band.r.bottom);
  liMaskRelease(nullptr, &m);
}

}  // namespace

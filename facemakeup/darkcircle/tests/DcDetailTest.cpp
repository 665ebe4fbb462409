#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "darkcircle/DarkCircle.h"

namespace {

struct Mask {
  Mask(int32_t w, int32_t h, uint8_t v) : px(size_t(liAlign4(w)) * h, v) {
    m = {px.data(), liAlign4(w), w, h, {0, 0, w, h}};
  }
  uint8_t& at(int32_t x, int32_t y) { return px[size_t(y) * m.pitch + x]; }
  std::vector<uint8_t> px;
  LiMask m;
};

TEST(DarkCircleDetail, MaskMinIsAThreeByThreeMinimum) {
  Mask m(8, 8, 200);
  m.at(4, 4) = 10;
  ASSERT_EQ(0, dcMaskMin(nullptr, &m.m, &m.m, 2));
  EXPECT_EQ(10, m.at(3, 3));
  EXPECT_EQ(10, m.at(5, 5));
  EXPECT_EQ(200, m.at(6, 6));
  EXPECT_EQ(200, m.at(0, 0));  // the outer ring keeps its values
}

// A 24 x 24 detail plane with a region in the middle and one flat 3 x 3
// window (e = 1) at the top left; everything else is too busy to copy from.
struct Scene {
  Scene() : d(24 * 24), mask(24, 24, 0) {
    for (int32_t y = 0; y < 24; ++y)
      for (int32_t x = 0; x < 24; ++x) d[y * 24 + x] = int8_t((x + y) % 2 ? 40 : -40);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 3; ++x) d[y * 24 + x] = int8_t(x == 1 && y == 1 ? 10 : 3);
    for (int32_t y = 10; y < 14; ++y)
      for (int32_t x = 10; x < 14; ++x) {
        mask.at(x, y) = 255;
        d[y * 24 + x] = -90;
      }
  }
  std::vector<int8_t> d;
  Mask mask;
};

TEST(DarkCircleDetail, AWindowHolding11IsRejectedAnd10Accepted) {
  Scene ok;
  ASSERT_EQ(0, dcSynthLumaDetail(nullptr, ok.d.data(), 24, 24, 24, &ok.mask.m, 1));
  for (int32_t y = 10; y < 14; ++y)
    for (int32_t x = 10; x < 14; ++x) EXPECT_LE(std::abs(ok.d[y * 24 + x]), 10) << x << "," << y;
  Scene busy;
  busy.d[0] = 11;  // the only flat window is no longer flat
  const std::vector<int8_t> before = busy.d;
  ASSERT_EQ(0, dcSynthLumaDetail(nullptr, busy.d.data(), 24, 24, 24, &busy.mask.m, 1));
  EXPECT_EQ(before, busy.d);  // without a window the detail stays
  Scene negative;
  negative.d[0] = -11;
  const std::vector<int8_t> kept = negative.d;
  ASSERT_EQ(0, dcSynthLumaDetail(nullptr, negative.d.data(), 24, 24, 24, &negative.mask.m, 1));
  EXPECT_EQ(kept, negative.d);
}

uint32_t g_seed = 0;
uint32_t FixedSeed() { return g_seed; }

TEST(DarkCircleDetail, RandomDetailTakesTenStepsOfTheRangeBelow) {
  dcSetSeedSource(FixedSeed);
  g_seed = 1234;
  // No reference below the region: the widest range.
  Mask all(8, 8, 255);
  std::vector<int8_t> d(64, 0);
  ASSERT_EQ(0, dcRandomDetail(d.data(), 8, 8, 8, &all.m));
  const int8_t steps[10] = {-128, -103, -77, -51, -26, 0, 25, 50, 76, 102};
  for (const int8_t v : d) {
    bool found = false;
    for (const int8_t s : steps) found |= v == s;
    EXPECT_TRUE(found) << int(v);
  }
  // The same seed draws the same steps for both chroma planes, whatever
  // their ranges; the process's rand() is left alone.
  srand(77);
  const int expected = rand();
  srand(77);
  Mask top(16, 16, 0);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 16; ++x) top.at(x, y) = 255;
  std::vector<int8_t> u(256), v(256);
  for (int i = 0; i < 256; ++i) {
    u[i] = int8_t(i % 101 - 50);
    v[i] = int8_t(i % 97 - 48 + (i % 3) * 20);
  }
  const std::vector<int8_t> u0 = u;
  ASSERT_EQ(0, dcRandomDetail(u.data(), 16, 16, 16, &top.m));
  ASSERT_EQ(0, dcRandomDetail(v.data(), 16, 16, 16, &top.m));
  EXPECT_EQ(expected, rand());
  // Each plane's values are lo + r x step; recover r from the smallest and
  // largest value of the region (r = 0 and r = 9 among 128 draws).
  auto step_of = [](const std::vector<int8_t>& p) {
    int lo = 127, hi = -128;
    for (int i = 0; i < 128; ++i) {
      lo = std::min(lo, int(p[i]));
      hi = std::max(hi, int(p[i]));
    }
    std::vector<int> r(128);
    for (int i = 0; i < 128; ++i) r[i] = int((p[i] - lo) * 9.0 / (hi - lo) + 0.5);
    return r;
  };
  EXPECT_EQ(step_of(u), step_of(v));
  EXPECT_NE(step_of(u), std::vector<int>(128, 0));
  EXPECT_EQ(u0[200], u[200]);  // below the region: untouched
  std::vector<int8_t> again(256, 0), other(256, 0);
  ASSERT_EQ(0, dcRandomDetail(again.data(), 16, 16, 16, &top.m));
  g_seed = 1235;
  ASSERT_EQ(0, dcRandomDetail(other.data(), 16, 16, 16, &top.m));
  EXPECT_NE(std::vector<int8_t>(again.begin(), again.begin() + 128), std::vector<int8_t>(other.begin(), other.begin() + 128));
  dcSetSeedSource(nullptr);
}

}  // namespace

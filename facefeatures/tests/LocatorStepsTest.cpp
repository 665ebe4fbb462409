// The coarse locator's nose, mouth and eye-corner steps on drawn faces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "locator/EyeCorners.h"
#include "locator/NoseMouth.h"

namespace {

class LocatorStepsTest : public ::testing::Test {
 protected:
  // A flat grey working image, 240 wide.
  void Flat(unsigned char value) { grey_.assign(static_cast<size_t>(kW) * kH, value); }

  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, unsigned char value) {
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) grey_[static_cast<size_t>(y) * kW + x] = value;
  }
  // The arena is whole again: one block of (nearly) all of it can be had.
  bool ArenaWhole() {
    void* p = arena_alloc(arena_, buffer_.size() - 64);
    if (p) arena_free(arena_, p);
    return p != nullptr;
  }
  static constexpr int32_t kW = 240, kH = 288;
  std::vector<unsigned char> grey_;
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(4 << 20);
  MemArena* arena_ = arena_init(buffer_.data(), buffer_.size());
};

TEST_F(LocatorStepsTest, KeepTopFraction) {
  std::vector<unsigned char> ramp(100), kept(100);
  for (int i = 0; i < 100; ++i) ramp[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
  keep_top_fraction(ramp.data(), 100, kept.data(), 0.9);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(kept[static_cast<size_t>(i)], i > 89 ? 255 : 0) << i;
  // Fewer pixels than one in the fraction: everything is kept.
  keep_top_fraction(ramp.data(), 1, kept.data(), 0.9);
  EXPECT_EQ(kept[0], 255);
}

TEST_F(LocatorStepsTest, DarkBarResponsePeaksOnTheBar) {
  const int32_t w = 40, h = 20;
  std::vector<unsigned char> src(static_cast<size_t>(w) * h, 200), response(src.size(), 7);
  for (int32_t x = 0; x < w; ++x) src[static_cast<size_t>(10) * w + x] = 20;
  dark_bar_response(src.data(), w, h, response.data(), 2, 3, arena_);
  int32_t best_row = -1, best = -1;
  for (int32_t y = 0; y < h; ++y)
    if (response[static_cast<size_t>(y) * w + 20] > best) best = response[static_cast<size_t>(y) * w + 20], best_row = y;
  EXPECT_TRUE(best_row == 10 || best_row == 11) << best_row;
  EXPECT_GT(best, 200);
  for (int32_t x = 0; x < w; ++x) EXPECT_EQ(response[static_cast<size_t>(x)], 0);  // the border row
  EXPECT_TRUE(ArenaWhole());
}

TEST_F(LocatorStepsTest, NoseFromTheEyesAndMouthCornersAtTheBarEnds) {
  // Level eyes 80 apart; a dark mouth bar from x 70 to 130 just below where
  // the mouth is expected (the nose 0.8 eye distances below the eyes); the
  // model block's cascades find nothing.
  Flat(190);
  Fill(70, 151, 130, 153, 30);
  fcx_point p[19] = {};
  p[0] = {60, 80};
  p[7] = {140, 80};
  ASSERT_EQ(locate_nose_and_mouth(arena_, nullptr, grey_.data(), kW, kH, kW, kH, p, kH - kW, nullptr, nullptr, 100), 0);
  EXPECT_EQ(p[15].x, 100);
  EXPECT_EQ(p[15].y, 144);
  EXPECT_EQ(p[16].x, 92);
  EXPECT_EQ(p[17].x, 108);
  EXPECT_NEAR(p[18].y, 152, 3);
  // Within three pixels of the 2.5-times reduced corner map (the bar filter
  // is four columns wide).
  EXPECT_NEAR(p[8].x, 70, 8);
  EXPECT_NEAR(p[10].x, 130, 8);
  EXPECT_NEAR(p[8].y, 152, 3);
  EXPECT_NEAR(p[10].y, 152, 3);
  EXPECT_TRUE(ArenaWhole());
}

TEST_F(LocatorStepsTest, EyeCornersOfFlatPatchesAndOfCloseCentres) {
  Flat(120);
  fcx_point p[19] = {};
  p[0] = {60, 80};
  p[7] = {140, 80};
  p[3] = p[0];
  p[4] = p[7];
  refine_eye_corners(arena_, p, grey_.data(), kW, kH);
  // A flat patch puts both corners on its top-left pixel: 48 x 24 patches at
  // (60 - 5 * 48 / 9, 80 - 4 * 24 / 9) and (140 - 4 * 48 / 9, 70).
  EXPECT_EQ(p[0].x, 34);
  EXPECT_EQ(p[0].y, 70);
  EXPECT_EQ(p[3].x, 34);
  EXPECT_EQ(p[4].x, 119);
  EXPECT_EQ(p[7].x, 119);
  EXPECT_EQ(p[7].y, 70);
  EXPECT_TRUE(ArenaWhole());

  fcx_point close[19] = {};
  close[0] = {100, 80};
  close[7] = {103, 80};
  refine_eye_corners(arena_, close, grey_.data(), kW, kH);
  EXPECT_EQ(close[0].x, 100);
  EXPECT_EQ(close[7].x, 103);
}

TEST_F(LocatorStepsTest, EyeCornersAtTheEndsOfDarkEyes) {
  // Two dark almond shapes 36 wide on a light face.
  Flat(200);
  for (int32_t eye = 0; eye < 2; ++eye) {
    const int32_t cx = eye == 0 ? 60 : 140;
    for (int32_t y = -6; y <= 6; ++y)
      for (int32_t x = -18; x <= 18; ++x)
        if (x * x * 36 + y * y * 324 <= 324 * 36) grey_[static_cast<size_t>(80 + y) * kW + cx + x] = 40;
  }
  fcx_point p[19] = {};
  p[0] = {60, 80};
  p[7] = {140, 80};
  refine_eye_corners(arena_, p, grey_.data(), kW, kH);
  EXPECT_NEAR(p[0].x, 42, 6);
  EXPECT_NEAR(p[3].x, 78, 6);
  EXPECT_NEAR(p[4].x, 122, 6);
  EXPECT_NEAR(p[7].x, 158, 6);
  for (int i : {0, 3, 4, 7}) EXPECT_NEAR(p[i].y, 80, 6) << i;
}

}  // namespace

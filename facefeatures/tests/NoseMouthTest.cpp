// The nose and mouth detection path of the coarse locator, driven by small
// cascades of the tests' own that accept every window with some contrast:
// on a flat picture with one textured patch, the windows over the patch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "locator/NoseMouth.h"
#include "tests/CascadeBlob.h"

namespace {

class NoseMouthTest : public ::testing::Test {
 protected:
  static constexpr int32_t kW = 240, kH = 288;
  void SetUp() override {
    grey_.assign(static_cast<size_t>(kW) * kH, 190);
    p_[0] = {60, 80};
    p_[7] = {140, 80};
  }
  void Patch(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    std::mt19937 random(5);
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) grey_[static_cast<size_t>(y) * kW + x] = static_cast<unsigned char>(60 + random() % 120);
  }
  // The detection the scan makes on a cut-out, as detect_best chooses it.
  int32_t Detect(CoreImage* small, int32_t mode, NoseMouthRect rects[2]) {
    Cascade* cascade = cascade_load(arena_, accept_.data());
    const int32_t count = detect_best(arena_, small, cascade, rects, mode);
    cascade_release(&cascade, arena_);
    core_image_release(&small, arena_);
    return count;
  }
  bool ArenaWhole() {
    void* p = arena_alloc(arena_, buffer_.size() - 64);
    if (p) arena_free(arena_, p);
    return p != nullptr;
  }
  std::vector<unsigned char> grey_;
  fcx_point p_[19] = {};
  // Three stages: a cascade of two or fewer has no second pass and so no hit.
  std::vector<unsigned char> accept_ = MakeBlob(18, 13, PassingStages(3));
  std::vector<unsigned char> reject_ = MakeBlob(18, 13, {TestStage{int64_t{1} << 40, {}}});
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(8 << 20);
  MemArena* arena_ = arena_init(buffer_.data(), buffer_.size());
};

TEST_F(NoseMouthTest, NosePointsFromTheFirstDetection) {
  Patch(90, 118, 112, 136);
  fcx_point origin{};
  CoreImage* small = nullptr;
  const double k = nose_cutout(arena_, grey_.data(), kW, kH, p_, &origin, &small);
  // Level eyes 80 apart: [mid.x - 40, mid.x + 40] x [mid.y + 16, mid.y + 88], 36 wide.
  EXPECT_EQ(origin.x, 60);
  EXPECT_EQ(origin.y, 96);
  EXPECT_DOUBLE_EQ(k, 81 / 36.0);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->width, 36);
  EXPECT_EQ(small->height, 32);
  NoseMouthRect r[2];
  const int32_t count = Detect(small, 2, r);
  ASSERT_GT(count, 0);

  const NoseMouthCascades cascades{accept_.data(), reject_.data()};
  ASSERT_EQ(locate_nose_and_mouth(arena_, &cascades, grey_.data(), kW, kH, kW, kH, p_, kH - kW, nullptr, nullptr, 100), 0);
  EXPECT_EQ(p_[15].x, static_cast<int32_t>(60 + k * (r[0].x0 + r[0].x1 + 1) / 2));
  EXPECT_EQ(p_[15].y, static_cast<int32_t>(96 + k * (r[0].y0 + r[0].y1 + 1) / 2));
  EXPECT_EQ(p_[16].x, static_cast<int32_t>(60 + k * r[0].x0));
  EXPECT_EQ(p_[17].x, static_cast<int32_t>(60 + k * r[0].x1));
  EXPECT_EQ(p_[16].y, p_[15].y);
  // On the patch, not where the eye geometry would put the nose (100, 144).
  EXPECT_NEAR(p_[15].x, 101, 12);
  EXPECT_NEAR(p_[15].y, 127, 12);
  // The mouth cascade found nothing: the size measure is the nose's.
  EXPECT_EQ(mouth_corner_reach(p_, count),
            static_cast<int32_t>(0.6 * (std::hypot(p_[15].x - 140, p_[15].y - 80) + std::hypot(p_[15].x - 60, p_[15].y - 80))));
  EXPECT_TRUE(ArenaWhole());
}

TEST_F(NoseMouthTest, MouthRectangleFromTheFirstDetection) {
  Patch(96, 178, 150, 196);
  fcx_point origin{};
  CoreImage* small = nullptr;
  const double k = mouth_cutout(arena_, grey_.data(), kW, kH, p_, kH - kW, &origin, &small);
  // x from 3W/20 to 17W/20; y from the eyes' row plus half their distance.
  EXPECT_EQ(origin.x, 36);
  EXPECT_EQ(origin.y, 120);
  EXPECT_DOUBLE_EQ(k, 169 * 0.018518518518518517);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->width, 54);
  NoseMouthRect r[2];
  ASSERT_GT(Detect(small, 3, r), 0);

  Cascade* cascade = cascade_load(arena_, accept_.data());
  NoseMouthRect mouth{};
  p_[15] = {100, 144};
  ASSERT_GT(find_mouth(arena_, cascade, grey_.data(), kW, kH, p_, kH - kW, 0, &mouth), 0);
  cascade_release(&cascade, arena_);
  EXPECT_EQ(mouth.x0, static_cast<int32_t>(36 + k * r[0].x0));
  EXPECT_EQ(mouth.y0, static_cast<int32_t>(120 + k * r[0].y0));
  EXPECT_EQ(mouth.x1, static_cast<int32_t>(36 + k * r[0].x1));
  EXPECT_EQ(mouth.y1, static_cast<int32_t>(120 + k * r[0].y1));
  EXPECT_EQ(p_[18].x, static_cast<int32_t>(36 + k * (r[0].x0 + r[0].x1 + 1) / 2));
  EXPECT_EQ(p_[18].y, static_cast<int32_t>(120 + k * (r[0].y0 + r[0].y1 + 1) / 2));
  // Over the patch.
  EXPECT_LT(mouth.x0, 150);
  EXPECT_GT(mouth.x1, 96);
  EXPECT_LT(mouth.y0, 196);
  EXPECT_GT(mouth.y1, 178);
  // No nose detection: the size measure is nine tenths of the eye distance.
  EXPECT_EQ(mouth_corner_reach(p_, 0), 72);
  EXPECT_TRUE(ArenaWhole());
}

TEST_F(NoseMouthTest, PlausibilityOfTheMouthRectangle) {
  // A nose 16 wide at (100, 144): the expected mouth is x 90..110, y 148..161.
  p_[15] = {100, 144};
  p_[16] = {92, 144};
  p_[17] = {108, 144};
  const struct {
    NoseMouthRect r;
    int32_t nose, plausible;
  } cases[] = {
      {{88, 146, 112, 164}, 1, 1},   // covers it
      {{100, 148, 112, 161}, 1, 1},  // a little over half of it
      {{103, 148, 112, 161}, 1, 0},  // 8 of 21 columns: under 40 %
      {{150, 200, 170, 220}, 1, 0},  // beside and below: apart both ways
      {{150, 200, 170, 220}, 0, 1},  // without a nose everything is plausible
  };
  for (const auto& c : cases)
    EXPECT_EQ(mouth_rect_plausible(&c.r, c.nose, p_, kW), c.plausible) << c.r.x0 << "," << c.r.y0;
}

TEST_F(NoseMouthTest, AnImplausibleMouthFallsBackToTheExpectedArea) {
  for (int32_t x = 70; x <= 130; ++x)
    for (int32_t y = 151; y <= 153; ++y) grey_[static_cast<size_t>(y) * kW + x] = 30;
  p_[15] = {100, 144};
  p_[16] = {92, 144};
  p_[17] = {108, 144};
  fcx_point fallback[19], implausible[19], plausible[19];
  std::copy(p_, p_ + 19, fallback);
  std::copy(p_, p_ + 19, implausible);
  std::copy(p_, p_ + 19, plausible);
  const NoseMouthRect far{150, 200, 170, 220}, near{80, 140, 120, 165};
  ASSERT_EQ(place_mouth_corners(arena_, grey_.data(), kW, kH, fallback, 0, 1, &far), 0);
  ASSERT_EQ(place_mouth_corners(arena_, grey_.data(), kW, kH, implausible, 1, 1, &far), 0);
  ASSERT_EQ(place_mouth_corners(arena_, grey_.data(), kW, kH, plausible, 1, 1, &near), 0);
  for (int i : {8, 10, 18}) {
    EXPECT_EQ(implausible[i].x, fallback[i].x) << i;
    EXPECT_EQ(implausible[i].y, fallback[i].y) << i;
  }
  // A plausible detection is used: its area reaches further than the
  // expected one, and the bar's centre is found in it all the same.
  EXPECT_NEAR(plausible[18].y, 152, 3);
  EXPECT_NEAR(plausible[18].x, 100, 6);
  EXPECT_TRUE(ArenaWhole());
}

TEST_F(NoseMouthTest, ACornerLineTiltedAgainstTheEyesPutsOneCornerOnTheBarsMeanRow) {
  // Level eyes; a dark bar from (70, 140) to (130, 164), 22 degrees off the
  // eye line (cosine 0.93); no nose or mouth detection.
  for (int32_t x = 70; x <= 130; ++x)
    for (int32_t y = 151 + 2 * (x - 100) / 5; y <= 153 + 2 * (x - 100) / 5; ++y)
      grey_[static_cast<size_t>(y) * kW + x] = 30;
  p_[15] = {100, 144};
  p_[16] = {92, 144};
  p_[17] = {108, 144};
  const NoseMouthRect none{};
  ASSERT_EQ(place_mouth_corners(arena_, grey_.data(), kW, kH, p_, 0, 0, &none), 0);
  // One traced end stays near the bar's end, rows off its middle; the other
  // goes back to its start column on the bar's mean row (152).
  const int32_t left = std::abs(p_[8].y - 152), right = std::abs(p_[10].y - 152);
  EXPECT_LE(std::min(left, right), 2) << p_[8].y << " " << p_[10].y;
  EXPECT_GE(std::max(left, right), 5) << p_[8].y << " " << p_[10].y;
  EXPECT_TRUE(ArenaWhole());
}

TEST_F(NoseMouthTest, ProgressAtThreeQuartersAndCascadesThatCannotBeLoaded) {
  std::vector<int32_t> seen;
  auto report = [](int32_t percent, int32_t, void* user) {
    static_cast<std::vector<int32_t>*>(user)->push_back(percent);
    return percent == 63 ? 1 : 0;
  };
  const NoseMouthCascades cascades{reject_.data(), reject_.data()};
  ASSERT_EQ(locate_nose_and_mouth(arena_, &cascades, grey_.data(), kW, kH, kW, kH, p_, kH - kW, report, &seen, 100), 0);
  ASSERT_EQ(locate_nose_and_mouth(arena_, &cascades, grey_.data(), kW, kH, kW, kH, p_, kH - kW, report, &seen, 85), 6);
  EXPECT_EQ(seen, (std::vector<int32_t>{75, 63}));
  // Cancelled before anything: the nose is not placed.
  fcx_point fresh[19] = {};
  fresh[0] = p_[0];
  fresh[7] = p_[7];
  ASSERT_EQ(locate_nose_and_mouth(arena_, &cascades, grey_.data(), kW, kH, kW, kH, fresh, kH - kW, report, &seen, 85), 6);
  EXPECT_EQ(fresh[15].x, 0);
  // A size word below what the blob needs: no cascade, code 4.
  std::vector<unsigned char> broken = MakeBlob(18, 13, PassingStages(1), 10);
  const NoseMouthCascades no_nose{broken.data(), reject_.data()}, no_mouth{reject_.data(), broken.data()};
  EXPECT_EQ(locate_nose_and_mouth(arena_, &no_nose, grey_.data(), kW, kH, kW, kH, p_, kH - kW, nullptr, nullptr, 100), 4);
  fcx_point q[19] = {};
  q[0] = p_[0];
  q[7] = p_[7];
  EXPECT_EQ(locate_nose_and_mouth(arena_, &no_mouth, grey_.data(), kW, kH, kW, kH, q, kH - kW, nullptr, nullptr, 100), 4);
  EXPECT_EQ(q[15].x, 100);  // the nose was placed before the mouth cascade failed
  EXPECT_TRUE(ArenaWhole());
}

}  // namespace

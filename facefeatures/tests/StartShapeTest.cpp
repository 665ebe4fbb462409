#include "locator/StartShape.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// A level frontal face in a 200 x 200 box at (100, 50).
std::array<fcx_point, 16> Coarse() {
  return {{{150, 130},    // 0 left eye outer
           {140, 105},    // 1 left brow outer
           {180, 100},    // 2 left brow inner
           {190, 130},    // 3 left eye inner
           {210, 130},    // 4 right eye inner
           {220, 100},    // 5 right brow inner
           {260, 105},    // 6 right brow outer
           {250, 130},    // 7 right eye outer
           {170, 200},    // 8 mouth left
           {200, 192},    // 9 upper lip
           {230, 200},    // 10 mouth right
           {200, 212},    // 11 lower lip
           {120, 175},    // 12 left contour
           {280, 175},    // 13 right contour
           {200, 255},    // 14 chin
           {200, 170}}};  // 15 nose
}

std::array<fcx_point, 95> Build(const std::array<fcx_point, 16>& c, int x = 100, int y = 50, int w = 200,
                                int h = 200) {
  std::array<fcx_point, 95> p;
  p.fill({-1, -1});
  fcx_start_shape(x, y, w, h, c.data(), p.data());
  return p;
}

TEST(StartShapeTest, CopiesTheCoarsePoints) {
  const auto c = Coarse();
  const auto p = Build(c);
  const std::pair<int, int> copies[] = {{19, 1}, {24, 2}, {29, 5}, {34, 6}, {39, 0}, {45, 3},
                                        {51, 4}, {57, 7}, {75, 8}, {78, 9}, {81, 10}, {9, 14},
                                        {4, 12}, {14, 13}};
  for (auto [landmark, coarse] : copies) {
    EXPECT_EQ(p[landmark].x, c[coarse].x) << landmark;
    EXPECT_EQ(p[landmark].y, c[coarse].y) << landmark;
  }
  EXPECT_EQ(p[84].y, 212 + 20 / 3);
  for (const auto& q : p) EXPECT_NE(q.x, -1);
}

TEST(StartShapeTest, LevelEyeFortyWideLiftsTheLidMiddlesTenPixels) {
  auto c = Coarse();
  c[0] = {140, 130};
  c[3] = {180, 130};
  const auto p = Build(c);
  EXPECT_EQ(p[42].x, 160);
  EXPECT_EQ(p[42].y, 120);
  EXPECT_EQ(p[48].y, 140);
}

TEST(StartShapeTest, BrowShiftsRoundTowardsMinusInfinity) {
  auto c = Coarse();
  c[1] = {184, 100};
  c[2] = {180, 100};  // dx = -4
  const auto p = Build(c);
  EXPECT_EQ(p[20].x, 183);
}

TEST(StartShapeTest, LeftContourLeftOfTheBoxIsPulledBack) {
  // K = P4.x - ((P9.x - P4.x) * 164 >> 10) = 110 - 20 = 90 for P0, the box at x 100.
  auto c = Coarse();
  c[12] = {110, 175};
  c[14] = {235, 255};
  const auto p = Build(c);
  ASSERT_EQ(p[4].x, 110);
  ASSERT_EQ(p[9].x, 235);
  EXPECT_EQ(p[0].x, 98);  // trunc(0.2 * 90 + 0.8 * 100)
}

TEST(StartShapeTest, ImplausibleChinAndContourFallBackToTheTemplate) {
  auto c = Coarse();
  c[14] = {200, 220};  // barely below the lower lip
  c[12] = {60, 175};   // 90 px from a 40-px eye: 1.2 eye widths is 48
  c[13] = {340, 175};
  const auto p = Build(c);
  EXPECT_EQ(p[9].x, static_cast<int>(100 + 200 * 0.510659f));
  EXPECT_EQ(p[9].y, static_cast<int>(50 + 200 * 1.038195f));
  EXPECT_EQ(p[4].x, static_cast<int>(100 + 200 * 0.13779f));
  EXPECT_EQ(p[14].y, static_cast<int>(50 + 200 * 0.756215f));
}

TEST(StartShapeTest, NoseAndLipsLieBetweenTheirAnchors) {
  const auto p = Build(Coarse());
  EXPECT_EQ(p[70].x, 200 + 10);  // g = 20
  EXPECT_EQ(p[67].x, 200 - 10);
  EXPECT_EQ(p[68].y, static_cast<int>(170.0f + 40 * 0.2f));
  EXPECT_EQ(p[87].x, 170 + (60 >> 3));
  EXPECT_EQ(p[91].x, 230 - (60 >> 3));
  for (int i = 76; i <= 94; ++i) {
    EXPECT_GE(p[i].x, 170) << i;
    EXPECT_LE(p[i].x, 230) << i;
  }
}

}  // namespace

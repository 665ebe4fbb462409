/*
 * Checks the under-eye removal twice over: first its single steps against numbers worked out by
 * hand, then the complete call on a synthetic face. The step tests feed small planes and masks
 * straight to the dc functions. The call tests create a handle, store landmarks in it and then
 * treat the face in place, with one image as source and destination. A copy of the face taken
 * before the call is what the result is compared with.
 */
#include <gtest/gtest.h>

#include <vector>

#include "darkcircle/DarkCircle.h"

namespace {

// The record only points at data, so the buffer behind it must outlive it and must not be resized
// meanwhile. Fields not set here are zero.
LiImage Record(int32_t w, int32_t h, intptr_t format, int32_t pitch, uint8_t* data) {
  LiImage r{};
  r.width = w;
  r.height = h;
  r.format = format;
  r.pitch = pitch;
  r.data = reinterpret_cast<intptr_t>(data);
  return r;
}

TEST(DarkCircleSteps, LevelCountsByBoxSize) {
  EXPECT_EQ(3, dcLevelCount(184, 184));
  EXPECT_EQ(4, dcLevelCount(192, 192));
  // One side of 300 is well past 192, yet the count stays 3: a long side alone does not add a
  // level.
  EXPECT_EQ(3, dcLevelCount(100, 300));
}

TEST(DarkCircleSteps, TheTemplateHoldsTheShape) {
  int32_t on = 0;
  for (int32_t y = 0; y < DC_TEMPLATE_H; ++y)
    for (int32_t x = 0; x < DC_TEMPLATE_W; ++x) {
      const uint8_t v = dcTemplate[y * DC_TEMPLATE_W + x];
      ASSERT_TRUE(v == 0 || v == 255);
      if (v) {
        ++on;
        EXPECT_GE(y, 20);
        EXPECT_LE(y, 75);
      }
    }
  // The exact count also catches a pixel gained or lost inside the permitted rows, which the range
  // checks above would let through.
  EXPECT_EQ(3821, on);
  // Together with the next check this pins the upper edge of the shape in column 60 to row 29.
  EXPECT_EQ(255, dcTemplate[29 * DC_TEMPLATE_W + 60]);
  EXPECT_EQ(0, dcTemplate[28 * DC_TEMPLATE_W + 60]);
  EXPECT_EQ(255, dcTemplate[75 * DC_TEMPLATE_W + 59]);
}

TEST(DarkCircleSteps, EyeQuadrilateralAndBox) {
  LiPoint q[4];
  // The eye is 40 wide, so q0 lies 40 / 4 = 10 left of the first corner, and q3 lies 36 below the
  // corner line.
  ASSERT_EQ(1, dcEyeQuad({100, 100}, {140, 100}, 0.9, q));
  EXPECT_EQ(90, q[0].x);  // a quarter eye width outside
  EXPECT_EQ(100, q[0].y);
  EXPECT_EQ(154, q[2].x);  // (14000 - 2600) / 74
  EXPECT_EQ(120, q[1].x);
  EXPECT_EQ(112, q[1].y);  // 0.3 x 40 below the midpoint
  EXPECT_EQ(136, q[3].y);  // 0.9 x 40
  // Both corners share x = 100, so the width has to be the distance between them and not the
  // difference in x. The midpoint is y = 120 and the offset is still 0.3 x 40 = 12, straight down
  // the image.
  ASSERT_EQ(1, dcEyeQuad({100, 140}, {100, 100}, 0.95, q));  // vertical eye
  EXPECT_EQ(100, q[1].x);
  EXPECT_EQ(120 + 12, q[1].y);
  EXPECT_EQ(0, dcEyeQuad({100, 100}, {100, 100}, 0.9, q));  // no width
  LiRect box;
  const LiPoint quad[4] = {{90, 100}, {120, 112}, {154, 100}, {120, 136}};
  // With the margin of 40 the left edge is 90 - 40 = 50 and the top 100 - 40 = 60; both go down to
  // a multiple of 8, 48 and 56. The bottom is (136 + 47) & ~7 = 176.
  dcEyeBox(&box, quad, 180, 640, 40);
  EXPECT_EQ(48, box.left);
  EXPECT_EQ(56, box.top);
  EXPECT_EQ(180, box.right);  // (154 + 47) & ~7 = 200, limited to the width
  EXPECT_EQ(176, box.bottom);
}

// On a flat plane the box mean equals the pixel, so the output shows the gamma curve alone: 255 x
// (100 / 255)^0.88 is 111.9, hence 112. The ends 0 and 255 stay fixed.
TEST(DarkCircleSteps, TopBlendBrightensTheBoxMeanUnderAFullMask) {
  const struct {
    uint8_t in, out;
  } cases[] = {{0, 0}, {1, 2}, {10, 15}, {50, 61}, {100, 112}, {128, 139}, {200, 206}, {255, 255}};
  std::vector<uint8_t> full(16, 255), none(16, 0);
  // The masks are 4 x 4 for a plane of 16 x 16, so the blend also has to scale mask coordinates.
  LiMask on = {full.data(), 4, 4, 4, {0, 0, 4, 4}}, off = {none.data(), 4, 4, 4, {0, 0, 4, 4}};
  for (const auto& c : cases) {
    std::vector<uint8_t> plane(size_t(16) * 16, c.in);
    ASSERT_EQ(0, dcTopBlend(nullptr, plane.data(), 16, 16, 16, &on, 1, nullptr));
    EXPECT_EQ(c.out, plane[5 * 16 + 5]) << int(c.in);
    std::vector<uint8_t> chroma(size_t(16) * 16, c.in);
    ASSERT_EQ(0, dcTopBlend(nullptr, chroma.data(), 16, 16, 16, &on, 0, nullptr));
    EXPECT_EQ(c.in, chroma[5 * 16 + 5]);  // no gamma: the mean itself
    std::vector<uint8_t> kept(size_t(16) * 16, c.in);
    ASSERT_EQ(0, dcTopBlend(nullptr, kept.data(), 16, 16, 16, &off, 1, nullptr));
    EXPECT_EQ(c.in, kept[5 * 16 + 5]);
  }
}

// A dark eye above skin of 180: its rows pull the plain box mean of the
// skin's top rows down to 133 (brightened 144, below the skin, so nothing is
// lifted); the mean below the eye is the skin's own (brightened 188).
TEST(DarkCircleSteps, TopBlendTakesTheMeanBelowTheEyeAndLeavesTheEye) {
  // Both masks cover rows 8 to 23. They differ in role: region selects the pixels to change, below
  // selects those that may enter the mean.
  std::vector<uint8_t> region(size_t(24) * 24, 0), below(size_t(24) * 24, 0);
  for (int y = 8; y < 24; ++y)
    for (int x = 0; x < 24; ++x) region[size_t(y) * 24 + x] = below[size_t(y) * 24 + x] = 255;
  const LiMask mc = {region.data(), 24, 24, 24, {0, 0, 24, 24}}, skin = {below.data(), 24, 24, 24, {0, 0, 24, 24}};
  const struct {
    const LiMask* below;
    uint8_t skin_row_10;
  } cases[] = {{nullptr, 180}, {&skin, 188}};
  for (const auto& c : cases) {
    std::vector<uint8_t> plane(size_t(24) * 24, 180);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 24; ++x) plane[size_t(y) * 24 + x] = 40;
    ASSERT_EQ(0, dcTopBlend(nullptr, plane.data(), 24, 24, 24, &mc, 1, c.below));
    // In row 10 the plain mean takes four rows of 40 and eight of 180: (160 + 1440) / 12 = 133.
    // With the lower mask only the 180 rows count.
    EXPECT_EQ(c.skin_row_10, plane[10 * 24 + 12]) << (c.below != nullptr);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 24; ++x) ASSERT_EQ(40, plane[size_t(y) * 24 + x]);
  }
}

// A bright spot on a darker plane: the luma keeps the spot (its brightened
// box mean lies below it) and lifts the plane around it; chroma follows the
// mean both ways.
TEST(DarkCircleSteps, TopBlendNeverDarkensTheLuma) {
  std::vector<uint8_t> full(16, 255);
  LiMask on = {full.data(), 4, 4, 4, {0, 0, 4, 4}};
  for (const int gamma : {1, 0}) {
    // A 12 x 12 box holding the entire spot averages 120 + 100 x 16 / 144 = 131, which the curve
    // lifts to about 142, still far below 220. A flat 120 rises to about 131, so the surroundings
    // do change.
    std::vector<uint8_t> plane(size_t(24) * 24, 120);
    for (int y = 10; y < 14; ++y)
      for (int x = 10; x < 14; ++x) plane[size_t(y) * 24 + x] = 220;
    ASSERT_EQ(0, dcTopBlend(nullptr, plane.data(), 24, 24, 24, &on, gamma, nullptr));
    if (gamma) {
      EXPECT_EQ(220, plane[11 * 24 + 11]);
      EXPECT_GT(plane[2 * 24 + 2], 120);
    } else {
      EXPECT_LT(plane[11 * 24 + 11], 220);
    }
  }
}

// A 320 x 320 YUYV face crop with a shadow under each eye.
struct Face {
  static constexpr int32_t kW = 320, kH = 320;
  Face() : px(size_t(2 * kW) * kH) {
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        // The skin gets a fine pattern of 170 to 176, so there is detail to split off and rebuild.
        // Each shadow is an ellipse 30 wide and 15 high from its centre, 35 darker; the two do not
        // overlap.
        int32_t Y = 170 + (x * 5 + y * 3) % 7;
        for (const int32_t cx : {110, 210})
          if ((x - cx) * (x - cx) + 4 * (y - 140) * (y - 140) < 30 * 30) Y -= 35;
        px[size_t(y) * 2 * kW + 2 * x] = uint8_t(Y);
        // Each pixel has a luma byte and then a chroma byte, which alternates between the two
        // chroma channels with x.
        px[size_t(y) * 2 * kW + 2 * x + 1] = (x & 1) ? 150 : 110;
      }
  }
  // The right and bottom limits are exclusive, and only luma bytes are summed.
  double Mean(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    double s = 0;
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) s += px[size_t(y) * 2 * kW + 2 * x];
    return s / ((x1 - x0) * (y1 - y0));
  }
  // The record refers to this object's own px, so a copied Face is not touched when the original
  // is treated.
  LiImage record() { return Record(kW, kH, 2, 2 * kW, px.data()); }
  std::vector<uint8_t> px;
};

// Only points 39, 45, 51 and 57 matter; the others are filler at (160, 160). Each eye is 50 wide
// and centred over a shadow. For the first eye the quadrilateral reaches in the middle from 118 +
// 15 = 133 to 118 + 45 = 163, across the shadow's centre at 140.
std::vector<int32_t> Landmarks() {
  std::vector<int32_t> l(2 * 95, 160);
  auto set = [&](int i, int32_t x, int32_t y) {
    l[2 * i] = x;
    l[2 * i + 1] = y;
  };
  set(39, 85, 118);
  set(45, 135, 118);
  set(51, 185, 118);
  set(57, 235, 118);
  return l;
}

struct Handle {
  // EXPECT is used because the fatal ASSERT macros return from the function and cannot stand in a
  // constructor.
  Handle() { EXPECT_EQ(0, ZDC_Init(nullptr, &h)); }
  ~Handle() { ZDC_UnInit(h); }
  DcHandle* h = nullptr;
};

TEST(DarkCircleCall, TheShadowBelowTheEyesIsLightened) {
  Handle h;
  const std::vector<int32_t> l = Landmarks();
  ASSERT_EQ(0, ZDC_SetFeaturePts(h.h, l.data(), 95, 1));
  Face face;
  const Face before = face;
  LiImage img = face.record();
  LiRect rect = {40, 40, 280, 300};
  LiFaces faces = {&rect, 1};
  ASSERT_EQ(0, ZDC_Dark_Circle_Removing(h.h, &img, &faces, &img, nullptr, nullptr));
  // The measured box lies wholly inside the shadow: its farthest pixel is 15 left and 5 up, and
  // 225 + 4 x 25 = 325 is below 900. Unshaded skin therefore cannot blur the comparison.
  EXPECT_GT(face.Mean(95, 135, 125, 145), before.Mean(95, 135, 125, 145) + 5);
  EXPECT_GT(face.Mean(195, 135, 225, 145), before.Mean(195, 135, 225, 145) + 5);
  // Far from the eyes nothing moves.
  for (int32_t y = 240; y < Face::kH; ++y)
    for (int32_t x = 0; x < 2 * Face::kW; ++x) ASSERT_EQ(before.px[size_t(y) * 2 * Face::kW + x], face.px[size_t(y) * 2 * Face::kW + x]);
}

TEST(DarkCircleCall, AnEyePointOutsideItsFaceSkipsTheFace) {
  Handle h;
  const std::vector<int32_t> l = Landmarks();
  ASSERT_EQ(0, ZDC_SetFeaturePts(h.h, l.data(), 95, 1));
  // The last corner (235, 118) on the right edge, then one pixel beyond it.
  for (const int32_t right : {235, 234}) {
    // The call changes the face in place, so each round needs a fresh one.
    Face face;
    const Face before = face;
    LiImage img = face.record();
    LiRect rect = {40, 40, right, 300};
    LiFaces faces = {&rect, 1};
    ASSERT_EQ(0, ZDC_Dark_Circle_Removing(h.h, &img, &faces, &img, nullptr, nullptr));
    // The right edge counts as inside: at 235 the picture must change, while at 234 a single
    // corner outside leaves both eyes untreated.
    EXPECT_EQ(right == 234, before.px == face.px) << right;
  }
}

TEST(DarkCircleCall, ArgumentChecks) {
  Handle h;
  Face face;
  std::vector<uint8_t> other(size_t(2 * 100) * 100);
  LiImage img = face.record(), small = Record(100, 100, 2, 200, other.data());
  // Same buffer and size as the face, so only the format differs from the source.
  LiImage grey = Record(Face::kW, Face::kH, 0, Face::kW, face.px.data());
  LiRect rect = {40, 40, 280, 300};
  LiFaces faces = {&rect, 1};
  // This check has to come before the landmarks are stored. The null checks further down run with
  // points present, so their -2 can only come from the null argument.
  EXPECT_EQ(-2, ZDC_Dark_Circle_Removing(h.h, &img, &faces, &img, nullptr, nullptr));  // no points yet
  const std::vector<int32_t> l = Landmarks();
  ASSERT_EQ(0, ZDC_SetFeaturePts(h.h, l.data(), 95, 1));
  EXPECT_EQ(-102, ZDC_Dark_Circle_Removing(h.h, &img, &faces, &small, nullptr, nullptr));
  EXPECT_EQ(-101, ZDC_Dark_Circle_Removing(h.h, &img, &faces, &grey, nullptr, nullptr));
  EXPECT_EQ(-2, ZDC_Dark_Circle_Removing(nullptr, &img, &faces, &img, nullptr, nullptr));
  EXPECT_EQ(-2, ZDC_Dark_Circle_Removing(h.h, nullptr, &faces, &img, nullptr, nullptr));
  EXPECT_EQ(-2, ZDC_Dark_Circle_Removing(h.h, &img, nullptr, &img, nullptr, nullptr));
  EXPECT_EQ(-2, ZDC_Dark_Circle_Removing(h.h, &img, &faces, nullptr, nullptr, nullptr));
  EXPECT_EQ(-2, ZDC_SetFeaturePts(nullptr, l.data(), 95, 1));
  EXPECT_EQ(0, ZDC_SetFeaturePts(h.h, nullptr, 95, 1));  // keeps the store
  EXPECT_NE(nullptr, h.h->store);
}

TEST(DarkCircleCall, FacesBeyondTheStoredPointsAreLeftAlone) {
  Handle h;
  std::vector<int32_t> l = Landmarks();
  ASSERT_EQ(0, ZDC_SetFeaturePts(h.h, l.data(), 95, 1));
  Face face;
  const Face before = face;
  LiImage img = face.record();
  // Boxes and point sets are paired by index. The first box fails on its points, and the second
  // has no point set, so nothing may change.
  LiRect rects[2] = {{0, 0, 1, 1}, {40, 40, 280, 300}};  // the first face's points lie outside its box
  LiFaces faces = {rects, 2};
  ASSERT_EQ(0, ZDC_Dark_Circle_Removing(h.h, &img, &faces, &img, nullptr, nullptr));
  EXPECT_EQ(before.px, face.px);
  // A zero-width eye is skipped, the other one treated.
  l[2 * 45] = l[2 * 39];
  l[2 * 45 + 1] = l[2 * 39 + 1];
  // Points 39 and 45 now coincide, and the store has to be filled again to take up the edited
  // landmarks.
  ASSERT_EQ(0, ZDC_SetFeaturePts(h.h, l.data(), 95, 1));
  // Passing the second box alone makes it face 0, which pairs it with the one stored point set.
  LiFaces one = {&rects[1], 1};
  ASSERT_EQ(0, ZDC_Dark_Circle_Removing(h.h, &img, &one, &img, nullptr, nullptr));
  EXPECT_NEAR(before.Mean(95, 135, 125, 145), face.Mean(95, 135, 125, 145), 0.01);
  EXPECT_GT(face.Mean(195, 135, 225, 145), before.Mean(195, 135, 225, 145) + 5);
}

}  // namespace

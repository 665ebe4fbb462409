/*
 * Runs the face warp on small synthetic pictures and checks return codes, which pixels change and
 * which way features move. FaceLandmarksAt and Picture make the input, Warp takes it through one
 * whole life of a handle, and RegionsOf asks the preparing step where changes are allowed. The
 * tests then compare output bytes with the input, either directly or through the counting helpers.
 * DiscAfterWarp instead follows a dark disc and reports its shift in the face's own axes. The last
 * two tests skip the handle and call the field warp and its setup directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "facewarp/FaceWarp.h"

namespace {

// A synthetic face: the landmarks the library reads, placed on a frontal face
// centred at (cx, cy), turned by deg degrees about that centre.
std::vector<fcx_point> FaceLandmarksAt(double cx, double cy, double deg = 0, int bridge = 20) {
  // The vector has 95 entries, the count the library is given for a face; those without a mark
  // stay at the centre.
  std::vector<fcx_point> lm(95, fcx_point{static_cast<int32_t>(cx), static_cast<int32_t>(cy)});
  struct Mark {
    int id;
    double x, y;
  };
  // Offsets from the centre in pixels, before the turn. With the centre at (160, 160) and no turn,
  // landmark 39 lies at (110, 130) and 57 at (210, 130). Landmarks 63 and 74 are bridge pixels
  // apart, which lets a test choose the width of the nose bridge.
  const Mark marks[] = {{39, -50, -30}, {57, 50, -30}, {75, -30, 60}, {81, 30, 60}, {65, -15, -10}, {72, 15, -10},
                        {67, -20, 30},  {70, 20, 30},  {3, -70, 40},  {15, 70, 40}, {23, -20, -50}, {24, -10, -48},
                        {30, 20, -50},  {29, 10, -48}, {63, -bridge / 2.0, -25}, {74, bridge / 2.0, -25}};
  const double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
  for (const Mark& m : marks)
    lm[m.id] = fcx_point{static_cast<int32_t>(std::lround(cx + c * m.x - s * m.y)),
                         static_cast<int32_t>(std::lround(cy + s * m.x + c * m.y))};
  return lm;
}

// A picture with texture everywhere and dark grid lines every 8 pixels, so
// any move shows.
struct Picture {
  // Format 3 takes two bytes a pixel and other codes three, including the unknown code one test
  // passes. Rows have no padding.
  int32_t w, h, format;
  std::vector<uint8_t> px;
  Picture(int32_t w_, int32_t h_, int32_t format_, bool flat_luma = false)
      : w(w_), h(h_), format(format_), px(static_cast<size_t>(w_) * h_ * (format_ == 3 ? 2 : 3)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int grid = (x % 8 == 0 || y % 8 == 0) ? 60 : 0;
        // Textured luma runs from 200 - 60 - 22 = 118 to 200, so nothing wraps in the cast.
        const uint8_t l = static_cast<uint8_t>(flat_luma ? 100 : 200 - grid - (x * 7 + y * 3) % 23);
        if (format == 3) {
          px[(y * w + x) * 2] = l;
          // Odd and even columns get different patterns, so swapping the two chroma components
          // shows as a change.
          px[(y * w + x) * 2 + 1] = static_cast<uint8_t>((x & 1) ? 100 + (y * 5 + x) % 50 : 160 - (x * 3 + y) % 40);
        } else {
          // The grid stays in a flat three-byte picture, where bytes run from 70 to 122. The tests
          // that look for values under 60 rely on this: the background alone does not count as
          // dark.
          for (int k = 0; k < 3; ++k) px[(y * w + x) * 3 + k] = static_cast<uint8_t>(l + k * 11 - grid / 2);
        }
      }
  }
  int bpp() const { return format == 3 ? 2 : 3; }
  // Lends the pixels without copying them, so the record is good only while this picture lives and
  // px keeps its storage.
  LiImage rec() {
    LiImage r{};
    r.width = w;
    r.height = h;
    r.format = format;
    r.pitch = w * bpp();
    r.data = reinterpret_cast<intptr_t>(px.data());
    return r;
  }
  uint8_t luma(int x, int y) const { return px[(y * w + x) * bpp()]; }
};

struct WarpRun {
  int32_t result;
  std::vector<uint8_t> out;
};

// Stands for not calling ZFW_SetLevel, which leaves the handle at its initial level. It must
// differ from the levels the tests pass, -20 among them.
constexpr int kKeepLevel = -1000;

// Opens a handle, sets the level if asked, warps and closes again. When ZFW_Init fails its code is
// returned with an empty output. With several faces, the landmarks must hold 95 points per face,
// one face after the other; a null pointer goes in with a count of 0.
WarpRun Warp(int32_t mode, Picture& pic, std::vector<fcx_point>* landmarks, int faces = 1, int level = kKeepLevel,
         MemArena* arena = nullptr) {
  ZfwHandle* h = nullptr;
  WarpRun r{ZFW_Init(arena, mode, &h), {}};
  if (r.result != 0) return r;
  if (level != kKeepLevel) ZFW_SetLevel(h, level);
  std::vector<LiRect> rects(faces, LiRect{0, 0, pic.w, pic.h});
  LiFacesWarp list{rects.data(), 0, faces, landmarks != nullptr ? landmarks->data() : nullptr,
                   landmarks != nullptr ? static_cast<int32_t>(landmarks->size()) : 0};
  Picture out(pic.w, pic.h, pic.format);
  // Filled with a marker, so an output that was not written does not pass for a copy of the
  // source.
  std::memset(out.px.data(), 0xAB, out.px.size());
  LiImage src = pic.rec(), dst = out.rec();
  r.result = ZFW_Face_Warping(h, &src, &list, &dst);
  EXPECT_EQ(ZFW_UnInit(h), 0);
  r.out = out.px;
  return r;
}

// The regions a face gets at a level, in picture pixels: a turned face's
// regions as the bounding boxes of their corners mapped out of its frame.
std::vector<LiRect> RegionsOf(int32_t mode, Picture& pic, const std::vector<fcx_point>& lm, int32_t* roll = nullptr,
                              int32_t level = 50) {
  ZfwHandle* h = nullptr;
  EXPECT_EQ(ZFW_Init(nullptr, mode, &h), 0);
  ZFW_SetLevel(h, level);
  LiImage img = pic.rec();
  LiRect face{0, 0, pic.w, pic.h};
  ZfwRegionList* list = nullptr;
  // Passes h->level, the level as stored, and not the level argument, because ZFW_SetLevel scales
  // it in modes other than 6.
  EXPECT_EQ(ZFW_PrepareFace(h, &img, &face, lm.data(), 95, mode, h->level, &list), 0);
  // Copied out before the handle is closed, so the result does not depend on how long the list
  // lives.
  std::vector<LiRect> rects(list->rects, list->rects + list->count);
  if (h->roll != 0) {
    for (LiRect& r : rects) {
      fcx_point c[4] = {{r.left, r.top}, {r.right, r.top}, {r.left, r.bottom}, {r.right, r.bottom}};
      ZFW_RotateFromFrame(pic.w, pic.h, h->frame_w, h->frame_h, h->roll, c, 4, nullptr, 0);
      // Starts from the first corner alone; the loop then takes in all four, that one included,
      // with two pixels of room for rounding.
      r = LiRect{c[0].x, c[0].y, c[0].x, c[0].y};
      for (const fcx_point& p : c) {
        r.left = std::min(r.left, p.x - 2);
        r.top = std::min(r.top, p.y - 2);
        r.right = std::max(r.right, p.x + 2);
        r.bottom = std::max(r.bottom, p.y + 2);
      }
    }
  }
  if (roll != nullptr) *roll = h->roll;
  ZFW_UnInit(h);
  return rects;
}

// Counts differing bytes, not pixels, outside the rectangles. One column on either side is let
// through, because sampling an odd YUYV column also writes the chroma byte of the column before
// it.
int ChangedOutside(const Picture& pic, const std::vector<uint8_t>& out, const std::vector<LiRect>& rects) {
  int changed = 0;
  const int bpp = pic.bpp();
  for (int y = 0; y < pic.h; ++y)
    for (int x = 0; x < pic.w; ++x) {
      bool inside = false;
      for (const LiRect& r : rects)
        if (x >= r.left - 1 && x < r.right + 1 && y >= r.top && y < r.bottom) inside = true;
      if (inside) continue;
      for (int k = 0; k < bpp; ++k) changed += out[(y * pic.w + x) * bpp + k] != pic.px[(y * pic.w + x) * bpp + k];
    }
  return changed;
}

// Counts differing bytes over the whole picture, without looking at regions; with ChangedOutside
// at 0, the changes counted here lie in the regions.
int ChangedInside(const Picture& pic, const std::vector<uint8_t>& out) {
  int changed = 0;
  for (size_t i = 0; i < out.size(); ++i) changed += out[i] != pic.px[i];
  return changed;
}

TEST(FaceWarp, InitRefusesModesOutsideTheSix) {
  for (int32_t mode : {0, 7, -1}) {
    // A made-up pointer that is not followed; it shows that a refused mode leaves the caller's
    // handle variable as it was.
    ZfwHandle* h = reinterpret_cast<ZfwHandle*>(0x1);
    EXPECT_EQ(ZFW_Init(nullptr, mode, &h), 2);
    EXPECT_EQ(h, reinterpret_cast<ZfwHandle*>(0x1));
  }
  EXPECT_EQ(ZFW_Init(nullptr, 1, nullptr), 2);
  EXPECT_EQ(ZFW_UnInit(nullptr), 2);
  EXPECT_EQ(ZFW_SetLevel(nullptr, 10), 2);
}

TEST(FaceWarp, SetLevelStoresSixTenthsOutsideNoseShading) {
  struct Case {
    int32_t mode, level, stored;
  };
  // Six tenths, rounded down: 55 gives 33 and 84 gives 50, from 50.4. -4 is stored as 0 and 300
  // counts as 100, giving 60. Mode 6 keeps the level as passed.
  const Case cases[] = {{1, 100, 60}, {3, 55, 33}, {5, 84, 50}, {2, -4, 0}, {4, 300, 60}, {6, 100, 100}, {6, 55, 55}};
  for (const Case& c : cases) {
    ZfwHandle* h = nullptr;
    ASSERT_EQ(ZFW_Init(nullptr, c.mode, &h), 0);
    EXPECT_EQ(h->level, 50);
    EXPECT_EQ(ZFW_SetLevel(h, c.level), 0);
    EXPECT_EQ(h->level, c.stored) << c.mode << " " << c.level;
    ZFW_UnInit(h);
  }
}

// 84 is stored as 50, the level a new handle starts with, so both runs must give the same bytes.
// The count of changes keeps two plain copies from passing.
TEST(FaceWarp, LevelEightyFourMatchesTheInitialLevel) {
  for (int32_t mode : {1, 2, 3, 5}) {
    Picture pic(320, 320, 3);
    auto lm = FaceLandmarksAt(160, 160);
    const WarpRun initial = Warp(mode, pic, &lm);
    const WarpRun set = Warp(mode, pic, &lm, 1, 84);
    ASSERT_EQ(initial.result, 0);
    EXPECT_EQ(set.result, 0);
    EXPECT_EQ(initial.out, set.out) << "mode " << mode;
    EXPECT_GT(ChangedInside(pic, initial.out), 0) << "mode " << mode;
  }
}

TEST(FaceWarp, LevelZeroCopiesExactly) {
  for (int32_t format : {1, 3}) {
    Picture pic(200, 180, format);
    auto lm = FaceLandmarksAt(100, 90);
    // -20 is raised to 0, so it has to behave like level 0.
    for (int32_t level : {0, -20}) {
      const WarpRun r = Warp(1, pic, &lm, 1, level);
      EXPECT_EQ(r.result, 0);
      EXPECT_EQ(r.out, pic.px);
    }
  }
}

TEST(FaceWarp, BadPicturesAndMissingLandmarksAfterTheCopy) {
  // An odd width in format 3 is refused with 2, yet the output equals the source: the copy is made
  // before the checks.
  Picture odd(201, 100, 3);
  auto lm = FaceLandmarksAt(100, 50);
  WarpRun r = Warp(1, odd, &lm);
  EXPECT_EQ(r.result, 2);
  EXPECT_EQ(r.out, odd.px);

  Picture pic(200, 200, 3);
  r = Warp(3, pic, nullptr);
  EXPECT_EQ(r.result, 3);
  EXPECT_EQ(r.out, pic.px);

  // The picture has three bytes a pixel, so a row is 600 bytes; of these the first 400 are
  // compared.
  Picture other(200, 200, 9);
  r = Warp(1, other, &lm);
  EXPECT_EQ(r.result, 2);
  for (int y = 0; y < 200; ++y)  // an unknown code is copied at two bytes a pixel
    EXPECT_EQ(std::memcmp(r.out.data() + y * 600, other.px.data() + y * 600, 400), 0) << y;

  // 40 landmarks are fewer than the 95 a face needs, which gives 2, unlike the 3 for none at all.
  std::vector<fcx_point> few(lm.begin(), lm.begin() + 40);
  r = Warp(1, pic, &few);
  EXPECT_EQ(r.result, 2);
}

// On luma of 100 the masks show directly: 139 where lightened, 69 where darkened, 100 elsewhere.
// Luma and chroma alternate, so a step of two visits luma and i + 1 is the chroma byte, which must
// not change.
TEST(FaceWarp, NoseShadingLightensTheBridgeAndDarkensTheFlanks) {
  Picture pic(240, 240, 3, true);
  auto lm = FaceLandmarksAt(120, 120, 0, 4);  // bridge under 6 px: masks unblurred
  const WarpRun r = Warp(6, pic, &lm);
  ASSERT_EQ(r.result, 0);
  int light = 0, dark = 0;
  for (size_t i = 0; i < r.out.size(); i += 2) {
    EXPECT_EQ(r.out[i + 1], pic.px[i + 1]) << "chroma at " << i;
    const uint8_t y = r.out[i];
    EXPECT_TRUE(y == 100 || y == 139 || y == 69) << int(y);
    light += y == 139;
    dark += y == 69;
  }
  EXPECT_GT(light, 20);
  EXPECT_GT(dark, 20);
  // RegionsOf uses level 50 by default, which mode 6 stores unscaled, the same as the initial
  // level of the run above.
  EXPECT_EQ(ChangedOutside(pic, r.out, RegionsOf(6, pic, lm)), 0);

  // A wide bridge blurs the masks: values between appear, the extremes stay bounded.
  auto wide = FaceLandmarksAt(120, 120, 0, 24);
  const WarpRun soft = Warp(6, pic, &wide);
  ASSERT_EQ(soft.result, 0);
  // Counts luma that is none of the three plain values, which a mask with soft edges produces.
  int between = 0;
  for (size_t i = 0; i < soft.out.size(); i += 2) {
    EXPECT_GE(soft.out[i], 69);
    EXPECT_LE(soft.out[i], 139);
    between += soft.out[i] != 100 && soft.out[i] != 139 && soft.out[i] != 69;
  }
  EXPECT_GT(between, 0);
}

// Where the dark grid line nearest x0 lies on row y of a luma picture.
double LineCentre(const std::vector<uint8_t>& px, int w, int bpp, int y, int x0) {
  // Takes the darkest of 13 pixels around x0. The comparison is strict, so of equally dark pixels
  // the leftmost wins.
  double best = 1e9, at = x0;
  for (int x = x0 - 6; x <= x0 + 6; ++x) {
    const double v = px[(y * w + x) * bpp];
    if (v < best) {
      best = v;
      at = x;
    }
  }
  return at;
}

TEST(FaceWarp, EachModeMovesItsFeaturesAndNothingOutside) {
  for (int32_t format : {1, 3}) {
    for (double deg : {0.0, 15.0}) {
      Picture pic(320, 320, format);
      auto lm = FaceLandmarksAt(160, 160, deg);
      for (int32_t mode : {1, 2, 3, 4, 5}) {
        int32_t roll = 0;
        // The regions are asked for at the level of the warp below, since a box can grow with the
        // level; a smaller one would report allowed changes as outside.
        const auto rects = RegionsOf(mode, pic, lm, &roll, 100);
        EXPECT_EQ(roll, deg == 0 ? 0 : 15);
        const WarpRun r = Warp(mode, pic, &lm, 1, 100);
        ASSERT_EQ(r.result, 0) << mode;
        EXPECT_GT(ChangedInside(pic, r.out), 30) << "mode " << mode << " format " << format << " deg " << deg;
        EXPECT_EQ(ChangedOutside(pic, r.out, rects), 0) << "mode " << mode << " format " << format << " deg " << deg;
      }
    }
  }
}

TEST(FaceWarp, ThinFaceNarrowsAndLargeEyesEnlarge) {
  Picture pic(320, 320, 3);
  auto lm = FaceLandmarksAt(160, 160);
  const WarpRun thin = Warp(1, pic, &lm, 1, 100);
  ASSERT_EQ(thin.result, 0);
  // Grid lines in the lower face move towards the centre line.
  const int y = 200;
  // The darkest pixel near column 104 must end up further right and the one near 216 further left,
  // both towards the face's centre at 160.
  EXPECT_GT(LineCentre(thin.out, 320, 2, y, 104), LineCentre(pic.px, 320, 2, y, 104));
  EXPECT_LT(LineCentre(thin.out, 320, 2, y, 216), LineCentre(pic.px, 320, 2, y, 216));

  // A dark disc at an eye's centre grows.
  Picture eyes(320, 320, 3, true);
  // 60 is halfway between the disc's 20 and the background's 100, so a blended edge pixel counts
  // when the disc has the larger share. The window is wide enough to hold the enlarged eye.
  auto count_dark = [&](const std::vector<uint8_t>& px) {
    int n = 0;
    for (int yy = 110; yy < 150; ++yy)
      for (int xx = 80; xx < 160; ++xx) n += px[(yy * 320 + xx) * 2] < 60;
    return n;
  };
  for (int yy = 0; yy < 320; ++yy)
    for (int xx = 0; xx < 320; ++xx)
      if ((xx - 125) * (xx - 125) + (yy - 130) * (yy - 130) <= 25) eyes.px[(yy * 320 + xx) * 2] = 20;
  const WarpRun big = Warp(2, eyes, &lm, 1, 100);
  ASSERT_EQ(big.result, 0);
  EXPECT_GT(count_dark(big.out), count_dark(eyes.px) + 10);
}

TEST(FaceWarp, SmileAndCheekLiftMoveTheirPointsUp) {
  // A horizontal dark line through the mouth corners bends up at the corners.
  for (int32_t mode : {3, 5}) {
    Picture pic(320, 320, 1, true);
    // Row 220 runs through the mouth corners, at 160 + 60; the cheek lift is tested on row 190.
    const int row = mode == 3 ? 220 : 190;
    for (int x = 0; x < 320; ++x)
      for (int k = 0; k < 3; ++k) pic.px[(row * 320 + x) * 3 + k] = 10;
    auto lm = FaceLandmarksAt(160, 160);
    const WarpRun r = Warp(mode, pic, &lm, 1, 100);
    ASSERT_EQ(r.result, 0);
    int moved_up = 0;
    // Looks just at the six rows above the line. The flat background's first byte is at least 70
    // there, so a value under 60 has come up from the line.
    for (int x = 100; x < 220; ++x)
      for (int y = row - 6; y < row; ++y) moved_up += r.out[(y * 320 + x) * 3] < 60;
    EXPECT_GT(moved_up, 3) << "mode " << mode;
  }
}

// Where a dark disc put at a point of the face (face-frame offsets from the
// centre) ends up, in the face's own axes: the centroid of the dark pixels,
// turned back by the face's angle.
struct Moved {
  double x, y;
  int count;
};

// Draws a disc of radius 4 at (fx, fy) in the face's axes, turned into the picture with the same
// angle as the landmarks. In format 3 just the luma byte is drawn, so the chroma pattern stays.
Moved DiscAfterWarp(int32_t mode, int32_t format, double deg, double fx, double fy) {
  const double cx = 160, cy = 160, a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
  Picture pic(320, 320, format, true);
  const double px = cx + c * fx - s * fy, py = cy + s * fx + c * fy;
  const int bpp = pic.bpp();
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 320; ++x)
      if ((x - px) * (x - px) + (y - py) * (y - py) <= 16)
        for (int k = 0; k < (format == 3 ? 1 : 3); ++k) pic.px[(y * 320 + x) * bpp + k] = 10;
  auto lm = FaceLandmarksAt(cx, cy, deg);
  const WarpRun r = Warp(mode, pic, &lm, 1, 100);
  EXPECT_EQ(r.result, 0);
  double sx = 0, sy = 0;
  int n = 0;
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 320; ++x)
      if (r.out[(y * 320 + x) * bpp] < 60) {
        sx += x;
        sy += y;
        ++n;
      }
  // With no dark pixel left there is no centroid; a count of 0 and no shift then fail the callers'
  // checks instead of dividing by zero.
  if (n == 0) return {0, 0, 0};
  const double dx = sx / n - cx, dy = sy / n - cy;
  // Turns the centroid back by the face's angle and subtracts the starting point, so a negative y
  // means up along the face, whatever its turn.
  return {c * dx + s * dy - fx, -s * dx + c * dy - fy, n};
}

TEST(FaceWarp, FeaturesMoveTheirWayOnLevelAndTurnedFaces) {
  for (int32_t format : {1, 3}) {
    for (double deg : {0.0, 15.0}) {
      const std::string at = "format " + std::to_string(format) + " deg " + std::to_string(deg);
      // Thin face: the lower cheek moves towards the centre line.
      const Moved thin = DiscAfterWarp(1, format, deg, -60, 30);
      EXPECT_GT(thin.x, 1.0) << at;
      // Smile: the content of a mouth corner moves up and outwards.
      const Moved smile = DiscAfterWarp(3, format, deg, -30, 60);
      EXPECT_LT(smile.y, -0.8) << at;
      EXPECT_LT(smile.x, -0.8) << at;
      // Cheek lift: the band below the first cheek moves up.
      const Moved cheek = DiscAfterWarp(5, format, deg, -45, 26);
      EXPECT_LT(cheek.y, -0.5) << at;
      // Large eyes: a dot at an eye grows.
      const Moved plain = DiscAfterWarp(1, format, deg, -130, -100);  // outside the face box: as drawn
      const Moved eye = DiscAfterWarp(2, format, deg, -35, -30);
      EXPECT_NEAR(plain.x, 0, 0.2) << at;  // only the disc's own rounding
      EXPECT_GT(plain.count, 40) << at;
      EXPECT_GT(eye.count, plain.count + 5) << at;
    }
  }
}

// ZFW_RadialRegion copies a finished eye back into its source picture, so with mode 2 the library
// must work on a copy of its own for this to hold.
TEST(FaceWarp, TheCallersSourceIsNeverWritten) {
  for (int32_t mode : {1, 2, 3, 5, 6}) {
    Picture pic(400, 240, 3);
    std::vector<fcx_point> lm = FaceLandmarksAt(100, 120);
    const auto second = FaceLandmarksAt(300, 120);
    // The second face's 95 points follow directly on the first's; the faces are centred at x = 100
    // and x = 300, one in each half of the picture.
    lm.insert(lm.end(), second.begin(), second.end());
    const std::vector<uint8_t> before = pic.px;
    const WarpRun r = Warp(mode, pic, &lm, 2, 100);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(pic.px, before) << "mode " << mode;
    // Both faces reshaped.
    int left = 0, right = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 400; ++x) (x < 200 ? left : right) += r.out[(y * 400 + x) * 2] != pic.px[(y * 400 + x) * 2];
    EXPECT_GT(left, 0) << mode;
    EXPECT_GT(right, 0) << mode;
  }
}

TEST(FaceWarp, SharpenedEyesKeepTheWarpedChroma) {
  // Flat luma leaves nothing for the sharpening, so its chroma is the warp's
  // own; textured luma is sharpened and must carry the same chroma.
  for (double deg : {0.0, 15.0}) {
    auto lm = FaceLandmarksAt(160, 160, deg);
    Picture flat(320, 320, 3, true), textured(320, 320, 3);
    // Gives both pictures the same chroma, so a difference after the warp can come only from how
    // luma was treated.
    for (size_t i = 1; i < flat.px.size(); i += 2) flat.px[i] = textured.px[i];
    const WarpRun a = Warp(2, flat, &lm, 1, 100), b = Warp(2, textured, &lm, 1, 100);
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(b.result, 0);
    int chroma_moved = 0, chroma_differs = 0;
    for (size_t i = 1; i < a.out.size(); i += 2) {
      chroma_differs += a.out[i] != b.out[i];
      chroma_moved += b.out[i] != textured.px[i];
    }
    EXPECT_EQ(chroma_differs, 0) << deg;
    // Without this, two runs that left the chroma unwarped would also agree.
    EXPECT_GT(chroma_moved, 50) << deg;
    // The sharpening acts on the eyes, and only near them.
    const auto eyes = RegionsOf(2, textured, lm, nullptr, 100);
    EXPECT_EQ(ChangedOutside(textured, b.out, eyes), 0) << deg;
  }
}

TEST(FaceWarp, OutOfMemoryIsReported) {
  // Every arena size gives success or 4, never a crash or a half-reported run;
  // a large enough arena gives the heap's result.
  Picture pic(240, 240, 3);
  auto lm = FaceLandmarksAt(120, 120, 20);
  for (int32_t mode : {1, 2, 3, 5, 6}) {
    const WarpRun heap = Warp(mode, pic, &lm, 1, 100);
    ASSERT_EQ(heap.result, 0);
    bool saw4 = false;
    for (size_t size : {size_t{1024}, size_t{2048}, size_t{4096}, size_t{16384}, size_t{65536}, size_t{1} << 20}) {
      // Built from 64-bit words so that the memory handed to the arena is aligned to 8 bytes.
      std::vector<uint64_t> buffer(size / 8);
      MemArena* arena = arena_init(buffer.data(), size);
      ASSERT_NE(arena, nullptr);
      ZfwHandle* h = nullptr;
      // An arena too small even for the handle is passed over. Otherwise the handle is closed
      // again and Warp opens its own in the same arena, so the space given back must be usable.
      if (ZFW_Init(arena, mode, &h) != 0) continue;
      ZFW_UnInit(h);
      const WarpRun r = Warp(mode, pic, &lm, 1, 100, arena);
      EXPECT_TRUE(r.result == 0 || r.result == 4) << r.result;
      saw4 = saw4 || r.result == 4;
      if (size == (size_t{1} << 20)) {
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.out, heap.out);
      }
    }
    // Makes sure that at least one size was large enough for a handle but too small for the warp,
    // so the failure path was really taken.
    EXPECT_TRUE(saw4) << "mode " << mode;
  }
}

TEST(FaceWarp, AnchorsOnlyRegionLeavesA24BitPictureAsItIs) {
  Picture pic(64, 48, 1);
  std::vector<uint8_t> out(pic.px.size(), 0);
  // Both pairs start and end at the same point, so they hold the picture in place and the warp
  // should change nothing. b links to a, which ends the list.
  ZfwPointPair a{20, 20, 20, 20, nullptr}, b{40, 30, 40, 30, &a};
  ZfwWarpRegion region{{4, 4, 60, 44}, &b, nullptr, nullptr};
  ZfwPixelContext c{};
  c.left = 4;
  c.top = 4;
  c.right = 60;
  c.bottom = 44;
  c.qleft = c.left * 32768;
  // The same box again in Q15, as is the picture size below.
  c.qtop = c.top * 32768;
  c.qright = c.right * 32768;
  c.qbottom = c.bottom * 32768;
  c.pic_w = 64 * 32768;
  c.pic_h = 48 * 32768;
  c.format = 1;
  c.out_w = 64;
  c.out_h = 48;
  c.src = pic.px.data();
  c.src_pitch = 64 * 3;
  c.out = out.data();
  c.out_pitch = 64 * 3;
  EXPECT_EQ(ZFW_FieldWarp(nullptr, &c, &region), 1);
  // Leaves out the outermost pixels of the box. The output began as zeros and the source has no
  // zero byte, so equality shows that the pixels were written.
  for (int y = 5; y < 43; ++y)
    for (int x = 5; x < 59; ++x)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(out[(y * 64 + x) * 3 + k], pic.px[(y * 64 + x) * 3 + k]) << x << "," << y;
}

TEST(FaceWarp, SmileShiftFromDistanceAndStrength) {
  // Dv 100 and the strength of level 30: the corners move 3 pixels.
  ZfwControlPoints cp{};
  cp.p[0] = {100, 100};
  cp.p[1] = {200, 100};
  cp.p[2] = {130, 200};
  cp.p[3] = {170, 200};
  cp.p[10] = {150, 190};
  cp.p[11] = {150, 215};
  ZfwFieldSetup f{};
  f.frame_w = f.frame_h = 400;
  const LiRect box{0, 0, 400, 400};
  ZFW_FieldSetupInit(&f, 12, &cp, 30, &box);
  EXPECT_EQ(f.dv, 100);
  EXPECT_EQ(f.d3, 30);
  const int32_t flags[3] = {1, 1, 1};
  ASSERT_EQ(ZFW_ModeSetup(nullptr, &f, 3, flags), 0);
  ASSERT_NE(f.regions, nullptr);
  int found = 0;
  // The list is searched by starting point, since its order is not part of the test; found then
  // shows that both mouth corners occur, once each.
  for (const ZfwPointPair* p = f.regions->points; p != nullptr; p = p->next) {
    if (p->x0 == 130) {
      EXPECT_EQ(p->x1, 127);
      EXPECT_EQ(p->y1, 197);
      ++found;
    }
    if (p->x0 == 170) {
      EXPECT_EQ(p->x1, 173);
      EXPECT_EQ(p->y1, 197);
      ++found;
    }
  }
  EXPECT_EQ(found, 2);
  // Freed with the same null arena that ZFW_ModeSetup was given.
  ZFW_FreeRegions(nullptr, &f);
  // With the third flag at 0 the setup still succeeds but makes no regions, so the list must be
  // null and not left over from the first setup.
  const int32_t no_mouth[3] = {1, 1, 0};
  EXPECT_EQ(ZFW_ModeSetup(nullptr, &f, 3, no_mouth), 0);
  EXPECT_EQ(f.regions, nullptr);
}

}  // namespace

/*
 * These tests run the smoothing library through its public calls on a synthetic YUYV picture of a
 * noisy skin-coloured ellipse on blue. Each creates a handle, sets it up, smooths in place or into
 * a second image, and then compares bytes or measures luma texture. Some also read the handle's
 * fields to see the working scale and the mask left by the last call.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "skinsmooth/SkinSmooth.h"

namespace {

// A YUYV image: blue background, a skin-coloured ellipse with fine noise.
struct Yuyv {
  int32_t w, h;
  std::vector<uint8_t> px;
  Yuyv(int32_t w_, int32_t h_) : w(w_), h(h_), px(static_cast<size_t>(2 * w_ * h_)) {
    std::mt19937 rng(3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The products need 64 bits: at 480 x 400, 240 squared times 200 squared is already about
        // 2.3 billion. The factor 4 / 3 shrinks the ellipse to about 0.87 of the half sizes,
        // leaving background at the borders.
        const int64_t dx = x - w / 2, dy = y - h / 2, a = w / 2, b = h / 2;
        const bool skin = (dx * dx * b * b + dy * dy * a * a) * 4 / 3 <= a * a * b * b;
        uint8_t* p = px.data() + y * 2 * w + 2 * x;
        // Skin luma runs from 147 to 153, so the fine noise is the only texture inside the
        // ellipse.
        p[0] = static_cast<uint8_t>(skin ? 150 + static_cast<int>(rng() % 7) - 3 : 90);
        // Even pixels carry U and odd ones V, so a horizontal pair shares one colour.
        p[1] = static_cast<uint8_t>((x & 1) == 0 ? (skin ? 110 : 170) : (skin ? 150 : 100));
      }
  }
  // The record points into px and owns nothing, so the image must outlive it.
  LiImage rec(int32_t index = 2) {
    LiImage r{};
    r.width = w;
    r.height = h;
    r.format = index;
    r.pitch = 2 * w;
    r.data = reinterpret_cast<intptr_t>(px.data());
    return r;
  }
};

// Sum of squared luma steps between horizontal neighbours; it falls as texture is smoothed and is
// 0 for a flat area. Luma is every second byte.
double LumaEnergy(const Yuyv& img, int x0, int y0, int x1, int y1) {
  double e = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x + 1 < x1; ++x) {
      const int a = img.px[y * 2 * img.w + 2 * x], b = img.px[y * 2 * img.w + 2 * (x + 1)];
      e += (a - b) * (a - b);
    }
  return e;
}

struct Handle {
  FsHandle* h = nullptr;
  Handle() { EXPECT_EQ(0, ZFS_Init(nullptr, &h)); }
  ~Handle() { ZFS_UnInit(h); }
};

TEST(SkinSmooth, SettersReturnThePreviousValue) {
  Handle h;
  // The first results reveal the defaults set by ZFS_Init: level 50 and mode 2.
  EXPECT_EQ(50, ZFS_SetLevel(h.h, 70));
  EXPECT_EQ(70, ZFS_SetLevel(h.h, 50));
  EXPECT_EQ(2, ZFS_SetMode(h.h, 0x10));
  EXPECT_EQ(0, ZFS_SetFlag(h.h, 1));
  EXPECT_EQ(LI_ERR_ARGUMENT, ZFS_SetLevel(nullptr, 1));
  EXPECT_EQ(LI_ERR_ARGUMENT, ZFS_SetFeaturePts(nullptr, nullptr, 95, 1));
  ZFS_UnInit(nullptr);
}

TEST(SkinSmooth, WorkingScaleAndSmallImages) {
  Handle h;
  Yuyv img(300, 220);
  LiRect face = {80, 50, 220, 170};
  LiFaces faces = {&face, 1};
  LiImage r = img.rec();
  ASSERT_EQ(0, ZFS_Face_Smoothing(h.h, &r, &faces, &r, nullptr, nullptr));
  // Halving 300 x 220 gives the 150 x 110 mask checked below.
  EXPECT_EQ(2, h.h->divisor);
  EXPECT_EQ(150, h.h->work_mask.width);
  EXPECT_EQ(110, h.h->work_mask.height);

  Yuyv tiny(40, 40);
  const auto before = tiny.px;
  LiRect tf = {5, 5, 35, 35};
  LiFaces tfaces = {&tf, 1};
  LiImage t = tiny.rec();
  // An image too small to process counts as success and stays unchanged.
  EXPECT_EQ(0, ZFS_Face_Smoothing(h.h, &t, &tfaces, &t, nullptr, nullptr));
  EXPECT_EQ(before, tiny.px);
}

TEST(SkinSmooth, CasesThatLeaveTheDestinationUnchanged) {
  Yuyv img(300, 220);
  const auto before = img.px;
  LiRect face = {80, 50, 220, 170};
  LiFaces faces = {&face, 1};
  {
    Handle h;
    ZFS_SetMode(h.h, 0x20);
    LiImage r = img.rec();
    EXPECT_EQ(0, ZFS_Face_Smoothing(h.h, &r, &faces, &r, nullptr, nullptr));
    EXPECT_EQ(before, img.px);
  }
  {
    Handle h;
    ZFS_SetLevel(h.h, 0);
    LiImage r = img.rec();
    EXPECT_EQ(0, ZFS_Face_Smoothing(h.h, &r, &faces, &r, nullptr, nullptr));
    EXPECT_EQ(before, img.px);
    int nonzero = 0;
    for (int i = 0; i < h.h->work_mask.pitch * h.h->work_mask.height; ++i) nonzero += h.h->work_mask.pixels[i] != 0;
    EXPECT_GT(nonzero, 1000);  // the mask was still built
  }
  {
    Handle h;
    LiImage r = img.rec();
    // Bad destinations are refused before a pixel is written: first none at all, then a different
    // width, then a different format.
    EXPECT_EQ(LI_ERR_ARGUMENT, ZFS_Face_Smoothing(h.h, &r, &faces, nullptr, nullptr, nullptr));
    Yuyv other(302, 220);
    const auto other_before = other.px;
    LiImage o = other.rec();
    EXPECT_EQ(LI_ERR_SIZE, ZFS_Face_Smoothing(h.h, &r, &faces, &o, nullptr, nullptr));
    Yuyv same(300, 220);
    LiImage s = same.rec(8);
    EXPECT_EQ(LI_ERR_FORMAT, ZFS_Face_Smoothing(h.h, &r, &faces, &s, nullptr, nullptr));
    EXPECT_EQ(other_before, other.px);
    EXPECT_EQ(before, img.px);
    EXPECT_EQ(before, same.px);
  }
}

TEST(SkinSmooth, EngineSettingsLowerTheSkinTextureAndKeepTheBackground) {
  for (int mode : {2, 1, 0, 0x12}) {  // 0x12: the clustering finder
    Yuyv img(480, 400);
    const auto before = img.px;
    LiRect face = {140, 110, 340, 290};
    LiFaces faces = {&face, 1};
    Handle h;
    ZFS_SetLevel(h.h, 50);
    ZFS_SetMode(h.h, static_cast<uint32_t>(mode));
    ZFS_SetFlag(h.h, 1);
    LiImage r = img.rec();
    // The window lies well inside both the face rectangle and the ellipse, so no background edge
    // adds to the energy.
    const double e0 = LumaEnergy(img, 200, 170, 280, 230);
    ASSERT_EQ(0, ZFS_Face_Smoothing(h.h, &r, &faces, &r, nullptr, nullptr)) << mode;
    const double e1 = LumaEnergy(img, 200, 170, 280, 230);
    // Without a variant the finest level carries no texture code: fine
    // noise stays, coarser texture is flattened.
    if (mode == 0)
      EXPECT_LE(e1, e0) << mode;
    else
      EXPECT_LT(e1, e0 * 0.7) << mode;
    // The corners are far from any skin.
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 60; ++x) ASSERT_EQ(before[y * 960 + x], img.px[y * 960 + x]) << mode;
  }
}

}  // namespace

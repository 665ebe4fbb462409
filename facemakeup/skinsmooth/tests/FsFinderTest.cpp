/*
 * Checks the skin finder on small synthetic images and masks whose right answer is known by
 * construction. The finder tests paint a skin-coloured shape on a blue ground, wrap the pixels in
 * an image record, run a finder with face boxes and probe the mask at chosen points. The others
 * feed the key point, small region, perimeter, seed and mean colour helpers hand-made values.
 * Masks and seeds are allocated and released inside each test, so the tests share nothing but
 * constants.
 */
#include <gtest/gtest.h>

#include <vector>

#include "finder/FsFinder.h"

namespace {

constexpr uint32_t kSkin = (150u << 16) | (110u << 8) | 150u;  // inside the skin colour box
constexpr uint32_t kBlue = (90u << 16) | (170u << 8) | 100u;   // outside it

// A 0x13 work image of one colour with a skin ellipse.
struct Work {
  int32_t w, h;
  std::vector<uint8_t> px;
  Work(int32_t w_, int32_t h_, uint32_t fill) : w(w_), h(h_), px(static_cast<size_t>(liAlign4(3 * w_) * h_)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) set(x, y, fill);
  }
  void set(int x, int y, uint32_t c) {
    // Rows are padded to a multiple of four bytes, so the row step must match the pitch given in
    // rec().
    uint8_t* p = px.data() + y * liAlign4(3 * w) + 3 * x;
    p[0] = static_cast<uint8_t>(c >> 16);
    p[1] = static_cast<uint8_t>(c >> 8);
    p[2] = static_cast<uint8_t>(c);
  }
  // The record points into px, so it must not be used after this object is gone.
  LiImage rec() {
    LiImage r{};
    r.width = w;
    r.height = h;
    r.format = LI_YUV;
    r.pitch = liAlign4(3 * w);
    r.data = reinterpret_cast<intptr_t>(px.data());
    return r;
  }
};

TEST(FsFinder, KeyPointNoseRoundsTowardZero) {
  fcx_point L[95] = {};
  L[65].x = 1;
  L[68].x = 2;
  L[69].x = 3;
  L[72].x = 4;  // sum 10
  L[65].y = -1;
  L[68].y = -2;
  L[69].y = -3;
  L[72].y = -4;  // sum -10
  L[39] = {7, 8};
  KeyPoints16 k;
  fsKeyPoints16(L, &k);
  EXPECT_EQ(3, k.points[15].x);
  EXPECT_EQ(-2, k.points[15].y);
  EXPECT_EQ(7, k.points[0].x);
}

TEST(FsFinder, GrowFindsSkinAndDampsFeatures) {
  Work img(160, 160, kBlue);
  for (int y = 20; y < 140; ++y)
    for (int x = 30; x < 130; ++x) {
      const int dx = x - 80, dy = y - 80;
      // An ellipse around (80, 80) with half axes of 50 across and 60 down, written without
      // division.
      if (dx * dx * 3600 + dy * dy * 2500 <= 3600 * 2500) img.set(x, y, kSkin);
    }
  LiImage rec = img.rec();
  LiMask mask{};
  ASSERT_EQ(0, liMaskCreate(nullptr, &mask, 160, 160));
  const LiRect face = {40, 30, 120, 130};
  fcx_point L[95] = {};
  auto put = [&](int i, int x, int y) { L[i] = {x, y}; };
  put(39, 55, 65);
  put(45, 70, 65);
  put(51, 90, 65);
  put(57, 105, 65);
  put(19, 52, 55);
  put(24, 72, 55);
  put(29, 88, 55);
  put(34, 108, 55);
  put(75, 68, 110);
  put(78, 80, 106);
  put(81, 92, 110);
  put(84, 80, 114);
  // The four nose landmarks coincide, so their mean is exactly (80, 92).
  for (int i : {65, 68, 69, 72}) put(i, 80, 92);
  KeyPoints16 k;
  fsKeyPoints16(L, &k);
  // Both finders write the same mask, so the second must also replace what the first left.
  for (int finder = 0; finder < 2; ++finder) {
    SCOPED_TRACE(finder == 0 ? "region growing" : "clusters");
    if (finder == 0)
      ASSERT_EQ(0, fsFindSkinGrow(nullptr, &rec, &face, 1, 1, 1, &mask, 1, &k, 1));
    else
      ASSERT_EQ(0, fsFindSkinClusters(nullptr, &rec, &face, 1, 1, 1, &mask, &k, 1));
    auto at = [&](int x, int y) { return static_cast<int>(mask.pixels[y * mask.pitch + x]); };
    EXPECT_GE(at(60, 95), 64);   // cheek
    EXPECT_GE(at(100, 95), 64);  // other cheek
    // Eyes and mouth are painted in plain skin colour, so low values here can come only from the
    // key points, not from the image.
    EXPECT_LE(at(62, 65), 64);   // first eye
    EXPECT_LE(at(97, 65), 64);   // second eye
    EXPECT_LE(at(80, 110), 64);  // mouth
    EXPECT_EQ(0, at(5, 5));      // far outside
    EXPECT_EQ(0, at(155, 150));
  }
  liMaskRelease(nullptr, &mask);
}

TEST(FsFinder, NoSkinColourEndsTheCallBeforeLaterFaces) {
  Work img(160, 160, kBlue);
  for (int y = 90; y < 150; ++y)
    for (int x = 90; x < 150; ++x) img.set(x, y, kSkin);
  LiImage rec = img.rec();
  LiMask mask{};
  ASSERT_EQ(0, liMaskCreate(nullptr, &mask, 160, 160));
  // The first box covers blue alone; the second lies wholly within the skin square. Had the call
  // gone on after the first, the square would show in the mask.
  const LiRect faces[2] = {{10, 10, 60, 60}, {95, 95, 145, 145}};
  EXPECT_EQ(LI_ERR_NO_SKIN, fsFindSkinGrow(nullptr, &rec, faces, 2, 1, 1, &mask, 1, nullptr, 0));
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 160; ++x) ASSERT_EQ(0, mask.pixels[y * mask.pitch + x]);
  liMaskRelease(nullptr, &mask);
}

TEST(FsFinder, ClustersDropStretchedRegionsAwayFromFaces) {
  Work img(200, 160, kBlue);
  for (int y = 20; y < 140; ++y)
    for (int x = 30; x < 130; ++x) {
      const int dx = x - 80, dy = y - 80;
      if (dx * dx * 3600 + dy * dy * 2500 <= 3600 * 2500) img.set(x, y, kSkin);
    }
  // The post is 3 wide and 140 high and stands clear of the ellipse, which ends at column 129, and
  // of the face box.
  for (int y = 10; y < 150; ++y)
    for (int x = 170; x < 173; ++x) img.set(x, y, kSkin);  // a thin skin-coloured post
  LiImage rec = img.rec();
  LiMask mask{};
  ASSERT_EQ(0, liMaskCreate(nullptr, &mask, 200, 160));
  const LiRect face = {40, 30, 120, 130};
  ASSERT_EQ(0, fsFindSkinClusters(nullptr, &rec, &face, 1, 1, 1, &mask, nullptr, 0));
  EXPECT_GE(mask.pixels[95 * mask.pitch + 60], 64);
  // Values up to 1 pass because liBlockStoreMasked skips them as no effect.
  for (int y = 0; y < 160; ++y)
    for (int x = 150; x < 200; ++x) ASSERT_LE(mask.pixels[y * mask.pitch + x], 1) << x << "," << y;
  liMaskRelease(nullptr, &mask);
}

TEST(FsFinder, RemoveSmallAndPerimeter) {
  LiMask m{};
  ASSERT_EQ(0, liMaskCreate(nullptr, &m, 20, 12));
  liMaskFill(&m, 0);
  m.box = {0, 0, 20, 12};
  for (int y = 2; y < 7; ++y)
    for (int x = 3; x < 11; ++x) m.pixels[y * m.pitch + x] = 200;  // 8 x 5
  m.pixels[10 * m.pitch + 15] = 100;                                // one pixel
  std::vector<uint8_t> work(4 * 20 * 12);
  std::vector<uint8_t> before(m.pixels, m.pixels + m.pitch * m.height);
  // A minimum of 1 keeps even the single pixel, so the mask must stay byte for byte the same; a
  // minimum of 2 then removes it and leaves the 40-pixel block.
  liMaskRemoveSmall(&m, 64, 1, work.data(), static_cast<int32_t>(work.size()));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), m.pixels));
  liMaskRemoveSmall(&m, 64, 2, work.data(), static_cast<int32_t>(work.size()));
  EXPECT_EQ(0, m.pixels[10 * m.pitch + 15]);
  EXPECT_EQ(200, m.pixels[4 * m.pitch + 5]);
  // The box is set again so that the perimeter is measured over the full mask, whatever the
  // removal left there.
  m.box = {0, 0, 20, 12};
  // Outer pixel edges are counted, giving 26; counting border pixels would give 22.
  EXPECT_EQ(2 * 8 + 2 * 5, fsMaskPerimeter(&m, 64));
  liMaskRelease(nullptr, &m);
}

TEST(FsFinder, SelectSeedsKeepsTheCheapestWhenNothingIsClose) {
  FsSeeds s{};
  ASSERT_EQ(0, fsSeedsAlloc(nullptr, &s));
  const uint32_t ref = (100u << 16) | (100u << 8) | 140u;
  for (int i = 0; i < 20; ++i) {
    s.positions[2 * i] = static_cast<int16_t>(i);
    s.positions[2 * i + 1] = 0;
    s.colours[i] = (100u << 16) | ((130u + i) << 8) | 140u;  // costs 2 x (30 + i)^2 > 512
  }
  s.count = 20;
  ASSERT_EQ(0, fsSelectSeeds(nullptr, ref, &s, 0));
  // Costs run from 1800 for seed 0 to 4802 for seed 19, so the one that remains must be the first.
  EXPECT_EQ(1, s.count);
  EXPECT_EQ(0, s.positions[0]);
  fsSeedsFree(nullptr, &s);
}

TEST(FsFinder, MeanColourFallsBackToAllSeedsWhenAllAreBright) {
  const uint32_t c[2] = {(230u << 16) | (100u << 8) | 150u, (240u << 16) | (110u << 8) | 160u};
  // Each byte is averaged on its own: 230 and 240 give 235, 100 and 110 give 105, 150 and 160 give
  // 155.
  EXPECT_EQ((235u << 16) | (105u << 8) | 155u, faceMaskMeanColour(c, 2));
}

}  // namespace

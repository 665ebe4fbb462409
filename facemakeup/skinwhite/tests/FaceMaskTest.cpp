/*
 * Checks the face mask against pictures whose skin is known in advance: a blue field with
 * skin-coloured ellipses drawn into it. The first tests look at the seed colours and their mean.
 * The later ones run the mask builders on such pictures at half scale and compare the mask with
 * the ellipses. An LiImage record only points into the picture's vector, so the picture must
 * outlive it, and masks are released by hand after the checks.
 */
#include <gtest/gtest.h>

#include <vector>

#include "skinwhite/FaceMask.h"
#include "skinwhite/SkinWhite.h"

namespace {

// Packed as Y, U and V from the high byte down: Y 150, U 110, V 150.
constexpr uint32_t kSkin = (150u << 16) | (110u << 8) | 150u;
constexpr uint32_t kBlue = (90u << 16) | (170u << 8) | 100u;

// A 0x13 image of one colour with a skin ellipse.
struct Work {
  int32_t w, h;
  std::vector<uint8_t> px;
  // The row stride liAlign4(3 * w) is worked out here, in set() and in rec(); the three must agree
  // or pixels land in the wrong row.
  Work(int32_t w_, int32_t h_, uint32_t fill) : w(w_), h(h_), px(static_cast<size_t>(liAlign4(3 * w_) * h_)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) set(x, y, fill);
  }
  void set(int x, int y, uint32_t c) {
    uint8_t* p = px.data() + y * liAlign4(3 * w) + 3 * x;
    p[0] = static_cast<uint8_t>(c >> 16);
    p[1] = static_cast<uint8_t>(c >> 8);
    p[2] = static_cast<uint8_t>(c);
  }
  void ellipse(int cx, int cy, int a, int b, uint32_t c) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int64_t dx = x - cx, dy = y - cy;
        // The ellipse equation multiplied out by a * a * b * b, so no division rounds the border.
        // The 64-bit dx and dy keep the products from overflowing.
        if (dx * dx * b * b + dy * dy * a * a <= int64_t{a} * a * b * b) set(x, y, c);
      }
  }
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

struct Seeds {
  FaceMaskSeeds s{};
  // EXPECT rather than ASSERT, because a fatal gtest assertion returns a value and cannot be used
  // in a constructor.
  Seeds() { EXPECT_EQ(0, fsSeedsAlloc(nullptr, &s)); }
  ~Seeds() { fsSeedsFree(nullptr, &s); }
};

TEST(FaceMask, SeedGridInsideTheEllipse) {
  Work img(10, 10, kSkin);
  LiImage r = img.rec();
  Seeds seeds;
  LiRect box = {0, 0, 10, 10};
  ASSERT_EQ(0, faceMaskSampleSeeds(&r, &box, &seeds.s, 2));
  // Sampling rectangle 2..8, centre 5, radii 3: the rows and columns 2..7
  // inside the circle of radius 3 around (5, 5).
  int expected = 0;
  // Offsets run from -3 to 2 on both axes, which gives 1 + 5 + 5 + 6 + 5 + 5 = 27 seeds.
  for (int y = 2; y < 8; ++y)
    for (int x = 2; x < 8; ++x) expected += (x - 5) * (x - 5) + (y - 5) * (y - 5) <= 9;
  EXPECT_EQ(expected, seeds.s.count);
  for (int i = 0; i < seeds.s.count; ++i) {
    EXPECT_GE(seeds.s.positions[2 * i], 2);
    EXPECT_LT(seeds.s.positions[2 * i], 8);
    EXPECT_EQ(kSkin, seeds.s.colours[i]);
  }
  // An empty sampling rectangle: no seed, no error.
  LiRect thin = {0, 0, 3, 10};
  // With the same margin of 2 on each side, columns would run from 2 to 1, so there is nothing to
  // sample.
  EXPECT_EQ(0, faceMaskSampleSeeds(&r, &thin, &seeds.s, 2));
  EXPECT_EQ(0, seeds.s.count);
  // No skin colour: -1001.
  Work blue(10, 10, kBlue);
  LiImage b = blue.rec();
  EXPECT_EQ(LI_ERR_NO_SKIN, faceMaskSampleSeeds(&b, &box, &seeds.s, 2));
  EXPECT_EQ(0, seeds.s.count);
}

TEST(FaceMask, GreyFacesAndBrightSeeds) {
  // U and V at 128: grey passes the colour box only with U up to V.
  Work img(16, 16, (120u << 16) | (128u << 8) | 128u);
  LiImage r = img.rec();
  Seeds seeds;
  LiRect box = {0, 0, 16, 16};
  EXPECT_EQ(0, faceMaskSampleSeeds(&r, &box, &seeds.s, 0));
  EXPECT_GT(seeds.s.count, 0);
  // The Y values add up to 470 and the V values to 310, both past a byte; the mean must still come
  // out per channel as 235, 105 and 155.
  const uint32_t bright[2] = {(230u << 16) | (100u << 8) | 150u, (240u << 16) | (110u << 8) | 160u};
  EXPECT_EQ((235u << 16) | (105u << 8) | 155u, faceMaskMeanColour(bright, 2));
}

struct Ellipse {
  int cx, cy, a, b;
  // Squared elliptic radius times 100 of a picture point.
  int64_t r100(int64_t x, int64_t y) const {
    // A border point gives 100: for the ellipse {80, 100, 40, 55} the point (120, 100) has ex = 40
    // and ey = 0. The limits 80 and 200 used below are thus about 0.89 and 1.41 times the radius.
    const int64_t ex = x - cx, ey = y - cy;
    return (ex * ex * b * b + ey * ey * a * a) * 100 / (int64_t{a} * a * b * b);
  }
};

// Skin ellipses at picture scale: nearly all of their inner part found, and
// nothing far from all of them (removed regions may keep their mark bit).
void ExpectSkinFound(const LiMask& mask, int d, std::initializer_list<Ellipse> skin) {
  int inner = 0, found = 0;
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x) {
      const int v = mask.pixels[y * mask.pitch + x];
      bool far = true;
      for (const Ellipse& e : skin) {
        // Mask coordinates are multiplied by d because the ellipses are given in picture pixels.
        const int64_t r = e.r100(x * d, y * d);
        if (r <= 80) {
          ++inner;
          found += v >= 64;
        }
        if (r <= 200) far = false;
      }
      if (far) {
        ASSERT_LE(v, 1) << x << "," << y;
      }
    }
  // The comparison is strict, so a mask that covers no inner pixel at all (0 > 0) fails instead of
  // passing unnoticed.
  EXPECT_GT(found, inner * 9 / 10);
}

TEST(FaceMask, BuildersFindTheSkinOfEachFace) {
  using Builder = int32_t (*)(MemArena*, const LiImage*, const LiRect*, int32_t, int32_t, int32_t, LiMask*);
  const struct {
    const char* name;
    Builder build;
  } builders[] = {{"region growing", faceMaskBuild}, {"clusters", faceMaskBuildAlt}};
  for (const auto& b : builders) {
    SCOPED_TRACE(b.name);
    Work img(320, 200, kBlue);
    img.ellipse(80, 100, 40, 55, kSkin);
    // The second face has a slightly different skin tone from the first.
    img.ellipse(230, 100, 40, 55, (140u << 16) | (105u << 8) | 155u);
    LiImage r = img.rec();
    LiRect faces[2] = {{45, 50, 115, 150}, {195, 50, 265, 150}};
    LiMask mask{};
    ASSERT_EQ(0, liMaskCreate(nullptr, &mask, 160, 100));
    ASSERT_EQ(0, b.build(nullptr, &r, faces, 2, 2, 2, &mask));
    ExpectSkinFound(mask, 2, {{80, 100, 40, 55}, {230, 100, 40, 55}});
    // In mask pixels the ellipses reach from (80 - 40) / 2 = 20 to (230 + 40) / 2 = 135, so the
    // box may miss the edges by two columns on the left and one on the right.
    EXPECT_LE(mask.box.left, 22);
    EXPECT_GE(mask.box.right, 134);
    liMaskRelease(nullptr, &mask);
  }
}

TEST(FaceMask, AFaceWithoutSkinEndsTheBuild) {
  Work img(320, 200, kBlue);
  img.ellipse(230, 100, 40, 55, kSkin);
  LiImage r = img.rec();
  LiRect faces[2] = {{45, 50, 115, 150}, {195, 50, 265, 150}};
  LiMask mask{};
  ASSERT_EQ(0, liMaskCreate(nullptr, &mask, 160, 100));
  EXPECT_EQ(LI_ERR_NO_SKIN, faceMaskBuild(nullptr, &r, faces, 2, 2, 2, &mask));
  // The first rectangle covers only blue and ends the build, so the skin under the second one must
  // leave no trace in the mask either.
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x) ASSERT_EQ(0, mask.pixels[y * mask.pitch + x]);
  liMaskRelease(nullptr, &mask);
}

TEST(FaceMask, StretchedRegionsAwayFromFacesAreDropped) {
  Work img(320, 200, kBlue);
  img.ellipse(80, 100, 40, 55, kSkin);
  // In the mask the post is 2 columns wide and 80 rows high, at columns 140 and 141, well away
  // from the face, which ends near column 60.
  for (int y = 20; y < 180; ++y)
    for (int x = 280; x < 284; ++x) img.set(x, y, kSkin);  // a thin skin-coloured post
  LiImage r = img.rec();
  LiRect face = {45, 50, 115, 150};
  LiMask mask{};
  ASSERT_EQ(0, liMaskCreate(nullptr, &mask, 160, 100));
  ASSERT_EQ(0, faceMaskBuildAlt(nullptr, &r, &face, 1, 2, 2, &mask));
  ExpectSkinFound(mask, 2, {{80, 100, 40, 55}});
  for (int y = 0; y < mask.height; ++y)
    for (int x = 130; x < mask.width; ++x) ASSERT_LT(mask.pixels[y * mask.pitch + x], 64) << x << "," << y;
  liMaskRelease(nullptr, &mask);
}

}  // namespace

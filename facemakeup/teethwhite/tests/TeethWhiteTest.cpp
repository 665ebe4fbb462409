/*
 * Drives the whitening library through its public calls and through single steps, comparing
 * results with fixed numbers. The interface tests cover handle creation, level and the growing
 * store of mouth points. The step tests feed tiny hand-made inputs to the sizing, whitening and
 * ratio functions. The call tests paint a synthetic mouth, wrap it in an image record and run the
 * whole whitening in place, comparing against a copy taken beforehand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "teethwhite/TeethWhite.h"

namespace {

// The record keeps just the address of the pixels, so the buffer must outlive it and must not be
// reallocated. Fields not set here stay zero from the value initialisation.
LiImage Record(int32_t w, int32_t h, intptr_t format, int32_t pitch, uint8_t* data) {
  LiImage r{};
  r.width = w;
  r.height = h;
  r.format = format;
  r.pitch = pitch;
  r.data = reinterpret_cast<intptr_t>(data);
  return r;
}

// Ties the library handle to the scope of a test, so a failed ASSERT, which returns early, still
// releases it. Copying one would release the same handle twice.
struct Handle {
  Handle() { EXPECT_EQ(0, ZTW_Init(nullptr, &h)); }
  ~Handle() { ZTW_UnInit(h); }
  TwHandle* h = nullptr;
};

TEST(TeethWhiteInterface, InitAndSetters) {
  EXPECT_EQ(-2, ZTW_Init(nullptr, nullptr));
  Handle h;
  EXPECT_EQ(80, h.h->level);
  EXPECT_EQ(nullptr, h.h->store);
  EXPECT_EQ(0, ZTW_SetLevel(h.h, 55));
  EXPECT_EQ(55, h.h->level);
  EXPECT_EQ(-2, ZTW_SetLevel(nullptr, 1));
  EXPECT_EQ(-2, ZTW_SetFeaturePts(nullptr, nullptr, 95, 1));
}

TEST(TeethWhiteInterface, PointStoreTakesTheMouthPoints) {
  Handle h;
  std::vector<int32_t> pts(2 * 95 * 2, 0);
  for (size_t i = 0; i < pts.size(); ++i) pts[i] = int32_t(i);
  // A count of 83 is refused, yet the store already exists afterwards, zeroed for 32 faces of 8
  // values.
  EXPECT_EQ(-2, ZTW_SetFeaturePts(h.h, pts.data(), 83, 1));
  ASSERT_NE(nullptr, h.h->store);
  for (int i = 0; i < 32 * 8; ++i) ASSERT_EQ(0, h.h->store[i]);
  ASSERT_EQ(0, ZTW_SetFeaturePts(h.h, pts.data(), 95, 1));
  // Since pts[i] is i, a stored value tells its source: 150 is the x of point 75, and 169 in the
  // last slot is the y of point 84.
  EXPECT_EQ(2 * 75, h.h->store[0]);
  EXPECT_EQ(2 * 75 + 1, h.h->store[1]);
  EXPECT_EQ(2 * 84 + 1, h.h->store[7]);
  EXPECT_EQ(0, h.h->store[8]);  // entry 1 untouched
  std::vector<int32_t> k16(2 * 16 * 2);
  for (size_t i = 0; i < k16.size(); ++i) k16[i] = 1000 + int32_t(i);
  ASSERT_EQ(0, ZTW_SetFeaturePts(h.h, k16.data(), 16, 2));
  // In the 16-point layout the first stored point is number 8, hence offset 16. The second face
  // starts 32 values later, giving 1048 in entry 1.
  EXPECT_EQ(1000 + 16, h.h->store[0]);
  EXPECT_EQ(1000 + 32 + 16, h.h->store[8]);
}

TEST(TeethWhiteInterface, ThePointStoreGrowsBeyond32Faces) {
  Handle h;
  std::vector<int32_t> pts(2 * 95 * 40);
  // Marks the x of point 75, the first value stored for a face, with the face number plus one.
  for (int f = 0; f < 40; ++f) pts[2 * (95 * f + 75)] = f + 1;
  ASSERT_EQ(0, ZTW_SetFeaturePts(h.h, pts.data(), 95, 40));
  // Must stop the test on failure, because the next line reads index 312, past the 256 values of a
  // 32-face store.
  ASSERT_GE(h.h->store_faces, 40);
  EXPECT_EQ(40, h.h->store[39 * 8]);
  EXPECT_EQ(1, h.h->store[0]);
}

TEST(TeethWhiteInterface, AStoreThatCannotBeMadeIsAnError) {
  // 512 bytes are enough for the arena and the handle, but not for the point store, so the failure
  // comes from the setter and not from the init.
  std::vector<uint8_t> block(512);
  MemArena* arena = arena_init(block.data(), block.size());
  ASSERT_NE(nullptr, arena);
  TwHandle* h = nullptr;
  ASSERT_EQ(0, ZTW_Init(arena, &h));
  std::vector<int32_t> pts(2 * 95);
  EXPECT_EQ(-201, ZTW_SetFeaturePts(h, pts.data(), 95, 1));
  ZTW_UnInit(h);
}

TEST(TeethWhiteSteps, WorkDivisorsAndStrengths) {
  // The divisor grows with the picture: 300 x 300 halved is 22500 pixels and 640 x 480 quartered
  // is 19200, both under 181 * 181 = 32761.
  EXPECT_EQ(1, twWorkDivisor(181, 181));
  EXPECT_EQ(2, twWorkDivisor(182, 181));
  EXPECT_EQ(2, twWorkDivisor(300, 300));
  EXPECT_EQ(4, twWorkDivisor(640, 480));
  // The strengths match level * 3.6 cut to an integer: 80 gives 288, and 1 gives 3.
  EXPECT_EQ(288, twStrength(80));
  EXPECT_EQ(360, twStrength(100));
  EXPECT_EQ(3, twStrength(1));
  EXPECT_EQ(0, twAlignX(LI_YUYV, -3));
  EXPECT_EQ(4, twAlignX(LI_YUYV, 3));
  EXPECT_EQ(8, twAlignX(LI_YUV, 5));
  EXPECT_EQ(8, twAlignX(LI_NV21, 5));
  EXPECT_EQ(8, twAlignX(LI_Y8U4V4, 1));
  EXPECT_EQ(-903, twCheckCode(0));
  EXPECT_EQ(-903, twCheckCode(13));
  EXPECT_EQ(0, twCheckCode(12));
}

TEST(TeethWhiteSteps, WhiteningAPairAtFullMask) {
  const struct {
    int32_t level, a, y0, u, y1, v;
    int32_t ey0, eu, ey1, ev;
  } cases[] = {
      {80, 255, 100, 90, 110, 140, 167, 132, 177, 119},
      {80, 128, 120, 120, 120, 175, 131, 120, 131, 175},  // only the luma rises
      {80, 255, 100, 131, 110, 140, 100, 131, 110, 140},  // U above 130: untouched
  };
  for (const auto& c : cases) {
    // A 4 x 4 picture under a 4 x 4 mask; the mask box (right and bottom
    // at most width - 1 and height - 1) covers the first pair of rows 0 and 1.
    std::vector<uint8_t> two;
    // Each row is 8 bytes: the pair under test, then 1, 2, 3, 4 as a marker for writes beyond the
    // box. Row 1 thus starts at index 8 and row 2 at 16.
    for (int row = 0; row < 4; ++row)
      two.insert(two.end(), {uint8_t(c.y0), uint8_t(c.u), uint8_t(c.y1), uint8_t(c.v), 1, 2, 3, 4});
    LiImage i2 = Record(4, 4, LI_YUYV, 8, two.data());
    std::vector<uint8_t> mask(16, uint8_t(c.a));
    LiMask o = {mask.data(), 4, 4, 4, {0, 0, 3, 3}};
    ASSERT_EQ(0, twWhitenRegion(&i2, &o, c.level));
    EXPECT_EQ(c.ey0, two[0]);
    EXPECT_EQ(c.eu, two[1]);
    EXPECT_EQ(c.ey1, two[2]);
    EXPECT_EQ(c.ev, two[3]);
    EXPECT_EQ(1, two[4]);  // beyond the mask box
    EXPECT_EQ(c.ey0, two[8]);
    EXPECT_EQ(c.y0, two[16]);
  }
}

TEST(TeethWhiteSteps, RatioMapOfKnownColours) {
  // The expected ratios fit 255 * G / R after a BT.601 conversion, capped at 255. For 100, 110,
  // 170, R is about 159 and G about 76, which gives 122; greys and black give 255.
  const struct {
    uint8_t y, u, v, ratio;
  } cases[] = {{0, 128, 128, 255}, {77, 128, 128, 255}, {255, 128, 128, 255}, {100, 110, 170, 122}, {200, 120, 140, 228},
               {100, 160, 100, 255}};
  for (const auto& c : cases) {
    const uint8_t yuv[3] = {c.y, c.u, c.v};
    uint8_t out = 0;
    twRatioMap(yuv, 3, &out, 1, 1, 1);
    EXPECT_EQ(c.ratio, out) << int(c.y) << " " << int(c.u) << " " << int(c.v);
  }
  EXPECT_EQ(0u, twRatioTable[0]);
  // Entries are 2^25 / i in integers, so a division becomes a multiplication: 2^25 / 255 is
  // 131586. Entry 0 is 0, as there is no quotient for it.
  EXPECT_EQ(33554432u, twRatioTable[1]);
  EXPECT_EQ(131586u, twRatioTable[255]);
}

// A face of skin with an open mouth: a dark red opening holding a row of
// light teeth, in a 200 x 200 YUYV crop.
std::vector<uint8_t> Mouth(int32_t w, int32_t h) {
  std::vector<uint8_t> px(size_t(2 * w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[size_t(y) * 2 * w + 2 * x];
      int32_t Y = 170 + (x * 7 + y * 3) % 5, U = 110, V = 150;
      const int32_t dx = x - 100, dy = y - 150;
      // An ellipse around (100, 150), reaching 44 pixels sideways and 16 rows up and down, so it
      // spans rows 134 to 166.
      if (dx * dx * 9 + dy * dy * 64 < 45 * 45 * 9) {  // the opening
        Y = 60;
        U = 120;
        V = 175;
        // Rows 147 to 151 hold six teeth of 9 pixels, split by dark columns at dx = -20, -10, 0,
        // 10 and 20.
        if (dy > -4 && dy < 2 && dx > -30 && dx < 30 && (dx + 30) % 10 != 0) {  // teeth
          Y = 175;
          U = 118;
          V = 134;
        }
      }
      p[0] = uint8_t(Y);
      // Two pixels share one U and V, taken from the even one, so w must be even or p[3] would
      // pass the end of the last row.
      if ((x & 1) == 0) {
        p[1] = uint8_t(U);
        p[3] = uint8_t(V);
      }
    }
  return px;
}

TEST(TeethWhiteCall, LevelZeroChangesNothingWhateverTheCodes) {
  Handle h;
  std::vector<uint8_t> px = Mouth(200, 200);
  const std::vector<uint8_t> before = px;
  LiImage img = Record(200, 200, 2, 400, px.data());
  LiRect face = {0, 0, 200, 200};
  // Code 0 would give -903 in a run that checks it; the expected 0 shows that a level of zero or
  // below returns first.
  int32_t code = 0;
  LiFacesTeeth faces = {&face, 1, &code};
  for (int32_t level : {0, -5}) {
    ZTW_SetLevel(h.h, level);
    EXPECT_EQ(0, ZTW_Teeth_Whitening(h.h, &img, &faces, &img, nullptr, nullptr));
  }
  EXPECT_EQ(before, px);
}

TEST(TeethWhiteCall, TeethGetBrighterAndTheSkinStays) {
  Handle h;
  std::vector<uint8_t> px = Mouth(200, 200);
  const std::vector<uint8_t> before = px;
  LiImage img = Record(200, 200, 2, 400, px.data());
  LiRect rects[2] = {{0, 0, 200, 200}, {0, 0, 200, 200}};
  int32_t codes[2] = {1, 13};
  // No feature points are stored in this handle, so the whitening has to work without them.
  LiFacesTeeth faces = {rects, 2, codes};
  // The second face's code is refused after the first face was whitened.
  EXPECT_EQ(-903, ZTW_Teeth_Whitening(h.h, &img, &faces, &img, nullptr, nullptr));
  int32_t brighter = 0;
  // Samples luma at 26 even columns of tooth row 149. Five fall on the dark gaps, leaving 21 on
  // teeth, of which more than 10 must rise.
  for (int32_t x = 74; x < 126; x += 2) brighter += px[size_t(149) * 400 + 2 * x] > before[size_t(149) * 400 + 2 * x];
  EXPECT_GT(brighter, 10);
  // Rows 0 to 89 are plain skin well above the opening, and all 400 bytes of each must stay
  // identical.
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 400; ++x) ASSERT_EQ(before[size_t(y) * 400 + x], px[size_t(y) * 400 + x]) << x << "," << y;
}

TEST(TeethWhiteCall, ArgumentChecks) {
  Handle h;
  std::vector<uint8_t> px = Mouth(200, 200), other(size_t(400) * 100);
  LiImage img = Record(200, 200, 2, 400, px.data()), small = Record(200, 100, 2, 400, other.data());
  // Claims 600 * 200 bytes over a buffer of 80000, so the format has to be refused before any
  // pixel is touched.
  LiImage bgr = Record(200, 200, 14, 600, px.data());
  LiRect face = {0, 0, 200, 200};
  int32_t code = 1;
  LiFacesTeeth faces = {&face, 1, &code};
  EXPECT_EQ(-2, ZTW_Teeth_Whitening(nullptr, &img, &faces, &img, nullptr, nullptr));
  EXPECT_EQ(-2, ZTW_Teeth_Whitening(h.h, nullptr, &faces, &img, nullptr, nullptr));
  EXPECT_EQ(-2, ZTW_Teeth_Whitening(h.h, &img, nullptr, &img, nullptr, nullptr));
  EXPECT_EQ(-2, ZTW_Teeth_Whitening(h.h, &img, &faces, nullptr, nullptr, nullptr));
  EXPECT_EQ(-101, ZTW_Teeth_Whitening(h.h, &bgr, &faces, &bgr, nullptr, nullptr));
  EXPECT_EQ(-102, ZTW_Teeth_Whitening(h.h, &img, &faces, &small, nullptr, nullptr));
  LiFacesTeeth none = {&face, 0, &code};
  EXPECT_EQ(0, ZTW_Teeth_Whitening(h.h, &img, &none, &img, nullptr, nullptr));
}

}  // namespace

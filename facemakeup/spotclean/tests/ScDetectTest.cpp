/*
 * Checks the spot detector step by step on small drawn planes, and twice as a whole through a
 * fixture that wires up its input record. The step tests cover landmark geometry, edges, blob
 * response, flooding and the filtering of regions, each with shapes small enough to count by hand.
 * Labels in the planes carry the results, so the assertions read single pixels or count a label
 * over the plane.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/LiBlock.h"
#include "common/LiIntegral.h"
#include "detect/ScDetect.h"

namespace {

// Rows are padded to a multiple of four bytes, so a width of 11 has a pitch of 12. Count skips the
// padding, which the constructor fills with v as well.
struct Plane {
  Plane(int32_t w, int32_t h, uint8_t v) : w(w), h(h), pitch(liAlign4(w)), px(size_t(pitch) * h, v) {}
  ScPlane p() { return {px.data(), pitch}; }
  uint8_t& at(int32_t x, int32_t y) { return px[size_t(y) * pitch + x]; }
  int32_t Count(uint8_t v) const {
    int32_t n = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) n += px[size_t(y) * pitch + x] == v;
    return n;
  }
  // The pitch has to be declared before px, whose initialiser reads it; members are initialised in
  // order of declaration.
  int32_t w, h, pitch;
  std::vector<uint8_t> px;
};

// The whole detection over a frame of luma l whose skin sub-mask sm has the
// frame's size; no landmark is known.
struct Detection {
  // The input record points into this object's own buffers, list and keys as well as into l and
  // sm. A copy would still point at the first object, and both planes must outlive the run. All
  // key flags stay 0, which makes the landmarks unknown although the count is 16.
  Detection(Plane& l, Plane& sm)
      : s(l.w, l.h, 7), g(size_t(l.pitch) * l.h), xy(2 * kScCandidates), list{xy.data(), 0} {
    k.count = 16;
    in.l = l.p();
    in.w = l.w;
    in.h = l.h;
    in.skin = sm.px.data();
    in.skin_pitch = sm.pitch;
    in.skin_w = sm.w;
    in.skin_h = sm.h;
    in.s = s.p();
    in.g = g.data();
    in.g_pitch = l.pitch;
    in.list = &list;
    in.area1024 = l.w * l.h / 1024;
    in.o = 1;
    in.strength = 50;
    in.keys = &k;
  }
  int32_t Run() { return scDetectSpots(nullptr, in); }
  Plane s;
  std::vector<uint16_t> g;
  std::vector<int32_t> xy;
  ScCandidates list;
  ScKeys k{};
  ScDetectInput in{};
};

// Keys 0 and 1 span one eye, 2 and 3 the other, and the direction from the first to the second
// decides. In the first case the centres are (20, 50) and (70, 51): mainly rightwards, hence 1.
// Leftwards gives 4, downwards 2 and upwards 3.
TEST(SpotDetection, OrientationFollowsTheEyeLine) {
  ScKeys k{};
  k.count = 16;
  const struct {
    fcx_point a0, a1, b0, b1;
    int32_t o;
  } cases[] = {{{10, 50}, {30, 50}, {60, 50}, {80, 52}, 1},
               {{60, 50}, {80, 50}, {10, 50}, {30, 50}, 4},
               {{50, 10}, {50, 30}, {52, 60}, {50, 80}, 2},
               {{50, 60}, {50, 80}, {50, 10}, {50, 30}, 3}};
  for (const auto& c : cases) {
    k.p[0] = c.a0;
    k.p[1] = c.a1;
    k.p[2] = c.b0;
    k.p[3] = c.b1;
    EXPECT_EQ(c.o, scOrientation(k));
  }
  // The points of the last case would give 3; with fewer than 16 keys they are ignored and the
  // answer is 1.
  k.count = 15;
  EXPECT_EQ(1, scOrientation(k));
}

TEST(SpotDetection, ALevelEyeGetsADiamondHalfItsWidthHigh) {
  ScKeys k{};
  k.count = 16;
  k.p[0] = {40, 50};
  k.p[1] = {80, 50};
  k.p[2] = {120, 50};
  k.p[3] = {160, 50};
  k.f[0] = k.f[1] = k.f[2] = k.f[3] = 1;
  Plane sm(200, 100, 255);
  fcx_point eyes[4];
  ASSERT_EQ(0, scExcludeFeatures(sm.p(), 200, 100, k, 0, eyes));
  // The eye runs from x = 40 to 80, so its centre is (60, 50) and the diamond reaches a quarter of
  // the width, 10 pixels, up and down. The first two outputs are its top and bottom corners, at y
  // = 40 and 60.
  EXPECT_EQ(60, eyes[0].x);
  EXPECT_EQ(40, eyes[0].y);
  EXPECT_EQ(60, eyes[1].y);
  EXPECT_EQ(0, sm.at(60, 40));
  EXPECT_EQ(0, sm.at(60, 59));
  EXPECT_EQ(255, sm.at(60, 62));
  EXPECT_EQ(0, sm.at(45, 50));
  // An eye reaching out of the frame.
  k.p[0] = {2, 50};
  k.p[1] = {2, 10};
  // This eye stands upright at x = 2 with a length of 40, so its diamond would reach 10 pixels
  // sideways, to x = -8.
  EXPECT_EQ(-2, scExcludeFeatures(sm.p(), 200, 100, k, 0, eyes));
}

TEST(SpotDetection, AFlatFrameHasNoEdgeAndNoSpot) {
  const int32_t w = 64, h = 48, pitch = liAlign4(w);
  Plane l(w, h, 150), sm(w, h, 255), a(w, h, 0), b(w, h, 0);
  std::vector<int16_t> dx(size_t(pitch) * h), dy(size_t(pitch) * h);
  std::vector<uint16_t> g(size_t(pitch) * h);
  // Both start at -1 so that the zeros checked below must have been written by the call.
  int64_t sum = -1;
  int32_t max = -1;
  scSobel(l.p(), w, h, dx.data(), dy.data(), g.data(), pitch, &sum, &max);
  EXPECT_EQ(0, sum);
  EXPECT_EQ(0, max);
  EXPECT_EQ(0, scEdgeThreshold(dx.data(), dy.data(), pitch, sm.p(), w, h, max, 5));
  ASSERT_EQ(0, scCanny(nullptr, dx.data(), dy.data(), pitch, a.p(), b.p(), sm.p(), w, h, {0, 0, 0, 0}, sum, 30, 50));
  EXPECT_EQ(w * h, a.Count(1));
  EXPECT_EQ(w * h, b.Count(255));

  // The whole detection on a flat frame.
  Detection d(l, sm);
  ASSERT_EQ(0, d.Run());
  EXPECT_EQ(0, d.s.Count(kScSpot));
  EXPECT_EQ(0, d.list.count);
}

// The face region marks what is not skin with 1, not 0: a dark dot on the
// region's edge is a spot on its skin side only.
TEST(SpotDetection, SpotsLieOnlyOnTheSkinMap) {
  const int32_t w = 64, h = 64;
  Plane l(w, h, 170), sm(w, h, 255);
  // The 2 x 2 dot covers columns 30 and 31, and the skin ends after column 30, so it straddles the
  // edge.
  for (int32_t y = 30; y < 32; ++y)
    for (int32_t x = 30; x < 32; ++x) l.at(x, y) = 60;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 31; x < w; ++x) sm.at(x, y) = 1;
  Detection d(l, sm);
  ASSERT_EQ(0, d.Run());
  int32_t onSkin = 0, off = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (d.s.at(x, y) == kScSpot) (sm.at(x, y) == 255 ? onSkin : off) += 1;
  EXPECT_GT(onSkin, 0);
  EXPECT_EQ(0, off);
}

// The mouth tells which side of the brow line is the forehead: the side away from it is cleared.
// With the brows at y = 10 and the mouth around y = 30, rows 0 to 9 go. If the mouth is unknown or
// centred on the line, there is no side to choose and the map stays whole.
TEST(SpotDetection, NothingBeyondTheBrowsIsSkin) {
  const struct {
    const char* what;
    fcx_point brows[4], mouth[4];
    bool mouthFlags;
    int32_t cleared;  // columns x < cleared, or rows y < -cleared
  } cases[] = {
      {"upright", {{5, 10}, {15, 10}, {25, 10}, {35, 10}}, {{15, 30}, {20, 28}, {25, 30}, {20, 32}}, true, -10},
      {"turned", {{10, 35}, {10, 25}, {10, 15}, {10, 5}}, {{30, 15}, {28, 20}, {30, 25}, {32, 20}}, true, 10},
      {"upright, mouth unknown", {{5, 10}, {15, 10}, {25, 10}, {35, 10}}, {{15, 30}, {20, 28}, {25, 30}, {20, 32}}, false, 0},
      {"mouth on the brows' line", {{5, 10}, {15, 10}, {25, 10}, {35, 10}}, {{15, 10}, {20, 10}, {25, 10}, {20, 10}}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Plane sm(40, 40, 255);
    ScKeys k{};
    k.count = 16;
    for (int i = 0; i < 4; ++i) {
      k.p[4 + i] = c.brows[i];
      k.p[8 + i] = c.mouth[i];
      k.f[4 + i] = 1;
      k.f[8 + i] = c.mouthFlags;
    }
    scClearAboveBrows(sm.p(), 40, 40, k);
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        // A cleared value of 0 takes the column branch, where x < 0 never holds, so nothing is
        // expected to go.
        const bool gone = c.cleared < 0 ? y < -c.cleared : x < c.cleared;
        ASSERT_EQ(gone ? 0 : 255, sm.at(x, y)) << x << "," << y;
      }
  }
}

TEST(SpotDetection, CompactClosedContoursAreDroppedAndLinesKept) {
  const int32_t w = 100, h = 100;
  Plane a(w, h, 255);
  // A 12 x 12 square outline: 44 pixels, at the top left (outside the zone).
  for (int32_t i = 0; i < 12; ++i) {
    a.at(5 + i, 5) = a.at(5 + i, 16) = 2;
    a.at(5, 5 + i) = a.at(16, 5 + i) = 2;
  }
  // A 40-pixel line near the top.
  for (int32_t i = 0; i < 40; ++i) a.at(30 + i, 3) = 2;
  std::vector<int32_t> list(w * h / 64);
  // The outline's 44 pixels turn to 255, while the open line is kept and relabelled from 2 to 1.
  // The final count of 40 shows that nothing of the square is left over.
  scDropCompactEdges(a.p(), w, h, list.data(), 1);
  EXPECT_EQ(255, a.at(5, 5));
  EXPECT_EQ(255, a.at(16, 10));
  EXPECT_EQ(1, a.at(30, 3));
  EXPECT_EQ(1, a.at(69, 3));
  EXPECT_EQ(40, a.Count(1));
}

// Running sums of a k x k plane and the correlation of its one window.
int32_t Response(const Plane& img, int32_t k) {
  // The image gets one extra row and column of zeros, and the sums one more of each. The stride
  // rounds w + 1 up to a multiple of four: for k = 11, w is 12 and o is 16. The largest total, 121
  // * 255 = 30855, fits the 16-bit sums.
  const int32_t w = img.w + 1, v = img.h + 1, o = (w + 4) & ~3;
  std::vector<uint16_t> sums(size_t(o) * (v + 1));
  std::vector<int32_t> squares(size_t(o) * (v + 1));
  Plane padded(w, v, 0);
  for (int32_t y = 0; y < img.h; ++y)
    for (int32_t x = 0; x < img.w; ++x) padded.at(x, y) = img.px[size_t(y) * img.pitch + x];
  liIntegralCompute(padded.px.data(), padded.pitch, LI_BLOCK_U8, sums.data(), squares.data(), o, w, v);
  std::vector<uint8_t> tmpl(size_t(k) * k);
  scBlobTemplate(k, tmpl.data());
  Plane b(w, v, 0), s(w, v, 0);
  scBlobCorrelate(sums.data(), squares.data(), o, w, v, tmpl.data(), k, b.p(), s.p());
  if (b.at(k / 2, k / 2) == 255) return -1;  // no dark centre there
  return s.at(k / 2, k / 2);
}

TEST(SpotDetection, BlobResponseOfUniformAndDarkCentreWindows) {
  Plane flat(11, 11, 140);
  EXPECT_EQ(0, Response(flat, 11));  // no response, B stays 0
  Plane dark(11, 11, 0);
  std::vector<uint8_t> tmpl(121);
  scBlobTemplate(11, tmpl.data());
  EXPECT_EQ(0, tmpl[5 * 11 + 5]);
  EXPECT_EQ(30, tmpl[0]);
  EXPECT_EQ(11, tmpl[4 * 11 + 5]);
  // A linear copy of the template, 5 in the centre and 245 in the corner, correlates perfectly and
  // must score the full 255. Inverted, the centre becomes the brightest point and the window is
  // refused.
  for (int32_t y = 0; y < 11; ++y)
    for (int32_t x = 0; x < 11; ++x) dark.at(x, y) = uint8_t(5 + 8 * tmpl[size_t(y) * 11 + x]);
  EXPECT_EQ(255, Response(dark, 11));
  Plane bright = dark;
  for (auto& v : bright.px) v = uint8_t(255 - v);
  EXPECT_EQ(-1, Response(bright, 11));
}

TEST(SpotDetection, PeaksFloodDownToTheirThreshold) {
  const int32_t w = 20, h = 9;
  Plane s(w, h, 0);
  auto value = [](int32_t x) { return 200 - 8 * std::abs(x - 8); };  // the peak of 200 at x = 8
  // The ridge falls by 8 a pixel. Columns 2 to 14 hold 152 or more and are flooded to 0, columns
  // 1, 15 and 16 (144, 144, 136) keep their values, and columns 17 and 18 fall below 133.
  for (int32_t x = 1; x < w - 1; ++x) s.at(x, 4) = uint8_t(value(x));
  ASSERT_EQ(0, scMarkSpots(nullptr, s.p(), w, h, 148, 133, 80, 0, w * h / 4));
  // Flooded down to 152; below the floor of 133 the background value 128.
  for (int32_t x = 1; x < w - 1; ++x) {
    const int32_t v = value(x);
    EXPECT_EQ(v >= 152 ? 0 : v < 133 ? 128 : v, s.at(x, 4)) << x;
  }
  EXPECT_EQ(128, s.at(0, 4));
}

TEST(SpotDetection, SmallCompactRegionsAreSpots) {
  const int32_t w = 300, h = 300;
  Plane s(w, h, 128);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 5; ++x)
      if (!((x == 0 || x == 4) && (y == 0 || y == 4))) s.at(20 + x, 20 + y) = 0;  // 21 pixels
  s.at(60, 20) = s.at(61, 20) = 0;  // 2 pixels
  std::vector<int32_t> xy(2 * kScCandidates);
  ScCandidates list = {xy.data(), 0};
  ASSERT_EQ(0, scFilterSpots(nullptr, s.p(), w, h, 0, 90, w * h / 1024, 50, &list, kScCandidates, 1, 1));
  // Both regions are listed although the two-pixel one is wiped to 255: an entry means a region
  // was looked at, not that it is a spot.
  EXPECT_EQ(2, list.count);
  EXPECT_EQ(90, s.at(22, 22));
  EXPECT_EQ(21, s.Count(90));
  EXPECT_EQ(255, s.at(60, 20));
}

TEST(SpotDetection, The1025thRegionIsNotListed) {
  const int32_t w = 200, h = 200;
  Plane s(w, h, 128);
  // Single pixels three apart, 66 to a row, cannot join into larger regions. The last, i = 1024,
  // lies in column 34 of row 15, at (104, 47).
  for (int32_t i = 0; i < 1025; ++i) s.at(2 + (i % 66) * 3, 2 + (i / 66) * 3) = 0;
  std::vector<int32_t> xy(2 * kScCandidates);
  ScCandidates list = {xy.data(), 0};
  ASSERT_EQ(0, scFilterSpots(nullptr, s.p(), w, h, 0, 90, w * h / 1024, 50, &list, kScCandidates, 1, 1));
  EXPECT_EQ(1024, list.count);
  EXPECT_EQ(0, s.at(2 + (1024 % 66) * 3, 2 + (1024 / 66) * 3));
  // Only the unlisted pixel still holds 0, so the other 1024 were all relabelled.
  EXPECT_EQ(1, s.Count(0));
}

TEST(SpotDetection, SkinCoverDropsRegionsMostlyOffSkin) {
  const int32_t w = 40, h = 20;
  Plane s(w, h, 255), sm(w, h, 255);
  for (int32_t x = 2; x < 6; ++x) s.at(x, 5) = 90;
  for (int32_t x = 20; x < 24; ++x) s.at(x, 5) = 90;
  // Three of the second run's four pixels are off the skin, which leaves a quarter covered; the
  // first run lies wholly on it.
  sm.at(20, 5) = sm.at(21, 5) = sm.at(22, 5) = 0;
  ASSERT_EQ(0, scCheckSkinCover(nullptr, s.p(), sm.p(), w, h, 90, kScSpot, 50));
  EXPECT_EQ(kScSpot, s.at(3, 5));
  EXPECT_EQ(255, s.at(21, 5));
}

}  // namespace

/*
 * Checks the engine's colour conversions and its resizer by working out the expected bytes a
 * second time from plain integer formulas and comparing for exact equality. Source pictures are
 * mostly seeded random bytes, so a failure repeats on the next run. Many row strides are wider
 * than the pixels need, which exposes code that confuses width with stride. The resize cases are
 * grouped by size ratio: equal, whole-number shrinking, other shrinking, and enlarging along at
 * least one axis.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/FmeImage.h"

namespace {

int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// One pixel of the forward conversion, straight from the formulas.
void RefPixel(int b, int g, int r, int& y, int& cb, int& cr) {
  // The weights sum to 32769, one above 2^15, yet white stays in range: (255 * 32769 + 16384) >>
  // 15 is 255, so y needs no clamp.
  const int s = 9798 * r + 19235 * g + 3736 * b;
  y = (s + 16384) >> 15;
  // d is the luma times 128, the same scale as 128 * b and 128 * r. For a grey pixel the
  // differences are therefore 0 and both chroma values come out as 128.
  const int d = s >> 8;
  cb = Clamp(((((128 * b - d) * 18492 >> 7) + 16384) >> 15) + 128);
  // Pure red shows why the clamp is needed: s is 2498490, d is 9759, the shifted product is
  // 4177927, and rounding gives 128 + 128 = 256, one too many for a byte.
  cr = Clamp(((((128 * r - d) * 23372 >> 7) + 16384) >> 15) + 128);
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  // The C++ standard fixes the output of mt19937, so one seed gives the same bytes on every
  // platform.
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(FmeConvert, BgrToYuyvMatchesFormulasOnRandomPictures) {
  for (const int w : {1, 2, 7, 64}) {
    // Strides count bytes. For w = 7 the three pairs fill 12 of 20 target bytes; for w = 1 there
    // is no pair and the whole row must keep 0xEE.
    const int h = 5, ss = 3 * w + 5, ds = 2 * w + 6;
    const auto src = RandomBytes(static_cast<size_t>(ss) * h, static_cast<uint32_t>(w));
    std::vector<uint8_t> dst(static_cast<size_t>(ds) * h, 0xEE);
    FME_Bgr24ToYuyv(src.data(), ss, dst.data(), ds, w, h);
    for (int y = 0; y < h; ++y) {
      for (int k = 0; k < w / 2; ++k) {
        const uint8_t* p = &src[static_cast<size_t>(y) * ss + 6 * k];
        int y0, cb0, cr0, y1, cb1, cr1;
        RefPixel(p[0], p[1], p[2], y0, cb0, cr0);
        RefPixel(p[3], p[4], p[5], y1, cb1, cr1);
        const uint8_t* q = &dst[static_cast<size_t>(y) * ds + 4 * k];
        ASSERT_EQ(q[0], y0);
        // Both pixels share one chroma sample, and the mean rounds a half upwards: 100 and 101
        // must give 101.
        ASSERT_EQ(q[1], (cb0 + cb1 + 1) >> 1);
        ASSERT_EQ(q[2], y1);
        ASSERT_EQ(q[3], (cr0 + cr1 + 1) >> 1);
      }
      // The odd last pixel and the padding are not written.
      for (int x = 4 * (w / 2); x < ds; ++x) ASSERT_EQ(dst[static_cast<size_t>(y) * ds + x], 0xEE);
    }
  }
}

TEST(FmeConvert, KnownColours) {
  struct Case {
    uint8_t bgr[3];
    uint8_t yuyv[4];
  } cases[] = {
      {{255, 255, 255}, {255, 128, 255, 128}},
      {{0, 0, 0}, {0, 128, 0, 128}},
  };
  for (const auto& c : cases) {
    const uint8_t src[6] = {c.bgr[0], c.bgr[1], c.bgr[2], c.bgr[0], c.bgr[1], c.bgr[2]};
    uint8_t out[4] = {};
    FME_Bgr24ToYuyv(src, 6, out, 4, 2, 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(c.yuyv, c.yuyv + 4));
    uint8_t back[6] = {};
    // The way back is exact for black and white because chroma 128 adds nothing to the luma.
    FME_YuyvToBgr24(out, 4, back, 6, 2, 1);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 6), std::vector<uint8_t>(src, src + 6));
  }
}

TEST(FmeConvert, YuyvToBgrMatchesFormulasAlsoInPlace) {
  // Widths below, at and past whole blocks of sixteen pixels, with odd tails.
  for (const int w : {2, 3, 10, 16, 33, 47, 64, 101}) {
    const int h = 4, ss = 2 * w + 2, ds = 3 * w + 3;
    const auto src = RandomBytes(static_cast<size_t>(ss) * h, 100u + w);
    std::vector<uint8_t> expected(static_cast<size_t>(ds) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int k = 0; k < w / 2; ++k) {
        const uint8_t* p = &src[static_cast<size_t>(y) * ss + 4 * k];
        const int cb = p[1] - 128, cr = p[3] - 128;
        for (int i = 0; i < 2; ++i) {
          // Luma is raised to the 15-bit scale of the chroma factors. Luma 200 with cb 100 gives
          // blue 377, which the clamp brings to 255.
          const int Y = p[2 * i] * 32768;
          uint8_t* o = &expected[static_cast<size_t>(y) * ds + 6 * k + 3 * i];
          o[0] = static_cast<uint8_t>(Clamp((Y + 58065 * cb + 16384) >> 15));
          o[1] = static_cast<uint8_t>(Clamp((Y - 11277 * cb - 23401 * cr + 16384) >> 15));
          o[2] = static_cast<uint8_t>(Clamp((Y + 45941 * cr + 16384) >> 15));
        }
      }
    std::vector<uint8_t> dst(expected.size(), 0);
    FME_YuyvToBgr24(src.data(), ss, dst.data(), ds, w, h);
    // One buffer for both: the YUYV rows at the start of the BGR rows.
    std::vector<uint8_t> inPlace(expected.size(), 0);
    for (int y = 0; y < h; ++y)
      std::copy_n(&src[static_cast<size_t>(y) * ss], ss, &inPlace[static_cast<size_t>(y) * ss]);
    // For w = 16 the input rows start 34 bytes apart and the output rows 51, so the 48 bytes of
    // output row 0 reach into input row 1. The result matches only if source bytes are read before
    // output lands on them.
    FME_YuyvToBgr24(inPlace.data(), ss, inPlace.data(), ds, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 3 * (w & ~1); ++x) {
        const size_t i = static_cast<size_t>(y) * ds + x;
        ASSERT_EQ(dst[i], expected[i]) << w << " " << y << " " << x;
        ASSERT_EQ(inPlace[i], expected[i]) << w << " " << y << " " << x;
      }
    // Nothing written past a row's pairs.
    for (int y = 0; y < h; ++y)
      for (int x = 3 * (w & ~1); x < ds; ++x) ASSERT_EQ(dst[static_cast<size_t>(y) * ds + x], 0) << w << " " << x;
  }
}

struct Picture {
  int w, h, stride;
  std::vector<uint8_t> px;
  // Points at the blue, green and red bytes of one pixel inside px; the coordinates are not
  // checked, so callers stay within w and h.
  const uint8_t* At(int x, int y) const { return &px[static_cast<size_t>(y) * stride + 3 * x]; }
};

Picture RandomPicture(int w, int h, uint32_t seed) {
  const int stride = 3 * w + 1;
  return {w, h, stride, RandomBytes(static_cast<size_t>(stride) * h, seed)};
}

std::vector<uint8_t> Resize(const Picture& p, int tw, int th, int ts) {
  std::vector<uint8_t> out(static_cast<size_t>(ts) * th, 0);
  // EXPECT is used because the ASSERT macros of GoogleTest return without a value and so do not
  // compile in a function that returns one.
  EXPECT_EQ(FME_ResizeBgr24(nullptr, p.w, p.h, p.stride, tw, th, ts, p.px.data(), out.data()), 0);
  return out;
}

TEST(FmeResize, EqualSizeCopies) {
  const auto p = RandomPicture(13, 7, 1);
  const auto out = Resize(p, 13, 7, 40);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 39; ++x) ASSERT_EQ(out[static_cast<size_t>(y) * 40 + x], p.px[static_cast<size_t>(y) * p.stride + x]);
}

TEST(FmeResize, WholeRatiosTakeTruncatedBlockMeans) {
  // The blocks are 3x3, 2x5, 1x2 and 9x4 source pixels, so one case shrinks the height alone.
  struct Case { int sw, sh, tw, th; } cases[] = {{12, 9, 4, 3}, {10, 10, 5, 2}, {8, 6, 8, 3}, {9, 4, 1, 1}};
  for (const auto& c : cases) {
    const auto p = RandomPicture(c.sw, c.sh, 7u + c.sw);
    const int ts = 3 * c.tw;
    const auto out = Resize(p, c.tw, c.th, ts);
    const int a = c.sw / c.tw, b = c.sh / c.th;
    for (int i = 0; i < c.th; ++i)
      for (int j = 0; j < c.tw; ++j)
        for (int ch = 0; ch < 3; ++ch) {
          int sum = 0;
          for (int y = 0; y < b; ++y)
            for (int x = 0; x < a; ++x) sum += p.At(j * a + x, i * b + y)[ch];
          // Integer division drops the remainder: a sum of 11 over four pixels must give 2, not 3.
          ASSERT_EQ(out[static_cast<size_t>(i) * ts + 3 * j + ch], sum / (a * b));
        }
  }
}

TEST(FmeResize, AreaAveragingKeepsUniformPicturesAndStaysInRange) {
  // 11 to 4 and 7 to 3 are not whole ratios, so source pixels are shared between targets. A flat
  // picture survives only if the weights of each target add up to one.
  Picture p{11, 7, 33, std::vector<uint8_t>(33 * 7, 0)};
  for (int i = 0; i < 33 * 7; i += 3) { p.px[i] = 10; p.px[i + 1] = 200; p.px[i + 2] = 255; }
  const auto out = Resize(p, 4, 3, 12);
  for (int i = 0; i < 12 * 3; i += 3) {
    EXPECT_EQ(out[i], 10);
    EXPECT_EQ(out[i + 1], 200);
    EXPECT_EQ(out[i + 2], 255);
  }
}

// The 10-bit rule, one target pixel at a time.
TEST(FmeResize, EnlargingFollowsTheTenBitBilinearRule) {
  auto tap = [](int len, int tlen, int j, int& index, int& frac) {
    // Positions are in 1/1024 pixel with pixel centres aligned. From 5 to 16 the step is 320 and
    // the start -352: j = 2 lands at 288 (index 0, fraction 288), j = 14 at 4128, which is held at
    // index 4.
    const int step = len * 1024 / tlen;
    const int p = (step / 2 - 512) + j * step;
    index = 0; frac = 0;
    if (p < 0) return;
    index = p >> 10; frac = p & 1023;
    // A zero fraction at the last sample is what keeps the reads of xi + 1 and yi + 1 below inside
    // the picture.
    if (index >= len - 1) { index = len - 1; frac = 0; }
  };
  // Some cases enlarge one axis and shrink the other, such as 7x7 to 640x3; the bilinear rule must
  // hold for both axes there.
  struct Case { int sw, sh, tw, th; } cases[] = {{5, 4, 16, 9}, {7, 7, 640, 3}, {20, 3, 9, 11}, {1, 1, 3, 2},
                                         {6, 20, 13, 7}, {224, 224, 640, 640}, {320, 240, 640, 480}};
  for (const auto& c : cases) {
    const auto p = RandomPicture(c.sw, c.sh, 31u + c.tw);
    const int ts = 3 * c.tw + 2;
    const auto out = Resize(p, c.tw, c.th, ts);
    for (int i = 0; i < c.th; ++i) {
      int yi, fy;
      tap(c.sh, c.th, i, yi, fy);
      for (int j = 0; j < c.tw; ++j) {
        int xi, fx;
        tap(c.sw, c.tw, j, xi, fx);
        for (int ch = 0; ch < 3; ++ch) {
          auto h = [&](int y) {
            const int l = p.At(xi, y)[ch];
            const int r = fx ? p.At(xi + 1, y)[ch] : l;
            return l * 1024 + (r - l) * fx;
          };
          const int top = h(yi);
          int v;
          // With fy 0 both forms give the same value, since 0x80000 is 512 * 1024; the branch
          // exists so that h never reads below the last row.
          if (fy == 0 || yi >= c.sh - 1) v = (top + 512) >> 10;
          else v = static_cast<int>((int64_t{top} * 1024 + int64_t{h(yi + 1) - top} * fy + 0x80000) >> 20);
          ASSERT_EQ(out[static_cast<size_t>(i) * ts + 3 * j + ch], Clamp(v)) << c.sw << "x" << c.sh << " " << i << "," << j;
        }
      }
    }
  }
}

TEST(FmeResize, RefusesZeroSizesAndNullRows) {
  uint8_t src[12] = {}, dst[12] = {};
  // Each call spoils one argument of an otherwise valid 2x2 request.
  EXPECT_EQ(FME_ResizeBgr24(nullptr, 2, 2, 6, 0, 2, 6, src, dst), -1);
  EXPECT_EQ(FME_ResizeBgr24(nullptr, 2, 2, 6, 2, 0, 6, src, dst), -1);
  EXPECT_EQ(FME_ResizeBgr24(nullptr, 0, 2, 6, 2, 2, 6, src, dst), -1);
  EXPECT_EQ(FME_ResizeBgr24(nullptr, 2, 2, 6, 2, 2, 6, nullptr, dst), -1);
  EXPECT_EQ(FME_ResizeBgr24(nullptr, 2, 2, 6, 2, 2, 6, src, nullptr), -1);
}

}  // namespace

/*
 * Checks the fixed-point helpers, tables, mask operations and eye routines of the face warp
 * against slow, direct forms of the same rules. The reciprocal model serves both the reciprocal
 * and the division test, and the windowed mean serves the blur test; other expectations are worked
 * out inside their tests. Random inputs come from generators with fixed seeds, so each run sees
 * the same data. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "facewarp/FaceWarp.h"

namespace {

// The reciprocal from its definition: seed from the three bits after the
// leading one, two Newton steps, sign restored.
int32_t RecipByDefinition(int32_t x) {
  // Results approximate 2^30 / x, so zero gets the largest int32 instead of a quotient.
  if (x == 0) return 0x7FFFFFFF;
  // Widened first, because the magnitude of the smallest int32 does not fit in 32 bits.
  const int64_t a = std::llabs(static_cast<int64_t>(x));
  int z = 0;
  while (z < 32 && ((a >> (31 - z)) & 1) == 0) ++z;
  const int lead = 31 - z;
  int i = 0;
  // Bits below position 0 count as zero: x = 3 has one bit after the leading one, so i is 100 in
  // binary, 4.
  for (int k = 1; k <= 3; ++k) i = (i << 1) | (lead - k >= 0 ? static_cast<int>((a >> (lead - k)) & 1) : 0);
  // For x = 3 the seed is 2 * (131072 / 12) = 21844; with 30 leading zeros it is scaled by 2^14 to
  // 357892096, already close to 2^30 / 3 = 357913941.
  int64_t y = 2 * (131072 / (8 + i));
  y = z - 16 >= 0 ? y * (int64_t{1} << (z - 16)) : y / (int64_t{1} << (16 - z));
  // When y is exact, a * y is 2^30 and the factor becomes 32768, one in Q15, so y stays put.
  for (int s = 0; s < 2; ++s) y = (y * (65536 - ((a * y) >> 15))) >> 15;
  return static_cast<int32_t>(x < 0 ? -y : y);
}

TEST(FwMath, RecipFollowsItsDefinitionAndApproachesTheQuotient) {
  EXPECT_EQ(ZFW_Recip(0), 0x7FFFFFFF);
  EXPECT_EQ(ZFW_Recip(32768), 32768);  // 1.0 -> 1.0
  EXPECT_EQ(ZFW_Recip(65536), 16384);
  EXPECT_EQ(ZFW_Recip(-32768), -32768);
  std::mt19937 rng(7);
  std::vector<int32_t> inputs = {1, 2, 3, 7, 128, 4095, 4096, 32767, 32769, 1 << 20, (1 << 24) - 1, 1 << 24,
                                 0x7FFFFFFF, -1, -5000, -(1 << 28)};
  // The random shift spreads the inputs over all magnitudes and can leave 0, which the loop skips.
  for (int k = 0; k < 2000; ++k) inputs.push_back(static_cast<int32_t>(rng() >> (rng() % 31)) * (k % 2 ? 1 : -1));
  for (int32_t x : inputs) {
    if (x == 0) continue;
    EXPECT_EQ(ZFW_Recip(x), RecipByDefinition(x)) << x;
    const double exact = std::ldexp(1.0, 30) / x;
    // Below 64 the whole-number result is too coarse for a relative bound, so only the definition
    // is checked there.
    if (std::fabs(exact) >= 64) {
      EXPECT_NEAR(ZFW_Recip(x), exact, std::fabs(exact) * 0.002 + 1) << x;
    }
  }
}

TEST(FwMath, FixDivShiftsLargeDivisors) {
  struct Case {
    int32_t n, d;
  };
  // The divisors sit on both sides of the 24-bit limits. For 1 << 20 over 1 << 24 the shifted
  // values are 4096 and 65536, the reciprocal is 16384 and the quotient 2048.
  const Case cases[] = {{32768, 32768},  {3 * 32768, 32768}, {65536, 3 * 32768}, {-98304, 32768},
                        {1 << 20, 1 << 24}, {1 << 20, (1 << 24) - 1}, {123456, -(1 << 24)}, {123456, -(1 << 24) - 1},
                        {1 << 28, 1 << 29}};
  for (const Case& c : cases) {
    int32_t n = c.n, d = c.d;
    if (d < -(1 << 24) || d > (1 << 24) - 1) {
      n >>= 8;
      d >>= 8;
    }
    const int32_t want = static_cast<int32_t>((static_cast<int64_t>(n) * RecipByDefinition(d)) >> 15);
    EXPECT_EQ(ZFW_FixDiv(c.n, c.d), want) << c.n << " / " << c.d;
    EXPECT_NEAR(ZFW_FixDiv(c.n, c.d), static_cast<double>(c.n) * 32768 / c.d, std::fabs(c.n * 32768.0 / c.d) * 0.04 + 2);  // the reciprocal of a large divisor is coarse
  }
  EXPECT_EQ(ZFW_FixDiv(3 * 32768, 32768), 3 * 32768);
}

// The result is always even, as the root is taken of a quarter of the sum and doubled: 3 and 0
// give 9 / 4 = 2, root 1, result 2.
TEST(FwMath, HypotIsTwiceTheRootOfAQuarter) {
  const int32_t cases[][3] = {{3 * 32768, 4 * 32768, 5 * 32768}, {0, 0, 0}, {1, 0, 0}, {3, 0, 2}, {-32768, 0, 32768},
                              {0x7FFFFFFF, 0x7FFFFFFF, 0}};
  for (const auto& c : cases) {
    const uint64_t s = (static_cast<uint64_t>(int64_t{c[0]} * c[0]) + static_cast<uint64_t>(int64_t{c[1]} * c[1])) / 4;
    // The floating root may be off by one; the two loops settle it on the exact floor.
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<long double>(s)));
    while (r * r > s) --r;
    while ((r + 1) * (r + 1) <= s) ++r;
    EXPECT_EQ(ZFW_Hypot(c[0], c[1]), static_cast<int32_t>(2 * r));
    // A 0 in the third column means no literal is given, unless the first input is 0 as well.
    if (c[2] != 0 || c[0] == 0) {
      EXPECT_EQ(ZFW_Hypot(c[0], c[1]), c[2]);
    }
  }
}

TEST(FwMath, TablesFollowTheirRules) {
  EXPECT_EQ(ZfwRecipTable[0], 0);
  // 262144 / 5 is 52428.8, which rounds up.
  EXPECT_EQ(ZfwRecipTable[5], 52429);
  for (int i = 1; i < 1024; ++i) EXPECT_EQ(ZfwRecipTable[i], static_cast<int32_t>(std::lround(262144.0 / i))) << i;
  // The warp's vector form takes the entries from a float quotient.
  for (int i = 1; i < 1024; ++i) {
    // Storing through a volatile float drops any extra precision the quotient might be held in.
    volatile float q = 262144.0f / static_cast<float>(i);
    EXPECT_EQ(ZfwRecipTable[i], static_cast<int32_t>(q + 0.5f)) << i;
  }
  EXPECT_EQ(ZfwBorderTable[0], 7894647);
  EXPECT_EQ(ZfwBorderTable[1], 5368196);
  EXPECT_EQ(ZfwBorderTable[2], 3273090);
  EXPECT_EQ(ZfwBorderTable[255], 0);
  // The same seeds RecipByDefinition works out for itself, one for each value of the three bits.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ZfwRecipSeed[i], 131072 / (8 + i));
}

TEST(FwMath, ToneCurveOffsetsAndScales) {
  struct Case {
    int32_t a, b;
  };
  const Case cases[] = {{0, 0}, {40, 0}, {-30, 0}, {300, 0}, {-300, 0}, {10, 50}, {-5, -40}, {0, -100}};
  for (const Case& c : cases) {
    uint8_t t[256];
    ZFW_ToneCurve(c.a, c.b, t);
    for (int y = 0; y < 256; ++y) {
      // The offset a moves the curve and b turns it about 128 in percent: a = 10, b = 50 maps 200
      // to 10 + 128 + 1.5 * 72 = 246. With b = -100 the curve is flat.
      const double v = std::floor(c.a + 128 + (c.b + 100) * 0.01 * (y - 128) + 0.5);
      const int want = v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
      EXPECT_NEAR(t[y], want, c.b == 0 ? 0 : 1) << c.a << "," << c.b << " y=" << y;
      if (c.b == 0) {
        EXPECT_EQ(t[y], std::clamp(y + c.a, 0, 255));
      }
    }
  }
}

// Three passes of the window mean, each window cut at the edges.
std::vector<uint8_t> BlurByWindows(std::vector<uint8_t> m, int w, int h, int stride, int d) {
  if (d <= 1) return m;
  // An even size grows by one so that the window has a centre; the width test then uses the grown
  // size. A small height does not stop the blur.
  if (d % 2 == 0) ++d;
  if (w < d) return m;
  const int r = d / 2;
  for (int pass = 0; pass < 3; ++pass) {
    // Results go to a copy so that later windows still read the values of the previous pass, and
    // the row padding carries over.
    std::vector<uint8_t> o = m;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int64_t s = 0;
        int area = 0;
        for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
          for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx, ++area) s += m[yy * stride + xx];
        // The rounded-down reciprocal can lose a level: nine cells of 255 give 2295 * 932067 >> 23
        // = 254.
        o[y * stride + x] = static_cast<uint8_t>((s * (8388608 / area)) >> 23);
      }
    m = o;
  }
  return m;
}

TEST(FwMath, BoxBlurMatchesWindowMeans) {
  struct Case {
    int w, h, d;
  };
  const Case cases[] = {{17, 9, 3}, {17, 9, 4}, {20, 20, 7}, {12, 3, 5}, {5, 5, 1}, {4, 8, 5}, {31, 13, 12}};
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    // Rows are padded to a multiple of four, 17 to 20, and the 0xEE there must survive since whole
    // buffers are compared.
    const int stride = (c.w + 3) & ~3;
    std::vector<uint8_t> m(static_cast<size_t>(stride * c.h), 0xEE);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) m[y * stride + x] = (rng() % 3 == 0) ? 255 : static_cast<uint8_t>(rng());
    const std::vector<uint8_t> want = BlurByWindows(m, c.w, c.h, stride, c.d);
    EXPECT_EQ(ZFW_BoxBlur(nullptr, m.data(), c.w, c.h, stride, c.d), 0);
    EXPECT_EQ(m, want) << c.w << "x" << c.h << " d=" << c.d;
  }
}

TEST(FwMath, BoxBlurWithoutMemoryIsReportedAndLeavesTheMask) {
  alignas(8) static uint8_t buffer[256];
  MemArena* arena = arena_init(buffer, sizeof(buffer));
  ASSERT_NE(arena, nullptr);
  std::vector<uint8_t> m(64 * 64, 200);
  // One odd cell gives a blur something to spread, so a partly blurred mask would differ from the
  // copy.
  m[100] = 0;
  const std::vector<uint8_t> before = m;
  EXPECT_EQ(ZFW_BoxBlur(arena, m.data(), 64, 64, 64, 5), 4);
  EXPECT_EQ(m, before);
}

TEST(FwMath, FillPolygonFollowsTheCrossingRule) {
  // A square, a triangle and a concave arrow, each inside a clipping box.
  struct Case {
    std::vector<fcx_point> pts;
    LiRect box;
  };
  const Case cases[] = {
      {{{2, 2}, {10, 2}, {10, 8}, {2, 8}}, {0, 0, 16, 12}},
      {{{8, 1}, {14, 11}, {1, 9}}, {0, 0, 16, 12}},
      {{{1, 1}, {8, 5}, {15, 1}, {8, 11}}, {3, 2, 12, 10}},
      {{{-4, 3}, {20, 3}, {20, 9}, {-4, 9}}, {0, 0, 16, 12}},
  };
  for (const Case& c : cases) {
    const int stride = 16, h = 12;
    std::vector<uint8_t> mask(stride * h, 0);
    mask[5 * stride + 6] = 250;  // above the limit below: kept
    std::vector<int32_t> cross(17);
    ZFW_FillPolygon(mask.data(), stride, &c.box, c.pts.data(), static_cast<int32_t>(c.pts.size()), cross.data(), 99, 200);
    const int n = static_cast<int>(c.pts.size());
    for (int i = 0; i < h; ++i)
      for (int x = 0; x < stride; ++x) {
        // Inside by counting crossings left of x, with the same edge rule.
        std::vector<int> xs;
        for (int k = 0; k < n; ++k) {
          const fcx_point a = c.pts[k], b = c.pts[(k + n - 1) % n];
          // Leaving out the upper end counts a shared vertex once and skips level edges, which
          // would divide by zero. The square from y 2 to 8 fills rows 3 to 8.
          if ((a.y < i && i <= b.y) || (b.y < i && i <= a.y)) xs.push_back(a.x + (i - a.y) * (b.x - a.x) / (b.y - a.y));
        }
        std::sort(xs.begin(), xs.end());
        bool inside = false;
        for (size_t k = 0; k + 1 < xs.size(); k += 2)
          if (x >= xs[k] && x < xs[k + 1]) inside = true;
        inside = inside && i >= c.box.top && i < c.box.bottom && x >= c.box.left && x < c.box.right;
        const uint8_t want = (i == 5 && x == 6) ? 250 : inside ? 99 : 0;
        EXPECT_EQ(mask[i * stride + x], want) << "row " << i << " col " << x;
      }
  }
}

}  // namespace

namespace {

TEST(FwMath, SharpenEyeRaisesEdgesOnlyAndKeepsTheFrame) {
  const int w = 24, h = 20, pitch = 2 * w + 6;
  std::mt19937 rng(11);
  std::vector<uint8_t> src(pitch * h), dst(pitch * h, 7);
  for (auto& b : src) b = static_cast<uint8_t>(rng());
  // The centre of this patch has equal neighbours and must come out as 90.
  for (int y = 6; y < 12; ++y)  // a flat patch: below the edge threshold
    for (int x = 6; x < 14; ++x) src[y * pitch + 2 * x] = 90;
  ZFW_SharpenEye(src.data(), w, h, pitch, dst.data(), pitch, 0.5f);
  auto L = [&](int x, int y) { return static_cast<int>(src[y * pitch + 2 * x]); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(dst[y * pitch + 2 * x + 1], 7) << "chroma written at " << x << "," << y;
      int want = L(x, y);
      if (y >= 4 && y < h - 4 && x >= 4 && x < w - 4) {
        const int d = L(x, y - 1), e = L(x, y + 1), f = L(x - 1, y), g = L(x + 1, y);
        // The OR is not a maximum: differences of 4 and 2 combine to 6 and count as an edge.
        if ((std::abs(d - e) | std::abs(f - g)) > 5) {
          // The weights sum to zero, so flat areas give 0. The reach of three columns and two rows
          // stays inside the frame of four.
          const int hp = 14 * L(x, y) - L(x, y - 2) - L(x, y + 2) - L(x - 2, y) - L(x - 3, y) - L(x + 2, y) -
                         L(x + 3, y) - 2 * (d + e + f + g);
          want = std::clamp(L(x, y) + ((hp * 146) >> 12), 0, 255);
        }
      }
      EXPECT_EQ(dst[y * pitch + 2 * x], want) << x << "," << y;
    }
  EXPECT_EQ(dst[8 * pitch + 2 * 9], 90);
}

TEST(FwMath, EyeBoxesShareTheMiddleOfAnOverlap) {
  fcx_point pts[12]{};
  pts[0] = {0, 50};
  pts[6] = {100, 50};  // box 1: width trunc(100 * 1229 / 1024) = 120, centred on 50
  pts[7] = {110, 50};
  pts[1] = {210, 50};
  LiRect a{}, b{};
  ZFW_EyeBoxes(pts, &a, &b);
  EXPECT_EQ(a.right, b.left);
  // Unclipped, the boxes run from -10 to 110 and from 100 to 220; both edges move to (110 + 100)
  // >> 1 = 105.
  EXPECT_EQ(a.right, (((100 - 120 + 1) >> 1) + 120 + ((320 - 120 + 1) >> 1)) >> 1);
  EXPECT_EQ(a.bottom - a.top, (102400 * 819) >> 20);
  // The second box now starts at 290, clear of the first, so both keep their full width.
  pts[7] = {300, 50};
  pts[1] = {400, 50};
  ZFW_EyeBoxes(pts, &a, &b);
  EXPECT_EQ(a.right - a.left, 120);
  EXPECT_EQ(b.right - b.left, 120);
}

}  // namespace

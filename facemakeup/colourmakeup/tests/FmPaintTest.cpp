/*
 * Checks the painting routines against slow, direct versions of their rules, mostly pixel by pixel
 * on pseudo-random data. Each comparison copies the input first, runs the routine, computes the
 * expected result from the copy and compares the two. The generators have fixed seeds, so a
 * failure repeats with the same round number. Tests that could pass with nothing drawn also count
 * the pixels reached. The last test gathers small hand-worked cases in a table.
 */
#include "colourmakeup/FmPaint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <random>
#include <string>

#include "colourmakeup/ZfmToolkit.h"
#include "tests/Reference.h"
#include "tests/TestPictures.h"

namespace {

using zfmtest::Yuyv;

// A vector can be compared and printed by EXPECT_EQ as a whole, which shows all four sides when a
// box is wrong.
std::vector<int> Box(const LiRect& r) { return {r.left, r.top, r.right, r.bottom}; }
using namespace zfmref;

// Runs through all 2^24 three-byte words. FAIL leaves the test at the first mismatch and prints
// the word in hex; a plain `if` avoids running an assertion for each of the 50 million
// comparisons.
TEST(FmPaintTest, ColourConversionsOverEveryInput) {
  for (uint32_t w = 0; w < (1u << 24); ++w) {
    const int a = w >> 16, b = (w >> 8) & 0xFF, c = w & 0xFF;
    const uint32_t yuv = RefYuv(a, b, c);
    if (fmRgbToYuv(w) != yuv) FAIL() << std::hex << w;
    // The BGR form has to equal the RGB rule with the first and last bytes exchanged.
    if (fmBgrToYuv(w) != RefYuv(c, b, a)) FAIL() << std::hex << w;
    if (fmYuvToRgb(w) != RefRgb(a, b, c)) FAIL() << std::hex << w;
  }
}

TEST(FmPaintTest, TintAndBlendMatchTheRulesOnRandomPictures) {
  std::mt19937 rng(7);
  auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
  for (int round = 0; round < 200; ++round) {
    // The width is even, 6 to 24, because two neighbouring YUYV pixels share one U and one V.
    const int w = 2 * (3 + rnd(10)), h = 3 + rnd(12);
    Yuyv pic(w, h);
    for (auto& b : pic.bytes) b = uint8_t(rnd(256));
    auto ref = pic.bytes;
    const LiRect place{rnd(w), rnd(h), 0, 0};
    // The mask starts inside the picture but can be as large as the picture, so it often hangs
    // over the right or bottom edge and the tint has to cut it.
    const LiRect full{place.left, place.top, place.left + 1 + rnd(w), place.top + 1 + rnd(h)};
    ZfmRegionMask m;
    ASSERT_EQ(ZFM_RegionMaskCreate(nullptr, &m, &full), 0);
    // A quarter of the bytes are forced to 0 or 1, the lowest mask values, which uniform random
    // bytes would seldom hit.
    for (int y = 0; y < full.bottom - full.top; ++y)
      for (int x = 0; x < m.pitch; ++x) m.pixels[y * m.pitch + x] = uint8_t(rnd(4) == 0 ? rnd(2) : rnd(256));
    const int modes[] = {0, 5, 6, 2};
    const int mode = modes[round % 4];
    const uint32_t colour = uint32_t(rng()) & 0xFFFFFF;
    // Strengths run to 319, past the full value of 256, so the upper limit is tested as well.
    const int strength = rnd(320);
    const LiImage img = pic.Coded();
    fmTintMasked(&img, &m, colour, strength, mode);
    RefTint(ref, w, h, m, colour, strength, mode);
    ASSERT_EQ(pic.bytes, ref) << "tint round " << round << " mode " << mode;

    // Multiply of the mask (as grey) at an odd or even place.
    LiMask view;
    ZFM_RegionMaskView(&view, &m);
    LiImage grey;
    zfmImageOverMask(&grey, &view);
    // Positions start at -2, which covers images that begin left of or above the picture and both
    // odd and even columns.
    const int bx = rnd(w) - 2, by = rnd(h) - 2, a = rnd(300);
    auto before = pic.bytes;
    fmBlendImage(&img, &grey, bx, by, a);
    // Above 256 the weight 256 - cap would turn negative, so the expected blend limits the
    // strength first.
    const int cap = std::min(a, 256);
    for (int y = std::max(by, 0); y < std::min(h, by + int(grey.height)); ++y)
      for (int x = std::max(bx, 0); x < std::min(w, bx + int(grey.width)); ++x) {
        // For x = 5 the luma is byte 10, U is byte 9 and V is byte 11 of the row. Columns must be
        // taken left to right: the second pixel of a pair reads the chroma that the first has just
        // written.
        uint8_t* Y = &before[y * 2 * w + 2 * x];
        uint8_t* U = &before[y * 2 * w + 4 * (x / 2) + 1];
        const uint32_t d = RefRgb(*Y, *U, U[2]);
        const int s = m.pixels[(y - by) * m.pitch + x - bx];
        uint32_t out = 0;
        for (int sh = 16; sh >= 0; sh -= 8) {
          // Each colour channel is multiplied by the mask value over 256 and then mixed by
          // strength. A channel of 200 under mask 255 becomes 199 at full strength.
          const int dc = (d >> sh) & 255, mm = dc * s / 256;
          out |= uint32_t((dc * (256 - cap) + mm * cap) / 256) << sh;
        }
        const uint32_t yuv = RefYuv(out >> 16, (out >> 8) & 255, out & 255);
        *Y = uint8_t(yuv >> 16);
        *U = uint8_t(yuv >> 8);
        U[2] = uint8_t(yuv);
      }
    ASSERT_EQ(pic.bytes, before) << "blend round " << round;
    ZFM_RegionMaskRelease(nullptr, &m);
  }
}

// A target triangle with determinant 4096 gives an exact single-precision
// matrix: the warp equals the 16.16 rule computed in double.
TEST(FmPaintTest, WarpWithExactMatrix) {
  std::vector<uint8_t> tp(16 * 12);
  // The byte pattern gives neighbouring pixels clearly different values, so a sample taken one
  // pixel off shows up.
  for (size_t i = 0; i < tp.size(); ++i) tp[i] = uint8_t(i * 37 + 11);
  ZfmRegionMask tmpl{tp.data(), 16, 0, 0, 16, 12};
  const fcx_point src[3] = {{0, 0}, {15, 0}, {0, 11}};
  const fcx_point dst[3] = {{10, 10}, {74, 26}, {10, 74}};
  const int det = (dst[1].x - dst[0].x) * (dst[2].y - dst[0].y) - (dst[2].x - dst[0].x) * (dst[1].y - dst[0].y);
  ASSERT_EQ(det, 4096);
  ZfmRegionMask out;
  const LiRect place{0, 0, 90, 90};
  ASSERT_EQ(ZFM_RegionMaskCreate(nullptr, &out, &place), 0);
  // The value 7 marks pixels that the warp must leave alone.
  ZFM_RegionMaskFill(&out, 7);
  fmWarpTemplate(&tmpl, src, dst, &out, nullptr);
  // Inverse map target -> template, in double.
  const double m[9] = {double(dst[0].x), double(dst[1].x), double(dst[2].x), double(dst[0].y), double(dst[1].y),
                       double(dst[2].y), 1, 1, 1};
  // Determinant and cofactors are written out in double, so the expected matrix does not depend on
  // the library's own inverse.
  const double D = m[0] * (m[4] * m[8] - m[7] * m[5]) - m[1] * (m[3] * m[8] - m[6] * m[5]) + m[2] * (m[7] * m[3] - m[6] * m[4]);
  const double inv[9] = {(m[4] * m[8] - m[7] * m[5]) / D, (m[7] * m[2] - m[1] * m[8]) / D, (m[1] * m[5] - m[2] * m[4]) / D,
                         (m[6] * m[5] - m[3] * m[8]) / D, (m[0] * m[8] - m[6] * m[2]) / D, (m[3] * m[2] - m[0] * m[5]) / D,
                         (m[7] * m[3] - m[6] * m[4]) / D, (m[6] * m[1] - m[7] * m[0]) / D, (m[4] * m[0] - m[3] * m[1]) / D};
  int a[6];
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) {
      const double s = (i ? src[0].y : src[0].x) * inv[j] + (i ? src[1].y : src[1].x) * inv[3 + j] +
                       (i ? src[2].y : src[2].x) * inv[6 + j];
      // The cast truncates toward zero as the library's conversion does; rounding here could put a
      // coefficient one unit off and shift samples far from the origin.
      a[3 * i + j] = int(s * 65536);
    }
  int drawn = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 90; ++x) {
      const int u = a[0] * x + a[1] * y + a[2], v = a[3] * x + a[4] * y + a[5];
      const int iu = u >> 16, iv = v >> 16;
      int want = 7;
      // The last column (15) and last row (11) serve only as neighbours, so sampling stops one
      // before each.
      if (iu >= 0 && iu < 15 && iv >= 0 && iv < 11) {
        const uint8_t* p = &tp[iv * 16 + iu];
        const int fu = u & 0xFFFF, fv = v & 0xFFFF;
        const int e0 = p[0] + (((p[1] - p[0]) * fu) >> 16), e1 = p[16] + (((p[17] - p[16]) * fu) >> 16);
        want = e0 + (((e1 - e0) * fv) >> 16);
        ++drawn;
      }
      ASSERT_EQ(out.pixels[y * out.pitch + x], want) << x << "," << y;
    }
  // Guards against a map that misses the template: with nothing drawn, the untouched 7s alone
  // would pass.
  EXPECT_GT(drawn, 500);
  ZFM_RegionMaskRelease(nullptr, &out);
}

// Integer maps of every slant through fmWarpAffineRows, replacing and keeping
// the larger value, against the per-pixel rule: long runs (taken several
// samples at a time) and runs reaching the template's last row and column.
TEST(FmPaintTest, WarpRowsFollowTheRuleForEveryMap) {
  const struct {
    int32_t a[6];
  } maps[] = {
      {{65536, 0, -10 << 16, 0, 65536, -8 << 16}},        // shifted copy
      {{56756, -32768, 2 << 16, 32768, 56756, -30 << 16}},  // turned 30 degrees
      {{-40000, 9000, 60 << 16, -7000, -45000, 70 << 16}},  // mirrored both ways
      {{20000, 3000, 1 << 10, 1500, 16000, 77}},            // enlarged about 3 times
      {{131072, 65536, -90 << 16, -65536, 98304, 5 << 16}}, // shrunk and sheared
      {{3, 70000, -5 << 16, 65536, -2, -3 << 16}},          // nearly a quarter turn
  };
  // No padding follows the last row, so a four-byte read near the end would run past the 828-byte
  // buffer. The vector path must hand those samples to the byte loop.
  const int32_t tw = 36, th = 23;  // pitch = width: the last row ends the buffer
  std::vector<uint8_t> tp(size_t(tw) * th);
  std::mt19937 rng(5);
  for (auto& b : tp) b = uint8_t(rng());
  const ZfmRegionMask tmpl{tp.data(), tw, 0, 0, tw, th};
  for (const auto& m : maps)
    for (const ZfmPredicate combine : {ZfmPredicate{nullptr}, ZfmPredicate{zfmPredMax}}) {
      ZfmRegionMask out;
      // A target that does not start at 0 shows whether picture columns and rows are turned into
      // buffer offsets correctly. Its 120 columns are long enough for several groups of eight.
      const LiRect place{3, 5, 123, 105};
      ASSERT_EQ(ZFM_RegionMaskCreate(nullptr, &out, &place), 0);
      for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < out.pitch; ++x) out.pixels[y * out.pitch + x] = uint8_t(rng());
      // The old contents are random and are kept, because both the larger-value rule and the
      // untouched pixels depend on them.
      const std::vector<uint8_t> before(out.pixels, out.pixels + size_t(out.pitch) * 100);
      const LiRect area{3, 5, 123, 105};
      fmWarpAffineRows(&tmpl, m.a, &out, &area, combine);
      int drawn = 0;
      for (int32_t y = 5; y < 105; ++y)
        for (int32_t x = 3; x < 123; ++x) {
          const int32_t u = m.a[0] * x + m.a[1] * y + m.a[2], v = m.a[3] * x + m.a[4] * y + m.a[5];
          const size_t k = size_t(y - 5) * out.pitch + (x - 3);
          int want = before[k];
          // Testing the unshifted 16.16 values gives the same half-open range as the library's run
          // limits: u stays below 35 << 16, so u >> 16 is at most 34 and its right neighbour is
          // column 35.
          if (u >= 0 && u < ((tw - 1) << 16) && v >= 0 && v < ((th - 1) << 16)) {
            const uint8_t* p = &tp[(v >> 16) * tw + (u >> 16)];
            const int fu = u & 0xFFFF, fv = v & 0xFFFF;
            const int e0 = p[0] + (((p[1] - p[0]) * fu) >> 16), e1 = p[tw] + (((p[tw + 1] - p[tw]) * fu) >> 16);
            const int s = e0 + (((e1 - e0) * fv) >> 16);
            // A null rule replaces the old byte even if the sample is smaller; zfmPredMax keeps
            // whichever is larger.
            want = combine ? std::max(want, s) : s;
            ++drawn;
          }
          ASSERT_EQ(out.pixels[k], want) << "map " << m.a[0] << " " << m.a[1] << (combine ? " max" : "") << " at "
                                         << x << "," << y;
        }
      EXPECT_GT(drawn, 100) << "map " << m.a[0] << " " << m.a[1];
      ZFM_RegionMaskRelease(nullptr, &out);
    }
}

// Every output pixel against the rule: the d x d window whose first row and
// column lie d / 2 before the pixel, zero outside the area, its sum kept in
// 16 bits; a power-of-two window shifts, any other rounds to nearest.
TEST(FmPaintTest, BoxMeanFollowsTheRule) {
  const struct {
    int32_t w, h, d;
    bool in_place, bright;
  } cases[] = {
      {17, 9, 1, false, false},  {17, 9, 2, false, false}, {16, 16, 2, true, false}, {23, 11, 3, false, false},
      {23, 11, 4, true, false},  {40, 31, 5, false, false}, {40, 31, 8, true, false}, {33, 20, 6, false, false},
      {9, 9, 9, false, false},   {50, 40, 16, false, true}, {50, 40, 17, true, true}, {60, 45, 23, false, true},
      {31, 2, 2, false, false},  {3, 40, 3, true, false},
  };
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    // Three spare bytes end each row, so a write beyond the width can be detected.
    const int32_t pitch = c.w + 3;
    std::vector<uint8_t> src(size_t(pitch) * c.h), dst(size_t(pitch) * c.h, 0xAB);
    // Bright pixels push the large windows over 16 bits: 529 pixels of at least 200 sum to 105800
    // or more.
    for (auto& b : src) b = c.bright ? uint8_t(200 + rng() % 56) : uint8_t(rng());
    // In-place cases overwrite their source, so the expected sums are read from this copy.
    const std::vector<uint8_t> before = src;
    uint8_t* out = c.in_place ? src.data() : dst.data();
    ASSERT_EQ(fmBoxMean(nullptr, src.data(), pitch, 16, out, pitch, 16, c.w, c.h, c.d), 0);
    // An even window is not centred: for d = 4 it covers two pixels before, the pixel itself and
    // one after.
    const int32_t area = c.d * c.d, lead = c.d / 2;
    const bool power = (c.d & (c.d - 1)) == 0;
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < pitch; ++x) {
        const size_t k = size_t(y) * pitch + x;
        if (x >= c.w) {
          ASSERT_EQ(out[k], c.in_place ? before[k] : 0xAB) << "pad byte changed, window " << c.d;
          continue;
        }
        int32_t sum = 0;
        for (int32_t v = y - lead; v < y - lead + c.d; ++v)
          for (int32_t u = x - lead; u < x - lead + c.d; ++u)
            if (u >= 0 && v >= 0 && u < c.w && v < c.h) sum += before[size_t(v) * pitch + u];
        // The running sum wraps at 65536. With window 17, 289 pixels of 255 add up to 73695, which
        // is kept as 8159, so the result is 28 and not 255.
        const int32_t s = sum & 0xFFFF;
        // A window of 4 has area 16 and shifts by 4 without rounding: a sum of 108 gives 6. A
        // window of 3 adds half its area first: a sum of 41 gives (41 + 4) / 9 = 5.
        const int32_t want = power ? s >> std::countr_zero(static_cast<uint32_t>(area)) : (s + area / 2) / area;
        ASSERT_EQ(out[k], uint8_t(want)) << c.w << "x" << c.h << " window " << c.d << " at " << x << "," << y;
      }
  }
}

// A flood fill with one value against the plain depth-first rule: a stack of
// 2 x box area entries, each filled pixel pushing its four neighbours while 4
// slots remain. Regions of every size relative to the box, source and target
// apart or the same plane, seeds on and off the region.
TEST(FmPaintTest, FloodFillFollowsTheDepthFirstRule) {
  // Applies the rule to plain masks, changing dst's pixels and box, and returns the number of
  // pixels written. The order in which neighbours are pushed is part of the rule, because a full
  // stack makes the result depend on it.
  auto rule = [](const LiMask& src, LiMask& dst, int32_t sx, int32_t sy, int32_t value, int32_t fill) {
    const LiRect rb = src.box;
    const int32_t capacity = 2 * (rb.right - rb.left) * (rb.bottom - rb.top);
    std::vector<std::pair<int32_t, int32_t>> stack{{sx, sy}};
    // The box starts as the seed pixel alone and stays so when the seed does not match.
    LiRect box{sx, sy, sx + 1, sy + 1};
    int32_t written = 0;
    while (!stack.empty()) {
      const auto [x, y] = stack.back();
      stack.pop_back();
      uint8_t& t = dst.pixels[y * dst.pitch + x];
      // A pixel already holding the fill value is skipped. This ends the search when source and
      // target are apart, and it also makes such pixels in the target act as walls.
      if (!(src.pixels[y * src.pitch + x] < value) || t == fill) continue;
      t = uint8_t(fill);
      ++written;
      box = LiRect{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1), std::max(box.bottom, y + 1)};
      const int32_t nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& n : nb) {
        if (n[0] < rb.left || n[0] >= rb.right || n[1] < rb.top || n[1] >= rb.bottom) continue;
        // Room is checked before each push, so a pixel may push some of its neighbours and drop
        // the rest; dropped ones are filled only if another path reaches them.
        if (capacity - int32_t(stack.size()) < 4) break;
        stack.push_back({n[0], n[1]});
      }
    }
    dst.box = LiRect{box.left, box.top, std::min(box.right, dst.width), std::min(box.bottom, dst.height)};
    return written;
  };
  const struct {
    int32_t w, h;
    int density;  // per cent of pixels below the value
    bool same;    // source and target one plane
    int32_t sx = -1, sy = -1;  // a fixed seed, whole box only
  } cases[] = {
      // The depth-first stack runs out of room here and the fill stops
      // short of the region; that result is kept as it is.
      {52, 46, 100, true, 1, 1},
      {1, 1, 100, false},  {1, 9, 100, false}, {2, 2, 100, true},   {7, 5, 60, false},  {24, 17, 45, false},
      {24, 17, 45, true},  {40, 33, 62, false}, {40, 33, 70, true},  {64, 48, 80, false}, {64, 48, 100, false},
      {90, 70, 55, false}, {90, 70, 100, true},  {33, 80, 30, false},
  };
  std::mt19937 rng(23);
  // Random-seed cases run four rounds; the fixed seed needs one, since its box and start do not
  // vary.
  for (const auto& c : cases)
    for (int round = 0; round < (c.sx < 0 ? 4 : 1); ++round) {
      // Rounds the row length up to a multiple of 4: a width of 33 gives a pitch of 36.
      const int32_t pitch = (c.w + 3) & ~3;
      std::vector<uint8_t> src(size_t(pitch) * c.h), dst(src.size());
      // Matching pixels get 0 to 49 and the rest 50 to 249, on either side of the value 50 used in
      // the comparison.
      for (auto& b : src) b = int(rng() % 100) < c.density ? uint8_t(rng() % 50) : uint8_t(50 + rng() % 200);
      // About a third of the target already holds the fill value 200, so the skip for filled
      // pixels is tested with separate planes too.
      for (auto& b : dst) b = uint8_t(rng() % 3 == 0 ? 200 : rng());
      if (c.same) dst = src;
      std::vector<uint8_t> want_src = src, want_dst = dst;
      // A box inside the plane on later rounds.
      const LiRect box = round < 2 ? LiRect{0, 0, c.w, c.h}
                                   : LiRect{c.w / 5, c.h / 6, c.w - c.w / 7, c.h - c.h / 8};
      const int32_t sx = c.sx >= 0 ? c.sx : box.left + int32_t(rng() % uint32_t(box.right - box.left));
      const int32_t sy = c.sy >= 0 ? c.sy : box.top + int32_t(rng() % uint32_t(box.bottom - box.top));
      // When one plane plays both parts, both masks point at the same buffer, so the fill changes
      // the source it is reading.
      LiMask ws{want_src.data(), pitch, c.w, c.h, box}, wd{c.same ? want_src.data() : want_dst.data(), pitch, c.w, c.h, box};
      const int32_t want = rule(ws, wd, sx, sy, 50, 200);
      // Confirms that this case still overflows the stack; if the region filled completely, the
      // limit would no longer be tested.
      if (c.sx >= 0) {
        EXPECT_LT(want, c.w * c.h) << "the rule no longer stops short here";
      }
      LiMask gs{src.data(), pitch, c.w, c.h, box}, gd{c.same ? src.data() : dst.data(), pitch, c.w, c.h, box};
      const int32_t got = fmFloodFill(nullptr, &gs, &gd, sx, sy, zfmPredLess, 50, nullptr, 200);
      const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h) + " round " + std::to_string(round);
      EXPECT_EQ(got, want) << at;
      // With separate planes this shows the source was left alone; with a shared plane it compares
      // the filled result.
      EXPECT_EQ(src, want_src) << at;
      EXPECT_EQ(dst, want_dst) << at;
      EXPECT_EQ(gd.box.left, wd.box.left) << at;
      EXPECT_EQ(gd.box.top, wd.box.top) << at;
      EXPECT_EQ(gd.box.right, wd.box.right) << at;
      EXPECT_EQ(gd.box.bottom, wd.box.bottom) << at;
    }
}

// The edge cases of the toolkit and the painting routines as one table.
TEST(FmPaintTest, EdgeCases) {
  // Each case is a void lambda, so a failed ASSERT leaves only that lambda and the later cases
  // still run.
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"grey 200 reads as a neutral YUV grey",
       [] {
         uint8_t px[4] = {200, 0, 0, 0};
         LiImage g{};
         g.width = 1; g.height = 1; g.format = LI_GREY; g.pitch = 4; g.data = reinterpret_cast<intptr_t>(px);
         // 200 is 0xC8, and both chroma bytes are the neutral 0x80.
         EXPECT_EQ(ZFM_GetPixel(&g, 0, 0), 0xC88080u);
       }},
      {"Y0 Y1 U V is read but never written",
       [] {
         uint8_t px[4] = {1, 2, 3, 4};
         LiImage g{};
         g.width = 2; g.height = 1; g.format = LI_YYUV; g.pitch = 4; g.data = reinterpret_cast<intptr_t>(px);
         // Bytes 1, 2, 3, 4 are Y0, Y1, U, V, so pixel 1 reads its own luma 2 with the shared
         // chroma 3 and 4.
         EXPECT_EQ(ZFM_GetPixel(&g, 1, 0), 0x020304u);
         ZFM_SetPixel(&g, 0, 0, 0xFFFFFF);
         // The sum 1 + 2 + 3 + 4 = 10 still holds when the write was ignored.
         EXPECT_EQ(px[0] + px[1] + px[2] + px[3], 10);
       }},
      {"resizes: grow one way and shrink the other is refused; both ways interpolate or sample",
       [] {
         Yuyv src(256, 256, 90), grow(300, 300, 0), mixed(300, 200, 0), shrink(40, 40, 0);
         const LiImage s = src.Coded(), g = grow.Coded(), m = mixed.Coded(), k = shrink.Coded();
         // The width grows from 256 to 300 while the height shrinks to 200, which is the refused
         // mixture.
         EXPECT_EQ(ZFM_ImageResize(&s, &m), -102);
         EXPECT_EQ(ZFM_ImageResize(&s, &g), 0);
         EXPECT_EQ(ZFM_GetLuma(&g, 299, 299), 90);
         EXPECT_EQ(ZFM_ImageResize(&s, &k), 0);
         EXPECT_EQ(ZFM_GetPixel(&k, 39, 39), 0x5A8080u);
       }},
      {"box mean: window 1 copies, window 4 on a 3-wide area does nothing",
       [] {
         uint8_t src[4 * 3] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}, dst[12] = {};
         ASSERT_EQ(fmBoxMean(nullptr, src, 4, 16, dst, 4, 16, 3, 3, 1), 0);
         // Every fourth byte is row padding and has to keep the 0 it started with.
         for (int i = 0; i < 12; ++i) EXPECT_EQ(dst[i], i % 4 == 3 ? 0 : src[i]);
         uint8_t dst2[12] = {};
         // The call reports success although it draws nothing, so a return of 0 does not prove
         // that the output was written.
         ASSERT_EQ(fmBoxMean(nullptr, src, 4, 16, dst2, 4, 16, 3, 3, 4), 0);
         for (uint8_t b : dst2) EXPECT_EQ(b, 0);
       }},
      {"minimum with an empty region clears the whole third mask",
       [] {
         uint8_t a[16], b[16], o[16];
         std::fill(a, a + 16, 9); std::fill(b, b + 16, 50); std::fill(o, o + 16, 77);
         // The first mask's box is empty while its pixels hold 9, so a result of 9 anywhere would
         // mean the box was ignored.
         LiMask ma{a, 4, 4, 4, {0, 0, 0, 0}}, mb{b, 4, 4, 4, {0, 0, 4, 4}}, mo{o, 4, 4, 4, {0, 0, 4, 4}};
         ASSERT_EQ(zfmMaskMin(&ma, &mb, &mo), 0);
         for (uint8_t v : o) EXPECT_EQ(v, 0);
       }},
      {"flood fill from a non-matching seed writes nothing",
       [] {
         uint8_t s[16] = {}, t[16] = {};
         s[5] = 9;
         LiMask ms{s, 4, 4, 4, {0, 0, 4, 4}}, mt{t, 4, 4, 4, {0, 0, 4, 4}};
         EXPECT_EQ(fmFloodFill(nullptr, &ms, &mt, 1, 1, nullptr, 0, nullptr, 255), 0);
         for (uint8_t v : t) EXPECT_EQ(v, 0);
         // Sixteen pixels minus the single 9 at (1, 1) leaves 15 zeros, all connected around it.
         EXPECT_EQ(fmFloodFill(nullptr, &ms, &mt, 0, 0, nullptr, 0, nullptr, 255), 15);
         EXPECT_EQ(t[5], 0);
       }},
      {"thick line with equal ends draws nothing",
       [] {
         uint8_t p[64] = {};
         fmDrawThickLine(p, 8, 8, 8, {3, 3}, {3, 3}, 200, 2);
         for (uint8_t v : p) EXPECT_EQ(v, 0);
         // Width 0 still draws a one-pixel line, here the full diagonal.
         fmDrawThickLine(p, 8, 8, 8, {0, 0}, {7, 7}, 200, 0);
         for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i * 8 + i], 200);
       }},
      {"a warp whose bounds start left of and above the picture is placed at 0",
       [] {
         uint8_t t[16 * 16];
         std::fill(t, t + 256, 200);
         ZfmRegionMask tm{t, 16, 0, 0, 16, 16}, out;
         // The map shifts by -8, so the template would cover -8 to 8. The mask keeps the part from
         // 0 on, and its first pixel samples template position (8, 8).
         const fcx_point src[3] = {{0, 0}, {16, 0}, {0, 16}}, dst[3] = {{-8, -8}, {8, -8}, {-8, 8}};
         ASSERT_EQ(fmWarpTemplateNew(nullptr, &tm, src, dst, &out, 0), 0);
         EXPECT_EQ(out.left, 0);
         EXPECT_EQ(out.top, 0);
         EXPECT_EQ(out.pixels[0], 200);
         ZFM_RegionMaskRelease(nullptr, &out);
       }},
      {"collinear target points give the background only",
       [] {
         uint8_t t[16 * 16];
         std::fill(t, t + 256, 200);
         ZfmRegionMask tm{t, 16, 0, 0, 16, 16}, out;
         // The forward map still exists and sends (x, y) to x / 2 + y on both axes, so the mask
         // spans 0 to 24. The map back does not exist, so no pixel is drawn and the fill value 3
         // remains.
         const fcx_point src[3] = {{0, 0}, {16, 0}, {0, 16}}, dst[3] = {{0, 0}, {8, 8}, {16, 16}};
         ASSERT_EQ(fmWarpTemplateNew(nullptr, &tm, src, dst, &out, 3), 0);
         for (int y = 0; y < out.bottom - out.top; ++y)
           for (int x = 0; x < out.right - out.left; ++x) EXPECT_EQ(out.pixels[y * out.pitch + x], 3);
         ZFM_RegionMaskRelease(nullptr, &out);
       }},
      {"tint: strength 0, or adaptive on a mask of 0 and 1 only, changes nothing",
       [] {
         Yuyv pic(8, 4, 100, 90, 80);
         const auto before = pic.bytes;
         uint8_t mp[4 * 8];
         for (int i = 0; i < 32; ++i) mp[i] = uint8_t(i & 1);
         ZfmRegionMask m{mp, 8, 0, 0, 8, 4};
         const LiImage img = pic.Coded();
         fmTintMasked(&img, &m, 0xFF0000, 0, 0);
         // Full strength in mode 1, so the unchanged picture comes from the mask holding nothing
         // above 1.
         fmTintMasked(&img, &m, 0xFF0000, 256, 1);
         EXPECT_EQ(pic.bytes, before);
       }},
      {"erosion shrinks the region by r and takes minima; dilation grows it and takes maxima, in place",
       [] {
         uint8_t p[8 * 8] = {};
         for (int y = 2; y < 6; ++y)
           for (int x = 2; x < 6; ++x) p[y * 8 + x] = 200;
         p[3 * 8 + 3] = 50;
         LiMask m{p, 8, 8, 8, {2, 2, 6, 6}};
         // Source and target are the same mask, so the routine must not read minima it has already
         // written.
         ASSERT_EQ(fmMaskErode(nullptr, &m, &m, 1), 0);
         EXPECT_EQ(Box(m.box), (std::vector<int>{3, 3, 5, 5}));
         // The window of radius 1 around (4, 4) reaches (3, 3), where the 50 lies.
         EXPECT_EQ(p[4 * 8 + 4], 50);
         uint8_t q[8 * 8] = {};
         q[4 * 8 + 4] = 90;
         LiMask d{q, 8, 8, 8, {4, 4, 5, 5}};
         ASSERT_EQ(fmMaskDilate(nullptr, &d, &d, 2), 0);
         EXPECT_EQ(Box(d.box), (std::vector<int>{2, 2, 7, 7}));
         // (2, 2) is two steps from the single bright pixel on both axes and just inside the
         // radius; (1, 1) is three steps away and stays 0.
         EXPECT_EQ(q[2 * 8 + 2], 90);
         EXPECT_EQ(q[1 * 8 + 1], 0);
       }},
      {"hole filling fills what the border cannot reach; the convex outline closes a ring",
       [] {
         std::vector<uint8_t> p(8 * 8, 0);
         // Draws a closed square ring along rows and columns 1 and 6, which separates the inside
         // from the border.
         for (int i = 1; i < 7; ++i) p[1 * 8 + i] = p[6 * 8 + i] = p[i * 8 + 1] = p[i * 8 + 6] = 255;
         ASSERT_EQ(fmFillHoles(nullptr, p.data(), 8, 8, 8, nullptr, 0, 9), 0);
         EXPECT_EQ(p[3 * 8 + 3], 9);
         EXPECT_EQ(p[0], 0);
         std::vector<uint8_t> c(8 * 8, 0);
         // Only the four extreme points are set: top (4, 1), left (1, 4), bottom (4, 6) and right
         // (6, 4).
         c[1 * 8 + 4] = c[4 * 8 + 1] = c[6 * 8 + 4] = c[4 * 8 + 6] = 1;
         LiMask m{c.data(), 8, 8, 8, {0, 0, 8, 8}};
         fmMaskFillConvex(&m, nullptr, 1, nullptr, 1);
         EXPECT_EQ(c[2 * 8 + 3], 1);  // on the line from the top to the left extreme
         // Turning the 1s into 7s returns how many were changed. More than 4 means pixels were
         // added between the extreme points.
         const int outline = fmMaskReplace(&m, nullptr, 1, nullptr, 7);
         EXPECT_EQ(outline, zfmMaskCount(&m, nullptr, 7));
         EXPECT_GT(outline, 4);
       }},
  };
  for (const Case& c : cases) {
    // Adds the case name to any failure reported inside the lambda, where the line alone would not
    // identify the table entry.
    SCOPED_TRACE(c.name);
    c.run();
  }
}

}  // namespace

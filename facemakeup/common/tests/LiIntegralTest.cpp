/*
 * Tests the numeric helpers behind mask smoothing and detail recombination: a box filter,
 * summed-area tables, an exponential weight table, saturating row differences, 2x enlargement,
 * masked blending and YUYV luma splitting. Expected values come from hand-worked samples or from
 * the formula recomputed in the test. The packed routines are instead compared with their
 * byte-wise counterparts on random data from fixed seeds, so a failure repeats on the next run.
 * Rounding is part of what is checked, because related routines here round differently.
 */
#include "common/LiIntegral.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// An even window can't be centred. With n = 4 the output at x covers x - 2 to x + 1, so the lone
// sample reaches outputs px - 1 to px + 2, and likewise in y. The mean is truncated: 255 / 16
// gives 15, not 16.
TEST(LiIntegralTest, BoxFilterSpreadsALoneSampleOverItsWindow) {
  const int32_t w = 9, h = 8, px = 4, py = 3;
  std::vector<uint8_t> src(w * h, 0), dst(w * h, 0xEE);
  src[py * w + px] = 255;
  ASSERT_EQ(liMaskBoxFilter(nullptr, src.data(), w, 0x10, dst.data(), w, 0x10, w, h, 4), 0);
  int count = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inside = x >= px - 1 && x <= px + 2 && y >= py - 1 && y <= py + 2;
      EXPECT_EQ(dst[y * w + x], inside ? 15 : 0) << x << "," << y;
      count += dst[y * w + x] == 15;
    }
  EXPECT_EQ(count, 16);

  // n above the width: nothing written.
  std::vector<uint8_t> untouched(w * h, 0xEE);
  // A window that doesn't fit, or one of size 0, counts as success with nothing to do. The return
  // value alone therefore doesn't tell a caller that the destination was filled.
  EXPECT_EQ(liMaskBoxFilter(nullptr, src.data(), w, 0x10, untouched.data(), w, 0x10, w, h, w + 1), 0);
  EXPECT_EQ(untouched, std::vector<uint8_t>(w * h, 0xEE));
  EXPECT_EQ(liMaskBoxFilter(nullptr, src.data(), w, 0x10, untouched.data(), w, 0x10, w, h, 0), 0);
  EXPECT_EQ(untouched, std::vector<uint8_t>(w * h, 0xEE));

  // Without work memory: -201 and the destination unchanged.
  unsigned char storage[128];
  MemArena* arena = arena_init(storage, sizeof storage);
  EXPECT_EQ(liMaskBoxFilter(arena, src.data(), w, 0x10, untouched.data(), w, 0x10, w, h, 3), LI_ERR_MEMORY);
  EXPECT_EQ(untouched, std::vector<uint8_t>(w * h, 0xEE));
}

// Samples outside the image count as 0 while the divisor stays 9, so a constant plane darkens at
// its borders: 10 becomes 4 in the corner and 7 on the edge. The added 4 rounds to nearest, unlike
// the even window above.
TEST(LiIntegralTest, BoxFilterOddWindowRoundsAndWorksInPlace) {
  const int32_t w = 5, h = 5;
  std::vector<uint8_t> plane(w * h, 10);
  ASSERT_EQ(liMaskBoxFilter(nullptr, plane.data(), w, 0x10, plane.data(), w, 0x10, w, h, 3), 0);
  EXPECT_EQ(plane[2 * w + 2], 10);        // 90 / 9
  EXPECT_EQ(plane[0], (40 + 4) / 9);      // corner: 4 samples inside
  EXPECT_EQ(plane[2], (60 + 4) / 9);      // edge: 6 samples
}

TEST(LiIntegralTest, SixteenBitSumsWrapYetBoxSumsStayExact) {
  // The tables have one more column and row than the image. The extra first row and column are 0,
  // so boxes touching the image border need no special case.
  const int32_t w = 40, h = 30, pitch = w + 1;
  std::vector<uint8_t> src(w * h);
  std::mt19937 rng(3);
  for (auto& v : src) v = static_cast<uint8_t>(200 + rng() % 56);
  std::vector<uint16_t> sums(pitch * (h + 1), 0xBEEF);
  std::vector<int32_t> squares(pitch * (h + 1), 7);
  liIntegralCompute(src.data(), w, 0x10, sums.data(), squares.data(), pitch, w, h);
  uint64_t total = 0;
  for (uint8_t v : src) total += v;
  // Makes sure the data really wraps: 1200 samples of at least 200 add up to 240,000 or more,
  // several times the 16-bit range.
  ASSERT_GT(total, 65536u);
  EXPECT_EQ(sums[h * pitch + w], total % 65536);
  for (int32_t c = 0; c <= w; ++c) EXPECT_EQ(sums[c], 0);
  for (int32_t r = 0; r <= h; ++r) EXPECT_EQ(sums[r * pitch], 0);
  // Without the squares, the same sums.
  std::vector<uint16_t> alone(pitch * (h + 1), 0xBEEF);
  liIntegralCompute(src.data(), w, 0x10, alone.data(), nullptr, pitch, w, h);
  EXPECT_EQ(alone, sums);
  // A 15 x 15 box (at most 57,375) from four wrapped entries.
  const int x0 = 20, y0 = 10, n = 15;
  uint32_t exact = 0, exact_sq = 0;
  for (int y = y0; y < y0 + n; ++y)
    for (int x = x0; x < x0 + n; ++x) {
      exact += src[y * w + x];
      exact_sq += src[y * w + x] * src[y * w + x];
    }
  // Each entry is only known modulo 65536, but so is the difference, and the true sum is below
  // 65536. The cast back to 16 bits is required because the operands are promoted to int and the
  // raw result can be off by multiples of 65536.
  const uint16_t box = static_cast<uint16_t>(sums[(y0 + n) * pitch + x0 + n] - sums[(y0 + n) * pitch + x0] -
                                             sums[y0 * pitch + x0 + n] + sums[y0 * pitch + x0]);
  EXPECT_EQ(box, exact);
  // The squares don't wrap: 1200 * 255 * 255 is about 78 million, well inside 32 bits.
  EXPECT_EQ(static_cast<uint32_t>(squares[(y0 + n) * pitch + x0 + n] - squares[(y0 + n) * pitch + x0] -
                                  squares[y0 * pitch + x0 + n] + squares[y0 * pitch + x0]),
            exact_sq);
  // Signed samples are sign-extended; other types write nothing.
  const uint8_t neg[2] = {0xFF, 0xFE};
  std::vector<uint16_t> s2(3 * 2, 0xAAAA);
  // The bytes read as -1 and -2 under type 0x110, and their sum -3 is stored as 65533. Index 3 + 2
  // is the last column of the second table row.
  liIntegralCompute(neg, 2, 0x110, s2.data(), nullptr, 3, 2, 1);
  EXPECT_EQ(s2[3 + 2], static_cast<uint16_t>(-3));
  std::vector<uint16_t> s3(6, 0xAAAA);
  // With an unsupported type even the zero row and column are not written, so the table keeps its
  // old contents.
  liIntegralCompute(neg, 2, 0x20, s3.data(), nullptr, 3, 2, 1);
  EXPECT_EQ(s3, std::vector<uint16_t>(6, 0xAAAA));
}

// The listed weights match 16 * exp(-i / 16) rounded to nearest: index 4 gives 12.46 and index 5
// gives 11.70, so 12 appears twice. The tail reaches 0 at index 56, where the value is 0.48, while
// index 55 still has 0.51 and rounds up to 1.
TEST(LiIntegralTest, ExpTableAndWeightFilter) {
  LiWeightTable table{};
  ASSERT_EQ(liExpTable16(nullptr, &table), 0);
  ASSERT_EQ(table.size, 64);
  EXPECT_EQ((std::vector<int>{table.values[0], table.values[1], table.values[2], table.values[3], table.values[4],
                              table.values[5], table.values[6], table.values[7]}),
            (std::vector<int>{16, 15, 14, 13, 12, 12, 11, 10}));
  EXPECT_EQ(table.values[16], 6);
  for (int i = 56; i < 64; ++i) EXPECT_EQ(table.values[i], 0) << i;
  EXPECT_GT(table.values[55], 0);

  LiPoint points[4] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
  int32_t keys[4] = {5, -7, 1000000, 0};
  LiPointList list = {points, keys, 4};
  // A scale of 0 sends every key to index 0, even the negative and the huge one, so all four
  // points get weight 16 and the returned sum is 64.
  EXPECT_EQ(liWeightFilter(&list, 0, &table), 64);
  EXPECT_EQ(list.count, 4);
  for (int32_t k : keys) EXPECT_EQ(k, 16);

  // key 16 -> index 1 (15); a negative index and one past the table drop out;
  // index 60 has weight 0 and drops out.
  LiPoint p2[4] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
  int32_t k2[4] = {-1, 1, 64, 60};
  LiPointList l2 = {p2, k2, 4};
  // At this scale key 1 selects index 1. The filter works in place: the surviving second point
  // moves to the front, its key is overwritten by its weight, and count shrinks to match.
  EXPECT_EQ(liWeightFilter(&l2, 16384, &table), 15);
  EXPECT_EQ(l2.count, 1);
  EXPECT_EQ(p2[0].x, 2);
  EXPECT_EQ(k2[0], 15);
  liExpTableRelease(nullptr, &table);

  unsigned char storage[32];
  EXPECT_EQ(liExpTable16(arena_init(storage, sizeof storage), &table), LI_ERR_MEMORY);
}

// The differences 190 and -190 don't fit a signed byte and are clamped to 127 and -128 instead of
// wrapping, which would flip their sign.
TEST(LiIntegralTest, RowDiffSaturates) {
  const uint8_t a[3] = {200, 10, 50}, b[3] = {10, 200, 60};
  int8_t out[3];
  liRowDiffS8(a, b, out, 3);
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[1], -128);
  EXPECT_EQ(out[2], -10);
}

TEST(LiIntegralTest, EnlargementRules) {
  // Half plane 2 x 2: a b / c d.
  const uint8_t half[4] = {10, 21, 40, 71};
  uint8_t full[16] = {};
  liUpsample2x(full, 4, 0, 4, 0, 4, half, 2, 2, 2);
  // Even positions copy a half-plane sample and the others average their neighbours with rounding:
  // full[1] is 32 >> 1 = 16, full[4] is 51 >> 1 = 25 and full[5] is 144 >> 2 = 36.
  EXPECT_EQ(full[0], 10);
  EXPECT_EQ(full[1], (10 + 21 + 1) >> 1);
  EXPECT_EQ(full[4], (10 + 40 + 1) >> 1);
  EXPECT_EQ(full[5], (10 + 21 + 40 + 71 + 2) >> 2);
  // The far edge uses the sample itself for the missing neighbour.
  EXPECT_EQ(full[3], 21);
  EXPECT_EQ(full[15], 71);
  EXPECT_EQ(full[13], (40 + 71 + 1) >> 1);
  // A rectangle starting on an odd row and column.
  uint8_t one[16] = {};
  liUpsample2x(one, 4, 1, 2, 1, 2, half, 2, 2, 2);
  // An odd start averages each column first, truncating, and then rounds the average of the two:
  // (46 + 25 + 1) >> 1 = 36. That equals the four-sample formula here, but the order of rounding
  // can make other inputs differ by one.
  EXPECT_EQ(one[5], (((21 + 71) >> 1) + ((10 + 40) >> 1) + 1) >> 1);

  // Add: truncating averages plus the signed detail, clamped.
  uint8_t detail[16];
  // The buffer holds signed detail on entry and unsigned samples on return, so the same bytes
  // change meaning across the call.
  for (int i = 0; i < 16; ++i) detail[i] = static_cast<uint8_t>(static_cast<int8_t>(i % 2 ? -100 : 100));
  liUpsample2xAdd(detail, 4, 0, 4, 0, 4, half, 2, 2, 2);
  EXPECT_EQ(detail[0], 110);
  EXPECT_EQ(detail[1], 0);  // (10 + 21) >> 1 - 100 clamps
  EXPECT_EQ(detail[5], 0);
  EXPECT_EQ(detail[4], ((10 + 40) >> 1) + 100);
}

// The packed paths give the byte rules' results sample for sample.
TEST(LiIntegralTest, PackedExpandAddMatchesTheByteRule) {
  std::mt19937 rng(17);
  for (int rows : {2, 4}) {
    // The half plane has one column more than there are pairs, and three rows for at most four
    // output rows, so right and lower neighbours are real samples and no edge rule is involved.
    const int32_t pairs = 9, w = 2 * pairs, hw = pairs + 1;
    std::vector<uint8_t> half(hw * 3), a(w * rows), b;
    for (auto& v : half) v = static_cast<uint8_t>(rng());
    for (auto& v : a) v = static_cast<uint8_t>(rng());
    b = a;
    if (rows == 2)
      liExpandAddPacked2(a.data(), w, half.data(), hw, pairs);
    else
      liExpandAddPacked4(a.data(), w, half.data(), hw, pairs);
    liUpsample2xAdd(b.data(), w, 0, w, 0, rows, half.data(), hw, 0, 0);
    EXPECT_EQ(a, b) << rows;
  }
}

TEST(LiIntegralTest, MaskedBlends) {
  std::mt19937 rng(23);
  const int32_t w = 8, h = 4;
  std::vector<uint8_t> half(5 * 3), mask(4 * 2);
  for (auto& v : half) v = static_cast<uint8_t>(rng());
  // The weights straddle the limit: 0 and 1 leave the pixel alone, 2 is the smallest that blends,
  // and 255 is the largest possible.
  mask = {0, 1, 2, 255, 128, 30, 200, 7};
  // YUYV blend of a weight-0 cell leaves it, full weight gives t.
  std::vector<uint8_t> yuyv(2 * w * h);
  for (auto& v : yuyv) v = static_cast<uint8_t>(rng());
  const std::vector<uint8_t> before = yuyv;
  liUpsampleBlendYUYV(yuyv.data(), 2 * w, 0, w, 0, h, half.data(), 5, 0, 0, mask.data(), 4, 2, 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Each 2 x 2 block of pixels shares one mask cell. Pixel (5, 3) uses row 1, column 2, which
      // is index 6 with weight 200.
      const int32_t m = mask[((y & ~1) + 1) / 2 * 4 + ((x & ~1) + 1) / 2];
      const uint8_t p = before[y * 2 * w + 2 * x], got = yuyv[y * 2 * w + 2 * x];
      if (m <= 1) {
        EXPECT_EQ(got, p);
        continue;
      }
      const int hx = x / 2, hy = y / 2;
      const int a = half[hy * 5 + hx], b2 = half[hy * 5 + hx + 1], c = half[(hy + 1) * 5 + hx],
                d = half[(hy + 1) * 5 + hx + 1];
      const int t = x % 2 == 0 ? (y % 2 == 0 ? a : (a + c + 1) >> 1)
                               : (y % 2 == 0 ? (a + b2 + 1) >> 1 : (a + b2 + c + d + 2) >> 2);
      // m is the share of the enlarged sample t out of 256, with 128 added to round. For p = 100,
      // t = 60 and m = 128 this is (5120 + 128 + 15360) >> 8 = 80.
      EXPECT_EQ(got, ((p - t) * (256 - m) + 128 + 256 * t) >> 8) << x << "," << y;
      EXPECT_EQ(yuyv[y * 2 * w + 2 * x + 1], before[y * 2 * w + 2 * x + 1]);  // chroma untouched
    }

  // The packed 0x24000013 blend equals the YUYV blend moved to its byte positions.
  std::vector<uint8_t> v24(2 * w * h), as_yuyv(2 * w * h);
  for (auto& v : v24) v = static_cast<uint8_t>(rng());
  // In each 4-byte group the even pixel's luma is at byte 2 and the odd one's at byte 0. Only luma
  // is moved over, so the chroma bytes of as_yuyv stay 0 and are left out of the comparison.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) as_yuyv[y * 2 * w + 2 * x] = v24[y * 2 * w + 4 * (x / 2) + (x % 2 ? 0 : 2)];
  liUpBlend24Packed(v24.data(), 2 * w, 0, w, 0, h, half.data(), 5, mask.data(), 4, 2, 2);
  liUpsampleBlendYUYV(as_yuyv.data(), 2 * w, 0, w, 0, h, half.data(), 5, 0, 0, mask.data(), 4, 2, 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(v24[y * 2 * w + 4 * (x / 2) + (x % 2 ? 0 : 2)], as_yuyv[y * 2 * w + 2 * x]) << x << "," << y;

  // Planar: m <= 5 keeps, m >= 250 replaces by t.
  std::vector<uint8_t> plane(w * h, 77);
  const uint8_t pm[2] = {5, 250};
  // The cells are 4 x 4 pixels here, so the two weights cover the left and right half of the
  // plane. Pixel 4 is the first one in the replaced half and maps to half[2].
  liUpsampleBlendPlanar(plane.data(), w, 0, w, 0, 4, half.data(), 5, 0, 0, pm, 2, 4, 4);
  EXPECT_EQ(plane[0], 77);
  EXPECT_EQ(plane[4], half[2]);
  EXPECT_EQ(plane[w + 5], (half[2] + half[3] + half[7] + half[8] + 2) >> 2);
}

TEST(LiIntegralTest, SplitYuyvLuma) {
  // Rows of 11 pixels leave a last pixel without a partner, and the plane's pitch of 12 differs
  // from the width, so both the row tail and the pitch handling are exercised.
  uint8_t rows[2 * 22];
  for (int i = 0; i < 44; ++i) rows[i] = static_cast<uint8_t>(i);
  uint8_t plane[2 * 12] = {};
  liSplitYUYVLuma(rows, 22, plane, 12, 11, 2, 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 11; ++x) EXPECT_EQ(plane[y * 12 + x], rows[y * 22 + 2 * x]);
  for (auto& v : plane) v = static_cast<uint8_t>(v + 100);
  // The last argument picks the direction: 1 copies luma out to the plane, 0 writes it back. On
  // the way back only even bytes change, so rows[3] keeps its chroma value 3, while the final
  // pixel of row 1 goes from 42 to 142.
  liSplitYUYVLuma(rows, 22, plane, 12, 11, 2, 0);
  EXPECT_EQ(rows[2], 102);
  EXPECT_EQ(rows[3], 3);
  EXPECT_EQ(rows[22 + 20], 142);
}

}  // namespace

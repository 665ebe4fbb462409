/*
 * Tests the 8 x 8 and 4 x 4 block kernels of a weighted block-averaging filter. The flow they
 * support is to measure a block's cost against a candidate, add weighted candidates into an
 * accumulator, then divide by the total weight and mix the mean with the original block.
 * Accumulators are either packed, with two 16-bit lanes per 32-bit word, or wide, with one word
 * per sample, and a blend must be given the form its accumulate step produced. Fast variants are
 * held to the results of plain byte loops, and small deviations caused by reciprocal division are
 * pinned as expected values.
 */
#include "common/LiKernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// An 8 x 8 block inside a buffer with a border of one sample, at any byte
// alignment of its first sample.
struct Block {
  // Aligned to 16 so that the offset alone decides the alignment of the first sample.
  alignas(16) uint8_t buffer[16 * 12];
  static constexpr int32_t kPitch = 16;
  int32_t offset;
  // Starts on the second row, four bytes in, which leaves room for the one-sample border. The last
  // border column is 12 + alignment, so an alignment above 3 would run into the next row of 16.
  explicit Block(int32_t alignment) : offset(kPitch + 4 + alignment) { std::memset(buffer, 0, sizeof buffer); }
  uint8_t* p() { return buffer + offset; }
  uint8_t& at(int x, int y) { return p()[y * kPitch + x]; }
  void Fill(std::mt19937& rng) {
    for (int y = -1; y <= 8; ++y)
      for (int x = -1; x <= 8; ++x) at(x, y) = static_cast<uint8_t>(rng());
  }
};

TEST(LiKernelsTest, CostsOfKnownBlocks) {
  Block a(0), b(0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      a.at(x, y) = static_cast<uint8_t>(x * 10 + y);  // below 127, so signed too
      b.at(x, y) = static_cast<uint8_t>(a.at(x, y) + 1);
    }
  EXPECT_EQ(liBlockSAD8(a.p(), Block::kPitch, a.p(), Block::kPitch), 0);
  // The cost is the squared sum of absolute differences divided by 64: 64 differences of 1 give 64
  // * 64 >> 6 = 64. It grows with the square of the difference, so it isn't a plain sum.
  EXPECT_EQ(liBlockSAD8(a.p(), Block::kPitch, b.p(), Block::kPitch), 64);
  EXPECT_EQ(liBlockSADType(a.p(), Block::kPitch, b.p(), Block::kPitch, 0x10), 64);
  EXPECT_EQ(liBlockSADType(a.p(), Block::kPitch, b.p(), Block::kPitch, 0x110), 64);
  // An unsupported sample type yields cost 0, the same as a perfect match, so the type has to be
  // right before the call.
  EXPECT_EQ(liBlockSADType(a.p(), Block::kPitch, b.p(), Block::kPitch, 0x20), 0);

  // Constant block in a constant surround: all gradients 0; a row above
  // differing by 10: up = 80^2 >> 6 = 100.
  Block c(0);
  for (int y = -1; y <= 8; ++y)
    for (int x = -1; x <= 8; ++x) c.at(x, y) = 50;
  int32_t g1 = -1, g2 = -1;
  liBlockGradV8(c.p(), Block::kPitch, &g1, &g2);
  EXPECT_EQ(g1 | g2, 0);
  liBlockGradH8(c.p(), Block::kPitch, &g1, &g2);
  EXPECT_EQ(g1 | g2, 0);
  liBlockGradD8(c.p(), Block::kPitch, &g1, &g2);
  EXPECT_EQ(g1 | g2, 0);
  liBlockGradAD8(c.p(), Block::kPitch, &g1, &g2);
  EXPECT_EQ(g1 | g2, 0);
  for (int x = -1; x <= 8; ++x) c.at(x, -1) = 60;
  liBlockGradV8(c.p(), Block::kPitch, &g1, &g2);
  EXPECT_EQ(g1, 100);
  EXPECT_EQ(g2, 0);
  liBlockGradD8(c.p(), Block::kPitch, &g1, &g2);
  // The diagonal result equals the plain sum, eight differences of 10, and not the 100 that the
  // squared form gives for the vertical gradient. The two scales can't be compared directly.
  EXPECT_EQ(g1, 80);
  EXPECT_EQ(g2, 0);
  liBlockGradAD8(c.p(), Block::kPitch, &g1, &g2);
  EXPECT_EQ(g1, 80);

  int32_t sum = -1, spread = -1;
  // The first output is the sum of the 64 samples, not their mean. The changed row above lies
  // outside the block and has no influence.
  liBlockMeanVar8(c.p(), Block::kPitch, &sum, &spread);
  EXPECT_EQ(sum, 64 * 50);
  EXPECT_EQ(spread, 0);
  // Signed samples: -1 everywhere.
  Block s(0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) s.at(x, y) = 0xFF;
  // The same bytes count as -1 or as 255 depending on the type, giving -64 or 16320.
  liBlockStats8(s.p(), Block::kPitch, &sum, &spread, 0x110);
  EXPECT_EQ(sum, -64);
  EXPECT_EQ(spread, 0);
  liBlockStats8(s.p(), Block::kPitch, &sum, &spread, 0x10);
  EXPECT_EQ(sum, 64 * 255);
}

TEST(LiKernelsTest, MeanReciprocals) {
  Block p(0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) p.at(x, y) = 0;
  uint8_t dst[64];
  // With weight 32 the rounded quotient is (8176 + 16) / 32 = 256, which doesn't fit a byte and
  // would be stored as 0. The expected 255 pins the slightly low reciprocal that avoids this.
  std::vector<uint32_t> acc(64, 8176);
  liBlockBlendMeanFast8(p.p(), Block::kPitch, 32, 0, dst, 8, acc.data());
  EXPECT_EQ(dst[0], 255);  // exact division would give 256
  // Each word holds two lanes of 8. Rounded exactly, (8 + 8) / 16 would be 1, but the packed
  // kernel's reciprocal falls just short and gives 0.
  std::vector<uint32_t> lanes(32, 8u | (8u << 16));
  liBlockBlendMean8(p.p(), Block::kPitch, 16, 0, dst, 8, lanes.data());
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[63], 0);
}

// One candidate of weight 16 that is the block itself gives back every p.
TEST(LiKernelsTest, SingleCandidateOfWeightSixteenReturnsTheBlock) {
  Block p(0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) p.at(x, y) = static_cast<uint8_t>(y * 32 + x * 4 + (y == 7 && x == 7 ? 3 : 0));
  p.at(7, 7) = 255;
  uint8_t dst[64];
  // 64 samples fit in 32 words because two lanes share a word. A lane here reaches at most 16 *
  // 255 = 4080, so nothing carries into its neighbour.
  std::vector<uint32_t> lanes(32, 0);
  liBlockAccumulateN(lanes.data(), p.p(), Block::kPitch, 16, 8);
  liBlockBlendMean8(p.p(), Block::kPitch, 16, 0, dst, 8, lanes.data());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(dst[i], p.at(i % 8, i / 8)) << i;
  std::vector<uint32_t> wide(64, 0);
  liBlockAccumulate(wide.data(), p.p(), Block::kPitch, 16, 8);
  liBlockBlendMean(p.p(), Block::kPitch, 16, 0, 8, dst, 8, wide.data());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(dst[i], p.at(i % 8, i / 8)) << i;
  // Keep factor 256 leaves the block whatever the mean.
  std::vector<uint32_t> other(64, 100 * 16);
  // The fourth argument is the share of the original block out of 256, so 256 ignores the mean of
  // 100 completely. Only a 4 x 4 area is written, still at the destination pitch of 8.
  liBlockBlendMean(p.p(), Block::kPitch, 16, 256, 4, dst, 8, other.data());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dst[(i / 4) * 8 + i % 4], p.at(i % 4, i / 4));
}

// Plain-loop model of the cost. The largest sum is 64 * 255 = 16320, whose square of about 266
// million still fits in 32 bits.
int32_t ReferenceSad(const uint8_t* a, const uint8_t* b, int32_t pitch, bool is_signed) {
  int32_t d = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int va = is_signed ? static_cast<int8_t>(a[y * pitch + x]) : a[y * pitch + x];
      const int vb = is_signed ? static_cast<int8_t>(b[y * pitch + x]) : b[y * pitch + x];
      d += std::abs(va - vb);
    }
  return d * d >> 6;
}

// Fast and byte paths agree on random blocks at every alignment of both pointers.
TEST(LiKernelsTest, FastAndBytePathsAgreeAtEveryAlignment) {
  std::mt19937 rng(99);
  for (int round = 0; round < 20; ++round)
    for (int ia = 0; ia < 4; ++ia)
      for (int ib = 0; ib < 4; ++ib) {
        SCOPED_TRACE(::testing::Message() << "alignments " << ia << "," << ib << " round " << round);
        Block a(ia), b(ib);
        a.Fill(rng);
        b.Fill(rng);
        // The first round uses the largest possible difference, where a packed sum is most likely
        // to overflow: 16320 squared and divided by 64 is 4,161,600. Read as signed, the same
        // blocks differ by only 1 per sample.
        if (round == 0)
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
              a.at(x, y) = 255;
              b.at(x, y) = 0;
            }
        const int32_t P = Block::kPitch;
        EXPECT_EQ(liBlockSAD8(a.p(), P, b.p(), P), ReferenceSad(a.p(), b.p(), P, false));
        EXPECT_EQ(liBlockSAD8(a.p(), P, b.p(), P), liBlockSADAny8(a.p(), P, b.p(), P));
        EXPECT_EQ(liBlockSADS8x(a.p(), P, b.p(), P), ReferenceSad(a.p(), b.p(), P, true));
        EXPECT_EQ(liBlockSADS8x(a.p(), P, b.p(), P), liBlockSADS8(a.p(), P, b.p(), P));

        const int wa = 1 + static_cast<int>(rng() % 16), wb = 1 + static_cast<int>(rng() % 16);
        std::vector<uint32_t> packed(32, 0), pair(32, 0), wide(64, 0);
        // Eight rounds with both weights at 16 add up to 256, so a lane reaches at most 256 * 255
        // = 65280 and just fits in 16 bits. More rounds or larger weights could carry into the
        // neighbouring lane.
        for (int k = 0; k < 8; ++k) {
          liBlockAccumulatePacked8(packed.data(), a.p(), P, wa, b.p(), wb);
          liBlockAccumulatePairN(pair.data(), a.p(), P, wa, b.p(), P, wb, 8);
        }
        for (int k = 0; k < 8; ++k) {
          liBlockAccumulate8(wide.data(), a.p(), P, wa);
          liBlockAccumulate(wide.data(), b.p(), P, wb, 8);
        }
        EXPECT_EQ(packed, pair);
        for (int i = 0; i < 64; ++i) {
          // Even samples sit in the low half of a word and odd samples in the high half.
          const uint32_t lane = i % 2 ? packed[i / 2] >> 16 : packed[i / 2] & 0xFFFF;
          ASSERT_EQ(lane, wide[i]) << i;
          ASSERT_EQ(wide[i], 8u * (wa * a.at(i % 8, i / 8) + wb * b.at(i % 8, i / 8))) << i;
        }
        // The 4 x 4 twins.
        std::vector<uint32_t> four(8, 0), ref4(16, 0);
        liBlockAccumulatePacked4(four.data(), a.p(), P, wa);
        liBlockAccumulate(ref4.data(), a.p(), P, wa, 4);
        for (int i = 0; i < 16; ++i) ASSERT_EQ(i % 2 ? four[i / 2] >> 16 : four[i / 2] & 0xFFFF, ref4[i]);
      }
}

TEST(LiKernelsTest, SignedAccumulationAndBlend) {
  Block s(0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) s.at(x, y) = static_cast<uint8_t>(static_cast<int8_t>(x * 16 - 64 + y));
  std::vector<int16_t> acc16(64, 0);
  std::vector<int32_t> acc32(64, 0);
  // The total weight is 16 * 16 = 256. Samples lie between -64 and 55, so the 16-bit accumulators
  // stay within 16384 in magnitude and don't overflow.
  for (int k = 0; k < 16; ++k) {
    liBlockAccumulateS16(acc16.data(), s.p(), Block::kPitch, 16, 8);
    liBlockAccumulateS32(acc32.data(), s.p(), Block::kPitch, 16, 8);
  }
  for (int i = 0; i < 64; ++i) EXPECT_EQ(acc16[i], acc32[i]) << i;
  // Widening the 16-bit accumulators in place gives the 32-bit ones.
  std::vector<int32_t> widened(64, 0);
  // The 64 short values take up the first 128 bytes of the 256-byte array, the layout the in-place
  // widening expects.
  std::memcpy(widened.data(), acc16.data(), 128);
  liWidenS16(widened.data(), 64);
  EXPECT_EQ(widened, acc32);
  uint8_t d16[64], d32[64];
  liBlockBlendMeanS16(s.p(), Block::kPitch, 256, 0, 8, d16, 8, acc16.data());
  liBlockBlendMeanS8(s.p(), Block::kPitch, 256, 0, 8, d32, 8, acc32.data());
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(d16[i], d32[i]);
    // The mean rounds with W / 2 added and truncates toward zero.
    const int p = static_cast<int8_t>(s.at(i % 8, i / 8));
    // Truncating toward zero makes the result lopsided: 5 gives 1408 / 256 and stays 5, but -64
    // gives -16256 / 256 = -63.5 and becomes -63. Negative samples therefore move up by one even
    // when the block is averaged with itself.
    EXPECT_EQ(static_cast<int8_t>(d16[i]), (256 * p + 128) / 256) << i;
  }
}

TEST(LiKernelsTest, WidenUnsignedZeroExtendsLastToFirst) {
  uint32_t words[4];
  const uint16_t values[4] = {0xFFFF, 1, 0x8000, 42};
  // Source and result share memory, which is why the order matters: word 0 covers the first two
  // short values, so writing it first would destroy the second before it was read. The array must
  // have room for the widened size.
  std::memcpy(words, values, sizeof values);
  liWidenU16(words, 4);
  EXPECT_EQ(words[0], 0xFFFFu);
  EXPECT_EQ(words[1], 1u);
  EXPECT_EQ(words[2], 0x8000u);
  EXPECT_EQ(words[3], 42u);
  int32_t s[2];
  const int16_t sv[2] = {-2, 0x7FFF};
  std::memcpy(s, sv, sizeof sv);
  liWidenS16(s, 2);
  EXPECT_EQ(s[0], -2);
  EXPECT_EQ(s[1], 0x7FFF);
}

TEST(LiKernelsTest, CoarseBlend) {
  uint8_t coarse[5 * 5];
  for (int i = 0; i < 25; ++i) coarse[i] = static_cast<uint8_t>(i * 9 + 3);
  uint8_t dst[64], keep[64];
  for (int i = 0; i < 64; ++i) dst[i] = keep[i] = static_cast<uint8_t>(i * 3);
  // The last argument is again the share of the existing pixels: 256 leaves the destination alone
  // and 0 replaces it with the enlarged coarse samples.
  liBlockBlend2x4(coarse, 5, dst, 8, 256);
  EXPECT_EQ(std::memcmp(dst, keep, 64), 0);
  liBlockBlend2x4(coarse, 5, dst, 8, 0);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) {
      // Four output cells per row need five coarse samples, hence the 5 x 5 input. In the first
      // cell the samples are 3, 12, 48 and 57: top is 8, the lower left is 26, and the lower right
      // is (48 + 57 + 16 + 2) >> 2 = 30. That last value reuses the already rounded top average.
      const int c00 = coarse[i * 5 + k], c01 = coarse[i * 5 + k + 1], c10 = coarse[(i + 1) * 5 + k],
                c11 = coarse[(i + 1) * 5 + k + 1];
      const int top = (c00 + c01 + 1) >> 1;
      EXPECT_EQ(dst[2 * i * 8 + 2 * k], c00);
      EXPECT_EQ(dst[2 * i * 8 + 2 * k + 1], top);
      EXPECT_EQ(dst[(2 * i + 1) * 8 + 2 * k], (c00 + c10 + 1) >> 1);
      EXPECT_EQ(dst[(2 * i + 1) * 8 + 2 * k + 1], (c10 + c11 + 2 * top + 2) >> 2);
    }
  // The 4 x 4 dispatchers use the same formulas as their 8 x 8 kernels.
  uint8_t block[16];
  for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(i * 10);
  uint32_t lanes[8] = {};
  liBlockAccumulateN(lanes, block, 4, 16, 4);
  uint8_t out[16];
  // The mean of a single candidate equals the block, so mixing it half and half at 128 must return
  // the block unchanged.
  liBlockBlendMeanN(block, 4, 16, 128, 4, out, 4, lanes);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], block[i]);
}

}  // namespace

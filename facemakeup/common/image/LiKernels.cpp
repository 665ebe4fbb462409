/*
 * Compares small blocks of 8-bit samples and averages weighted blocks into a result. Distances,
 * shift costs and spreads help to rate blocks; the accumulate functions then add weighted blocks
 * to an accumulator, and a blend function divides it by the total weight W and mixes that mean
 * with the original block. The accumulator must be cleared before the first block and W must be
 * nonzero. Accumulators come as one number per sample or as two 16-bit lanes per word, and the
 * blend must read the layout that was filled.
 */
#include "common/LiKernels.h"

#include <cstring>

namespace {

inline bool Aligned4(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

// memcpy allows any address. Code that splits the word into samples relies on the first byte being
// the lowest, that is, on little-endian order.
inline uint32_t Load4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
// Equals 64 times the squared mean difference: 64 samples that each differ by 3 give d = 192 and
// 36864 >> 6 = 576. The largest d, 64 * 255 = 16320, still squares within 32 bits.
inline int32_t Cost(int32_t d) { return d * d >> 6; }

// Sum of |x - y| over the four byte lanes of two words, two 16-bit lanes at
// a time; flip 0x80808080 turns signed bytes into order-preserving unsigned ones.
inline uint32_t LaneAbsDiff(uint32_t x, uint32_t y) {
  // Setting bit 8 in each lane stops a borrow from reaching the next lane, and the bit survives
  // only where x >= y. For 5 and 9, 0x105 - 9 = 0xFC has lost it, so hi takes 9, lo takes 5 and hi
  // - lo cannot borrow.
  const uint32_t g = ((((x | 0x01000100u) - y) >> 8) & 0x00010001u) * 0xFFu;  // lanes where x >= y
  const uint32_t hi = (x & g) | (y & ~g & 0x00FF00FFu);
  const uint32_t lo = (y & g) | (x & ~g & 0x00FF00FFu);
  return hi - lo;
}

// Each 16-bit lane collects 32 of the 64 differences, at most 32 * 255 = 8160, so the lanes cannot
// overflow before the final fold. The flip shifts both operands equally and leaves their
// differences unchanged.
int32_t SadWords(const uint8_t* a, int32_t pa, const uint8_t* b, int32_t pb, uint32_t flip) {
  uint32_t lanes = 0;
  for (int y = 0; y < 8; ++y, a += pa, b += pb)
    for (int x = 0; x < 8; x += 4) {
      const uint32_t u = Load4(a + x) ^ flip, v = Load4(b + x) ^ flip;
      lanes += LaneAbsDiff(u & 0x00FF00FFu, v & 0x00FF00FFu);
      lanes += LaneAbsDiff((u >> 8) & 0x00FF00FFu, (v >> 8) & 0x00FF00FFu);
    }
  return static_cast<int32_t>((lanes & 0xFFFFu) + (lanes >> 16));
}

template <typename T>
int32_t SadBytes(const uint8_t* a, int32_t pa, const uint8_t* b, int32_t pb) {
  int32_t d = 0;
  for (int y = 0; y < 8; ++y, a += pa, b += pb)
    for (int x = 0; x < 8; ++x) d += Abs(static_cast<T>(a[x]) - static_cast<T>(b[x]));
  return d;
}

template <typename T>
inline int32_t At(const uint8_t* block, int32_t pitch, int32_t x, int32_t y) {
  return static_cast<T>(block[static_cast<intptr_t>(y) * pitch + x]);
}

// Sums of |p(x, y) - p(x + dx, y + dy)| over the 64 samples.
template <typename T>
int32_t ShiftSum(const uint8_t* block, int32_t pitch, int32_t dx, int32_t dy) {
  // A shift of -1 or 1 reads one row or column outside the block, so the plane must have readable
  // samples there.
  int32_t d = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) d += Abs(At<T>(block, pitch, x, y) - At<T>(block, pitch, x + dx, y + dy));
  return d;
}

// No division is made: sum is 64 times the mean and spread 4096 times the variance. With half the
// samples 0 and half 2, s = 64 and q = 128, so spread is 8192 - 4096 = 4096 for a variance of 1.
template <typename T>
void MeanVar(const uint8_t* block, int32_t pitch, int32_t* sum, int32_t* spread) {
  int32_t s = 0, q = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int32_t v = At<T>(block, pitch, x, y);
      s += v;
      q += v * v;
    }
  *sum = s;
  *spread = 64 * q - s * s;
}

// Two samples of a word as 16-bit lanes: (s0, s1) and (s2, s3).
inline uint32_t LowPair(uint32_t v) { return (v & 0xFFu) | ((v & 0xFF00u) << 8); }
inline uint32_t HighPair(uint32_t v) { return ((v >> 16) & 0xFFu) | ((v >> 8) & 0x00FF0000u); }

// acc (16-bit lanes, n x n / 2 words) += wa a + wb b.
void AccumulatePair(uint32_t* acc, const uint8_t* a, int32_t pa, uint32_t wa, const uint8_t* b, int32_t pb,
                    uint32_t wb, int32_t n) {
  // Both routes fill the same layout, sample x in the low lane and x + 1 in the high one, so n
  // must be even. Word loads need both pitches aligned too, or later rows would lose alignment. A
  // lane holds a total weight of up to 257 (257 * 255 = 65535); beyond that the low lane can carry
  // into its neighbour.
  const bool words = Aligned4(a) && Aligned4(b) && (pa & 3) == 0 && (pb & 3) == 0 && (n & 3) == 0;
  for (int32_t y = 0; y < n; ++y, a += pa, b += pb) {
    if (words) {
      for (int32_t x = 0; x < n; x += 4, acc += 2) {
        const uint32_t u = Load4(a + x), v = Load4(b + x);
        acc[0] += wa * LowPair(u) + wb * LowPair(v);
        acc[1] += wa * HighPair(u) + wb * HighPair(v);
      }
    } else {
      for (int32_t x = 0; x < n; x += 2, ++acc)
        *acc += (wa * a[x] + wb * b[x]) | ((wa * a[x + 1] + wb * b[x + 1]) << 16);
    }
  }
}

// acc (16-bit lanes) += w c over n x n samples.
void AccumulateLanes(uint32_t* acc, const uint8_t* c, int32_t pitch, uint32_t w, int32_t n) {
  for (int32_t y = 0; y < n; ++y, c += pitch)
    for (int32_t x = 0; x < n; x += 2, ++acc) *acc += w * (c[x] | (static_cast<uint32_t>(c[x + 1]) << 16));
}

inline uint8_t ClampU8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
inline uint8_t ClampS8(int32_t v) { return static_cast<uint8_t>(static_cast<int8_t>(v < -128 ? -128 : v > 127 ? 127 : v)); }

// Blend of 16-bit lane accumulators (n x n).
void BlendLanes(const uint8_t* block, int32_t pitch, int32_t W, int32_t a, int32_t n, uint8_t* dst,
                int32_t dst_pitch, const uint32_t* acc) {
  // A truncated 16-bit reciprocal stands in for the division, so the mean approximates the rounded
  // quotient: W = 16 and sum 1600 give 1608 * 4095 >> 16 = 100. No clamp is needed below while a
  // is within 0 to 256 and the sum is at most 255 * W.
  const uint32_t recip = 65535u / static_cast<uint32_t>(W), half = static_cast<uint32_t>(W) >> 1;
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; x += 2, ++acc)
      for (int k = 0; k < 2; ++k) {
        const uint32_t sum = k == 0 ? (*acc & 0xFFFFu) : (*acc >> 16);
        const int32_t m = static_cast<int32_t>(((sum + half) * recip) >> 16);
        const int32_t p = block[static_cast<intptr_t>(y) * pitch + x + k];
        dst[static_cast<intptr_t>(y) * dst_pitch + x + k] = static_cast<uint8_t>((p * a + m * (256 - a) + 128) >> 8);
      }
}

template <typename Acc>
void BlendSigned(const uint8_t* block, int32_t pitch, int32_t W, int32_t a, int32_t n, uint8_t* dst,
                 int32_t dst_pitch, const Acc* acc) {
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x, ++acc) {
      // Division truncates toward zero, so the rounding is not symmetric: with W = 4, sum 11 gives
      // 3 and sum -11 gives -2.
      const int32_t m = (static_cast<int32_t>(*acc) + (W >> 1)) / W;
      const int32_t p = static_cast<int8_t>(block[static_cast<intptr_t>(y) * pitch + x]);
      dst[static_cast<intptr_t>(y) * dst_pitch + x] = ClampS8(((p - m) * a + m * 256 + 128) >> 8);
    }
}

}  // namespace

extern "C" {

void liBlockMeanVar8(const uint8_t* block, int32_t pitch, int32_t* sum, int32_t* spread) {
  MeanVar<uint8_t>(block, pitch, sum, spread);
}

// Any other type leaves both outputs unwritten.
void liBlockStats8(const uint8_t* block, int32_t pitch, int32_t* sum, int32_t* spread, int32_t type) {
  if (type == 0x10)
    MeanVar<uint8_t>(block, pitch, sum, spread);
  else if (type == 0x110)
    MeanVar<int8_t>(block, pitch, sum, spread);
}

int32_t liBlockSAD8(const uint8_t* a, int32_t pa, const uint8_t* b, int32_t pb) {
  if (!Aligned4(a) && !Aligned4(b)) return liBlockSADAny8(a, pa, b, pb);
  return Cost(SadWords(a, pa, b, pb, 0));
}

int32_t liBlockSADAny8(const uint8_t* a, int32_t pa, const uint8_t* b, int32_t pb) {
  return Cost(SadBytes<uint8_t>(a, pa, b, pb));
}

// The word and byte routes return the same cost; alignment only picks between them.
int32_t liBlockSADS8x(const uint8_t* a, int32_t pa, const uint8_t* b, int32_t pb) {
  if (!Aligned4(a) || !Aligned4(b)) return liBlockSADS8(a, pa, b, pb);
  return Cost(SadWords(a, pa, b, pb, 0x80808080u));
}

int32_t liBlockSADS8(const uint8_t* a, int32_t pa, const uint8_t* b, int32_t pb) {
  return Cost(SadBytes<int8_t>(a, pa, b, pb));
}

// An unknown type returns 0, which reads like a perfect match, so the type must be checked
// beforehand.
int32_t liBlockSADType(const uint8_t* a, int32_t pa, const uint8_t* b, int32_t pb, int32_t type) {
  if (type == 0x10) return liBlockSAD8(a, pa, b, pb);
  if (type == 0x110) return liBlockSADS8x(a, pa, b, pb);
  return 0;
}

void liBlockGradV8(const uint8_t* p, int32_t pitch, int32_t* up, int32_t* down) {
  *up = Cost(ShiftSum<uint8_t>(p, pitch, 0, -1));
  *down = Cost(ShiftSum<uint8_t>(p, pitch, 0, 1));
}
void liBlockGradH8(const uint8_t* p, int32_t pitch, int32_t* left, int32_t* right) {
  *left = Cost(ShiftSum<uint8_t>(p, pitch, -1, 0));
  *right = Cost(ShiftSum<uint8_t>(p, pitch, 1, 0));
}
// The diagonal functions return raw sums, without the Cost applied to the vertical and horizontal
// ones, so the two kinds are not on one scale.
void liBlockGradD8(const uint8_t* p, int32_t pitch, int32_t* a, int32_t* b) {
  *a = ShiftSum<uint8_t>(p, pitch, -1, -1);
  *b = ShiftSum<uint8_t>(p, pitch, 1, 1);
}
void liBlockGradAD8(const uint8_t* p, int32_t pitch, int32_t* a, int32_t* b) {
  *a = ShiftSum<uint8_t>(p, pitch, 1, -1);
  *b = ShiftSum<uint8_t>(p, pitch, -1, 1);
}
void liBlockGradVS8(const uint8_t* p, int32_t pitch, int32_t* up, int32_t* down) {
  *up = Cost(ShiftSum<int8_t>(p, pitch, 0, -1));
  *down = Cost(ShiftSum<int8_t>(p, pitch, 0, 1));
}
void liBlockGradHS8(const uint8_t* p, int32_t pitch, int32_t* left, int32_t* right) {
  *left = Cost(ShiftSum<int8_t>(p, pitch, -1, 0));
  *right = Cost(ShiftSum<int8_t>(p, pitch, 1, 0));
}
void liBlockGradDS8(const uint8_t* p, int32_t pitch, int32_t* a, int32_t* b) {
  *a = ShiftSum<int8_t>(p, pitch, -1, -1);
  *b = ShiftSum<int8_t>(p, pitch, 1, 1);
}
void liBlockGradADS8(const uint8_t* p, int32_t pitch, int32_t* a, int32_t* b) {
  *a = ShiftSum<int8_t>(p, pitch, 1, -1);
  *b = ShiftSum<int8_t>(p, pitch, -1, 1);
}

void liBlockAccumulate(uint32_t* acc, const uint8_t* block, int32_t pitch, int32_t w, int32_t n) {
  if (n == 8) {
    liBlockAccumulate8(acc, block, pitch, w);
    return;
  }
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) *acc++ += static_cast<uint32_t>(w) * block[static_cast<intptr_t>(y) * pitch + x];
}

// One multiplication weights two samples, whose products are then split into separate 32-bit sums.
// Only a single product has to fit 16 bits, so w may reach 257, while the running total may grow
// far larger than in the packed lanes.
void liBlockAccumulate8(uint32_t* acc, const uint8_t* block, int32_t pitch, int32_t w) {
  const uint32_t uw = static_cast<uint32_t>(w);
  for (int y = 0; y < 8; ++y, block += pitch)
    for (int x = 0; x < 8; x += 2, acc += 2) {
      const uint32_t both = uw * ((static_cast<uint32_t>(block[x + 1]) << 16) | block[x]);
      acc[0] += both & 0xFFFFu;
      acc[1] += both >> 16;
    }
}

// Adds modulo 65536. Totals stay exact up to a total weight of 256, where the extremes are -32768
// and 32512.
void liBlockAccumulateS16(int16_t* acc, const uint8_t* block, int32_t pitch, int32_t w, int32_t n) {
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x, ++acc)
      *acc = static_cast<int16_t>(static_cast<uint16_t>(*acc) +
                                  static_cast<uint16_t>(w * static_cast<int8_t>(block[static_cast<intptr_t>(y) * pitch + x])));
}

void liBlockAccumulateS32(int32_t* acc, const uint8_t* block, int32_t pitch, int32_t w, int32_t n) {
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) *acc++ += w * static_cast<int8_t>(block[static_cast<intptr_t>(y) * pitch + x]);
}

void liBlockAccumulatePacked4(uint32_t* acc, const uint8_t* block, int32_t pitch, int32_t w) {
  AccumulateLanes(acc, block, pitch, static_cast<uint32_t>(w), 4);
}

void liBlockAccumulatePacked8(uint32_t* acc, const uint8_t* a, int32_t pitch, int32_t wa, const uint8_t* b,
                              int32_t wb) {
  AccumulatePair(acc, a, pitch, static_cast<uint32_t>(wa), b, pitch, static_cast<uint32_t>(wb), 8);
}

// a is the share of the original in 256ths: 256 keeps it and 0 gives the mean. With *acc = 1000, W
// = 10, p = 120 and a = 64, m is 100 and the result is 27008 >> 8 = 105.
void liBlockBlendMean(const uint8_t* block, int32_t pitch, int32_t W, int32_t a, int32_t n, uint8_t* dst,
                      int32_t dst_pitch, const uint32_t* acc) {
  if (n == 8) {
    liBlockBlendMeanFast8(block, pitch, W, a, dst, dst_pitch, acc);
    return;
  }
  const uint32_t uw = static_cast<uint32_t>(W);
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x, ++acc) {
      const int32_t m = static_cast<int32_t>((*acc + uw / 2) / uw);
      const int32_t p = block[static_cast<intptr_t>(y) * pitch + x];
      dst[static_cast<intptr_t>(y) * dst_pitch + x] = ClampU8(((p - m) * a + m * 256 + 128) >> 8);
    }
}

void liBlockBlendMeanFast8(const uint8_t* block, int32_t pitch, int32_t W, int32_t a, uint8_t* dst,
                           int32_t dst_pitch, const uint32_t* acc) {
  // The 32-bit reciprocal needs a 64-bit product; for W = 10 and a sum of 1000 it still yields
  // 100.
  const uint64_t recip = 0xFFFFFFFFu / static_cast<uint32_t>(W);
  const uint32_t half = static_cast<uint32_t>(W) >> 1;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x, ++acc) {
      const int32_t m = static_cast<int32_t>((static_cast<uint64_t>(*acc + half) * recip) >> 32);
      const int32_t p = block[static_cast<intptr_t>(y) * pitch + x];
      dst[static_cast<intptr_t>(y) * dst_pitch + x] = ClampU8(((p - m) * a + m * 256 + 128) >> 8);
    }
}

// Expects 32 words of packed lanes, whereas liBlockBlendMeanFast8 reads 64 words. Both take the
// same pointer type, so the compiler will not catch a mix-up.
void liBlockBlendMean8(const uint8_t* block, int32_t pitch, int32_t W, int32_t a, uint8_t* dst,
                       int32_t dst_pitch, const uint32_t* acc) {
  BlendLanes(block, pitch, W, a, 8, dst, dst_pitch, acc);
}

void liBlockBlendMeanS16(const uint8_t* block, int32_t pitch, int32_t W, int32_t a, int32_t n, uint8_t* dst,
                         int32_t dst_pitch, const int16_t* acc) {
  BlendSigned(block, pitch, W, a, n, dst, dst_pitch, acc);
}

void liBlockBlendMeanS8(const uint8_t* block, int32_t pitch, int32_t W, int32_t a, int32_t n, uint8_t* dst,
                        int32_t dst_pitch, const int32_t* acc) {
  BlendSigned(block, pitch, W, a, n, dst, dst_pitch, acc);
}

// Enlarges 4 x 4 samples to 8 x 8 and blends them into dst, which keeps a share of a / 256. The
// interpolation reads a fifth row and column of c.
void liBlockBlend2x4(const uint8_t* c, int32_t cp, uint8_t* dst, int32_t dp, int32_t a) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t* r0 = c + static_cast<intptr_t>(i) * cp;
    const uint8_t* r1 = r0 + cp;
    uint8_t* d0 = dst + static_cast<intptr_t>(2 * i) * dp;
    uint8_t* d1 = d0 + dp;
    for (int k = 0; k < 4; ++k) {
      const int32_t top = (r0[k] + r0[k + 1] + 1) >> 1;
      // The last entry reuses the already rounded top, so it can exceed a single rounding of the
      // four samples: 0, 1 above 0, 0 gives top = 1 and (2 + 2) >> 2 = 1, not (1 + 2) >> 2 = 0.
      const int32_t e[4] = {r0[k], top, (r0[k] + r1[k] + 1) >> 1, (r1[k] + r1[k + 1] + 2 * top + 2) >> 2};
      d0[2 * k] = static_cast<uint8_t>((d0[2 * k] * a + e[0] * (256 - a) + 128) >> 8);
      d0[2 * k + 1] = static_cast<uint8_t>((d0[2 * k + 1] * a + e[1] * (256 - a) + 128) >> 8);
      d1[2 * k] = static_cast<uint8_t>((d1[2 * k] * a + e[2] * (256 - a) + 128) >> 8);
      d1[2 * k + 1] = static_cast<uint8_t>((d1[2 * k + 1] * a + e[3] * (256 - a) + 128) >> 8);
    }
  }
}

// Runs from the last entry down, because the wide entry i covers narrow entries 2i and 2i + 1,
// which must be read first. The buffer needs room for 4 * n bytes.
void liWidenS16(void* acc, int32_t n) {
  for (int32_t i = n - 1; i >= 0; --i) {
    int16_t v;
    std::memcpy(&v, static_cast<uint8_t*>(acc) + 2 * i, 2);
    const int32_t w = v;
    std::memcpy(static_cast<uint8_t*>(acc) + 4 * i, &w, 4);
  }
}

// Turns packed lanes into the one-word-per-sample layout on a little-endian machine; n counts
// samples, so an 8 x 8 block takes 64.
void liWidenU16(void* acc, int32_t n) {
  for (int32_t i = n - 1; i >= 0; --i) {
    uint16_t v;
    std::memcpy(&v, static_cast<uint8_t*>(acc) + 2 * i, 2);
    const uint32_t w = v;
    std::memcpy(static_cast<uint8_t*>(acc) + 4 * i, &w, 4);
  }
}

void liBlockAccumulatePairN(uint32_t* acc, const uint8_t* a, int32_t pa, int32_t wa, const uint8_t* b,
                            int32_t pb, int32_t wb, int32_t n) {
  AccumulatePair(acc, a, pa, static_cast<uint32_t>(wa), b, pb, static_cast<uint32_t>(wb), n == 8 ? 8 : 4);
}

// Sizes other than 4 and 8 add nothing, whereas liBlockAccumulatePairN and liBlockBlendMeanN treat
// every size but 8 as 4.
void liBlockAccumulateN(uint32_t* acc, const uint8_t* block, int32_t pitch, int32_t w, int32_t n) {
  if (n == 4)
    liBlockAccumulatePacked4(acc, block, pitch, w);
  else if (n == 8)
    AccumulateLanes(acc, block, pitch, static_cast<uint32_t>(w), 8);
}

void liBlockBlendMeanN(const uint8_t* block, int32_t pitch, int32_t W, int32_t a, int32_t n, uint8_t* dst,
                       int32_t dst_pitch, const uint32_t* acc) {
  BlendLanes(block, pitch, W, a, n == 8 ? 8 : 4, dst, dst_pitch, acc);
}

}  // extern "C"

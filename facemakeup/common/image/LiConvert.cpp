// Conversion between the pixel-format codes and 24-bit B, G, R, in one
// fixed-point form of the full-range BT.601 transform with 15-bit
// coefficients.
#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "common/LiChromaLanes.h"
#include "common/LiImage.h"
#include "image/LiImageInternal.h"

namespace {

using li::Clamp255;

// Converts pixels through B, G, R as the common form: apart from plain copies and LI_RGB to
// LI_RGB565, one side of a conversion has to be LI_BGR. The entry points fill in plane pointers on
// local image copies and then choose a routine by format code. Two-pixel packed layouts have
// vector paths that take whole groups and leave the remainder of a row to scalar code with the
// same arithmetic. Chroma shared by several pixels is either averaged from rounded values or
// rounded once from summed terms, depending on the target, and the two can differ. Downsampling
// stands apart, averaging areas for YUYV to YUYV and otherwise picking single pixels.
struct Yuv {
  int32_t y, u, v;    // per-pixel values
  int32_t tu, tv;     // chroma terms before rounding
};

// Chroma is the distance of blue or red from luma, scaled. For pure blue 255, raw is 952680, so y
// = 29 and yq = 3721; tu is (32640 - 3721) * 18492 >> 7 = 4177891, giving u = 127 + 128 = 255,
// while v becomes -21 + 128 = 107.
inline Yuv FromRgb(int32_t r, int32_t g, int32_t b) {
  const int32_t raw = 9798 * r + 19235 * g + 3736 * b;
  // Luma is kept with 7 fraction bits, which is why blue and red are multiplied by 128 before the
  // subtraction.
  const int32_t yq = raw >> 8;
  Yuv o;
  o.y = (raw + 16384) >> 15;
  // Shifting by 7 here leaves 15 fraction bits. The terms are kept unrounded and unclamped for the
  // routines that average over several pixels before rounding.
  o.tu = ((128 * b - yq) * 18492) >> 7;
  o.tv = ((128 * r - yq) * 23372) >> 7;
  o.u = Clamp255(((o.tu + 16384) >> 15) + 128);
  o.v = Clamp255(((o.tv + 16384) >> 15) + 128);
  return o;
}

inline int32_t LumaOf(int32_t r, int32_t g, int32_t b) { return (9798 * r + 19235 * g + 3736 * b + 16384) >> 15; }

// Chroma contributions to R, G, B, computed once per chroma sample.
struct Chroma {
  int32_t r, g, b;
};
// The rounding half is already included in each contribution, so PutBgr adds just the scaled luma
// before shifting. The weights assume chroma centred on 128.
inline Chroma ChromaOf(int32_t u, int32_t v) {
  return {45941 * (v - 128) + 16384, -11277 * (u - 128) - 23401 * (v - 128) + 16384,
          58065 * (u - 128) + 16384};
}
inline void PutBgr(uint8_t* p, int32_t y, const Chroma& c) {
  // The clamp is needed because valid byte triples can fall outside the RGB range. Y 29, U 255, V
  // 107 gives blue 254, while green and red come out as 0 from negative sums; a trip through YUV
  // can therefore change a value by one.
  const int32_t yy = 32768 * y;
  p[0] = static_cast<uint8_t>(Clamp255((yy + c.b) >> 15));
  p[1] = static_cast<uint8_t>(Clamp255((yy + c.g) >> 15));
  p[2] = static_cast<uint8_t>(Clamp255((yy + c.r) >> 15));
}

// Byte positions of Y0, Y1, U, V inside a two-pixel group.
struct PairLayout {
  int y0, y1, u, v;
};
// Returns false for formats that are not two-pixel groups and leaves out unset, so callers must
// test the result before using the layout. The four positions are a permutation of 0 to 3, which
// PairOrder relies on to fill its whole table.
bool PairLayoutOf(LiFormat code, PairLayout* out) {
  switch (code) {
    case LI_YUYV: *out = {0, 2, 1, 3}; return true;
    case LI_UYVY: *out = {1, 3, 0, 2}; return true;
    case LI_YYUV: *out = {0, 1, 2, 3}; return true;
    case LI_YVYU_SWAP: *out = {2, 0, 3, 1}; return true;
    default: return false;
  }
}

inline const uint8_t* Row(const LiImage& img, int32_t y) { return li::PackedRow(img, y); }
inline uint8_t* WRow(const LiImage& img, int32_t y) { return li::PackedRow(img, y); }

// The two hot paths work on chunks of a row in plain arrays, in loops the
// compiler can vectorise; the arithmetic is the per-pixel rule above.
constexpr int32_t kChunk = 256;  // pairs


// Pairs [first, last) of one row.
__attribute__((always_inline)) inline void BgrToPairsBody(const uint8_t* p, uint8_t* q, const PairLayout& l,
                                                          int32_t first, int32_t last) {
  // Fixed arrays hold 512 pixels, so a row of any length is handled in chunks without allocation.
  int32_t r[2 * kChunk], g[2 * kChunk], b[2 * kChunk], y[2 * kChunk], u[2 * kChunk], v[2 * kChunk];
  for (int32_t k0 = first; k0 < last; k0 += kChunk) {
    // The last chunk may be shorter. Offsets derive from k0 because a pair takes 6 source bytes
    // and 4 destination bytes.
    const int32_t n = std::min(kChunk, last - k0), px = 2 * n;
    const uint8_t* pp = p + 6 * k0;
    for (int32_t i = 0; i < px; ++i) {
      b[i] = pp[3 * i];
      g[i] = pp[3 * i + 1];
      r[i] = pp[3 * i + 2];
    }
    for (int32_t i = 0; i < px; ++i) {
      const int32_t raw = 9798 * r[i] + 19235 * g[i] + 3736 * b[i];
      const int32_t yq = raw >> 8;
      y[i] = (raw + 16384) >> 15;
      const int32_t tu = ((128 * b[i] - yq) * 18492) >> 7, tv = ((128 * r[i] - yq) * 23372) >> 7;
      u[i] = std::clamp(((tu + 16384) >> 15) + 128, 0, 255);
      v[i] = std::clamp(((tv + 16384) >> 15) + 128, 0, 255);
    }
    uint8_t* qq = q + 4 * k0;
    for (int32_t k = 0; k < n; ++k, qq += 4) {
      qq[l.y0] = static_cast<uint8_t>(y[2 * k]);
      qq[l.y1] = static_cast<uint8_t>(y[2 * k + 1]);
      // The two chroma values were each rounded and clamped before this average, which rounds up
      // on a tie: 129 and 130 give 130. The vector versions must keep this order to produce the
      // same bytes.
      qq[l.u] = static_cast<uint8_t>((u[2 * k] + u[2 * k + 1] + 1) >> 1);
      qq[l.v] = static_cast<uint8_t>((v[2 * k] + v[2 * k + 1] + 1) >> 1);
    }
  }
}

// first and last count pairs from the start of the row, so p and q must be row starts even when a
// vector path has already done part of the row.
void BgrToPairsRowDefault(const uint8_t* p, uint8_t* q, const PairLayout& l, int32_t first, int32_t last) {
  BgrToPairsBody(p, q, l, first, last);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The byte shuffle from [Y0..Y7 U0..U3 V0..V3] to four pairs in the layout's
// byte order.
inline __m128i PairOrder(const PairLayout& l) {
  // Each entry names the source byte for one destination byte. For LI_UYVY the first pair reads 8,
  // 0, 12, 1: U0, Y0, V0, Y1.
  alignas(16) int8_t order[16];
  for (int k = 0; k < 4; ++k) {
    order[4 * k + l.y0] = static_cast<int8_t>(2 * k);
    order[4 * k + l.y1] = static_cast<int8_t>(2 * k + 1);
    order[4 * k + l.u] = static_cast<int8_t>(8 + k);
    order[4 * k + l.v] = static_cast<int8_t>(12 + k);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(order));
}

// Four pairs (24 source bytes, 16 destination bytes) at a time with the same
// integer rule, mostly in 16-bit lanes. The floors compose:
//   (raw + 16384) >> 15 == ((raw >> 8) + 64) >> 7, and
//   (((d * k) >> 7) + 16384) >> 15 == ((d * k) >> 22) == (((d * k) >> 16) + 32) >> 6,
// the last since adding 32 to the integer (d * k) >> 16 cannot carry the
// dropped fraction past a multiple of 64. Every coefficient fits 16 bits and
// d = 128 B - (raw >> 8) lies within +-32640. Returns the pairs done.
__attribute__((target("ssse3"))) int32_t BgrToPairsRowSsse3(const uint8_t* p, uint8_t* q, const PairLayout& l,
                                                             int32_t pairs) {
  // The eight B, G or R bytes of 24 as 16-bit lanes: from the first 16 bytes
  // and from the last 8.
  const __m128i b_lo = _mm_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, 12, -1, 15, -1, -1, -1, -1, -1);
  // An index of -1 makes the shuffle write a zero byte. That widens the samples to 16 bits and
  // blanks the lanes supplied by the other load, so the two halves can be joined with OR.
  const __m128i b_hi = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, -1, 5, -1);
  const __m128i g_lo = _mm_setr_epi8(1, -1, 4, -1, 7, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1);
  const __m128i g_hi = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1, 3, -1, 6, -1);
  const __m128i r_lo = _mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1);
  const __m128i r_hi = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, -1, 4, -1, 7, -1);
  const __m128i out_order = PairOrder(l);
  const __m128i zero = _mm_setzero_si128();
  // madd multiplies neighbouring 16-bit lanes and adds them. Interleaved blue and green meet 3736
  // and 19235, and red is paired with zero, so the two results add up to raw for each pixel in 32
  // bits.
  const __m128i k_bg = _mm_set1_epi32((19235 << 16) | 3736), k_r = _mm_set1_epi32(9798);
  const __m128i k_u = _mm_set1_epi16(18492), k_v = _mm_set1_epi16(23372);
  // 32 + 128 * 64: the rounding and the chroma offset before the shift by 6.
  const __m128i c64 = _mm_set1_epi16(64), offset = _mm_set1_epi16(32 + 128 * 64);
  const __m128i c255 = _mm_set1_epi16(255), one = _mm_set1_epi16(1);
  // Only whole groups of four pairs are taken; the caller finishes the rest from the returned
  // count.
  const int32_t groups = pairs / 4;
  for (int32_t gi = 0; gi < groups; ++gi, p += 24, q += 16) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The second load takes 8 bytes, so together the two read exactly the group's 24 bytes and
    // never run past the end of the row.
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i b = _mm_or_si128(_mm_shuffle_epi8(lo, b_lo), _mm_shuffle_epi8(hi, b_hi));
    const __m128i g = _mm_or_si128(_mm_shuffle_epi8(lo, g_lo), _mm_shuffle_epi8(hi, g_hi));
    const __m128i r = _mm_or_si128(_mm_shuffle_epi8(lo, r_lo), _mm_shuffle_epi8(hi, r_hi));
    const __m128i raw_lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(b, g), k_bg),
                                         _mm_madd_epi16(_mm_unpacklo_epi16(r, zero), k_r));
    const __m128i raw_hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(b, g), k_bg),
                                         _mm_madd_epi16(_mm_unpackhi_epi16(r, zero), k_r));
    // raw >> 8 reaches at most 32640 for white, so the signed pack loses nothing and adding 64 for
    // the luma rounding still fits a 16-bit lane.
    const __m128i yq = _mm_packs_epi32(_mm_srai_epi32(raw_lo, 8), _mm_srai_epi32(raw_hi, 8));
    const __m128i y = _mm_srai_epi16(_mm_add_epi16(yq, c64), 7);
    // Per-pixel chroma, clamped to 0..255.
    auto chroma = [&](__m128i c, __m128i k) {
      const __m128i d = _mm_sub_epi16(_mm_slli_epi16(c, 7), yq);
      // For pure blue, d = 28919 and the high product is 8159; adding 8224 gives 16383, and the
      // shift by 6 yields 255, the same as the scalar rule. The offset also carries the 128
      // centre, since 128 * 64 >> 6 = 128.
      const __m128i t = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(d, k), offset), 6);
      return _mm_max_epi16(_mm_min_epi16(t, c255), zero);
    };
    // (a + b + 1) >> 1 of each pair's two samples: [U0..U3 V0..V3].
    const __m128i uv = _mm_srai_epi16(_mm_add_epi16(_mm_hadd_epi16(chroma(b, k_u), chroma(r, k_v)), one), 1);
    // Packing gives eight luma bytes followed by four U and four V, the order that PairOrder's
    // indices expect.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_shuffle_epi8(_mm_packus_epi16(y, uv), out_order));
  }
  return 4 * groups;
}

// The 256-bit byte shuffle looks up within each 128-bit half separately, so both halves need the
// same table.
__attribute__((target("avx2"), always_inline)) inline __m256i Both(__m128i m) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(m), m, 1);
}
__attribute__((target("avx2"), always_inline)) inline __m256i Avx2Chroma(__m256i c, __m256i yq, __m256i k,
                                                                         __m256i offset, __m256i c255) {
  // c holds blue for U or red for V, and k is the matching weight. Multiplying by 128 fits because
  // 255 * 128 = 32640 stays below the signed 16-bit limit.
  const __m256i d = _mm256_sub_epi16(_mm256_slli_epi16(c, 7), yq);
  const __m256i t = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(d, k), offset), 6);
  return _mm256_max_epi16(_mm256_min_epi16(t, c255), _mm256_setzero_si256());
}

// The same on two groups at once, one in each 128-bit lane: every step
// above stays within its lane, so the lanes are the two groups side by side.
__attribute__((target("avx2"))) int32_t BgrToPairsRowAvx2(const uint8_t* p, uint8_t* q, const PairLayout& l,
                                                           int32_t pairs) {
  const __m256i b_lo = Both(_mm_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, 12, -1, 15, -1, -1, -1, -1, -1));
  const __m256i b_hi = Both(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, -1, 5, -1));
  const __m256i g_lo = Both(_mm_setr_epi8(1, -1, 4, -1, 7, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1));
  const __m256i g_hi = Both(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1, 3, -1, 6, -1));
  const __m256i r_lo = Both(_mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1));
  const __m256i r_hi = Both(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, -1, 4, -1, 7, -1));
  const __m256i out_order = Both(PairOrder(l));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i k_bg = _mm256_set1_epi32((19235 << 16) | 3736), k_r = _mm256_set1_epi32(9798);
  const __m256i k_u = _mm256_set1_epi16(18492), k_v = _mm256_set1_epi16(23372);
  const __m256i c64 = _mm256_set1_epi16(64), offset = _mm256_set1_epi16(32 + 128 * 64);
  const __m256i c255 = _mm256_set1_epi16(255), one = _mm256_set1_epi16(1);
  // Works on eight pairs at a time; a remainder of four to seven pairs is still enough for one
  // step of the SSSE3 version.
  const int32_t twins = pairs / 8;
  for (int32_t gi = 0; gi < twins; ++gi, p += 48, q += 32) {
    // The second group starts 24 bytes in and must go to the upper half. One 32-byte load would
    // split the pixels at byte 16 instead, and the per-half shuffles could not gather them.
    const __m256i lo = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24)), 1);
    const __m256i hi = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16))),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 40)), 1);
    const __m256i b = _mm256_or_si256(_mm256_shuffle_epi8(lo, b_lo), _mm256_shuffle_epi8(hi, b_hi));
    const __m256i g = _mm256_or_si256(_mm256_shuffle_epi8(lo, g_lo), _mm256_shuffle_epi8(hi, g_hi));
    const __m256i r = _mm256_or_si256(_mm256_shuffle_epi8(lo, r_lo), _mm256_shuffle_epi8(hi, r_hi));
    const __m256i raw_lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(b, g), k_bg),
                                            _mm256_madd_epi16(_mm256_unpacklo_epi16(r, zero), k_r));
    const __m256i raw_hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(b, g), k_bg),
                                            _mm256_madd_epi16(_mm256_unpackhi_epi16(r, zero), k_r));
    const __m256i yq = _mm256_packs_epi32(_mm256_srai_epi32(raw_lo, 8), _mm256_srai_epi32(raw_hi, 8));
    const __m256i y = _mm256_srai_epi16(_mm256_add_epi16(yq, c64), 7);
    const __m256i u = Avx2Chroma(b, yq, k_u, offset, c255), v = Avx2Chroma(r, yq, k_v, offset, c255);
    const __m256i uv = _mm256_srai_epi16(_mm256_add_epi16(_mm256_hadd_epi16(u, v), one), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q),
                        _mm256_shuffle_epi8(_mm256_packus_epi16(y, uv), out_order));
  }
  return 8 * twins;
}
#endif

void BgrToPairs(const LiImage& s, const LiImage& d, const PairLayout& l, int32_t w, int32_t h) {
  // An odd last column has no partner and is not written.
  const int32_t pairs = w >> 1;
#if defined(__x86_64__) && defined(__GNUC__)
  // Function-local statics run the processor query once and keep the answer for later calls.
  static const bool ssse3 = __builtin_cpu_supports("ssse3"), avx2 = __builtin_cpu_supports("avx2");
#endif
  for (int32_t row = 0; row < h; ++row) {
    const uint8_t* p = Row(s, row);
    uint8_t* q = WRow(d, row);
    int32_t done = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    // The widest path goes first and the next one continues where it stopped. With 23 pairs on a
    // processor with both, AVX2 does 16, SSSE3 does 4, and the byte path does the last 3.
    if (avx2) done = BgrToPairsRowAvx2(p, q, l, pairs);
    if (ssse3) done += BgrToPairsRowSsse3(p + 6 * done, q + 4 * done, l, pairs - done);
#endif
    // The byte path gives the same bytes: the tail, and processors without SSSE3.
    if (done < pairs) BgrToPairsRowDefault(p, q, l, done, pairs);
  }
}

// One pair to B, G, R: (32768 Y + c) >> 15 == Y + (c >> 15), so the chroma
// part is computed once per pair.
inline void PairToBgr(const uint8_t* p, uint8_t* q, const PairLayout& l) {
  // The four source bytes are read before the first store, because in place the output of a pair
  // can overlap its own input.
  const int32_t u = p[l.u] - 128, v = p[l.v] - 128, y0 = p[l.y0], y1 = p[l.y1];
  // The right shift rounds towards minus infinity, so splitting off the whole luma term cannot
  // change the result. With u = 127 and v = -21 these are dr = -29, dg = -29 and db = 225.
  const int32_t dr = (45941 * v + 16384) >> 15, dg = (-11277 * u - 23401 * v + 16384) >> 15,
                db = (58065 * u + 16384) >> 15;
  q[0] = static_cast<uint8_t>(Clamp255(y0 + db));
  q[1] = static_cast<uint8_t>(Clamp255(y0 + dg));
  q[2] = static_cast<uint8_t>(Clamp255(y0 + dr));
  q[3] = static_cast<uint8_t>(Clamp255(y1 + db));
  q[4] = static_cast<uint8_t>(Clamp255(y1 + dg));
  q[5] = static_cast<uint8_t>(Clamp255(y1 + dr));
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LI_HAVE_SSSE3_PATH 1
// Four pairs (16 source bytes, 24 destination bytes) at a time, with the
// same integer rule: 45941 = 32768 + 13173 and 58065 = 32768 + 25297 keep
// every coefficient within 16 bits, and packus clamps to 0..255.
__attribute__((target("ssse3"))) void PairsToBgrRowSsse3(const uint8_t* p, uint8_t* q, int32_t groups,
                                                          const PairLayout& l) {
  alignas(16) int8_t ys[16], us[16], vs[16];
  for (int i = 0; i < 8; ++i) {
    // Lane i takes the luma of pixel i, while the chroma lanes repeat one index for both pixels of
    // a pair. For LI_YUYV, ys begins 0, 2, 4, 6 and us begins 1, 1, 5, 5.
    ys[i] = static_cast<int8_t>(4 * (i / 2) + (i % 2 ? l.y1 : l.y0));
    us[i] = static_cast<int8_t>(4 * (i / 2) + l.u);
    vs[i] = static_cast<int8_t>(4 * (i / 2) + l.v);
  }
  // The upper eight entries produce zeros; the unpack that follows uses just the lower eight.
  for (int i = 8; i < 16; ++i) ys[i] = us[i] = vs[i] = -1;
  const __m128i ymask = _mm_load_si128(reinterpret_cast<const __m128i*>(ys));
  const __m128i umask = _mm_load_si128(reinterpret_cast<const __m128i*>(us));
  const __m128i vmask = _mm_load_si128(reinterpret_cast<const __m128i*>(vs));
  const __m128i zero = _mm_setzero_si128(), c128 = _mm_set1_epi16(128);
  // [B0..B7 G0..G7] and [R0..R7 -] to B G R B G R ...
  const __m128i s0 = _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
  // Red fills the gaps that s0 leaves at every third byte, since both tables write zero where the
  // other has a sample. The first 16 output bytes end with B5, so the second pair of tables
  // continues with G5.
  const __m128i r0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m128i s1 = _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i r1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  // Groups run from last to first. Group g writes from byte 24 * g and reads from 16 * g, so in
  // place its output can cover sources of higher groups, which are already done, but not those of
  // lower ones.
  for (int32_t g = groups - 1; g >= 0; --g) {
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g));
    const __m128i y = _mm_unpacklo_epi8(_mm_shuffle_epi8(src, ymask), zero);
    const __m128i u = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_shuffle_epi8(src, umask), zero), c128);
    const __m128i v = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_shuffle_epi8(src, vmask), zero), c128);
    const LiChromaLanes c = liChromaLanes(u, v);
    // Sums stay signed in 16 bits, and the unsigned pack limits them to 0 to 255 in place of
    // Clamp255.
    const __m128i bg = _mm_packus_epi16(_mm_add_epi16(y, c.db), _mm_add_epi16(y, c.dg));
    const __m128i rr = _mm_packus_epi16(_mm_add_epi16(y, c.dr), zero);
    const __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(bg, s0), _mm_shuffle_epi8(rr, r0));
    const __m128i out1 = _mm_or_si128(_mm_shuffle_epi8(bg, s1), _mm_shuffle_epi8(rr, r1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 24 * g), out0);
    // The second store writes 8 bytes, so a group fills exactly 24 and does not spill beyond the
    // row.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 24 * g + 16), out1);
  }
}
#endif

void PairsToBgr(const LiImage& s, const LiImage& d, const PairLayout& l, int32_t w, int32_t h) {
  // Backward (rows, then groups, then pairs last to first), so that a
  // destination starting at the source (wider pixels, pitch at least the
  // source's) never overwrites bytes still to be read.
  const int32_t pairs = w >> 1;
#ifdef LI_HAVE_SSSE3_PATH
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  // groups stays 0 without SSSE3, which makes the scalar loop below cover the whole row.
  const int32_t groups = ssse3 ? pairs / 4 : 0;
#else
  const int32_t groups = 0;
#endif
  for (int32_t row = h - 1; row >= 0; --row) {
    const uint8_t* p = Row(s, row);
    uint8_t* q = WRow(d, row);
    // The pairs left over lie at the end of the row, so going backward they come before the vector
    // groups.
    for (int32_t k = pairs - 1; k >= 4 * groups; --k) PairToBgr(p + 4 * k, q + 6 * k, l);
#ifdef LI_HAVE_SSSE3_PATH
    if (groups > 0) PairsToBgrRowSsse3(p, q, groups, l);
#endif
  }
}

void BgrToGroups8(const LiImage& s, const LiImage& d, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = Row(s, y);
    uint8_t* q = WRow(d, y);
    // Works in groups of 8 pixels, with 8 luma bytes followed by 4 U and 4 V. Columns beyond the
    // last whole group are not written.
    for (int32_t g = 0; g < (w >> 3); ++g, p += 24, q += 16) {
      for (int k = 0; k < 4; ++k) {
        const uint8_t* px = p + 6 * k;
        const Yuv a = FromRgb(px[2], px[1], px[0]), b = FromRgb(px[5], px[4], px[3]);
        q[2 * k] = static_cast<uint8_t>(a.y);
        q[2 * k + 1] = static_cast<uint8_t>(b.y);
        // Averages and rounds in a single step: shifting by 16 divides the sum by 2 and by 32768.
        // Terms 49152 and 16384, standing for 1.5 and 0.5, give 1 here, whereas rounding each
        // first gives 2 and 1 and then an average of 2.
        q[8 + k] = static_cast<uint8_t>(Clamp255(((a.tu + b.tu + 32768) >> 16) + 128));
        q[12 + k] = static_cast<uint8_t>(Clamp255(((a.tv + b.tv + 32768) >> 16) + 128));
      }
    }
  }
}

void Groups8ToBgr(const LiImage& s, const LiImage& d, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = Row(s, y);
    uint8_t* q = WRow(d, y);
    for (int32_t g = 0; g < (w >> 3); ++g, p += 16, q += 24)
      for (int k = 0; k < 4; ++k) {
        // Both pixels of a pair share this chroma, so its contributions are computed once and
        // combined with two luma values.
        const Chroma c = ChromaOf(p[8 + k], p[12 + k]);
        PutBgr(q + 6 * k, p[2 * k], c);
        PutBgr(q + 6 * k + 3, p[2 * k + 1], c);
      }
  }
}

void BgrTo422Planes(const LiImage& s, const LiImage& d, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = Row(s, y);
    uint8_t *py = li::PlaneRow(d, 0, y), *pu = li::PlaneRow(d, 1, y), *pv = li::PlaneRow(d, 2, y);
    // An odd last column is left out, since a chroma sample needs two pixels.
    for (int32_t k = 0; k < (w >> 1); ++k, p += 6) {
      const Yuv a = FromRgb(p[2], p[1], p[0]), b = FromRgb(p[5], p[4], p[3]);
      py[2 * k] = static_cast<uint8_t>(a.y);
      py[2 * k + 1] = static_cast<uint8_t>(b.y);
      // The average is taken from values already rounded and clamped, as in BgrToPairsBody, so
      // both 4:2:2 forms carry the same chroma. BgrToGroups8 rounds differently.
      pu[k] = static_cast<uint8_t>((a.u + b.u + 1) >> 1);
      pv[k] = static_cast<uint8_t>((a.v + b.v + 1) >> 1);
    }
  }
}

// 4:2:0 from B, G, R: averaged per-pixel chroma into planes (0x50000013), or
// the rounded sum of the chroma terms into interleaved pairs (0x51, 0x52).
void BgrTo420(const LiImage& s, const LiImage& d, LiFormat code, int32_t w, int32_t h) {
  // Steps over 2 by 2 blocks. The y + 1 and x + 1 tests leave out an odd last row or column, for
  // which the block would reach outside the source.
  for (int32_t y = 0; y + 1 < h; y += 2) {
    const uint8_t *p0 = Row(s, y), *p1 = Row(s, y + 1);
    uint8_t *y0 = li::PlaneRow(d, 0, y), *y1 = li::PlaneRow(d, 0, y + 1);
    for (int32_t x = 0; x + 1 < w; x += 2) {
      const Yuv a = FromRgb(p0[3 * x + 2], p0[3 * x + 1], p0[3 * x]);
      const Yuv b = FromRgb(p0[3 * x + 5], p0[3 * x + 4], p0[3 * x + 3]);
      const Yuv c = FromRgb(p1[3 * x + 2], p1[3 * x + 1], p1[3 * x]);
      const Yuv e = FromRgb(p1[3 * x + 5], p1[3 * x + 4], p1[3 * x + 3]);
      y0[x] = static_cast<uint8_t>(a.y);
      y0[x + 1] = static_cast<uint8_t>(b.y);
      y1[x] = static_cast<uint8_t>(c.y);
      y1[x + 1] = static_cast<uint8_t>(e.y);
      if (code == LI_YUV420P) {
        // Four rounded values are averaged with 2 added as the half. The chroma planes have half
        // the rows and half the columns, hence the divisions by 2.
        li::PlaneRow(d, 1, y / 2)[x / 2] = static_cast<uint8_t>((a.u + b.u + c.u + e.u + 2) >> 2);
        li::PlaneRow(d, 2, y / 2)[x / 2] = static_cast<uint8_t>((a.v + b.v + c.v + e.v + 2) >> 2);
      } else {
        // The shift by 17 divides by 4 and by 32768 together, and 65536 is half of that divisor.
        const auto u = static_cast<uint8_t>(Clamp255(((a.tu + b.tu + c.tu + e.tu + 65536) >> 17) + 128));
        const auto v = static_cast<uint8_t>(Clamp255(((a.tv + b.tv + c.tv + e.tv + 65536) >> 17) + 128));
        // x is even here, so it is also the byte offset of chroma pair x / 2.
        uint8_t* pair = li::PlaneRow(d, 1, y / 2) + x;
        // The two interleaved formats differ just in which component comes first.
        pair[0] = code == LI_NV12 ? u : v;
        pair[1] = code == LI_NV12 ? v : u;
      }
    }
  }
}

void PlanarToBgr(const LiImage& s, const LiImage& d, LiFormat code, int32_t w, int32_t h) {
  const bool half_y = LI_HALF_Y(code);
  // With chroma shared between rows, an odd last column and row are dropped, matching what
  // BgrTo420 writes.
  if (half_y) {
    w &= ~1;
    h &= ~1;
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* py = li::PlaneRow(s, 0, y);
    // Vertically subsampled formats reuse one chroma row for two luma rows; otherwise chroma has a
    // row for each.
    const int32_t cy = half_y ? y / 2 : y;
    uint8_t* q = WRow(d, y);
    for (int32_t x = 0; x < w; ++x, q += 3) {
      int32_t u, v;
      if (code == LI_NV12 || code == LI_NV21) {
        // x / 2 selects the same pair for two neighbouring pixels, so chroma is repeated rather
        // than interpolated.
        const uint8_t* pair = li::PlaneRow(s, 1, cy) + 2 * (x / 2);
        u = code == LI_NV12 ? pair[0] : pair[1];
        v = code == LI_NV12 ? pair[1] : pair[0];
      } else {
        u = li::PlaneRow(s, 1, cy)[x / 2];
        v = li::PlaneRow(s, 2, cy)[x / 2];
      }
      PutBgr(q, py[x], ChromaOf(u, v));
    }
  }
}

template <typename F>
void PerPixel(const LiImage& s, const LiImage& d, int32_t w, int32_t h, int32_t sstep, int32_t dstep, F f) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* p = Row(s, y);
    uint8_t* q = WRow(d, y);
    for (int32_t x = 0; x < w; ++x, p += sstep, q += dstep) f(p, q);
  }
}

inline void Put565(uint8_t* q, int32_t r, int32_t g, int32_t b) {
  // Low bits are cut off, not rounded. R 255, G 128, B 0 gives 31 << 11 | 32 << 5 = 0xFC00, stored
  // low byte first as 0x00, 0xFC.
  const uint32_t v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
  q[0] = static_cast<uint8_t>(v);
  q[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

extern "C" {

void liRgbToYuv(uint32_t colour, uint32_t* out) {
  // Red is taken from bits 16 to 23 and blue from the lowest byte. The result is packed the same
  // way with Y on top, so 0x0000FF becomes 0x1DFF6B.
  const Yuv c = FromRgb((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
  *out = (static_cast<uint32_t>(c.y) << 16) | (static_cast<uint32_t>(c.u) << 8) | static_cast<uint32_t>(c.v);
}

int32_t liImgConvert(const LiImage* src_in, const LiImage* dst_in) {
  const LiFormat from = static_cast<LiFormat>(src_in->format), to = static_cast<LiFormat>(dst_in->format);
  // Equal formats go to the plain copy before any plane setup, since no pixel value changes.
  if (from == to) {
    liImgCopy(src_in, dst_in);
    return LI_OK;
  }
  // liImgSetPlanes works on these copies, leaving the caller's descriptors as they were.
  LiImage s = *src_in, d = *dst_in;
  liImgSetPlanes(&s);
  liImgSetPlanes(&d);
  // The size comes from the source alone, so the destination must have room for that many pixels
  // in its own format.
  const int32_t w = static_cast<int32_t>(s.width), h = static_cast<int32_t>(s.height);
  PairLayout pl;
  // The other direction and other pairs fall through below. A conversion such as LI_YUYV to
  // LI_NV12 is refused; a caller has to go through LI_BGR in two calls.
  if (from == LI_BGR) {
    switch (to) {
      case LI_YUV:
        PerPixel(s, d, w, h, 3, 3, [](const uint8_t* p, uint8_t* q) {
          const Yuv c = FromRgb(p[2], p[1], p[0]);
          q[0] = static_cast<uint8_t>(c.y);
          q[1] = static_cast<uint8_t>(c.u);
          q[2] = static_cast<uint8_t>(c.v);
        });
        return LI_OK;
      case LI_RGB:
        PerPixel(s, d, w, h, 3, 3, [](const uint8_t* p, uint8_t* q) {
          // The three bytes are held in locals before any store, so the swap also works when
          // source and destination are the same image.
          const uint8_t b = p[0], g = p[1], r = p[2];
          q[0] = r;
          q[1] = g;
          q[2] = b;
        });
        return LI_OK;
      case LI_RGB565:
        PerPixel(s, d, w, h, 3, 2, [](const uint8_t* p, uint8_t* q) { Put565(q, p[2], p[1], p[0]); });
        return LI_OK;
      case LI_GREY:
        PerPixel(s, d, w, h, 3, 1,
                 [](const uint8_t* p, uint8_t* q) { q[0] = static_cast<uint8_t>(LumaOf(p[2], p[1], p[0])); });
        return LI_OK;
      case LI_YUV422P:
        BgrTo422Planes(s, d, w, h);
        return LI_OK;
      case LI_Y8U4V4:
        BgrToGroups8(s, d, w, h);
        return LI_OK;
      case LI_YUV420P:
      case LI_NV12:
      case LI_NV21:
        BgrTo420(s, d, to, w, h);
        return LI_OK;
      default:
        // The two-pixel layouts share one routine and differ just in byte positions; a code
        // without such a layout is reported as an error.
        if (PairLayoutOf(to, &pl)) {
          BgrToPairs(s, d, pl, w, h);
          return LI_OK;
        }
        return LI_ERR_FORMAT;
    }
  }
  if (to == LI_RGB565 && from == LI_RGB) {
    PerPixel(s, d, w, h, 3, 2, [](const uint8_t* p, uint8_t* q) { Put565(q, p[0], p[1], p[2]); });
    return LI_OK;
  }
  if (to != LI_BGR) return LI_ERR_FORMAT;
  switch (from) {
    case LI_YUV:
      PerPixel(s, d, w, h, 3, 3, [](const uint8_t* p, uint8_t* q) { PutBgr(q, p[0], ChromaOf(p[1], p[2])); });
      return LI_OK;
    case LI_RGB:
      PerPixel(s, d, w, h, 3, 3, [](const uint8_t* p, uint8_t* q) {
        // Reads the whole pixel first, as in the opposite swap, so working in place does not lose
        // the first byte.
        const uint8_t r = p[0], g = p[1], b = p[2];
        q[0] = b;
        q[1] = g;
        q[2] = r;
      });
      return LI_OK;
    case LI_RGB565:
      PerPixel(s, d, w, h, 2, 3, [](const uint8_t* p, uint8_t* q) {
        const uint32_t v = p[0] | (p[1] << 8);
        // Masking to 8 bits drops the bits of the neighbouring channels. The low bits stay zero:
        // 0xFC00 gives blue 0, green 128 and red 248, so full red does not return to 255.
        q[0] = static_cast<uint8_t>((v << 3) & 0xFF);
        q[1] = static_cast<uint8_t>((v >> 5 << 2) & 0xFF);
        q[2] = static_cast<uint8_t>((v >> 11) << 3);
      });
      return LI_OK;
    case LI_Y8U4V4:
      Groups8ToBgr(s, d, w, h);
      return LI_OK;
    case LI_YUV422P:
    case LI_YUV420P:
    case LI_NV12:
    case LI_NV21:
      // The four planar formats share a routine that selects chroma rows and byte order from the
      // code.
      PlanarToBgr(s, d, from, w, h);
      return LI_OK;
    default:
      if (PairLayoutOf(from, &pl)) {
        PairsToBgr(s, d, pl, w, h);
        return LI_OK;
      }
      return LI_ERR_FORMAT;
  }
}

void liImgDownsample(const LiImage* src_in, const LiImage* dst_in, int32_t dx, int32_t dy) {
  // dx and dy are source pixels per output pixel. The output size comes from the destination, so
  // the source must cover w * dx by h * dy.
  LiImage s = *src_in, d = *dst_in;
  liImgSetPlanes(&s);
  liImgSetPlanes(&d);
  const LiFormat from = static_cast<LiFormat>(s.format);
  const int32_t w = static_cast<int32_t>(d.width), h = static_cast<int32_t>(d.height);
  // Writes Y, U and V as three bytes, so the branches that use it need a destination with three
  // bytes per pixel.
  auto put = [&](int32_t x, int32_t y, uint32_t yuv) {
    uint8_t* q = li::PackedRow(d, y) + 3 * x;
    q[0] = static_cast<uint8_t>(yuv >> 16);
    q[1] = static_cast<uint8_t>(yuv >> 8);
    q[2] = static_cast<uint8_t>(yuv);
  };
  if (from == LI_YUYV && static_cast<LiFormat>(d.format) == LI_YUYV) {
    if (dx == 1 && dy == 1) {
      liImgCopy(&s, &d);
      return;
    }
    // An output pair covers 2 * dx by dy source pixels, which gives n luma samples for each of Y0
    // and Y1 and n samples each of U and V. One divisor therefore serves all four; it requires dx
    // and dy of at least 1.
    const int32_t n = dx * dy;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* q = li::PackedRow(d, y);
      for (int32_t k = 0; k < (w >> 1); ++k, q += 4) {
        int32_t y0 = 0, y1 = 0, u = 0, v = 0;
        for (int32_t r = 0; r < dy; ++r) {
          const uint8_t* p = li::PackedRow(s, y * dy + r) + 4 * k * dx;
          for (int32_t i = 0; i < dx; ++i, p += 4) {
            // Pixels 2i and 2i + 1 of the area: the first dx go to Y0.
            const int32_t a = p[0], b = p[2];
            // An odd dx splits a source pair between the two outputs. With dx = 3, pixels 0 to 2
            // go to Y0 and 3 to 5 to Y1, so the middle pair gives one to each.
            if (2 * i < dx) y0 += a; else y1 += a;
            if (2 * i + 1 < dx) y0 += b; else y1 += b;
            u += p[1];
            v += p[3];
          }
        }
        // The division drops the remainder, so averages round down.
        q[0] = static_cast<uint8_t>(y0 / n);
        q[1] = static_cast<uint8_t>(u / n);
        q[2] = static_cast<uint8_t>(y1 / n);
        q[3] = static_cast<uint8_t>(v / n);
      }
    }
    return;
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Takes the top left pixel of the area without averaging.
      const int32_t sx = x * dx, sy = y * dy;
      switch (from) {
        case LI_YUYV: {
          const uint8_t* p = li::PackedRow(s, sy) + 4 * (sx / 2);
          // sx / 2 finds the source pair, and the parity of sx picks its first or second luma byte
          // at offset 0 or 2.
          put(x, y, (static_cast<uint32_t>(p[2 * (sx % 2)]) << 16) | (p[1] << 8) | p[3]);
          break;
        }
        case LI_YUV422P:
          put(x, y, (static_cast<uint32_t>(li::PlaneRow(s, 0, sy)[sx]) << 16) |
                        (li::PlaneRow(s, 1, sy)[sx / 2] << 8) | li::PlaneRow(s, 2, sy)[sx / 2]);
          break;
        case LI_NV21: {
          const uint8_t* pair = li::PlaneRow(s, 1, sy / 2) + 2 * (sx / 2);
          // V comes first in this format, so the pair is read in reverse to put U in the middle
          // byte.
          put(x, y, (static_cast<uint32_t>(li::PlaneRow(s, 0, sy)[sx]) << 16) | (pair[1] << 8) | pair[0]);
          break;
        }
        case LI_RGB:
        case LI_RGB565:
        case LI_BGR: {
          uint32_t rgb = liImgGetPixel(&s, sx, sy), yuv;
          // liRgbToYuv expects red in bits 16 to 23, so the outer two bytes of an LI_BGR pixel
          // value are exchanged first.
          if (from == LI_BGR) rgb = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | (rgb >> 16);
          liRgbToYuv(rgb, &yuv);
          put(x, y, yuv);
          break;
        }
        default:
          // Remaining formats pass the pixel value through unchanged, with no colour conversion.
          liImgSetPixel(&d, x, y, liImgGetPixel(&s, sx, sy));
          break;
      }
    }
}

}  // extern "C"

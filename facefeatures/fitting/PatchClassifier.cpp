#include "fitting/PatchClassifier.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FCX_ROW_VECTORS 1
#endif

#include "fitting/FastMath.h"
#include "imagecore/IntegralRow16.h"

// A stump as the vector path reads it: bins, thresholds and feature in one
// record.
struct fcx_stump_record {
  int16_t bins[FCX_BINS];
  int32_t lo, hi, scale;
  int32_t top;  // see TopOf
  int32_t x, y, w, h;
};

namespace {

// A block's windows with each row padded to a multiple of 16 values, so
// that the vector paths read and write whole groups.
constexpr int32_t kPadded = 2048;

uintptr_t AlignUp(uintptr_t p, uintptr_t to) { return (p + to - 1) & ~(to - 1); }

// A stump's sort: 0 an unknown feature type; 1-4 the type; 5-8 types 1-4
// whose value comes out exact from plane values taken modulo 2^16, pixels
// being 8-bit: for types 1, 2 and 4 a difference of two sums of at most 128
// pixels, which fits 16 signed bits; for type 3 the whole and the middle
// sums, each of at most 257, which fit 16 unsigned bits (a side past 255,
// which no loaded shape has, never does). Without branches: the types come
// in any order.
inline unsigned char SortOf(const fcx_feature* f) {
  const int32_t w = f->w & 0xFF, h = f->h & 0xFF, left = w / 2, right = w - left, top = h / 2, bottom = h - top;
  constexpr int32_t kSigned = 32767 / 255, kUnsigned = 65535 / 255;
  const unsigned sides = static_cast<uint32_t>(f->w | f->h) <= 0xFFu;
  const unsigned fits = static_cast<unsigned>((left * h <= kSigned) & (right * h <= kSigned)) |
                        static_cast<unsigned>((w * top <= kSigned) & (w * bottom <= kSigned)) << 1 |
                        static_cast<unsigned>(w * h <= kUnsigned) << 2 |
                        static_cast<unsigned>((left * top + right * bottom <= kSigned) &
                                              (right * top + left * bottom <= kSigned))
                            << 3;
  const unsigned type = static_cast<unsigned>(f->type) - 1;
  const unsigned known = type < 4;
  return static_cast<unsigned char>(known * (type + 1 + 4 * (sides & (fits >> (type & 3)))));
}

// Where BinOf's bins can be had by clamping: the highest v for which
// (v - lo) * scale stays below 2^31, if the bin there is 31, every
// (v - lo) * scale of a v up to hi stays below 2^32 (so that past that v
// the bin is 31 too) and the range is not empty. Then BinOf(v) is
// ((min(max(v, lo), top) - lo) * scale) >> 26 for every v: 0 at or below
// lo, 31 at or above hi, the scaled bin between. Otherwise lo.
int32_t TopOf(int32_t lo, int32_t hi, int32_t scale) {
  if (lo >= hi || scale <= 0) return lo;
  const int64_t range = int64_t{hi} - lo;
  if (range * scale >= int64_t{1} << 32) return lo;
  const int64_t below = std::min<int64_t>(range, int64_t{INT32_MAX} / scale);
  if ((below * scale) >> 26 != FCX_BINS - 1) return lo;
  return static_cast<int32_t>(lo + below);
}

// A stump's sort: its feature's, except that a stump of a known type whose
// bins cannot be had by clamping (see TopOf) goes to sorts 9-12 by type,
// on the plane's values.
inline unsigned char SortOf(const fcx_stump* stump) {
  const unsigned char sort = SortOf(stump->feature);
  if (sort == 0 || TopOf(stump->lo, stump->hi, stump->scale) != stump->lo) return sort;
  return static_cast<unsigned char>(9 + (sort - 1) % 4);
}

// The records of stumps[0 .. count - 1] into out, those of each sort
// together in the sorts' order (sort k's count in counts[k]), each sort's in
// the stumps' order.
void SortedRecords(fcx_stump* const* stumps, int32_t count, fcx_stump_record* out, int32_t* counts) {
  for (int32_t k = 0; k < FCX_STUMP_SORTS; ++k) counts[k] = 0;
  for (int32_t i = 0; i < count; ++i) ++counts[SortOf(stumps[i])];
  int32_t at[FCX_STUMP_SORTS] = {};
  for (int32_t k = 1; k < FCX_STUMP_SORTS; ++k) at[k] = at[k - 1] + counts[k - 1];
  for (int32_t i = 0; i < count; ++i) {
    const fcx_stump* s = stumps[i];
    const fcx_feature* f = s->feature;
    fcx_stump_record& r = out[at[SortOf(s)]++];
    std::memcpy(r.bins, s->bins, sizeof r.bins);
    r.lo = s->lo, r.hi = s->hi, r.scale = s->scale;
    r.x = f->x, r.y = f->y, r.w = f->w, r.h = f->h;
    r.top = TopOf(s->lo, s->hi, s->scale);
  }
}

// 32-bit products that wrap, as the classifier's arithmetic expects.
int32_t WrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The stump's bin of a normalised feature value v.
inline int32_t BinOf(const fcx_stump* stump, int32_t v) {
  if (v >= stump->hi) return FCX_BINS - 1;
  if (v <= stump->lo) return 0;
  const uint32_t above = static_cast<uint32_t>(v) - static_cast<uint32_t>(stump->lo);
  const int32_t bin = WrapMul(static_cast<int32_t>(above), stump->scale) >> 26;
  // Truncated lo, hi and scale can carry a value just below hi past 2^31.
  return bin < 0 || bin >= FCX_BINS ? FCX_BINS - 1 : bin;
}

// Window sums are taken modulo 2^32, as fcx_rect_sum takes them.
inline uint32_t At(const int32_t* row, int32_t x) { return static_cast<uint32_t>(row[x]); }
inline uint32_t Rect(const int32_t* top, const int32_t* bottom, int32_t x0, int32_t x1) {
  return At(bottom, x1) - At(top, x1) - At(bottom, x0) + At(top, x0);
}

// One stump over a row of windows; the feature's type is fixed per call.
template <int32_t kType>
void StumpOverRow(const fcx_stump* stump, int32_t* const* I, int32_t y, const int32_t* xs, const int32_t* ns,
                  int32_t count, int32_t* totals) {
  const fcx_feature* f = stump->feature;
  const int32_t top = y + f->y, w = f->w, h = f->h;
  // Another type reads no plane, so not even its rows are looked up.
  const int32_t* r0 = kType ? I[top] : nullptr;
  const int32_t* rm = kType ? I[top + h / 2] : nullptr;
  const int32_t* r1 = kType ? I[top + h] : nullptr;
  const int16_t* bins = stump->bins;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t x = xs[k] + f->x;
    uint32_t value = 0;
    if (kType == 1) {
      const int32_t mx = x + w / 2;
      value = Rect(r0, r1, x, mx) - Rect(r0, r1, mx, x + w);
    } else if (kType == 2) {
      value = Rect(r0, rm, x, x + w) - Rect(rm, r1, x, x + w);
    } else if (kType == 3) {
      const int32_t a = x + ((w * 1365) >> 12), b = x + ((w * 1365) >> 11);
      value = Rect(r0, r1, x, x + w) - 2 * Rect(r0, r1, a, b);
    } else if (kType == 4) {
      const int32_t mx = x + w / 2;
      value = Rect(r0, rm, x, mx) + Rect(rm, r1, mx, x + w) - Rect(r0, rm, mx, x + w) - Rect(rm, r1, x, mx);
    }
    totals[k] += bins[BinOf(stump, WrapMul(static_cast<int32_t>(value), ns[k]))];
  }
}

// body(std::integral_constant<int32_t, type>) for each stump, type 0 for
// an unknown one.
template <typename Body>
void EachStumpByType(const fcx_patch_classifier* classifier, Body&& body) {
  for (int32_t i = 0; i < classifier->stump_count; ++i) {
    const fcx_stump* stump = classifier->stumps[i];
    switch (stump->feature->type) {
      case 1: body(stump, std::integral_constant<int32_t, 1>{}); break;
      case 2: body(stump, std::integral_constant<int32_t, 2>{}); break;
      case 3: body(stump, std::integral_constant<int32_t, 3>{}); break;
      case 4: body(stump, std::integral_constant<int32_t, 4>{}); break;
      default: body(stump, std::integral_constant<int32_t, 0>{}); break;
    }
  }
}

void ScalarRow(const fcx_patch_classifier* classifier, int32_t* const* I, int32_t y, const int32_t* xs,
               const int32_t* ns, int32_t count, int32_t* totals) {
  EachStumpByType(classifier, [&](const fcx_stump* stump, auto type) {
    StumpOverRow<decltype(type)::value>(stump, I, y, xs, ns, count, totals);
  });
}

#if defined(FCX_ROW_VECTORS)
// Eight neighbouring windows at once, in AVX2's 32-bit lanes: the same
// wrapping integer arithmetic as the scalar path, so the same scores.
#define FCX_AVX2 __attribute__((target("avx2")))

FCX_AVX2 inline __m256i Load8(const int32_t* row, int32_t x) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
}

FCX_AVX2 inline __m256i Rect8(const int32_t* top, const int32_t* bottom, int32_t x0, int32_t x1) {
  return _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(Load8(bottom, x1), Load8(top, x1)), Load8(bottom, x0)),
                          Load8(top, x0));
}

// bins[bin] for eight bins 0..31: the 32 int16 values are 16 pairs in two
// registers; a lane picks its pair, then its half, sign-extended.
FCX_AVX2 inline __m256i Lookup8(__m256i low_pairs, __m256i high_pairs, __m256i bin) {
  const __m256i pair = _mm256_srli_epi32(bin, 1);
  const __m256i upper = _mm256_cmpgt_epi32(pair, _mm256_set1_epi32(7));
  const __m256i both = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low_pairs, pair),
                                          _mm256_permutevar8x32_epi32(high_pairs, pair), upper);
  // An even bin is the pair's low half (little-endian): shift it up first.
  const __m256i up = _mm256_slli_epi32(_mm256_andnot_si256(bin, _mm256_set1_epi32(1)), 4);
  return _mm256_srai_epi32(_mm256_sllv_epi32(both, up), 16);
}

// count >= 8; a count that is no multiple of 8 ends with the eight
// windows that end the row, of which only those not yet done add.
template <int32_t kType>
FCX_AVX2 void StumpOverRow8(const fcx_stump* stump, int32_t* const* I, int32_t y, int32_t first_x, const int32_t* ns,
                            int32_t count, int32_t* totals) {
  const fcx_feature* f = stump->feature;
  const int32_t top = y + f->y, w = f->w, h = f->h;
  const int32_t* r0 = kType ? I[top] : nullptr;
  const int32_t* rm = kType ? I[top + h / 2] : nullptr;
  const int32_t* r1 = kType ? I[top + h] : nullptr;
  const __m256i low_pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stump->bins));
  const __m256i high_pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stump->bins + 16));
  const __m256i lo = _mm256_set1_epi32(stump->lo), hi = _mm256_set1_epi32(stump->hi);
  const __m256i scale = _mm256_set1_epi32(stump->scale), last = _mm256_set1_epi32(FCX_BINS - 1);
  const int32_t whole = count & ~7;
  for (int32_t k = 0; k < count; k += 8) {
    // The last, partial eight: back to the row's end, adding only the new.
    __m256i keep = _mm256_set1_epi32(-1);
    if (k == whole) {
      keep = _mm256_cmpgt_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(7 - (count - whole)));
      k = count - 8;
    }
    const int32_t x = first_x + k + f->x;
    __m256i value = _mm256_setzero_si256();
    if (kType == 1) {
      const int32_t mx = x + w / 2;
      value = _mm256_sub_epi32(Rect8(r0, r1, x, mx), Rect8(r0, r1, mx, x + w));
    } else if (kType == 2) {
      value = _mm256_sub_epi32(Rect8(r0, rm, x, x + w), Rect8(rm, r1, x, x + w));
    } else if (kType == 3) {
      const int32_t a = x + ((w * 1365) >> 12), b = x + ((w * 1365) >> 11);
      const __m256i middle = Rect8(r0, r1, a, b);
      value = _mm256_sub_epi32(_mm256_sub_epi32(Rect8(r0, r1, x, x + w), middle), middle);
    } else if (kType == 4) {
      const int32_t mx = x + w / 2;
      value = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(Rect8(r0, rm, x, mx), Rect8(rm, r1, mx, x + w)),
                                                Rect8(r0, rm, mx, x + w)),
                               Rect8(rm, r1, x, mx));
    }
    const __m256i v = _mm256_mullo_epi32(value, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ns + k)));
    // Above lo: the scaled bin, any overflow into bin 31; at or below lo: 0;
    // at or above hi: 31.
    const __m256i scaled = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(v, lo), scale), 26);
    __m256i bin = _mm256_and_si256(_mm256_min_epu32(scaled, last), _mm256_cmpgt_epi32(v, lo));
    bin = _mm256_blendv_epi8(last, bin, _mm256_cmpgt_epi32(hi, v));
    __m256i* out = reinterpret_cast<__m256i*>(totals + k);
    _mm256_storeu_si256(out, _mm256_add_epi32(_mm256_loadu_si256(out),
                                              _mm256_and_si256(Lookup8(low_pairs, high_pairs, bin), keep)));
    if (k == count - 8) break;
  }
}

void VectorRow(const fcx_patch_classifier* classifier, int32_t* const* I, int32_t y, int32_t first_x,
               const int32_t* ns, int32_t count, int32_t* totals) {
  EachStumpByType(classifier, [&](const fcx_stump* stump, auto type) {
    StumpOverRow8<decltype(type)::value>(stump, I, y, first_x, ns, count, totals);
  });
}

// Sixteen neighbouring windows at once in AVX-512's lanes, the same
// arithmetic again; a classifier's stumps go over a few groups of a block
// at a time, whose totals and factors stay in registers meanwhile.
#define FCX_AVX512 __attribute__((target("avx512f,avx512vl,avx512bw")))
// GCC 12's AVX-512 header fills unused results with a value it then calls
// uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Groups of 16 windows on one plane whose rows lie `down` values apart and
// whose columns `across` apart (a plane: its row length and 1; a
// transposed tile: 1 and its height). Group g's first window has its
// corner at base + at[g]; its factors and totals are at ns + slot[g] and
// totals + slot[g]; masks[g] marks the lanes scored (0: none). Where the
// plane's values are also at hand modulo 2^16, half the bytes a load, they
// are at base16 + at16[g], their rows down16 apart (base16 null: not).
struct Groups16 {
  int32_t count;
  const int32_t* base;
  int32_t down, across;
  const int32_t* at;
  const int32_t* slot;
  const __mmask16* masks;
  const int32_t* ns;
  int32_t* totals;
  const uint16_t* base16 = nullptr;
  int32_t down16 = 0;
  const int32_t* at16 = nullptr;
  // Whether every lane of every group, live or not, reads values that lie
  // in memory (on the plane or the copy, whatever they hold).
  bool whole = false;
};

// A feature's corners as fixed offsets from a window's corner, in one
// layout of groups.
struct Corners16 {
  int32_t r0, rm, r1, x, mx, x1, a, b;
};

Corners16 CornersOf(const fcx_stump_record& f, int32_t down, int32_t across) {
  const int32_t w = f.w, h = f.h;
  return {f.y * down,
          (f.y + h / 2) * down,
          (f.y + h) * down,
          f.x * across,
          (f.x + w / 2) * across,
          (f.x + w) * across,
          (f.x + ((w * 1365) >> 12)) * across,
          (f.x + ((w * 1365) >> 11)) * across};
}

// A group's sixteen lanes on the plane's values (32 bits) and on their
// 16-bit copy: loads, sums and differences, and the widening to 32 bits
// of a result that fits 16 bits signed or unsigned.
struct Lanes32 {
  using Value = const int32_t;
  FCX_AVX512 static __m512i Load(__mmask16 m, const int32_t* p) { return _mm512_maskz_loadu_epi32(m, p); }
  FCX_AVX512 static __m512i Add(__m512i a, __m512i b) { return _mm512_add_epi32(a, b); }
  FCX_AVX512 static __m512i Sub(__m512i a, __m512i b) { return _mm512_sub_epi32(a, b); }
  FCX_AVX512 static __m512i Signed(__m512i v) { return v; }
  FCX_AVX512 static __m512i Unsigned(__m512i v) { return v; }
};

struct Lanes16 {
  using Value = const uint16_t;
  FCX_AVX512 static __m256i Load(__mmask16 m, const uint16_t* p) { return _mm256_maskz_loadu_epi16(m, p); }
  FCX_AVX512 static __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  FCX_AVX512 static __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
  FCX_AVX512 static __m512i Signed(__m256i v) { return _mm512_cvtepi16_epi32(v); }
  FCX_AVX512 static __m512i Unsigned(__m256i v) { return _mm512_cvtepu16_epi32(v); }
};

// The same where all sixteen lanes' values lie in memory that may be read
// (see Groups16::whole): plain loads, which some processors take at twice
// the rate of masked ones.
struct Lanes32Whole : Lanes32 {
  FCX_AVX512 static __m512i Load(__mmask16, const int32_t* p) { return _mm512_loadu_si512(p); }
};

struct Lanes16Whole : Lanes16 {
  FCX_AVX512 static __m256i Load(__mmask16, const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
};

// The feature values of a group's windows, its lanes m only (every lane
// with the Whole lanes' loads, the others' values unused). Sums and
// differences are taken in another order than fcx_feature_value's, the
// same modulo 2^32; on the 16-bit copy (Lanes16) for a feature of sorts
// 5-8 (see SortOf) only, whose value (for type 3, each of whose two sums)
// the 16-bit sums then give exact.
template <int32_t kType, typename Lanes>
FCX_AVX512 __attribute__((always_inline)) inline __m512i Value16(typename Lanes::Value* p, __mmask16 m,
                                                                 const Corners16& o) {
  using L = Lanes;
  auto at = [&](ptrdiff_t d) FCX_AVX512 { return L::Load(m, p + d); };
  // Down a column: bottom minus top.
  auto span = [&](ptrdiff_t top, ptrdiff_t bottom, ptrdiff_t c) FCX_AVX512 {
    return L::Sub(at(bottom + c), at(top + c));
  };
  if (kType == 1) {
    // Left half minus right half: 2 middle - left - right.
    const auto middle = span(o.r0, o.r1, o.mx);
    return L::Signed(L::Sub(L::Sub(L::Add(middle, middle), span(o.r0, o.r1, o.x)), span(o.r0, o.r1, o.x1)));
  }
  if (kType == 2) {
    // Top half minus bottom half, across each row: 2 middle - top - bottom.
    const auto top = L::Sub(at(o.r0 + o.x1), at(o.r0 + o.x));
    const auto middle = L::Sub(at(o.rm + o.x1), at(o.rm + o.x));
    const auto bottom = L::Sub(at(o.r1 + o.x1), at(o.r1 + o.x));
    return L::Signed(L::Sub(L::Sub(L::Add(middle, middle), top), bottom));
  }
  if (kType == 3) {
    // The whole less twice the middle: each sum fits where their
    // difference may not.
    const __m512i whole = L::Unsigned(L::Sub(span(o.r0, o.r1, o.x1), span(o.r0, o.r1, o.x)));
    const __m512i inner = L::Unsigned(L::Sub(span(o.r0, o.r1, o.b), span(o.r0, o.r1, o.a)));
    return _mm512_sub_epi32(_mm512_sub_epi32(whole, inner), inner);
  }
  if (kType == 4) {
    // Each row's x + x1 - 2 mx; then the top's and bottom's less twice
    // the middle's.
    auto row = [&](ptrdiff_t r) FCX_AVX512 {
      const auto middle = at(r + o.mx);
      return L::Sub(L::Add(at(r + o.x), at(r + o.x1)), L::Add(middle, middle));
    };
    const auto middle = row(o.rm);
    return L::Signed(L::Sub(L::Add(row(o.r0), row(o.r1)), L::Add(middle, middle)));
  }
  return _mm512_setzero_si512();
}

// The stumps of one feature type over kGroups groups whose totals and
// factors stay in registers: a group-stump then costs the loads of its
// feature's corners alone; from the 16-bit values with kShort, whose rows
// lie down values apart (else the plane's); every lane read with kWhole;
// the bins by clamping with kClamp (stumps whose TopOf is above lo), else
// as BinOf takes them. Every lane adds its bin, in the group's mask or not:
// the caller keeps the masked lanes' sums alone, so that the loop holds no
// mask but the loads'.
// Inlined however many kernels use it: a call a stump costs more than the
// stump.
template <int32_t kType, int kGroups, bool kShort, bool kWhole, bool kClamp = true>
FCX_AVX512 __attribute__((always_inline)) inline void StumpsOverBatch(const fcx_stump_record* stumps, int32_t n,
                                                                      int32_t down, int32_t across,
                                                                      const int32_t* const* p,
                                                                      const uint16_t* const* p16, const __mmask16* m,
                                                                      const __m512i* ns, __m512i* totals) {
  using L16 = std::conditional_t<kWhole, Lanes16Whole, Lanes16>;
  using L32 = std::conditional_t<kWhole, Lanes32Whole, Lanes32>;
  const __m512i last = _mm512_set1_epi32(FCX_BINS - 1);
  for (int32_t i = 0; i < n; ++i) {
    const fcx_stump_record& s = stumps[i];
    const Corners16 corners = CornersOf(s, down, across);
    // The bins as a 32-entry table of two registers.
    const __m512i low = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.bins)));
    const __m512i high = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.bins + 16)));
    const __m512i lo = _mm512_set1_epi32(s.lo), scale = _mm512_set1_epi32(s.scale);
    const __m512i top = _mm512_set1_epi32(s.top), hi = _mm512_set1_epi32(s.hi);
#pragma GCC unroll 8
    for (int g = 0; g < kGroups; ++g) {
      __m512i value;
      if constexpr (kShort) value = Value16<kType, L16>(p16[g], m[g], corners);
      else value = Value16<kType, L32>(p[g], m[g], corners);
      __m512i bin;
      if constexpr (kClamp) {
        const __m512i v = _mm512_max_epi32(_mm512_min_epi32(_mm512_mullo_epi32(value, ns[g]), top), lo);
        bin = _mm512_srai_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(v, lo), scale), 26);
      } else {
        const __m512i v = _mm512_mullo_epi32(value, ns[g]);
        // As BinOf: at or above hi 31; else at or below lo 0; else the
        // scaled bin, any overflow into 31.
        const __m512i scaled = _mm512_srai_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(v, lo), scale), 26);
        bin = _mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(v, lo), _mm512_min_epu32(scaled, last));
        bin = _mm512_mask_mov_epi32(bin, _mm512_cmpge_epi32_mask(v, hi), last);
      }
      totals[g] = _mm512_add_epi32(totals[g], _mm512_permutex2var_epi32(low, bin, high));
    }
  }
}

// A classifier's stump records, sorted (their bins add up in any order),
// over kGroups groups from the list's first; kWhole: the list's whole.
template <int kGroups, bool kWhole>
FCX_AVX512 void ClassifierOverBatch(const fcx_stump_record* records, const int32_t* counts, const Groups16& list,
                                    const int32_t* first) {
  const int32_t* p[kGroups];
  const uint16_t* p16[kGroups] = {};
  __mmask16 m[kGroups];
  __m512i ns[kGroups], totals[kGroups];
  for (int g = 0; g < kGroups; ++g) {
    p[g] = list.base + list.at[first[g]];
    if (list.base16) p16[g] = list.base16 + list.at16[first[g]];
    m[g] = list.masks[first[g]];
    ns[g] = _mm512_loadu_si512(list.ns + list.slot[first[g]]);
    totals[g] = _mm512_setzero_si512();
  }
  const int32_t down = list.down, across = list.across;
  const fcx_stump_record* r = records;
  // An unknown type's value is 0, whatever its bins' clamping.
  StumpsOverBatch<0, kGroups, false, kWhole, false>(r, counts[0], down, across, p, p16, m, ns, totals);
  StumpsOverBatch<1, kGroups, false, kWhole>(r += counts[0], counts[1], down, across, p, p16, m, ns, totals);
  StumpsOverBatch<2, kGroups, false, kWhole>(r += counts[1], counts[2], down, across, p, p16, m, ns, totals);
  StumpsOverBatch<3, kGroups, false, kWhole>(r += counts[2], counts[3], down, across, p, p16, m, ns, totals);
  StumpsOverBatch<4, kGroups, false, kWhole>(r += counts[3], counts[4], down, across, p, p16, m, ns, totals);
  r += counts[4];
  if (list.base16) {
    const int32_t down16 = list.down16;
    StumpsOverBatch<1, kGroups, true, kWhole>(r, counts[5], down16, across, p, p16, m, ns, totals);
    StumpsOverBatch<2, kGroups, true, kWhole>(r += counts[5], counts[6], down16, across, p, p16, m, ns, totals);
    StumpsOverBatch<3, kGroups, true, kWhole>(r += counts[6], counts[7], down16, across, p, p16, m, ns, totals);
    StumpsOverBatch<4, kGroups, true, kWhole>(r += counts[7], counts[8], down16, across, p, p16, m, ns, totals);
  } else {
    StumpsOverBatch<1, kGroups, false, kWhole>(r, counts[5], down, across, p, p16, m, ns, totals);
    StumpsOverBatch<2, kGroups, false, kWhole>(r += counts[5], counts[6], down, across, p, p16, m, ns, totals);
    StumpsOverBatch<3, kGroups, false, kWhole>(r += counts[6], counts[7], down, across, p, p16, m, ns, totals);
    StumpsOverBatch<4, kGroups, false, kWhole>(r += counts[7], counts[8], down, across, p, p16, m, ns, totals);
  }
  r += counts[8];
  StumpsOverBatch<1, kGroups, false, kWhole, false>(r, counts[9], down, across, p, p16, m, ns, totals);
  StumpsOverBatch<2, kGroups, false, kWhole, false>(r += counts[9], counts[10], down, across, p, p16, m, ns, totals);
  StumpsOverBatch<3, kGroups, false, kWhole, false>(r += counts[10], counts[11], down, across, p, p16, m, ns, totals);
  StumpsOverBatch<4, kGroups, false, kWhole, false>(r += counts[11], counts[12], down, across, p, p16, m, ns, totals);
  // The sums of the lanes in a group's mask to its totals; the others keep
  // theirs.
  for (int g = 0; g < kGroups; ++g) {
    int32_t* to = list.totals + list.slot[first[g]];
    const __m512i before = _mm512_loadu_si512(to);
    _mm512_storeu_si512(to, _mm512_mask_add_epi32(before, m[g], before, totals[g]));
  }
}

// Groups whose totals stay in registers (more spill them); twice as many
// where the loads need no masks.
template <bool kWhole>
constexpr int kBatch = kWhole ? 8 : 4;

template <bool kWhole>
FCX_AVX512 void RecordsOverList(const fcx_stump_record* records, const int32_t* counts, const Groups16& list,
                                const int32_t* groups, int32_t n) {
  int32_t g = 0;
  for (; g + kBatch<kWhole> <= n; g += kBatch<kWhole>)
    ClassifierOverBatch<kBatch<kWhole>, kWhole>(records, counts, list, groups + g);
  if (kWhole && n - g >= 4) {
    ClassifierOverBatch<4, kWhole>(records, counts, list, groups + g);
    g += 4;
  }
  switch (n - g) {
    case 3: ClassifierOverBatch<3, kWhole>(records, counts, list, groups + g); break;
    case 2: ClassifierOverBatch<2, kWhole>(records, counts, list, groups + g); break;
    case 1: ClassifierOverBatch<1, kWhole>(records, counts, list, groups + g); break;
    default: break;
  }
}

// Sorted records over the groups of both lists with a lane to score.
FCX_AVX512 void RecordsOverGroups(const fcx_stump_record* records, const int32_t* counts,
                                  const Groups16* const* lists, const int32_t (*scored)[kPadded / 16],
                                  const int32_t* n) {
  for (int l = 0; l < 2; ++l) {
    if (lists[l]->whole) RecordsOverList<true>(records, counts, *lists[l], scored[l], n[l]);
    else RecordsOverList<false>(records, counts, *lists[l], scored[l], n[l]);
  }
}

// Stumps of a classifier not yet loaded sorted at once; a longer one goes
// in parts.
constexpr int32_t kSortedStumps = 64;

// Asks for a loaded classifier's records to be brought into the cache.
inline void PrefetchRecords(const fcx_patch_classifier* classifier) {
  if (!classifier->sorted) return;
  const char* from = reinterpret_cast<const char*>(classifier->records);
  const char* to = reinterpret_cast<const char*>(classifier->records + classifier->stump_count);
  for (const char* at = from; at < to; at += 64) __builtin_prefetch(at);
}

// A classifier over the groups of both lists with a lane to score.
FCX_AVX512 void ClassifierOverGroups(const fcx_patch_classifier* classifier, const Groups16& across,
                                     const Groups16& down) {
  PrefetchRecords(classifier);
  const Groups16* lists[2] = {&across, &down};
  int32_t scored[2][kPadded / 16], n[2] = {};
  for (int l = 0; l < 2; ++l)
    for (int32_t g = 0; g < lists[l]->count; ++g)
      if (lists[l]->masks[g]) scored[l][n[l]++] = g;
  if (!n[0] && !n[1]) return;
  if (classifier->sorted) {
    RecordsOverGroups(classifier->records, classifier->sort_counts, lists, scored, n);
    return;
  }
  fcx_stump_record records[kSortedStumps];
  int32_t counts[FCX_STUMP_SORTS];
  for (int32_t from = 0; from < classifier->stump_count; from += kSortedStumps) {
    const int32_t count = classifier->stump_count - from < kSortedStumps ? classifier->stump_count - from
                                                                          : kSortedStumps;
    SortedRecords(classifier->stumps + from, count, records, counts);
    RecordsOverGroups(records, counts, lists, scored, n);
  }
}

#pragma GCC diagnostic pop

// 2 with AVX-512, 1 with AVX2, 0 without either.
int VectorWidthHere() {
  __builtin_cpu_init();  // this may run before the runtime's own start-up code
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw"))
    return 2;
  return __builtin_cpu_supports("avx2") ? 1 : 0;
}

int g_vector_width = VectorWidthHere();
#else
int g_vector_width = 0;
#endif

}  // namespace

extern "C" size_t fcx_gray_size(int32_t width, int32_t height) {
  return sizeof(fcx_gray) + sizeof(unsigned char*) * height + static_cast<size_t>(width) * height;
}

extern "C" fcx_gray* fcx_gray_init(void* block, int32_t width, int32_t height) {
  auto* plane = static_cast<fcx_gray*>(block);
  plane->width = width;
  plane->height = height;
  plane->rows = reinterpret_cast<unsigned char**>(plane + 1);
  auto* pixels = reinterpret_cast<unsigned char*>(plane->rows + height);
  for (int32_t y = 0; y < height; ++y) plane->rows[y] = pixels + static_cast<ptrdiff_t>(y) * width;
  return plane;
}

extern "C" size_t fcx_integral_size(int32_t width, int32_t height) {
  return sizeof(fcx_integral) + sizeof(int32_t*) * (height + 1) + 4 * static_cast<size_t>(width + 1) * (height + 1);
}

extern "C" fcx_integral* fcx_integral_init(void* block, int32_t width, int32_t height) {
  auto* plane = static_cast<fcx_integral*>(block);
  plane->width = width + 1;
  plane->height = height + 1;
  plane->rows = reinterpret_cast<int32_t**>(plane + 1);
  auto* values = reinterpret_cast<int32_t*>(plane->rows + height + 1);
  for (int32_t y = 0; y <= height; ++y) plane->rows[y] = values + static_cast<ptrdiff_t>(y) * (width + 1);
  return plane;
}

extern "C" size_t fcx_classifier_size(int32_t stumps, int32_t bins) {
  const size_t per_stump = AlignUp(sizeof(fcx_stump) + sizeof(fcx_feature) + 2 * static_cast<size_t>(bins), sizeof(void*));
  // Each part a whole number of pointers long, so that a classifier placed
  // right after another one is aligned as that one.
  return AlignUp(sizeof(fcx_patch_classifier) + sizeof(fcx_stump*) * stumps, sizeof(void*)) + per_stump * stumps +
         AlignUp(sizeof(fcx_stump_record) * stumps, sizeof(void*));
}

extern "C" fcx_patch_classifier* fcx_classifier_init(void* slot, int32_t stumps, int32_t bins, int32_t patch_width,
                                                     int32_t patch_height) {
  auto* classifier = static_cast<fcx_patch_classifier*>(slot);
  classifier->patch_width = patch_width;
  classifier->patch_height = patch_height;
  classifier->stump_count = stumps;
  classifier->bin_count = bins;
  classifier->flat = -1;
  classifier->reach_x = classifier->reach_y = -1;
  classifier->stumps = reinterpret_cast<fcx_stump**>(classifier + 1);
  const size_t per_stump = AlignUp(sizeof(fcx_stump) + sizeof(fcx_feature) + 2 * static_cast<size_t>(bins), sizeof(void*));
  uintptr_t p = AlignUp(reinterpret_cast<uintptr_t>(classifier->stumps + stumps), sizeof(void*));
  for (int32_t i = 0; i < stumps; ++i, p += per_stump) {
    auto* stump = reinterpret_cast<fcx_stump*>(p);
    stump->feature = reinterpret_cast<fcx_feature*>(stump + 1);
    stump->bins = reinterpret_cast<int16_t*>(stump->feature + 1);
    classifier->stumps[i] = stump;
  }
  classifier->records = reinterpret_cast<fcx_stump_record*>(p);
  classifier->sorted = 0;
  return classifier;
}

extern "C" void fcx_stump_load(fcx_stump* stump, const unsigned char shape[5], float lo, float hi,
                               const unsigned char bins[64]) {
  stump->feature->type = shape[0];
  stump->feature->x = shape[1];
  stump->feature->y = shape[2];
  stump->feature->w = shape[3];
  stump->feature->h = shape[4];
  stump->lo = static_cast<int32_t>(lo * 65536.0f);
  stump->hi = static_cast<int32_t>(hi * 65536.0f);
  // An empty threshold range (an untrained stump) has no bin scale; the
  // quotient would not fit an int32.
  const float scale = 32768.0f / (hi - lo);
  stump->scale = scale > -2147483648.0f && scale < 2147483648.0f ? static_cast<int32_t>(scale) : 0;
  for (int i = 0; i < FCX_BINS; ++i)
    stump->bins[i] = static_cast<int16_t>(static_cast<uint16_t>(bins[2 * i] | (bins[2 * i + 1] << 8)));
}

namespace {

void ReachOf(const fcx_patch_classifier* classifier, int32_t* reach_x, int32_t* reach_y) {
  for (int32_t i = 0; i < classifier->stump_count; ++i) {
    const fcx_feature* f = classifier->stumps[i]->feature;
    if (f->type < 1 || f->type > 4) continue;
    *reach_x = f->x + f->w > *reach_x ? f->x + f->w : *reach_x;
    *reach_y = f->y + f->h > *reach_y ? f->y + f->h : *reach_y;
  }
}

}  // namespace

extern "C" void fcx_classifier_loaded(fcx_patch_classifier* classifier) {
  classifier->flat = 1;
  for (int32_t k = 0; k < classifier->stump_count; ++k)
    for (int32_t b = 0; b < classifier->bin_count; ++b)
      if (classifier->stumps[k]->bins[b] != 0) classifier->flat = 0;
  classifier->reach_x = classifier->reach_y = 0;
  ReachOf(classifier, &classifier->reach_x, &classifier->reach_y);
  SortedRecords(classifier->stumps, classifier->stump_count, classifier->records, classifier->sort_counts);
  classifier->sorted = classifier->bin_count == FCX_BINS;
}

// Every scan asks before it makes its plane: a loaded classifier answers
// from what it noted, without walking its stumps again.
extern "C" void fcx_feature_reach(const fcx_patch_classifier* classifier, int32_t* reach_x, int32_t* reach_y) {
  if (classifier->reach_x < 0) {
    ReachOf(classifier, reach_x, reach_y);
    return;
  }
  *reach_x = classifier->reach_x > *reach_x ? classifier->reach_x : *reach_x;
  *reach_y = classifier->reach_y > *reach_y ? classifier->reach_y : *reach_y;
}

extern "C" int32_t fcx_rect_sum(const fcx_integral* plane, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  int32_t* const* I = plane->rows;
  const uint32_t sum = static_cast<uint32_t>(I[y1][x1]) - static_cast<uint32_t>(I[y0][x1]) -
                       static_cast<uint32_t>(I[y1][x0]) + static_cast<uint32_t>(I[y0][x0]);
  return static_cast<int32_t>(sum);
}

extern "C" int32_t fcx_feature_value(const fcx_integral* plane, const fcx_feature* f, int32_t wx, int32_t wy) {
  const int32_t x = wx + f->x, y = wy + f->y, w = f->w, h = f->h;
  switch (f->type) {
    case 1: {
      const int32_t mx = x + w / 2;
      return fcx_rect_sum(plane, x, y, mx, y + h) - fcx_rect_sum(plane, mx, y, x + w, y + h);
    }
    case 2: {
      const int32_t my = y + h / 2;
      return fcx_rect_sum(plane, x, y, x + w, my) - fcx_rect_sum(plane, x, my, x + w, y + h);
    }
    case 3: {
      const int32_t a = x + ((w * 1365) >> 12), b = x + ((w * 1365) >> 11);
      return fcx_rect_sum(plane, x, y, x + w, y + h) - 2 * fcx_rect_sum(plane, a, y, b, y + h);
    }
    case 4: {
      const int32_t mx = x + w / 2, my = y + h / 2;
      return fcx_rect_sum(plane, x, y, mx, my) + fcx_rect_sum(plane, mx, my, x + w, y + h) -
             fcx_rect_sum(plane, mx, y, x + w, my) - fcx_rect_sum(plane, x, my, mx, y + h);
    }
    default:
      return 0;
  }
}

extern "C" int32_t fcx_window_norm(const fcx_integral* sum, const fcx_integral* sqsum, int32_t x, int32_t y,
                                   int32_t width, int32_t height) {
  const int32_t area = width * height;
  const long double r = fcx_fast_recip(static_cast<float>(area));
  const long double mean = r * fcx_rect_sum(sum, x, y, x + width, y + height);
  // Squared sums wrap modulo 2^32; a window's difference is exact and unsigned.
  const uint32_t squares = static_cast<uint32_t>(fcx_rect_sum(sqsum, x, y, x + width, y + height));
  const float var = static_cast<float>(r * squares - mean * mean);
  return var == 0 ? 0 : static_cast<int32_t>(fcx_fast_invsqrt(var) * 65536);
}

extern "C" int32_t fcx_score_norm(const fcx_patch_classifier* classifier, const fcx_integral* sum, int32_t x,
                                  int32_t y, int32_t n) {
  int32_t total = 0;
  for (int32_t i = 0; i < classifier->stump_count; ++i) {
    const fcx_stump* stump = classifier->stumps[i];
    total += stump->bins[BinOf(stump, WrapMul(fcx_feature_value(sum, stump->feature, x, y), n))];
  }
  return total;
}

extern "C" void fcx_score_windows(const fcx_patch_classifier* classifier, const fcx_integral* sum, int32_t y,
                                  const int32_t* xs, const int32_t* ns, int32_t count, int32_t* totals) {
  if (count <= 0) return;
  int32_t done = 0;
#if defined(FCX_ROW_VECTORS)
  // Neighbouring windows (the usual row) go eight at a time.
  if (g_vector_width > 0 && count >= 8) {
    bool neighbours = true;
    for (int32_t k = 1; k < count && neighbours; ++k) neighbours = xs[k] == xs[0] + k;
    if (neighbours) {
      VectorRow(classifier, sum->rows, y, xs[0], ns, count, totals);
      done = count;
    }
  }
#endif
  ScalarRow(classifier, sum->rows, y, xs + done, ns + done, count - done, totals + done);
}

extern "C" int fcx_row_vectors(int wanted) { return fcx_row_vector_width(wanted ? 2 : 0) > 0 ? 1 : 0; }

extern "C" int fcx_row_vector_width(int widest) {
#if defined(FCX_ROW_VECTORS)
  const int here = VectorWidthHere();
  g_vector_width = widest < here ? (widest < 0 ? 0 : widest) : here;
#else
  (void)widest;
#endif
  return g_vector_width;
}

extern "C" int32_t fcx_score(const fcx_patch_classifier* classifier, const fcx_integral* sum,
                             const fcx_integral* sqsum, int32_t x, int32_t y, int32_t width, int32_t height) {
  return fcx_score_norm(classifier, sum, x, y, fcx_window_norm(sum, sqsum, x, y, width, height));
}

namespace {

// Stages share the window and so its normalisation factor.
int CascadeNorm(fcx_patch_classifier* const* stages, const float* thresholds, int32_t count, const fcx_integral* sum,
                int32_t x, int32_t y, int32_t n, int32_t* value) {
  int32_t running = 0;
  for (int32_t k = 0; k < count; ++k) {
    running += fcx_score_norm(stages[k], sum, x, y, n);
    if (static_cast<double>(thresholds[k]) * 8192 > static_cast<double>(running)) return 0;
  }
  if (value) *value = running;
  return 1;
}

}  // namespace

extern "C" int fcx_cascade(fcx_patch_classifier* const* stages, const float* thresholds, int32_t count,
                           const fcx_integral* sum, const fcx_integral* sqsum, int32_t x, int32_t y, int32_t width,
                           int32_t height, int32_t* value) {
  return CascadeNorm(stages, thresholds, count, sum, x, y, fcx_window_norm(sum, sqsum, x, y, width, height), value);
}

extern "C" size_t fcx_window_norms_size(int32_t capacity) {
  return sizeof(fcx_window_norms) + (sizeof(int32_t) + sizeof(uint32_t)) * static_cast<size_t>(capacity);
}

extern "C" fcx_window_norms* fcx_window_norms_init(void* block, int32_t capacity) {
  auto* norms = static_cast<fcx_window_norms*>(block);
  std::memset(norms, 0, sizeof *norms);
  norms->capacity = capacity;
  norms->values = reinterpret_cast<int32_t*>(norms + 1);
  norms->stamps = reinterpret_cast<uint32_t*>(norms->values + capacity);
  std::memset(norms->stamps, 0, sizeof(uint32_t) * static_cast<size_t>(capacity));
  return norms;
}

extern "C" void fcx_window_norms_bind(fcx_window_norms* norms, const fcx_integral* sum, const fcx_integral* sqsum,
                                      int32_t width, int32_t height) {
  norms->sum = sum;
  norms->sqsum = sqsum;
  norms->width = width;
  norms->height = height;
  norms->columns = sum->width - width;
  norms->rows = sum->height - height;
  // A plane too large for the block is served without keeping values.
  if (norms->columns <= 0 || norms->rows <= 0 ||
      static_cast<int64_t>(norms->columns) * norms->rows > norms->capacity)
    norms->columns = norms->rows = 0;
  // Stamp 0 marks no value; after a wrap every mark is cleared.
  if (++norms->stamp == 0) {
    std::memset(norms->stamps, 0, sizeof(uint32_t) * static_cast<size_t>(norms->capacity));
    norms->stamp = 1;
  }
}

extern "C" int32_t fcx_window_norms_get(fcx_window_norms* norms, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= norms->columns || y >= norms->rows)
    return fcx_window_norm(norms->sum, norms->sqsum, x, y, norms->width, norms->height);
  const int32_t at = y * norms->columns + x;
  if (norms->stamps[at] != norms->stamp) {
    norms->values[at] = fcx_window_norm(norms->sum, norms->sqsum, x, y, norms->width, norms->height);
    norms->stamps[at] = norms->stamp;
  }
  return norms->values[at];
}

extern "C" int fcx_cascade_cached(fcx_patch_classifier* const* stages, const float* thresholds, int32_t count,
                                  fcx_window_norms* norms, int32_t x, int32_t y, int32_t* value) {
  return CascadeNorm(stages, thresholds, count, norms->sum, x, y, fcx_window_norms_get(norms, x, y), value);
}

extern "C" int32_t fcx_score_row(const fcx_patch_classifier* classifier, fcx_window_norms* norms, int32_t y,
                                 int32_t from, int32_t to, int32_t step, int32_t* scores) {
  if (from > to || step <= 0) return 0;
  int32_t xs[FCX_ROW_WINDOWS], ns[FCX_ROW_WINDOWS];
  int32_t count = 0;
  // Every other window: the whole row in vectors costs less than half of
  // it one by one.
  if (step == 2 && g_vector_width > 0) {
    int32_t all[FCX_ROW_WINDOWS];
    for (int32_t x = from; x <= to && count < FCX_ROW_WINDOWS; ++x) {
      xs[count] = x;
      ns[count] = (x - from) % 2 == 0 ? fcx_window_norms_get(norms, x, y) : 0;
      all[count++] = 0;
    }
    fcx_score_windows(classifier, norms->sum, y, xs, ns, count, all);
    int32_t kept = 0;
    for (int32_t k = 0; k < count; k += 2) scores[kept++] = all[k];
    return kept;
  }
  for (int32_t x = from; x <= to && count < FCX_ROW_WINDOWS; x += step) {
    xs[count] = x;
    ns[count] = fcx_window_norms_get(norms, x, y);
    scores[count++] = 0;
  }
  fcx_score_windows(classifier, norms->sum, y, xs, ns, count, scores);
  return count;
}

extern "C" int32_t fcx_cascade_windows(fcx_patch_classifier* const* stages, const float* thresholds,
                                       int32_t stage_count, fcx_window_norms* norms, int32_t dx, int32_t y,
                                       int32_t* xs, int32_t count, int32_t* values) {
  int32_t at[FCX_ROW_WINDOWS], ns[FCX_ROW_WINDOWS];
  if (count > FCX_ROW_WINDOWS) count = FCX_ROW_WINDOWS;
  for (int32_t k = 0; k < count; ++k) {
    at[k] = xs[k] + dx;
    ns[k] = fcx_window_norms_get(norms, at[k], y);
    values[k] = 0;
  }
  for (int32_t stage = 0; stage < stage_count && count > 0; ++stage) {
    fcx_score_windows(stages[stage], norms->sum, y, at, ns, count, values);
    const double threshold = static_cast<double>(thresholds[stage]) * 8192;
    int32_t kept = 0;
    for (int32_t k = 0; k < count; ++k) {
      if (threshold > static_cast<double>(values[k])) continue;
      xs[kept] = xs[k], at[kept] = at[k], ns[kept] = ns[k], values[kept] = values[k];
      ++kept;
    }
    count = kept;
  }
  return count;
}

namespace {

// An integral plane whose rows lie evenly apart, stride values from one
// to the next, and whose offsets fit 32 bits: groups then address it by
// offsets from its first value alone. ok false for any other.
struct WideRows {
  bool ok;
  const int32_t* base;
  int32_t stride;
  int32_t width, height;  // the plane's
};

#if defined(__x86_64__) && defined(FCX_ROW_VECTORS)
// Whether row y starts at origin + y step, for every row: eight rows a
// compare (only the AVX-512 groups ask).
FCX_AVX512 bool RowsEven(int32_t* const* I, int32_t height, uintptr_t origin, uintptr_t step) {
  __m512i expect = _mm512_add_epi64(_mm512_set1_epi64(static_cast<int64_t>(origin)),
                                    _mm512_set_epi64(static_cast<int64_t>(7 * step), static_cast<int64_t>(6 * step),
                                                     static_cast<int64_t>(5 * step), static_cast<int64_t>(4 * step),
                                                     static_cast<int64_t>(3 * step), static_cast<int64_t>(2 * step),
                                                     static_cast<int64_t>(step), 0));
  const __m512i advance = _mm512_set1_epi64(static_cast<int64_t>(8 * step));
  __mmask8 off = 0;
  for (int32_t y = 0; y < height; y += 8) {
    const __mmask8 m = height - y >= 8 ? 0xFF : static_cast<__mmask8>((1u << (height - y)) - 1);
    off |= _mm512_mask_cmpneq_epu64_mask(m, _mm512_maskz_loadu_epi64(m, I + y), expect);
    expect = _mm512_add_epi64(expect, advance);
  }
  return off == 0;
}
#else
bool RowsEven(int32_t* const* I, int32_t height, uintptr_t origin, uintptr_t step) {
  bool even = true;
  for (int32_t y = 2; y < height; ++y)
    even &= reinterpret_cast<uintptr_t>(I[y]) - origin == static_cast<uintptr_t>(y) * step;
  return even;
}
#endif

WideRows WideRowsOf(const fcx_integral* plane) {
  WideRows w{false, nullptr, 0, plane->width, plane->height};
  int32_t* const* I = plane->rows;
  const int32_t height = plane->height;
  if (height < 1 || plane->width < 1) return w;
  w.base = I[0];
  const uintptr_t origin = reinterpret_cast<uintptr_t>(I[0]);
  const uintptr_t step = height > 1 ? reinterpret_cast<uintptr_t>(I[1]) - origin : 0;
  if (step % sizeof(int32_t) || step > (uintptr_t{1} << 24)) return w;
  w.stride = static_cast<int32_t>(step / sizeof(int32_t));
  if (static_cast<int64_t>(height) * (w.stride + plane->width) >= (int64_t{1} << 30)) return w;
  w.ok = RowsEven(I, height, origin, step);
  return w;
}

// The plane's form for the AVX-512 groups, not ok without them.
WideRows Wide(const fcx_integral* plane) {
  return g_vector_width >= 2 ? WideRowsOf(plane) : WideRows{false, nullptr, 0, 0, 0};
}

int32_t Padded(int32_t count) { return (count + 15) & ~15; }

// fcx_window_norm with the area's reciprocal r = fcx_fast_recip(area)
// computed once for all the windows of a binding.
__attribute__((always_inline)) inline int32_t NormWith(const fcx_window_norms* norms, long double r, int32_t x,
                                                        int32_t y) {
  const int32_t x1 = x + norms->width, y1 = y + norms->height;
  const long double mean = r * fcx_rect_sum(norms->sum, x, y, x1, y1);
  const uint32_t squares = static_cast<uint32_t>(fcx_rect_sum(norms->sqsum, x, y, x1, y1));
  const float var = static_cast<float>(r * squares - mean * mean);
  return var == 0 ? 0 : static_cast<int32_t>(fcx_fast_invsqrt_inline(var) * 65536);
}

// A binding's window area's reciprocal fcx_fast_recip(area), worked out
// once for the rows of a block; exact where the area is a power of two no
// larger than 1024 whose reciprocal a double holds exactly.
struct AreaRecip {
  long double r;
  double r_double;
  bool exact;
};

AreaRecip AreaRecipOf(const fcx_window_norms* norms) {
  const int32_t area = norms->width * norms->height;
  AreaRecip a;
  a.r = fcx_fast_recip(static_cast<float>(area));
  a.r_double = static_cast<double>(a.r);
  a.exact = area > 0 && area <= 1024 && (area & (area - 1)) == 0 && static_cast<long double>(a.r_double) == a.r &&
            a.r_double * area == 1.0;
  return a;
}

// The factors of the windows (x0 + k, y), k < count, into out: only of
// every step-th and, given need, of those it marks; the others 0.
__attribute__((always_inline)) inline void NormsRowBody(fcx_window_norms* norms, const AreaRecip& recip, int32_t y,
                                                         int32_t x0, int32_t count, int32_t step,
                                                         const unsigned char* need, int32_t* out) {
  const long double r = recip.r;
  const bool kept = y >= 0 && y < norms->rows;
  for (int32_t k = 0; k < count; ++k) {
    if (k % step || (need && !need[k])) {
      out[k] = 0;
      continue;
    }
    const int32_t x = x0 + k;
    if (!kept || x < 0 || x >= norms->columns) {
      out[k] = NormWith(norms, r, x, y);
      continue;
    }
    const int32_t at = y * norms->columns + x;
    if (norms->stamps[at] != norms->stamp) {
      norms->values[at] = NormWith(norms, r, x, y);
      norms->stamps[at] = norms->stamp;
    }
    out[k] = norms->values[at];
  }
}

void NormsRowPlain(fcx_window_norms* norms, const AreaRecip& recip, int32_t y, int32_t x0, int32_t count,
                   int32_t step, const unsigned char* need, int32_t* out) {
  NormsRowBody(norms, recip, y, x0, count, step, need, out);
}

#if defined(FCX_ROW_VECTORS)
// SSE3 truncates an extended value to an integer without switching the
// x87 rounding mode back and forth: the same integers, much sooner.
__attribute__((target("sse3"))) void NormsRowSse3(fcx_window_norms* norms, const AreaRecip& recip, int32_t y,
                                                  int32_t x0, int32_t count, int32_t step, const unsigned char* need,
                                                  int32_t* out) {
  NormsRowBody(norms, recip, y, x0, count, step, need, out);
}
#endif

#if defined(FCX_ROW_VECTORS)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define FCX_AVX512VL __attribute__((target("avx512f,avx512vl")))

// Eight windows' factors from their sums s and squared sums q in double
// precision, whose error is far below the extended computation's last
// float and integer steps: a lane is set in the result where its bounds
// leave one float variance and one truncated factor, and those are then
// the extended computation's. The other lanes are left to NormWith.
// With exact set, r is a power of two no smaller than 2^-10: then every
// step of the variance is exact in a double as in the extended format.
// A variance of 0 (a window of one grey, always so when its sums are 0)
// gives 0.
FCX_AVX512VL inline __mmask8 Norms8(__m512d r, bool exact, __m256i s, __m256i q, __m256i* out) {
  const __m512d mean = _mm512_mul_pd(r, _mm512_cvtepi32_pd(s));
  const __m512d a = _mm512_mul_pd(r, _mm512_cvtepu32_pd(q));
  const __m512d b = _mm512_mul_pd(mean, mean);
  const __m512d v = _mm512_sub_pd(a, b);
  const __m512d err = exact ? _mm512_setzero_pd()
                            : _mm512_mul_pd(_mm512_add_pd(_mm512_abs_pd(a), b), _mm512_set1_pd(0x1p-48));
  const __mmask8 flat = exact ? _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_EQ_OQ)
                              : _mm256_cmpeq_epi32_mask(_mm256_or_si256(s, q), _mm256_setzero_si256());
  const __m256 lo = _mm512_cvtpd_ps(_mm512_sub_pd(v, err)), hi = _mm512_cvtpd_ps(_mm512_add_pd(v, err));
  __mmask8 ok = _mm256_cmp_ps_mask(lo, hi, _CMP_EQ_OQ) &
                _mm256_cmp_ps_mask(lo, _mm256_set1_ps(0x1p-126f), _CMP_GE_OQ);  // positive and normal
  // fcx_fast_invsqrt: 0.5 x y is exact in a double; the rest are three
  // roundings near 1.
  const __m256i bits = _mm256_sub_epi32(_mm256_set1_epi32(0x5F375A86), _mm256_srli_epi32(_mm256_castps_si256(lo), 1));
  const __m512d y = _mm512_cvtps_pd(_mm256_castsi256_ps(bits));
  const __m512d half_x = _mm512_mul_pd(_mm512_set1_pd(0.5), _mm512_cvtps_pd(lo));
  const __m512d p = _mm512_mul_pd(_mm512_mul_pd(half_x, y), y);
  const __m512d f = _mm512_mul_pd(_mm512_mul_pd(y, _mm512_sub_pd(_mm512_set1_pd(1.5), p)), _mm512_set1_pd(65536));
  const __m512d margin = _mm512_mul_pd(f, _mm512_set1_pd(0x1p-48));
  const __m512d f_lo = _mm512_sub_pd(f, margin), f_hi = _mm512_add_pd(f, margin);
  ok &= _mm512_cmp_pd_mask(f_lo, _mm512_setzero_pd(), _CMP_GE_OQ) &
        _mm512_cmp_pd_mask(f_hi, _mm512_set1_pd(2147483647.0), _CMP_LT_OQ);
  const __m256i t_lo = _mm512_cvttpd_epi32(f_lo);
  ok &= _mm256_cmpeq_epi32_mask(t_lo, _mm512_cvttpd_epi32(f_hi));
  *out = _mm256_maskz_mov_epi32(static_cast<__mmask8>(~flat), t_lo);
  return ok | flat;
}

// NormsRowBody's factors eight neighbouring windows at once: an eight the
// binding already keeps is read back (a search's points and cascades share
// many windows), any other computed afresh and kept, with the rest of its
// eight that lies on the kept positions.
FCX_AVX512VL void NormsRow512(fcx_window_norms* norms, const AreaRecip& recip, int32_t y, int32_t x0, int32_t count,
                              int32_t step, const unsigned char* need, int32_t* out) {
  const long double r = recip.r;
  const int32_t w = norms->width;
  const __m512d rd = _mm512_set1_pd(recip.r_double);
  const bool exact = recip.exact;
  const bool kept = y >= 0 && y < norms->rows;
  const int32_t* s0 = norms->sum->rows[y];
  const int32_t* s1 = norms->sum->rows[y + norms->height];
  const int32_t* q0 = norms->sqsum->rows[y];
  const int32_t* q1 = norms->sqsum->rows[y + norms->height];
  const __m256i stamp = _mm256_set1_epi32(static_cast<int32_t>(norms->stamp));
  for (int32_t k = 0; k < count; k += 8) {
    const int32_t left = count - k;
    __mmask8 m = static_cast<__mmask8>(left >= 8 ? 0xFF : (1u << left) - 1);
    if (step == 2) {
      m &= 0x55;  // k is even
    } else if (step > 2) {
      for (int32_t i = 0; i < 8; ++i)
        if ((k + i) % step) m &= static_cast<__mmask8>(~(1u << i));
    }
    if (need)
      m = _mm256_mask_test_epi32_mask(
          m, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(need + k))), _mm256_set1_epi32(0xFF));
    const int32_t x = x0 + k;
    // Windows on the plane's kept positions: the others one by one.
    __mmask8 on = 0;
    if (kept) {
      const int32_t from = x < 0 ? -x : 0, to = norms->columns - x;
      if (from < 8 && to > from) {
        const uint32_t below_to = to >= 8 ? 0xFFu : (1u << to) - 1;
        on = static_cast<__mmask8>(below_to & ~((1u << from) - 1));
      }
    }
    const __mmask8 vec = m & on;
    // The windows of `lanes` one at a time, the extended way.
    auto one_by_one = [&](unsigned lanes) {
      for (; lanes; lanes &= lanes - 1) {
        const int32_t i = __builtin_ctz(lanes);
        out[k + i] = NormWith(norms, r, x + i, y);
      }
    };
    if (!vec) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_setzero_si256());
      one_by_one(m);
      continue;
    }
    const int32_t at = y * norms->columns + x;
    const __mmask8 have = _mm256_mask_cmpeq_epi32_mask(vec, _mm256_maskz_loadu_epi32(vec, norms->stamps + at), stamp);
    if (have == vec) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_maskz_loadu_epi32(vec, norms->values + at));
      one_by_one(m & ~vec);
      continue;
    }
    // Every kept position of the eight costs the same as the needed ones:
    // all are computed and kept for the blocks to come.
    auto rect = [&](const int32_t* top, const int32_t* bottom) FCX_AVX512VL {
      return _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(_mm256_maskz_loadu_epi32(on, bottom + x + w),
                                                                _mm256_maskz_loadu_epi32(on, top + x + w)),
                                               _mm256_maskz_loadu_epi32(on, bottom + x)),
                              _mm256_maskz_loadu_epi32(on, top + x));
    };
    const __m256i s = rect(s0, s1), q = rect(q0, q1);
    __m256i got;
    const __mmask8 ok = Norms8(rd, exact, s, q, &got) & on;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_maskz_mov_epi32(ok & m, got));
    one_by_one(m & ~ok);
    const __mmask8 keep = ok | vec;
    const __m256i kept_values = _mm256_mask_mov_epi32(got, vec, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + k)));
    // A later read of these eight cannot take its data from a masked
    // store, which is also slower: a whole eight goes in plain stores.
    if (keep == 0xFF) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(norms->values + at), kept_values);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(norms->stamps + at), stamp);
    } else {
      _mm256_mask_storeu_epi32(norms->values + at, keep, kept_values);
      _mm256_mask_storeu_epi32(norms->stamps + at, keep, stamp);
    }
  }
}
#pragma GCC diagnostic pop
#endif

void NormsRow(fcx_window_norms* norms, const AreaRecip& recip, int32_t y, int32_t x0, int32_t count, int32_t step,
              const unsigned char* need, int32_t* out) {
#if defined(FCX_ROW_VECTORS)
  if (g_vector_width >= 2) return NormsRow512(norms, recip, y, x0, count, step, need, out);
  if (g_vector_width > 0) return NormsRowSse3(norms, recip, y, x0, count, step, need, out);
#endif
  NormsRowPlain(norms, recip, y, x0, count, step, need, out);
}

#if defined(FCX_ROW_VECTORS)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Each row's groups of 16 windows as masks: those live (all without
// live), none past count.
FCX_AVX512 void Masks16(const unsigned char* live, int32_t rows, int32_t count, int32_t stride, __mmask16* masks) {
  const int32_t groups = stride >> 4;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t g = 0; g < groups; ++g) {
      const int32_t left = count - g * 16;
      __mmask16 m = static_cast<__mmask16>(left >= 16 ? 0xFFFF : (1u << left) - 1);
      if (live) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(live + r * stride + g * 16));
        m = _mm512_mask_test_epi32_mask(m, _mm512_cvtepu8_epi32(bytes), _mm512_cvtepu8_epi32(bytes));
      }
      masks[r * groups + g] = m;
    }
}

// A row's last, partial group (the 17th window of 17, say) wastes most of
// its lanes: for each run of up to 16 neighbouring rows longer than that
// group, those windows go down their columns instead, a column a group,
// read from a transposed tile of the plane. Their totals are kept apart
// until AddDown.
constexpr int32_t kTile = 2048, kDown = 32;  // 16 KB of stack; further rows go across
struct Down16 {
  alignas(64) int32_t tiles[kTile];
  alignas(64) uint16_t tiles16[kTile];  // the same modulo 2^16
  alignas(64) int32_t ns[16 * kDown];
  alignas(64) int32_t totals[16 * kDown];
  int32_t at_of[kDown], slot_of[kDown];
  int32_t column_of[kDown], row_of[kDown], rows_of[kDown];
  __mmask16 masks[kDown];
  Groups16 groups;
};

// Sixteen rows of sixteen values into sixteen columns of them, in place.
FCX_AVX512 inline void Transpose16(__m512i* r) {
  __m512i t[16], u[16];
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
  }
  // u[4k + m] holds, in 128-bit lane l, column 4l + m of rows 4k .. 4k + 3.
  for (int k = 0; k < 16; k += 4) {
    u[k] = _mm512_unpacklo_epi64(t[k], t[k + 2]);
    u[k + 1] = _mm512_unpackhi_epi64(t[k], t[k + 2]);
    u[k + 2] = _mm512_unpacklo_epi64(t[k + 1], t[k + 3]);
    u[k + 3] = _mm512_unpackhi_epi64(t[k + 1], t[k + 3]);
  }
  for (int m = 0; m < 4; ++m) {
    const __m512i even_top = _mm512_shuffle_i32x4(u[m], u[4 + m], 0x88), odd_top = _mm512_shuffle_i32x4(u[m], u[4 + m], 0xDD);
    const __m512i even_low = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0x88);
    const __m512i odd_low = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0xDD);
    r[m] = _mm512_shuffle_i32x4(even_top, even_low, 0x88);
    r[8 + m] = _mm512_shuffle_i32x4(even_top, even_low, 0xDD);
    r[4 + m] = _mm512_shuffle_i32x4(odd_top, odd_low, 0x88);
    r[12 + m] = _mm512_shuffle_i32x4(odd_top, odd_low, 0xDD);
  }
}

// tile[c * height + j] = I[y + j][x + c] for j < rows, c < width, and
// tile16 the same modulo 2^16: sixteen by sixteen through the registers
// rather than one value at a time.
FCX_AVX512 void TileColumns(int32_t* const* I, int32_t y, int32_t rows, int32_t x, int32_t width, int32_t height,
                            int32_t* tile, uint16_t* tile16) {
  for (int32_t j0 = 0; j0 < rows; j0 += 16) {
    const int32_t nj = rows - j0 < 16 ? rows - j0 : 16;
    const __mmask16 down = static_cast<__mmask16>(nj == 16 ? 0xFFFF : (1u << nj) - 1);
    for (int32_t c0 = 0; c0 < width; c0 += 16) {
      const int32_t nc = width - c0 < 16 ? width - c0 : 16;
      const __mmask16 across = static_cast<__mmask16>(nc == 16 ? 0xFFFF : (1u << nc) - 1);
      __m512i r[16];
      for (int32_t j = 0; j < 16; ++j)
        r[j] = j < nj ? _mm512_maskz_loadu_epi32(across, I[y + j0 + j] + x + c0) : _mm512_setzero_si512();
      Transpose16(r);
      for (int32_t c = 0; c < nc; ++c) {
        _mm512_mask_storeu_epi32(tile + (c0 + c) * height + j0, down, r[c]);
        _mm256_mask_storeu_epi16(tile16 + (c0 + c) * height + j0, down, _mm512_cvtepi32_epi16(r[c]));
      }
    }
  }
}

// Takes the partial groups of runs of 16 neighbouring rows (as far as
// the tiles hold) out of masks into d's column groups; the classifiers'
// features read up to reach_x columns and reach_y rows past a window's
// corner.
void PlanDown(Down16* d, int32_t reach_x, int32_t reach_y, int32_t* const* I, const int32_t* ys, int32_t rows,
              int32_t x0, int32_t count, int32_t stride, const int32_t* ns, const unsigned char* live,
              __mmask16* masks) {
  d->groups = {0, d->tiles, 1, 0, d->at_of, d->slot_of, d->masks, d->ns, d->totals, d->tiles16, 1, d->at_of};
  // A group's lanes, live or not, read its own column of the tile.
  d->groups.whole = true;
  const int32_t whole = count & ~15, left = count - whole, groups = stride >> 4;
  if (!whole || !left || rows < 2) return;
  const int32_t height = 16 + reach_y, width = left + reach_x, size = height * width;
  d->groups.across = height;
  int32_t used = 0;
  for (int32_t r0 = 0, run = 0; r0 < rows && used + size <= kTile && d->groups.count + left <= kDown; r0 += run) {
    run = rows - r0 < 16 ? rows - r0 : 16;
    // No fewer groups down the columns than across the rows.
    if (run <= left) continue;
    bool neighbours = true;
    for (int32_t j = 1; j < run && neighbours; ++j) neighbours = ys[r0 + j] == ys[r0] + j;
    if (!neighbours) continue;
    int32_t* tile = d->tiles + used;
    const int32_t tile_at = used;
    used += size;
    TileColumns(I, ys[r0], run + reach_y, x0 + whole, width, height, tile, d->tiles16 + tile_at);
    for (int32_t c = 0; c < left; ++c) {
      const int32_t q = d->groups.count++;
      d->at_of[q] = tile_at + c * height, d->slot_of[q] = 16 * q, d->column_of[q] = c, d->row_of[q] = r0;
      d->rows_of[q] = run;
      unsigned m = 0;
      for (int32_t j = 0; j < 16; ++j) {
        const int32_t at = (r0 + j) * stride + whole + c;
        if (j < run && (!live || live[at])) m |= 1u << j;
        d->ns[16 * q + j] = j < run ? ns[at] : 0;
        d->totals[16 * q + j] = 0;
      }
      d->masks[q] = static_cast<__mmask16>(m);
    }
    for (int32_t j = 0; j < run; ++j) masks[(r0 + j) * groups + (whole >> 4)] = 0;
  }
}

// The groups of each row with a lane to score, on a plane whose rows lie
// evenly apart; and the part of the plane their windows read, modulo 2^16,
// where it fits.
constexpr int32_t kShortValues = 8192;  // 16 KB of stack
struct Across16 {
  int32_t at[kPadded / 16], slot[kPadded / 16], at16[kPadded / 16];
  __mmask16 masks[kPadded / 16];
  Groups16 groups;
  // Sixteen spare values: the last group of the last row reads its lanes
  // past the copy's end.
  alignas(64) uint16_t values16[kShortValues + 16];
};

// Row after row of values modulo 2^16.
FCX_AVX512 void Narrow16(const int32_t* from, int32_t count, uint16_t* to) {
  for (int32_t k = 0; k < count; k += 16) {
    const __mmask16 m = static_cast<__mmask16>(count - k >= 16 ? 0xFFFF : (1u << (count - k)) - 1);
    _mm256_mask_storeu_epi16(to + k, m, _mm512_cvtepi32_epi16(_mm512_maskz_loadu_epi32(m, from + k)));
  }
}

// The windows (x0 + k, ys[r]), k < count, whose features read reach_x
// columns and reach_y rows past their corners.
void PlanAcross(Across16* a, const WideRows& plane, const int32_t* ys, int32_t rows, int32_t x0, int32_t count,
                int32_t stride, int32_t reach_x, int32_t reach_y, const __mmask16* masks, const int32_t* ns,
                int32_t* totals) {
  a->groups = {0, plane.base, plane.stride, 1, a->at, a->slot, a->masks, ns, totals};
  // The rows ys[0] .. ys[rows - 1] + reach_y (rising) and the columns x0 ..
  // x0 + count - 1 + reach_x, if they lie on the plane and fit the copy.
  bool rising = rows > 0;
  for (int32_t r = 1; r < rows && rising; ++r) rising = ys[r] > ys[r - 1];
  const int32_t top = rising ? ys[0] : 0, bottom = rising ? ys[rows - 1] + reach_y : -1;
  const int32_t width = count + reach_x, stride16 = (width + 15) & ~15;
  if (rising && top >= 0 && x0 >= 0 && bottom < plane.height && x0 + width <= plane.width &&
      static_cast<int64_t>(bottom - top + 1) * stride16 <= kShortValues) {
    for (int32_t y = top; y <= bottom; ++y)
      Narrow16(plane.base + static_cast<ptrdiff_t>(y) * plane.stride + x0, width, a->values16 + (y - top) * stride16);
    a->groups.base16 = a->values16, a->groups.down16 = stride16, a->groups.at16 = a->at16;
  }
  const int32_t groups = stride >> 4;
  int32_t first = 0, last = 0;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t g = 0; g < groups; ++g) {
      const __mmask16 m = masks[r * groups + g];
      if (!m) continue;
      const int32_t q = a->groups.count++;
      a->at[q] = ys[r] * plane.stride + x0 + 16 * g;
      first = q == 0 || a->at[q] < first ? a->at[q] : first;
      last = a->at[q] > last ? a->at[q] : last;
      a->at16[q] = (ys[r] - top) * stride16 + 16 * g;
      a->slot[q] = r * stride + 16 * g;
      a->masks[q] = m;
    }
  // Every group's sixteen lanes read within the plane (and the copy, which
  // has spare values at its end).
  const int64_t end = static_cast<int64_t>(plane.height - 1) * plane.stride + plane.width;
  a->groups.whole = first >= 0 && last + static_cast<int64_t>(reach_y) * plane.stride + reach_x + 16 <= end;
}

void AddDown(Down16* d, int32_t* totals, int32_t stride, int32_t count) {
  const int32_t whole = count & ~15;
  for (int32_t q = 0; q < d->groups.count; ++q)
    for (int32_t j = 0; j < 16; ++j) {
      if (j < d->rows_of[q]) totals[(d->row_of[q] + j) * stride + whole + d->column_of[q]] += d->totals[16 * q + j];
      d->totals[16 * q + j] = 0;
    }
}
#pragma GCC diagnostic pop
#endif

// Adds the scores of the windows (x0 + k, ys[r]), k < count, with factors
// ns[r * stride + k] to totals[r * stride + k]; live (if given) marks the
// windows that need their score, others may be scored or not.
void ScoreBlock(const fcx_patch_classifier* classifier, const WideRows& wide, int32_t* const* I, const int32_t* ys,
                int32_t rows, int32_t x0, int32_t count, int32_t stride, const int32_t* ns, const unsigned char* live,
                int32_t* totals) {
#if defined(FCX_ROW_VECTORS)
  if (wide.ok) {
    __mmask16 masks[kPadded / 16];
    Masks16(live, rows, count, stride, masks);
    Down16 down;
    int32_t reach_x = 0, reach_y = 0;
    fcx_feature_reach(classifier, &reach_x, &reach_y);
    PlanDown(&down, reach_x, reach_y, I, ys, rows, x0, count, stride, ns, live, masks);
    Across16 across;
    PlanAcross(&across, wide, ys, rows, x0, count, stride, reach_x, reach_y, masks, ns, totals);
    ClassifierOverGroups(classifier, across.groups, down.groups);
    AddDown(&down, totals, stride, count);
    return;
  }
#endif
  int32_t xs[FCX_ROW_WINDOWS], row_ns[FCX_ROW_WINDOWS], row_totals[FCX_ROW_WINDOWS];
  for (int32_t r = 0; r < rows; ++r) {
    const unsigned char* row_live = live ? live + r * stride : nullptr;
    int32_t n = 0;
    for (int32_t k = 0; k < count; ++k)
      if (!row_live || row_live[k]) xs[n] = x0 + k, row_ns[n] = ns[r * stride + k], row_totals[n++] = 0;
    if (n == 0) continue;
#if defined(FCX_ROW_VECTORS)
    if (g_vector_width > 0 && n == count && count >= 8) {
      VectorRow(classifier, I, ys[r], x0, ns + r * stride, count, totals + r * stride);
      continue;
    }
#endif
    ScalarRow(classifier, I, ys[r], xs, row_ns, n, row_totals);
    for (int32_t k = 0; k < n; ++k) totals[r * stride + xs[k] - x0] += row_totals[k];
  }
}

#if defined(FCX_ROW_VECTORS)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Whether a running sum passes a stage, as an integer bound: kept when
// threshold <= total, which for an integer total is total >= ceil(threshold).
struct Bound {
  bool all, none;
  int32_t at_least;
};

Bound BoundOf(float threshold) {
  const double t = static_cast<double>(threshold) * 8192;
  if (!(t > -2147483648.0)) return {t != t || t <= -2147483648.0, false, 0};  // NaN keeps all, as the test fails
  if (t > 2147483647.0) return {false, true, 0};
  double c = static_cast<double>(static_cast<int64_t>(t));
  if (c < t) c += 1;
  return {false, false, static_cast<int32_t>(c)};
}

// fcx_cascade_block's stages on one pass of rows, on the masks of its
// live windows: alive and totals as the scalar stages leave them.
// Keeps in each group's mask the lanes whose totals pass the bound;
// whether any lane is left.
FCX_AVX512 bool KeepPassing(const Bound& bound, __mmask16* masks, const int32_t* slot, const int32_t* totals,
                            int32_t count) {
  const __m512i at_least = _mm512_set1_epi32(bound.at_least);
  unsigned seen = 0;
  for (int32_t g = 0; g < count; ++g) {
    if (bound.none) masks[g] = 0;
    else if (!bound.all && masks[g])
      masks[g] = _mm512_mask_cmpge_epi32_mask(masks[g], _mm512_loadu_si512(totals + slot[g]), at_least);
    seen |= masks[g];
  }
  return seen != 0;
}

FCX_AVX512 void CascadeBlock16(fcx_patch_classifier* const* stages, const float* thresholds, int32_t stage_count,
                               const WideRows& wide, int32_t* const* I, const int32_t* ys, int32_t rows, int32_t x0,
                               int32_t count, int32_t stride, const int32_t* ns, unsigned char* alive,
                               int32_t* totals, bool any) {
  __mmask16 masks[kPadded / 16];
  Masks16(alive, rows, count, stride, masks);
  Down16 down;
  int32_t reach_x = 0, reach_y = 0;
  for (int32_t k = 0; k < stage_count; ++k) fcx_feature_reach(stages[k], &reach_x, &reach_y);
  PlanDown(&down, reach_x, reach_y, I, ys, rows, x0, count, stride, ns, alive, masks);
  Across16 across;
  PlanAcross(&across, wide, ys, rows, x0, count, stride, reach_x, reach_y, masks, ns, totals);
  for (int32_t stage = 0; stage < stage_count && any; ++stage) {
    ClassifierOverGroups(stages[stage], across.groups, down.groups);
    const Bound bound = BoundOf(thresholds[stage]);
    const bool kept = KeepPassing(bound, across.masks, across.slot, totals, across.groups.count);
    any = KeepPassing(bound, down.masks, down.slot_of, down.totals, down.groups.count) || kept;
  }
  AddDown(&down, totals, stride, count);
  std::memset(alive, 0, static_cast<size_t>(rows * stride));
  // A group's sixteen flags in one store.
  for (int32_t q = 0; q < across.groups.count; ++q)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(alive + across.slot[q]),
                     _mm512_cvtepi32_epi8(_mm512_maskz_set1_epi32(across.masks[q], 1)));
  const int32_t whole = count & ~15;
  for (int32_t q = 0; q < down.groups.count; ++q)
    for (int32_t j = 0; j < down.rows_of[q]; ++j)
      alive[(down.row_of[q] + j) * stride + whole + down.column_of[q]] = (down.masks[q] >> j) & 1;
}
#pragma GCC diagnostic pop
#endif

}  // namespace

extern "C" void fcx_score_block(const fcx_patch_classifier* classifier, fcx_window_norms* norms, const int32_t* ys,
                                int32_t rows, int32_t x0, int32_t step, int32_t count, int32_t* scores) {
  if (rows <= 0 || count <= 0 || step <= 0) return;
  // Every other window: the whole span in vectors costs less than half of
  // it one by one. Other steps go window by window.
  const bool span = step == 1 || (step == 2 && g_vector_width > 0);
  const int32_t width = span ? (count - 1) * step + 1 : count;
  const int32_t stride = Padded(width);
  const WideRows wide = Wide(norms->sum);
  const AreaRecip recip = AreaRecipOf(norms);
  alignas(64) int32_t ns[kPadded], totals[kPadded];
  for (int32_t first = 0; first < rows;) {
    const int32_t n = rows - first < kPadded / stride ? rows - first : kPadded / stride;
    for (int32_t r = 0; r < n; ++r) {
      int32_t* row_ns = ns + r * stride;
      if (span) {
        NormsRow(norms, recip, ys[first + r], x0, width, step, nullptr, row_ns);
      } else {
        for (int32_t k = 0; k < count; ++k) row_ns[k] = fcx_window_norms_get(norms, x0 + k * step, ys[first + r]);
      }
      for (int32_t k = width; k < stride; ++k) row_ns[k] = 0;
    }
    std::memset(totals, 0, sizeof(int32_t) * static_cast<size_t>(n * stride));
    if (span) {
      ScoreBlock(classifier, wide, norms->sum->rows, ys + first, n, x0, width, stride, ns, nullptr, totals);
    } else {
      int32_t xs[FCX_ROW_WINDOWS];
      for (int32_t k = 0; k < count; ++k) xs[k] = x0 + k * step;
      for (int32_t r = 0; r < n; ++r)
        ScalarRow(classifier, norms->sum->rows, ys[first + r], xs, ns + r * stride, count, totals + r * stride);
    }
    const int32_t pick = span ? step : 1;
    for (int32_t r = 0; r < n; ++r) {
      int32_t* to = scores + (first + r) * count;
      const int32_t* from = totals + r * stride;
      if (pick == 1)
        std::memcpy(to, from, sizeof(int32_t) * static_cast<size_t>(count));
      else
        for (int32_t k = 0; k < count; ++k) to[k] = from[k * pick];
    }
    first += n;
  }
}

extern "C" void fcx_cascade_block(fcx_patch_classifier* const* stages, const float* thresholds, int32_t stage_count,
                                  fcx_window_norms* norms, int32_t dx, const int32_t* ys, int32_t rows, int32_t x0,
                                  int32_t count, unsigned char* live, int32_t* values) {
  if (rows <= 0 || count <= 0) return;
  const int32_t stride = Padded(count);
  const WideRows wide = Wide(norms->sum);
  const AreaRecip recip = AreaRecipOf(norms);
  alignas(64) int32_t ns[kPadded], totals[kPadded];
  alignas(64) unsigned char alive[kPadded];
  for (int32_t first = 0; first < rows;) {
    const int32_t n = rows - first < kPadded / stride ? rows - first : kPadded / stride;
    bool any = false;
    for (int32_t r = 0; r < n; ++r) {
      const unsigned char* from = live + (first + r) * count;
      unsigned char* to = alive + r * stride;
      unsigned char seen = 0;
      for (int32_t k = 0; k < count; ++k) to[k] = from[k] != 0, seen |= from[k];
      for (int32_t k = count; k < stride; ++k) to[k] = 0;
      any = any || seen;
      NormsRow(norms, recip, ys[first + r], x0 + dx, count, 1, alive + r * stride, ns + r * stride);
      for (int32_t k = count; k < stride; ++k) ns[r * stride + k] = 0;
    }
    std::memset(totals, 0, sizeof(int32_t) * static_cast<size_t>(n * stride));
#if defined(FCX_ROW_VECTORS)
    if (wide.ok) {
      CascadeBlock16(stages, thresholds, stage_count, wide, norms->sum->rows, ys + first, n, x0 + dx, count, stride,
                     ns, alive, totals, any);
    } else
#endif
    for (int32_t stage = 0; stage < stage_count && any; ++stage) {
      ScoreBlock(stages[stage], wide, norms->sum->rows, ys + first, n, x0 + dx, count, stride, ns, alive, totals);
      const double threshold = static_cast<double>(thresholds[stage]) * 8192;
      any = false;
      for (int32_t at = 0; at < n * stride; ++at) {
        if (alive[at] && threshold > static_cast<double>(totals[at])) alive[at] = 0;
        any = any || alive[at];
      }
    }
    for (int32_t r = 0; r < n; ++r) {
      std::memcpy(live + (first + r) * count, alive + r * stride, static_cast<size_t>(count));
      std::memcpy(values + (first + r) * count, totals + r * stride, sizeof(int32_t) * static_cast<size_t>(count));
    }
    first += n;
  }
}

namespace {

// The warp's fixed-point transform: source position (X, Y) of target
// pixel (i, j) is (TX + i A - j B, TY + i B + j A); the bilinear weights
// are the translation's fractions fx, fy, the same for every pixel.
struct WarpStep {
  int64_t A, B, TX, TY, fx, fy, max_x, max_y;
};

WarpStep WarpStepOf(const fcx_gray* source, const fcx_transform* t) {
  WarpStep s;
  s.A = static_cast<int64_t>(t->a * 65536.0f), s.B = static_cast<int64_t>(t->b * 65536.0f);
  s.TX = static_cast<int64_t>(t->tx * 65536.0f), s.TY = static_cast<int64_t>(t->ty * 65536.0f);
  s.fx = static_cast<int64_t>((t->tx - static_cast<float>(static_cast<int32_t>(t->tx))) * 65536.0f);
  s.fy = static_cast<int64_t>((t->ty - static_cast<float>(static_cast<int32_t>(t->ty))) * 65536.0f);
  s.max_x = static_cast<int64_t>(source->width - 1) * 65536;
  s.max_y = static_cast<int64_t>(source->height - 1) * 65536;
  return s;
}

unsigned char WarpPixel(const fcx_gray* source, const WarpStep& s, int64_t X, int64_t Y) {
  if (X < 0 || Y < 0 || X >= s.max_x || Y >= s.max_y) return 0;
  const int64_t c = X >> 16, r = Y >> 16;
  const unsigned char* top = source->rows[r];
  const unsigned char* bottom = source->rows[r + 1];
  const int64_t upper = top[c] * (65536 - s.fx) + top[c + 1] * s.fx;
  const int64_t lower = bottom[c] * (65536 - s.fx) + bottom[c + 1] * s.fx;
  const int64_t value = ((lower * (65536 - s.fy)) >> 32) + ((upper * s.fy) >> 32);
  return static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
}

#if defined(FCX_ROW_VECTORS)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Eight target pixels at once in 64-bit lanes, their source pixels
// gathered four bytes at a time from a plane whose rows lie stride bytes
// apart; the same integers as WarpPixel. A pixel whose gather would read
// past the plane's last byte is done by WarpPixel. Columns i0 .. i1 - 1 of
// rows j0 .. j1 - 1.
__attribute__((target("avx512f,avx512vl"))) void WarpVector(const fcx_gray* source, fcx_gray* target,
                                                              const WarpStep& s, int32_t stride, int32_t i0,
                                                              int32_t i1, int32_t j0, int32_t j1) {
  const unsigned char* base = source->rows[0];
  const int32_t end = (source->height - 1) * stride + source->width;
  const __m256i safe_below = _mm256_set1_epi32(end - stride - 3), down = _mm256_set1_epi32(stride);
  const __m512i zero = _mm512_setzero_si512(), max_x = _mm512_set1_epi64(s.max_x), max_y = _mm512_set1_epi64(s.max_y);
  const __m512i stride64 = _mm512_set1_epi64(stride);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256i wx0 = _mm256_set1_epi32(static_cast<int32_t>(65536 - s.fx)), wx1 = _mm256_set1_epi32(static_cast<int32_t>(s.fx));
  const __m512i wy0 = _mm512_set1_epi64(65536 - s.fy), wy1 = _mm512_set1_epi64(s.fy);
  const __m512i step_x = _mm512_set1_epi64(8 * s.A), step_y = _mm512_set1_epi64(8 * s.B);
  const __m512i lanes_x = _mm512_setr_epi64(0, s.A, 2 * s.A, 3 * s.A, 4 * s.A, 5 * s.A, 6 * s.A, 7 * s.A);
  const __m512i lanes_y = _mm512_setr_epi64(0, s.B, 2 * s.B, 3 * s.B, 4 * s.B, 5 * s.B, 6 * s.B, 7 * s.B);
  int64_t row_x = s.TX - j0 * s.B, row_y = s.TY + j0 * s.A;
  for (int32_t j = j0; j < j1; ++j, row_x -= s.B, row_y += s.A) {
    __m512i X = _mm512_add_epi64(_mm512_set1_epi64(row_x + i0 * s.A), lanes_x);
    __m512i Y = _mm512_add_epi64(_mm512_set1_epi64(row_y + i0 * s.B), lanes_y);
    unsigned char* out = target->rows[j];
    for (int32_t i = i0; i < i1; i += 8, X = _mm512_add_epi64(X, step_x), Y = _mm512_add_epi64(Y, step_y)) {
      const int32_t left = i1 - i;
      const __mmask8 lanes = left >= 8 ? 0xFF : static_cast<__mmask8>((1u << left) - 1);
      const __mmask8 inside = _mm512_mask_cmpge_epi64_mask(lanes, X, zero) & _mm512_cmpge_epi64_mask(Y, zero) &
                              _mm512_cmplt_epi64_mask(X, max_x) & _mm512_cmplt_epi64_mask(Y, max_y);
      const __m512i at64 =
          _mm512_add_epi64(_mm512_mul_epu32(_mm512_srai_epi64(Y, 16), stride64), _mm512_srai_epi64(X, 16));
      const __m256i at = _mm512_cvtepi64_epi32(at64);
      const __mmask8 gathered = inside & _mm256_cmplt_epi32_mask(at, safe_below);
      const __m256i top = _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), gathered, at, base, 1);
      const __m256i bottom =
          _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), gathered, _mm256_add_epi32(at, down), base, 1);
      const __m256i upper = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(top, byte), wx0),
                                             _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(top, 8), byte), wx1));
      const __m256i lower =
          _mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(bottom, byte), wx0),
                           _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(bottom, 8), byte), wx1));
      __m512i value = _mm512_add_epi64(_mm512_srai_epi64(_mm512_mul_epi32(_mm512_cvtepi32_epi64(lower), wy0), 32),
                                       _mm512_srai_epi64(_mm512_mul_epi32(_mm512_cvtepi32_epi64(upper), wy1), 32));
      value = _mm512_maskz_min_epi64(gathered, _mm512_max_epi64(value, zero), _mm512_set1_epi64(255));
      // A masked narrowing store is slow on some processors: whole eights go
      // out plainly.
      if (lanes == 0xFF)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm512_cvtepi64_epi8(value));
      else
        _mm512_mask_cvtepi64_storeu_epi8(out + i, lanes, value);
      for (unsigned rest = inside & ~gathered; rest; rest &= rest - 1) {
        const int32_t k = __builtin_ctz(rest);
        out[i + k] = WarpPixel(source, s, row_x + (i + k) * s.A, row_y + (i + k) * s.B);
      }
    }
  }
}

// The bilinear weights are the same for every pixel, so a target pixel's
// value is a function of its source cell alone: for a band of target rows
// the values of every cell its pixels can fall in (the box of its corners)
// are computed sixteen at a time, and each pixel then looks its cell up. A
// band whose box holds too many cells for its pixels goes to WarpVector.
__attribute__((target("avx512f,avx512vl"))) void CellRow(const unsigned char* top, const unsigned char* bottom,
                                                         int32_t c0, int32_t c1, int32_t last_c, const WarpStep& s,
                                                         unsigned char* out) {
  const __m512i wx0 = _mm512_set1_epi32(static_cast<int32_t>(65536 - s.fx)), wx1 = _mm512_set1_epi32(static_cast<int32_t>(s.fx));
  const __m512i wy0 = _mm512_set1_epi64(65536 - s.fy), wy1 = _mm512_set1_epi64(s.fy);
  const __m512i zero = _mm512_setzero_si512(), top_value = _mm512_set1_epi32(255);
  int32_t c = c0;
  // Sixteen cells read columns c .. c + 16, all on the row while c + 16 <= last_c + 1.
  for (; c + 16 <= last_c + 1 && c + 15 <= c1; c += 16) {
    const __m512i t0 = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + c)));
    const __m512i t1 = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + c + 1)));
    const __m512i b0 = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + c)));
    const __m512i b1 = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + c + 1)));
    // |weights| < 2^17: the sums of two products fit 32 bits.
    const __m512i upper = _mm512_add_epi32(_mm512_mullo_epi32(t0, wx0), _mm512_mullo_epi32(t1, wx1));
    const __m512i lower = _mm512_add_epi32(_mm512_mullo_epi32(b0, wx0), _mm512_mullo_epi32(b1, wx1));
    // The 64-bit products of the even lanes, then of the odd ones.
    const __m512i even = _mm512_add_epi64(_mm512_srai_epi64(_mm512_mul_epi32(lower, wy0), 32),
                                          _mm512_srai_epi64(_mm512_mul_epi32(upper, wy1), 32));
    const __m512i odd = _mm512_add_epi64(
        _mm512_srai_epi64(_mm512_mul_epi32(_mm512_srli_epi64(lower, 32), wy0), 32),
        _mm512_srai_epi64(_mm512_mul_epi32(_mm512_srli_epi64(upper, 32), wy1), 32));
    __m512i value = _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32));
    value = _mm512_min_epi32(_mm512_max_epi32(value, zero), top_value);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c - c0), _mm512_cvtepi32_epi8(value));
  }
  for (; c <= c1; ++c) {
    const int64_t upper = top[c] * (65536 - s.fx) + top[c + 1] * s.fx;
    const int64_t lower = bottom[c] * (65536 - s.fx) + bottom[c + 1] * s.fx;
    const int64_t value = ((lower * (65536 - s.fy)) >> 32) + ((upper * s.fy) >> 32);
    out[c - c0] = static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
  }
}

// Each pixel of target rows j0 .. j1 - 1, columns i0 .. i1 - 1, from its
// cell, eight at a time:
// their cells' places worked out together, then gathered four bytes a
// place (cells holds three bytes past off); pixels off the source read the
// place off.
__attribute__((target("avx512f,avx512vl"))) void LookUpCells(fcx_gray* target, const WarpStep& s, int32_t i0,
                                                             int32_t i1, int32_t j0, int32_t j1,
                                                             const unsigned char* cells, int32_t width,
                                                             int32_t c0, int32_t r0, int32_t off) {
  const __m512i zero = _mm512_setzero_si512(), max_x = _mm512_set1_epi64(s.max_x), max_y = _mm512_set1_epi64(s.max_y);
  const __m512i step_x = _mm512_set1_epi64(8 * s.A), step_y = _mm512_set1_epi64(8 * s.B);
  const __m512i lanes_x = _mm512_setr_epi64(0, s.A, 2 * s.A, 3 * s.A, 4 * s.A, 5 * s.A, 6 * s.A, 7 * s.A);
  const __m512i lanes_y = _mm512_setr_epi64(0, s.B, 2 * s.B, 3 * s.B, 4 * s.B, 5 * s.B, 6 * s.B, 7 * s.B);
  const __m512i first = _mm512_set1_epi64(static_cast<int64_t>(r0) * width + c0), across = _mm512_set1_epi64(width);
  const __m256i outside = _mm256_set1_epi32(off);
  int64_t row_x = s.TX - j0 * s.B, row_y = s.TY + j0 * s.A;
  for (int32_t j = j0; j < j1; ++j, row_x -= s.B, row_y += s.A) {
    __m512i X = _mm512_add_epi64(_mm512_set1_epi64(row_x + i0 * s.A), lanes_x);
    __m512i Y = _mm512_add_epi64(_mm512_set1_epi64(row_y + i0 * s.B), lanes_y);
    unsigned char* out = target->rows[j];
    for (int32_t i = i0; i < i1; i += 8, X = _mm512_add_epi64(X, step_x), Y = _mm512_add_epi64(Y, step_y)) {
      const __mmask8 inside = _mm512_cmpge_epi64_mask(X, zero) & _mm512_cmpge_epi64_mask(Y, zero) &
                              _mm512_cmplt_epi64_mask(X, max_x) & _mm512_cmplt_epi64_mask(Y, max_y);
      // Inside, row and column are below 2^15 and in the box.
      const __m512i place = _mm512_sub_epi64(
          _mm512_add_epi64(_mm512_mul_epu32(_mm512_srai_epi64(Y, 16), across), _mm512_srai_epi64(X, 16)), first);
      const __m256i at = _mm256_mask_mov_epi32(outside, inside, _mm512_cvtepi64_epi32(place));
      const __m128i bytes = _mm256_cvtepi32_epi8(_mm256_i32gather_epi32(reinterpret_cast<const int*>(cells), at, 1));
      const int32_t n = i1 - i < 8 ? i1 - i : 8;
      if (n == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
      } else {
        alignas(16) unsigned char last[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(last), bytes);
        std::memcpy(out + i, last, static_cast<size_t>(n));
      }
    }
  }
}

void WarpCells(const fcx_gray* source, fcx_gray* target, const WarpStep& s, int32_t stride, int32_t i0, int32_t i1,
               int32_t y0, int32_t y1) {
  constexpr int32_t kCells = 16384;
  unsigned char cells[kCells + 4];
  const int32_t W = i1 - i0;
  const int32_t last_c = source->width - 2, last_r = source->height - 2;  // cells with a right and a lower neighbour
  for (int32_t j0 = y0; j0 < y1;) {
    int32_t rows = y1 - j0 < 32 ? y1 - j0 : 32;
    int32_t c0 = 0, c1 = -1, r0 = 0, r1 = -1;
    for (;; rows /= 2) {
      // The cells of the band's four corners bound all of its cells.
      int64_t lo_x = INT64_MAX, hi_x = INT64_MIN, lo_y = INT64_MAX, hi_y = INT64_MIN;
      for (const int32_t i : {i0, i1 - 1})
        for (const int32_t j : {j0, j0 + rows - 1}) {
          const int64_t X = s.TX + i * s.A - j * s.B, Y = s.TY + i * s.B + j * s.A;
          lo_x = X < lo_x ? X : lo_x, hi_x = X > hi_x ? X : hi_x;
          lo_y = Y < lo_y ? Y : lo_y, hi_y = Y > hi_y ? Y : hi_y;
        }
      c0 = static_cast<int32_t>(lo_x < 0 ? 0 : (lo_x >> 16) > last_c ? last_c + 1 : lo_x >> 16);
      c1 = static_cast<int32_t>(hi_x < 0 ? -1 : (hi_x >> 16) > last_c ? last_c : hi_x >> 16);
      r0 = static_cast<int32_t>(lo_y < 0 ? 0 : (lo_y >> 16) > last_r ? last_r + 1 : lo_y >> 16);
      r1 = static_cast<int32_t>(hi_y < 0 ? -1 : (hi_y >> 16) > last_r ? last_r : hi_y >> 16);
      const int64_t area = c1 < c0 || r1 < r0 ? 0 : static_cast<int64_t>(c1 - c0 + 1) * (r1 - r0 + 1);
      if (area <= kCells && area <= int64_t{2} * rows * W) break;
      if (rows <= 8) {
        rows = -rows;
        break;
      }
    }
    if (rows < 0) {
      WarpVector(source, target, s, stride, i0, i1, j0, j0 - rows);
      j0 -= rows;
      continue;
    }
    const int32_t width = c1 - c0 + 1;
    for (int32_t r = r0; r <= r1; ++r)
      CellRow(source->rows[r], source->rows[r + 1], c0, c1, last_c, s, cells + (r - r0) * width);
    std::memset(cells + kCells, 0, 4);  // where pixels off the source look
    LookUpCells(target, s, i0, i1, j0, j0 + rows, cells, width, c0, r0, kCells);
    j0 += rows;
  }
}
#pragma GCC diagnostic pop
#endif

// The distance between the rows of a plane of two rows or more whose rows
// lie evenly apart in one block, else 0.
int32_t EvenStride(const fcx_gray* plane) {
  if (plane->height < 2 || plane->width <= 0) return 0;
  const ptrdiff_t stride = plane->rows[1] - plane->rows[0];
  if (stride < plane->width || stride > (1 << 16)) return 0;
  for (int32_t r = 2; r < plane->height; ++r)
    if (plane->rows[r] - plane->rows[r - 1] != stride) return 0;
  return static_cast<int32_t>(stride);
}

}  // namespace

extern "C" void fcx_warp(const fcx_gray* source, fcx_gray* target, const fcx_transform* t) {
  fcx_warp_region(source, target, t, 0, 0, target->width, target->height);
}

extern "C" void fcx_warp_region(const fcx_gray* source, fcx_gray* target, const fcx_transform* t, int32_t x0,
                                int32_t y0, int32_t x1, int32_t y1) {
  if (x0 >= x1 || y0 >= y1) return;
  const WarpStep s = WarpStepOf(source, t);
#if defined(FCX_ROW_VECTORS)
  if (g_vector_width >= 2) {
    const int32_t stride = EvenStride(source);
    if (stride > 0 && static_cast<int64_t>(source->height) * stride < (int64_t{1} << 31) &&
        static_cast<uint64_t>(8 * (s.A < 0 ? -s.A : s.A)) < (uint64_t{1} << 62) &&
        static_cast<uint64_t>(8 * (s.B < 0 ? -s.B : s.B)) < (uint64_t{1} << 62))
      return WarpCells(source, target, s, stride, x0, x1, y0, y1);
  }
#endif
  int64_t row_x = s.TX - y0 * s.B, row_y = s.TY + y0 * s.A;
  for (int32_t j = y0; j < y1; ++j, row_x -= s.B, row_y += s.A) {
    int64_t X = row_x + x0 * s.A, Y = row_y + x0 * s.B;
    unsigned char* out = target->rows[j];
    for (int32_t i = x0; i < x1; ++i, X += s.A, Y += s.B) out[i] = WarpPixel(source, s, X, Y);
  }
}

namespace {

#if defined(FCX_ROW_VECTORS)
// Each row as the row above plus the running sums along the row, sixteen
// columns at a time: the same sums modulo 2^32 as column by column. The
// pixels x0 .. x1 - 1 of rows y0 .. y1 - 1.
FCX_AVX512 void IntegralRowsVector(const fcx_gray* image, fcx_integral* sum, fcx_integral* sqsum, int32_t x0,
                                   int32_t y0, int32_t x1, int32_t y1) {
  for (int32_t r = y0; r < y1; ++r) {
    const unsigned char* pixels = image->rows[r];
    const auto* I0 = reinterpret_cast<const uint32_t*>(sum->rows[r]);
    const auto* Q0 = reinterpret_cast<const uint32_t*>(sqsum->rows[r]);
    auto* I = reinterpret_cast<uint32_t*>(sum->rows[r + 1]);
    auto* Q = reinterpret_cast<uint32_t*>(sqsum->rows[r + 1]);
    uint32_t s, q;
    const int32_t whole =
        x0 + fcx_integral_row::IntegralRow16(pixels + x0, I0 + x0, I + x0, Q0 + x0, Q + x0, x1 - x0, &s, &q);
    for (int32_t c = whole; c < x1; ++c) {
      const uint32_t p = pixels[c];
      s += p;
      q += p * p;
      I[c + 1] = I0[c + 1] + s;
      Q[c + 1] = Q0[c + 1] + q;
    }
  }
}
#endif

}  // namespace

extern "C" void fcx_integral_build(const fcx_gray* image, fcx_integral* sum, fcx_integral* sqsum) {
  fcx_integral_build_region(image, sum, sqsum, 0, 0, image->width, image->height);
}

extern "C" void fcx_integral_build_region(const fcx_gray* image, fcx_integral* sum, fcx_integral* sqsum, int32_t x0,
                                          int32_t y0, int32_t x1, int32_t y1) {
  for (int32_t c = x0; c <= x1; ++c) sum->rows[y0][c] = sqsum->rows[y0][c] = 0;
  for (int32_t r = y0; r <= y1; ++r) sum->rows[r][x0] = sqsum->rows[r][x0] = 0;
#if defined(FCX_ROW_VECTORS)
  if (g_vector_width >= 2) return IntegralRowsVector(image, sum, sqsum, x0, y0, x1, y1);
#endif
  // Each column's running sums go down the rows; kept per column, the rows
  // are walked in memory order, a strip of columns at a time.
  constexpr int32_t kStrip = 256;
  uint32_t column_s[kStrip], column_q[kStrip];
  for (int32_t c0 = x0; c0 < x1; c0 += kStrip) {
    const int32_t c1 = c0 + kStrip < x1 ? c0 + kStrip : x1;
    for (int32_t c = c0; c < c1; ++c) column_s[c - c0] = column_q[c - c0] = 0;
    for (int32_t r = y0; r < y1; ++r) {
      const unsigned char* pixels = image->rows[r];
      int32_t* I = sum->rows[r + 1];
      int32_t* Q = sqsum->rows[r + 1];
      for (int32_t c = c0; c < c1; ++c) {
        const uint32_t p = pixels[c];
        uint32_t& s = column_s[c - c0];
        uint32_t& q = column_q[c - c0];
        s += p;
        q += p * p;
        I[c + 1] = static_cast<int32_t>(static_cast<uint32_t>(I[c]) + s);
        Q[c + 1] = static_cast<int32_t>(static_cast<uint32_t>(Q[c]) + q);
      }
    }
  }
}

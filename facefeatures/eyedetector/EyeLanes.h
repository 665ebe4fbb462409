// Sixteen neighbouring windows of a row at once, in AVX-512's lanes: what
// the eye cascade's and the refinement's row paths share.
#ifndef FACEFEATURES_EYEDETECTOR_EYELANES_H
#define FACEFEATURES_EYEDETECTOR_EYELANES_H

#include <stdint.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FCX_EYE_LANES 1
#define FCX_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw")))

namespace eye_lanes {

inline bool Available() {
  __builtin_cpu_init();  // this may run before the runtime's own start-up code
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
}

// Groups the windows at xs[0 .. count) into runs of lanes kStride columns
// apart, sixteen lanes from the run's first (rising x only); evaluate(x0,
// lanes, by_lane) fills the set lanes, store(i, result) takes them in the
// windows' order.
template <typename Result, int kStride = 1, typename Evaluate, typename Store>
void ByGroups(const int32_t* xs, int32_t count, Evaluate&& evaluate, Store&& store) {
  for (int32_t i = 0; i < count;) {
    const int32_t x0 = xs[i];
    uint32_t lanes = 0;
    int32_t end = i;
    for (int32_t last = x0 - 1; end < count && xs[end] > last && xs[end] - x0 < 16 * kStride && (xs[end] - x0) % kStride == 0;
         last = xs[end++])
      lanes |= 1u << (xs[end] - x0) / kStride;
    Result by_lane[16];
    evaluate(x0, lanes, by_lane);
    for (; i < end; ++i) store(i, by_lane[(xs[i] - x0) / kStride]);
  }
}

// The loads' mask: every lane up to the last wanted one (lanes beyond it may
// lie past the integral image's end).
inline __mmask16 Span(uint32_t lanes) { return static_cast<__mmask16>((2u << (31 - __builtin_clz(lanes))) - 1); }

// Entries of a 48-entry table at sixteen indices in 0 .. 47.
FCX_AVX512 inline __m512i Lookup48(const int32_t* table, __m512i at) {
  const __m512i low = _mm512_permutex2var_epi32(_mm512_loadu_si512(table), at, _mm512_loadu_si512(table + 16));
  return _mm512_mask_permutexvar_epi32(low, _mm512_cmpge_epi32_mask(at, _mm512_set1_epi32(32)), at,
                                       _mm512_loadu_si512(table + 32));
}

// The lane operations on sixteen lanes (a __mmask16 span) and on eight
// (__mmask8), for code written once for both.
FCX_AVX512 inline __m512i Load(__mmask16 span, const int32_t* p) { return _mm512_maskz_loadu_epi32(span, p); }
FCX_AVX512 inline __m256i Load(__mmask8 span, const int32_t* p) { return _mm256_maskz_loadu_epi32(span, p); }
// Every second column: sixteen (or eight) lanes from twice as many
// columns, the loads' masks by column. The loads keep the columns as they
// lie, in two registers (eight lanes: in one of sixteen): wrapping sums and
// differences go lane by lane on all of them, so Even picks the even
// columns out once a value is whole, not at every load.
struct Even16 {
  __mmask16 low, high;
};
struct Even8 {
  __mmask16 columns;
};
struct Wide16 {
  __m512i low, high;
};
struct Wide8 {
  __m512i columns;
};
FCX_AVX512 inline Wide16 Load(Even16 span, const int32_t* p) {
  return {_mm512_maskz_loadu_epi32(span.low, p), _mm512_maskz_loadu_epi32(span.high, p + 16)};
}
FCX_AVX512 inline Wide8 Load(Even8 span, const int32_t* p) { return {_mm512_maskz_loadu_epi32(span.columns, p)}; }
FCX_AVX512 inline __m512i Even(Wide16 v) {
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  return _mm512_permutex2var_epi32(v.low, even, v.high);
}
FCX_AVX512 inline __m256i Even(Wide8 v) {
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 0, 0, 0, 0, 0, 0, 0, 0);
  return _mm512_castsi512_si256(_mm512_permutexvar_epi32(even, v.columns));
}
// Every second column again, from a copy of the plane modulo 2^16
// (plane16, laid out as the plane): the sixteen lanes' 32 columns in one
// register's 16-bit lanes, their sums and differences wrapping at 16 bits.
// Even then takes the even columns, the 32-bit lanes' low halves, sign
// extended: a value that fits 16 signed bits comes out exact.
struct Short16 {
  __mmask32 columns;
  const int32_t* plane;
  const uint16_t* plane16;
  int32_t row;  // the plane's row length
};
struct Halves16 {
  __m512i columns;
};
FCX_AVX512 inline Halves16 Load(Short16 span, const int32_t* p) {
  return {_mm512_maskz_loadu_epi16(span.columns, span.plane16 + (p - span.plane))};
}
FCX_AVX512 inline __m512i Even(Halves16 v) { return _mm512_srai_epi32(_mm512_slli_epi32(v.columns, 16), 16); }
// Sixteen (or eight) neighbouring columns of such a copy, one 16-bit lane
// a column: half the bytes of the plane's own lanes, so a load that is
// not aligned crosses a cache line half as often. Sums and differences
// wrap at 16 bits; Widen sign extends a whole value, exact where it fits
// 16 signed bits.
struct Short16Lanes {
  __m256i columns;
};
struct Short8Lanes {
  __m128i columns;
};
FCX_AVX512 inline Short16Lanes Load(__mmask16 span, const uint16_t* p) { return {_mm256_maskz_loadu_epi16(span, p)}; }
FCX_AVX512 inline Short8Lanes Load(__mmask8 span, const uint16_t* p) { return {_mm_maskz_loadu_epi16(span, p)}; }
FCX_AVX512 inline Short16Lanes Add(Short16Lanes a, Short16Lanes b) { return {_mm256_add_epi16(a.columns, b.columns)}; }
FCX_AVX512 inline Short8Lanes Add(Short8Lanes a, Short8Lanes b) { return {_mm_add_epi16(a.columns, b.columns)}; }
FCX_AVX512 inline Short16Lanes Sub(Short16Lanes a, Short16Lanes b) { return {_mm256_sub_epi16(a.columns, b.columns)}; }
FCX_AVX512 inline Short8Lanes Sub(Short8Lanes a, Short8Lanes b) { return {_mm_sub_epi16(a.columns, b.columns)}; }
FCX_AVX512 inline Short16Lanes Splat(Short16Lanes, int32_t v) { return {_mm256_set1_epi16(static_cast<int16_t>(v))}; }
FCX_AVX512 inline Short8Lanes Splat(Short8Lanes, int32_t v) { return {_mm_set1_epi16(static_cast<int16_t>(v))}; }
FCX_AVX512 inline __m512i Widen(Short16Lanes v) { return _mm512_cvtepi16_epi32(v.columns); }
FCX_AVX512 inline __m256i Widen(Short8Lanes v) { return _mm256_cvtepi16_epi32(v.columns); }
FCX_AVX512 inline __m512i Widen(__m512i v) { return v; }
FCX_AVX512 inline __m256i Widen(__m256i v) { return v; }
FCX_AVX512 inline __m512i Even(__m512i v) { return v; }
FCX_AVX512 inline __m256i Even(__m256i v) { return v; }
// The loads' masks for the lanes up to the last of `lanes`, kStride columns
// apart: sixteen lanes, or eight.
template <int kStride>
inline auto Cover16(uint32_t lanes) {
  if constexpr (kStride == 1) {
    return Span(lanes);
  } else {
    const uint32_t columns = (2u << 2 * (31 - __builtin_clz(lanes))) - 1;
    return Even16{static_cast<__mmask16>(columns), static_cast<__mmask16>(columns >> 16)};
  }
}
template <int kStride>
inline auto Cover8(uint32_t lanes) {
  if constexpr (kStride == 1) {
    return static_cast<__mmask8>((2u << (31 - __builtin_clz(lanes))) - 1);
  } else {
    const uint32_t columns = (2u << 2 * (31 - __builtin_clz(lanes))) - 1;
    return Even8{static_cast<__mmask16>(columns)};
  }
}
FCX_AVX512 inline __m512i Add(__m512i a, __m512i b) { return _mm512_add_epi32(a, b); }
FCX_AVX512 inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
FCX_AVX512 inline __m512i Sub(__m512i a, __m512i b) { return _mm512_sub_epi32(a, b); }
FCX_AVX512 inline __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
FCX_AVX512 inline Wide16 Add(Wide16 a, Wide16 b) { return {Add(a.low, b.low), Add(a.high, b.high)}; }
FCX_AVX512 inline Wide8 Add(Wide8 a, Wide8 b) { return {_mm512_add_epi32(a.columns, b.columns)}; }
FCX_AVX512 inline Wide16 Sub(Wide16 a, Wide16 b) { return {Sub(a.low, b.low), Sub(a.high, b.high)}; }
FCX_AVX512 inline Wide8 Sub(Wide8 a, Wide8 b) { return {_mm512_sub_epi32(a.columns, b.columns)}; }
FCX_AVX512 inline Halves16 Add(Halves16 a, Halves16 b) { return {_mm512_add_epi16(a.columns, b.columns)}; }
FCX_AVX512 inline Halves16 Sub(Halves16 a, Halves16 b) { return {_mm512_sub_epi16(a.columns, b.columns)}; }
FCX_AVX512 inline __m512i Mul(__m512i a, __m512i b) { return _mm512_mullo_epi32(a, b); }
FCX_AVX512 inline __m256i Mul(__m256i a, __m256i b) { return _mm256_mullo_epi32(a, b); }
FCX_AVX512 inline __m512i Splat(__m512i, int32_t v) { return _mm512_set1_epi32(v); }
FCX_AVX512 inline __m256i Splat(__m256i, int32_t v) { return _mm256_set1_epi32(v); }
template <typename V>
FCX_AVX512 inline V Times(int32_t w, V v) { return Mul(Splat(v, w), v); }
// w * v for a small weight known at compile time: the same wrapping
// product from adds and shifts, which cost far less than a vector multiply.
template <int32_t kW, typename V>
FCX_AVX512 inline V TimesConst(V v) {
  static_assert(kW >= -1 && kW <= 4 && kW != 0);
  if constexpr (kW == 1) {
    return v;
  } else if constexpr (kW == -1) {
    return Sub(Splat(v, 0), v);
  } else if constexpr (kW == 3) {
    return Add(Add(v, v), v);
  } else {
    const V twice = Add(v, v);
    return kW == 2 ? twice : Add(twice, twice);
  }
}
template <int kBits>
FCX_AVX512 inline __m512i ShiftDown(__m512i v) { return _mm512_srai_epi32(v, kBits); }
template <int kBits>
FCX_AVX512 inline __m256i ShiftDown(__m256i v) { return _mm256_srai_epi32(v, kBits); }
// Clamped to the tables' 48 bins (Lookup48's indices).
FCX_AVX512 inline __m512i Bin(__m512i v) {
  return _mm512_min_epi32(_mm512_max_epi32(v, _mm512_setzero_si512()), _mm512_set1_epi32(47));
}
FCX_AVX512 inline __m256i Bin(__m256i v) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(47));
}
FCX_AVX512 inline __m256i Lookup48(const int32_t* table, __m256i at) {
  return _mm512_castsi512_si256(Lookup48(table, _mm512_zextsi256_si512(at)));
}

}  // namespace eye_lanes
#endif

#endif

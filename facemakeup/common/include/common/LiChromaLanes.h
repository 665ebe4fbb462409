// The chroma parts of the effects' Y, U, V -> R, G, B rule for eight samples
// in 16-bit lanes, u and v less 128: before clamping R = Y + dr, G = Y + dg
// and B = Y + db. (32768 Y + c) >> 15 == Y + (c >> 15), and 45941 = 32768 +
// 13173 and 58065 = 32768 + 25297 keep every factor within 16 bits, so that
// pmaddwd forms the sums.
#ifndef COMMON_LICHROMALANES_H
#define COMMON_LICHROMALANES_H

#if defined(__cplusplus) && defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

struct LiChromaLanes {
  __m128i dr, dg, db;
};

// (k.lo a + k.hi b (+ 16384)) >> 15 of each lane pair, packed to 16 bits.
inline __m128i liShiftedSums(__m128i a, __m128i b, __m128i k, bool round) {
  __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), k);
  __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k);
  if (round) {
    lo = _mm_add_epi32(lo, _mm_set1_epi32(16384));
    hi = _mm_add_epi32(hi, _mm_set1_epi32(16384));
  }
  return _mm_packs_epi32(_mm_srai_epi32(lo, 15), _mm_srai_epi32(hi, 15));
}

inline LiChromaLanes liChromaLanes(__m128i u, __m128i v) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i kr = _mm_set1_epi32((16384 << 16) | 13173), kb = _mm_set1_epi32((16384 << 16) | 25297);
  const __m128i kg = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-23401) << 16) | (-11277 & 0xFFFF)));
  return {_mm_add_epi16(v, liShiftedSums(v, one, kr, false)), liShiftedSums(u, v, kg, true),
          _mm_add_epi16(u, liShiftedSums(u, one, kb, false))};
}
#endif

#endif

// One row of an integral image (and of its squares) sixteen pixels at a
// time, shared by the core integral and the search's planes. x86 only; the
// caller checks for AVX-512F.
#ifndef FACEFEATURES_IMAGECORE_INTEGRALROW16_H
#define FACEFEATURES_IMAGECORE_INTEGRALROW16_H

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FCX_INTEGRAL_ROW16 1

namespace fcx_integral_row {

// GCC 12 takes the intrinsics' deliberately undefined registers for
// uninitialised ones.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

// Each lane the sum of it and the lanes before it.
__attribute__((target("avx512f"))) inline __m512i RunningSum16(__m512i x) {
  const __m512i zero = _mm512_setzero_si512();
  x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 15));
  x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 14));
  x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 12));
  return _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 8));
}

// out[x + 1] = above[x + 1] + in[0] + ... + in[x] (and the same of the
// squares into sq_out when it is given), whole sixteens only: the same
// wrapping additions as pixel by pixel, in another order. Returns the
// pixels done; *s and *q the row's sums so far.
__attribute__((target("avx512f"))) inline int32_t IntegralRow16(const unsigned char* in, const uint32_t* above,
                                                                uint32_t* out, const uint32_t* sq_above,
                                                                uint32_t* sq_out, int32_t width, uint32_t* s,
                                                                uint32_t* q) {
  const __m512i last = _mm512_set1_epi32(15);
  __m512i carry = _mm512_setzero_si512(), sq_carry = _mm512_setzero_si512();
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m512i v = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)));
    carry = _mm512_add_epi32(carry, RunningSum16(v));
    _mm512_storeu_si512(out + x + 1, _mm512_add_epi32(_mm512_loadu_si512(above + x + 1), carry));
    carry = _mm512_permutexvar_epi32(last, carry);
    if (sq_out) {
      sq_carry = _mm512_add_epi32(sq_carry, RunningSum16(_mm512_mullo_epi32(v, v)));
      _mm512_storeu_si512(sq_out + x + 1, _mm512_add_epi32(_mm512_loadu_si512(sq_above + x + 1), sq_carry));
      sq_carry = _mm512_permutexvar_epi32(last, sq_carry);
    }
  }
  *s = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(carry)));
  *q = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(sq_carry)));
  return x;
}

#pragma GCC diagnostic pop

}  // namespace fcx_integral_row

#endif

#endif

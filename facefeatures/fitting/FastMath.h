// The three fast approximations of the fitting and classifier code, from the
// float32 bit patterns with Newton steps in extended precision.
#ifndef FACEFEATURES_FITTING_FASTMATH_H
#define FACEFEATURES_FITTING_FASTMATH_H

#ifdef __cplusplus
extern "C" {
#endif

long double fcx_fast_sqrt(float x);
long double fcx_fast_invsqrt(float x);
long double fcx_fast_recip(float x);

#ifdef __cplusplus
}

#include <stdint.h>
#include <string.h>

// fcx_fast_invsqrt inline, for loops that take it many times.
inline long double fcx_fast_invsqrt_inline(float x) {
  uint32_t bits;
  memcpy(&bits, &x, sizeof bits);
  bits = 0x5F375A86u - (bits >> 1);
  float guess;
  memcpy(&guess, &bits, sizeof guess);
  const long double y = guess;
  return y * (1.5L - 0.5L * x * y * y);
}
#endif

#endif

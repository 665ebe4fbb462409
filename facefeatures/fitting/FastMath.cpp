/*
 * Approximates the square root, inverse square root and reciprocal from a first guess made on the
 * float's bit pattern, refined by Newton steps in long double.
 */
#include "fitting/FastMath.h"

#include <cstdint>
#include <cstring>

#include "facefeatures/BitExact.h"

namespace {

uint32_t Bits(float x) {
  uint32_t i;
  std::memcpy(&i, &x, sizeof i);
  return i;
}

float FromBits(uint32_t i) {
  float x;
  std::memcpy(&x, &i, sizeof x);
  return x;
}

}  // namespace

extern "C" long double fcx_fast_sqrt(float x) {
  // Guesses 1 / sqrt(x); the last product with x turns it into the root and gives 0 for x = 0.
  long double y = FromBits((0xBE6F0000u - Bits(x)) >> 1);
  const long double half = 0.5L * x;
  y = y * (1.5L - half * y * y);
  y = y * (1.5L - half * y * y);
  return x * y;
}

extern "C" long double fcx_fast_invsqrt(float x) { return fcx_fast_invsqrt_inline(x); }

extern "C" long double fcx_fast_recip(float x) {
  const long double y = FromBits(0x7F000000u - Bits(x));
  return y * (2.0L - y * x);
}

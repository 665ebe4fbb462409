// The Q15 reciprocal, inline for the per-pixel loops; ZFW_Recip is this.
#pragma once

#include <cstdint>

#include "facewarp/FaceWarp.h"

namespace zfw {

inline int32_t Recip(int32_t x) {
  if (x == 0) return 0x7FFFFFFF;
  const int64_t a = x < 0 ? -static_cast<int64_t>(x) : x;
  const uint32_t ua = static_cast<uint32_t>(a);
  const int z = __builtin_clz(ua);
  const int top = 31 - z;
  const uint32_t i = top >= 3 ? (ua >> (top - 3)) & 7u : (ua << (3 - top)) & 7u;
  int64_t y = ZfwRecipSeed[i] * 2;
  y = z >= 16 ? y << (z - 16) : y >> (16 - z);
  for (int step = 0; step < 2; ++step) y = (y * (65536 - ((a * y) >> 15))) >> 15;
  return static_cast<int32_t>(x < 0 ? -y : y);
}

}  // namespace zfw

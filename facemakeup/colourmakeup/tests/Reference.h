// The painting rules written out again from their definitions, as the tests'
// references: conversions, the YUYV tint and the 16.16 template warp.
#ifndef COLOURMAKEUP_TESTS_REFERENCE_H
#define COLOURMAKEUP_TESTS_REFERENCE_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "colourmakeup/ZfmTypes.h"

namespace zfmref {

inline int Clamp(int v) { return std::clamp(v, 0, 255); }
inline int R256(int x) { return x >= 0 ? (x + 128) / 256 : (x - 129) / 256; }

inline uint32_t RefYuv(int r, int g, int b) {
  const int y = 9798 * r + 19235 * g + 3736 * b;
  const int Y = (y + 16384) >> 15;
  const int U = ((((2366976 * b - 18492 * (y >> 8)) >> 7) + 16384) >> 15) + 128;
  const int V = ((((2991616 * r - 23372 * (y >> 8)) >> 7) + 16384) >> 15) + 128;
  return (Clamp(Y) << 16) | (Clamp(U) << 8) | Clamp(V);
}
inline uint32_t RefRgb(int y, int u, int v) {
  u -= 128;
  v -= 128;
  return (Clamp((32768 * y + 45941 * v + 16384) >> 15) << 16) |
         (Clamp((32768 * y - 11277 * u - 23401 * v + 16384) >> 15) << 8) | Clamp((32768 * y + 58065 * u + 16384) >> 15);
}

// Tint of a YUYV picture, written from the rules: mean luma over mask values
// above 1, adaptive strength, per-pixel t, pair chroma updated in turn.
inline void RefTint(std::vector<uint8_t>& p, int w, int h, const ZfmRegionMask& m, uint32_t c, int b, int flags) {
  if (b == 0) return;
  const int yc = c >> 16, uc = (c >> 8) & 255, vc = c & 255;
  const int r = std::min(m.right, w), bt = std::min(m.bottom, h);
  auto mv = [&](int x, int y) { return int(m.pixels[(y - m.top) * m.pitch + x - m.left]); };
  int hmean = 0;
  if (flags & 5) {
    long long s = 0, n = 0;
    for (int y = m.top; y < bt; ++y)
      for (int x = m.left; x < r; ++x)
        if (mv(x, y) > 1) {
          s += (long long)p[y * 2 * w + 2 * x] * mv(x, y);
          n += mv(x, y);
        }
    if (!n) return;
    hmean = int((s + n / 2) / n);
    if (flags & 1) b = b * (hmean + 64) * 64 / ((std::abs(hmean - yc) + 32) * 256);
  }
  for (int y = m.top; y < bt; ++y)
    for (int x = m.left; x < r; ++x) {
      uint8_t* Y = &p[y * 2 * w + 2 * x];
      uint8_t* U = &p[y * 2 * w + 4 * (x / 2) + 1];
      uint8_t* V = U + 2;
      int t = (flags & 2) ? mv(x, y) * b * *Y / 32768 : mv(x, y) * b / 256;
      if (t <= 0) continue;
      t = std::min(t, 256);
      *Y = Clamp((flags & 4) ? R256(256 * *Y + (yc - hmean) * t) : R256(*Y * (256 - t) + yc * t));
      *U = Clamp(R256(*U * (256 - t) + uc * t));
      *V = Clamp(R256(*V * (256 - t) + vc * t));
    }
}

// 16.16 matrix of the map target -> template, from a target triangle whose
// determinant makes every coefficient exact.
inline void RefMatrix(const fcx_point* src, const fcx_point* dst, int a[6]) {
  const double m[9] = {double(dst[0].x), double(dst[1].x), double(dst[2].x), double(dst[0].y), double(dst[1].y),
                       double(dst[2].y), 1, 1, 1};
  const double D = m[0] * (m[4] * m[8] - m[7] * m[5]) - m[1] * (m[3] * m[8] - m[6] * m[5]) +
                   m[2] * (m[7] * m[3] - m[6] * m[4]);
  const double inv[9] = {(m[4] * m[8] - m[7] * m[5]) / D, (m[7] * m[2] - m[1] * m[8]) / D,
                         (m[1] * m[5] - m[2] * m[4]) / D, (m[6] * m[5] - m[3] * m[8]) / D,
                         (m[0] * m[8] - m[6] * m[2]) / D, (m[3] * m[2] - m[0] * m[5]) / D,
                         (m[7] * m[3] - m[6] * m[4]) / D, (m[6] * m[1] - m[7] * m[0]) / D,
                         (m[4] * m[0] - m[3] * m[1]) / D};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) {
      const double s = (i ? src[0].y : src[0].x) * inv[j] + (i ? src[1].y : src[1].x) * inv[3 + j] +
                       (i ? src[2].y : src[2].x) * inv[6 + j];
      a[3 * i + j] = int(s * 65536);
    }
}

// Bilinear sample of a tw x th template at (u, v) in 16.16, or -1 outside.
inline int RefSample(const uint8_t* t, int tw, int th, int u, int v) {
  const int iu = u >> 16, iv = v >> 16;
  if (iu < 0 || iu >= tw - 1 || iv < 0 || iv >= th - 1) return -1;
  const uint8_t* p = t + iv * tw + iu;
  const int fu = u & 0xFFFF, fv = v & 0xFFFF;
  const int e0 = p[0] + (((p[1] - p[0]) * fu) >> 16), e1 = p[tw] + (((p[tw + 1] - p[tw]) * fu) >> 16);
  return e0 + (((e1 - e0) * fv) >> 16);
}

}  // namespace zfmref

#endif

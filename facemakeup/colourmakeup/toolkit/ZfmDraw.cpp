// Outline, disc, elliptic ring and thick line drawn into any writable format.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "colourmakeup/ZfmToolkit.h"

namespace {

// Drops points outside the picture, which lets the shapes below run over its edges without
// clipping themselves.
void Put(const LiImage* img, int32_t x, int32_t y, uint32_t pixel) {
  if (x < 0 || y < 0 || x >= img->width || y >= img->height) return;
  ZFM_SetPixel(img, x, y, pixel);
}

}  // namespace

extern "C" {

// Paints a band of 2 * half pixels centred on the rect's edge, with right and bottom exclusive.
// For columns 10 to 20 and half 1, the side bands are columns 9, 10 and 19, 20. With half 0
// nothing is drawn.
void zfmDrawRect(const LiImage* img, const LiRect* r, int32_t half, uint32_t pixel) {
  for (int32_t y = r->top - half; y < r->bottom + half; ++y)
    for (int32_t x = r->left - half; x < r->right + half; ++x) {
      const bool inner = x >= r->left + half && x < r->right - half && y >= r->top + half && y < r->bottom - half;
      if (!inner) Put(img, x, y, pixel);
    }
}

// The comparison is strict, so radius 0 draws nothing, radius 1 the centre alone and radius 2 a 3
// x 3 block.
void zfmDrawDisc(const LiImage* img, int32_t cx, int32_t cy, int32_t radius, uint32_t pixel) {
  for (int32_t y = cy - radius; y <= cy + radius; ++y)
    for (int32_t x = cx - radius; x <= cx + radius; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius) Put(img, x, y, pixel);
}

void zfmDrawEllipse(const LiImage* img, int32_t cx, int32_t cy, int32_t a, int32_t b, float degrees, uint32_t pixel) {
  if (a <= 0 || b <= 0) return;
  const float rad = degrees * 3.14159265f / 180.0f, c = std::cos(rad), s = std::sin(rad);
  // The ring ends at 1.1 times the semi-axis; the longer one bounds the box at any rotation, and
  // the extra 1 makes up for truncation.
  const int32_t reach = static_cast<int32_t>(std::max(a, b) * 1.1f) + 1;
  for (int32_t y = cy - reach; y <= cy + reach; ++y)
    for (int32_t x = cx - reach; x <= cx + reach; ++x) {
      const float dx = static_cast<float>(x - cx), dy = static_cast<float>(y - cy);
      // Turns the offset into the ellipse's own axes and scales it so the outline lies at distance
      // 1. The ring's thickness therefore follows the axis: about 18 to 22 pixels out for a
      // semi-axis of 20.
      const float u = (dx * c + dy * s) / static_cast<float>(a), v = (-dx * s + dy * c) / static_cast<float>(b);
      const float d = std::sqrt(u * u + v * v);
      if (d >= 0.9f && d <= 1.1f) Put(img, x, y, pixel);
    }
}

void zfmDrawLine(const LiImage* img, fcx_point p0, fcx_point p1, int32_t half, uint32_t pixel) {
  const int32_t dx = p1.x - p0.x, dy = p1.y - p0.y;
  if (dx == 0 && dy == 0) {
    Put(img, p0.x, p0.y, pixel);
    return;
  }
  // Walks along the longer axis so the line has no gaps. Its divisor cannot be zero, since equal
  // end points returned above.
  if (std::abs(dx) >= std::abs(dy)) {
    const int32_t step = dx > 0 ? 1 : -1;
    for (int32_t x = p0.x;; x += step) {
      // The product is taken in 64 bits to avoid overflow. From (0, 0) to (4, 2), x = 3 gives y =
      // 6 / 4 = 1.
      const int32_t y = p0.y + static_cast<int32_t>(int64_t{x - p0.x} * dy / dx);
      for (int32_t k = -half; k <= half; ++k) Put(img, x, y + k, pixel);
      if (x == p1.x) break;
    }
  } else {
    const int32_t step = dy > 0 ? 1 : -1;
    for (int32_t y = p0.y;; y += step) {
      const int32_t x = p0.x + static_cast<int32_t>(int64_t{y - p0.y} * dx / dy);
      for (int32_t k = -half; k <= half; ++k) Put(img, x + k, y, pixel);
      if (y == p1.y) break;
    }
  }
}

}  // extern "C"

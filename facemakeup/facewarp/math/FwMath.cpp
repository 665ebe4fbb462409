// Fixed-point reciprocal, division and length; the brightness curve, the box
// mean and the polygon fill of the nose shading.
#include <cmath>

#include "facewarp/FaceWarp.h"
#include "math/FwRecip.h"

extern "C" {

int32_t ZFW_Recip(int32_t x) { return zfw::Recip(x); }

// Divides by multiplying with the reciprocal, in 64 bits. A divisor outside 25 signed bits is
// scaled down by 256 together with n, which keeps the ratio but drops the low eight bits of both.
int32_t ZFW_FixDiv(int32_t n, int32_t d) {
  if (d < -(1 << 24) || d > (1 << 24) - 1) {
    n >>= 8;
    d >>= 8;
  }
  return static_cast<int32_t>((static_cast<int64_t>(n) * ZFW_Recip(d)) >> 15);
}

// Works on a quarter of the squared sum and doubles the root, so the result is even and rounded
// down: (30, 40) gives 50, but (3, 4) gives 4.
int32_t ZFW_Hypot(int32_t x, int32_t y) {
  const uint64_t s = (static_cast<uint64_t>(static_cast<int64_t>(x) * x) + static_cast<uint64_t>(static_cast<int64_t>(y) * y)) / 4;
  // A double cannot hold every 64-bit value, so the two loops move the estimate to the exact
  // integer root.
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(s)));
  while (r * r > s) --r;
  while ((r + 1) * (r + 1) <= s) ++r;
  return static_cast<int32_t>(2 * r);
}

// Contrast is a percentage change of slope around 128, and offset shifts the result: offset 10 and
// contrast -50 map 228 to 188. Zero for both leaves values unchanged.
void ZFW_ToneCurve(int32_t offset, int32_t contrast, uint8_t table[256]) {
  for (int32_t y = 0; y < 256; ++y) {
    int32_t v = static_cast<int32_t>(offset + 128 + (contrast + 100) * 0.01f * (y - 128) + 0.5);
    table[y] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

// Blurs the mask in place with three box means, which come close to a Gaussian. Returns 4 without
// touching the mask when the table cannot be had.
int32_t ZFW_BoxBlur(MemArena* arena, uint8_t* mask, int32_t width, int32_t height, int32_t stride, int32_t d) {
  if (d <= 1) return 0;
  // An odd size centres the window on its pixel: 4 becomes 5, with r = 2.
  if ((d & 1) == 0) ++d;
  if (width < d || height <= 0) return 0;
  const int32_t r = d >> 1;
  const int64_t cols = static_cast<int64_t>(width) + 1;
  // Row prefix sums gathered into column sums: one table of (width + 1) x (height + 1).
  auto* sum = static_cast<int32_t*>(arena_alloc(arena, static_cast<size_t>(cols * (height + 1) * 4)));
  if (sum == nullptr) return 4;
  for (int pass = 0; pass < 3; ++pass) {
    for (int64_t x = 0; x < cols; ++x) sum[x] = 0;
    // The table is complete before the second loop overwrites the mask, so no mean mixes old and
    // new pixels.
    for (int32_t y = 0; y < height; ++y) {
      int32_t run = 0;
      int32_t* above = sum + y * cols;
      int32_t* row = above + cols;
      row[0] = 0;
      const uint8_t* m = mask + static_cast<int64_t>(y) * stride;
      for (int32_t x = 0; x < width; ++x) {
        run += m[x];
        row[x + 1] = above[x + 1] + run;
      }
    }
    for (int32_t y = 0; y < height; ++y) {
      // The window is cut at the edges and divided by the area left, so the border does not
      // darken.
      const int32_t y0 = y - r < 0 ? 0 : y - r, y1 = y + r + 1 > height ? height : y + r + 1;
      uint8_t* m = mask + static_cast<int64_t>(y) * stride;
      const int32_t* s0 = sum + y0 * cols;
      const int32_t* s1 = sum + y1 * cols;
      for (int32_t x = 0; x < width; ++x) {
        const int32_t x0 = x - r < 0 ? 0 : x - r, x1 = x + r + 1 > width ? width : x + r + 1;
        const int64_t total = static_cast<int64_t>(s1[x1]) - s1[x0] - s0[x1] + s0[x0];
        const int32_t area = (x1 - x0) * (y1 - y0);
        // The division by area is a multiplication by a truncated 2^23 / area, so means round
        // down: nine pixels of 255 give 254.
        m[x] = static_cast<uint8_t>((total * (8388608 / area)) >> 23);
      }
    }
  }
  arena_free(arena, sum);
  return 0;
}

// Even-odd scanline fill. Mask, box and points share one origin, and crossings needs room for
// count entries.
void ZFW_FillPolygon(uint8_t* mask, int32_t stride, const LiRect* box, const fcx_point* points, int32_t count,
                     int32_t* crossings, int32_t value, int32_t limit) {
  if (mask == nullptr || box == nullptr || points == nullptr || crossings == nullptr || count < 2) return;
  for (int32_t i = box->top; i < box->bottom; ++i) {
    int32_t n = 0;
    for (int32_t k = 0; k < count; ++k) {
      const fcx_point& c = points[k];
      const fcx_point& p = points[k == 0 ? count - 1 : k - 1];
      // An edge covers rows below its upper end down to and including its lower end. A shared
      // corner is thus counted consistently, level edges drop out and the divisor is never zero.
      // Corners at y 10 and 20 fill rows 11 to 20.
      if ((c.y < i && i <= p.y) || (p.y < i && i <= c.y)) {
        int32_t x = c.x + (i - c.y) * (p.x - c.x) / (p.y - c.y);
        // Insertion keeps the crossings sorted by x, which the pairing and the early break below
        // rely on.
        int32_t j = n++;
        while (j > 0 && crossings[j - 1] > x) {
          crossings[j] = crossings[j - 1];
          --j;
        }
        crossings[j] = x;
      }
    }
    uint8_t* row = mask + static_cast<int64_t>(i) * stride;
    for (int32_t k = 0; k + 1 < n; k += 2) {
      if (crossings[k] >= box->right) break;
      const int32_t a = crossings[k] < box->left ? box->left : crossings[k];
      const int32_t b = crossings[k + 1] > box->right ? box->right : crossings[k + 1];
      // The right end is excluded, and pixels already at limit or above keep their value.
      for (int32_t x = a; x < b; ++x)
        if (row[x] < limit) row[x] = static_cast<uint8_t>(value);
    }
  }
}

}  // extern "C"

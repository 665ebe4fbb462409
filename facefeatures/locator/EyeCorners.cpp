// Eye corners of the coarse locator: each eye centre's patch reduced to 32
// pixels wide, contrast-stretched on a logarithmic scale; the dark region
// around the centre is grown and the strongest corners near its two ends
// become the eye's corners.
#include "locator/EyeCorners.h"

#include <math.h>
#include <string.h>

#include "facefeatures/CoreFilter.h"
#include "facefeatures/ImageCore.h"
#include "facefeatures/ModelBlock.h"
#include "search/ModelPlaces.h"

namespace {

constexpr int32_t kPatchWidth = 32;

int32_t LogTable(int32_t i) {
  const unsigned char* p = fcx_model_block + FCX_MB_LOG_TABLE + 4 * i;
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Lowest level at which the histogram summed from level 0 reaches n; 256
// when it never does.
int32_t LevelReaching(const int32_t histogram[256], int32_t n) {
  int32_t sum = 0;
  for (int32_t level = 0; level < 256; ++level) {
    sum += histogram[level];
    if (sum >= n) return level;
  }
  return 256;
}

// Logarithmic contrast stretch of a packed 8-bit image in place, clipping a
// fraction f at both ends.
void StretchContrast(unsigned char* g, int32_t count, double f) {
  int32_t lo_l = INT32_MAX, hi_l = INT32_MIN;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t l = LogTable(g[i]);
    if (l < lo_l) lo_l = l;
    if (l > hi_l) hi_l = l;
  }
  const int64_t range = hi_l == lo_l ? 1 : int64_t{hi_l} - lo_l;
  int32_t histogram[256] = {};
  for (int32_t i = 0; i < count; ++i) {
    int64_t v = (int64_t{LogTable(g[i])} - lo_l) * 255 / range;
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    g[i] = static_cast<unsigned char>(v);
    histogram[g[i]]++;
  }
  const int32_t n = static_cast<int32_t>(f * count);
  int32_t lo = 255, hi = 0, sum = 0;
  for (int32_t level = 0; level < 256; ++level) {
    sum += histogram[level];
    if (sum > n) {
      lo = level;
      break;
    }
  }
  sum = 0;
  for (int32_t level = 255; level >= 0; --level) {
    sum += histogram[level];
    if (sum > n) {
      hi = level;
      break;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    const int32_t level = g[i];
    g[i] = level <= lo ? 0 : level >= hi ? 255 : static_cast<unsigned char>((level - lo) * 255 / (hi - lo));
  }
}

// Weighted centre of the values of the float image in columns [c0, c1]
// that stand above a fifth of the window's range; (0, 0) for a flat window.
fcx_point ResponseCentroid(const float* v, int32_t w, int32_t h, int32_t c0, int32_t c1) {
  c0 = c0 < 0 ? 0 : c0;
  c1 = c1 > w - 1 ? w - 1 : c1;
  float lo = 0, hi = 0;
  bool first = true;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = c0; x <= c1; ++x) {
      const float s = v[y * w + x];
      if (first || s < lo) lo = s;
      if (first || s > hi) hi = s;
      first = false;
    }
  const double range = hi == lo ? 1.0 : static_cast<double>(hi) - lo;
  double st = 0, sx = 0, sy = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = c0; x <= c1; ++x) {
      const double t = (v[y * w + x] - lo) / range;
      if (t > 0.2) {
        st += t;
        sx += t * x;
        sy += t * y;
      }
    }
  if (st < 0.2) return {0, 0};
  return {static_cast<int32_t>(sx / st), static_cast<int32_t>(sy / st)};
}

// Two corners of the stretched 32 x h patch in patch pixels; false when the
// scratch images cannot be had.
bool FindEyeCorners(MemArena* arena, unsigned char* patch, int32_t h, int32_t eye, fcx_point* first,
                    fcx_point* second) {
  const int32_t w = kPatchWidth, count = w * h;
  CorePool heap{nullptr, arena, 0, 0, nullptr};
  CoreImage* src = core_image_header(w, h, CORE_IMAGE_8U, 1, patch, &heap);
  CoreImage* strength = core_image_create(w, h, CORE_IMAGE_32F, 1, &heap);
  auto* region = static_cast<unsigned char*>(arena_alloc(arena, static_cast<size_t>(count)));
  auto release = [&]() {
    arena_free(arena, region);
    core_image_release(&strength, arena);
    core_image_release(&src, arena);
  };
  if (!src || !strength || !region) {
    release();
    return false;
  }
  src->step = w;
  int32_t histogram[256] = {};
  for (int32_t i = 0; i < count; ++i) histogram[patch[i]]++;
  core_corner_min_eigen(arena, src, strength, 3, 3);
  core_smooth(arena, strength, strength, CORE_GAUSSIAN, 3, 3);
  // A packed copy of the strength, whatever the image's row step.
  auto S = [&](int32_t x, int32_t y) {
    return reinterpret_cast<const float*>(strength->data + static_cast<ptrdiff_t>(y) * strength->step)[x];
  };
  float lo = S(0, 0), hi = S(0, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      lo = S(x, y) < lo ? S(x, y) : lo;
      hi = S(x, y) > hi ? S(x, y) : hi;
    }
  const double range = hi == lo ? 1.0 : static_cast<double>(hi) - lo;
  int32_t corner_histogram[256] = {};
  // region first holds the corner levels.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int32_t level = static_cast<int32_t>((S(x, y) - lo) * 255 / range);
      level = level < 0 ? 0 : level > 255 ? 255 : level;
      region[y * w + x] = static_cast<unsigned char>(level);
      corner_histogram[level]++;
    }
  const int32_t half = count / 2;
  const int32_t m = half == 0 ? -1 : LevelReaching(corner_histogram, half);
  const int32_t n = static_cast<int32_t>(0.3 * count);
  const int32_t t = n <= 0 ? -1 : LevelReaching(histogram, n);
  for (int32_t i = 0; i < count; ++i) {
    const bool strong = region[i] > m;
    region[i] = patch[i] > t && !strong ? 255 : 0;
  }
  // Seed: the first dark pixel in growing squares about the centre.
  const int32_t cx = (w - 1) / 2, cy = (h - 1) / 2;
  bool seeded = false;
  for (int32_t r = 1; !seeded && r <= (w > h ? w : h); ++r)
    for (int32_t y = cy - r; !seeded && y <= cy + r; ++y)
      for (int32_t x = cx - r; !seeded && x <= cx + r; ++x)
        if (x >= 0 && y >= 0 && x < w && y < h && region[y * w + x] == 0) {
          region[y * w + x] = 1;
          seeded = true;
        }
  // Grow over the interior: every dark pixel touching the region joins it.
  for (bool changed = seeded; changed;) {
    changed = false;
    for (int32_t y = 1; y < h - 1; ++y)
      for (int32_t x = 1; x < w - 1; ++x) {
        if (region[y * w + x] != 0) continue;
        bool touches = false;
        for (int32_t ny = y - 1; ny <= y + 1 && !touches; ++ny)
          for (int32_t nx = x - 1; nx <= x + 1 && !touches; ++nx) touches = region[ny * w + nx] == 1;
        if (touches) {
          region[y * w + x] = 1;
          changed = true;
        }
      }
  }
  int32_t l = w, r = -1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (region[y * w + x] == 1) {
        l = x < l ? x : l;
        r = x > r ? x : r;
      }
  if (r < 0) l = r = cx;
  const int32_t L = static_cast<int32_t>(kPatchWidth * 0.8333333333333334);
  const int32_t m2 = static_cast<int32_t>(L * 0.2), m3 = static_cast<int32_t>(L * 0.15);
  const int32_t around_l = eye == 0 ? m2 : m3, around_r = eye == 0 ? m3 : m2;
  // The smoothed strength, packed for the centroids.
  auto* packed = reinterpret_cast<float*>(arena_alloc(arena, sizeof(float) * static_cast<size_t>(count)));
  if (!packed) {
    release();
    return false;
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) packed[y * w + x] = S(x, y);
  *first = ResponseCentroid(packed, w, h, l - around_l, l + around_l);
  *second = ResponseCentroid(packed, w, h, r - around_r, r + around_r);
  arena_free(arena, packed);
  release();
  return true;
}

}  // namespace

extern "C" void refine_eye_corners(MemArena* arena, fcx_point p[19], const unsigned char* grey, int32_t W,
                                   int32_t H) {
  const fcx_point c0 = p[0], c7 = p[7];
  const int32_t dx = c7.x - c0.x, dy = c7.y - c0.y;
  const int32_t dist = static_cast<int32_t>(sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
  const int32_t half = dist / 2, quarter = half / 2;
  if (half == 0 || quarter == 0) return;
  const int32_t pw = static_cast<int32_t>(half * 1.2), ph = static_cast<int32_t>(quarter * 1.2);
  const double sc = pw / static_cast<double>(kPatchWidth);
  const int32_t rh = static_cast<int32_t>(ph / sc);
  if (pw < 1 || ph < 1 || rh < 3) return;
  const int32_t ax = (dx + 2) / 4, ay = (dy + 2) / 4;
  const int32_t xl = c0.x - ax, yt = c0.y - ay, xr = c7.x + ax, yb = c7.y + ay;
  const int32_t x30 = xl + (xr - xl) * 3 / 10, x70 = xl + (xr - xl) * 7 / 10, ym = (yt + yb) / 2;

  auto* block = static_cast<unsigned char*>(arena_alloc(arena, static_cast<size_t>(pw) * ph));
  auto* reduced = static_cast<unsigned char*>(arena_alloc(arena, static_cast<size_t>(kPatchWidth) * rh));
  if (!block || !reduced) {
    arena_free(arena, reduced);
    arena_free(arena, block);
    return;
  }
  for (int32_t eye = 0; eye < 2; ++eye) {
    const fcx_point centre = eye == 0 ? c0 : c7;
    int32_t u = centre.x - (eye == 0 ? 5 : 4) * pw / 9, v = centre.y - 4 * ph / 9;
    u = u < 0 ? 0 : u;
    v = v < 0 ? 0 : v;
    // The patch, its pixels past the working image's right or bottom edge
    // repeating the last column or row.
    for (int32_t y = 0; y < ph; ++y)
      for (int32_t x = 0; x < pw; ++x) {
        const int32_t sx = u + x < W ? u + x : W - 1, sy = v + y < H ? v + y : H - 1;
        block[y * pw + x] = grey[static_cast<ptrdiff_t>(sy) * W + sx];
      }
    core_resize_nn(block, pw, pw, ph, reduced, kPatchWidth, kPatchWidth, rh, 1, arena);
    StretchContrast(reduced, kPatchWidth * rh, 0.01);
    fcx_point a{}, b{};
    if (!FindEyeCorners(arena, reduced, rh, eye, &a, &b)) break;
    a = {u + static_cast<int32_t>(a.x * sc), v + static_cast<int32_t>(a.y * sc)};
    b = {u + static_cast<int32_t>(b.x * sc), v + static_cast<int32_t>(b.y * sc)};
    // Corners tilted by more than 25 degrees against the eye axis give way
    // to the geometric pair.
    const double angle = atan2(static_cast<double>(b.y - a.y), static_cast<double>(b.x - a.x));
    const double axis = eye == 0 ? atan2(static_cast<double>(ym - yt), static_cast<double>(x30 - xl))
                                 : atan2(static_cast<double>(yb - ym), static_cast<double>(xr - x70));
    if (fabs(angle - axis) > 0.4363323129985824) {
      a = eye == 0 ? fcx_point{xl, yt} : fcx_point{x70, ym};
      b = eye == 0 ? fcx_point{x30, ym} : fcx_point{xr, yb};
    }
    if (eye == 0) {
      p[0] = a;
      p[3] = b;
    } else {
      p[4] = a;
      p[7] = b;
    }
  }
  arena_free(arena, reduced);
  arena_free(arena, block);
}

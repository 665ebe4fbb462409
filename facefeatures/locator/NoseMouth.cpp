// Nose and mouth of the coarse locator. The shipped model block carries no
// trained nose or mouth cascade (its two cascades reject every window), so
// the nose comes from the eye geometry and the mouth from the expected
// mouth area, searched for dark horizontal bars on maps of about 20 rows.
#include "locator/NoseMouth.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "facefeatures/CoreFilter.h"
#include "facefeatures/ImageCore.h"

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// One arena block, given back when the holder goes.
class Scratch {
 public:
  Scratch(MemArena* arena, size_t size) : arena_(arena), data_(arena_alloc(arena, size ? size : 1)) {}
  ~Scratch() { arena_free(arena_, data_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  unsigned char* bytes() const { return static_cast<unsigned char*>(data_); }
  int32_t* ints() const { return static_cast<int32_t*>(data_); }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  MemArena* arena_;
  void* data_;
};

// The inclusive rectangle [x0, x1] x [y0, y1] of the working image, resized
// by nearest neighbour so that its height becomes about 20 rows.
struct Cutout {
  int32_t x0, y0;
  double k;  // working pixels per cut-out pixel
  int32_t w, h;
};

Cutout Plan(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  Cutout c{x0, y0, (y1 - y0 + 1) * 0.05, 0, 0};
  if (c.k > 0) {
    c.w = static_cast<int32_t>((x1 - x0 + 1) / c.k);
    c.h = static_cast<int32_t>((y1 - y0 + 1) / c.k);
  }
  return c;
}

void Cut(const unsigned char* grey, int32_t W, int32_t x1, int32_t y1, const Cutout& c, unsigned char* dst,
         MemArena* arena) {
  core_resize_nn(grey + static_cast<ptrdiff_t>(c.y0) * W + c.x0, W, x1 - c.x0 + 1, y1 - c.y0 + 1, dst, c.w, c.w, c.h,
                 1, arena);
}

// Mean column and row of the kept (255) pixels; (0, 0) when there are none.
void KeptMean(const unsigned char* mask, int32_t w, int32_t h, int32_t* col, int32_t* row) {
  int64_t sx = 0, sy = 0, n = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (mask[y * w + x]) {
        sx += x;
        sy += y;
        ++n;
      }
  if (n == 0) n = 1;
  *col = static_cast<int32_t>(sx / n);
  *row = static_cast<int32_t>(sy / n);
}

// Traces a dark bar from the guess towards dir (-1 left, +1 right) and
// returns its end: the last column reached and the mean row of its kept
// pixels between the run's top and bottom. Without any kept pixel near the
// guess, the guess stands.
fcx_point Trace(const unsigned char* mask, int32_t w, int32_t h, fcx_point guess, int32_t dir) {
  auto kept = [&](int32_t x, int32_t y) { return x >= 0 && x < w && y >= 0 && y < h && mask[y * w + x] != 0; };
  int32_t hit_x = -1, hit_y = -1;
  for (int32_t k = 0; k < w / 3 && hit_x < 0; ++k) {
    for (int32_t side = 0; side < 2 && hit_x < 0; ++side) {
      const int32_t x = side == 0 ? guess.x + k : guess.x - k;
      if (side == 1 && (k == 0 || x <= 0)) continue;
      if (x < 0 || x >= w) continue;
      for (int32_t m = 0; m < h / 2 && hit_x < 0; ++m) {
        if (kept(x, guess.y + m)) {
          hit_x = x, hit_y = guess.y + m;
        } else if (kept(x, guess.y - m)) {
          hit_x = x, hit_y = guess.y - m;
        }
      }
    }
  }
  if (hit_x < 0) return guess;
  int32_t top = hit_y, bottom = hit_y;
  while (kept(hit_x, top - 1)) --top;
  while (kept(hit_x, bottom + 1)) ++bottom;
  int32_t x = hit_x;
  for (;;) {
    const int32_t next = x + dir;
    if (next < 0 || next >= w) break;
    bool any = false;
    for (int32_t y = top; y <= bottom && !any; ++y) any = kept(next, y);
    if (!any) break;
    x = next;
    while (kept(x, top - 1)) --top;
    while (kept(x, bottom + 1)) ++bottom;
  }
  int32_t sum = 0, n = 0;
  for (int32_t y = top; y <= bottom; ++y)
    if (kept(x, y)) sum += y, ++n;
  return {x, n ? sum / n : hit_y};
}

}  // namespace

extern "C" void dark_bar_response(const unsigned char* src, int32_t w, int32_t h, unsigned char* dst, int32_t hx,
                                  int32_t hy, MemArena* arena) {
  memset(dst, 0, static_cast<size_t>(w) * h);
  Scratch sums(arena, sizeof(int32_t) * static_cast<size_t>(w + 1) * (h + 1));
  Scratch values(arena, sizeof(int32_t) * static_cast<size_t>(w) * h);
  if (!sums || !values) return;
  int32_t* I = sums.ints();
  core_integral_8u(src, w, I, 4 * (w + 1), nullptr, 0, w, h);
  auto S = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return I[y1 * (w + 1) + x1] - I[y0 * (w + 1) + x1] - I[y1 * (w + 1) + x0] + I[y0 * (w + 1) + x0];
  };
  int32_t* R = values.ints();
  memset(R, 0, sizeof(int32_t) * static_cast<size_t>(w) * h);
  int32_t max_r = 0;
  for (int32_t y = hy; y < h - hy; ++y)
    for (int32_t x = hx; x < w - hx; ++x) {
      const int32_t r = S(x - hx, y - hy, x + hx, y + hy) - 3 * S(x - hx, y - hy / 3, x + hx, y + hy / 3);
      R[y * w + x] = r > 0 ? r : 0;
      if (r > max_r) max_r = r;
    }
  for (int32_t i = 0; i < w * h; ++i)
    dst[i] = static_cast<unsigned char>(Clamp(static_cast<int32_t>(int64_t{R[i]} * 255 / (max_r + 1)), 0, 255));
}

extern "C" void keep_top_fraction(const unsigned char* src, int32_t count, unsigned char* dst, double f) {
  const int32_t n = static_cast<int32_t>(f * count);
  if (n <= 0) {
    memset(dst, 255, static_cast<size_t>(count));
    return;
  }
  int32_t histogram[256] = {};
  for (int32_t i = 0; i < count; ++i) histogram[src[i]]++;
  int32_t t = 255, sum = 0;
  for (int32_t level = 0; level < 256; ++level) {
    sum += histogram[level];
    if (sum >= n) {
      t = level;
      break;
    }
  }
  for (int32_t i = 0; i < count; ++i) dst[i] = src[i] > t ? 255 : 0;
}

extern "C" int32_t locate_nose_and_mouth(MemArena* arena, const unsigned char* grey, int32_t W, int32_t H,
                                         fcx_point p[19]) {
  const int32_t dx = p[7].x - p[0].x, dy = p[7].y - p[0].y;
  const double dist = static_cast<int32_t>(sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));

  // Nose: below the eyes' mid-point by 0.8 of their distance.
  p[15] = {(p[0].x + p[7].x) / 2, (p[0].y + p[7].y) / 2 + 8 * dx / 10};
  p[16] = {p[15].x - dx / 10, p[15].y};
  p[17] = {p[15].x + dx / 10, p[15].y};
  p[15].y = Clamp(p[15].y, 0, H - 1);
  p[16].y = p[17].y = p[15].y;
  if (p[16].x < 0) p[16].x = 0;
  if (p[17].x > W - 1) p[17].x = W - 1;

  // The expected mouth below the nose.
  const int32_t nw = p[17].x - p[16].x + 1, mw = 17 * nw / 10;
  int32_t x0 = Clamp(p[15].x - 4 * mw / 10, 0, W - 1), x1 = Clamp(p[15].x + 4 * mw / 10, 0, W - 1);
  int32_t y0 = p[15].y + 3 * nw / 10, y1 = y0 + mw / 2;
  if (y0 >= H - 1) {
    y1 = H - 1;
    y0 = p[15].y < H - 1 ? p[15].y : (3 * nw / 10 < H - 1 ? H - 3 * nw / 10 - 1 : H - 1);
  }
  y0 = Clamp(y0, 0, H - 1);
  y1 = Clamp(y1, y0, H - 1);

  // Mouth centre: the mean of the strongest dark horizontal bars.
  const Cutout area = Plan(x0, y0, x1, y1);
  p[18] = {(x0 + x1) / 2, (y0 + y1) / 2};
  if (area.w > 2 * 2 && area.h > 2 * 3) {
    Scratch cut(arena, static_cast<size_t>(area.w) * area.h), response(arena, static_cast<size_t>(area.w) * area.h);
    if (!cut || !response) return 4;
    Cut(grey, W, x1, y1, area, cut.bytes(), arena);
    dark_bar_response(cut.bytes(), area.w, area.h, response.bytes(), 2, 3, arena);
    keep_top_fraction(response.bytes(), area.w * area.h, cut.bytes(), 0.9);
    int32_t col = 0, row = 0;
    KeptMean(cut.bytes(), area.w, area.h, &col, &row);
    p[18] = {x0 + static_cast<int32_t>(col * area.k), y0 + static_cast<int32_t>(row * area.k)};
  }

  // Corners: the mouth's dark bar traced outwards from two start guesses.
  const int32_t R = static_cast<int32_t>(9 * dist / 10);
  const int32_t cx0 = Clamp(p[18].x - 6 * R / 10, 0, W - 1), cx1 = Clamp(p[18].x + 6 * R / 10, 0, W - 1);
  const int32_t cy0 = Clamp(p[18].y - 3 * R / 10, 0, H - 1), cy1 = Clamp(p[18].y + 4 * R / 10, 0, H - 1);
  const Cutout corner = Plan(cx0, cy0, cx1, cy1);
  fcx_point left{static_cast<int32_t>(p[0].x + 0.15 * dx - dy + 1), static_cast<int32_t>(p[0].y + 1.1 * dx + 0.5)};
  fcx_point right{static_cast<int32_t>(p[7].x - 0.15 * dx - dy + 1), static_cast<int32_t>(p[7].y + 1.1 * dx + 0.5)};
  if (corner.w < 3 || corner.h < 3 || dist <= 0) {
    p[8] = left;
    p[10] = right;
    return 0;
  }
  Scratch cut(arena, static_cast<size_t>(corner.w) * corner.h), eroded(arena, static_cast<size_t>(corner.w) * corner.h);
  CoreStructElem* element = core_struct_elem_create(arena, 1, 3, 0, 1, CORE_SHAPE_RECT, nullptr);
  if (!cut || !eroded || !element) {
    core_struct_elem_release(&element, arena);
    return 4;
  }
  Cut(grey, W, cx1, cy1, corner, cut.bytes(), arena);
  CorePool heap{nullptr, arena, 0, 0, nullptr};
  CoreImage* src = core_image_header(corner.w, corner.h, CORE_IMAGE_8U, 1, cut.bytes(), &heap);
  CoreImage* dst = core_image_header(corner.w, corner.h, CORE_IMAGE_8U, 1, eroded.bytes(), &heap);
  if (!src || !dst) {
    core_image_release(&src, arena);
    core_image_release(&dst, arena);
    core_struct_elem_release(&element, arena);
    return 4;
  }
  src->step = dst->step = corner.w;  // the cut-outs are packed
  core_erode(arena, src, dst, element, 1);
  src->data = dst->data = nullptr;
  core_image_release(&src, arena);
  core_image_release(&dst, arena);
  core_struct_elem_release(&element, arena);
  dark_bar_response(eroded.bytes(), corner.w, corner.h, cut.bytes(), 2, 6, arena);
  keep_top_fraction(cut.bytes(), corner.w * corner.h, eroded.bytes(), 0.9);
  const unsigned char* mask = eroded.bytes();
  int32_t mean_col = 0, cy = 0;
  KeptMean(mask, corner.w, corner.h, &mean_col, &cy);

  const int32_t w = corner.w, h = corner.h;
  auto to_mask = [&](fcx_point q) {
    return fcx_point{static_cast<int32_t>((q.x - cx0) / corner.k), static_cast<int32_t>((q.y - cy0) / corner.k)};
  };
  fcx_point gl = to_mask(left), gr = to_mask(right);
  gl.x = Clamp(gl.x, 0, w / 3);
  gr.x = Clamp(gr.x, 2 * w / 3, w - 1);
  if (gl.y < 1 || gl.y > h - 1) gl.y = h / 2;
  if (gr.y < 1 || gr.y > h - 1) gr.y = h / 2;
  fcx_point l = Trace(mask, w, h, gl, -1), r = Trace(mask, w, h, gr, 1);
  // A corner line tilted against the eye line by more than arccos 0.99: the
  // corner farther from the bar's mean row goes back to its guess.
  const int32_t vx = r.x - l.x, vy = r.y - l.y;
  const int32_t vlen = static_cast<int32_t>(sqrt(static_cast<double>(vx) * vx + static_cast<double>(vy) * vy));
  if (vlen == 0 || fabs(static_cast<double>(vx) * dx + static_cast<double>(vy) * dy) / (vlen * dist) <= 0.99) {
    if (abs(l.y - cy) > abs(r.y - cy))
      l = {gl.x, cy};
    else
      r = {gr.x, cy};
  }
  p[8] = {cx0 + static_cast<int32_t>(l.x * corner.k), cy0 + static_cast<int32_t>(l.y * corner.k)};
  p[10] = {cx0 + static_cast<int32_t>(r.x * corner.k), cy0 + static_cast<int32_t>(r.y * corner.k)};
  return 0;
}

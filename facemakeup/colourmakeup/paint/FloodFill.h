// fmFloodFill with its predicate and value function as calls the compiler
// can inline, for the fills that run per pixel of a mask.
#ifndef COLOURMAKEUP_PAINT_FLOODFILL_H
#define COLOURMAKEUP_PAINT_FLOODFILL_H

#include <algorithm>

#include "colourmakeup/FmPaint.h"

namespace fm {

// The fill below with one value for every pixel, breadth first, each pixel
// queued once. Its depth-first stack gains at most 3 entries per pixel it
// fills and fills only pixels of the seed's region, so with 3 x region + 4 <=
// capacity it never runs out of room and fills exactly that region: then
// this gives its result. Past that size every pixel written is put back and
// -1 tells the caller to take the depth-first way. queue holds capacity
// 16-bit pairs. src and dst share all their pixels or none.
template <typename Pred>
int32_t FillRegion(const LiRect& rb, const LiMask* src, LiMask* dst, int32_t seed_x, int32_t seed_y, Pred matches,
                   uint8_t fill, int32_t capacity, int16_t* queue, LiRect* box) {
  const uint8_t* const src_pixels = src->pixels;
  uint8_t* const dst_pixels = dst->pixels;
  const int32_t src_pitch = src->pitch, dst_pitch = dst->pitch;
  const int64_t limit = (int64_t{capacity} - 4) / 3;
  // Queued pixels as box offsets, then their old values behind them.
  int32_t* const at = reinterpret_cast<int32_t*>(queue);
  uint8_t* const old = reinterpret_cast<uint8_t*>(at + limit + 1);
  int32_t count = 0;
  auto take = [&](int32_t x, int32_t y) {
    uint8_t& t = dst_pixels[y * dst_pitch + x];
    if (!matches(src_pixels[y * src_pitch + x]) || t == fill) return true;
    if (count > limit) return false;
    at[count] = (y - rb.top) * 65536 + (x - rb.left);
    old[count] = t;
    ++count;
    t = fill;
    box->left = std::min(box->left, x);
    box->top = std::min(box->top, y);
    box->right = std::max(box->right, x + 1);
    box->bottom = std::max(box->bottom, y + 1);
    return true;
  };
  bool whole = take(seed_x, seed_y);
  for (int32_t head = 0; whole && head < count; ++head) {
    const int32_t x = (at[head] & 0xFFFF) + rb.left, y = (at[head] >> 16) + rb.top;
    whole = (x <= rb.left || take(x - 1, y)) && (x + 1 >= rb.right || take(x + 1, y)) &&
            (y <= rb.top || take(x, y - 1)) && (y + 1 >= rb.bottom || take(x, y + 1));
  }
  if (whole && count <= limit) return count;
  for (int32_t k = 0; k < count; ++k)
    dst_pixels[((at[k] >> 16) + rb.top) * dst_pitch + (at[k] & 0xFFFF) + rb.left] = old[k];
  return -1;
}

// matches(source value) and fn(target value) as fmFloodFill's pred and fn.
// fill, when 0..255, is the value fn always gives.
template <typename Pred, typename Fn>
int32_t FloodFill(MemArena* arena, LiMask* src, LiMask* dst, int32_t seed_x, int32_t seed_y, Pred matches, Fn fn,
                  int32_t fill = -1) {
  const LiRect rb = src->box;
  const int32_t rw = rb.right - rb.left, rh = rb.bottom - rb.top;
  if (rw <= 0 || rh <= 0 || seed_x < rb.left || seed_x >= rb.right || seed_y < rb.top || seed_y >= rb.bottom)
    return 0;
  const int32_t capacity = 2 * rw * rh;
  int16_t* stack = static_cast<int16_t*>(liAlloc(arena, capacity * 4));
  if (!stack) {
    dst->box = LiRect{rb.left, rb.top, rb.left + 1, rb.top + 1};
    return 0;
  }
  LiRect box{seed_x, seed_y, seed_x + 1, seed_y + 1};
  int32_t top = 0, written = 0;
  const uint8_t* const src_end = src->pixels + size_t(src->pitch) * src->height;
  const uint8_t* const dst_end = dst->pixels + size_t(dst->pitch) * dst->height;
  const bool shared = src->pixels == dst->pixels && src->pitch == dst->pitch;
  const bool apart = src_end <= dst->pixels || dst_end <= src->pixels;
  bool quick = false;
  if (fill >= 0 && fill <= 255 && rw <= 32767 && rh <= 32767 && (shared || apart)) {
    const int32_t n = FillRegion(rb, src, dst, seed_x, seed_y, matches, static_cast<uint8_t>(fill), capacity, stack, &box);
    if (n >= 0)
      written = n;
    else
      box = LiRect{seed_x, seed_y, seed_x + 1, seed_y + 1};
    quick = n >= 0;
  }
  if (!quick) {
    stack[0] = static_cast<int16_t>(seed_x - rb.left);
    stack[1] = static_cast<int16_t>(seed_y - rb.top);
    top = 1;
    while (top > 0) {
      --top;
      const int32_t x = stack[2 * top] + rb.left, y = stack[2 * top + 1] + rb.top;
      uint8_t& t = dst->pixels[y * dst->pitch + x];
      if (!matches(src->pixels[y * src->pitch + x])) continue;
      const int32_t w = fn(t);
      if (t == w) continue;
      t = static_cast<uint8_t>(w);
      ++written;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x + 1);
      box.bottom = std::max(box.bottom, y + 1);
      const int32_t nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
      for (int i = 0; i < 4; ++i) {
        if (nx[i] < rb.left || nx[i] >= rb.right || ny[i] < rb.top || ny[i] >= rb.bottom) continue;
        if (capacity - top < 4) break;
        stack[2 * top] = static_cast<int16_t>(nx[i] - rb.left);
        stack[2 * top + 1] = static_cast<int16_t>(ny[i] - rb.top);
        ++top;
      }
    }
  }
  liFree(arena, stack);
  box.right = std::min(box.right, dst->width);
  box.bottom = std::min(box.bottom, dst->height);
  dst->box = box;
  return written;
}

}  // namespace fm

#endif

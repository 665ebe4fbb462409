// fmFloodFill with its predicate and value function as calls the compiler
// can inline, for the fills that run per pixel of a mask.
#ifndef COLOURMAKEUP_PAINT_FLOODFILL_H
#define COLOURMAKEUP_PAINT_FLOODFILL_H

#include <algorithm>

#include "colourmakeup/FmPaint.h"

namespace fm {

// matches(source value) and fn(target value) as fmFloodFill's pred and fn.
template <typename Pred, typename Fn>
int32_t FloodFill(MemArena* arena, LiMask* src, LiMask* dst, int32_t seed_x, int32_t seed_y, Pred matches, Fn fn) {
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
  liFree(arena, stack);
  box.right = std::min(box.right, dst->width);
  box.bottom = std::min(box.bottom, dst->height);
  dst->box = box;
  return written;
}

}  // namespace fm

#endif

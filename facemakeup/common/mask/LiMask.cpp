/*
 * Handles 8-bit masks, each a pixel plane with a half-open bounding box, and finds connected
 * regions in them. Copy, subtract, merge and blur write into an output mask and keep its box in
 * step with the pixels. Region search uses bit 0 of a mask pixel as its "already visited" mark, so
 * odd values count as visited. A caller therefore clears the marks first, then calls the search
 * repeatedly with one row cursor until it returns 0.
 */
#include "common/LiMask.h"

#include <algorithm>
#include <cstdint>

#include "common/LiIntegral.h"

namespace {

// Division rounding toward minus infinity (b > 0).
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Boxes are half-open, so left == right is already empty, as in the all-zero box of a new mask.
bool BoxEmpty(const LiRect& r) { return r.left >= r.right || r.top >= r.bottom; }

// When both masks share pixels it succeeds at once: sizes are not compared and dst keeps its own
// box. Otherwise the whole plane is copied, not just the box, and a size difference returns the
// caller's chosen code.
int32_t MaskCopy(const LiMask* src, LiMask* dst, int32_t mismatch) {
  if (src == dst || src->pixels == dst->pixels) return LI_OK;
  if (src->width != dst->width || src->height != dst->height) return mismatch;
  liCopyRows(dst->pixels, dst->pitch, src->pixels, src->pitch, src->width, src->height);
  dst->box = src->box;
  return LI_OK;
}

// The box widened by 4 on each side, clipped to the mask.
LiRect Window(const LiMask& m) {
  // With box.left = 2 the sum gives -2, which is clipped to 0.
  LiRect w = {m.box.left - 4, m.box.top - 4, m.box.right + 4, m.box.bottom + 4};
  if (w.left < 0) w.left = 0;
  if (w.top < 0) w.top = 0;
  if (w.right > m.width) w.right = m.width;
  if (w.bottom > m.height) w.bottom = m.height;
  return w;
}

}  // namespace

extern "C" {

int32_t liMaskCreate(MemArena* arena, LiMask* out, int32_t width, int32_t height) {
  // The product is formed in 64 bits, so an oversized mask is refused below instead of wrapping to
  // a small allocation. A zero size ends as LI_ERR_MEMORY too.
  const int64_t bytes = int64_t{liAlign4(width)} * height;
  void* p = bytes > 0 && bytes <= INT32_MAX ? liAlloc(arena, static_cast<int32_t>(bytes)) : nullptr;
  out->pixels = static_cast<uint8_t*>(p);
  // On failure only pixels has been written, as null; the other fields keep their old contents.
  if (!p) return LI_ERR_MEMORY;
  out->pitch = liAlign4(width);
  out->width = width;
  out->height = height;
  liRectSetAll(&out->box, 0);
  return LI_OK;
}

void liMaskRelease(MemArena* arena, LiMask* mask) {
  if (!mask || !mask->pixels) return;
  liFree(arena, mask->pixels);
  // The null pointer makes a second release return early.
  mask->pixels = nullptr;
}

void liMaskFill(LiMask* mask, int32_t value) {
  // Clears width bytes per row, so the padding up to the pitch and the box stay as they were.
  for (int32_t y = 0; y < mask->height; ++y) liMemSet(mask->pixels + y * mask->pitch, value & 0xFF, mask->width);
}

int32_t liMaskCopy(const LiMask* src, LiMask* dst) { return MaskCopy(src, dst, LI_ERR_HANDLE); }

int32_t liMaskCopyWhitening(const LiMask* src, LiMask* dst) { return MaskCopy(src, dst, LI_ERR_ARGUMENT); }

// Only a's box is visited and b's box is not consulted, so b must have pixels for that whole area.
// With a = 200, a b of 50 leaves 150 and a b of 250 leaves 0.
int32_t liMaskSubtract(const LiMask* a, const LiMask* b, LiMask* out) {
  const LiRect box = a->box;
  if (const int32_t rc = liMaskCopy(a, out)) return rc;
  // Needed when out shares a's pixels, because the copy then returns without setting the box.
  out->box = box;
  for (int32_t y = box.top; y < box.bottom; ++y) {
    const uint8_t* pa = a->pixels + y * a->pitch;
    const uint8_t* pb = b->pixels + y * b->pitch;
    uint8_t* po = out->pixels + y * out->pitch;
    for (int32_t x = box.left; x < box.right; ++x) {
      const uint8_t va = pa[x], vb = pb[x];
      if (vb != 0) po[x] = vb < va ? static_cast<uint8_t>(va - vb) : 0;
    }
  }
  return LI_OK;
}

int32_t liMaskMaxMerge(const LiMask* a, const LiMask* b, LiMask* out) {
  // t is the input whose pixels are not yet in out. If out already holds a, b is merged in; if it
  // holds b, or is separate and receives a copy of b, a is merged in.
  const LiMask* t = a;
  if (out == a || out->pixels == a->pixels) {
    t = b;
  } else if (out != b && out->pixels != b->pixels) {
    if (const int32_t rc = liMaskCopy(b, out)) return rc;
  }
  if (BoxEmpty(t->box)) return LI_OK;
  // Nothing in out counts yet, so a plain copy replaces both its pixels and its box.
  if (BoxEmpty(out->box)) return liMaskCopy(t, out);
  const LiRect tb = t->box;
  // A reference, so the four tests below grow out's box in place to the union of both.
  LiRect& ob = out->box;
  if (tb.left < ob.left) ob.left = tb.left;
  if (tb.top < ob.top) ob.top = tb.top;
  if (tb.right > ob.right) ob.right = tb.right;
  if (tb.bottom > ob.bottom) ob.bottom = tb.bottom;
  for (int32_t y = tb.top; y < tb.bottom; ++y) {
    const uint8_t* pt = t->pixels + y * t->pitch;
    uint8_t* po = out->pixels + y * out->pitch;
    for (int32_t x = tb.left; x < tb.right; ++x)
      if (pt[x] > po[x]) po[x] = pt[x];
  }
  return LI_OK;
}

void liMaskClearMarks(LiMask* mask) {
  if (BoxEmpty(mask->box)) return;
  // The flood fill can walk up to 4 pixels outside the box, so marks are cleared over the same
  // window. The box must not shrink between the two, or marks outside the new window remain.
  const LiRect w = Window(*mask);
  for (int32_t y = w.top; y < w.bottom; ++y) {
    uint8_t* p = mask->pixels + y * mask->pitch;
    // Bit 0 is lost for good: 255 becomes 254, and 1 becomes 0 and drops out of every region.
    for (int32_t x = w.left; x < w.right; ++x) p[x] &= 0xFE;
  }
}

int32_t liMaskBlur(MemArena* arena, const LiMask* src, LiMask* dst, int32_t n) {
  if (src != dst)
    if (const int32_t rc = liMaskCopy(src, dst)) return rc;
  LiRect& b = dst->box;
  // The box grows by n to hold what the filter spreads outward. For example 3..10 with n = 5 in a
  // mask 12 wide becomes 0..12.
  b.left = b.left - n < 0 ? 0 : b.left - n;
  b.top = b.top - n < 0 ? 0 : b.top - n;
  b.right = b.right + n > dst->width ? dst->width : b.right + n;
  b.bottom = b.bottom + n > dst->height ? dst->height : b.bottom + n;
  if (BoxEmpty(b)) return LI_OK;
  // Source and destination are the same area, so the filter runs in place on dst.
  uint8_t* area = dst->pixels + b.top * dst->pitch + b.left;
  return liMaskBoxFilter(arena, area, dst->pitch, 0x10, area, dst->pitch, 0x10, b.right - b.left,
                         b.bottom - b.top, n);
}

// Returns the pixel count of the next unvisited region, or 0 when none is left. In that last case
// out, sum and the cursor keep their old values.
int32_t liMaskNextRegion(MemArena* arena, LiMask* mask, LiMask* out, int32_t* row_cursor, int32_t* sum) {
  // Every pixel of the window enters the stack at most once, so this size
  // never runs out and no region is left incomplete.
  const int64_t bytes = int64_t{mask->height + 8} * (mask->width + 8) * 4;
  void* stack = bytes <= INT32_MAX ? liAlloc(arena, static_cast<int32_t>(bytes)) : nullptr;
  if (!stack) return LI_ERR_MEMORY;
  int32_t count = 0;
  for (int32_t y = *row_cursor < 0 ? 0 : *row_cursor; y < mask->box.bottom && count == 0; ++y) {
    const uint8_t* p = mask->pixels + y * mask->pitch;
    for (int32_t x = mask->box.left; x < mask->box.right; ++x) {
      // Skips background and pixels that an earlier call has already assigned to a region.
      if (p[x] == 0 || (p[x] & 1)) continue;
      liMaskFill(out, 0);
      count = liMaskFloodFill(mask, out, x, y, sum, stack, static_cast<int32_t>(bytes));
      *row_cursor = y;
      // Leaves only the column loop; the nonzero count then ends the row loop. The cursor stays on
      // this row, since another region may begin further along it.
      break;
    }
  }
  liFree(arena, stack);
  return count;
}

// Collects the region joined to (x, y) through its four direct neighbours, writing its pixels to
// out and marking them in mask. Out is not cleared here. A seed that is zero, marked or outside
// the mask gives a count of 0.
int32_t liMaskFloodFill(LiMask* mask, LiMask* out, int32_t x, int32_t y, int32_t* sum, void* stack,
                        int32_t stack_bytes) {
  const LiRect win = Window(*mask);
  auto* entries = static_cast<int16_t*>(stack);
  // An entry takes 4 bytes, two int16 coordinates, and four entries are held back for the pushes
  // of one step. 400 bytes give a limit of 96: at most 95 before the pop, 94 after it and 98 after
  // four pushes, within the 100 that fit.
  const int32_t limit = stack_bytes / 4 - 4;
  int32_t depth = 0, count = 0, total = 0;
  LiRect box = {x, y, x, y};
  auto at = [&](int32_t px, int32_t py) -> uint8_t& { return mask->pixels[py * mask->pitch + px]; };
  auto fresh = [&](int32_t px, int32_t py) {
    return px >= win.left && px < win.right && py >= win.top && py < win.bottom && at(px, py) != 0 &&
           (at(px, py) & 1) == 0;
  };
  // Pixels are marked when they enter the stack, so none enters twice; a
  // popped pixel's value is its stored value without the mark.
  auto push = [&](int32_t px, int32_t py) {
    at(px, py) |= 1;
    entries[2 * depth] = static_cast<int16_t>(px);
    entries[2 * depth + 1] = static_cast<int16_t>(py);
    ++depth;
  };
  if (limit > 0 && x >= 0 && y >= 0 && x < mask->width && y < mask->height && at(x, y) != 0 &&
      (at(x, y) & 1) == 0)
    push(x, y);
  while (depth > 0) {
    // Judged before the pop. Without room the pixel is still written and counted, but its
    // neighbours are not followed.
    const bool room = depth < limit;
    --depth;
    const int32_t px = entries[2 * depth], py = entries[2 * depth + 1];
    const uint8_t v = at(px, py) & 0xFE;
    out->pixels[py * out->pitch + px] = v;
    total += v;
    ++count;
    if (px < box.left) box.left = px;
    if (px > box.right) box.right = px;
    if (py < box.top) box.top = py;
    if (py > box.bottom) box.bottom = py;
    if (!room) continue;
    if (fresh(px, py + 1)) push(px, py + 1);
    if (fresh(px - 1, py)) push(px - 1, py);
    if (fresh(px + 1, py)) push(px + 1, py);
    if (fresh(px, py - 1)) push(px, py - 1);
  }
  // Up to here right and bottom are inclusive; a single pixel at x = 5 now becomes 5..6.
  box.right += 1;
  box.bottom += 1;
  // The walk may have left the mask's box by up to 4 pixels. Those pixels stay in out and in the
  // count, but the reported box is cut back.
  if (box.right > mask->box.right) box.right = mask->box.right;
  if (box.bottom > mask->box.bottom) box.bottom = mask->box.bottom;
  if (box.left < mask->box.left) box.left = mask->box.left;
  if (box.top < mask->box.top) box.top = mask->box.top;
  out->box = box;
  if (sum) *sum = total;
  return count;
}

// Pixels points at the top-left corner of r, not at the plane's origin. Pixels exactly on the line
// through a and b give 0 in the test and are kept.
void liMaskClipHalfPlane(uint8_t* pixels, int32_t pitch, const LiRect* r, LiPoint a, LiPoint b) {
  // Along a row the test k - x d > 0 is linear in x: the cleared pixels are
  // one run, found by a division instead of a product per pixel.
  const int64_t d = int64_t{a.y} - b.y;
  for (int32_t y = r->top; y < r->bottom; ++y) {
    // For a = (0,4), b = (4,0) and y = 1, d is 4 and k is 12, so x = 0..2 are cleared and x = 3,
    // on the line, stays.
    const int64_t k = int64_t{y - a.y} * (a.x - b.x) + int64_t{a.x} * d;
    int64_t x0 = r->left, x1 = r->right;
    if (d == 0) {
      if (k <= 0) continue;
    } else if (d > 0) {
      x1 = std::min<int64_t>(x1, FloorDiv(k - 1, d) + 1);
    } else {
      // Here the run lies to the right: k = -12 and d = -4 clear from x = 4 on.
      x0 = std::max<int64_t>(x0, FloorDiv(-k, -d) + 1);
    }
    if (x0 < x1) liMemSet(pixels + (y - r->top) * pitch + (x0 - r->left), 0, static_cast<int32_t>(x1 - x0));
  }
}

// Packs the end of the span into the high 16 bits and its start into the low 16, so n must fit in
// 16 bits. Hits at 2 and 5 give 0x00060002, gaps included. Without a hit the end is 0 and the
// start n.
int32_t liRowSpan(const uint8_t* row, int32_t n, int32_t threshold) {
  int32_t first = n, last = 0;
  for (int32_t i = 0; i < n; ++i)
    if (row[i] >= threshold) {
      // n is no valid index, so it stands for "no hit yet".
      if (first == n) first = i;
      last = i + 1;
    }
  return static_cast<int32_t>((static_cast<uint32_t>(last) << 16) | (static_cast<uint32_t>(first) & 0xFFFF));
}

}  // extern "C"

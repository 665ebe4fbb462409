// Box means, grey erosion and dilation, flood and hole filling, spans and
// thick lines over 8-bit planes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "colourmakeup/FmPaint.h"
#include "colourmakeup/ZfmToolkit.h"
#include "common/LiIntegral.h"
#include "paint/FloodFill.h"

namespace {

// Works on 8-bit planes and masks: box means, minimum and maximum over a square, seed fills, hole
// filling, outlines and lines. A mask's box, with right and bottom exclusive, bounds what is
// searched, and erosion, dilation and flood fill store the extent of their result in the target's
// box. Pixels are chosen by a predicate and a value, a null predicate meaning equality, and new
// values come from fn if it is given, else from fill. fmFillHoles builds on fmFloodFill, and
// fmMaskFillConvex draws through fmFillSpan.
bool Matches(ZfmPredicate pred, int pixel, int value) {
  return pred ? pred(pixel, value) != 0 : pixel == value;
}

bool Empty(const LiRect& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

extern "C" {

int32_t fmBoxMean(MemArena* arena, const uint8_t* src, int32_t src_pitch, int32_t src_type, uint8_t* dst,
                  int32_t dst_pitch, int32_t dst_type, int32_t width, int32_t height, int32_t d) {
  // An area smaller than the window in either direction returns ZFM_OK without writing dst.
  if (d <= 0 || width < d || height < d) return ZFM_OK;
  // The d x d window starts d / 2 before each pixel; outside the area counts
  // as 0. Window sums are kept in 16 bits, as a 16-bit integral image gives
  // them. Column sums over the window's rows are moved down row by row, then
  // slid along the row; the source is copied first so that dst may be src.
  const int32_t lead = d / 2, cols_n = width + d;
  uint8_t* copy = static_cast<uint8_t*>(liAlloc(arena, width * height));
  uint32_t* cols = static_cast<uint32_t*>(liAlloc(arena, cols_n * 4));
  // Either allocation may have failed alone, so whichever succeeded is given back.
  if (!copy || !cols) {
    if (copy) liFree(arena, copy);
    if (cols) liFree(arena, cols);
    return ZFM_ERR_MEMORY;
  }
  liCopyRows(copy, width, src, src_pitch, width, height);
  liMemSet(cols, 0, cols_n * 4);
  int32_t shift = -1;
  // For a power of two the division by d x d is a shift: d = 4 gives shift 4. This way truncates
  // while the others round: a sum of 15 gives 0 for d = 4, but (15 + 4) / 9 = 2 for d = 3.
  if ((d & (d - 1)) == 0) {
    shift = 0;
    while ((1 << shift) < d) ++shift;
    shift *= 2;
  }
  const int32_t area = d * d;
  // (v * inverse) >> 32 == v / area for v < 2^17 when area < 2^15: the error
  // v (inverse - 2^32 / area) / 2^32 stays below 1 / area.
  const bool quick = area < 32768;
  const uint64_t inverse = ((uint64_t{1} << 32) + static_cast<uint64_t>(area) - 1) / static_cast<uint64_t>(area);
  // cols[c] sums source column c - lead over the window's rows.
  uint32_t* __restrict col = cols + lead;
  auto add_row = [&](int32_t v) {
    const uint8_t* __restrict row = copy + v * width;
    for (int32_t x = 0; x < width; ++x) col[x] += row[x];
  };
  auto remove_row = [&](int32_t v) {
    const uint8_t* __restrict row = copy + v * width;
    for (int32_t x = 0; x < width; ++x) col[x] -= row[x];
  };
  // Loads the window of row 0, which reaches down to row d - lead - 1: rows 0 to 2 for d = 5.
  for (int32_t v = 0; v < std::min(d - lead, height); ++v) add_row(v);
  for (int32_t y = 0; y < height; ++y) {
    if (y > 0) {
      // One row enters and one leaves; those outside the area are skipped, which counts them as 0.
      // For d = 5 and y = 3, row 5 enters and row 0 leaves.
      if (y - lead + d - 1 < height) add_row(y - lead + d - 1);
      if (y - lead - 1 >= 0) remove_row(y - lead - 1);
    }
    uint32_t window = 0;
    for (int32_t c = 0; c < d; ++c) window += cols[c];
    uint8_t* __restrict out = dst + y * dst_pitch;
    for (int32_t x = 0; x < width; ++x) {
      // Up to d = 16 the sum is at most 65280 and the cut changes nothing; from d = 17 on a bright
      // window can pass 65535 and wrap.
      const int32_t s = static_cast<int32_t>(window & 0xFFFF);
      const int32_t mean = shift >= 0 ? s >> shift
                           : quick    ? static_cast<int32_t>((static_cast<uint64_t>(s + area / 2) * inverse) >> 32)
                                      : (s + area / 2) / area;
      out[x] = static_cast<uint8_t>(mean);
      // The last step reads cols[width + d - 1], the final entry. The difference may be negative,
      // which unsigned wrap-around carries correctly.
      window += cols[x + d] - cols[x];
    }
  }
  liFree(arena, cols);
  liFree(arena, copy);
  return ZFM_OK;
}

}  // extern "C"

namespace {

// Minimum or maximum of every (2r + 1)-window of a line, windows clipped to
// the line: van Herk / Gil-Werman, three comparisons a sample whatever r.
// work holds 3 (n + 2r) + 2r + 1 entries.
template <bool maximum>
void WindowLine(const uint8_t* in, int32_t stride, int32_t n, int32_t r, uint8_t* out, int32_t out_stride,
                uint8_t* work) {
  // The padding is the value that cannot win the comparison, so samples beyond the ends have no
  // say; this is what clips the windows.
  const uint8_t pad = maximum ? 0 : 255;
  const int32_t k = 2 * r + 1, len = n + 2 * r;
  // Rounded up to whole blocks of k: n = 10 and r = 2 give k = 5, len = 14 and blocks = 15.
  const int32_t blocks = (len + k - 1) / k * k;
  uint8_t* a = work;
  uint8_t* g = a + blocks;
  uint8_t* h = g + blocks;
  auto op = [](uint8_t x, uint8_t y) { return maximum ? std::max(x, y) : std::min(x, y); };
  for (int32_t i = 0; i < blocks; ++i) a[i] = i >= r && i < r + n ? in[(i - r) * stride] : pad;
  // g runs from each block's start forwards and h from its end backwards, so each holds the
  // extreme of a part of one block.
  for (int32_t b = 0; b < blocks; b += k) {
    g[b] = a[b];
    for (int32_t i = b + 1; i < b + k; ++i) g[i] = op(g[i - 1], a[i]);
    h[b + k - 1] = a[b + k - 1];
    for (int32_t i = b + k - 2; i >= b; --i) h[i] = op(h[i + 1], a[i]);
  }
  // The window of sample i is a[i] to a[i + 2r], at most the tail of one block and the head of the
  // next. With r = 2 and i = 3, h[3] covers a[3..4] and g[7] covers a[5..7].
  for (int32_t i = 0; i < n; ++i) out[i * out_stride] = op(h[i], g[i + 2 * r]);
}

// The same along the columns of rows (ch rows of cw bytes), whole rows at a
// time so that the comparisons run across the row; the rows [out.top,
// out.bottom) of the result go to dst over the columns [out.left, out.right).
template <bool maximum>
void WindowColumns(const uint8_t* rows, int32_t cw, int32_t ch, int32_t r, const LiRect& clip, const LiRect& out,
                   LiMask* dst) {
  const int32_t k = 2 * r + 1, len = ch + 2 * r;
  const int32_t blocks = (len + k - 1) / k * k;
  const std::vector<uint8_t> pad(size_t(cw), maximum ? 0 : 255);
  // Lines above and below the rows all point to one neutral row, so nothing is padded in memory.
  auto line = [&](int32_t i) { return i >= r && i < r + ch ? rows + size_t(i - r) * cw : pad.data(); };
  std::vector<uint8_t> g(size_t(blocks) * cw), h(size_t(blocks) * cw);
  auto op = [](uint8_t x, uint8_t y) { return maximum ? std::max(x, y) : std::min(x, y); };
  for (int32_t b = 0; b < blocks; b += k) {
    std::copy_n(line(b), cw, &g[size_t(b) * cw]);
    for (int32_t i = b + 1; i < b + k; ++i) {
      const uint8_t* __restrict a = line(i);
      const uint8_t* __restrict prev = &g[size_t(i - 1) * cw];
      uint8_t* __restrict cur = &g[size_t(i) * cw];
      for (int32_t x = 0; x < cw; ++x) cur[x] = op(prev[x], a[x]);
    }
    std::copy_n(line(b + k - 1), cw, &h[size_t(b + k - 1) * cw]);
    for (int32_t i = b + k - 2; i >= b; --i) {
      const uint8_t* __restrict a = line(i);
      const uint8_t* __restrict next = &h[size_t(i + 1) * cw];
      uint8_t* __restrict cur = &h[size_t(i) * cw];
      for (int32_t x = 0; x < cw; ++x) cur[x] = op(next[x], a[x]);
    }
  }
  for (int32_t y = out.top; y < out.bottom; ++y) {
    // Line i of the padded order is the top of the window centred on row y, and i + 2r is its
    // bottom.
    const int32_t i = y - clip.top;
    const uint8_t* __restrict hi = &h[size_t(i) * cw + (out.left - clip.left)];
    const uint8_t* __restrict gi = &g[size_t(i + 2 * r) * cw + (out.left - clip.left)];
    uint8_t* __restrict o = dst->pixels + y * dst->pitch + out.left;
    for (int32_t x = 0; x < out.right - out.left; ++x) o[x] = op(hi[x], gi[x]);
  }
}

// Separable minimum or maximum of the (2r + 1)-square; windows clipped to clip.
template <bool maximum>
int32_t MinMax(MemArena* arena, const LiMask* src, LiMask* dst, int32_t r) {
  LiRect out;
  const LiRect sb = src->box;
  // Dilation can reach r pixels past the source box, so the result grows by that and is cut to the
  // plane. Erosion keeps the pixels whose whole window lies inside the box.
  if (maximum) {
    out = LiRect{sb.left - r, sb.top - r, sb.right + r, sb.bottom + r};
    zfmRectClamp(&out, 0, 0, src->width, src->height);
  } else {
    out = LiRect{sb.left + r, sb.top + r, sb.right - r, sb.bottom - r};
  }
  // A box under 2r + 1 pixels wide or high erodes to nothing: the target gets an empty box, its
  // pixels stay, and the call still succeeds.
  if (Empty(out)) {
    dst->box = LiRect{0, 0, 0, 0};
    return ZFM_OK;
  }
  if (r <= 0) {
    for (int32_t y = out.top; y < out.bottom; ++y)
      liMemCopy(dst->pixels + y * dst->pitch + out.left, src->pixels + y * src->pitch + out.left, out.right - out.left);
    dst->box = out;
    return ZFM_OK;
  }
  // For dilation the lines are read over the grown area, so source pixels up to r outside the box
  // take part and need defined values.
  const LiRect clip = maximum ? out : sb;
  const int32_t cw = clip.right - clip.left, ch = clip.bottom - clip.top;
  const int32_t longest = std::max(cw, ch);
  // WindowLine needs three arrays of whole blocks, each at most n + 4r bytes; they lie behind the
  // rows in the same allocation.
  const int32_t work_bytes = 3 * (longest + 4 * r + 2);
  uint8_t* rows = static_cast<uint8_t*>(liAlloc(arena, cw * ch + work_bytes));
  if (!rows) return ZFM_ERR_MEMORY;
  uint8_t* work = rows + cw * ch;
  for (int32_t y = clip.top; y < clip.bottom; ++y)
    WindowLine<maximum>(src->pixels + y * src->pitch + clip.left, 1, cw, r, rows + (y - clip.top) * cw, 1, work);
  WindowColumns<maximum>(rows, cw, ch, r, clip, out, dst);
  liFree(arena, rows);
  dst->box = out;
  return ZFM_OK;
}

// Swaps the two known predicates and the null one for lambdas the fill can inline; other
// predicates are called through their pointer. The lambdas must agree with zfmPredLess and
// zfmPredGreater, or the result would depend on the route.
template <typename Fn>
int32_t FloodFillWith(MemArena* arena, LiMask* src, LiMask* dst, int32_t x, int32_t y, ZfmPredicate pred,
                      int32_t value, Fn fn, int32_t fill = -1) {
  if (pred == zfmPredLess) return fm::FloodFill(arena, src, dst, x, y, [value](int p) { return p < value; }, fn, fill);
  if (pred == zfmPredGreater)
    return fm::FloodFill(arena, src, dst, x, y, [value](int p) { return p > value; }, fn, fill);
  if (!pred) return fm::FloodFill(arena, src, dst, x, y, [value](int p) { return p == value; }, fn, fill);
  return fm::FloodFill(arena, src, dst, x, y, [pred, value](int p) { return pred(p, value) != 0; }, fn, fill);
}

}  // namespace

extern "C" {

// The row pass works from a buffer of its own, so source and target may
// share their plane.
int32_t fmMaskErode(MemArena* arena, const LiMask* src, LiMask* dst, int32_t r) {
  return MinMax<false>(arena, src, dst, r);
}

int32_t fmMaskDilate(MemArena* arena, const LiMask* src, LiMask* dst, int32_t r) {
  return MinMax<true>(arena, src, dst, r);
}

// Fills from the seed through 4-neighbours inside src->box and returns how many target pixels
// changed. A target pixel that already holds its new value is not passed through, so it acts as a
// wall. If the seed does not match, the result is 0 and dst->box covers just the seed.
int32_t fmFloodFill(MemArena* arena, LiMask* src, LiMask* dst, int32_t seed_x, int32_t seed_y, ZfmPredicate pred,
                    int32_t value, ZfmValueFunction fn, int32_t fill) {
  // A function has no single known value, so fill is left at -1 and the depth-first way is used;
  // the constant below allows the breadth-first one.
  if (fn) return FloodFillWith(arena, src, dst, seed_x, seed_y, pred, value, [fn](int t) { return fn(t); });
  return FloodFillWith(arena, src, dst, seed_x, seed_y, pred, value, [fill](int) { return fill; }, fill);
}

// Returns the number of matching pixels in the box, including those whose new value equals the
// old.
int32_t fmMaskReplace(LiMask* m, ZfmPredicate pred, int32_t value, ZfmValueFunction fn, int32_t fill) {
  int32_t n = 0;
  for (int32_t y = m->box.top; y < m->box.bottom; ++y)
    for (int32_t x = m->box.left; x < m->box.right; ++x) {
      uint8_t& p = m->pixels[y * m->pitch + x];
      if (!Matches(pred, p, value)) continue;
      p = static_cast<uint8_t>(fn ? fn(p) : fill);
      ++n;
    }
  return n;
}

void fmFillSpan(LiMask* m, fcx_point a, fcx_point b, ZfmValueFunction fn, int32_t fill) {
  // Equal ends draw nothing, and the divisions below would have a zero divisor; a caller wanting
  // one pixel must write it itself.
  if (a.x == b.x && a.y == b.y) return;
  const int32_t x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
  auto put = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= m->width || y >= m->height) return;
    uint8_t& p = m->pixels[y * m->pitch + x];
    p = static_cast<uint8_t>(fn ? fn(p) : fill);
  };
  // Stepping along the longer axis gives one pixel per step and no gaps; equal lengths step along
  // y.
  if (std::abs(y1 - y0) < std::abs(x1 - x0)) {
    const int32_t step = x1 > x0 ? 1 : -1;
    for (int32_t x = x0;; x += step) {
      // The row on the line through both ends, with 64-bit products and truncation: from (0, 0) to
      // (4, 2), x = 3 gives -6 / -4 = 1.
      put(x, static_cast<int32_t>((int64_t{x} * (y0 - y1) + int64_t{x0} * y1 - int64_t{y0} * x1) / (x0 - x1)));
      if (x == x1) break;
    }
  } else {
    const int32_t step = y1 > y0 ? 1 : -1;
    for (int32_t y = y0;; y += step) {
      put(static_cast<int32_t>((int64_t{y} * (x0 - x1) + int64_t{y0} * x1 - int64_t{x0} * y1) / (y0 - y1)), y);
      if (y == y1) break;
    }
  }
}

// Draws a closed outline round the matching pixels and leaves the interior alone. It finds the
// outermost matching columns and rows, draws a span along each, and joins them with four walks
// that may move only outwards.
void fmMaskFillConvex(LiMask* m, ZfmPredicate pred, int32_t value, ZfmValueFunction fn, int32_t fill) {
  const LiRect b = m->box;
  if (Empty(b)) return;
  auto match = [&](int32_t x, int32_t y) { return Matches(pred, m->pixels[y * m->pitch + x], value); };
  // Returns the first matching column of the row from the chosen side, or -1 if none matches;
  // first_in_col does the same for rows.
  auto first_in_row = [&](int32_t y, bool from_left) -> int32_t {
    if (from_left) {
      for (int32_t x = b.left; x < b.right; ++x)
        if (match(x, y)) return x;
    } else {
      for (int32_t x = b.right - 1; x >= b.left; --x)
        if (match(x, y)) return x;
    }
    return -1;
  };
  auto first_in_col = [&](int32_t x, bool from_top) -> int32_t {
    if (from_top) {
      for (int32_t y = b.top; y < b.bottom; ++y)
        if (match(x, y)) return y;
    } else {
      for (int32_t y = b.bottom - 1; y >= b.top; --y)
        if (match(x, y)) return y;
    }
    return -1;
  };
  int32_t left = -1, right = -1, top = -1, bottom = -1;
  for (int32_t x = b.left; x < b.right && left < 0; ++x)
    if (first_in_col(x, true) >= 0) left = x;
  // Without a match the mask stays untouched. Past this point at least one match exists, so the
  // three searches below find theirs too.
  if (left < 0) return;
  for (int32_t x = b.right - 1; x >= b.left && right < 0; --x)
    if (first_in_col(x, true) >= 0) right = x;
  for (int32_t y = b.top; y < b.bottom && top < 0; ++y)
    if (first_in_row(y, true) >= 0) top = y;
  for (int32_t y = b.bottom - 1; y >= b.top && bottom < 0; --y)
    if (first_in_row(y, true) >= 0) bottom = y;
  // The first and last match in each outermost column and row are the ends of the four side spans
  // and the corners the walks run between.
  const int32_t l0 = first_in_col(left, true), l1 = first_in_col(left, false);
  const int32_t r0 = first_in_col(right, true), r1 = first_in_col(right, false);
  const int32_t t0 = first_in_row(top, true), t1 = first_in_row(top, false);
  const int32_t b0 = first_in_row(bottom, true), b1 = first_in_row(bottom, false);
  auto run = [&](fcx_point a, fcx_point c) {
    // fmFillSpan draws nothing for equal ends, so a side that is a single pixel is written here.
    if (a.x == c.x && a.y == c.y) {
      uint8_t& p = m->pixels[a.y * m->pitch + a.x];
      p = static_cast<uint8_t>(fn ? fn(p) : fill);
      return;
    }
    fmFillSpan(m, a, c, fn, fill);
  };
  run({left, l0}, {left, l1});
  run({right, r0}, {right, r1});
  run({t0, top}, {t1, top});
  run({b0, bottom}, {b1, bottom});
  // Each quarter: walk the rows towards the side column's end row, keeping
  // the outline monotone.
  auto quarter = [&](int32_t y_from, int32_t y_to, int32_t x_start, bool from_left) {
    fcx_point last{x_start, y_from};
    const int32_t step = y_to >= y_from ? 1 : -1;
    for (int32_t y = y_from; y != y_to + step; y += step) {
      const int32_t x = first_in_row(y, from_left);
      if (x < 0) continue;
      // A row that falls back inwards is passed over, and the next accepted row is joined by a
      // straight line across the dent. From the left, starting at 10 with rows giving 8, 9 and 5,
      // the 9 is skipped and a line runs from 8 to 5.
      if (from_left ? x <= last.x : x >= last.x) {
        const fcx_point p{x, y};
        if (p.x != last.x || p.y != last.y) fmFillSpan(m, last, p, fn, fill);
        last = p;
      }
    }
  };
  // Two walks from the top and bottom rows meet at the left column's span, and two more at the
  // right one's.
  quarter(top, l0, t0, true);
  quarter(bottom, l1, b0, true);
  quarter(top, r0, t1, false);
  quarter(bottom, r1, b1, false);
}

// Marks what can be reached from the border, then sets to fill each matching pixel that was not
// reached. The marks live in a mask of their own, so a failure to create it returns before the
// plane changes.
int32_t fmFillHoles(MemArena* arena, uint8_t* plane, int32_t pitch, int32_t width, int32_t height, ZfmPredicate pred,
                    int32_t value, int32_t fill) {
  LiMask reached;
  if (zfmMaskCreate(arena, &reached, width, height)) return ZFM_ERR_MEMORY;
  zfmMaskFill(&reached, 0);
  LiMask src{plane, pitch, width, height, LiRect{0, 0, width, height}};
  auto seed = [&](int32_t x, int32_t y) {
    // A flood starts from border pixels of value 0, whatever pred says, and not from those an
    // earlier flood has marked.
    if (plane[y * pitch + x] != 0 || reached.pixels[y * reached.pitch + x]) return;
    src.box = LiRect{0, 0, width, height};
    fmFloodFill(arena, &src, &reached, x, y, pred, value, nullptr, 255);
  };
  for (int32_t x = 0; x < width; ++x) {
    seed(x, 0);
    seed(x, height - 1);
  }
  for (int32_t y = 0; y < height; ++y) {
    seed(0, y);
    seed(width - 1, y);
  }
  // Runs after the last flood, because a fill value written earlier could open or close paths the
  // floods follow.
  auto fill_unreached = [&](auto matches) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        if (matches(plane[y * pitch + x]) && !reached.pixels[y * reached.pitch + x])
          plane[y * pitch + x] = static_cast<uint8_t>(fill);
  };
  if (pred == zfmPredLess)
    fill_unreached([value](int p) { return p < value; });
  else
    fill_unreached([pred, value](int p) { return Matches(pred, p, value); });
  zfmMaskFree(arena, &reached);
  return ZFM_OK;
}

void fmDrawThickLine(uint8_t* plane, int32_t pitch, int32_t width, int32_t height, fcx_point a, fcx_point b,
                     int32_t value, int32_t h) {
  // With equal ends both dx and dy are 0 and could not serve as divisor, so nothing is drawn.
  if (a.x == b.x && a.y == b.y) return;
  const int32_t dx = b.x - a.x, dy = b.y - a.y;
  // Thickness is counted along the other axis: h pixels to each side of the centre, 2h + 1 in all,
  // so h = 0 gives a thin line.
  if (std::abs(dx) >= std::abs(dy)) {
    const int32_t step = dx > 0 ? 1 : -1;
    for (int32_t x = a.x;; x += step) {
      // The centre row truncates: from (0, 0) to (4, 2), x = 3 gives 6 / 4 = 1, and h = 1 then
      // paints rows 0 to 2.
      const int32_t c = static_cast<int32_t>((int64_t{x - a.x} * dy + int64_t{dx} * a.y) / dx);
      // Columns off the plane are skipped without ending the loop, as the line may still enter it
      // further on.
      if (x >= 0 && x < width)
        for (int32_t y = std::max(c - h, 0); y <= std::min(c + h, height - 1); ++y)
          plane[y * pitch + x] = static_cast<uint8_t>(value);
      if (x == b.x) break;
    }
  } else {
    // The steep case with the axes exchanged: one row per step, painted h columns to each side and
    // cut to the plane's width.
    const int32_t step = dy > 0 ? 1 : -1;
    for (int32_t y = a.y;; y += step) {
      const int32_t c = static_cast<int32_t>((int64_t{y - a.y} * dx + int64_t{dy} * a.x) / dy);
      if (y >= 0 && y < height)
        for (int32_t x = std::max(c - h, 0); x <= std::min(c + h, width - 1); ++x)
          plane[y * pitch + x] = static_cast<uint8_t>(value);
      if (y == b.y) break;
    }
  }
}

}  // extern "C"

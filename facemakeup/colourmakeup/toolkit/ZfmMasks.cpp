// Rectangles, LiMask tests and merges, and placed region masks.
#include <algorithm>

#include "colourmakeup/ZfmToolkit.h"

namespace {

// Tests, counts and merges 8-bit masks, and does the rectangle arithmetic that bounds them.
// Rectangles are half-open in the mask scans, so right and bottom lie one past the last column and
// row. An LiMask is indexed from its own origin and carries a box that limits the scans and
// merges, so a caller must set the box before expecting results from them. A region mask instead
// sits at placement coordinates and subtracts its left and top before indexing. The view functions
// join the two forms by lending pixels without copying, so a view must not outlive the buffer it
// points into.
bool Matches(ZfmPredicate pred, int pixel, int value) {
  return pred ? pred(pixel, value) != 0 : pixel == value;
}

bool Empty(const LiRect& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

extern "C" {

// Without overlap the result is inverted rather than zeroed, and Empty accepts that form: columns
// 50 to 60 clamped to 0 to 40 become left 50, right 40.
void zfmRectClamp(LiRect* r, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  r->left = std::max(r->left, left);
  r->top = std::max(r->top, top);
  r->right = std::min(r->right, right);
  r->bottom = std::min(r->bottom, bottom);
}

void zfmRectUnion(LiRect* out, const LiRect* a, const LiRect* b) {
  // The result is built in a local first, so out may be a or b. An empty input is not ignored:
  // joining {0,0,0,0} with {40,40,60,60} gives {0,0,60,60}, which is why Merge tests for empty
  // boxes before calling.
  const LiRect r{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                 std::max(a->bottom, b->bottom)};
  *out = r;
}

void zfmRectIntersect(LiRect* out, const LiRect* a, const LiRect* b) {
  const LiRect r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
                 std::min(a->bottom, b->bottom)};
  *out = r;
}

void zfmRectSet(LiRect* r, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  *r = LiRect{left, top, right, bottom};
}

void zfmRectOfSize(LiRect* r, int32_t width, int32_t height) { *r = LiRect{0, 0, width, height}; }

int32_t zfmRectGrow(LiRect* r, int32_t percent, int32_t width, int32_t height) {
  if (percent < 0) return ZFM_ERR_ARGUMENT;
  if (Empty(*r)) return ZFM_OK;
  const int32_t cx = (r->left + r->right) / 2, cy = (r->top + r->bottom) / 2;
  // The size scales by (100 + percent) / 100 and is halved to be laid out around the centre.
  // Columns 40 to 80 with percent 20 have centre 60 and half width 40 * 120 / 200 = 24, giving 36
  // to 84 before the clamp.
  const int32_t hx = (r->right - r->left) * (percent + 100) / 200;
  const int32_t hy = (r->bottom - r->top) * (percent + 100) / 200;
  // The inner max keeps the upper bound at 0 or more for a zero width, because std::clamp needs
  // its bounds in order.
  r->left = std::clamp(cx - hx, 0, std::max(width - 1, 0));
  r->right = std::clamp(cx + hx, 0, std::max(width - 1, 0));
  r->top = std::clamp(cy - hy, 0, std::max(height - 1, 0));
  r->bottom = std::clamp(cy + hy, 0, std::max(height - 1, 0));
  return ZFM_OK;
}

void zfmRectAlignChroma(LiRect* r, uint32_t format, int32_t width, int32_t height) {
  zfmRectClamp(r, 0, 0, width, height);
  if (format >= 0x20000000u) {
    // The column grid is 8 pixels for codes matching 0x22000000 under the mask and 2 otherwise.
    const int32_t g = (format & 0xEF000000u) == 0x22000000u ? 8 : 2;
    // Left rounds up and right rounds down, so the rectangle shrinks onto whole groups and stays
    // inside the image: with g = 8, columns 5 to 30 become 8 to 24. A rectangle narrower than a
    // group can end up empty.
    r->left = (r->left + g - 1) / g * g;
    r->right = r->right / g * g;
  }
  if (format < 0x20000000u || format > 0x3FFFFFFFu) {
    r->top = (r->top + 1) / 2 * 2;
    r->bottom = r->bottom / 2 * 2;
  }
}

int zfmPredLess(int a, int b) { return a < b; }
int zfmPredGreater(int a, int b) { return a > b; }
int zfmPredEqual(int a, int b) { return a == b; }
// Returns an amount, not a flag. Matches takes a nonzero result as a hit, so as a predicate this
// selects the same pixels as zfmPredGreater.
int zfmPredSatDiff(int a, int b) { return a > b ? a - b : 0; }
int zfmPredMax(int a, int b) { return a > b ? a : b; }

int32_t zfmMaskCreate(MemArena* arena, LiMask* m, int32_t width, int32_t height) {
  const int32_t rc = liMaskCreate(arena, m, width, height);
  if (rc != 0) return ZFM_ERR_MEMORY;
  // The box starts empty, so counting, centroid and region scans see no pixels until a caller sets
  // it.
  m->box = LiRect{0, 0, 0, 0};
  return ZFM_OK;
}

void zfmMaskFree(MemArena* arena, LiMask* m) { liMaskRelease(arena, m); }

int32_t zfmMaskCopy(const LiMask* src, LiMask* dst) {
  if (src->width != dst->width || src->height != dst->height) return ZFM_ERR_MASK_SIZE;
  // Masks sharing one buffer need no copy, and dst then keeps its own box.
  if (src->pixels == dst->pixels) return ZFM_OK;
  liCopyRows(dst->pixels, dst->pitch, src->pixels, src->pitch, src->width, src->height);
  dst->box = src->box;
  return ZFM_OK;
}

void zfmMaskFill(LiMask* m, int32_t value) {
  // Fills the full width and height regardless of the box, which stays unchanged.
  for (int32_t y = 0; y < m->height; ++y) liMemSet(m->pixels + y * m->pitch, value, m->width);
}

void zfmMaskRegionOf(LiMask* m, ZfmPredicate pred, int32_t value) {
  // The search covers the current box, so the result can shrink the box but not widen it. The
  // inverted start values let the first match set all four sides: a lone match at (3, 5) gives {3,
  // 5, 4, 6}.
  LiRect b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int32_t y = m->box.top; y < m->box.bottom; ++y)
    for (int32_t x = m->box.left; x < m->box.right; ++x)
      if (Matches(pred, m->pixels[y * m->pitch + x], value)) {
        b.left = std::min(b.left, x);
        b.top = std::min(b.top, y);
        b.right = std::max(b.right, x + 1);
        b.bottom = std::max(b.bottom, y + 1);
      }
  m->box = b.right == INT32_MIN ? LiRect{0, 0, 0, 0} : b;
}

int32_t zfmMaskCount(const LiMask* m, ZfmPredicate pred, int32_t value) {
  int32_t n = 0;
  for (int32_t y = m->box.top; y < m->box.bottom; ++y)
    for (int32_t x = m->box.left; x < m->box.right; ++x) n += Matches(pred, m->pixels[y * m->pitch + x], value);
  return n;
}

int32_t zfmMaskCentroid(const LiMask* m) {
  // Sums are 64-bit because value times coordinate over a large mask can exceed 32 bits.
  int64_t s = 0, sx = 0, sy = 0;
  for (int32_t y = m->box.top; y < m->box.bottom; ++y)
    for (int32_t x = m->box.left; x < m->box.right; ++x) {
      const int v = m->pixels[y * m->pitch + x];
      s += v;
      sx += int64_t{v} * x;
      sy += int64_t{v} * y;
    }
  // A zero weight sum would divide by zero. The 0 returned is also the packed form of position (0,
  // 0).
  if (s == 0) return 0;
  // Packs y above x in 16 bits each. Weights 10 at (4, 2) and 30 at (8, 2) give x = 280 / 40 = 7
  // and y = 2, so the result is (2 << 16) | 7.
  return static_cast<int32_t>(((sy / s) << 16) | (sx / s));
}

int32_t zfmMaskRowSpan(const LiMask* m, int32_t y, int32_t threshold) {
  // The whole row is passed on, not just the part within the box, and y must name an existing row.
  const int32_t s = liRowSpan(m->pixels + y * m->pitch, m->width, threshold);
  return s;
}

int32_t zfmMaskSubtract(const LiMask* a, const LiMask* b, LiMask* out) {
  if (a != out) {
    const int32_t rc = zfmMaskCopy(a, out);
    if (rc) return rc;
  }
  // After the copy this is the box of a. The box of b plays no part, so b must have pixels at
  // these coordinates.
  for (int32_t y = out->box.top; y < out->box.bottom; ++y)
    for (int32_t x = out->box.left; x < out->box.right; ++x) {
      const int s = b->pixels[y * b->pitch + x];
      if (s == 0) continue;
      uint8_t& o = out->pixels[y * out->pitch + x];
      // Saturates at 0: 50 minus 80 gives 0 instead of wrapping to 226.
      o = static_cast<uint8_t>(o > s ? o - s : 0);
    }
  return ZFM_OK;
}

namespace {

int32_t Merge(const LiMask* a, const LiMask* b, LiMask* out, bool maximum) {
  // Passing b as out skips the copy and folds a into it in place.
  if (out != a && out != b) {
    const int32_t rc = zfmMaskCopy(b, out);
    if (rc) return rc;
  }
  if (a->width != out->width || a->height != out->height) return ZFM_ERR_MASK_SIZE;
  // An empty a adds nothing to a maximum, but it reduces a minimum to an all-zero mask with an
  // empty box.
  if (Empty(a->box)) {
    if (!maximum) {
      zfmMaskFill(out, 0);
      out->box = LiRect{0, 0, 0, 0};
    }
    return ZFM_OK;
  }
  const LiRect ab = a->box, ob = out->box;
  if (maximum) {
    zfmRectUnion(&out->box, &ab, Empty(ob) ? &ab : &ob);
  } else {
    zfmRectIntersect(&out->box, &ab, &ob);
    if (Empty(out->box)) out->box = LiRect{0, 0, 0, 0};
  }
  // A maximum can change out only where a has content, so its box suffices. For a minimum, pixels
  // outside the intersection are not cleared; the reduced box excludes them.
  const LiRect area = maximum ? ab : out->box;
  for (int32_t y = area.top; y < area.bottom; ++y)
    for (int32_t x = area.left; x < area.right; ++x) {
      const uint8_t v = a->pixels[y * a->pitch + x];
      uint8_t& o = out->pixels[y * out->pitch + x];
      o = maximum ? std::max(o, v) : std::min(o, v);
    }
  return ZFM_OK;
}

}  // namespace

int32_t zfmMaskMax(const LiMask* a, const LiMask* b, LiMask* out) { return Merge(a, b, out, true); }
int32_t zfmMaskMin(const LiMask* a, const LiMask* b, LiMask* out) { return Merge(a, b, out, false); }

// The image borrows the mask's pixels, and the box is not carried over.
void zfmImageOverMask(LiImage* out, const LiMask* m) {
  *out = LiImage{};
  out->width = m->width;
  out->height = m->height;
  out->format = LI_GREY;
  out->pitch = m->pitch;
  out->data = reinterpret_cast<intptr_t>(m->pixels);
  out->plane0 = out->data;
}

void zfmMaskOverImage(LiMask* out, const LiImage* img) {
  *out = LiMask{};
  // Any other format leaves a cleared mask with null pixels, which the caller can test for.
  if (static_cast<uint32_t>(img->format) != LI_GREY) return;
  out->pixels = reinterpret_cast<uint8_t*>(img->plane0 ? img->plane0 : img->data);
  out->pitch = static_cast<int32_t>(img->pitch);
  out->width = static_cast<int32_t>(img->width);
  out->height = static_cast<int32_t>(img->height);
  out->box = LiRect{0, 0, out->width, out->height};
}

int32_t zfmRegionWidth(const ZfmRegionMask* m) { return m->right - m->left; }
int32_t zfmRegionHeight(const ZfmRegionMask* m) { return m->bottom - m->top; }

int32_t ZFM_RegionMaskCreate(MemArena* arena, ZfmRegionMask* m, const LiRect* placement) {
  const int32_t w = placement->right - placement->left, h = placement->bottom - placement->top;
  const int32_t pitch = liAlign4(std::max(w, 0));
  // The size is computed in 64 bits so that the INT32_MAX test below sees the true product. An
  // empty or inverted placement gives 0 bytes and takes the failure path.
  const int64_t bytes = int64_t{pitch} * std::max(h, 0);
  uint8_t* pixels = nullptr;
  if (bytes > 0 && bytes <= INT32_MAX) pixels = static_cast<uint8_t*>(liAlloc(arena, static_cast<int32_t>(bytes)));
  if (!pixels) {
    *m = ZfmRegionMask{};
    return ZFM_ERR_MEMORY;
  }
  *m = ZfmRegionMask{pixels, pitch, placement->left, placement->top, placement->right, placement->bottom};
  return ZFM_OK;
}

void ZFM_RegionMaskRelease(MemArena* arena, ZfmRegionMask* m) {
  // Clearing the struct afterwards makes a second release do nothing.
  if (m->pixels) liFree(arena, m->pixels);
  *m = ZfmRegionMask{};
}

void ZFM_RegionMaskFill(ZfmRegionMask* m, int32_t value) {
  if (!m->pixels) return;
  for (int32_t y = 0; y < zfmRegionHeight(m); ++y) liMemSet(m->pixels + y * m->pitch, value, zfmRegionWidth(m));
}

void ZFM_RegionMaskCopyOverlap(const ZfmRegionMask* src, ZfmRegionMask* dst) {
  const int32_t l = std::max(src->left, dst->left), r = std::min(src->right, dst->right);
  const int32_t t = std::max(src->top, dst->top), b = std::min(src->bottom, dst->bottom);
  // Both masks use the same placement coordinates. With source columns 10 to 30 and destination
  // columns 20 to 50, the overlap is 20 to 30: source offset 10, destination offset 0.
  if (r <= l || b <= t || src->pixels == dst->pixels) return;
  for (int32_t y = t; y < b; ++y)
    liMemCopy(dst->pixels + (y - dst->top) * dst->pitch + (l - dst->left),
              src->pixels + (y - src->top) * src->pitch + (l - src->left), r - l);
}

void ZFM_RegionMaskBounds(const ZfmRegionMask* m, ZfmPredicate pred, int32_t value, LiRect* out) {
  // The tests the family uses most are inlined; any other goes through its pointer.
  auto bounds = [&](auto match) {
    LiRect b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    const int32_t w = m->right - m->left;
    for (int32_t y = m->top; y < m->bottom; ++y) {
      const uint8_t* row = m->pixels + (y - m->top) * m->pitch;
      // The first and last hit of a row are enough to widen the columns, so the shared bounds are
      // updated at most once per row.
      int32_t first = -1, last = -1;
      for (int32_t x = 0; x < w; ++x)
        if (match(row[x])) {
          if (first < 0) first = x;
          last = x;
        }
      if (first < 0) continue;
      b.left = std::min(b.left, first + m->left);
      b.right = std::max(b.right, last + m->left + 1);
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y + 1);
    }
    return b;
  };
  LiRect b;
  if (pred == zfmPredGreater)
    b = bounds([value](int p) { return p > value; });
  else if (pred == zfmPredLess)
    b = bounds([value](int p) { return p < value; });
  else if (!pred || pred == zfmPredEqual)
    b = bounds([value](int p) { return p == value; });
  else
    b = bounds([pred, value](int p) { return pred(p, value) != 0; });
  // No match yields a one-pixel rectangle just past the bottom right corner, not an empty one, so
  // callers must not detect this case by testing for emptiness.
  if (b.right == INT32_MIN) b = LiRect{m->right, m->bottom, m->right + 1, m->bottom + 1};
  *out = b;
}

void ZFM_RegionMaskView(LiMask* out, const ZfmRegionMask* m) {
  *out = LiMask{m->pixels, m->pitch, zfmRegionWidth(m), zfmRegionHeight(m),
                LiRect{0, 0, zfmRegionWidth(m), zfmRegionHeight(m)}};
}

void ZFM_RegionMaskViewAt(LiMask* out, const ZfmRegionMask* m, int32_t x, int32_t y) {
  // (x, y) is in placement coordinates and becomes the view's origin. It must lie inside the
  // region: with left 100 and right 180, x = 120 skips 20 bytes and leaves a width of 60.
  const int32_t w = m->right - x, h = m->bottom - y;
  *out = LiMask{m->pixels + (y - m->top) * m->pitch + (x - m->left), m->pitch, w, h, LiRect{0, 0, w, h}};
}

}  // extern "C"

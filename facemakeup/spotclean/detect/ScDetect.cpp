// First half of spot detection: skin map, features, gradients, edges.
#include "detect/ScDetect.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "common/LiBuffer.h"

namespace {

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

bool InFrame(fcx_point p, int32_t w, int32_t h) { return p.x >= 0 && p.y >= 0 && p.x < w && p.y < h; }

// A stack of packed positions that grows by half its size when a row more
// would not fit.
class GrowStack {
 public:
  GrowStack(MemArena* arena, int32_t size) : arena_(arena), size_(size) {
    p_ = static_cast<int32_t*>(liAlloc(arena, 4 * size));
  }
  ~GrowStack() {
    if (p_) liFree(arena_, p_);
  }
  bool ok() const { return p_ != nullptr; }
  // Must come before the pushes it covers, since Push writes without a bounds check. If the
  // allocation fails the old block and its contents stay in place, and the destructor still frees
  // them.
  bool Reserve(int32_t more) {
    if (top_ + more <= size_) return true;
    // The step of 8 keeps tiny stacks growing: a size of 1 times 3 / 2 is still 1 in whole
    // numbers, and the loop below would not end.
    int32_t size = Max(size_ * 3 / 2, size_ + 8);
    while (top_ + more > size) size = Max(size * 3 / 2, size + 8);
    auto* q = static_cast<int32_t*>(liAlloc(arena_, 4 * size));
    if (!q) return false;
    liMemCopy(q, p_, 4 * top_);
    liFree(arena_, p_);
    p_ = q;
    size_ = size;
    return true;
  }
  void Push(int32_t v) { p_[top_++] = v; }
  bool Empty() const { return top_ == 0; }
  int32_t Pop() { return p_[--top_]; }

 private:
  MemArena* arena_;
  int32_t size_;
  int32_t top_ = 0;
  int32_t* p_ = nullptr;
};

}  // namespace

// Weight for how square a box is, in 1/65536 units, indexed by 20 times the short side over the
// long side. Entry 20, a square, comes to just under 1.
const int32_t kScShape[21] = {0,     4171,  8321,  12430, 16480, 20452, 24332, 28107, 31767, 35302, 38708,
                              41980, 45117, 48119, 50987, 53723, 56331, 58815, 61179, 63429, 65503};

// Compares the middles of point pairs 0-1 and 2-3. The longer axis between them decides, and a tie
// counts as horizontal: middles at (100, 80) and (160, 90) differ by 60 across and 10 down, so the
// code is 1. With fewer than 16 points it falls back to 1.
int32_t scOrientation(const ScKeys& k) {
  if (k.count < 16) return 1;
  const int32_t ax = (k.p[0].x + k.p[1].x) / 2, ay = (k.p[0].y + k.p[1].y) / 2;
  const int32_t bx = (k.p[2].x + k.p[3].x) / 2, by = (k.p[2].y + k.p[3].y) / 2;
  if (Abs(by - ay) > Abs(bx - ax)) return by <= ay ? 3 : 2;
  return bx > ax ? 1 : 4;
}

// The label must be neither 254 nor the fill value, or pixels already handled would match again. A
// seed outside the frame or of another value returns 0 with a zero box. The box edges are
// inclusive, so a width is right - left + 1.
int32_t scFillComponent(uint8_t* plane, int32_t pitch, int32_t w, int32_t h, int32_t x, int32_t y, int32_t label,
                        int32_t fill, int32_t* list, int32_t capacity, LiRect* box) {
  *box = {0, 0, 0, 0};
  if (x < 0 || y < 0 || x >= w || y >= h || plane[y * pitch + x] != label || capacity < 1) return 0;
  int32_t head = 0, tail = 0, n = 0;
  int32_t x0 = x, x1 = x, y0 = y, y1 = y;
  // 254 marks a pixel as queued but not yet filled, so a neighbour reached from two sides enters
  // the list once.
  plane[y * pitch + x] = 254;
  list[tail++] = y * w + x;
  while (head < tail) {
    const int32_t p = list[head++], px = p % w, py = p / w;
    plane[py * pitch + px] = static_cast<uint8_t>(fill);
    ++n;
    x0 = Min(x0, px);
    x1 = Max(x1, px);
    y0 = Min(y0, py);
    y1 = Max(y1, py);
    // The list is used straight through, without wrapping, so room for four neighbours must
    // remain. With a capacity of 100, spreading stops once 96 positions are in. Pixels already
    // queued are still filled and counted, so no 254 is left behind, but a large component is then
    // covered in part and its count is too.
    if (tail + 4 >= capacity) continue;
    const int32_t nx[4] = {px, px - 1, px + 1, px}, ny[4] = {py - 1, py, py, py + 1};
    for (int k = 0; k < 4; ++k) {
      if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
      uint8_t& v = plane[ny[k] * pitch + nx[k]];
      if (v != label) continue;
      v = 254;
      list[tail++] = ny[k] * w + nx[k];
    }
  }
  *box = {x0 - x, y0 - y, x1 - x, y1 - y};
  return n;
}

void scResizePlane(const uint8_t* src, int32_t sp, int32_t w, int32_t h, uint8_t* dst, int32_t dp, int32_t W,
                   int32_t H) {
  if (w == W && h == H) {
    liCopyRows(dst, dp, src, sp, w, h);
    return;
  }
  // Steps are 16.16 fixed point with half a source pixel spread over the whole length. That can
  // run past the end, hence the clamps below: from 2 to 100 samples the step is 1638, and sample
  // 99 gives 162162 >> 16 = 2, which is held to 1.
  const int64_t fx = (int64_t{w} * 65536 + 32768) / W, fy = (int64_t{h} * 65536 + 32768) / H;
  for (int32_t j = 0; j < H; ++j) {
    const int32_t sy = Min(static_cast<int32_t>((j * fy) >> 16), h - 1);
    for (int32_t i = 0; i < W; ++i) dst[j * dp + i] = src[sy * sp + Min(static_cast<int32_t>((i * fx) >> 16), w - 1)];
  }
}

// Takes the middle of the frame, from a quarter to three quarters both ways, and returns one half
// of it: lower for 1, right for 2, left for 3, upper for 4. Other codes are treated as 1.
LiRect scFaceZone(int32_t w, int32_t h, int32_t o) {
  switch (o) {
    case 2: return {w / 2, h / 4, 3 * w / 4, 3 * h / 4};
    case 3: return {w / 4, h / 4, w / 2, 3 * h / 4};
    case 4: return {w / 4, h / 4, 3 * w / 4, h / 2};
    default: return {w / 4, h / 2, 3 * w / 4, 3 * h / 4};
  }
}

// Gives the two points at width / 2 from the middle of a-b, on the line at right angles to it.
// Which side p lies on depends on the slope: it is the upper one for a level pair and the lower
// one for a slanted pair, so callers should treat p and q as interchangeable.
void scPerpendicular(fcx_point a, fcx_point b, int32_t width, fcx_point* p, fcx_point* q) {
  const int32_t e = width / 2, mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
  if (a.x == b.x) {
    *p = {mx - e, my};
    *q = {mx + e, my};
    return;
  }
  if (a.y == b.y) {
    *p = {mx, my - e};
    *q = {mx, my + e};
    return;
  }
  // Vertical and level pairs have returned by now, so neither k nor -1 / k divides by zero.
  const double k = double(a.y - b.y) / double(a.x - b.x);
  const float m = static_cast<float>(my - k * mx), r = static_cast<float>(-1.0 / k);
  // s is the vertical shift that moves the line a-b sideways by e. The points are where the two
  // shifted lines cross the perpendicular. For (0, 0), (8, 6) and width 10, k is 0.75, e is 5 and
  // s is 6.25, which puts p at (1, 7).
  const double s = e * std::sqrt(k * k + 1), t = my - mx * double(r) - double(m);
  const double px = std::trunc(0.5 - (t - s) / (double(r) - k));
  const double qx = std::trunc(-(t + s) / (double(r) - k) - 0.5);
  *p = {static_cast<int32_t>(px), static_cast<int32_t>(std::trunc(k * px + s + m))};
  *q = {static_cast<int32_t>(qx), static_cast<int32_t>(std::trunc(k * qx + m - s))};
}

// Both ends are drawn, and parts outside the frame are clipped, so the end points may lie
// anywhere.
void scDrawLine(const ScPlane& pl, int32_t w, int32_t h, int32_t v, fcx_point a, fcx_point b) {
  const uint8_t val = static_cast<uint8_t>(v);
  if (a.x == b.x) {
    if (a.x < 0 || a.x >= w) return;
    for (int32_t y = Max(Min(a.y, b.y), 0); y <= Min(Max(a.y, b.y), h - 1); ++y) pl.at(a.x, y) = val;
    return;
  }
  if (a.y == b.y) {
    if (a.y < 0 || a.y >= h) return;
    for (int32_t x = Max(Min(a.x, b.x), 0); x <= Min(Max(a.x, b.x), w - 1); ++x) pl.at(x, a.y) = val;
    return;
  }
  const float k = static_cast<float>(a.y - b.y) / static_cast<float>(a.x - b.x);
  const float c = static_cast<float>(a.y) - static_cast<float>(a.x) * k;
  // Steps along the longer axis so that the line has no gaps: flat lines get one pixel a column,
  // steep ones and exact diagonals one pixel a row.
  if (k > -1 && k < 1) {
    for (int32_t x = Max(Min(a.x, b.x), 0); x <= Min(Max(a.x, b.x), w - 1); ++x) {
      const int32_t y = static_cast<int32_t>(static_cast<float>(x) * k + c);
      if (y >= 0 && y < h) pl.at(x, y) = val;
    }
  } else {
    const float inv = 1.0f / k;
    for (int32_t y = Max(Min(a.y, b.y), 0); y <= Min(Max(a.y, b.y), h - 1); ++y) {
      const int32_t x = static_cast<int32_t>((static_cast<float>(y) - c) * inv);
      if (x >= 0 && x < w) pl.at(x, y) = val;
    }
  }
}

// Draws the closed outline first, then fills each row between its outermost pixels equal to v
// inside the bounding box. This suits convex shapes, because a notch in the side would be filled
// too. Pixels that held v beforehand count as ends as well.
void scFillPolygon(const ScPlane& pl, int32_t w, int32_t h, const fcx_point* pts, int32_t n, int32_t v) {
  if (n <= 0) return;
  if (n == 1) {
    if (InFrame(pts[0], w, h)) pl.at(pts[0].x, pts[0].y) = static_cast<uint8_t>(v);
    return;
  }
  scDrawLine(pl, w, h, v, pts[0], pts[n - 1]);
  if (n == 2) return;
  for (int32_t i = 0; i + 1 < n; ++i) scDrawLine(pl, w, h, v, pts[i + 1], pts[i]);
  int32_t x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
  for (int32_t i = 1; i < n; ++i) {
    x0 = Min(x0, pts[i].x);
    x1 = Max(x1, pts[i].x);
    y0 = Min(y0, pts[i].y);
    y1 = Max(y1, pts[i].y);
  }
  for (int32_t y = Max(y0, 0); y < Min(y1, h); ++y) {
    // The start values are crossed over, j at the right edge and k at the left, so a row where
    // nothing is found fills nothing.
    int32_t j = x1;
    for (int32_t x = Max(x0, 0); x < Min(x1, w); ++x)
      if (pl.at(x, y) == v) {
        j = x;
        break;
      }
    int32_t k = x0;
    for (int32_t x = Min(x1, w); x > Max(x0, 0); --x)
      if (pl.at(x - 1, y) == v) {
        k = x;
        break;
      }
    for (int32_t x = Max(j, 0); j < k && x <= Min(k, w - 1); ++x) pl.at(x, y) = static_cast<uint8_t>(v);
  }
}

// A group of points is used when all four of its flags are set. Eyes and brows become diamonds,
// and the mouth is filled straight from its four points. An error can come after earlier shapes
// were already painted, so the map should be dropped then.
int32_t scExcludeFeatures(const ScPlane& sm, int32_t w, int32_t h, const ScKeys& k, int32_t v, fcx_point eyes[4]) {
  // Zeros stand for eyes that were not found; scDetectSpots then gets an empty band from them.
  for (int i = 0; i < 4; ++i) eyes[i] = {0, 0};
  auto all = [&](int from) { return k.f[from] && k.f[from + 1] && k.f[from + 2] && k.f[from + 3]; };
  auto diamond = [&](int ia, int ib, int32_t div, fcx_point* pq) {
    const fcx_point a = k.p[ia], b = k.p[ib];
    const int32_t l1 = Abs(a.x - b.x) + Abs(a.y - b.y);
    fcx_point p, q;
    // The diamond's width follows the corner distance |dx| + |dy|: half of it for eyes, a quarter
    // for brows. Eye corners (100, 100) and (140, 100) give 40 / 2 = 20, so the other two tips are
    // (120, 90) and (120, 110).
    scPerpendicular(a, b, l1 / div, &p, &q);
    if (!InFrame(p, w, h) || !InFrame(q, w, h)) return false;
    const fcx_point quad[4] = {a, p, b, q};
    scFillPolygon(sm, w, h, quad, 4, v);
    if (pq) {
      pq[0] = p;
      pq[1] = q;
    }
    return true;
  };
  if (all(0) && (!diamond(0, 1, 2, eyes) || !diamond(2, 3, 2, eyes + 2))) return LI_ERR_ARGUMENT;
  if (all(4) && (!diamond(4, 5, 4, nullptr) || !diamond(6, 7, 4, nullptr))) return LI_ERR_ARGUMENT;
  if (all(8)) scFillPolygon(sm, w, h, &k.p[8], 4, v);
  return LI_OK;
}

void scClearAboveBrows(const ScPlane& sm, int32_t w, int32_t h, const ScKeys& k) {
  for (int i = 4; i < 12; ++i)
    if (!k.f[i]) return;
  // Four times the coordinates, so that midpoints and the mouth's centre stay whole.
  const int64_t ax = 2 * (k.p[4].x + k.p[5].x), ay = 2 * (k.p[4].y + k.p[5].y);
  const int64_t bx = 2 * (k.p[6].x + k.p[7].x), by = 2 * (k.p[6].y + k.p[7].y);
  // Coinciding brow middles define no line, so nothing can be cleared.
  if (ax == bx && ay == by) return;
  // Cross product whose sign tells the side of the brow line a point is on. All its inputs must be
  // in the same fourfold scale.
  auto side = [&](int64_t x, int64_t y) { return (bx - ax) * (y - ay) - (by - ay) * (x - ax); };
  const int64_t mouth = side(int64_t{k.p[8].x} + k.p[9].x + k.p[10].x + k.p[11].x,
                             int64_t{k.p[8].y} + k.p[9].y + k.p[10].y + k.p[11].y);
  if (mouth == 0) return;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int64_t s = side(4 * int64_t{x}, 4 * int64_t{y});
      // Pixels exactly on the line have s = 0 and are kept.
      if ((s < 0) != (mouth < 0) && s != 0) sm.at(x, y) = 0;
    }
}

// The magnitude is |gx| + |gy|, at most 1020 + 1020 = 2040 for byte samples, so it fits the 16-bit
// planes. A vertical step from 10 to 60 gives gx = 200 and gy = 0. All three output planes share
// one pitch, and the frame's border pixels get zero since they lack neighbours.
void scSobel(const ScPlane& l, int32_t w, int32_t h, int16_t* dx, int16_t* dy, uint16_t* g, int32_t pitch,
             int64_t* sum, int32_t* max) {
  *sum = 0;
  *max = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t i = y * pitch + x;
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
        dx[i] = dy[i] = 0;
        g[i] = 0;
        continue;
      }
      const int32_t nw = l.at(x - 1, y - 1), n = l.at(x, y - 1), ne = l.at(x + 1, y - 1);
      const int32_t we = l.at(x - 1, y), ea = l.at(x + 1, y);
      const int32_t sw = l.at(x - 1, y + 1), s = l.at(x, y + 1), se = l.at(x + 1, y + 1);
      const int32_t gx = (ne + 2 * ea + se) - (nw + 2 * we + sw), gy = (sw + 2 * s + se) - (nw + 2 * n + ne);
      dx[i] = static_cast<int16_t>(gx);
      dy[i] = static_cast<int16_t>(gy);
      const int32_t m = Abs(gx) + Abs(gy);
      g[i] = static_cast<uint16_t>(m);
      *sum += m;
      *max = Max(*max, m);
    }
}

// Picks a magnitude from the strong end of a histogram built over skin pixels, sampling every
// second column and row. The bin is about magnitude * 256 / max.
int32_t scEdgeThreshold(const int16_t* dx, const int16_t* dy, int32_t pitch, const ScPlane& sm, int32_t w,
                        int32_t h, int32_t max, int32_t percent) {
  if (max <= 0) return 0;  // no luma change: no scale for the histogram
  // The extra slot takes a magnitude equal to max when the division is exact: with max 1024 the
  // bin is 256. The walk below starts at 255 and leaves that slot out.
  int32_t hist[257] = {};
  int32_t n = 0;
  const int64_t scale = (int64_t{1} << 24) / max;
  for (int32_t y = 0; y < h; y += 2)
    for (int32_t x = 0; x < w; x += 2) {
      if (sm.at(x, y) != 255) continue;
      const int32_t i = y * pitch + x;
      const int64_t bin = (scale * (Abs(dx[i]) + Abs(dy[i]))) >> 16;
      ++hist[bin > 256 ? 256 : bin];
      ++n;
    }
  int32_t total = 0, bin = 255;
  bool restarted = false;
  for (; bin >= 0; --bin) {
    total += hist[bin];
    // The strongest hundredth is set aside as outliers and counting starts anew below it. With
    // 1000 samples and percent 5, bins are skipped until 10 samples have passed, then the walk
    // stops once 50 more are counted.
    if (!restarted && total >= n / 100) {
      total = 0;
      restarted = true;
    }
    if (total >= percent * n / 100) break;
  }
  // If the samples run out first, bin is -1 and the result is slightly negative; scDetectSpots
  // raises it to its minimum of 50.
  return static_cast<int32_t>((int64_t{max} * bin) >> 8);
}

// In a, 1 means no edge, 0 a weak peak and 2 an edge. In b, 0 marks skin pixels with a gradient
// well above average and 255 the rest. Peaks are found row by row, then edges spread from the
// strong peaks into the weak ones they touch.
int32_t scCanny(MemArena* arena, const int16_t* dx, const int16_t* dy, int32_t pitch, const ScPlane& a,
                const ScPlane& b, const ScPlane& sm, int32_t w, int32_t h, const LiRect& band, int64_t sum,
                int32_t low, int32_t high) {
  for (int32_t y = 0; y < h; ++y) liMemSet(&a.at(0, y), 1, w);
  for (int32_t y : {0, 1, h - 2, h - 1})
    if (y >= 0 && y < h) liMemSet(&b.at(0, y), 255, w);
  if (w < 5 || h < 5) return LI_OK;
  // About one and a half times the mean magnitude, as the divisor is twice (w - 1) * (h - 1). The
  // size check above also keeps that divisor from being zero.
  const int64_t c = 3 * sum / (int64_t{h - 1} * (2 * w - 2));
  li::Buffer<int32_t> mag(arena, 3 * int64_t{w}), zero(arena, w);
  GrowStack stack(arena, Max(1024, w * h / 10));
  if (!mag.ok() || !zero.ok() || !stack.ok()) return LI_ERR_MEMORY;
  liMemSet(zero.get(), 0, 4 * w);
  // Ring of magnitude rows r - 2, r - 1, r; rows 0 and 1 are zero.
  auto row = [&](int32_t r) { return mag.get() + (r % 3) * w; };
  for (int32_t r = 2; r <= h - 3; ++r) {
    int32_t* m = row(r);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t i = r * pitch + x;
      m[x] = Abs(dx[i]) + Abs(dy[i]);
      b.at(x, r) = m[x] > c && sm.at(x, r) == 255 ? 0 : 255;
    }
    // Peaks are judged one row behind the newest magnitudes, because the test needs the row below
    // as well.
    const int32_t y = r - 1;
    if (y < 2) continue;  // row 1 only has zero magnitudes around it: it stays 1
    const int32_t* up = y - 1 <= 1 ? zero.get() : row(y - 1);
    const int32_t* own = row(y);
    const int32_t* down = m;
    const bool in_band_rows = r > band.top && r < band.bottom;
    bool flag = false;
    for (int32_t x = 2; x <= w - 3; ++x) {
      int32_t lo = low, hi = high;
      if (in_band_rows && x > band.left && x < band.right) {
        // Between the eyes' outer limits both thresholds fall by a quarter, for example from 60
        // and 100 to 45 and 75.
        lo = lo * 3 / 4;
        hi = hi * 3 / 4;
      }
      const int32_t v = own[x];
      auto above = [&](int32_t xx) { return up[xx]; };
      if (v <= lo) {
        a.at(x, y) = 1;
        flag = false;
        continue;
      }
      const int32_t i = y * pitch + x;
      // The gradient direction is sorted without an arctangent: 13573 and 79109 are the tangents
      // of 22.5 and 67.5 degrees times 32768. With dx = 100 and dy = 30, 983040 is below 1357300,
      // so the left and right neighbours are compared; dy = 50 gives 1638400 and a diagonal
      // comparison.
      const int64_t X = Abs(dx[i]), Y = int64_t{Abs(dy[i])} << 15;
      bool peak;
      if (Y < 13573 * X) {
        // Strict on one side and loose on the other, so two equal neighbours yield one peak rather
        // than none or two.
        peak = v > own[x - 1] && v >= own[x + 1];
      } else if (Y > 79109 * X) {
        peak = v > above(x) && v >= down[x];
      } else {
        // Equal signs mean the gradient runs from upper left to lower right, opposite signs from
        // upper right to lower left.
        const int32_t s = (dx[i] < 0) != (dy[i] < 0) ? -1 : 1;
        peak = v > above(x - s) && v > down[x + s];
      }
      if (!peak) {
        a.at(x, y) = 1;
        flag = false;
      } else if (v > hi && !flag && a.at(x, y - 1) != 2) {
        a.at(x, y) = 2;
        flag = true;
        if (!stack.Reserve(1)) return LI_ERR_MEMORY;
        stack.Push(y * w + x);
      } else {
        a.at(x, y) = 0;
      }
    }
  }
  while (!stack.Empty()) {
    const int32_t p = stack.Pop(), px = p % w, py = p / w;
    if (!stack.Reserve(8 + w)) return LI_ERR_MEMORY;
    for (int32_t j = -1; j <= 1; ++j)
      for (int32_t i = -1; i <= 1; ++i) {
        const int32_t nx = px + i, ny = py + j;
        if (nx < 0 || ny < 0 || nx >= w || ny >= h || a.at(nx, ny) != 0) continue;
        // Marking before pushing means each pixel is pushed once. Weak peaks that no edge reaches
        // keep the value 0.
        a.at(nx, ny) = 2;
        stack.Push(ny * w + nx);
      }
  }
  return LI_OK;
}

// Grows the pixels equal to v by a square of odd side size and sets everything else to 255,
// whatever it held. Source pixels within size / 2 of the border are not grown, which keeps the
// stamps inside the buffer.
int32_t scDilate(MemArena* arena, const ScPlane& p, int32_t w, int32_t h, int32_t size, int32_t v) {
  const int32_t r = size / 2;
  // Stamping into a separate buffer keeps fresh marks from being grown again in the same pass.
  li::Buffer<uint8_t> out(arena, int64_t{w} * h);
  if (!out.ok()) return LI_ERR_MEMORY;
  liMemSet(out.get(), 255, w * h);
  for (int32_t y = r; y < h - r; ++y)
    for (int32_t x = r; x < w - r; ++x) {
      if (p.at(x, y) != v) continue;
      for (int32_t j = -r; j <= r; ++j) liMemSet(out.get() + (y + j) * w + x - r, v, size);
    }
  liCopyRows(p.px, p.pitch, out.get(), w, w, h);
  return LI_OK;
}

// Turns each edge component from 2 to 1 while measuring it, then erases to 255 those that are
// tiny, or small and compact. Long or thin ones stay at 1 for scMarkEdgeZone. The list must hold w
// * h / 64 positions.
void scDropCompactEdges(const ScPlane& a, int32_t w, int32_t h, int32_t* list, int32_t o) {
  const int32_t capacity = w * h / 64;
  const LiRect zone = scFaceZone(w, h, o);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (a.at(x, y) != 2) continue;
      LiRect box;
      const int32_t n = scFillComponent(a.px, a.pitch, w, h, x, y, 2, 1, list, capacity, &box);
      const bool in_zone = zone.left < x && x < zone.right && zone.top < y && y < zone.bottom;
      // The component's first pixel in scan order decides whether the face zone's limits apply:
      // fewer pixels are needed there, and a higher score is tolerated.
      const int32_t least = in_zone ? 15 : 30, limit = in_zone ? 55 : 50;
      const int32_t bw = box.right - box.left + 1, bh = box.bottom - box.top + 1;
      bool drop = n < least;
      if (!drop && bw < 15 && bh < 15) {
        // Score out of 100: up to 60 for how full the box is and 40 for how square. Fifty pixels
        // in a 10 by 10 box score 30 + 40 and are dropped; thirty in a 14 by 4 box score about 32
        // + 12 and stay when the limit is 50.
        const int64_t score = (int64_t{n} * 60 * 65536) / (bw * bh) + 40 * kScShape[20 * Min(bw, bh) / Max(bw, bh)];
        drop = score > int64_t{limit} * 65536;
      }
      if (drop) scFillComponent(a.px, a.pitch, w, h, x, y, 1, 255, list, capacity, &box);
    }
}

// After the growth a holds 1 around kept edges and 255 elsewhere. Setting b to 255 there withdraws
// those pixels from the candidates, and scDetectSpots reads the same 1s again for the final map.
int32_t scMarkEdgeZone(MemArena* arena, const ScPlane& a, const ScPlane& b, int32_t w, int32_t h) {
  if (const int32_t rc = scDilate(arena, a, w, h, 3, 1)) return rc;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (a.at(x, y) == 1) b.at(x, y) = 255;
  return LI_OK;
}

// Builds the skin map, finds edges, removes compact ones, then hands the remaining candidate area
// to the blob and spot steps. The planes a and b change meaning from step to step, so the calls
// depend on this order.
int32_t scDetectSpots(MemArena* arena, const ScDetectInput& in) {
  const int32_t w = in.w, h = in.h, pitch = liAlign4(w);
  const ScKeys& k = *in.keys;
  li::Buffer<uint8_t> smb(arena, int64_t{pitch} * h), ab(arena, int64_t{pitch} * h), bb(arena, int64_t{pitch} * h);
  if (!smb.ok() || !ab.ok() || !bb.ok()) return LI_ERR_MEMORY;
  const ScPlane sm = {smb.get(), pitch}, a = {ab.get(), pitch}, b = {bb.get(), pitch};
  liMemSet(smb.get(), 0, pitch * h);
  scResizePlane(in.skin, in.skin_pitch, in.skin_w, in.skin_h, smb.get(), pitch, w, h);
  // The face region marks what is not skin with 1; every later test of the
  // map takes 0 for not skin.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (sm.at(x, y) != 255) sm.at(x, y) = 0;
  fcx_point eyes[4];
  if (const int32_t rc = scExcludeFeatures(sm, w, h, k, 0, eyes)) return rc;
  // Hair of a skin-like colour passes the skin finder; the face the
  // landmarks vouch for ends at the brows.
  scClearAboveBrows(sm, w, h, k);
  if (in.skin_map) liCopyRows(in.skin_map, in.s.pitch, smb.get(), pitch, w, h);
  LiRect band = {eyes[0].x, eyes[0].y, eyes[0].x, eyes[0].y};
  for (const fcx_point& p : eyes) {
    band.left = Min(band.left, p.x);
    band.right = Max(band.right, p.x);
    band.top = Min(band.top, p.y);
    band.bottom = Max(band.bottom, p.y);
  }
  // The mean of the two eye diamonds' tip distances, used to widen the band sideways. Missing eyes
  // leave K and the band at zero, so no pixel gets the lower thresholds.
  const int32_t K = (Abs(eyes[0].y - eyes[1].y) + Abs(eyes[2].y - eyes[3].y) + Abs(eyes[2].x - eyes[3].x) +
                     Abs(eyes[0].x - eyes[1].x)) / 2;
  band.left = Max(band.left - K, 0);
  band.right = Min(band.right + K, w);
  int64_t m = in.m + 2 * int64_t{pitch} * h;
  li::Buffer<int16_t> dx(arena, int64_t{pitch} * h), dy(arena, int64_t{pitch} * h);
  if (!dx.ok() || !dy.ok()) return LI_ERR_MEMORY;
  // The gradient plane has the frame's pitch; the signed ones share it.
  if (in.g_pitch != pitch) return LI_ERR_ARGUMENT;
  int64_t sum = 0;
  int32_t max = 0;
  scSobel(in.l, w, h, dx.get(), dy.get(), in.g, in.g_pitch, &sum, &max);
  int32_t T = scEdgeThreshold(dx.get(), dy.get(), pitch, sm, w, h, max, 5);
  T = T < 50 ? 50 : T > 200 ? 200 : T;
  // Strength 50 leaves the threshold alone. With T = 100, strength 100 gives 125 and strength 0
  // gives 75, so a higher strength keeps fewer edges.
  T = T + T * (in.strength - 50) / 200;
  if (const int32_t rc = scCanny(arena, dx.get(), dy.get(), pitch, a, b, sm, w, h, band, sum, T * 60 / 100, T))
    return rc;
  if (const int32_t rc = scDilate(arena, b, w, h, 3, 0)) return rc;
  // Besides joining broken edges, this resets the background from 1 to 255. scDropCompactEdges
  // needs that: it floods label 1 to erase a component, and would otherwise run on into the
  // background.
  if (const int32_t rc = scDilate(arena, a, w, h, 3, 2)) return rc;
  const int32_t list_size = w * h / 64;
  li::Buffer<int32_t> list(arena, list_size > 1 ? list_size : 1);
  if (!list.ok()) return LI_ERR_MEMORY;
  m += 8 * int64_t{list_size};
  scDropCompactEdges(a, w, h, list.get(), in.o);
  if (const int32_t rc = scMarkEdgeZone(arena, a, b, w, h)) return rc;
  const ScPlane& s = in.s;
  if (const int32_t rc = scBlobResponse(arena, in.l, b, s, w, h, m)) return rc;
  if (const int32_t rc = scMarkSpots(arena, s, w, h, 148, 133, 80, 0, w * h / 64)) return rc;
  // The fill value 90 given here is the label scCheckSkinCover is asked for below, so the two must
  // change together.
  if (const int32_t rc = scFilterSpots(arena, s, w, h, 0, 90, in.area1024, 50, in.list, kScCandidates, in.nose, in.o))
    return rc;
  if (in.nose) scRemoveNoseCandidates(s, a, w, h, k, *in.list, in.o);
  if (const int32_t rc = scCheckSkinCover(arena, s, sm, w, h, 90, kScSpot, 50)) return rc;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t& v = s.at(x, y);
      // Non-skin and the zone around kept edges win over a spot found there. The finished map
      // holds 0, kScSpot and kScSkin and nothing else.
      if (sm.at(x, y) == 0 || a.at(x, y) == 1) {
        v = 0;
      } else if (v != kScSpot) {
        v = kScSkin;
      }
    }
  return LI_OK;
}

// Second half of spot detection: blob response, spot marking and filters.
#include "common/LiBlock.h"
#include "common/LiBuffer.h"
#include "common/LiIntegral.h"
#include "detect/ScDetect.h"

namespace {

// Finds small blobs in a plane by template correlation and narrows them down to spots.
// scBlobResponse prepares the template and running sums strip by strip and has scBlobCorrelate
// write scores into plane s; scMarkSpots then overwrites scores around the peaks with a label.
// scFilterSpots relabels components, lists where each starts and sets poor ones to 255, and
// scRemoveNoseCandidates needs that list. scCheckSkinCover drops components with too many
// uncovered pixels. As s carries scores first and labels later, marking must follow the response
// and filtering the marking.
inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

const uint8_t kRing7[4] = {0, 45, 56, 56};
const uint8_t kRing11[6] = {0, 11, 26, 30, 30, 30};
const uint8_t kRing15[8] = {0, 4, 13, 21, 24, 24, 24, 24};
const uint8_t kRing21[11] = {0, 5, 16, 28, 38, 43, 43, 43, 43, 43, 43};

uint8_t Ring(int32_t k, int32_t d) {
  switch (k) {
    case 7: return kRing7[d];
    case 11: return kRing11[d];
    case 15: return kRing15[d];
    case 21: return kRing21[d];
    default: return d < 4 ? kRing7[d] : 0;
  }
}

// Box sums over [x0, x1) x [y0, y1) of the running sums (16-bit sums wrap,
// their differences do not).
inline uint32_t Sum16(const uint16_t* s, int32_t o, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return static_cast<uint16_t>(s[y1 * o + x1] - s[y0 * o + x1] - s[y1 * o + x0] + s[y0 * o + x0]);
}
inline uint32_t Sum32(const int32_t* s, int32_t o, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  auto u = [&](int32_t i) { return static_cast<uint32_t>(s[i]); };
  return u(y1 * o + x1) - u(y0 * o + x1) - u(y1 * o + x0) + u(y0 * o + x0);
}

bool InZone(const LiRect& z, int32_t x, int32_t y) { return z.left < x && x < z.right && z.top < y && y < z.bottom; }

}  // namespace

// The larger axis distance makes square rings, a shape scBlobCorrelate relies on. At k = 11, pixel
// (2, 4) lies 3 and 1 from the centre and takes entry 3.
void scBlobTemplate(int32_t k, uint8_t* out) {
  for (int32_t y = 0; y < k; ++y)
    for (int32_t x = 0; x < k; ++x) out[y * k + x] = Ring(k, Max(Abs(x - k / 2), Abs(y - k / 2)));
}

// Stores the squared normalised correlation of each window as 128 plus or minus 128 times the
// square, so a correlation of 0.5 gives 160. b is both input and output: its nonzero pixels are
// skipped, and windows scoring 128 or less are set to 255 there.
void scBlobCorrelate(const uint16_t* sums, const int32_t* squares, int32_t o, int32_t w, int32_t v,
                     const uint8_t* t, int32_t k, const ScPlane& b, const ScPlane& s) {
  const int32_t half = k / 2;
  int64_t tsum = 0;
  for (int32_t i = 0; i < k * k; ++i) tsum += t[i];
  const int64_t mu = tsum * 256 / (k * k);
  int64_t var = 0;
  for (int32_t i = 0; i < k * k; ++i) {
    const int64_t d = 16 * t[i] - (mu >> 4);
    var += d * d;
  }
  const uint64_t V = static_cast<uint64_t>(var >> 8);
  const int64_t a0 = 256 * int64_t{t[half * k]} - mu;
  int64_t ai[32] = {};
  // Square rings let the product be built from nested box sums: the whole window times the outer
  // ring less the mean, then each inner box times the step to its ring. At k = 11 that takes 6 box
  // sums in place of 121 products.
  for (int32_t i = 1; i <= half; ++i) ai[i] = int64_t{t[half * k + i]} - t[half * k + i - 1];
  int32_t g = 0;
  while ((1 << g) <= k) ++g;
  // A reciprocal of k, so that tt is the window sum over k and tt * tt the share of the squares
  // due to the mean. For k = 11, inv is 95326 and a sum of 1100 gives 100.
  const uint64_t inv = ((uint64_t{1} << g) + (uint64_t{1} << (g + 16)) - 1) / k;
  for (int32_t y = 0; y < v - k; ++y)
    for (int32_t x = 0; x < w - k; ++x) {
      const int32_t cx = x + half, cy = y + half;
      if (b.at(cx, cy) != 0) continue;
      const uint64_t sm = Sum16(sums, o, x, y, x + k, y + k);
      const uint32_t q = Sum32(squares, o, x, y, x + k, y + k);
      const uint64_t tt = (sm * inv) >> (g + 16);
      const uint32_t u = q - static_cast<uint32_t>(tt * tt);
      if (u == 0) continue;
      uint64_t D;
      if (u > 65536) {
        D = uint64_t{u >> 8} * V;
      } else if (V > 65536) {
        D = (V >> 8) * u;
      } else if (u == 65536 || V == 65536) {
        continue;
      } else {
        D = (uint64_t{u} * V) >> 8;
      }
      if (D == 0) continue;
      int64_t cv = (static_cast<int64_t>(sm) * a0) >> 8;
      for (int32_t i = 1; i <= half; ++i) cv += ai[i] * Sum16(sums, o, x + i, y + i, x + k - i, y + k - i);
      const int64_t r = static_cast<int64_t>(static_cast<uint64_t>(cv * cv) / D) >> 1;
      const int64_t A = cv > 0 ? 128 + r : 128 - r;
      const int32_t a = A < 0 ? 0 : A > 255 ? 255 : static_cast<int32_t>(A);
      if (a <= 128) {
        b.at(cx, cy) = 255;
      } else if (a > s.at(cx, cy)) {
        s.at(cx, cy) = static_cast<uint8_t>(a);
      }
    }
}

int32_t scBlobResponse(MemArena* arena, const ScPlane& l, const ScPlane& b, const ScPlane& s, int32_t w, int32_t h,
                       int64_t m) {
  // scBlobCorrelate only raises scores and leaves borders and skipped pixels alone, so the plane
  // must start at 0.
  for (int32_t y = 0; y < h; ++y) liMemSet(&s.at(0, y), 0, w);
  const int32_t o = (w + 4) & ~3;
  int32_t t = 1;
  while (t < h && m + 102400 + 6 * int64_t{o / t} * h > 3145728) t *= 2;
  const int32_t c = h / t;
  const int32_t k = (3 * 18 / 10) * 2 + 1;
  li::Buffer<uint8_t> tmpl(arena, k * k);
  const int32_t rows = c + k + 1;
  li::Buffer<uint16_t> sums(arena, int64_t{o} * (rows + 1));
  li::Buffer<int32_t> squares(arena, int64_t{o} * (rows + 1));
  if (!tmpl.ok() || !sums.ok() || !squares.ok()) return LI_ERR_MEMORY;
  scBlobTemplate(k, tmpl.get());
  for (int32_t i = 0; i < t; ++i) {
    const int32_t y0 = i * c;
    // The 11 extra rows equal k, so strips join without a gap: with c = 100 the first scores rows
    // 5 to 104 and the second starts at row 105.
    const int32_t v = Min(i == t - 1 ? c : c + 11, h - y0);
    if (v <= 0) continue;
    liIntegralCompute(&l.at(0, y0), l.pitch, LI_BLOCK_U8, sums.get(), squares.get(), o, w, v);
    const ScPlane bs = {&b.at(0, y0), b.pitch}, ss = {&s.at(0, y0), s.pitch};
    scBlobCorrelate(sums.get(), squares.get(), o, w, v, tmpl.get(), k, bs, ss);
  }
  return LI_OK;
}

// Replaces the scores around each peak with d. Keep d below floor, since a marked pixel that still
// passed f could be pushed back and forth without end. a must stay below 256 for the division, and
// capacity above 4 or nothing gets marked.
int32_t scMarkSpots(MemArena* arena, const ScPlane& s, int32_t w, int32_t h, int32_t a, int32_t floor, int32_t base,
                    int32_t d, int32_t capacity) {
  struct Peak {
    int32_t x, y, p;
  };
  li::Buffer<Peak> peaks(arena, kScCandidates);
  li::Buffer<int32_t> stack(arena, capacity > 4 ? capacity : 4);
  if (!peaks.ok() || !stack.ok()) return LI_ERR_MEMORY;
  for (int32_t x = 0; x < w; ++x) s.at(x, 0) = s.at(x, h - 1) = 128;
  for (int32_t y = 0; y < h; ++y) s.at(0, y) = s.at(w - 1, y) = 128;
  int32_t n = 0;
  for (int32_t y = 1; y < h - 1; ++y)
    for (int32_t x = 1; x < w - 1; ++x) {
      const int32_t p = s.at(x, y);
      if (p > a) {
        if (n < kScCandidates && p >= s.at(x - 1, y) && p >= s.at(x + 1, y) && p >= s.at(x, y - 1) &&
            p >= s.at(x, y + 1))
          peaks[n++] = {x, y, p};
      } else if (p < floor) {
        s.at(x, y) = 128;
      }
    }
  for (int32_t i = 0; i + 1 < n; ++i) {
    int32_t m = i;
    for (int32_t j = i + 1; j < n; ++j)
      if (peaks[j].p < peaks[m].p) m = j;
    const Peak t = peaks[i];
    peaks[i] = peaks[m];
    peaks[m] = t;
  }
  // The peaks are sorted by rising score, so walking from the end grows the strongest first.
  for (int32_t i = n - 1; i >= 0; --i) {
    const int32_t p = peaks[i].p;
    // The share of the peak's score a neighbour needs, in 1/256, falling up to 9 points below base
    // for strong peaks. With a = 160, base = 90 and p = 208 it is 85 percent, so pct = 218 and f =
    // 177 unless floor is higher.
    const int32_t pct = (((a - p) * 10 / (256 - a) + base) * 256 + 50) / 100;
    const int32_t f = Max((pct * p + 128) >> 8, floor);
    int32_t top = 0;
    stack[top++] = peaks[i].y * w + peaks[i].x;
    while (top > 0) {
      const int32_t q = stack[--top], x = q % w, y = q / w;
      if (top >= capacity - 4) continue;
      s.at(x, y) = static_cast<uint8_t>(d);
      const int32_t nx[4] = {x, x - 1, x + 1, x}, ny[4] = {y + 1, y, y, y - 1};
      for (int j = 0; j < 4; ++j)
        if (nx[j] >= 0 && ny[j] >= 0 && nx[j] < w && ny[j] < h && s.at(nx[j], ny[j]) >= f && top < capacity)
          stack[top++] = ny[j] * w + nx[j];
    }
  }
  return LI_OK;
}

// Lists the first pixel of each component of label and turns the component to fill, or to 255 if
// it fails. Failed ones stay in the list, and scRemoveNoseCandidates passes over them by their
// 255. Once g entries are listed, the rest keep label.
int32_t scFilterSpots(MemArena* arena, const ScPlane& s, int32_t w, int32_t h, int32_t label, int32_t fill, int32_t e,
                      int32_t f, ScCandidates* list, int32_t g, int32_t nose, int32_t o) {
  const int32_t capacity = w * h / 64;
  li::Buffer<int32_t> points(arena, capacity > 1 ? capacity : 1);
  if (!points.ok()) return LI_ERR_MEMORY;
  const LiRect zone = scFaceZone(w, h, o);
  list->count = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (s.at(x, y) != label || list->count >= g) continue;
      list->xy[2 * list->count] = x;
      list->xy[2 * list->count + 1] = y;
      ++list->count;
      LiRect box;
      const int32_t n = scFillComponent(s.px, s.pitch, w, h, x, y, label, fill, points.get(), capacity, &box);
      const int32_t limit = InZone(zone, x, y) ? (nose ? e / 2 : e / 4) : e;
      const int32_t bw = box.right - box.left + 1, bh = box.bottom - box.top + 1;
      bool keep = n >= 3 && n <= limit && bw < 10 && bh < 10;
      if (keep) {
        // The fill ratio earns up to 50 points in 16.16 and the shape entry adds to it. An 8 x 5
        // box holding 30 pixels earns 37.5 and reads shape entry 20 * 5 / 8 = 12.
        const int64_t score = (int64_t{n} * 50 * 65536) / (bw * bh) + 50 * kScShape[20 * Min(bw, bh) / Max(bw, bh)];
        keep = score >= int64_t{f} * 65536;
      }
      if (!keep) scFillComponent(s.px, s.pitch, w, h, x, y, fill, 255, points.get(), capacity, &box);
    }
  return LI_OK;
}

// Pixels are set to 255 as they are queued, so none is queued twice. head and tail only grow and
// wrap through the index; at 1021 waiting entries no more are added, which keeps the ring from
// overrunning.
void scFloodClear(const ScPlane& s, int32_t w, int32_t h, int32_t x, int32_t y, int32_t label) {
  int32_t queue[1024];
  int32_t head = 0, tail = 0;
  s.at(x, y) = 255;
  queue[tail++] = y * w + x;
  while (head < tail) {
    const int32_t p = queue[head++ % 1024], px = p % w, py = p / w;
    const int32_t nx[4] = {px, px - 1, px + 1, px}, ny[4] = {py - 1, py, py, py + 1};
    for (int k = 0; k < 4; ++k) {
      if (tail - head >= 1021) break;
      if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h || s.at(nx[k], ny[k]) != label) continue;
      s.at(nx[k], ny[k]) = 255;
      queue[tail++ % 1024] = ny[k] * w + nx[k];
    }
  }
}

int32_t scRemoveNoseCandidates(const ScPlane& s, const ScPlane& a, int32_t w, int32_t h, const ScKeys& k,
                               const ScCandidates& list, int32_t o) {
  const bool eyes = k.f[0] && k.f[1] && k.f[2] && k.f[3];
  auto l1 = [](fcx_point p, fcx_point q) { return Abs(p.x - q.x) + Abs(p.y - q.y); };
  // Without all four points aU stays 0 and nothing is removed, because the pair test and the walks
  // below are bounded by it.
  const int32_t aU = eyes ? (l1(k.p[0], k.p[1]) + l1(k.p[2], k.p[3])) / 2 : 0;
  int64_t n = 0, sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (int i = 0; i < 4; ++i) {
    if (!k.f[i]) continue;
    ++n;
    sx += k.p[i].x;
    sy += k.p[i].y;
    sxy += int64_t{k.p[i].x} * k.p[i].y;
    sxx += int64_t{k.p[i].x} * k.p[i].x;
  }
  // Least-squares slope of y over x through the flagged points; (10, 20) and (30, 30) give -200 /
  // -400 = 0.5. Fewer than two points, or points in one column, take the fixed value.
  const float slope = sx * sx == n * sxx ? 65535.0f
                                         : static_cast<float>(sx * sy - n * sxy) / static_cast<float>(sx * sx - n * sxx);
  // The degenerate line's 65535 does not fit 16.16 in 32 bits; it wraps as a 32-bit value would.
  const int32_t kf = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(slope * 65536.0f)));
  const fcx_point N = k.p[12];
  auto side = [&](int32_t x, int32_t y) {
    switch (o) {
      case 2: return x < N.x + 4;
      case 3: return x > N.x - 4;
      case 4: return y < N.y + 4;
      default: return y > N.y - 4;
    }
  };
  auto between = [&](int32_t px, int32_t py, int32_t hx, int32_t hy) {
    auto strictly = [](int32_t v, int32_t p, int32_t q) { return (p < v && v < q) || (q < v && v < p); };
    return o == 2 || o == 4 ? strictly(N.y, py, hy) : strictly(N.x, px, hx);
  };
  int32_t cx[kScCandidates], cy[kScCandidates], c = 0;
  for (int32_t i = 0; i < list.count && c < kScCandidates; ++i) {
    const int32_t x = list.xy[2 * i], y = list.xy[2 * i + 1];
    if (s.at(x, y) == 255 || l1({x, y}, N) > aU / 2 || !side(x, y)) continue;
    cx[c] = x;
    cy[c++] = y;
  }
  int64_t best = 69;
  int32_t bn = -1, bi = -1;
  // At most one pair is cleared: the one with the lowest wv, and only if its spacing is above aU /
  // 4 and below aU. For aU = 40 that is 11 to 39.
  for (int32_t i = 1; i < c; ++i)
    for (int32_t j = 0; j < i; ++j) {
      const int32_t t = Abs(cx[i] - cx[j]) + Abs(cy[i] - cy[j]);
      const int64_t u = cy[i] == cy[j] ? 0xFFFF : (int64_t{Abs(cx[i] - cx[j])} << 16) / Abs(cy[i] - cy[j]);
      const int64_t den = u * kf + 65536;
      if (den == 0) continue;
      const int64_t wv = ((u > kf ? u - kf : kf - u) << 16) / (den < 0 ? -den : den);
      if (t < aU && 4 * t > aU && wv < best) {
        best = wv;
        bn = j;
        bi = i;
      }
    }
  if (bn >= 0) {
    scFloodClear(s, w, h, cx[bn], cy[bn], kScSpot);
    scFloodClear(s, w, h, cx[bi], cy[bi], kScSpot);
  }
  // Each candidate is followed along the slope both ways, from aU / 4 columns out, to the first
  // pixel of a equal to 1, and is cleared if N lies strictly between the two. With kf = 32768, a
  // candidate at (20, 30) has y0 = 20 and meets column 30 at row 35.
  for (int32_t i = 0; i < c; ++i) {
    const int32_t x = cx[i], y = cy[i];
    const int64_t y0 = y - (int64_t{x} * kf) / 65536;
    bool removed = false;
    for (int dir = 1; dir >= -1 && !removed; dir -= 2)
      for (int32_t j = aU / 4; j < aU; ++j) {
        const int64_t px = x + dir * j, py = y0 + (px * kf) / 65536;
        if (px < 0 || py < 0 || px >= w || py >= h) break;
        if (a.at(static_cast<int32_t>(px), static_cast<int32_t>(py)) != 1) continue;
        if (between(x, y, static_cast<int32_t>(px), static_cast<int32_t>(py))) {
          scFloodClear(s, w, h, x, y, kScSpot);
          removed = true;
        }
        break;
      }
  }
  return LI_OK;
}

int32_t scCheckSkinCover(MemArena* arena, const ScPlane& s, const ScPlane& sm, int32_t w, int32_t h, int32_t label,
                         int32_t fill, int32_t percent) {
  li::Buffer<int32_t> points(arena, int64_t{w} * h);
  if (!points.ok()) return LI_ERR_MEMORY;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The fill takes a component off label, so the scan meets each one once.
      if (s.at(x, y) != label) continue;
      LiRect box;
      const int32_t n = scFillComponent(s.px, s.pitch, w, h, x, y, label, fill, points.get(), w * h, &box);
      int32_t off = 0;
      for (int32_t i = 0; i < n; ++i)
        if (sm.at(points[i] % w, points[i] / w) == 0) ++off;
      // Strictly above: at 25 percent a component of 40 pixels survives 10 uncovered ones and
      // falls at 11.
      if (int64_t{off} * 100 > int64_t{n} * percent)
        scFillComponent(s.px, s.pitch, w, h, x, y, fill, 255, points.get(), w * h, &box);
    }
  return LI_OK;
}

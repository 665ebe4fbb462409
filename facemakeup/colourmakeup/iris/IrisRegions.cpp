// The iris regions: pixel classes around each circle, their stretch and
// validity, the refinement against the lids and the plausibility checks.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "colourmakeup/FmPaint.h"
#include "colourmakeup/ZfmToolkit.h"
#include "iris/IrisSteps.h"

namespace zfm {

namespace {

// Turns the two iris circles held by the handle into 8-bit masks and judges whether the pair looks
// like irises. BuildRegions scores the pixels of each circle's box for colour and for darkness and
// keeps one of the two planes as the mask. RefineRegions needs those masks: it refits each circle,
// crops a new box around it, fades both lids, redraws the lens shape and smooths it, rewriting
// iris_regions and iris_circles together. CheckIrises changes neither and only reports a code. The
// steps in between edit masks in place through a Plane, which owns nothing, so each one sees what
// the previous one left.
struct Plane {
  uint8_t* p;
  int32_t pitch, w, h;
  uint8_t& at(int32_t x, int32_t y) const { return p[y * pitch + x]; }
  // In 32-bit parts (65536 x 255 fits), which vectorise well.
  int64_t RowSum(int32_t y) const {
    const uint8_t* __restrict row = p + y * pitch;
    int64_t s = 0;
    for (int32_t x0 = 0; x0 < w; x0 += 65536) {
      const int32_t x1 = std::min(w, x0 + 65536);
      uint32_t part = 0;
      for (int32_t x = x0; x < x1; ++x) part += row[x];
      s += part;
    }
    return s;
  }
  int64_t Total() const {
    int64_t s = 0;
    for (int32_t y = 0; y < h; ++y) s += RowSum(y);
    return s;
  }
};

// Right and bottom are exclusive. The pitch is recomputed from the width and not stored, so
// whoever allocates a region's mask must pad its rows with liAlign4 as well, or every row after
// the first is misread.
Plane Of(const ZfmIrisRegion& r) {
  const int32_t w = r.right - r.left;
  return Plane{r.mask, liAlign4(w), w, r.bottom - r.top};
}

// Rounds down, and gives 0 for zero and negative input, so callers may pass a difference without
// testing its sign.
int32_t Isqrt(int64_t v) { return v <= 0 ? 0 : static_cast<int32_t>(std::sqrt(double(v))); }

// Brightness and colour score of every sample pixel of one circle's box.
int32_t ClassifyRegion(ZfmHandle* h, const ZfmEyePatch& p, const ZfmIrisCircle& c, ZfmIrisRegion* out) {
  const int32_t r = c.radius;
  out->left = c.x - r;
  out->top = c.y - r;
  // The exclusive edge makes the box 2r + 1 pixels wide with the centre in the middle column:
  // radius 40 gives 81 columns, and w / 2 is 40 again.
  out->right = c.x + r + 1;
  out->bottom = c.y + r + 1;
  const int32_t w = out->right - out->left, ht = out->bottom - out->top, pitch = liAlign4(w);
  if (w <= 0 || ht <= 0) return ZFM_ERR_EYE_PATCH_BOX;
  out->mask = static_cast<uint8_t*>(liAlloc(h->arena, pitch * ht));
  if (!out->mask) return ZFM_ERR_MEMORY;
  liMemSet(out->mask, 0, pitch * ht);
  std::vector<uint8_t> colour(size_t(pitch) * ht, 0), bright(size_t(pitch) * ht, 0);
  // Held in locals: byte stores could otherwise alias the records and vectors.
  uint8_t* __restrict colours = colour.data();
  uint8_t* __restrict brights = bright.data();
  const uint32_t* __restrict samples = p.samples;
  const int32_t ptop = p.top, pleft = p.left, otop = out->top, oleft = out->left;
  YuyvReader pic;
  if (!pic.Open(h->image)) return ZFM_ERR_EYE_CONTRAST;
  // Only the overlap of box and patch is classified. The rest of the box stays 0 in both planes
  // and is left out of the histograms and of n.
  const int32_t x0 = std::max(out->left, p.left), x1 = std::min(out->right, p.right);
  const int32_t y0 = std::max(out->top, p.top), y1 = std::min(out->bottom, p.bottom);
  int32_t hc[256] = {}, hb[256] = {}, n = 0;
  const int32_t pw = p.right - p.left;
  // n / d for 0 <= n < 2^16 and 1 <= d <= 256 (the folded lightness reaches
  // 256) as (n x ceil(2^32 / d)) >> 32, exact there since 2^32 >= 2^16 d.
  static const std::array<uint64_t, 257> inverse = [] {
    std::array<uint64_t, 257> t{};
    for (uint64_t d = 1; d <= 256; ++d) t[d] = ((uint64_t{1} << 32) + d - 1) / d;
    return t;
  }();
  auto quotient = [](int32_t n, int32_t d) {
    const int32_t q = static_cast<int32_t>((uint64_t(std::abs(n)) * inverse[d]) >> 32);
    return n < 0 ? -q : q;  // truncated, as the division
  };
  auto classify = [&](int32_t X, int32_t Y, int32_t luma, const uint8_t* pair) {
    const int32_t s = std::max(std::abs(pair[1] - 128), std::abs(pair[3] - 128));
    // Samples are packed as 0x00RRGGBB. R is taken without a mask, so a nonzero top byte would
    // push it past 255 and break the ranges that quotient and the histograms rely on.
    const uint32_t rgb = samples[(Y - ptop) * pw + (X - pleft)];
    const int32_t R = rgb >> 16, G = (rgb >> 8) & 0xFF, B = rgb & 0xFF;
    const int32_t mx = std::max({R, G, B}), mn = std::min({R, G, B});
    int32_t score = 0, brightness = luma;
    if (mx != mn) {
      const int32_t diff = mx - mn;
      int32_t l = mx + mn;
      // Folds the lightness sum so that the saturation stays within 0 to 255 for light colours
      // too. A sum of 254 folds to 256, the largest divisor in the table; since mx differs from
      // mn, the folded sum is at least 1.
      if (l > 253) l = 510 - l;
      const int32_t m = quotient(diff * 255 + l / 2, l);
      int32_t o;
      // Hue with red at 0, green at 85 and blue at 170. A pixel whose maximum is red lands between
      // -42 and 42 and so fails the window below; ties go to red first, then to green.
      if (mx == R)
        o = quotient((G - B) * 42, diff);
      else if (mx == G)
        o = quotient((B - R) * 42, diff) + 85;
      else
        o = quotient((R - G) * 42, diff) + 170;
      if (o >= 256) o -= 255;
      if (o > 50 && o < 195) {
        const int32_t u = mx >= 160 ? mx : (mx + 160) / 2;
        // Below 192 the weight grows with chroma and maximum; from 192 up it falls off steeply, so
        // near-white pixels hardly score. With mx 224, u & 63 is 32 and v is 224 x 32 / 64 = 112;
        // with mx 255 it is only 3.
        const int32_t v = u < 192 ? s + mx : mx * (64 - (u & 63)) / 64;
        // Fades the hue window in over its outer steps instead of switching it: hue 51 gives 1, 52
        // gives 2, and from 54 to 191 it is the full 4 quarters.
        const int32_t win = o - 50 < 4 ? o - 50 : 195 - o < 4 ? 195 - o : 4;
        score = std::min(255, (m * (v * win / 4)) >> 8);
        // Chroma is added to the luma of coloured pixels, so they count as less dark in the second
        // plane. The cap at 255 also keeps the histogram index in range.
        brightness = std::min(255, luma + s * win / 4);
      }
    }
    const int32_t k = (Y - otop) * pitch + (X - oleft);
    colours[k] = static_cast<uint8_t>(score);
    brights[k] = static_cast<uint8_t>(brightness);
    ++hc[score];
    ++hb[brightness];
    ++n;
  };
  for (int32_t Y = y0; Y < y1; ++Y) {
    FrameRow row(&h->eye_frame, x0, Y);
    if (row.AllPlain(pic, x1 - x0)) {
      for (int32_t X = x0; X < x1; ++X, row.Next()) {
        const fcx_point q = row.At();
        classify(X, Y, pic.PlainLuma(q.x, q.y), pic.PlainPair(q.x, q.y));
      }
    } else {
      for (int32_t X = x0; X < x1; ++X, row.Next()) {
        const fcx_point q = row.At();
        classify(X, Y, pic.Luma(q.x, q.y), pic.Pair(q.x, q.y));
      }
    }
  }
  if (n > 0) {
    int32_t b, cc, f, e;
    Percentiles(hc, n, 10, 1, 9, &b, &cc);
    Percentiles(hb, n, 10, 1, 9, &f, &e);
    // Levels that are too low are moved halfway up to a floor, so a dull box is not stretched to
    // full strength: an upper colour level of 40 becomes 60. Raising f can lift it past e, which
    // is why e is adjusted after it.
    if (cc < 80) cc = (cc + 80) / 2;
    if (f < 60) f = (f + 60) / 2;
    if (f >= e) e = (e + 60) / 2;
    // Guards the two divisions below. If either span is empty, neither plane is stretched and both
    // keep their raw scores.
    if (f < e && b < cc) {
      // With the shift by 10, the colour stretch is (v - b) x 320 / (cc - b), which reaches 255
      // about four fifths of the way up the span. The brightness one has the factor 704 and
      // saturates after little more than a third.
      const int32_t gc = 5 * 65536 / (cc - b), gd = 11 * 65536 / (e - f);
      // Each stretch depends on the byte alone: one table each.
      uint8_t to_colour[256], to_bright[256];
      for (int32_t v = 0; v < 256; ++v) {
        to_colour[v] = static_cast<uint8_t>(v == 0 || v < b ? 0 : std::min<int64_t>(255, (int64_t{v - b} * gc) >> 10));
        // This table also inverts: dark pixels become 255 and bright ones 0. Zero must stay 0,
        // because unclassified pixels hold it and would otherwise turn into the darkest iris.
        to_bright[v] =
            static_cast<uint8_t>(v == 0 ? 0 : 255 - std::clamp<int64_t>((int64_t{v - f} * gd) >> 10, 0, 255));
      }
      for (int32_t y = 0; y < ht; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const int32_t k = y * pitch + x;
          colours[k] = to_colour[colours[k]];
          brights[k] = to_bright[brights[k]];
        }
    }
  }
  // Which score marks the iris, from the disc below the upper lid.
  int64_t sum_colour = 0, sum_dark = 0;
  const int32_t cx = w / 2, cy = ht / 2;
  // Rows above 7/32 of the box are left out of both sums, so what lies near the upper lid has no
  // say in the choice of plane.
  for (int32_t y = ht * 7 / 32; y < ht; ++y) {
    // The columns with (x - cx)^2 <= rest.
    const int32_t rest = r * r - (y - cy) * (y - cy);
    if (rest < 0) continue;
    int32_t half = static_cast<int32_t>(std::sqrt(double(rest)));
    while (half * half > rest) --half;
    while ((half + 1) * (half + 1) <= rest) ++half;
    const int32_t from = std::max(0, cx - half), to = std::min(w - 1, cx + half);
    // In 32-bit parts (65536 x 255 fits), which vectorise.
    for (int32_t x0 = from; x0 <= to; x0 += 65536) {
      const int32_t x1 = std::min(to, x0 + 65535);
      uint32_t part_colour = 0, part_dark = 0;
      for (int32_t x = x0; x <= x1; ++x) {
        part_colour += colours[y * pitch + x];
        part_dark += brights[y * pitch + x];
      }
      sum_colour += part_colour;
      sum_dark += part_dark;
    }
  }
  // The colour plane must win outright; a tie goes to the darkness plane. The flag is used again
  // in CheckIrises, which puts only regions with valid 0 through the darkness comparison.
  out->valid = sum_dark < sum_colour ? 1 : 0;
  liMemCopy(out->mask, out->valid ? colour.data() : bright.data(), pitch * ht);
  return ZFM_OK;
}

// Fades out the top rows that hold the first eleventh of the mask's mass. Row i is where 1/88 of
// the total is reached and row j where 1/11 is; the cap is 0 up to i and climbs towards 255 at j.
// With i = 10 and j = 15, row 12 is capped at 2 x 255 / 5 = 102. An empty mask gives i = j = 0 and
// is left alone.
void UpperLidTrim(const Plane& m) {
  const int64_t total = m.Total();
  int64_t run = 0;
  int32_t i = -1, j = -1;
  for (int32_t y = 0; y < m.h; ++y) {
    run += m.RowSum(y);
    if (i < 0 && run * 8 * 11 >= total) i = y;
    if (i >= 0 && run * 11 >= total) {
      j = y;
      break;
    }
  }
  if (i < 0 || j < 0 || i >= j) return;
  const int32_t w = m.w;
  for (int32_t k = 0; k < j; ++k) {
    const uint8_t lim = static_cast<uint8_t>(std::max(0, (k - i) * 255 / (j - i)));
    uint8_t* __restrict row = &m.at(0, k);
    for (int32_t x = 0; x < w; ++x) row[x] = std::min(row[x], lim);
  }
}

// Row prefix sums of a mask, for disc sums in O(radius).
struct RowSums {
  int32_t w = 0, h = 0;
  std::vector<int32_t> sums;  // (w + 1) a row
  // Each row starts with an extra 0, so the sum over columns x0 to x1 inclusive is row[x1 + 1] -
  // row[x0], with no special case for column 0. The sums are a snapshot: later edits to the mask
  // do not reach them.
  explicit RowSums(const Plane& m) : w(m.w), h(m.h), sums(size_t(m.w + 1) * m.h) {
    for (int32_t y = 0; y < h; ++y) {
      int32_t* row = &sums[size_t(y) * (w + 1)];
      row[0] = 0;
      for (int32_t x = 0; x < w; ++x) row[x + 1] = row[x] + m.at(x, y);
    }
  }
  // Mean value (x 1024) over the pixels strictly inside the circle, by r^2.
  int64_t DiscMean(int32_t cx, int32_t cy, int32_t r) const {
    if (r <= 0) return 0;
    int64_t s = 0;
    for (int32_t y = std::max(0, cy - r); y <= std::min(h - 1, cy + r); ++y) {
      const int32_t rest = r * r - (y - cy) * (y - cy);
      if (rest <= 0) continue;
      int32_t hw = static_cast<int32_t>(std::sqrt(double(rest)));
      while (hw * hw >= rest) --hw;
      while ((hw + 1) * (hw + 1) < rest) ++hw;
      const int32_t x0 = std::max(0, cx - hw), x1 = std::min(w - 1, cx + hw);
      if (x0 > x1) continue;
      const int32_t* row = &sums[size_t(y) * (w + 1)];
      s += row[x1 + 1] - row[x0];
    }
    // Dividing by r^2 and not by the pixels visited leaves a constant factor near pi, harmless
    // since results are only compared with each other. It also makes parts of the disc beyond the
    // mask count as zeros, which holds the circle back from sliding off the edge.
    return s * 1024 / (int64_t{r} * r);
  }
};

// Moves the circle (mask coordinates) while its mean value grows.
void FitCircle(const Plane& m, int32_t* cx, int32_t* cy, int32_t* r) {
  const RowSums sums(m);
  int64_t best = sums.DiscMean(*cx, *cy, *r);
  // Greedy climb: only strict gains are taken, so it cannot circle between equal positions, and
  // the round limit bounds it as well. Each move is tried from the centre as already updated
  // within the same round.
  for (int32_t round = 0; round < 4 * (m.w + m.h); ++round) {
    bool gained = false;
    const int32_t moves[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& mv : moves) {
      const int32_t x = *cx + mv[0], y = *cy + mv[1];
      if (x < 0 || y < 0 || x >= m.w || y >= m.h) continue;
      const int64_t v = sums.DiscMean(x, y, *r);
      if (v > best) {
        best = v;
        *cx = x;
        *cy = y;
        gained = true;
      }
    }
    // The radius only grows, never shrinks. A step pays only while the added ring is brighter than
    // the disc's present average, so growth stops at the first ring that is not.
    while (*r < std::max(m.w, m.h)) {
      const int64_t v = sums.DiscMean(*cx, *cy, *r + 1);
      if (v <= best) break;
      best = v;
      ++*r;
      gained = true;
    }
    if (!gained) break;
  }
}

// Where the mask's mass begins and ends, in rows. band is half the height between top and bottom;
// upper and lower are the mass in those two halves that lies outside the disc of half the mask's
// width, where lid rather than iris would show.
struct Lids {
  int32_t top = 0, bottom = 0, band = 0;
  int64_t total = 0, upper = 0, lower = 0;
};

Lids MeasureLids(const Plane& m) {
  Lids l;
  l.total = m.Total();
  l.bottom = m.h - 1;
  // Starts at the row count and not at 0, which lets nearly empty masks pass the threshold at
  // once: with a total of 0 the top is row 0. The search from below starts at 0, so there an empty
  // mask keeps the last row.
  int64_t run = m.h;
  for (int32_t y = 0; y < m.h; ++y) {
    run += m.RowSum(y);
    if (run * 28 > l.total) {
      l.top = y;
      break;
    }
  }
  run = 0;
  for (int32_t y = m.h - 1; y >= 0; --y) {
    run += m.RowSum(y);
    if (run * 112 > l.total) {
      l.bottom = y;
      break;
    }
  }
  l.band = l.bottom < l.top ? 0 : (l.bottom - l.top) / 2;
  const int32_t cx = m.w / 2, cy = m.h / 2, rr = (m.w / 2) * (m.w / 2);
  auto outside = [&](int32_t y0, int32_t y1) {
    int64_t s = 0;
    for (int32_t y = std::max(0, y0); y < std::min(m.h, y1); ++y)
      for (int32_t x = 0; x < m.w; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > rr) s += m.at(x, y);
    return s;
  };
  l.upper = outside(l.top, l.top + l.band);
  l.lower = outside(l.bottom - l.band, l.bottom);
  return l;
}

// Uses the same disc test as the upper and lower sums of MeasureLids. The two must stay alike,
// because the cuts compare sums of these rows with that mass.
int64_t OutsideDiscRow(const Plane& m, int32_t y) {
  const int32_t cx = m.w / 2, cy = m.h / 2, rr = (m.w / 2) * (m.w / 2);
  int64_t s = 0;
  for (int32_t x = 0; x < m.w; ++x)
    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > rr) s += m.at(x, y);
  return s;
}

// The cap of every whole distance a mask pixel can have from (cx, cy) (cy
// may lie on the mask's lower edge), from limit(d): 255 leaves a pixel.
template <typename Limit>
std::vector<uint8_t> CutLimits(const Plane& m, int32_t cx, int32_t cy, Limit limit) {
  // The farthest pixel is a corner, so the table reaches the whole distance to it and
  // CapByDistance can index it without a bound check. The limit function must return 0 to 255, as
  // its result is narrowed to a byte.
  const int64_t fx = std::max(cx, m.w - 1 - cx), fy = std::max(cy, m.h - 1 - cy);
  std::vector<uint8_t> out(size_t(Isqrt(fx * fx + fy * fy)) + 1);
  for (size_t d = 0; d < out.size(); ++d) out[d] = static_cast<uint8_t>(limit(static_cast<int32_t>(d)));
  return out;
}

// Caps every pixel by lim[Isqrt of its squared distance from (cx, cy)].
// Along a row the whole root grows with the distance from column cx: it is
// stepped up exactly, one root per row taken the long way.
void CapByDistance(const Plane& m, int32_t cx, int32_t cy, const std::vector<uint8_t>& lim) {
  const int32_t reach = std::max(cx, m.w - 1 - cx);
  std::vector<uint8_t> cap_buffer(size_t(std::max(reach, 0)) + 1);
  // Held in locals: byte stores could otherwise alias the plane and vectors.
  uint8_t* __restrict cap = cap_buffer.data();
  const uint8_t* __restrict limits = lim.data();
  const int32_t w = m.w, h = m.h;
  // Distances up to keep leave pixels as they are (their cap is 255).
  int64_t keep = -1;
  while (keep + 1 < static_cast<int64_t>(lim.size()) && lim[size_t(keep + 1)] == 255) ++keep;
  for (int32_t y = 0; y < h; ++y) {
    const int64_t dy2 = int64_t{y - cy} * (y - cy);
    // Columns with |x - cx| < from are kept: their whole distance is <= keep.
    int32_t from = 0;
    // A whole root is at most keep exactly when the square is at most keep^2 + 2 keep. With keep
    // 70 and a row 70 away, 5040 - 4900 leaves 140, whose root is 11, so from is 12: column 11
    // gives 5021, root 70, and column 12 gives 5044, root 71.
    if (keep >= 0 && dy2 <= keep * keep + 2 * keep) from = Isqrt(keep * keep + 2 * keep - dy2) + 1;
    int64_t d = Isqrt(int64_t{from} * from + dy2);
    for (int32_t dx = from; dx <= reach; ++dx) {
      const int64_t v = int64_t{dx} * dx + dy2;
      while ((d + 1) * (d + 1) <= v) ++d;
      cap[dx] = limits[d];
    }
    uint8_t* __restrict row = &m.at(0, y);
    // The left side stops before column cx even when from is 0; the loop for the right side starts
    // there and handles the centre column.
    for (int32_t x = 0; x < std::min(cx - std::max(from, 1) + 1, w); ++x) row[x] = std::min(row[x], cap[cx - x]);
    for (int32_t x = std::max(cx + from, 0); x < w; ++x) row[x] = std::min(row[x], cap[x - cx]);
  }
}

// Fades the mask towards the upper lid along arcs centred on the middle of the lower edge: 0 from
// row a upwards, untouched from row e down, as measured in the centre column. With h = 100, a = 10
// and e = 30, distances up to 70 are kept, 80 is capped at 10 x 255 / 20 = 127, and 90 at 0.
void UpperCut(const Plane& m, int32_t a, int64_t mass, int32_t c) {
  int32_t e = a + c;
  if (mass > 0) {
    int64_t acc = e;
    // With lid mass given, e moves to the lowest row at which more than 1/32 of it has been met,
    // coming from below, and then a further c down. The ramp therefore ends below the stray
    // pixels. With mass 0 the ramp is simply c rows long.
    for (int32_t y = std::min(m.h, e) - 1; y > a; --y) {
      acc += OutsideDiscRow(m, y);
      if (acc * 32 > mass) {
        e = y;
        break;
      }
    }
    e += c;
  }
  if (a >= e) return;
  const int32_t cx = m.w / 2;
  const std::vector<uint8_t> lim = CutLimits(m, cx, m.h, [&](int32_t d) {
    return d <= m.h - e ? 255 : std::max(0, (m.h - a - d) * 255 / (e - a));
  });
  CapByDistance(m, cx, m.h, lim);
}

// Mirror of UpperCut, with arcs centred on the middle of the top row: full up to distance e, 0
// from distance L. Mind the parameters: here the mass comes before the row, in UpperCut after it.
void LowerCut(const Plane& m, int64_t mass, int32_t L, int32_t c) {
  int32_t e = L - c;
  if (mass > 0) {
    int64_t acc = m.h - e;
    for (int32_t y = std::max(0, e); y < std::min(L, m.h); ++y) {
      acc += OutsideDiscRow(m, y);
      if (acc * 32 > mass) {
        e = y;
        break;
      }
    }
    e -= c;
  }
  if (L <= e) return;
  const int32_t cx = m.w / 2;
  const std::vector<uint8_t> lim =
      CutLimits(m, cx, 0, [&](int32_t d) { return d <= e ? 255 : std::max(0, (L - d) * 255 / (L - e)); });
  CapByDistance(m, cx, 0, lim);
}

// Rebuilds the mask as a closed lens at one level m, the mean of its nonzero pixels: convex fill,
// clipping to the circle, an outline on both sides, lines to the top and bottom in the centre
// column, then hole filling. An empty mask is left as it is and is no error.
int32_t LensShape(MemArena* arena, const Plane& pl, int32_t r) {
  int64_t sum = 0, count = 0;
  for (int32_t y = 0; y < pl.h; ++y) {
    // Zeros add nothing to the sum; in 32-bit parts, which vectorise.
    const uint8_t* __restrict row = &pl.at(0, y);
    for (int32_t x0 = 0; x0 < pl.w; x0 += 65536) {
      const int32_t x1 = std::min(pl.w, x0 + 65536);
      uint32_t part = 0, nonzero = 0;
      for (int32_t x = x0; x < x1; ++x) {
        part += row[x];
        nonzero += row[x] != 0;
      }
      sum += part;
      count += nonzero;
    }
  }
  if (!count) return ZFM_OK;
  const int32_t m = static_cast<int32_t>(sum / count), t = std::min(m, 64);
  const int64_t total = pl.Total();
  // first and last leave out the outer 1/28 of the mass at each end. They are found before the
  // convex fill and the clipping change the rows, and later give the two points in the centre
  // column where the outline closes.
  int32_t first = 0, last = pl.h - 1;
  int64_t run = 0;
  for (int32_t y = 0; y < pl.h; ++y) {
    run += pl.RowSum(y);
    if (run * 28 >= total) {
      first = y;
      break;
    }
  }
  run = 0;
  for (int32_t y = pl.h - 1; y >= 0; --y) {
    run += pl.RowSum(y);
    if (run * 28 >= total) {
      last = y;
      break;
    }
  }
  LiMask lm{pl.p, pl.pitch, pl.w, pl.h, LiRect{0, 0, pl.w, pl.h}};
  fmMaskFillConvex(&lm, zfmPredGreater, t, nullptr, m);
  const int32_t cx = pl.w / 2, cy = pl.h / 2;
  auto inside = [&](int32_t x, int32_t y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
  for (int32_t y = 0; y < pl.h; ++y) {
    // Clears the columns with (x - cx)^2 > rest: all of them, or those
    // further than half from cx.
    uint8_t* __restrict row = &pl.at(0, y);
    const int32_t w = pl.w, rest = r * r - (y - cy) * (y - cy);
    int32_t keep0 = 0, keep1 = -1;  // the kept columns [keep0, keep1]
    if (rest >= 0) {
      int32_t half = static_cast<int32_t>(std::sqrt(double(rest)));
      while (half * half > rest) --half;
      while ((half + 1) * (half + 1) <= rest) ++half;
      keep0 = std::max(0, cx - half);
      keep1 = std::min(w - 1, cx + half);
    }
    if (keep0 > keep1) {
      std::fill(row, row + w, uint8_t{0});
      continue;
    }
    std::fill(row, row + keep0, uint8_t{0});
    std::fill(row + keep1 + 1, row + w, uint8_t{0});
  }
  // Extreme rows of each half among the strong pixels.
  int32_t up[2] = {-1, -1}, down[2] = {-1, -1};
  for (int32_t y = first; y <= last; ++y) {
    const uint8_t* __restrict row = &pl.at(0, y);
    const int32_t split = std::min(cx, pl.w);
    uint8_t hit[2] = {0, 0};
    for (int32_t x = 0; x < split; ++x) hit[0] |= row[x] >= t;
    for (int32_t x = split; x < pl.w; ++x) hit[1] |= row[x] >= t;
    for (int side = 0; side < 2; ++side) {
      if (!hit[side]) continue;
      if (up[side] < 0) up[side] = y;
      down[side] = y;
    }
  }
  // The outermost column inside the lens on one side of row y, or -1.
  auto edge_x = [&](int side, int32_t y) {
    if (side == 0) {
      for (int32_t x = 0; x <= cx; ++x)
        if (inside(x, y)) return x;
      return -1;
    }
    for (int32_t x = pl.w - 1; x >= cx; --x)
      if (inside(x, y)) return x;
    return -1;
  };
  for (int side = 0; side < 2; ++side) {
    if (up[side] < 0) continue;
    // Rows must go downwards: the walk inwards stops at a pixel of level m in the row above, which
    // the previous pass has just written. This closes the steps where the edge shifts by several
    // columns between rows.
    for (int32_t y = up[side]; y <= down[side]; ++y) {
      const int32_t edge = edge_x(side, y);
      if (edge < 0) continue;
      pl.at(edge, y) = static_cast<uint8_t>(m);
      if (y == 0) continue;
      // Towards the centre and no further: on the lens's top and bottom rows
      // the edge is the centre itself, and there is nothing to walk.
      if (side == 0) {
        for (int32_t x = edge + 1; x < cx && pl.at(x, y - 1) < m; ++x) pl.at(x, y) = static_cast<uint8_t>(m);
      } else {
        for (int32_t x = edge - 1; x > cx && pl.at(x, y - 1) < m; --x) pl.at(x, y) = static_cast<uint8_t>(m);
      }
    }
    // Falls back to the centre column if the row misses the circle, so the closing line always has
    // a valid start.
    const auto end_x = [&](int32_t y) {
      const int32_t e = edge_x(side, y);
      return e < 0 ? cx : e;
    };
    const fcx_point top_c{cx, first}, bottom_c{cx, last};
    fmDrawThickLine(pl.p, pl.pitch, pl.w, pl.h, fcx_point{end_x(up[side]), up[side]}, top_c, m, 0);
    fmDrawThickLine(pl.p, pl.pitch, pl.w, pl.h, fcx_point{end_x(down[side]), down[side]}, bottom_c, m, 0);
  }
  return fmFillHoles(arena, pl.p, pl.pitch, pl.w, pl.h, zfmPredLess, m, m);
}

}  // namespace

int32_t BuildRegions(ZfmHandle* h) {
  if (!h->eye_patches || !h->iris_circles) return ZFM_ERR_EYE_PATCH_BOX;
  h->iris_regions = static_cast<ZfmIrisRegion*>(liAlloc(h->arena, 2 * static_cast<int32_t>(sizeof(ZfmIrisRegion))));
  if (!h->iris_regions) return ZFM_ERR_MEMORY;
  // Zeroed first, so if the first eye fails, the second record holds a null mask and not leftover
  // memory.
  liMemSet(h->iris_regions, 0, 2 * static_cast<int32_t>(sizeof(ZfmIrisRegion)));
  for (int i = 0; i < 2; ++i) {
    const int32_t rc = ClassifyRegion(h, h->eye_patches[i], h->iris_circles[i], &h->iris_regions[i]);
    if (rc) return rc;
  }
  return ZFM_OK;
}

int32_t RefineRegions(ZfmHandle* h) {
  ZfmIrisRegion* reg = h->iris_regions;
  ZfmIrisCircle* cir = h->iris_circles;
  // One margin for both eyes, about a sixteenth of the mean radius and at least 1 for radii that
  // are not negative: two radii of 80 give 160 / 32 + 1 = 6.
  const int32_t g = (cir[0].radius + cir[1].radius) / 32 + 1;
  for (int i = 0; i < 2; ++i) {
    const Plane old = Of(reg[i]);
    // The lid has to be trimmed before the fit, since FitCircle climbs towards bright mask pixels
    // and would be drawn up by those along the lid.
    UpperLidTrim(old);
    int32_t cx = old.w / 2, cy = old.h / 2, r = cir[i].radius;
    FitCircle(old, &cx, &cy, &r);
    const LiRect box{cx - r - g, cy - r - g, cx + r + g + 1, cy + r + g + 1};
    const int32_t w = box.right - box.left, ht = box.bottom - box.top, pitch = liAlign4(w);
    auto* mask = static_cast<uint8_t*>(liAlloc(h->arena, pitch * ht));
    if (!mask) return ZFM_ERR_MEMORY;
    liMemSet(mask, 0, pitch * ht);
    // The new box may reach beyond the old mask. Only the overlap is copied; the remainder stays
    // at the zero set above.
    const int32_t x0 = std::max(0, box.left), x1 = std::min(old.w, box.right);
    for (int32_t y = std::max(0, box.top); y < std::min(old.h, box.bottom); ++y)
      if (x0 < x1) liMemCopy(mask + (y - box.top) * pitch + (x0 - box.left), &old.at(x0, y), x1 - x0);
    liFree(h->arena, reg[i].mask);
    reg[i].mask = mask;
    // The fitted centre is relative to the old box, so it must be converted before left and top
    // move below. The old mask is freed only after the copy from it.
    cir[i] = ZfmIrisCircle{reg[i].left + cx, reg[i].top + cy, r};
    reg[i].left += box.left;
    reg[i].top += box.top;
    reg[i].right = reg[i].left + w;
    reg[i].bottom = reg[i].top + ht;
  }
  const Plane p1 = Of(reg[0]), p2 = Of(reg[1]);
  const Lids l1 = MeasureLids(p1), l2 = MeasureLids(p2);
  // Both eyes are judged by their summed measurements and so always get the same kind of cut, even
  // if only one has a visible lid.
  const int64_t T = l1.total + l2.total;
  // Stray mass above 1/128 of the total gets the full cut that looks for its extent. When it is at
  // most 1/1024, or the mask starts high compared with its band, a short ramp of a quarter band
  // starts h / 16 higher and barely touches the iris. Anything between gets a plain ramp over one
  // band.
  if (T < (l1.upper + l2.upper) * 128) {
    UpperCut(p1, l1.top, l1.upper, l1.band);
    UpperCut(p2, l2.top, l2.upper, l2.band);
  } else if (T >= (l1.upper + l2.upper) * 1024 || (l1.top + l2.top) * 8 < (l1.band + l2.band) * 5) {
    UpperCut(p1, std::max(0, l1.top - p1.h / 16), 0, l1.band / 4);
    UpperCut(p2, std::max(0, l2.top - p2.h / 16), 0, l2.band / 4);
  } else {
    UpperCut(p1, l1.top, 0, l1.band);
    UpperCut(p2, l2.top, 0, l2.band);
  }
  if (T < (l1.lower + l2.lower) * 24) {
    LowerCut(p1, l1.lower, l1.bottom, l1.band);
    LowerCut(p2, l2.lower, l2.bottom, l2.band);
  } else {
    LowerCut(p1, 0, std::min(p1.h, l1.bottom + p1.h / 16), l1.band / 4);
    LowerCut(p2, 0, std::min(p2.h, l2.bottom + p2.h / 16), l2.band / 4);
  }
  for (int i = 0; i < 2; ++i) {
    const Plane p = Of(reg[i]);
    int32_t rc = LensShape(h->arena, p, cir[i].radius);
    // Smoothing comes last, because LensShape leaves hard edges of level m. It has cleared
    // everything outside the circle, so the margin of g pixels gives the edge zeros to blend into.
    if (rc == ZFM_OK) rc = fmBoxMean(h->arena, p.p, p.pitch, 0x10, p.p, p.pitch, 0x10, p.w, p.h, 2 * g);
    if (rc) return rc;
  }
  return ZFM_OK;
}

// Both paths round alike, so a pixel's result does not depend on its position in the row. The
// weights add up to 32769, yet white still gives 255: (255 x 32769 + 16384) >> 15. The scalar path
// does not mask red, so the top byte must be 0 for the two to agree.
void LumaRow(const uint32_t* __restrict rgb, int32_t* __restrict luma, int32_t n) {
  int32_t i = 0;
#if defined(__SSE2__)
  // Four words at a time: B G R 0 bytes as 16-bit lanes, pmaddwd forming
  // 3736 B + 19235 G and 9798 R per pixel, the halves added across.
  const __m128i k = _mm_setr_epi16(3736, 19235, 9798, 0, 3736, 19235, 9798, 0), zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(16384);
  for (; i + 4 <= n; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + i));
    const __m128 lo = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(x, zero), k));
    const __m128 hi = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(x, zero), k));
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + i),
                     _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(even, odd), round), 15));
  }
#endif
  for (; i < n; ++i) {
    const uint32_t s = rgb[i];
    luma[i] = static_cast<int32_t>(((s >> 16) * 9798 + ((s >> 8) & 0xFF) * 19235 + (s & 0xFF) * 3736 + 16384) >> 15);
  }
}


int32_t CheckIrises(ZfmHandle* h) {
  int32_t rc = ZFM_OK;
  YuyvReader pic;
  // If the picture cannot be opened this way, the skin test is skipped and does not count as a
  // failure; the other checks still run.
  const bool yuv = pic.Open(h->image);
  for (int i = 0; i < 2; ++i) {
    const ZfmEyePatch& p = h->eye_patches[i];
    const ZfmIrisCircle& c = h->iris_circles[i];
    const ZfmIrisRegion& r = h->iris_regions[i];
    const Plane m = Of(r);
    if (!r.valid) {
      int64_t s_all = 0, n_all = 0, s_in = 0, n_in = 0, s_mask = 0, n_mask = 0;
      const int32_t pw = p.right - p.left;
      const int32_t rr = c.radius * c.radius;
      std::vector<int32_t> luma(size_t(std::max(pw, 0)));
      for (int32_t Y = p.top; Y < p.bottom; ++Y) {
        LumaRow(p.samples + (Y - p.top) * pw, luma.data(), pw);
        // Takes picture columns and clips them to the patch, while luma is indexed from the
        // patch's left edge. An empty range gives 0.
        auto sum = [&](int32_t x0, int32_t x1) {  // patch columns [x0, x1)
          const int32_t a = std::max(x0, p.left) - p.left, b = std::min(x1, p.right) - p.left;
          int64_t t = 0;
          // In 32-bit parts (2^23 x 255 fits), which vectorise.
          for (int32_t c0 = a; c0 < b; c0 += 1 << 23) {
            const int32_t c1 = std::min(b, c0 + (1 << 23));
            int32_t part = 0;
            for (int32_t c = c0; c < c1; ++c) part += luma[c];
            t += part;
          }
          return t;
        };
        s_all += sum(p.left, p.right);
        n_all += pw;
        // Inside the circle: (X - c.x)^2 < rest, for |X - c.x| <= half.
        const int32_t rest = rr - (Y - c.y) * (Y - c.y);
        if (rest > 0) {
          int32_t half = static_cast<int32_t>(std::sqrt(double(rest)));
          while (half * half >= rest) --half;
          while ((half + 1) * (half + 1) < rest) ++half;
          const int32_t x0 = std::max(c.x - half, p.left), x1 = std::min(c.x + half + 1, p.right);
          if (x0 < x1) {
            s_in += sum(x0, x1);
            n_in += x1 - x0;
          }
        }
        if (Y >= r.top && Y < r.bottom)
          for (int32_t X = std::max(r.left, p.left); X < std::min(r.right, p.right); ++X)
            if (m.at(X - r.left, Y - r.top) > 20) {
              s_mask += luma[X - p.left];
              ++n_mask;
            }
      }
      // The circle and the marked pixels must each be darker than 7/8 of the patch's mean: with a
      // patch mean of 120, each mean has to stay below 105. The counts are tested first, so an
      // empty set fails the check instead of dividing by zero.
      const bool dark = n_all && n_in && n_mask && s_in * 8 / n_in < s_all * 7 / n_all &&
                        s_mask * 8 / n_mask < s_all * 7 / n_all;
      if (!dark) rc = ZFM_ERR_IRIS_IMPLAUSIBLE;
    }
    const int64_t r2 = (int64_t{c.radius} * c.radius) & 0x3FFFFF;
    // Asks for a minimum of mask mass for the circle's size, roughly a fifth of a disc filled with
    // 255. Radius 60 needs more than 3600 x 1024 / 6 = 614400, where a full disc holds about 2.9
    // million.
    if (!(m.Total() > r2 * 1024 / 6)) rc = ZFM_ERR_IRIS_IMPLAUSIBLE;
    if (yuv) {
      int64_t skin = 0, total = 0;
      auto is_skin = [](int32_t Y, const uint8_t* pair) {
        const int32_t U = pair[1], V = pair[3];
        return Y > 100 && 1437 * V + 587 * U > 259071 && 1437 * V - 183936 >= 1816 * U - 232448 && V >= 135 &&
               V <= 179 && U >= 85 && U <= 134;
      };
      for (int32_t y = 0; y < m.h; ++y) {
        FrameRow row(&h->eye_frame, r.left, r.top + y);
        const uint8_t* mrow = &m.at(0, y);
        if (row.AllPlain(pic, m.w)) {
          // Every position lies inside and reads without clamping.
          for (int32_t x = 0; x < m.w; ++x, row.Next()) {
            if (!mrow[x]) continue;
            ++total;
            const fcx_point q{static_cast<int32_t>(row.ax >> 16), static_cast<int32_t>(row.ay >> 16)};
            skin += is_skin(pic.PlainLuma(q.x, q.y), pic.PlainPair(q.x, q.y));
          }
          continue;
        }
        for (int32_t x = 0; x < m.w; ++x, row.Next()) {
          // Skipped pixels still advance the frame position, since row.Next() sits in the loop
          // header; moving it into the body would shift every later sample.
          if (!mrow[x]) continue;
          ++total;
          const fcx_point q = row.At();
          // A marked pixel outside the picture has already been counted in total, so it lowers the
          // skin share.
          if (!pic.Inside(q.x, q.y)) continue;
          skin += is_skin(pic.Luma(q.x, q.y), pic.Pair(q.x, q.y));
        }
      }
      // Fails when more than 8/9 of the marked pixels look like skin. An empty mask gives 0 > 0
      // and passes here; the mass check above deals with it.
      if (skin * 9 > total * 8) rc = ZFM_ERR_IRIS_IMPLAUSIBLE;
    }
  }
  return rc;
}

}  // namespace zfm

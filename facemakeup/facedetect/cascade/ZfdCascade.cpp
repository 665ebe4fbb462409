// The cascade in memory: loaded from the table, rescaled per scan scale into
// corner offsets of the sum integral image, and evaluated per window in
// 32-bit integer arithmetic (the squared sums in 64 bits).
#include <cstring>

#include "detect/ZfdInternal.h"

namespace zfd {
namespace {

// Eight words: the feature count, six counts by kind, and the threshold.
constexpr int32_t kStageHeader = 32;
// Subtracted from each stored stage threshold on loading, which makes every stage slightly easier
// to pass.
constexpr int32_t kThresholdBias = 358;

int32_t Word(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(v);
}

// Copied bytewise because the 64-bit areas start at byte 20 of the table, which is not a multiple
// of 8.
int64_t Word64(const unsigned char* p) {
  int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Four bytes a rectangle, three for kind 3 and two otherwise, then 48 lookup words, the offset and
// the multiplier: 12 + 200 or 8 + 200.
int32_t RecordSize(int32_t kind) { return kind == 3 ? 212 : 208; }

// Scales base-window lengths by f / 1024 in integers. R rounds to the nearest pixel; H and T take
// a half and a third of that rounded result. With f = 1280 (scale 1.25), R(10) = 13, H(10) = 7 and
// T(10) = 4. Q takes a quarter straight from the unrounded product and adds only an eighth before
// the shift, so fractions below seven eighths are dropped.
struct Scaler {
  int32_t f;
  int32_t R(int32_t v) const { return (v * f + 512) >> 10; }
  int32_t H(int32_t v) const { return (R(v) + 1) >> 1; }
  int32_t T(int32_t v) const { return (R(v) * 1365 + 2048) >> 12; }
  int32_t Q(int32_t v) const { return (v * f + 512) >> 12; }
};

// Order is top left, top right, bottom left, bottom right, as RectSum expects. The right and
// bottom edges are exclusive. Columns 2 to 6 and rows 3 to 8 with stride 100 give 302, 306, 802
// and 806.
void Corners(int32_t* out, int32_t c0, int32_t r0, int32_t c1, int32_t r1, int32_t stride) {
  out[0] = r0 * stride + c0;
  out[1] = r0 * stride + c1;
  out[2] = r1 * stride + c0;
  out[3] = r1 * stride + c1;
}

void Box(int32_t* out, int32_t x, int32_t y, int32_t w, int32_t h, int32_t stride) {
  Corners(out, x, y, x + w, y + h, stride);
}

// Corners 0 to 3 usually hold the rectangle that FeatureValue subtracts and 4 to 7 the one it
// weights; kind 3 uses nine grid points instead. Parts are built from one rounded length rather
// than rounded separately, so the areas keep the exact ratio of the weights and a flat region
// gives 0. The base rectangles are only read, so rescaling never accumulates rounding.
void RescaleFeature(Feature* ft, const Scaler& s, int32_t stride) {
  const int32_t x0 = ft->rect[0][0], y0 = ft->rect[0][1], w0 = ft->rect[0][2], h0 = ft->rect[0][3];
  const int32_t x1 = ft->rect[1][0], y1 = ft->rect[1][1], w1 = ft->rect[1][2], h1 = ft->rect[1][3];
  int32_t* c = ft->corner;
  switch (ft->kind) {
    case 1:
      if (h1 == h0) {
        // d is the dividing line and p half the width, so the whole is exactly 2p wide and the
        // weighted part p. Twice the part minus the whole leaves left half minus right half.
        const int32_t p = s.H(w0), d = s.R(x0 + w1);
        Corners(c, d - p, s.R(y0), d + p, s.R(y0) + s.R(h1), stride);
        Corners(c + 4, d - p, s.R(y0), d, s.R(y0) + s.R(h1), stride);
      } else {
        const int32_t p = s.H(h0), d = s.R(y0 + h1);
        Corners(c, s.R(x0), d - p, s.R(x0) + s.R(w1), d + p, stride);
        Corners(c + 4, s.R(x0), d - p, s.R(x0) + s.R(w1), d, stride);
      }
      break;
    case 2:
      if (h1 == h0) {
        // Anchored at the middle band: the whole reaches one band before it and two bands from its
        // start, exactly 3t.
        const int32_t t = s.T(w0);
        Corners(c, s.R(x1) - t, s.R(y1), s.R(x1) + 2 * t, s.R(y1) + s.R(h1), stride);
        Corners(c + 4, s.R(x1), s.R(y1), s.R(x1) + t, s.R(y1) + s.R(h1), stride);
      } else {
        const int32_t t = s.T(h0);
        Corners(c, s.R(x1), s.R(y1) - t, s.R(x1) + s.R(w1), s.R(y1) + 2 * t, stride);
        Corners(c + 4, s.R(x1), s.R(y1), s.R(x1) + s.R(w1), s.R(y1) + t, stride);
      }
      break;
    case 3: {
      const int32_t cx = s.R(ft->rect[2][0]), cy = s.R(ft->rect[2][1]);
      const int32_t hw = s.H(w0), hh = s.H(h0);
      // Nine points around the scaled centre, row by row, bounding four equal cells of hw by hh.
      for (int32_t r = 0; r < 3; ++r)
        for (int32_t k = 0; k < 3; ++k) c[r * 3 + k] = (cy + (r - 1) * hh) * stride + cx + (k - 1) * hw;
      break;
    }
    case 4: {
      if (w1 == w0) {
        // Both boxes share the size g by e, so their areas cancel on a flat region; the branches
        // below differ only in where the boxes are placed.
        const int32_t g = (s.R(2 * w0) + 1) >> 1, e = (s.R(2 * h0) + 1) >> 1;
        if (x0 == x1 || y0 == y1) {
          Box(c, s.R(x0), s.R(y0), g, e, stride);
          if (x0 != x1)
            Box(c + 4, s.R(x1), s.R(y0), g, e, stride);
          else
            Box(c + 4, s.R(x0), s.R(y1), g, e, stride);
        } else if (y1 - y0 == h0 / 2) {
          // With a vertical offset of half the height, the boxes are scaled independently, as they
          // need not meet at a corner.
          Box(c, s.R(x0), s.R(y0), g, e, stride);
          Box(c + 4, s.R(x1), s.R(y1), g, e, stride);
        } else if (x0 < x1) {
          Box(c + 4, s.R(x1), s.R(y1), g, e, stride);
          // Placed back from the second box's corner, so the two still touch diagonally after
          // rounding. Scaling x0 and y0 separately could open a gap or an overlap.
          Box(c, s.R(x1) - g, s.R(y1) - e, g, e, stride);
        } else {
          Box(c + 4, s.R(x1 + w1) - g, s.R(y1), g, e, stride);
          Box(c, s.R(x1 + w1), s.R(y1) - e, g, e, stride);
        }
      } else if (x0 < x1) {
        // Here the second box has width and height exchanged. The areas stay equal because both
        // are products of the same two rounded lengths.
        Box(c + 4, s.R(x1), s.R(y1), s.R(h0), s.R(w0), stride);
        Box(c, s.R(x1) - s.R(w0), s.R(y1) - s.R(h0), s.R(w0), s.R(h0), stride);
      } else {
        Box(c, s.R(x1 + w1), s.R(y1) - s.R(h0), s.R(w0), s.R(h0), stride);
        Box(c + 4, s.R(x1 + w1) - s.R(h0), s.R(y1), s.R(h0), s.R(w0), stride);
      }
      break;
    }
    case 5:
    case 6:
      if (h1 == h0) {
        // Kind 5 has three parts and kind 6 four. The whole starts at the first rectangle and the
        // weighted part is one t wide, matching the factors 3 and 4 in FeatureValue.
        const int32_t t = ft->kind == 5 ? s.T(w0) : s.Q(w0), n = ft->kind == 5 ? 3 : 4;
        Corners(c, s.R(x0), s.R(y0), s.R(x0) + n * t, s.R(y0) + s.R(h1), stride);
        Corners(c + 4, s.R(x1), s.R(y0), s.R(x1) + t, s.R(y0) + s.R(h1), stride);
      } else {
        const int32_t t = ft->kind == 5 ? s.T(h0) : s.Q(h0), n = ft->kind == 5 ? 3 : 4;
        Corners(c, s.R(x0), s.R(y0), s.R(x0) + s.R(w1), s.R(y0) + n * t, stride);
        Corners(c + 4, s.R(x0), s.R(y1), s.R(x0) + s.R(w1), s.R(y1) + t, stride);
      }
      break;
    default:
      break;
  }
}

inline int32_t RectSum(const int32_t* p, const int32_t* c) { return p[c[3]] - p[c[1]] - p[c[2]] + p[c[0]]; }

inline int32_t FeatureValue(const Feature& ft, const int32_t* p) {
  const int32_t* c = ft.corner;
  switch (ft.kind) {
    case 1:
      return 2 * RectSum(p, c + 4) - RectSum(p, c);
    case 2:
    case 5:
      return 3 * RectSum(p, c + 4) - RectSum(p, c);
    case 6:
      return 4 * RectSum(p, c + 4) - RectSum(p, c);
    case 4:
      return RectSum(p, c + 4) - RectSum(p, c);
    case 3:
      // The four cell sums written out with shared points merged: top left plus bottom right,
      // minus top right and bottom left.
      return 4 * p[c[4]] + p[c[0]] + p[c[2]] + p[c[6]] + p[c[8]] - 2 * (p[c[1]] + p[c[3]] + p[c[5]] + p[c[7]]);
    default:
      return 0;
  }
}

}  // namespace

// Checks the whole table before allocating, then fills one block holding the Cascade, its stages
// and all features, so a single release frees everything. Returns null for a malformed table or a
// failed allocation. The corners stay zero until RescaleCascade runs; until then EvaluateWindow
// sees no variance and returns 0. The stride must be that of the integral images evaluated later.
Cascade* LoadCascade(MemArena* allocator, int32_t stride) {
  const unsigned char* table = ZfdCascadeTable;
  const int32_t size = ZfdCascadeTableSize;
  if (size < 20 + 8 * kLevels) return nullptr;
  const int32_t stages = Word(table + 4), levels = Word(table + 8);
  if (stages <= 0 || levels != kLevels) return nullptr;
  // First pass: the counts, checked against the table's bounds.
  int64_t at = 20 + 8 * kLevels, features = 0;
  for (int32_t s = 0; s < stages; ++s) {
    // Tested before the header is read. The jump over the records is covered by this test in the
    // next round, or after the loop for the last stage.
    if (at + kStageHeader > size) return nullptr;
    const int32_t count = Word(table + at);
    int64_t sum = 0, bytes = 0;
    for (int32_t k = 0; k < 6; ++k) {
      const int32_t n = Word(table + at + 4 + 4 * k);
      if (n < 0) return nullptr;
      sum += n;
      bytes += static_cast<int64_t>(n) * RecordSize(k + 1);
    }
    // The second pass walks the six counts while the block is sized from the total, so a mismatch
    // would write past the features.
    if (sum != count) return nullptr;
    at += kStageHeader + bytes;
    features += count;
  }
  if (at > size) return nullptr;
  const int64_t need = static_cast<int64_t>(sizeof(Cascade)) + stages * static_cast<int64_t>(sizeof(Stage)) +
                       features * static_cast<int64_t>(sizeof(Feature));
  if (need > 0x3FFFFFFF) return nullptr;
  auto* c = static_cast<Cascade*>(core_alloc(static_cast<size_t>(need), allocator));
  if (!c) return nullptr;
  std::memset(c, 0, static_cast<size_t>(need));
  c->stages = stages;
  c->levels = levels;
  c->width = Word(table + 12);
  c->height = Word(table + 16);
  for (int32_t k = 0; k < kLevels; ++k) c->areas[k] = Word64(table + 20 + 8 * k);
  c->stage = reinterpret_cast<Stage*>(c + 1);
  c->stride = stride;
  Feature* next = reinterpret_cast<Feature*>(c->stage + stages);
  at = 20 + 8 * kLevels;
  for (int32_t s = 0; s < stages; ++s) {
    Stage& st = c->stage[s];
    st.count = Word(table + at);
    for (int32_t k = 0; k < 6; ++k) st.kinds[k] = Word(table + at + 4 + 4 * k);
    st.threshold = Word(table + at + 28) - kThresholdBias;
    st.features = next;
    at += kStageHeader;
    for (int32_t k = 0; k < 6; ++k) {
      for (int32_t i = 0; i < st.kinds[k]; ++i) {
        Feature& ft = *next++;
        // The kind is not stored in the record; it follows from the order, as each stage lists its
        // features by kind from 1 to 6.
        ft.kind = k + 1;
        const int32_t rects = ft.kind == 3 ? 3 : 2;
        std::memcpy(ft.rect, table + at, static_cast<size_t>(4 * rects));
        const unsigned char* values = table + at + 4 * rects;
        for (int32_t j = 0; j < 48; ++j) ft.lookup[j] = Word(values + 4 * j);
        ft.offset = Word(values + 192);
        ft.multiplier = Word(values + 196);
        at += RecordSize(ft.kind);
      }
    }
  }
  return c;
}

void RescaleCascade(Cascade* c, double scale) {
  // Written as a negation so that NaN is refused too; the previous corners then stay in place.
  if (!(scale > 0)) return;
  const Scaler s{static_cast<int32_t>(scale * 1024)};
  // The area used for contrast normalisation leaves out a one-pixel border of the base window.
  // With a base width of 20 and scale 1.25 it starts at 1 and is 1.25 * 18 + 0.5, cut to 23, wide.
  const int32_t r1 = static_cast<int32_t>(scale + 0.5);
  const int32_t a = static_cast<int32_t>(scale * (c->width - 2) + 0.5);
  const int32_t b = static_cast<int32_t>(scale * (c->height - 2) + 0.5);
  Corners(c->norm_corner, r1, r1, r1 + a, r1 + b, c->stride);
  c->norm_area = static_cast<int64_t>(a) * b;
  for (int32_t k = 0; k < c->stages; ++k) {
    Stage& st = c->stage[k];
    for (int32_t i = 0; i < st.count; ++i) RescaleFeature(&st.features[i], s, c->stride);
  }
}

// Returns 1 with the score when all stages pass, or -k when stage k rejects the window. A result
// of 0 means either a window without contrast or rejection by the first stage. The score stays 0
// unless the window is accepted.
int32_t EvaluateWindow(const Cascade* c, const int32_t* sum, const int64_t* sqsum, int32_t x, int32_t y,
                       int32_t* score) {
  const int32_t base = x + y * c->stride;
  const int32_t* p = sum + base;
  const int64_t* q = sqsum + base;
  const int32_t* n = c->norm_corner;
  const int64_t total = RectSum(p, n);
  const int64_t squares = q[n[3]] - q[n[1]] - q[n[2]] + q[n[0]];
  // Area times the sum of squares minus the squared sum, which is the variance times the area
  // squared. Its root is the standard deviation times the area, so no division is needed before
  // it.
  const int64_t variance = squares * c->norm_area - total * total;
  *score = 0;
  if (variance == 0) return 0;
  const uint64_t v = static_cast<uint64_t>(variance);
  const int32_t root = static_cast<int32_t>(core_isqrt64(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)));
  if (root == 0) return 0;
  const int32_t norm = (1 << 28) / root;
  int32_t result = 0;
  for (int32_t k = 0; k < c->stages; ++k) {
    const Stage& st = c->stage[k];
    int32_t stage_sum = 0;
    for (int32_t i = 0; i < st.count; ++i) {
      const Feature& ft = st.features[i];
      const int32_t raw = FeatureValue(ft, p);
      // Dividing by the root makes features comparable across contrast and window size. With root
      // 4096, norm is 65536; raw 100 and offset 0 give t = 400, and a multiplier of 65536 then
      // gives index 13.
      const int32_t t = (norm * raw - ft.offset + 8192) >> 14;
      int32_t index = (t * ft.multiplier + (1 << 20)) >> 21;
      // Values beyond the 48 bins use the first or last bin.
      index = index < 0 ? 0 : index > 47 ? 47 : index;
      stage_sum += ft.lookup[index];
    }
    // The sum must exceed the threshold; equality rejects. The margin is therefore positive below,
    // and each full 1024 of it adds one to the score.
    if (stage_sum - st.threshold <= 0) return -k;
    result += (stage_sum - st.threshold) >> 10;
  }
  *score = result;
  return 1;
}

}  // namespace zfd

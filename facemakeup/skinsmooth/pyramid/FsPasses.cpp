/*
 * Splits an 8-bit plane into a ladder of half-size levels and signed differences, scales such
 * differences, and adds them back. Block passes address samples in plane coordinates through one
 * shared view, so blocks with different margins line up. Decomposition runs from fine to coarse
 * and reduces a level before taking its difference, because the two may share memory; a rebuild
 * needs the coarser level finished first. Beside this stand plain plane arithmetic, a box filter
 * over a mirrored copy, and the load and store that carry luma between an image and a half-size
 * block. Nothing is kept between calls.
 */
#include "pyramid/FsPasses.h"

#include <vector>

#include "common/LiIntegral.h"

namespace {

inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// A block seen in plane coordinates: the samples it holds that lie inside
// the plane.
struct Geo {
  uint8_t* s;
  int32_t pitch;
  int32_t px0, py0;      // plane position of the block's first sample
  int32_t xlo, xhi, ylo, yhi;  // in-plane part, ends exclusive
  // Takes plane coordinates and checks nothing. Callers also use at(0, y) as a row base to index
  // by plane column, even where column 0 lies outside the block, so the index must then stay
  // within [xlo, xhi).
  uint8_t* at(int32_t x, int32_t y) const { return s + static_cast<intptr_t>(y - py0) * pitch + (x - px0); }
  bool hasX(int32_t x) const { return x >= xlo && x < xhi; }
  bool hasY(int32_t y) const { return y >= ylo && y < yhi; }
};

// The region position names the first sample after the margins, so stepping back by them gives the
// block's corner, which may be negative. With region_x 0, margin_left 4 and width 40 in a wide
// plane, px0 is -4 and the in-plane columns are 0 to 35. A block wholly outside the plane gets xlo
// >= xhi.
Geo Of(const LiBlock* b) {
  Geo g;
  g.s = b->samples;
  g.pitch = b->pitch;
  g.px0 = b->region_x - b->margin_left;
  g.py0 = b->region_y - b->margin_top;
  g.xlo = Max(0, g.px0);
  g.ylo = Max(0, g.py0);
  g.xhi = Min(b->plane_width, g.px0 + b->width);
  g.yhi = Min(b->plane_height, g.py0 + b->height);
  return g;
}

// The taps of one reduced coordinate: up to three source coordinates and
// their weights (1, 2, 1 inside; 1, 1 at either plane edge).
struct Taps {
  int32_t c[3];
  int32_t w[3];
  int32_t n;
  int32_t sum;
};

// For a source of 8, x = 1 reads 1, 2, 3 with weights 1, 2, 1, while x = 3 counts as the far edge
// (2 * 4 >= 8) and reads 5 and 6 evenly. The edge test also keeps 2 x + 1 inside the source for
// the three-tap case.
Taps ReduceTaps(int32_t x, int32_t source_size) {
  Taps t{};
  if (x == 0) {
    // A source of one sample is read twice, so the weights still add up to 2 and the later shift
    // holds.
    t = {{0, source_size > 1 ? 1 : 0, 0}, {1, 1, 0}, 2, 2};
  } else if (2 * (x + 1) >= source_size) {
    t = {{2 * x - 1, 2 * x, 0}, {1, 1, 0}, 2, 2};
  } else {
    t = {{2 * x - 1, 2 * x, 2 * x + 1}, {1, 2, 1}, 3, 4};
  }
  return t;
}

// The 2x prediction of a fine sample reads the coarse samples x >> 1 and
// (x + 1) >> 1 of the coarse rows y >> 1 and (y + 1) >> 1, averaging (with
// truncation) first along the row, then across. A fine coordinate has its
// prediction when those coarse coordinates lie in the coarse block's in-plane
// part [lo, hi): the fine range [2 lo, 2 hi - 1).
int32_t PredictedLo(int32_t coarse_lo) { return 2 * coarse_lo; }
// With coarse samples 0 to 3 (hi = 4), fine 6 reads coarse 3 twice, but fine 7 would need coarse
// 4, so the range ends at 7.
int32_t PredictedHi(int32_t coarse_hi) { return 2 * coarse_hi - 1; }

// Coarse row c widened to the fine columns [x0, x1): its samples at even
// columns, the truncating mean of two neighbours at odd ones. c is indexed by
// coarse plane column.
void WidenRow(const uint8_t* c, int32_t x0, int32_t x1, uint8_t* __restrict out) {
  int32_t x = x0;
  // An odd start is handled alone so that the main loop can begin on an even column. For x0 = 3
  // and x1 = 6 the output is the mean of c[1] and c[2], then c[2], then the mean of c[2] and c[3].
  if (x < x1 && (x & 1) != 0) {
    *out++ = static_cast<uint8_t>((c[x >> 1] + c[(x >> 1) + 1]) >> 1);
    ++x;
  }
  const uint8_t* __restrict p = c + (x >> 1);
  const int32_t pairs = (x1 - x) >> 1;
  for (int32_t i = 0; i < pairs; ++i) {
    out[2 * i] = p[i];
    out[2 * i + 1] = static_cast<uint8_t>((p[i] + p[i + 1]) >> 1);
  }
  // A last even column copies its coarse sample and does not touch the next one, which may lie
  // outside the block.
  if (((x1 - x) & 1) != 0) out[2 * pairs] = p[pairs];
}

// The widened coarse rows of one pass: each coarse row is widened once and
// kept while the fine rows that read it are done (rows come in order).
class WideRows {
 public:
  // Keeps a reference to the coarse view, which must outlive this object. The buffer holds two
  // rows of n_ bytes; callers pass a non-empty range.
  WideRows(const Geo& coarse, int32_t x0, int32_t x1)
      : coarse_(coarse), x0_(x0), x1_(x1), n_(x1 - x0), buf_(2 * static_cast<size_t>(Max(0, x1 - x0))) {}
  // The widened rows a and b (b is a or a + 1).
  void Get(int32_t a, int32_t b, const uint8_t** wa, const uint8_t** wb) {
    // Loading a must not overwrite b, so a goes to slot 1 when b sits in slot 0; b then takes the
    // slot a does not use. For fine rows 0 to 3 the pairs are (0, 0), (0, 1), (1, 1), (1, 2), and
    // coarse row 2 replaces row 0. The returned pointers hold until a later call reloads their
    // slot.
    int32_t sa = Find(a);
    if (sa < 0) sa = Load(Find(b) == 0 ? 1 : 0, a);
    int32_t sb = Find(b);
    if (sb < 0) sb = Load(1 - sa, b);
    *wa = Slot(sa);
    *wb = Slot(sb);
  }

 private:
  int32_t Find(int32_t k) const { return tag_[0] == k ? 0 : tag_[1] == k ? 1 : -1; }
  uint8_t* Slot(int32_t s) { return buf_.data() + static_cast<size_t>(s) * n_; }
  int32_t Load(int32_t s, int32_t k) {
    // The row base is taken at plane column 0 because WidenRow indexes the coarse row by plane
    // column.
    WidenRow(coarse_.at(0, k), x0_, x1_, Slot(s));
    tag_[s] = k;
    return s;
  }
  const Geo& coarse_;
  int32_t x0_, x1_, n_;
  // Coarse rows are never negative here, so -1 marks an empty slot.
  int32_t tag_[2] = {-1, -1};
  std::vector<uint8_t> buf_;
};

// The fine area both blocks hold that has a prediction from the coarse one.
struct Area {
  int32_t x0, x1, y0, y1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Intersects both fine blocks with the predicted range, so the row loops need no bounds tests of
// their own.
Area PredictedArea(const Geo& a, const Geo& b, const Geo& coarse) {
  return Area{Max(Max(a.xlo, b.xlo), PredictedLo(coarse.xlo)), Min(Min(a.xhi, b.xhi), PredictedHi(coarse.xhi)),
              Max(Max(a.ylo, b.ylo), PredictedLo(coarse.ylo)), Min(Min(a.yhi, b.yhi), PredictedHi(coarse.yhi))};
}

// Saturates to the signed byte range and stores the bits in an unsigned byte. A level of 200 over
// a prediction of 30 differs by 170 and is kept as 127, so that sample rebuilds to 157 instead of
// 200.
inline uint8_t DetailOf(int32_t level, int32_t w0, int32_t w1) {
  const int32_t d = level - ((w0 + w1) >> 1);
  return static_cast<uint8_t>(static_cast<int8_t>(d < -128 ? -128 : d > 127 ? 127 : d));
}

// Uses the same truncating mean as DetailOf, so an unsaturated, unchanged detail over the same
// coarse samples gives the level back exactly: 97 and 98 predict 97, and 97 + 3 is 100.
inline uint8_t RebuiltOf(int32_t detail, int32_t w0, int32_t w1) {
  const int32_t v = ((w0 + w1) >> 1) + static_cast<int8_t>(detail);
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Detail and level share their samples in a pyramid built with sharing (the
// same plane sample at the same address), else they are apart.
void DetailRow(const uint8_t* __restrict level, const uint8_t* __restrict w0, const uint8_t* __restrict w1,
               uint8_t* __restrict detail, int32_t n) {
  for (int32_t i = 0; i < n; ++i) detail[i] = DetailOf(level[i], w0[i], w1[i]);
}

// Takes one pointer for both roles because passing the same address to two __restrict parameters,
// one of them written, would be undefined.
void DetailRowInPlace(uint8_t* __restrict p, const uint8_t* __restrict w0, const uint8_t* __restrict w1, int32_t n) {
  for (int32_t i = 0; i < n; ++i) p[i] = DetailOf(p[i], w0[i], w1[i]);
}

void RebuildRow(const uint8_t* __restrict detail, const uint8_t* __restrict w0, const uint8_t* __restrict w1,
                uint8_t* __restrict level, int32_t n) {
  for (int32_t i = 0; i < n; ++i) level[i] = RebuiltOf(detail[i], w0[i], w1[i]);
}

void RebuildRowInPlace(uint8_t* __restrict p, const uint8_t* __restrict w0, const uint8_t* __restrict w1, int32_t n) {
  for (int32_t i = 0; i < n; ++i) p[i] = RebuiltOf(p[i], w0[i], w1[i]);
}

// Reduction sums: rows weighted down a column first (exact), then the
// columns; the rounding comes once, over the whole window.
void ColumnSums1(const uint8_t* __restrict r0, const uint8_t* __restrict r1, uint16_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(r0[i] + r1[i]);
}

void ColumnSums2(const uint8_t* __restrict r0, const uint8_t* __restrict r1, const uint8_t* __restrict r2,
                 uint16_t* __restrict out, int32_t n) {
  // A column sum reaches at most 4 * 255 = 1020, a pair sum 2040 and a whole window 4080, so 16
  // bits are enough throughout.
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(r0[i] + 2 * r1[i] + r2[i]);
}

// out[i] from the sums of columns 2 i - 1, 2 i, 2 i + 1 (v points at 2 i - 1
// for i = 0), weights 1, 2, 1: as the two pair sums (v[2 i - 1] + v[2 i]) and
// (v[2 i] + v[2 i + 1]), which keeps both loops plain for the vectoriser.
// pairs holds 2 n samples.
void PairSums(const uint16_t* __restrict v, uint16_t* __restrict pairs, int32_t n) {
  // Reads v[n] as well, one more sample than it writes.
  for (int32_t j = 0; j < n; ++j) pairs[j] = static_cast<uint16_t>(v[j] + v[j + 1]);
}

// The shift is a template constant so that each instance has a fixed rounding term and shift in
// its loop.
template <int32_t Shift>
void ReduceInnerBy(const uint16_t* __restrict pairs, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>((pairs[2 * i] + pairs[2 * i + 1] + (1 << (Shift - 1))) >> Shift);
}

// Columns add a weight of 4; rows add 4 or 2. The total is therefore 16 (shift 4) for an inner row
// and 8 (shift 3) for a row at the plane edge.
void ReduceInner(const uint16_t* v, uint16_t* pairs, uint8_t* out, int32_t n, int32_t shift) {
  PairSums(v, pairs, 2 * n);
  if (shift == 4)
    ReduceInnerBy<4>(pairs, out, n);
  else
    ReduceInnerBy<3>(pairs, out, n);
}

inline int32_t TypeBytes(int32_t type) { return (type >> 4) & 0xF; }

}  // namespace

extern "C" {

// Works row by row: source rows are summed down into one line of column sums, then that line is
// reduced across. Samples of dst whose taps the source block does not hold keep their old value.
int32_t liPyramidReduce(MemArena*, LiBlock* dst, const LiBlock* src) {
  if (src->type != LI_BLOCK_U8 || dst->type != LI_BLOCK_U8) return LI_OK;
  const Geo s = Of(src), d = Of(dst);
  if (d.xlo >= d.xhi || d.ylo >= d.yhi || s.xlo >= s.xhi) return LI_OK;
  // Per column: its taps, whether the source holds them all, and whether it
  // is an inner column (three taps); the inner ones the source holds form
  // one run, done apart from the rest.
  const int32_t cols = d.xhi - d.xlo;
  std::vector<Taps> taps(static_cast<size_t>(cols));
  std::vector<uint8_t> col_ok(static_cast<size_t>(cols));
  // Both ends start at d.xhi, so without any inner column the first edge loop covers the whole row
  // and the other two steps do nothing.
  int32_t run_lo = d.xhi, run_hi = d.xhi;
  for (int32_t x = d.xlo; x < d.xhi; ++x) {
    const Taps t = ReduceTaps(x, src->plane_width);
    bool ok = true;
    for (int32_t i = 0; i < t.n; ++i) ok = ok && s.hasX(t.c[i]);
    taps[x - d.xlo] = t;
    col_ok[x - d.xlo] = ok;
    const bool inner = ok && t.n == 3;
    // The first inner column opens the run and the next line extends it by one for each neighbour
    // that follows.
    if (inner && run_lo == d.xhi) run_lo = run_hi = x;
    if (inner && x == run_hi) run_hi = x + 1;
  }
  std::vector<uint16_t> sums(static_cast<size_t>(s.xhi - s.xlo));
  // The line of sums starts at source column s.xlo, so plane columns are shifted by that before
  // indexing.
  auto column = [&](int32_t c) { return sums.data() + (c - s.xlo); };
  std::vector<uint16_t> pairs(2 * static_cast<size_t>(run_hi - run_lo));
  for (int32_t y = d.ylo; y < d.yhi; ++y) {
    const Taps ty = ReduceTaps(y, src->plane_height);
    bool ok = true;
    for (int32_t i = 0; i < ty.n; ++i) ok = ok && s.hasY(ty.c[i]);
    if (!ok) continue;
    const int32_t n = s.xhi - s.xlo;
    // Three taps mean weights 1, 2, 1; the two-tap edge rows have equal weights and go through the
    // plain sum.
    if (ty.n == 3)
      ColumnSums2(s.at(s.xlo, ty.c[0]), s.at(s.xlo, ty.c[1]), s.at(s.xlo, ty.c[2]), sums.data(), n);
    else
      ColumnSums1(s.at(s.xlo, ty.c[0]), s.at(s.xlo, ty.c[1]), sums.data(), n);
    uint8_t* out = d.at(0, y);
    const int32_t yshift = ty.sum == 4 ? 2 : 1;
    auto edge = [&](int32_t x) {
      if (!col_ok[x - d.xlo]) return;
      const Taps& tx = taps[x - d.xlo];
      int32_t sum = 0;
      for (int32_t i = 0; i < tx.n; ++i) sum += tx.w[i] * *column(tx.c[i]);
      // Each direction adds 2 bits for weights 1, 2, 1 and 1 bit for weights 1, 1. A plane corner
      // thus sums to weight 4 and shifts by 2, after adding 2 for rounding.
      const int32_t shift = yshift + (tx.sum == 4 ? 2 : 1);
      out[x] = static_cast<uint8_t>((sum + (1 << (shift - 1))) >> shift);
    };
    for (int32_t x = d.xlo; x < run_lo; ++x) edge(x);
    // Starts at the left tap of the first inner column and reads 2 n + 1 sums, ending at column 2
    // * run_hi - 1, which the col_ok test has shown to be held.
    if (run_lo < run_hi) ReduceInner(column(2 * run_lo - 1), pairs.data(), out + run_lo, run_hi - run_lo, yshift + 2);
    for (int32_t x = run_hi; x < d.xhi; ++x) edge(x);
  }
  return LI_OK;
}

// Writes level minus the prediction from next, over the area where all three blocks have what is
// needed; other detail samples are left alone. When detail shares its samples with level, the
// level is overwritten and can no longer serve as a source for a reduction.
int32_t liPyramidDetail(MemArena*, LiBlock* detail, const LiBlock* level, const LiBlock* next) {
  if (detail->type != LI_BLOCK_S8 || level->type != LI_BLOCK_U8 || next->type != LI_BLOCK_U8)
    return LI_ERR_SAMPLE_TYPE;
  const Geo dg = Of(detail), lg = Of(level), cg = Of(next);
  const Area a = PredictedArea(dg, lg, cg);
  if (a.empty()) return LI_OK;
  WideRows wide(cg, a.x0, a.x1);
  for (int32_t y = a.y0; y < a.y1; ++y) {
    const uint8_t *w0, *w1;
    wide.Get(y >> 1, (y + 1) >> 1, &w0, &w1);
    uint8_t* d = dg.at(a.x0, y);
    const uint8_t* l = lg.at(a.x0, y);
    // Sharing shows as equal addresses for the same plane sample. Blocks that overlap at different
    // addresses would break the __restrict promise of DetailRow.
    if (d == l)
      DetailRowInPlace(d, w0, w1, a.x1 - a.x0);
    else
      DetailRow(l, w0, w1, d, a.x1 - a.x0);
  }
  return LI_OK;
}

// The inverse of liPyramidDetail. next must already hold its final samples, so a whole pyramid is
// rebuilt from the coarsest level upwards.
int32_t liPyramidExpandAdd(MemArena*, LiBlock* level, const LiBlock* detail, const LiBlock* next) {
  if (detail->type != LI_BLOCK_S8 || level->type != LI_BLOCK_U8 || next->type != LI_BLOCK_U8)
    return LI_ERR_SAMPLE_TYPE;
  const Geo dg = Of(detail), lg = Of(level), cg = Of(next);
  const Area a = PredictedArea(dg, lg, cg);
  if (a.empty()) return LI_OK;
  WideRows wide(cg, a.x0, a.x1);
  for (int32_t y = a.y0; y < a.y1; ++y) {
    const uint8_t *w0, *w1;
    wide.Get(y >> 1, (y + 1) >> 1, &w0, &w1);
    uint8_t* l = lg.at(a.x0, y);
    const uint8_t* d = dg.at(a.x0, y);
    if (d == l)
      RebuildRowInPlace(l, w0, w1, a.x1 - a.x0);
    else
      RebuildRow(d, w0, w1, l, a.x1 - a.x0);
  }
  return LI_OK;
}

int32_t fsExpandLevel(MemArena* arena, LiBlock* level, const LiBlock* detail, const LiBlock* next) {
  return liPyramidExpandAdd(arena, level, detail, next);
}

int32_t liPyramidDecompose(MemArena* arena, LiPyramid* p, const LiBlock* overrides) {
  (void)overrides;  // never passed by this library
  for (int32_t j = 0; j + 1 < p->levels; ++j) {
    // The reduction has to come first: with shared samples the detail step replaces level j by its
    // differences. Level j + 1 is still intact then, as its own detail is taken in the next round.
    // The coarsest level gets no detail and stays as the base of a rebuild.
    if (const int32_t rc = liPyramidReduce(arena, &p->level[j + 1], &p->level[j])) return rc;
    if (const int32_t rc = liPyramidDetail(arena, &p->detail[j], &p->level[j], &p->level[j + 1])) return rc;
  }
  return LI_OK;
}

// Stops at the first pyramid that fails; those before it stay decomposed.
int32_t liPyramidSetDecompose(MemArena* arena, LiPyramidSet* set) {
  if (!set->pyramids) return LI_OK;
  for (int32_t i = 0; i < set->count; ++i)
    if (const int32_t rc = liPyramidDecompose(arena, &set->pyramids[i], nullptr)) return rc;
  return LI_OK;
}

int32_t liPlaneSubS8(const uint8_t* a, int32_t pa, int32_t ta, const uint8_t* b, int32_t pb, int32_t tb,
                     uint8_t* out, int32_t po, int32_t to, int32_t width, int32_t rows) {
  if (ta != LI_BLOCK_U8 || tb != LI_BLOCK_U8 || to != LI_BLOCK_S8) return LI_ERR_SAMPLE_TYPE;
  for (int32_t y = 0; y < rows; ++y)
    liRowDiffS8(a + static_cast<intptr_t>(y) * pa, b + static_cast<intptr_t>(y) * pb,
                reinterpret_cast<int8_t*>(out + static_cast<intptr_t>(y) * po), width);
  return LI_OK;
}

int32_t liPlaneAddS8(const uint8_t* a, int32_t pa, int32_t ta, const uint8_t* d, int32_t pd, int32_t td,
                     uint8_t* out, int32_t po, int32_t to, int32_t width, int32_t rows) {
  if (ta != LI_BLOCK_U8 || to != LI_BLOCK_U8 || td != LI_BLOCK_S8) return LI_ERR_SAMPLE_TYPE;
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* ra = a + static_cast<intptr_t>(y) * pa;
    const auto* rd = reinterpret_cast<const int8_t*>(d + static_cast<intptr_t>(y) * pd);
    uint8_t* ro = out + static_cast<intptr_t>(y) * po;
    // The sum spans -128 to 382 and is clamped before it is narrowed, as a plain cast would wrap.
    for (int32_t x = 0; x < width; ++x) ro[x] = static_cast<uint8_t>(Clamp(ra[x] + rd[x], 0, 255));
  }
  return LI_OK;
}

int32_t liPlaneGain(const uint8_t* src, int32_t sp, int32_t st, uint8_t* dst, int32_t dp, int32_t dt,
                    int32_t width, int32_t rows, int32_t g) {
  if (st != dt) return LI_ERR_SAMPLE_TYPE;
  if (st != LI_BLOCK_U8 && st != LI_BLOCK_S8) return LI_ERR_SAMPLE_TYPE;
  // A gain of 256 stands for one: (256 v + 128) >> 8 is v, so an in-place call has nothing to do.
  if (g == 256) return LI_OK;
  // The signed table lives in the call: concurrent calls with other gains
  // cannot disturb it.
  uint8_t table[256];
  const bool is_signed = st == LI_BLOCK_S8;
  // One loop serves both types: signed planes use v from -128 to 127, unsigned ones 0 to 255, and
  // either way all 256 entries are filled. Signed values are indexed by their byte pattern: at
  // gain 128, v = -3 gives (-384 + 128) >> 8 = -1, stored at entry 253.
  for (int32_t v = -128; v < 256; ++v) {
    if (is_signed && v < 128)
      table[static_cast<uint8_t>(v)] = static_cast<uint8_t>(static_cast<int8_t>(Clamp((g * v + 128) >> 8, -128, 127)));
    else if (!is_signed && v >= 0)
      table[v] = static_cast<uint8_t>(Clamp((g * v + 128) >> 8, 0, 255));
  }
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* r = src + static_cast<intptr_t>(y) * sp;
    uint8_t* o = dst + static_cast<intptr_t>(y) * dp;
    for (int32_t x = 0; x < width; ++x) o[x] = table[r[x]];
  }
  return LI_OK;
}

// Adds the offset before the gain and drops the fraction, where liPlaneGain rounds: offset 10,
// gain 384 and sample 21 give 31 * 384 >> 8 = 46, from 46.5.
void liPlaneGainOffset(const uint8_t* src, int32_t sp, int32_t st, uint8_t* dst, int32_t dp, int32_t dt,
                       int32_t width, int32_t rows, int32_t o, int32_t g) {
  if (st != dt) return;
  // The identity case is a row copy, which works for other sample types too, hence the type test
  // after it. The byte width comes from the type code.
  if (o == 0 && g == 256) {
    if (src != dst) liCopyRows(dst, dp, src, sp, width * TypeBytes(st), rows);
    return;
  }
  if (st != LI_BLOCK_U8 && st != LI_BLOCK_S8) return;
  const bool is_signed = st == LI_BLOCK_S8;
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* r = src + static_cast<intptr_t>(y) * sp;
    uint8_t* out = dst + static_cast<intptr_t>(y) * dp;
    for (int32_t x = 0; x < width; ++x) {
      if (is_signed)
        out[x] = static_cast<uint8_t>(static_cast<int8_t>(Clamp((g * (o + static_cast<int8_t>(r[x]))) >> 8, -128, 127)));
      else
        out[x] = static_cast<uint8_t>(Clamp((g * (o + r[x])) >> 8, 0, 255));
    }
  }
}

// Scales in place from the first in-plane sample, so block samples outside the plane keep their
// value.
int32_t fsBlockGain(LiBlock* block, int32_t gain) {
  const Geo g = Of(block);
  if (g.xlo >= g.xhi || g.ylo >= g.yhi) return LI_OK;
  uint8_t* p = g.at(g.xlo, g.ylo);
  return liPlaneGain(p, g.pitch, block->type, p, g.pitch, block->type, g.xhi - g.xlo, g.yhi - g.ylo, gain);
}

// Takes the mean of an n x n window around each sample through a summed-area table, so the cost
// per sample does not grow with n. The source is copied before dst is first written, so both may
// be the same plane.
int32_t liBoxFilter(MemArena* arena, const uint8_t* src, int32_t sp, int32_t st, uint8_t* dst, int32_t dp,
                    int32_t dt, int32_t width, int32_t rows, int32_t n) {
  if (n <= 0 || width < n || rows < n) return LI_OK;
  // For n = 3 the window spans x - 1 to x + 1; for n = 4 it leans to the left, x - 2 to x + 1.
  const int32_t before = n / 2, after = n - n / 2;
  const int32_t pw = width + n, ph = rows + n, pitch = liAlign4(pw);
  auto* pad = static_cast<uint8_t*>(liAlloc(arena, pitch * ph));
  if (!pad) return LI_ERR_MEMORY;
  // The table has one more row and column than the padded plane; both hold zeros, so windows at
  // the top or left need no special case.
  const int32_t ip = pw + 1;
  auto* sums = static_cast<int32_t*>(liAlloc(arena, static_cast<int32_t>(sizeof(int32_t)) * ip * (ph + 1)));
  if (!sums) {
    liFree(arena, pad);
    return LI_ERR_MEMORY;
  }
  liCopyRows(pad + before * pitch + before, pitch, src, sp, width, rows);
  const LiRect valid = {before, before, before + width, before + rows};
  // Mirrors the copied area outwards into the border. The type passed is U8 whatever st is, as
  // samples are one byte either way.
  liPadMirror(pad, pw, ph, pitch, LI_BLOCK_U8, &valid);
  (void)after;
  const bool is_signed = st == LI_BLOCK_S8;
  // Window sums are exact; the 16-bit wrap of a narrower table gives the same.
  for (int32_t x = 0; x <= pw; ++x) sums[x] = 0;
  for (int32_t y = 0; y < ph; ++y) {
    int32_t run = 0;
    sums[(y + 1) * ip] = 0;
    const uint8_t* r = pad + y * pitch;
    for (int32_t x = 0; x < pw; ++x) {
      run += is_signed ? static_cast<int8_t>(r[x]) : r[x];
      // Entry (y + 1, x + 1) is the sum of all padded samples in rows 0 to y and columns 0 to x:
      // the entry above plus the running sum of this row.
      sums[(y + 1) * ip + x + 1] = sums[y * ip + x + 1] + run;
    }
  }
  int32_t log = -1;
  // For a power of two, log becomes its exponent, and dividing by n * n is a shift by 2 * log: n =
  // 4 gives log 2 and a shift of 4.
  if ((n & (n - 1)) == 0) {
    log = 0;
    while ((1 << log) < n) ++log;
  }
  const int32_t area = n * n;
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* out = dst + static_cast<intptr_t>(y) * dp;
    for (int32_t x = 0; x < width; ++x) {
      // Padded column x is source column x - before, so the window that starts at padded (x, y) is
      // the one centred on source (x, y).
      const int32_t s = sums[(y + n) * ip + x + n] - sums[y * ip + x + n] - sums[(y + n) * ip + x] + sums[y * ip + x];
      int32_t v;
      // Signed means round half away from zero: with area 9, a sum of -5 gives (-5 - 4) / 9 = -1.
      // Unsigned ones round for other sizes but truncate for powers of two: a sum of 15 over 16
      // samples gives 0.
      if (is_signed || dt == LI_BLOCK_S8)
        v = (s + (s < 0 ? -(area / 2) : area / 2)) / area;
      else if (log >= 0)
        v = s >> (2 * log);
      else
        v = (s + area / 2) / area;
      out[x] = static_cast<uint8_t>(v);
    }
  }
  liFree(arena, sums);
  liFree(arena, pad);
  return LI_OK;
}

}  // extern "C"

namespace {

// Where the luma of image pixel x lies in its row, and the row itself.
struct Luma {
  uint8_t* base;
  intptr_t pitch;
  int32_t kind;  // 0 planar (step 1), 1 YUYV, 2 0x24000013
  uint8_t* at(int32_t x, int32_t y) const {
    uint8_t* row = base + y * pitch;
    switch (kind) {
      case 1: return row + 2 * x;
      // Two pixels share four bytes, the even one at byte 2 and the odd one at byte 0: x = 4 lies
      // at offset 10, x = 5 at offset 8.
      case 2: return row + 4 * (x / 2) + ((x & 1) == 0 ? 2 : 0);
      default: return row + x;
    }
  }
};

bool LumaOf(const LiImage* in, Luma* out) {
  // The planes are set on a copy, so the caller's record stays as it was.
  LiImage img = *in;
  liImgSetPlanes(&img);
  const LiFormat code = static_cast<LiFormat>(img.format);
  if (code == LI_YUYV) {
    *out = {reinterpret_cast<uint8_t*>(img.data), img.pitch, 1};
    return true;
  }
  if (code == LI_YVYU_SWAP) {
    *out = {reinterpret_cast<uint8_t*>(img.data), img.pitch, 2};
    return true;
  }
  if (LI_PLANAR(code) && LI_BYTES(code) == 1) {
    *out = {reinterpret_cast<uint8_t*>(img.plane0), img.pitch, 0};
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

// Fills a half-size block from the image luma: sample (x, y) is the 1, 2, 1 binomial mean around
// pixel (2 x, 2 y). The margins are then mirrored from the loaded area, not read from the image.
int32_t liBlockLoadPadded(MemArena*, LiBlock* level0, const LiImage* image) {
  Luma l;
  if (!LumaOf(image, &l)) return LI_ERR_FORMAT;
  const int32_t iw = static_cast<int32_t>(image->width), ih = static_cast<int32_t>(image->height);
  const Geo g = Of(level0);
  // The inner area, clipped to the half plane.
  const int32_t x0 = Max(level0->region_x, 0), y0 = Max(level0->region_y, 0);
  const int32_t x1 = Min(level0->region_x + level0->width - level0->margin_left - level0->margin_right,
                         level0->plane_width);
  const int32_t y1 = Min(level0->region_y + level0->height - level0->margin_top - level0->margin_bottom,
                         level0->plane_height);
  if (x0 >= x1 || y0 >= y1) return LI_OK;
  auto tap = [&](int32_t x, int32_t y) {
    // Pixels beyond the image repeat its edge, so sample 0 reads pixel 0 for its left tap.
    return static_cast<int32_t>(*l.at(Clamp(x, 0, iw - 1), Clamp(y, 0, ih - 1)));
  };
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* out = g.at(0, y);
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t sx = 2 * x, sy = 2 * y;
      int32_t s = 0;
      for (int32_t j = -1; j <= 1; ++j) {
        const int32_t wy = j == 0 ? 2 : 1;
        s += wy * (tap(sx - 1, sy + j) + 2 * tap(sx, sy + j) + tap(sx + 1, sy + j));
      }
      out[x] = static_cast<uint8_t>((s + 8) >> 4);
    }
  }
  // The mirror works in block coordinates, so the plane bounds are shifted by the block's corner.
  const LiRect valid = {x0 - g.px0, y0 - g.py0, x1 - g.px0, y1 - g.py0};
  liPadMirror(level0->samples, level0->width, level0->height, level0->pitch, level0->type, &valid);
  return LI_OK;
}

// Expands the smoothed half-size block to 2 x 2 pixels per sample and blends it into the image
// luma by the mask. The image record is const, but the pixels it points to are written.
int32_t liBlockStoreMasked(const LiImage* image, const LiBlock* level0, int32_t sx, int32_t sy, const LiMask* E) {
  Luma l;
  if (!LumaOf(image, &l)) return LI_ERR_FORMAT;
  if (sx <= 0 || sy <= 0) return LI_OK;
  const int32_t iw = static_cast<int32_t>(image->width), ih = static_cast<int32_t>(image->height);
  const Geo g = Of(level0);
  const int32_t x0 = Max(level0->region_x, 0), y0 = Max(level0->region_y, 0);
  const int32_t x1 = Min(level0->region_x + level0->width - level0->margin_left - level0->margin_right,
                         level0->plane_width);
  const int32_t y1 = Min(level0->region_y + level0->height - level0->margin_top - level0->margin_bottom,
                         level0->plane_height);
  // Neighbours at i + 1 and k + 1 may come from the margins; past the in-plane part the last
  // sample is repeated.
  auto c = [&](int32_t x, int32_t y) {
    return static_cast<int32_t>(*g.at(Clamp(x, g.xlo, g.xhi - 1), Clamp(y, g.ylo, g.yhi - 1)));
  };
  for (int32_t k = y0; k < y1; ++k) {
    for (int32_t i = x0; i < x1; ++i) {
      const int32_t px = 2 * i, py = 2 * k;
      if (px >= iw || py >= ih) continue;
      // A mask cell covers sx by sy pixels, and the 2 x 2 group takes the cell of its first pixel:
      // with sx = 4, pixels 8 to 11 use column 2.
      const int32_t mx = px / sx, my = py / sy;
      if (mx >= E->width || my >= E->height || mx < E->box.left || mx >= E->box.right || my < E->box.top ||
          my >= E->box.bottom)
        continue;
      const int32_t A = E->pixels[my * E->pitch + mx];
      if (A <= 1) continue;
      const int32_t c00 = c(i, k), c10 = c(i + 1, k), c01 = c(i, k + 1), c11 = c(i + 1, k + 1);
      // The first pixel takes the sample itself, the others the rounded mean of two or four
      // neighbours, matching the even positions the load was centred on.
      const int32_t e[2][2] = {{c00, (c00 + c10 + 1) >> 1}, {(c00 + c01 + 1) >> 1, (c00 + c10 + c01 + c11 + 2) >> 2}};
      // The inner bounds matter for odd image sizes, where the last group has only one column or
      // row.
      for (int32_t dy = 0; dy < 2 && py + dy < ih; ++dy)
        for (int32_t dx = 0; dx < 2 && px + dx < iw; ++dx) {
          uint8_t* p = l.at(px + dx, py + dy);
          // The blend is p * (256 - A) + ev * A, rounded. With p = 100, ev = 60 and A = 128 it is
          // 20608 >> 8 = 80. It stays between the two values, so no clamp is needed.
          const int32_t ev = e[dy][dx];
          *p = static_cast<uint8_t>(((*p - ev) * (256 - A) + ev * 256 + 128) >> 8);
        }
    }
  }
  return LI_OK;
}

}  // extern "C"

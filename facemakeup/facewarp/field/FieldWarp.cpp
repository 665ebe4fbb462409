// The feature-pair warp of smile, narrow nose and cheek lift, and the nose
// shading: a displacement blended from a region's pairs, held still at the
// region's border, evaluated on a grid and interpolated between.
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZFW_LANES 1
#endif

#include "facewarp/FaceWarp.h"
#include "math/FrameTurn.h"
#include "math/FwRecip.h"

namespace {

// One target point with the move back to its source. For a pair from column 100 to column 110, dx
// is -10, so output near column 110 is read from 10 columns to its left. The moves stay in whole
// pixels, because the reciprocal in Finish brings the Q15 scale.
struct WorkPoint {
  int32_t x0, y0, x1, y1;  // Q15
  int32_t dx, dy;          // pixels
};

// One target segment from (x2, y2) to (x3, y3), with what is needed to carry a position measured
// along and across it over to the source segment that starts at (x0, y0). Both normals are the
// segment direction turned the same way by 90 degrees, so a position keeps its side of the line.
struct WorkLine {
  int32_t x0, y0, x2, y2, x3, y3;  // Q15
  int32_t dsx, dsy;                // source direction, pixels
  int32_t nsx, nsy;                // source unit normal
  int32_t ptx, pty;                // target projection vector
  int32_t ntx, nty;                // target unit normal
};

// The pairs of one region in working form. ZFW_FieldWarp allocates and frees both arrays, and the
// scans only read them. An array pointer may be null when its count is 0, which makes the matching
// loop empty.
struct Field {
  const ZfwPixelContext* c;
  WorkPoint* points;
  int32_t npoints;
  WorkLine* lines;
  int32_t nlines;
};

// A source position in Q15, where 32768 is one pixel.
struct Pos {
  int32_t x, y;
};

// Gives about 2^30 / q, the Q15 reciprocal of a Q15 number. The table is entered by q >> 12, so
// its range here is 8 to 1023. Below that the index would be too coarse and could be 0, and above
// it the table is left, so both sides go to Recip. A q of 40960 gives index 10 and a weight of
// 26214.
inline int32_t Weight(int64_t q) {
  if (q >= 32768 && q < 4194304) return ZfwRecipTable[q >> 12];
  return zfw::Recip(static_cast<int32_t>(q));
}

// Squared distance in units of 1/32 square pixel: a pixel is 1024 after the shift by 5, and 1024 *
// 1024 >> 15 is 32. The two squares are floored separately, and GridField depends on that to split
// the sum into a column part and a row part without changing a bit.
inline int64_t Dist(int32_t x, int32_t y, int32_t px, int32_t py) {
  const int64_t ex = (static_cast<int64_t>(x) - px) >> 5, ey = (static_cast<int64_t>(y) - py) >> 5;
  return ((ex * ex) >> 15) + ((ey * ey) >> 15);
}

// Adds each line pair's pull to the running sums. The output position is expressed as u along the
// target segment and v across it, the same u and v are laid off from the source segment, and the
// difference to the output position is the move that this line proposes.
inline void AddLines(const Field& f, int32_t x, int32_t y, int64_t& S, int64_t& Tx, int64_t& Ty) {
  for (int32_t i = 0; i < f.nlines; ++i) {
    const WorkLine& l = f.lines[i];
    const int32_t px = (x - l.x2) >> 15, py = (y - l.y2) >> 15;
    // u is Q15 along the segment, 0 at its start and 32768 at its end. For a target 16 pixels long
    // on the x axis ptx is 32768, so a position 16 pixels along gives 32768 * 16 >> 4 = 32768. v
    // is the signed distance from the line, also in Q15.
    const int32_t u = (l.ptx * px + l.pty * py) >> 4;
    const int32_t v = l.ntx * px + l.nty * py;
    const int64_t mx = l.x0 + l.dsx * u + ((static_cast<int64_t>(l.nsx) * v) >> 15);
    const int64_t my = l.y0 + l.dsy * u + ((static_cast<int64_t>(l.nsy) * v) >> 15);
    int64_t q;
    // Beyond either end the distance to that end point counts, and beside the segment only the
    // distance across it. Without the first two cases the line would pull at full strength along
    // its endless extension.
    if (u < 0) {
      q = Dist(x, y, l.x2, l.y2);
    } else if (u > 32768) {
      q = Dist(x, y, l.x3, l.y3);
    } else {
      const int64_t e = v >> 5;
      q = (e * e) >> 15;
    }
    // The 128 equals 4 square pixels. It keeps the argument above zero on the feature itself and
    // caps the weight at about 2^23. Displace, At and RowLanes add the same amount and have to
    // stay in step.
    const int64_t w = Weight(q + 128);
    S += w;
    Tx += w * ((mx - x) >> 15);
    Ty += w * ((my - y) >> 15);
  }
}

// Divides the weighted moves by the total weight and adds the result to the position. The border
// weight enters the divisor alone, with a move of zero, so it draws the result towards no
// displacement. A weight of 32768, a move of 10 and a border of 2052 give 10 * 32768 / 34820,
// about 9.4 pixels.
inline Pos Finish(int32_t x, int32_t y, int64_t S, int64_t Tx, int64_t Ty, int32_t border) {
  // Both quotients share the divisor: its reciprocal is taken once.
  int32_t d = static_cast<int32_t>(S + border);
  // The sums are cut to their low 32 bits here. RowLanes takes the same low halves, so widening
  // one side alone would make the two paths differ.
  int32_t nx = static_cast<int32_t>(Tx), ny = static_cast<int32_t>(Ty);
  // For a divisor of 2^24 or more the reciprocal would be 64 or less, too few digits for a smooth
  // result. Dropping 8 bits from all three values leaves the quotient nearly the same and makes
  // the reciprocal up to 256 times finer.
  if (d < -(1 << 24) || d > (1 << 24) - 1) {
    nx >>= 8;
    ny >>= 8;
    d >>= 8;
  }
  // The reciprocal is 2^30 / d and the numerators are weight times pixels, so the shift by 15
  // leaves a Q15 offset. r is 64 bits wide to keep the products from overflowing.
  const int64_t r = zfw::Recip(d);
  return Pos{x + static_cast<int32_t>((nx * r) >> 15), y + static_cast<int32_t>((ny * r) >> 15)};
}

// The reference evaluation at one position, for any number of points and lines. GridRgb and
// TurnedScan call it directly, and GridYuyv falls back on it when GridField cannot be set up.
// Without pairs the sums are 0 and the position comes back unmoved.
Pos Displace(const Field& f, int32_t x, int32_t y) {
  int64_t S = 0, Tx = 0, Ty = 0;
  for (int32_t i = 0; i < f.npoints; ++i) {
    const WorkPoint& p = f.points[i];
    const int64_t w = Weight(Dist(x, y, p.x1, p.y1) + 128);
    S += w;
    Tx += w * p.dx;
    Ty += w * p.dy;
  }
  AddLines(f, x, y, S, Tx, Ty);
  return Finish(x, y, S, Tx, Ty, ZFW_BorderWeight(f.c, x, y));
}

// The border weight's share of one coordinate: distances d0 and d1 from the
// two edges, in the same units.
inline int32_t BorderShare(int32_t d0, int32_t d1) {
  // Distances below 0 or from 256 pixels up add nothing. Both edges can count at once when the
  // region is narrow. The constant 2052 is left out here, since GridField adds it once with the
  // row share.
  int32_t b = 0;
  if (d0 >= 0 && d0 < 256) b += ZfwBorderTable[d0];
  if (d1 >= 0 && d1 < 256) b += ZfwBorderTable[d1];
  return b;
}

#ifdef ZFW_LANES
// The processor is asked once and the answer kept in a static, so calls for each grid or scan cost
// almost nothing.
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// zfw::Recip of four values in [1, 2^31), one to a 64-bit lane. Over that
// range every step of the iteration stays at or above 0 and below 2^31 (the
// product term at most 36,863, the estimate at most 2^30), so unsigned 32-bit
// products and logical shifts give the scalar's values. The position of the
// leading one and the three bits after it come from the exact double.
__attribute__((target("avx2"))) inline __m256i RecipLanes(__m256i a) {
  // Packs the low halves of the 64-bit lanes side by side, since the conversion to double takes
  // four adjacent 32-bit integers.
  const __m128i a32 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
  const __m256i bits = _mm256_castpd_si256(_mm256_cvtepi32_pd(a32));
  // The exponent field less its bias is the position of the leading one, and the top three
  // mantissa bits choose one of eight seeds. For 40960, which is 1.25 * 2^15, top is 15 and idx is
  // 2. An input of 0 has no leading one, hence the lower bound of 1.
  const __m256i top = _mm256_sub_epi64(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(1023));
  const __m256i idx = _mm256_and_si256(_mm256_srli_epi64(bits, 49), _mm256_set1_epi64x(7));
  // The seed by a lane permute (each index sits in its lane's low half).
  const __m256i seeds = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ZfwRecipSeed));
  // The permute also fills each lane's high half, with seed 0, so the mask has to clear it before
  // the value is used as a 64-bit number.
  __m256i y = _mm256_and_si256(_mm256_permutevar8x32_epi32(seeds, idx), _mm256_set1_epi64x(0xFFFFFFFF));
  y = _mm256_add_epi64(y, y);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i l = _mm256_sub_epi64(_mm256_set1_epi64x(15), top);
  // Inputs below 2^15 need a larger estimate and those from 2^16 up a smaller one. A variable
  // shift reads a negative count as a huge unsigned one and returns 0, so each count is masked to
  // 0 where the other direction applies.
  const __m256i left = _mm256_and_si256(l, _mm256_cmpgt_epi64(l, zero));
  const __m256i right = _mm256_and_si256(_mm256_sub_epi64(zero, l), _mm256_cmpgt_epi64(zero, l));
  y = _mm256_srlv_epi64(_mm256_sllv_epi64(y, left), right);
  const __m256i two = _mm256_set1_epi64x(65536);
  // Two Newton steps y = y * (2 - a * y) in Q15, where 65536 stands for 2. Both floors by 15 bits
  // belong to the scalar result and must stay separate.
  for (int step = 0; step < 2; ++step) {
    const __m256i t = _mm256_srli_epi64(_mm256_mul_epu32(a, y), 15);
    y = _mm256_srli_epi64(_mm256_mul_epu32(y, _mm256_sub_epi64(two, t)), 15);
  }
  return y;
}

// The low halves of four 64-bit lanes.
__attribute__((target("avx2"))) inline __m128i Low32(__m256i v) {
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}
#endif

// Displace on a grid: the squared distances to the points and the border
// weight part into a column share and a row share (each a floor of its own),
// so a grid row computes the row shares once and looks the column shares up.
class GridField {
 public:
  // Columns x0, x0 + step, ... (count of them); false without memory.
  bool Init(MemArena* arena, const Field& f, int32_t x0, int32_t step, int32_t count) {
    arena_ = arena;
    f_ = &f;
    count_ = count;
    x0_ = x0;
    step_ = step;
    // row_ has room for eight points. A false return is no failure of the warp: the caller
    // evaluates each position with Displace instead.
    if (f.npoints > 8) return false;
    // Each column holds npoints squared distances followed by its border share, so At finds
    // everything for one column in adjacent memory.
    col_ = static_cast<int64_t*>(arena_alloc(arena, sizeof(int64_t) * static_cast<size_t>(count) * (f.npoints + 1)));
    if (col_ == nullptr) return false;
    for (int32_t k = 0; k < count; ++k) {
      const int32_t x = (x0 + k * step) * 32768;
      int64_t* c = col_ + static_cast<int64_t>(k) * (f.npoints + 1);
      for (int32_t i = 0; i < f.npoints; ++i) {
        const int64_t ex = (static_cast<int64_t>(x) - f.points[i].x1) >> 5;
        c[i] = (ex * ex) >> 15;
      }
      c[f.npoints] = BorderShare((x - f.c->qleft) >> 15, (f.c->qright - x) >> 15);
    }
#ifdef ZFW_LANES
    // The same shares point by point, four columns to a group, for the lanes.
    if (f.nlines == 0 && HasAvx2()) {
      // Rounding up to a multiple of four lets the loops work in full groups: 9 columns take 12
      // slots. The extra slots are computed but never written to the output.
      padded_ = (count + 3) & ~3;
      lanes_ = static_cast<int64_t*>(
          arena_alloc(arena, sizeof(int64_t) * static_cast<size_t>(padded_) * (f.npoints + 1)));
      sums_ = static_cast<int64_t*>(arena_alloc(arena, sizeof(int64_t) * static_cast<size_t>(padded_) * 3 + padded_ / 4));
      // Both blocks are needed for the lanes. If this one cannot be had, the other is given back
      // and At serves the rows, with Init still succeeding.
      if (sums_ == nullptr) {
        arena_free(arena, lanes_);
        lanes_ = nullptr;
      }
      if (lanes_ != nullptr) {
        off_ = reinterpret_cast<uint8_t*>(sums_ + static_cast<int64_t>(padded_) * 3);
        // The padding columns are never filled from col_, so they are cleared. A zero share gives
        // them an ordinary small distance instead of stray memory contents.
        std::memset(lanes_, 0, sizeof(int64_t) * static_cast<size_t>(padded_) * (f.npoints + 1));
        for (int32_t k = 0; k < count; ++k)
          for (int32_t i = 0; i <= f.npoints; ++i)
            lanes_[static_cast<int64_t>(i) * padded_ + k] = col_[static_cast<int64_t>(k) * (f.npoints + 1) + i];
      }
    }
#endif
    return true;
  }
  ~GridField() {
    arena_free(arena_, sums_);
    arena_free(arena_, lanes_);
    arena_free(arena_, col_);
  }

  // Whether RowLanes can serve the rows.
  bool HasLanes() const { return lanes_ != nullptr; }
#ifdef ZFW_LANES
  void RowLanes(Pos* out);
#endif

  // Prepares row y, given in whole pixels. The constant 2052 goes in here, once per row, so that
  // column share plus rowBorder_ equals ZFW_BorderWeight.
  void Row(int32_t y) {
    y_ = y * 32768;
    for (int32_t i = 0; i < f_->npoints; ++i) {
      const int64_t ey = (static_cast<int64_t>(y_) - f_->points[i].y1) >> 5;
      row_[i] = (ey * ey) >> 15;
    }
    rowBorder_ = 2052 + BorderShare((y_ - f_->c->qtop) >> 15, (f_->c->qbottom - y_) >> 15);
  }

  // Displace(f, (x0 + k step) * 32768, y * 32768) for the row set last.
  Pos At(int32_t k, int32_t x) const {
    const int64_t* c = col_ + static_cast<int64_t>(k) * (f_->npoints + 1);
    int64_t S = 0, Tx = 0, Ty = 0;
    for (int32_t i = 0; i < f_->npoints; ++i) {
      // Column share plus row share is exactly what Dist returns for this position. A line's
      // distance does not split this way, so AddLines below still runs in full for each position.
      const int64_t w = Weight(c[i] + row_[i] + 128);
      S += w;
      Tx += w * f_->points[i].dx;
      Ty += w * f_->points[i].dy;
    }
    AddLines(*f_, x, y_, S, Tx, Ty);
    return Finish(x, y_, S, Tx, Ty, static_cast<int32_t>(c[f_->npoints]) + rowBorder_);
  }

 private:
  MemArena* arena_ = nullptr;
  const Field* f_ = nullptr;
  int32_t count_ = 0;
  int64_t* col_ = nullptr;
  int64_t* lanes_ = nullptr;
  int64_t* sums_ = nullptr;  // the row's weight sums, three arrays, then a byte per group
  uint8_t* off_ = nullptr;
  int32_t padded_ = 0, x0_ = 0, step_ = 0;
  // Squared vertical distances for the current row, one per point, which is why Init refuses more
  // than eight.
  int64_t row_[8] = {};
  int32_t y_ = 0;
  int32_t rowBorder_ = 0;
};

#ifdef ZFW_LANES
// At() for every column of the row, four columns at once: first the sums of
// every point over the row (short independent steps), then the quotients. A
// group with a value outside the lanes' range (a sum past 31 bits, a divisor
// below 1) is left to At().
__attribute__((target("avx2"))) void GridField::RowLanes(Pos* out) {
  const int32_t np = f_->npoints;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i limit = _mm256_set1_epi64x(0x7FFFFFFF);
  const __m256i tableLo = _mm256_set1_epi64x(32767), tableHi = _mm256_set1_epi64x(4194304);
  const __m256i mask1023 = _mm256_set1_epi64x(1023);
  int64_t* S = sums_;
  int64_t* Tx = sums_ + padded_;
  int64_t* Ty = sums_ + 2 * padded_;
  for (int32_t k = 0; k < padded_; k += 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(S + k), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Tx + k), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Ty + k), zero);
    // One flag per group of four, set when the group has to be redone by At. It must be cleared
    // for each row, because the point loop only ever sets it.
    off_[k / 4] = 0;
  }
  for (int32_t i = 0; i < np; ++i) {
    const WorkPoint& p = f_->points[i];
    const int64_t* col = lanes_ + static_cast<int64_t>(i) * padded_;
    const __m256i row = _mm256_set1_epi64x(row_[i] + 128);
    const __m256i dx = _mm256_set1_epi64x(p.dx), dy = _mm256_set1_epi64x(p.dy);
    for (int32_t k = 0; k < padded_; k += 4) {
      const __m256i q = _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(col + k)), row);
      // A distance past 31 bits breaks the range of RecipLanes. The weights computed for such a
      // group are meaningless, but the flag keeps them from being used. The flag is ored in so
      // that a later point cannot undo it.
      off_[k / 4] |= static_cast<uint8_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi64(q, limit)) != 0);
      // The same limits as in Weight: the greater-than test against 32767 admits 32768, and
      // 4194304 itself is out.
      const __m256i inTable = _mm256_and_si256(_mm256_cmpgt_epi64(q, tableLo), _mm256_cmpgt_epi64(tableHi, q));
      const int32_t table = _mm256_movemask_epi8(inTable);
      __m256i w;
      if (table != 0) {
        // ZfwRecipTable[j] is round(2^18 / j) for every j from 1 to 1023,
        // and so is the float quotient rounded (checked for all of them): its
        // error stays far below the quotient's distance from a half.
        const __m128 j = _mm_cvtepi32_ps(Low32(_mm256_and_si256(_mm256_srli_epi64(q, 12), mask1023)));
        w = _mm256_cvtepi32_epi64(_mm_cvttps_epi32(_mm_add_ps(_mm_div_ps(_mm_set1_ps(262144.0f), j), _mm_set1_ps(0.5f))));
        // A mask of -1 means that all four lanes are in the table range, and the costlier
        // iteration is skipped.
        if (table != -1) w = _mm256_blendv_epi8(RecipLanes(q), w, inTable);
      } else {
        w = RecipLanes(q);
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(S + k),
                          _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + k)), w));
      // A zero move adds nothing to the sum, so the load, multiply and store are left out for it.
      if (p.dx != 0)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Tx + k),
                            _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Tx + k)), _mm256_mul_epi32(w, dx)));
      if (p.dy != 0)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Ty + k),
                            _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Ty + k)), _mm256_mul_epi32(w, dy)));
    }
  }
  const int64_t* border = lanes_ + static_cast<int64_t>(np) * padded_;
  const __m128i y = _mm_set1_epi32(y_);
  const __m128i xstep = _mm_mullo_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(step_ * 32768));
  for (int32_t k = 0; k < count_; k += 4) {
    const int32_t x = (x0_ + k * step_) * 32768;
    alignas(16) int32_t xs[4], ys[4];
    bool lanes = off_[k / 4] == 0;
    if (lanes) {
      // Adding low halves wraps just as the scalar's narrowing of the full sum does. The steps
      // that follow mirror Finish, including its scaling by 8 bits.
      __m128i d = _mm_add_epi32(Low32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(S + k))),
                                _mm_add_epi32(Low32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(border + k))),
                                              _mm_set1_epi32(rowBorder_)));
      __m128i nx = Low32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Tx + k)));
      __m128i ny = Low32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Ty + k)));
      const __m128i big = _mm_or_si128(_mm_cmplt_epi32(d, _mm_set1_epi32(-(1 << 24))), _mm_cmpgt_epi32(d, _mm_set1_epi32((1 << 24) - 1)));
      d = _mm_blendv_epi8(d, _mm_srai_epi32(d, 8), big);
      nx = _mm_blendv_epi8(nx, _mm_srai_epi32(nx, 8), big);
      ny = _mm_blendv_epi8(ny, _mm_srai_epi32(ny, 8), big);
      // The test comes after the scaling, on the value that is really inverted, since RecipLanes
      // accepts nothing below 1. One such lane sends the whole group to At.
      lanes = _mm_movemask_epi8(_mm_cmplt_epi32(d, _mm_set1_epi32(1))) == 0;
      if (lanes) {
        const __m256i r = RecipLanes(_mm256_cvtepu32_epi64(d));
        // A logical shift serves although the product may be negative: it differs from the
        // arithmetic one only in the top 15 bits, and Low32 drops those.
        const __m128i sx = Low32(_mm256_srli_epi64(_mm256_mul_epi32(_mm256_cvtepi32_epi64(nx), r), 15));
        const __m128i sy = Low32(_mm256_srli_epi64(_mm256_mul_epi32(_mm256_cvtepi32_epi64(ny), r), 15));
        _mm_store_si128(reinterpret_cast<__m128i*>(xs), _mm_add_epi32(_mm_add_epi32(_mm_set1_epi32(x), xstep), sx));
        _mm_store_si128(reinterpret_cast<__m128i*>(ys), _mm_add_epi32(y, sy));
      }
    }
    if (!lanes) {
      for (int32_t j = 0; j < 4 && k + j < count_; ++j) {
        const Pos p = At(k + j, x + j * step_ * 32768);
        xs[j] = p.x;
        ys[j] = p.y;
      }
    }
    // Results go to the even slots of out. GridYuyv fills the odd slots between them with means.
    // The check against count_ holds back the padding columns, for which out has no room.
    for (int32_t j = 0; j < 4 && k + j < count_; ++j) out[2 * (k + j)] = Pos{xs[j], ys[j]};
  }
}
#endif

// The sum is formed in 64 bits because two Q15 coordinates can pass 31 bits. The shift rounds
// towards minus infinity, a rule that MeanLanes repeats.
inline Pos Mean2(const Pos& a, const Pos& b) {
  return Pos{static_cast<int32_t>((static_cast<int64_t>(a.x) + b.x) >> 1),
             static_cast<int32_t>((static_cast<int64_t>(a.y) + b.y) >> 1)};
}

// One floor over the sum of four, which can differ in the last bit from taking Mean2 twice.
inline Pos Mean4(const Pos& a, const Pos& b, const Pos& c, const Pos& d) {
  return Pos{static_cast<int32_t>((static_cast<int64_t>(a.x) + b.x + c.x + d.x) >> 2),
             static_cast<int32_t>((static_cast<int64_t>(a.y) + b.y + c.y + d.y) >> 2)};
}

// Output pixel (col, row) from source position p, in the format's sampling.
inline void Put(const ZfwPixelContext* c, const Pos& p, int32_t col, int32_t row) {
  // Regions may reach past the output, so pixels outside are dropped here and the scans need no
  // clipping of their own.
  if (col < 0 || row < 0 || col >= c->out_w || row >= c->out_h) return;
  if (c->format == ZFW_FORMAT_YUYV)
    ZFW_SampleYuyv(c, p.x, p.y, c->out + static_cast<int64_t>(row) * c->out_pitch, col);
  else
    ZFW_SampleRgb(c, p.x, p.y, col, row);
}

// Evaluates the field at every second pixel of every second row and fills the gaps with means of
// neighbouring source positions. Two rows of positions suffice, as each gap lies between adjacent
// grid rows. Returns 0 when done or when the region is too narrow, and -1 without memory.
int32_t GridRgb(MemArena* arena, const Field& f) {
  const ZfwPixelContext* c = f.c;
  const int32_t l = c->left, t = c->top, r = c->right, b = c->bottom;
  // With left 10 and right 17 there are 3 grid columns, at 11, 13 and 15.
  const int32_t n = (r - l) >> 1;
  if (n <= 0) return 0;
  auto* buf = static_cast<Pos*>(arena_alloc(arena, static_cast<size_t>(n) * 2 * sizeof(Pos)));
  if (buf == nullptr) return -1;
  Pos* prev = buf;
  Pos* cur = buf + n;
  bool first = true;
  for (int32_t y = t + 1; y <= b - 1; y += 2) {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t x = l + 1 + 2 * i;
      // The added 16384 is half a pixel: RGB positions refer to pixel centres, as ZFW_SampleRgb
      // expects. The YUYV path uses whole positions.
      cur[i] = Displace(f, x * 32768 + 16384, y * 32768 + 16384);
      Put(c, cur[i], x, y);
    }
    if (!first) {
      const int32_t py = y - 2;
      // A row's horizontal gaps are normally filled when the next grid row arrives. The final row
      // has no successor, so its gaps are filled at once.
      const bool last = y + 2 > b - 1;
      for (int32_t i = 1; i < n; ++i) {
        const int32_t x = l + 1 + 2 * (i - 1);
        Put(c, Mean2(prev[i - 1], prev[i]), x + 1, py);
        Put(c, Mean2(prev[i - 1], cur[i - 1]), x, py + 1);
        Put(c, Mean4(prev[i - 1], prev[i], cur[i - 1], cur[i]), x + 1, py + 1);
        if (last) Put(c, Mean2(cur[i - 1], cur[i]), x + 1, y);
      }
      // The last column has no neighbour to its right, so only the gap below it is left to fill.
      Put(c, Mean2(prev[n - 1], cur[n - 1]), l + 1 + 2 * (n - 1), py + 1);
    }
    first = false;
    Pos* swap = prev;
    prev = cur;
    cur = swap;
  }
  arena_free(arena, buf);
  return 0;
}

// ZFW_SampleYuyv with Put's bounds, the context held in locals (the byte
// stores could otherwise alias it) and 32 bits where the values fit.
struct YuyvSampler {
  const uint8_t* src;
  int64_t srcPitch;
  uint8_t* out;
  int64_t outPitch;
  int32_t picW, picH, outW, outH;

  explicit YuyvSampler(const ZfwPixelContext* c)
      : src(c->src), srcPitch(c->src_pitch), out(c->out), outPitch(c->out_pitch), picW(c->pic_w), picH(c->pic_h),
        outW(c->out_w), outH(c->out_h) {}

  void Put(const Pos& p, int32_t col, int32_t row) const {
    if (col < 0 || row < 0 || col >= outW || row >= outH) return;
    PutInside(p, col, row);
  }

#ifdef ZFW_LANES
  // PutInside for the output pixels x ... x + n - 1 of a row (x even), at
  // positions a[i], or the means of a[i] and b[i], eight to a group.
  template <bool kMean>
  void RowLanes(const Pos* a, const Pos* b, int32_t x, int32_t n, int32_t row) const;
#endif

  // For an output pixel known to lie in the picture.
  void PutInside(const Pos& p, int32_t col, int32_t row) const {
    uint8_t* o = out + row * outPitch;
    int32_t X = p.x, Y = p.y;
    // The range leaves out the outermost pixels, so column xi + 1 and row yi + 1 always exist for
    // the interpolation.
    if (X > 32767 && X < picW - 32768 && Y > 32767 && Y < picH - 32768) {
      const int32_t xi = X >> 15, yi = Y >> 15, fx = X & 32767, fy = Y & 32767;
      const uint8_t* r0 = src + yi * srcPitch;
      const uint8_t* r1 = r0 + srcPitch;
      const int32_t a = r0[2 * xi], b = r1[2 * xi];
      const int32_t top = a * 32768 + (r0[2 * xi + 2] - a) * fx;
      const int32_t bottom = b * 32768 + (r1[2 * xi + 2] - b) * fx;
      o[2 * col] = static_cast<uint8_t>((top + static_cast<int32_t>((static_cast<int64_t>(bottom - top) * fy) >> 15)) >> 15);
      // Two pixels share one chroma pair, written once, with the odd pixel. For column 5 the luma
      // is byte 10 and the chroma bytes are 9 and 11. The source pair is found by clearing the low
      // bit of xi, and chroma is interpolated between rows only.
      if ((col & 1) != 0) {
        const int32_t pair = (xi & ~1) * 2;
        o[2 * col - 1] = static_cast<uint8_t>((r0[pair + 1] * 32768 + (r1[pair + 1] - r0[pair + 1]) * fy) >> 15);
        o[2 * col + 1] = static_cast<uint8_t>((r0[pair + 3] * 32768 + (r1[pair + 3] - r0[pair + 3]) * fy) >> 15);
      }
      return;
    }
    // Positions at or beyond the edge are clamped to the picture and copied from one source pixel
    // without interpolation.
    const int32_t lx = picW - 32768, ly = picH - 32768;
    X = X < 0 ? 0 : X > lx ? lx : X;
    Y = Y < 0 ? 0 : Y > ly ? ly : Y;
    const uint8_t* r0 = src + (Y >> 15) * srcPitch;
    const int32_t xi = X >> 15;
    o[2 * col] = r0[2 * xi];
    if ((col & 1) != 0) {
      const int32_t pair = (xi & ~1) * 2;
      o[2 * col - 1] = r0[pair + 1];
      o[2 * col + 1] = r0[pair + 3];
    }
  }
};

#ifdef ZFW_LANES
// Mean2 of the lanes: floor((a + b) / 2) without the 33rd bit.
__attribute__((target("avx2"))) inline __m256i MeanLanes(__m256i a, __m256i b) {
  // The halves are floored first, and the lost unit returns only when both values are odd: 3 and 5
  // give 1 + 2 + 1 = 4, while 3 and 4 give 1 + 2 = 3.
  return _mm256_add_epi32(_mm256_add_epi32(_mm256_srai_epi32(a, 1), _mm256_srai_epi32(b, 1)),
                          _mm256_and_si256(_mm256_and_si256(a, b), _mm256_set1_epi32(1)));
}

// Eight pixels are four whole YUYV pairs: each pair's four bytes are the even
// pixel's luma and the odd pixel's luma and chroma, stored at once. The
// luma's (bottom - top) * fy >> 15 is taken as hi * fy + (lo * fy >> 15) with
// hi and lo the parts above and below bit 15, which is the same floor in 32
// bits.
template <bool kMean>
__attribute__((target("avx2"))) void YuyvSampler::RowLanes(const Pos* a, const Pos* b, int32_t x, int32_t n,
                                                          int32_t row) const {
  uint8_t* o = out + row * outPitch;
  const __m256i lo = _mm256_set1_epi32(32767), hiX = _mm256_set1_epi32(picW - 32768),
                hiY = _mm256_set1_epi32(picH - 32768);
  const __m256i pitch = _mm256_set1_epi32(static_cast<int32_t>(srcPitch));
  const __m256i ff = _mm256_set1_epi32(255);
  const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const auto* s0 = reinterpret_cast<const int*>(src);
  const auto* s1 = reinterpret_cast<const int*>(src + srcPitch);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i + 4));
    if (kMean) {
      v0 = MeanLanes(v0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)));
      v1 = MeanLanes(v1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 4)));
    }
    // Sorts the interleaved x, y pairs of each vector into four x and then four y values. The two
    // permutes below join the halves into eight x and eight y.
    v0 = _mm256_permutevar8x32_epi32(v0, split);
    v1 = _mm256_permutevar8x32_epi32(v1, split);
    const __m256i X = _mm256_permute2x128_si256(v0, v1, 0x20), Y = _mm256_permute2x128_si256(v0, v1, 0x31);
    const __m256i inside = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(X, lo), _mm256_cmpgt_epi32(hiX, X)),
                                            _mm256_and_si256(_mm256_cmpgt_epi32(Y, lo), _mm256_cmpgt_epi32(hiY, Y)));
    // A single position outside the interpolation range sends all eight pixels through PutInside,
    // which knows how to clamp.
    if (_mm256_movemask_epi8(inside) != -1) {
      for (int32_t j = i; j < i + 8; ++j) PutInside(kMean ? Mean2(a[j], b[j]) : a[j], x + j, row);
      continue;
    }
    const __m256i xi = _mm256_srai_epi32(X, 15), fx = _mm256_and_si256(X, lo);
    const __m256i fy = _mm256_and_si256(Y, lo);
    const __m256i base = _mm256_mullo_epi32(_mm256_srai_epi32(Y, 15), pitch);
    const __m256i at = _mm256_add_epi32(base, _mm256_add_epi32(xi, xi));
    const __m256i pair = _mm256_add_epi32(base, _mm256_slli_epi32(_mm256_srli_epi32(xi, 1), 2));
    // Each gather reads 4 bytes at pixel xi, that is its luma in byte 0 and the next pixel's luma
    // in byte 2. As xi is at most the width less 2, the read ends within the row. The pair gathers
    // bring both chroma bytes, in bytes 1 and 3.
    const __m256i l0 = _mm256_i32gather_epi32(s0, at, 1), l1 = _mm256_i32gather_epi32(s1, at, 1);
    const __m256i c0 = _mm256_i32gather_epi32(s0, pair, 1), c1 = _mm256_i32gather_epi32(s1, pair, 1);
    const __m256i a0 = _mm256_and_si256(l0, ff), a2 = _mm256_and_si256(_mm256_srli_epi32(l0, 16), ff);
    const __m256i b0 = _mm256_and_si256(l1, ff), b2 = _mm256_and_si256(_mm256_srli_epi32(l1, 16), ff);
    const __m256i top = _mm256_add_epi32(_mm256_slli_epi32(a0, 15), _mm256_mullo_epi32(_mm256_sub_epi32(a2, a0), fx));
    const __m256i bottom = _mm256_add_epi32(_mm256_slli_epi32(b0, 15), _mm256_mullo_epi32(_mm256_sub_epi32(b2, b0), fx));
    const __m256i d = _mm256_sub_epi32(bottom, top);
    // The full product could need 38 bits. With d = -40000 and fy = 16384 the parts are -2 and
    // 25536, giving -32768 + 12768 = -20000, the same as the direct product shifted.
    const __m256i dfy = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(d, 15), fy),
                                         _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_and_si256(d, lo), fy), 15));
    const __m256i luma = _mm256_and_si256(_mm256_srai_epi32(_mm256_add_epi32(top, dfy), 15), ff);
    const __m256i u0 = _mm256_and_si256(_mm256_srli_epi32(c0, 8), ff), u1 = _mm256_and_si256(_mm256_srli_epi32(c1, 8), ff);
    const __m256i w0 = _mm256_srli_epi32(c0, 24), w1 = _mm256_srli_epi32(c1, 24);
    const __m256i u = _mm256_srai_epi32(_mm256_add_epi32(_mm256_slli_epi32(u0, 15), _mm256_mullo_epi32(_mm256_sub_epi32(u1, u0), fy)), 15);
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_slli_epi32(w0, 15), _mm256_mullo_epi32(_mm256_sub_epi32(w1, w0), fy)), 15);
    const __m256i odd = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(u, ff), 8),
                                        _mm256_or_si256(_mm256_slli_epi32(luma, 16), _mm256_slli_epi32(_mm256_and_si256(v, ff), 24)));
    // Even lanes keep just their luma in byte 0, and odd lanes carry chroma, luma, chroma in bytes
    // 1 to 3. Shifting the odd lane down by 32 bits and oring merges each pair into one 4-byte
    // group, which Low32 then collects.
    const __m256i m = _mm256_blend_epi32(luma, odd, 0xAA);
    const __m256i pairs = _mm256_or_si256(m, _mm256_srli_epi64(m, 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * (x + i)), Low32(pairs));
  }
  // Up to seven pixels are left when n is no multiple of eight.
  for (; i < n; ++i) PutInside(kMean ? Mean2(a[i], b[i]) : a[i], x + i, row);
}
#endif

// Evaluates the field at even columns of every second row and takes means between. Each row is
// written as soon as its positions are known, together with the row above it, whose positions are
// the means of this grid row and the previous one.
int32_t GridYuyv(MemArena* arena, const Field& f) {
  const ZfwPixelContext* c = f.c;
  // Both limits are made even so that whole chroma pairs are written. With left 11 and right 20
  // the limits are 14 and 16. Column xb is evaluated only as the right neighbour of the last mean
  // and is not written itself.
  const int32_t xa = (c->left + 3) & ~1, xb = (c->right - 3) & ~1;
  if (xb <= xa) return 0;
  const int32_t n = xb - xa + 1;
  auto* buf = static_cast<Pos*>(arena_alloc(arena, static_cast<size_t>(n) * 2 * sizeof(Pos)));
  if (buf == nullptr) return -1;
  Pos* prev = buf;
  Pos* cur = buf + n;
  bool first = true;
  const YuyvSampler sampler(c);
  GridField grid;
  const bool shared = grid.Init(arena, f, xa, 2, (xb - xa) / 2 + 1);
#ifdef ZFW_LANES
  // The lanes read the source by 32-bit offsets and write rows in another
  // order than the pixel loop: only for a source apart from the output.
  const int64_t srcBytes = static_cast<int64_t>(c->src_pitch) * (c->pic_h >> 15);
  const int64_t outBytes = static_cast<int64_t>(c->out_pitch) * c->out_h;
  const bool lanes = HasAvx2() && c->src_pitch > 0 && c->out_pitch > 0 && srcBytes < (int64_t{1} << 30) &&
                     (c->src + srcBytes <= c->out || c->out + outBytes <= c->src);
#endif
  for (int32_t y = c->top + 3; y <= c->bottom - 3; y += 2) {
    if (shared) {
      grid.Row(y);
#ifdef ZFW_LANES
      if (grid.HasLanes())
        grid.RowLanes(cur);
      else
#endif
        for (int32_t x = xa; x <= xb; x += 2) cur[x - xa] = grid.At((x - xa) / 2, x * 32768);
    } else {
      for (int32_t x = xa; x <= xb; x += 2) cur[x - xa] = Displace(f, x * 32768, y * 32768);
    }
    for (int32_t x = xa + 1; x < xb; x += 2) cur[x - xa] = Mean2(cur[x - xa - 1], cur[x - xa + 1]);
    // Checks the bounds once for the row instead of for each pixel. Row y - 1 is written too,
    // hence y >= 1. The last column written is xb - 1, so xb may equal the width.
    if (xa >= 0 && xb <= c->out_w && y >= 1 && y < c->out_h) {
#ifdef ZFW_LANES
      if (lanes) {
        sampler.RowLanes<false>(cur, nullptr, xa, xb - xa, y);
        if (!first) sampler.RowLanes<true>(cur, prev, xa, xb - xa, y - 1);
      } else
#endif
      for (int32_t x = xa; x < xb; ++x) {
        sampler.PutInside(cur[x - xa], x, y);
        if (!first) sampler.PutInside(Mean2(cur[x - xa], prev[x - xa]), x, y - 1);
      }
    } else {
      for (int32_t x = xa; x < xb; ++x) {
        sampler.Put(cur[x - xa], x, y);
        if (!first) sampler.Put(Mean2(cur[x - xa], prev[x - xa]), x, y - 1);
      }
    }
    first = false;
    Pos* swap = prev;
    prev = cur;
    cur = swap;
  }
  arena_free(arena, buf);
  return 0;
}

// Draws a region whose frame is turned by roll. The inset rectangle's corners are turned into the
// picture, the resulting quadrilateral is scanned row by row, and each pixel is taken into the
// frame, displaced there and turned back to find its source. Nothing is interpolated between
// positions.
int32_t TurnedScan(MemArena* arena, const Field& f) {
  const ZfwPixelContext* c = f.c;
  const int32_t W = c->pic_w >> 15, H = c->pic_h >> 15;
  const float cs = static_cast<float>(std::cos(c->roll * 0.017453292)), sn = static_cast<float>(std::sin(c->roll * 0.017453292));
  // Frame -> picture offset, as the rotation back out of the frame uses it.
  int32_t ox = 0, oy = 0;
  zfw::TurnedFrameOffset(cs, sn, c->frame_w, c->frame_h, W, H, ox, oy);
  const zfw::IntBox back = zfw::TurnedCornersBox(cs, sn, W, H, true);
  const int32_t pnx = back.left, pny = back.top;
  const float il = float((c->left + 3) & ~1), it = float(c->top + 3), ir = float((c->right - 3) & ~1),
              ib = float(c->bottom - 3);
  const float cx[4] = {il, ir, ir, il}, cy[4] = {it, it, ib, ib};
  fcx_point corner[4];
  const zfw::IntBox box = zfw::TurnedCorners(cs, sn, cx, cy, ox, oy, W, H, corner);
  const int32_t xmin = box.left, xmax = box.right, ymin = box.top, ymax = box.bottom;
  const int32_t bw = xmax - xmin > 0 ? xmax - xmin : 1;
  auto* span = static_cast<int32_t*>(arena_alloc(arena, static_cast<size_t>(bw) * (4 + 1) * sizeof(int32_t)));
  if (span == nullptr) return -1;
  const bool yuyv = c->format == ZFW_FORMAT_YUYV;
  for (int32_t y = ymin; y < ymax; ++y) {
    int32_t cross[4], n = 0;
    for (int k = 0; k < 4; ++k) {
      const fcx_point& pc = corner[k];
      // The previous corner, with index 0 wrapping to 3, so the loop visits all four edges.
      const fcx_point& pp = corner[(k + 3) & 3];
      // Each edge counts its lower end but not its upper one, so a corner joining two descending
      // edges gives one crossing instead of two. A level edge never passes the test, which also
      // keeps the division below from a zero divisor.
      if ((pc.y < y && y <= pp.y) || (pp.y < y && y <= pc.y)) {
        int32_t x = pc.x + (y - pc.y) * (pp.x - pc.x) / (pp.y - pc.y);
        int32_t j = n++;
        // Insertion in ascending order. The span loop takes the crossings in pairs, entry and
        // exit, and relies on this order.
        while (j > 0 && cross[j - 1] > x) {
          cross[j] = cross[j - 1];
          --j;
        }
        cross[j] = x;
      }
    }
    for (int32_t k = 0; k + 1 < n; k += 2) {
      const int32_t a = cross[k] < xmin ? xmin : cross[k], e = cross[k + 1] > xmax ? xmax : cross[k + 1];
      for (int32_t x = a; x < e; ++x) {
        // Turns the picture pixel into the frame and rounds to the nearest frame pixel. The pairs
        // and the border are given in frame coordinates, so Displace needs the position in that
        // form.
        const int32_t xf = static_cast<int32_t>(std::floor(cs * x + sn * y + 0.5)) - pnx;
        const int32_t yf = static_cast<int32_t>(std::floor(-sn * x + cs * y + 0.5)) - pny;
        const int32_t half = yuyv ? 0 : 16384;
        const Pos d = Displace(f, xf * 32768 + half, yf * 32768 + half);
        fcx_point p{d.x, d.y};
        ZFW_RotateFromFrame(W, H, c->frame_w, c->frame_h, c->roll, &p, 1, nullptr, 1);
        Put(c, Pos{p.x, p.y}, x, y);
      }
    }
  }
  arena_free(arena, span);
  return 0;
}

}  // namespace

extern "C" {

int32_t ZFW_BorderWeight(const ZfwPixelContext* c, int32_t x, int32_t y) {
  const int32_t d[4] = {(x - c->qleft) >> 15, (c->qright - x) >> 15, (y - c->qtop) >> 15, (c->qbottom - y) >> 15};
  // The constant keeps the divisor positive away from the edges and makes the pull fade with
  // distance. A lone point 128 pixels away weighs 2048, which against 2052 leaves about half of
  // its move. GridField::Row uses the same number.
  int32_t b = 2052;
  for (int32_t v : d)
    if (v >= 0 && v < 256) b += ZfwBorderTable[v];
  return b;
}

void ZFW_SampleRgb(const ZfwPixelContext* c, int32_t X, int32_t Y, int32_t col, int32_t row) {
  uint8_t* o = c->out + static_cast<int64_t>(row) * c->out_pitch + 3 * col;
  // In the outermost pixel band the nearest pixel is copied. For positions outside the picture
  // nothing is written, so the output keeps what it held.
  if (X < 32768 || X >= c->pic_w - 32768 || Y < 32768 || Y >= c->pic_h - 32768) {
    if (X >= 0 && X < c->pic_w && Y >= 0 && Y < c->pic_h)
      std::memcpy(o, c->src + static_cast<int64_t>(Y >> 15) * c->src_pitch + 3 * (X >> 15), 3);
    return;
  }
  // Pixel centres lie at half positions. At the centre of pixel 10 fx is 0 and lx is 10, so the
  // pixel itself comes back unblended.
  const int32_t fx = (X - 16384) & 32767, fy = (Y - 16384) & 32767;
  const int32_t lx = (X - 16384) >> 15, rx = (X + 16384) >> 15, ty = (Y - 16384) >> 15, by = (Y + 16384) >> 15;
  const int32_t w11 = static_cast<int32_t>((static_cast<int64_t>(fx) * fy) >> 15);
  // The other weights are derived from the floored w11, so the four add up to exactly 32768 and an
  // even colour passes through unchanged.
  const int32_t w10 = fx - w11, w01 = fy - w11, w00 = 32768 - fx - fy + w11;
  const uint8_t* r0 = c->src + static_cast<int64_t>(ty) * c->src_pitch;
  const uint8_t* r1 = c->src + static_cast<int64_t>(by) * c->src_pitch;
  for (int k = 0; k < 3; ++k)
    o[k] = static_cast<uint8_t>((r0[3 * lx + k] * w00 + r0[3 * rx + k] * w10 + r1[3 * lx + k] * w01 + r1[3 * rx + k] * w11) >> 15);
}

// row points to the start of the output row and col must lie within it, which Put has checked.
// YuyvSampler::PutInside computes the same values in 32 bits, so a change to the sampling belongs
// in both.
void ZFW_SampleYuyv(const ZfwPixelContext* c, int32_t X, int32_t Y, uint8_t* row, int32_t col) {
  if (X > 32767 && X < c->pic_w - 32768 && Y > 32767 && Y < c->pic_h - 32768) {
    const int32_t xi = X >> 15, yi = Y >> 15, fx = X & 32767, fy = Y & 32767;
    const uint8_t* r0 = c->src + static_cast<int64_t>(yi) * c->src_pitch;
    const uint8_t* r1 = r0 + c->src_pitch;
    const int64_t top = r0[2 * xi] * 32768 + static_cast<int64_t>(r0[2 * xi + 2] - r0[2 * xi]) * fx;
    const int64_t bottom = r1[2 * xi] * 32768 + static_cast<int64_t>(r1[2 * xi + 2] - r1[2 * xi]) * fx;
    row[2 * col] = static_cast<uint8_t>((top + (((bottom - top) * fy) >> 15)) >> 15);
    if ((col & 1) != 0) {
      const int32_t pair = (xi & ~1) * 2;
      for (int k = 1; k <= 3; k += 2) {
        const int64_t v = (r0[pair + k] * 32768 + static_cast<int64_t>(r1[pair + k] - r0[pair + k]) * fy) >> 15;
        row[2 * col - 2 + k] = static_cast<uint8_t>(v);
      }
    }
    return;
  }
  const int32_t lx = c->pic_w - 32768, ly = c->pic_h - 32768;
  X = X < 0 ? 0 : X > lx ? lx : X;
  Y = Y < 0 ? 0 : Y > ly ? ly : Y;
  const uint8_t* r0 = c->src + static_cast<int64_t>(Y >> 15) * c->src_pitch;
  const int32_t xi = X >> 15;
  row[2 * col] = r0[2 * xi];
  if ((col & 1) != 0) {
    const int32_t pair = (xi & ~1) * 2;
    row[2 * col - 1] = r0[pair + 1];
    row[2 * col + 1] = r0[pair + 3];
  }
}

// Turns the region's pair lists into working arrays, picks the scan and frees the arrays again.
// Returns 1 after a scan, -1 when the scan ran out of memory, and 0 when the working arrays could
// not be had and nothing was drawn.
int32_t ZFW_FieldWarp(MemArena* arena, ZfwPixelContext* c, const ZfwWarpRegion* r) {
  Field f{c, nullptr, 0, nullptr, 0};
  for (const ZfwPointPair* p = r->points; p != nullptr; p = p->next) ++f.npoints;
  for (const ZfwLinePair* p = r->lines; p != nullptr; p = p->next) ++f.nlines;
  if (f.npoints > 0) f.points = static_cast<WorkPoint*>(arena_alloc(arena, f.npoints * sizeof(WorkPoint)));
  if (f.nlines > 0) f.lines = static_cast<WorkLine*>(arena_alloc(arena, f.nlines * sizeof(WorkLine)));
  if ((f.npoints > 0 && f.points == nullptr) || (f.nlines > 0 && f.lines == nullptr)) {
    arena_free(arena, f.points);
    arena_free(arena, f.lines);
    return 0;
  }
  int32_t i = 0;
  for (const ZfwPointPair* p = r->points; p != nullptr; p = p->next, ++i)
    f.points[i] = WorkPoint{p->x0 * 32768, p->y0 * 32768, p->x1 * 32768, p->y1 * 32768, p->x0 - p->x1, p->y0 - p->y1};
  i = 0;
  for (const ZfwLinePair* p = r->lines; p != nullptr; p = p->next, ++i) {
    WorkLine& l = f.lines[i];
    l.x0 = p->x0 * 32768;
    l.y0 = p->y0 * 32768;
    l.x2 = p->x2 * 32768;
    l.y2 = p->y2 * 32768;
    l.x3 = p->x3 * 32768;
    l.y3 = p->y3 * 32768;
    l.dsx = p->x1 - p->x0;
    l.dsy = p->y1 - p->y0;
    const int32_t l1 = ZFW_Hypot((p->x1 - p->x0) * 32768, (p->y1 - p->y0) * 32768);
    l.nsx = ZFW_FixDiv((p->y0 - p->y1) * 32768, l1);
    l.nsy = ZFW_FixDiv((p->x1 - p->x0) * 32768, l1);
    const int32_t gx = (p->x3 - p->x2) * 32768, gy = (p->y3 - p->y2) * 32768;
    // The components lose 3 bits before squaring, which makes q 512 times the squared length in
    // pixels. It fits 32 bits for target lines shorter than 2048 pixels. The later shifts by 2
    // and, in AddLines, by 4 bring the projection to Q15.
    const int64_t hx = gx >> 3, hy = gy >> 3;
    const int32_t q = static_cast<int32_t>(((hx * hx) >> 15) + ((hy * hy) >> 15));
    l.ptx = ZFW_FixDiv(gx, q) >> 2;
    l.pty = ZFW_FixDiv(gy, q) >> 2;
    const int32_t l2 = ZFW_Hypot(gx, gy);
    l.ntx = ZFW_FixDiv(-gy, l2);
    l.nty = ZFW_FixDiv(gx, l2);
  }
  int32_t drawn;
  // A turned region goes through the pixel scan in either format, since the grid scans assume that
  // region and picture axes agree.
  if (c->roll != 0)
    drawn = TurnedScan(arena, f);
  else if (c->format == ZFW_FORMAT_YUYV)
    drawn = GridYuyv(arena, f);
  else
    drawn = GridRgb(arena, f);
  arena_free(arena, f.points);
  arena_free(arena, f.lines);
  return drawn < 0 ? -1 : 1;
}

// Shades the luma inside three polygons, given by the source ends of the first 18 point pairs, six
// to a polygon. The masks are filled and blurred first, and the output is touched only if all of
// that succeeded. Returns 0 when done or not applicable, and -1 on failure.
int32_t ZFW_NoseShading(MemArena* arena, ZfwPixelContext* c, const ZfwWarpRegion* r) {
  if (c->format != ZFW_FORMAT_YUYV) return 0;
  fcx_point pts[18];
  int32_t n = 0;
  for (const ZfwPointPair* p = r->points; p != nullptr && n < 18; p = p->next) pts[n++] = {p->x0, p->y0};
  if (n < 18) return 0;
  LiRect rect = r->rect;
  const int32_t W = c->pic_w >> 15, H = c->pic_h >> 15;
  if (c->roll != 0) {
    int32_t tw = 0, th = 0;
    ZFW_RotateToFrame(c->frame_w, c->frame_h, &rect, 1, c->roll, pts, 18, &tw, &th);
    // The turned frame is larger than the picture and centred on it, so half the excess is taken
    // off. Rectangle and points must move together.
    const int32_t sx = (tw - W) / 2, sy = (th - H) / 2;
    rect.left -= sx;
    rect.right -= sx;
    rect.top -= sy;
    rect.bottom -= sy;
    for (fcx_point& p : pts) {
      p.x -= sx;
      p.y -= sy;
    }
  }
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (w <= 0 || h <= 0) return 0;
  const int32_t stride = (w + 3) & ~3;
  const size_t bytes = static_cast<size_t>(stride) * h;
  auto* m1 = static_cast<uint8_t*>(arena_alloc(arena, bytes));
  auto* m2 = static_cast<uint8_t*>(arena_alloc(arena, bytes));
  auto* cross = static_cast<int32_t*>(arena_alloc(arena, static_cast<size_t>(w + 1) * sizeof(int32_t)));
  int32_t result = 0;
  if (m1 == nullptr || m2 == nullptr || cross == nullptr) {
    result = -1;
  } else {
    std::memset(m1, 0, bytes);
    std::memset(m2, 0, bytes);
    // From here the points are relative to the rectangle, as the masks are.
    for (fcx_point& p : pts) {
      p.x -= rect.left;
      p.y -= rect.top;
    }
    for (int poly = 0; poly < 3; ++poly) {
      const fcx_point* q = pts + 6 * poly;
      LiRect bb{q[0].x, q[0].y, q[0].x, q[0].y};
      for (int k = 1; k < 6; ++k) {
        bb.left = q[k].x < bb.left ? q[k].x : bb.left;
        bb.right = q[k].x > bb.right ? q[k].x : bb.right;
        bb.top = q[k].y < bb.top ? q[k].y : bb.top;
        bb.bottom = q[k].y > bb.bottom ? q[k].y : bb.bottom;
      }
      bb.left = bb.left < 0 ? 0 : bb.left;
      bb.top = bb.top < 0 ? 0 : bb.top;
      bb.right = bb.right > w ? w : bb.right;
      bb.bottom = bb.bottom > h ? h : bb.bottom;
      // The first polygon has a mask of its own and the other two share one, because the two masks
      // get different tone curves.
      ZFW_FillPolygon(poly == 0 ? m1 : m2, stride, &bb, q, 6, cross, 255, 255);
    }
    const int32_t d = c->bridge / 3;
    if (ZFW_BoxBlur(arena, m1, w, h, stride, d) != 0 || ZFW_BoxBlur(arena, m2, w, h, stride, d) != 0) result = -1;
  }
  if (result == 0) {
    uint8_t t1[256], t2[256];
    // The two curves get amounts of opposite sign: a level of 25 gives 20 for the first mask and
    // -15 for the second.
    ZFW_ToneCurve(40 * c->level6 / 50, 0, t1);
    ZFW_ToneCurve(-30 * c->level6 / 50, 0, t2);
    // The second pass reads what the first wrote, so where the blurred masks overlap both curves
    // act, one after the other.
    for (int pass = 0; pass < 2; ++pass) {
      const uint8_t* m = pass == 0 ? m1 : m2;
      const uint8_t* t = pass == 0 ? t1 : t2;
      for (int32_t i = 0; i < h; ++i) {
        const int32_t y = rect.top + i;
        if (y < 0 || y >= H) continue;
        uint8_t* row = c->out + static_cast<int64_t>(y) * c->out_pitch;
        for (int32_t j = 0; j < w; ++j) {
          const int32_t x = rect.left + j, v = m[i * stride + j];
          // Pixels outside the mask have to be skipped, not blended: with v at 0 the formula would
          // turn a luma of 200 into 255 * 200 >> 8 = 199.
          if (v == 0 || x < 0 || x >= W) continue;
          const int32_t Y = row[2 * x];
          row[2 * x] = static_cast<uint8_t>((t[Y] * v + (255 - v) * Y) >> 8);
        }
      }
    }
  }
  arena_free(arena, m1);
  arena_free(arena, m2);
  arena_free(arena, cross);
  return result;
}

}  // extern "C"

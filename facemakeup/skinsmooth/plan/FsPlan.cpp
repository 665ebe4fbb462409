/*
 * Smooths one skin region of the working mask into dst. fsSmoothComponent picks the pyramid depth
 * from divisor and area, fills the level table and has fsNextBand cut the region into row bands
 * that fit a fixed budget. Each band goes to fsSmoothBand, or to fsSmoothBandHalf for luma alone
 * at half size; both build a pyramid, run fsProcessLevels and write dst last. Mask boxes are in
 * mask pixels and become image pixels when multiplied by the divisor. An error ends the loop with
 * earlier bands already stored.
 */
#include "plan/FsPlan.h"

#include "pyramid/FsPasses.h"

namespace {

inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// Turns a luma sample count into a chroma one by the format's top three bits: 1000 becomes 2000,
// 1000 or 500.
inline int32_t ChromaFactor(int32_t x, LiFormat f) {
  const uint32_t top = f & 0xE0000000u;
  if (top == 0) return 2 * x;
  if (top == 0x20000000u) return x;
  return x / 2;
}

int32_t InnerWidth(const LiBlock& b) { return b.width - b.margin_left - b.margin_right; }
int32_t InnerHeight(const LiBlock& b) { return b.height - b.margin_top - b.margin_bottom; }

// Weight plane of one band: the band box plus 4 pixels on each side, so the box corner lies at
// column 4, row 4.
struct Weights {
  uint8_t* pixels;
  int32_t pitch, width, height;
};

// W = min((g x mask) >> 8, 255) over the band box widened by 4, clipped.
void LevelWeights(const LiMask* band, int32_t L, int32_t j, int32_t A, Weights* W, int32_t v2) {
  // Rows are the pyramid depth, columns the level. Depth 4, level 1 without v2 gives 12, so with A
  // = 256 a mask value of 255 becomes a weight of 12 x 255 >> 8 = 11.
  static const int32_t kU[5][4] = {{0, 0, 0, 0}, {2, 0, 0, 0}, {4, 4, 0, 0}, {4, 8, 4, 0}, {4, 12, 8, 4}};
  static const int32_t kU2[5][4] = {{0, 0, 0, 0}, {2, 0, 0, 0}, {4, 10, 0, 0}, {6, 10, 4, 0}, {6, 6, 8, 4}};
  const int32_t u = (v2 ? kU2 : kU)[Min(Max(L, 0), 4)][j & 3];
  const int32_t g = u * A / 256;
  const LiRect& b = band->box;
  const int32_t x0 = Max(b.left - 4, 0), y0 = Max(b.top - 4, 0);
  const int32_t x1 = Min(b.right + 4, band->width), y1 = Min(b.bottom + 4, band->height);
  if (x0 >= x1 || y0 >= y1) return;
  liPlaneGainOffset(band->pixels + y0 * band->pitch + x0, band->pitch, LI_BLOCK_U8,
                    W->pixels + (y0 - b.top + 4) * W->pitch + (x0 - b.left + 4), W->pitch, LI_BLOCK_U8, x1 - x0,
                    y1 - y0, 0, g);
}

}  // namespace

extern "C" {

// L is the strength in percent, n the depth. fsProcessLevels keeps 256 minus the s value of the
// old sample, the b values are detail gains with 256 as unity, and each byte of a codes word
// serves one level, level 0 lowest.
void fsLevelTable(FsLevelTable* t, int32_t n, int32_t L, int32_t v1, int32_t v2) {
  for (int k = 0; k < 4; ++k) {
    t->luma_a[k] = t->chroma_a[k] = 256;
    // Coarser levels rise four times as fast: L = 20 gives 51 and 204, keeping 205/256 and 52/256,
    // and from L = 25 on they keep nothing.
    t->chroma_s[k] = k == 0 ? L * 256 / 100 : L * 1024 / 100;
    t->luma_s[k] = k == 0 ? L * 256 / 100 : L * 1024 / 100;
  }
  for (int k = 0; k < 3; ++k) t->chroma_b[k] = 256;
  if (v2) {
    if (n == 4) {
      t->luma_s[0] = t->luma_s[1] = L * 256 / 100;
      t->luma_s[2] = t->luma_s[3] = (2 * L) * 256 / 100;
    } else if (n == 3) {
      t->luma_s[0] = L * 256 / 100;
      t->luma_s[1] = t->luma_s[2] = (3 * L / 2) * 256 / 100;
      t->luma_s[3] = L * 1024 / 100;
    } else {
      t->luma_s[0] = t->luma_s[1] = L * 256 / 100;
      t->luma_s[2] = t->luma_s[3] = L * 1024 / 100;
    }
    t->luma_b[0] = (L / 10 + 100) * 256 / 100;
    t->luma_b[1] = t->luma_b[2] = (L / 2 + 100) * 256 / 100;
    if (n == 1) {
      t->luma_codes = 0x20202020u;
      t->chroma_codes = 0x20202020u;
    } else if (n <= 3) {
      t->luma_codes = 0x20202020u;
      t->chroma_codes = 0x20202000u;
    } else {
      t->luma_codes = L > 50 ? 0x20202020u : 0x20202000u;
      t->chroma_codes = 0x20202500u;
    }
    return;
  }
  for (int k = 0; k < 3; ++k) t->luma_b[k] = 320;
  // In a code byte a zero high nibble skips the texture pass, bit 0 adds flattening of quiet
  // blocks and bit 2 drops the search among neighbours. At n = 4 with v1, level 0 is skipped,
  // level 1 only flattens, level 2 does both and level 3 only averages neighbours.
  switch (n) {
    case 1: t->luma_codes = 0x20; break;
    case 2: t->luma_codes = 0x2000; break;
    case 3: t->luma_codes = v1 ? 0x202500u : 0x202100u; break;
    default: t->luma_codes = v1 ? 0x20212500u : 0x212100u; break;
  }
  if (L > 60 && n >= 2) t->luma_codes |= 0x25;
  t->chroma_codes = 0x100;
  for (int k = 0; k < 3; ++k) {
    const uint32_t code = (t->luma_codes >> (8 * k)) & 0xFF;
    // Detail is raised to 320/256 only at levels that average neighbours; skipped or merely
    // flattened levels, and zero strength, keep unity gain.
    if (code == 0 || code == 0x25 || L == 0) t->luma_b[k] = 256;
  }
}

int32_t fsBandCost(const int32_t size[2], int32_t n, int32_t m, int32_t dx, int32_t dy, int32_t v1mask, int32_t half,
                   uint32_t luma_codes, uint32_t chroma_codes, LiFormat f) {
  const int64_t w = size[0], h = size[1];
  // The 128 covers a margin of 64 on both sides, the widest fsSmoothBand asks for. A 512 x 256
  // band counts 640 x 384 = 245760 at level 0 and 320 x 192 = 61440 at level 1.
  auto S = [&](int32_t i) { return ((w + 128) >> i) * ((h + 128) >> i); };
  const int64_t K = int64_t{liAlign4(static_cast<int32_t>(w / dx + 8))} * (h / dy + 8);
  int64_t sum = 0;
  const bool half_ok = half && (LI_PLANAR(f) || f == LI_YUYV || f == LI_YVYU_SWAP);
  if (half_ok) {
    // In place of level 0 this counts the blend mask of fsSmoothBandHalf: one value per 2^(n - 1)
    // image pixels each way with the edge limit, else one per mask pixel. n must be at least 1.
    int64_t start = v1mask ? (w * h) >> (2 * n - 2) : (w * h) / (int64_t{dx} * dy);
    sum += start < 0 ? 0 : start;
    for (int32_t i = 1; i < n; ++i) sum += S(i);
  } else {
    for (int32_t i = 0; i < n; ++i) sum += S(i);
    for (int32_t i = 0; i < m; ++i) sum += ChromaFactor(static_cast<int32_t>(S(i)), f);
  }
  for (int32_t k = 0; k < n && k < 4; ++k)
    if ((luma_codes >> (8 * k)) & 0xFF) sum += K;
  for (int32_t k = 0; k < m && k < 4; ++k)
    if ((chroma_codes >> (8 * k)) & 0xFF) sum += ChromaFactor(static_cast<int32_t>(K), f);
  sum += 0x4000;
  return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

// Joins rows from the cursor on until their bounding box would cost too much, and returns 0 once
// no skin row is left. Rows without skin do not end a band; a later skin row stretches the box
// over them.
int32_t fsNextBand(const LiMask* region, FsBand* band, int32_t n, int32_t m, int32_t dx, int32_t dy, int32_t v1mask,
                   int32_t half, uint32_t luma_codes, uint32_t chroma_codes, LiFormat f) {
  const LiRect& box = region->box;
  bool joined = false;
  LiRect r = {0, -1, 0, 0};
  int32_t y = band->cursor;
  for (; y < box.bottom; ++y) {
    const uint8_t* row = region->pixels + y * region->pitch;
    int32_t xmin = -1, xmax = -1;
    for (int32_t x = box.left; x < box.right; ++x)
      if (row[x] > 64) {
        if (xmin < 0) xmin = x;
        xmax = x;
      }
    if (xmin < 0) continue;
    const LiRect cand = joined ? LiRect{Min(r.left, xmin), r.top, Max(r.right, xmax), y} : LiRect{xmin, y, xmax, y};
    const int32_t size[2] = {(cand.right - cand.left + 1) * dx, (cand.bottom - cand.top + 1) * dy};
    // Tested before the row is taken, so a rejected row opens the next band. At n = 1, m = 0,
    // divisor 1, one code and half off, 1000 pixels of width cost 2136 h + 168832 for h rows,
    // which allows 1332 rows.
    if (fsBandCost(size, n, m, dx, dy, v1mask, half, luma_codes, chroma_codes, f) + 0x20000 > 0x300000) {
      // A single row over the budget is treated as a band of its own, so
      // the rest of the region is not left unchanged.
      if (!joined) {
        r = cand;
        joined = true;
        ++y;
      }
      break;
    }
    r = cand;
    joined = true;
  }
  if (!joined) {
    band->cursor = box.bottom;
    return 0;
  }
  // While joining, r has inclusive edges; callers get exclusive right and bottom. The cursor
  // follows the last accepted row, not y, so a rejected row is scanned again.
  band->r = {r.left, r.top, r.right + 1, r.bottom + 1};
  band->cursor = r.bottom + 1;
  return 1;
}

// 256 leaves the mask unchanged, less scales it and more adds gain - 256: a value of 100 becomes
// 50 at gain 128 and 228 at gain 384. src and dst may be the same mask.
void liMaskGain(const LiMask* src, LiMask* dst, int32_t gain) {
  if (src != dst && src->pixels != dst->pixels) {
    for (int32_t y = src->box.top; y < src->box.bottom; ++y)
      for (int32_t x = src->box.left; x < src->box.right; ++x)
        dst->pixels[y * dst->pitch + x] = src->pixels[y * src->pitch + x];
    dst->box = src->box;
  }
  if (gain == 256) return;
  const LiRect& b = dst->box;
  for (int32_t y = b.top; y < b.bottom; ++y) {
    uint8_t* row = dst->pixels + y * dst->pitch;
    int32_t first = -1, last = -1;
    // The gain covers each row from its first to its last value above 1. When it adds, zeros
    // inside that span rise too, while pixels outside it stay.
    for (int32_t x = b.left; x < b.right; ++x)
      if (row[x] > 1) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    for (int32_t x = first; x <= last; ++x) {
      const int32_t v = row[x];
      if (gain < 256) {
        if (v) row[x] = static_cast<uint8_t>(v * gain / 256);
      } else if (v != 255) {
        row[x] = static_cast<uint8_t>(Min(v + gain - 256, 255));
      }
    }
  }
}

// Enlarges the mask to the grid of c and lowers it where c has edges. sx and sy are output pixels
// per mask pixel, rounded down to powers of two.
void fsEdgeLimitMask(uint8_t* out, int32_t op, const uint8_t* mask, int32_t mp, int32_t sx, int32_t sy,
                     const uint8_t* c, int32_t cp, int32_t w, int32_t h) {
  int32_t hx = 0, hy = 0;
  while ((1 << (hx + 1)) <= sx) ++hx;
  while ((1 << (hy + 1)) <= sy) ++hy;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) out[y * op + x] = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t v = mask[(y >> hy) * mp + (x >> hx)];
      if (y == 0 || x == 0 || y == h - 1 || x == w - 1) {
        out[y * op + x] = static_cast<uint8_t>(v);
        continue;
      }
      if (v <= 32) continue;
      auto C = [&](int32_t xx, int32_t yy) { return static_cast<int32_t>(c[yy * cp + xx]); };
      const int32_t gx = 2 * (C(x - 1, y) - C(x + 1, y)) + C(x - 1, y - 1) + C(x - 1, y + 1) - C(x + 1, y - 1) -
                         C(x + 1, y + 1);
      const int32_t gy = 2 * (C(x, y - 1) - C(x, y + 1)) + C(x - 1, y - 1) + C(x + 1, y - 1) - C(x - 1, y + 1) -
                         C(x + 1, y + 1);
      // A vertical edge with a step of 20 between the left and right columns gives |gx| = 4 x 20 =
      // 80 and a limit of 175; a step of 64 gives 0.
      const int32_t lim = Max(0, 255 - (gx < 0 ? -gx : gx) - (gy < 0 ? -gy : gy));
      out[y * op + x] = static_cast<uint8_t>(Min(v, lim));
    }
}

// Treats and rebuilds each plane in place, coarsest level first, because the expansion to level j
// needs the finished level j + 1. Luma is treated after each rebuild; chroma is treated in its
// detail before the rebuild, and as a level only at the coarsest.
int32_t fsProcessLevels(MemArena* arena, LiPyramidSet* set, const LiMask* band, int32_t d, const FsLevelTable* t) {
  const int32_t bw = band->box.right - band->box.left, bh = band->box.bottom - band->box.top;
  Weights W{nullptr, liAlign4(bw + 8), bw + 8, bh + 8};
  W.pixels = static_cast<uint8_t*>(liAlloc(arena, W.pitch * W.height));
  if (!W.pixels) return LI_ERR_MEMORY;
  liMemSet(W.pixels, 0, W.pitch * W.height);
  int32_t rc = LI_OK;
  const LiBlock& base = set->pyramids[0].level[0];
  for (int32_t p = 0; p < set->count && rc == LI_OK; ++p) {
    LiPyramid* pyr = &set->pyramids[p];
    const int32_t L = pyr->levels;
    const bool luma = p == 0;
    const int32_t* A = luma ? t->luma_a : t->chroma_a;
    const int32_t* S = luma ? t->luma_s : t->chroma_s;
    const int32_t* B = luma ? t->luma_b : t->chroma_b;
    const uint32_t codes = luma ? t->luma_codes : t->chroma_codes;
    for (int32_t j = L - 1; j >= 0 && rc == LI_OK; --j) {
      FsLevelContext c{};
      c.keep = S[j] < 256 ? 256 - S[j] : 0;
      c.plane = p;
      c.level = j;
      c.levels = L;
      c.code = static_cast<int32_t>((codes >> (8 * j)) & 0xFF);
      c.variant2 = t->variant2;
      c.weights = W.pixels;
      c.weights_pitch = W.pitch;
      c.weights_width = W.width;
      c.weights_height = W.height;
      const int32_t bw0 = Max(InnerWidth(base), 1), bh0 = Max(InnerHeight(base), 1);
      // Samples of this plane per weight pixel. A chroma plane half as wide as luma, with d = 8,
      // gives 4 at level 0 and 2 at level 1.
      c.scale_x = (InnerWidth(pyr->level[0]) * d / bw0) >> j;
      c.scale_y = (InnerHeight(pyr->level[0]) * d / bh0) >> j;
      // The levels share one weight plane, so it is refilled for each. With code 0 it holds old
      // values, but fsTexturePass returns before reading them.
      if (c.code) LevelWeights(band, L, j, A[j], &W, t->variant2);
      if (j < L - 1) {
        if ((rc = fsBlockGain(&pyr->detail[j], B[j])) != LI_OK) break;
        if (!luma) {
          c.coarse = nullptr;
          if ((rc = fsTexturePass(arena, &pyr->detail[j], &c)) != LI_OK) break;
        }
        if ((rc = fsExpandLevel(arena, &pyr->level[j], &pyr->detail[j], &pyr->level[j + 1])) != LI_OK) break;
      }
      if (luma || j == L - 1) {
        // Mask values with bit 1 set get twice the weight, capped at 255; the 4 skips the plane's
        // border.
        if (t->variant2) {
          for (int32_t y = band->box.top; y < band->box.bottom; ++y)
            for (int32_t x = band->box.left; x < band->box.right; ++x)
              if (band->pixels[y * band->pitch + x] & 2) {
                uint8_t& w = W.pixels[(y - band->box.top + 4) * W.pitch + (x - band->box.left + 4)];
                w = static_cast<uint8_t>(Min(2 * w, 255));
              }
        }
        c.coarse = j < L - 1 ? &pyr->level[j + 1] : nullptr;
        rc = fsTexturePass(arena, &pyr->level[j], &c);
      }
    }
  }
  liFree(arena, W.pixels);
  return rc;
}

int32_t fsSmoothBand(MemArena* arena, const LiImage* dst, const LiImage* src, LiMask* band, int32_t d,
                     const FsPlan* plan) {
  const int32_t n = plan->n, m = plan->m;
  if (Max(n, m) <= 0) return LI_OK;
  if (src->width != dst->width || src->height != dst->height) return LI_ERR_ARGUMENT;
  const LiFormat f = static_cast<LiFormat>(src->format);
  const int32_t planes = m > 0 ? LI_SAMPLES(f) : 1;
  int32_t x0, x1;
  if (f == LI_Y8U4V4 || planes > 1) {
    // Rounds the band inward to multiples of 8: with d = 4, mask columns 3 to 9 span 12 to 36 and
    // shrink to 16 to 32. A band too narrow for this vanishes and stays unsmoothed.
    x0 = (band->box.left * d + 7) & ~7;
    x1 = (band->box.right * d) & ~7;
  } else {
    x0 = (band->box.left * d + 3) & ~3;
    x1 = (band->box.right * d) & ~3;
  }
  const int32_t y0 = band->box.top * d, y1 = band->box.bottom * d;
  if (x0 >= x1 || y0 >= y1) return LI_OK;
  band->box = {x0 / d, band->box.top, x1 / d, band->box.bottom};
  const int32_t iw = static_cast<int32_t>(src->width), ih = static_cast<int32_t>(src->height);
  // Doubles with each added level, from 8 at one level to 64 at four, so 8 remain after the
  // halvings down to the coarsest.
  const int32_t outer_m = 8 << (Max(n, m) - 1);
  const LiRect inner = {8, 8, 8, 8}, outer = {outer_m, outer_m, outer_m, outer_m};
  const int32_t size[2] = {x1 - x0, y1 - y0};
  LiPyramidSet set{};
  int32_t rc = liPyramidSetCreate(arena, &set, f, iw, ih, size, &outer, &inner, n, m, 1);
  if (rc == LI_OK) {
    set.count = Min(set.count, planes);
    liPyramidSetSetRoi(&set, x0, y0, x1 - x0, y1 - y0, iw, ih);
    rc = liPyramidSetImage(&set, src, 1);
    if (rc == LI_OK) rc = liPyramidSetDecompose(arena, &set);
    if (rc == LI_OK) rc = fsProcessLevels(arena, &set, band, d, plan->table);
    if (rc == LI_OK) rc = liPyramidSetImage(&set, dst, 0);
  }
  liPyramidSetRelease(arena, &set);
  return rc;
}

int32_t fsSmoothComponent(MemArena* arena, const LiImage* src, LiMask* region, const FsSwitches* sw,
                          const LiImage* dst) {
  const int32_t d = sw->divisor;
  const int64_t a = int64_t{region->box.right - region->box.left} * (region->box.bottom - region->box.top) * d * d;
  auto* plan = static_cast<FsPlan*>(liAlloc(arena, static_cast<int32_t>(sizeof(FsPlan))));
  auto* table = static_cast<FsLevelTable*>(liAlloc(arena, static_cast<int32_t>(sizeof(FsLevelTable))));
  if (!plan || !table) {
    liFree(arena, plan);
    liFree(arena, table);
    return LI_ERR_MEMORY;
  }
  liMemSet(table, 0, static_cast<int32_t>(sizeof(FsLevelTable)));
  // The depth is the bit length of the divisor, at most 4: d = 4 gives 3, d = 8 gives 4.
  int32_t n = 0;
  for (int32_t v = d; v > 0; v >>= 1) ++n;
  n = Min(n, 4);
  if (sw->depth_limit) {
    // Small regions get shallower pyramids: a 20 x 20 box at d = 8 covers 25600 image pixels and
    // stops at two levels.
    if (a <= 8192)
      n = Min(n, 1);
    else if (a <= 32768)
      n = Min(n, 2);
    else if (a <= 131072)
      n = Min(n, 3);
  }
  fsLevelTable(table, n, sw->strength, sw->variant1_table, sw->variant2_table);
  table->variant2 = sw->variant2_table;
  const LiFormat f = static_cast<LiFormat>(src->format);
  plan->table = table;
  plan->n = n;
  plan->m = sw->chroma ? n : 0;
  if (!sw->chroma) table->chroma_codes = 0;
  // Formats with a nonzero top field get one chroma level less than luma. The next test also turns
  // the -1 left with chroma off into 0.
  if (f & 0xE0000000u) plan->m -= 1;
  if (plan->m < 1) plan->m = 0;
  // Strength 50 is unity, 25 gives 128 and 75 gives 384. Only the half-resolution path applies it.
  plan->mask_gain = sw->strength * 256 / 50;
  plan->variant1_mask = sw->variant1_mask;
  plan->half_resolution = sw->half_resolution;
  plan->variant2_table = sw->variant2_table;
  int32_t rc = LI_OK;
  if (region->box.right > region->box.left && region->box.bottom > region->box.top) {
    FsBand band{{0, -1, 0, 0}, region->box.top};
    LiMask copy{};
    rc = liMaskCreate(arena, &copy, region->width, region->height);
    while (rc == LI_OK && fsNextBand(region, &band, plan->n, plan->m, d, d, plan->variant1_mask,
                                     plan->half_resolution, table->luma_codes, table->chroma_codes, f)) {
      // Both band smoothers rewrite the box of the mask they receive, so each band gets a copy and
      // region keeps the box that fsNextBand scans.
      liCopyRows(copy.pixels, copy.pitch, region->pixels, region->pitch, region->width, region->height);
      copy.box = band.r;
      if (plan->half_resolution && plan->n > 1)
        rc = fsSmoothBandHalf(arena, dst, src, &copy, d, plan);
      else
        rc = fsSmoothBand(arena, dst, src, &copy, d, plan);
    }
    liMaskRelease(arena, &copy);
  }
  liFree(arena, table);
  liFree(arena, plan);
  return rc;
}

}  // extern "C"

extern "C" {

int32_t fsSmoothBandHalf(MemArena* arena, const LiImage* dst, const LiImage* src, LiMask* band, int32_t d,
                         const FsPlan* plan) {
  const int32_t n1 = plan->n - 1, m1 = plan->m - 1;
  if (Max(n1, m1) < 1) return LI_OK;
  if (src->width != dst->width || src->height != dst->height) return LI_ERR_ARGUMENT;
  const LiFormat f = static_cast<LiFormat>(src->format);
  const int32_t align = f == LI_Y8U4V4 ? 8 : 2;
  // Rounds outward, unlike fsSmoothBand, and to even columns at least, so that halving x0 and x1
  // is exact.
  const int32_t x0 = (band->box.left * d) / align * align;
  const int32_t x1 = (band->box.right * d + align - 1) / align * align;
  const int32_t y0 = band->box.top * d, y1 = band->box.bottom * d;
  band->box = {x0 / d, y0 / d, x1 / d, y1 / d};
  const int32_t iw = static_cast<int32_t>(src->width), ih = static_cast<int32_t>(src->height);
  const int32_t levels = Max(n1, 1);
  const int32_t outer_m = 8 << (Max(n1, m1) - 1);
  const LiRect inner = {8, 8, 8, 8}, outer = {outer_m, outer_m, outer_m, outer_m};
  const int32_t size[2] = {(x1 - x0) / 2, (y1 - y0) / 2};
  if (size[0] <= 0 || size[1] <= 0) return LI_OK;
  LiPyramidSet set{};
  LiMask E{};
  FsLevelTable t = *plan->table;
  int32_t rc = liPyramidSetCreate(arena, &set, f, iw / 2, ih / 2, size, &outer, &inner, levels, 0, 1);
  if (rc == LI_OK) {
    set.count = 1;
    liPyramidSetSetRoi(&set, x0 / 2, y0 / 2, size[0], size[1], iw / 2, ih / 2);
    rc = liBlockLoadPadded(arena, &set.pyramids[0].level[0], src);
  }
  if (rc == LI_OK) rc = liPyramidSetDecompose(arena, &set);
  int32_t s = d;
  if (rc == LI_OK) {
    if (!plan->variant1_mask) {
      rc = liMaskCreate(arena, &E, band->width, band->height);
      if (rc == LI_OK) {
        liCopyRows(E.pixels, E.pitch, band->pixels, band->pitch, band->width, band->height);
        E.box = band->box;
      }
    } else {
      s = 1 << levels;
      rc = liMaskCreate(arena, &E, iw / s + 1, ih / s + 1);
      if (rc == LI_OK) {
        liMaskFill(&E, 0);
        // The edge limit must read the coarsest level before fsProcessLevels treats it in place.
        // One sample there spans 1 << levels image pixels, which is s.
        const LiBlock& top = set.pyramids[0].level[levels - 1];
        const int32_t ew = Min((x1 - x0) >> levels, top.width - top.margin_left);
        const int32_t eh = Min((y1 - y0) >> levels, top.height - top.margin_top);
        E.box = {x0 / s, y0 / s, Min(x0 / s + Max(ew, 0), E.width), Min(y0 / s + Max(eh, 0), E.height)};
        const int32_t bw = E.box.right - E.box.left, bh = E.box.bottom - E.box.top;
        if (bw > 2 && bh > 2)
          fsEdgeLimitMask(E.pixels + E.box.top * E.pitch + E.box.left, E.pitch,
                          band->pixels + (y0 / d) * band->pitch + x0 / d, band->pitch, Max(d >> levels, 1),
                          Max(d >> levels, 1), top.samples + top.margin_top * top.pitch + top.margin_left, top.pitch,
                          bw, bh);
      }
    }
  }
  if (rc == LI_OK) {
    liMaskGain(&E, &E, plan->mask_gain);
    // Level 0 here stands for level 1 of the full pyramid, so the codes move down one byte:
    // 0x202500 becomes 0x2025.
    t.luma_codes >>= 8;
    // 256 makes the keep factor 0, so treated samples are fully replaced; how much reaches dst is
    // decided by the blend through E, already scaled by mask_gain.
    for (int32_t k = 0; k < n1 && k < 4; ++k) t.luma_s[k] = 256;
    rc = fsProcessLevels(arena, &set, band, d / 2, &t);
  }
  if (rc == LI_OK) rc = liBlockStoreMasked(dst, &set.pyramids[0].level[0], s, s, &E);
  liMaskRelease(arena, &E);
  liPyramidSetRelease(arena, &set);
  return rc;
}

}  // extern "C"

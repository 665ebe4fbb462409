/*
 * Finds skin by spreading from sampled seed pixels and scoring each pixel by its colour distance
 * to the seed, with 255 for an exact match. fsSampleSeeds collects the seeds, faceMaskMeanColour
 * condenses them into a reference colour, and fsRankSeeds or fsSelectSeeds sorts them before
 * fsGrowRegions spreads them into the mask. Sorting must come first, because fsGrowRegions treats
 * the first seed differently from the rest. Growing, filling and rescoring write no score below
 * 64, and fsExcludeFeatures later lowers facial features to that same value. liMaskRemoveSmall and
 * fsMaskPerimeter then work on a mask within its box.
 */
#include "finder/FsFinder.h"

namespace {

inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Abs(int32_t a) { return a < 0 ? -a : a; }
// Colours are packed with Y in bits 16 to 23, U in bits 8 to 15 and V in the lowest byte.
inline int32_t Yof(uint32_t c) { return static_cast<int32_t>((c >> 16) & 0xFF); }
inline int32_t Uof(uint32_t c) { return static_cast<int32_t>((c >> 8) & 0xFF); }
inline int32_t Vof(uint32_t c) { return static_cast<int32_t>(c & 0xFF); }
// Does no bounds check; callers must keep x and y inside the mask.
inline uint8_t& At(const LiMask* m, int32_t x, int32_t y) { return m->pixels[y * m->pitch + x]; }

// A mask of the view's size sharing nothing with it.
int32_t Scratch(MemArena* arena, LiMask* out, const LiMask* like) {
  if (const int32_t rc = liMaskCreate(arena, out, like->width, like->height)) return rc;
  liMaskFill(out, 0);
  return LI_OK;
}

// Copies src over r into dst (same geometry).
void CopyBox(const LiMask* src, LiMask* dst, const LiRect& r) {
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) At(dst, x, y) = At(src, x, y);
}

void GrowBox(LiRect* box, const LiRect& r) {
  // An empty box is replaced, not merged; otherwise a box of zeros would drag the union to the
  // origin.
  if (box->left >= box->right || box->top >= box->bottom) {
    *box = r;
    return;
  }
  box->left = Min(box->left, r.left);
  box->top = Min(box->top, r.top);
  box->right = Max(box->right, r.right);
  box->bottom = Max(box->bottom, r.bottom);
}

// Equals 255 minus fsColourDist, so V differences weigh most and brightness least. Differences of
// 16 in Y, 3 in U and 4 in V cost 8 + 18 + 64 and leave 165. The result can be far below zero, so
// it must be tested before it is stored in a byte.
inline int32_t Score(uint32_t p, uint32_t c) {
  const int32_t dy = Yof(p) - Yof(c), du = Uof(p) - Uof(c), dv = Vof(p) - Vof(c);
  return 255 - 4 * dv * dv - ((dy * dy) >> 5) - 2 * du * du;
}

// room is set four entries below the allocated size, which leaves a reserve above the limit the
// fills test against.
struct Stack {
  uint32_t* e;
  int32_t room;
};

// Each coordinate gets 16 bits and is read back as signed, so positions must stay at or below
// 32767.
inline uint32_t Pack(int32_t x, int32_t y) {
  return (static_cast<uint32_t>(static_cast<uint16_t>(x))) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}
inline int32_t Px(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
inline int32_t Py(uint32_t v) { return static_cast<int16_t>(v >> 16); }

// One scored growth from a seed into R (values | 1 as visited mark) and G.
void GrowRegion(const LiImage* img, int32_t sx, int32_t sy, uint32_t colour, const LiPoint* c, int32_t r2,
                LiMask* R, LiMask* G, const Stack& st, FsRegionStats* stats, LiRect* box) {
  int64_t sum_x = 0, sum_y = 0, sum_y8 = 0, sum_u = 0, sum_v = 0, depth = 0;
  *stats = {};
  *box = {sx, sy, sx, sy};
  int32_t top = 0;
  st.e[top++] = Pack(sx, sy);
  const int32_t w = R->width, h = R->height;
  // The low bit of R marks a visited pixel, so the marks of one growth must be cleared before the
  // next or its pixels would be refused.
  auto fresh = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < w && y < h && (At(R, x, y) & 1) == 0; };
  while (top > 0) {
    const uint32_t e = st.e[top - 1];
    const int32_t x = Px(e), y = Py(e);
    uint8_t& r = At(R, x, y);
    // Several neighbours can push the same pixel before it is visited; the later copies are
    // dropped here.
    if (r & 1) {
      --top;
      continue;
    }
    // The earlier value is kept before the mark is set, as the mark would raise an even score by
    // one and distort the comparison below.
    const int32_t before = r;
    r |= 1;
    const uint32_t p = liImgGetPixel(img, x, y);
    int32_t s = Score(p, colour);
    if (c) {
      const int32_t d = (x - c->x) * (x - c->x) + (y - c->y) * (y - c->y);
      if (d > r2) {
        // Damping starts smoothly at the radius and grows beyond it. With r2 = 400 and s = 200, a
        // pixel at d = 500 gets 200 * 100 / 200 = 100, while at d = 401 it still gets 198.
        const int32_t den = d - r2 * 3 / 4;
        s = den != 0 ? static_cast<int32_t>(static_cast<int64_t>(s) * r2 / 4 / den) : 0;
      }
    }
    if (s >= 64 && s > before) {
      r = static_cast<uint8_t>(Min(s, 255) | 1);
      uint8_t& g = At(G, x, y);
      // G keeps the best score over all seeds, including growths that are rejected later;
      // fsGrowRegions falls back on it.
      if (s > g) g = static_cast<uint8_t>(Min(s, 255));
      box->left = Min(box->left, x);
      box->right = Max(box->right, x);
      box->top = Min(box->top, y);
      box->bottom = Max(box->bottom, y);
      ++stats->n;
      sum_x += x;
      sum_y += y;
      sum_y8 += Yof(p);
      sum_u += Uof(p);
      sum_v += Vof(p);
      // With a full stack the pixel keeps its score but its neighbours are not queued, so growth
      // stops there instead of overrunning the buffer.
      if (top < st.room) {
        --top;
        if (fresh(x, y + 1)) st.e[top++] = Pack(x, y + 1);
        if (fresh(x - 1, y) && top < st.room) st.e[top++] = Pack(x - 1, y);
        if (fresh(x + 1, y) && top < st.room) st.e[top++] = Pack(x + 1, y);
        if (fresh(x, y - 1) && top < st.room) st.e[top++] = Pack(x, y - 1);
      } else {
        --top;
      }
    } else {
      --top;
      // A pixel that already held a score of 64 or more counts as touched, any other as rejected.
      // depth averages 255 - s over the touched ones and can pass 255, because s may be negative.
      if (before >= 64) {
        ++stats->touched;
        depth += 255 - s;
      } else {
        ++stats->rejected;
      }
    }
  }
  if (stats->n > 0) {
    stats->mean_x = static_cast<int32_t>(sum_x / stats->n);
    stats->mean_y = static_cast<int32_t>(sum_y / stats->n);
    stats->mean_colour = static_cast<uint32_t>(((sum_y8 / stats->n) << 16) | ((sum_u / stats->n) << 8) | (sum_v / stats->n));
  }
  if (stats->touched > 0) stats->depth = static_cast<int32_t>(depth / stats->touched);
  // Turns the inclusive bounds into exclusive ones. If nothing was accepted, the box covers just
  // the seed pixel.
  box->right += 1;
  box->bottom += 1;
}

// The plain fill: F marks visited pixels, values of 220 and more are walls.
void FillRegion(const LiImage* img, int32_t sx, int32_t sy, uint32_t colour, const LiPoint* c, int32_t r2,
                LiMask* view, LiMask* F, const Stack& st) {
  int32_t top = 0;
  st.e[top++] = Pack(sx, sy);
  const int32_t w = view->width, h = view->height;
  auto fresh = [&](int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < w && y < h && At(F, x, y) == 0 && At(view, x, y) < 220;
  };
  while (top > 0) {
    const uint32_t e = st.e[--top];
    const int32_t x = Px(e), y = Py(e);
    // F is marked before the other tests, so a pixel that fails them is not looked at again for
    // this seed.
    if (At(F, x, y)) continue;
    At(F, x, y) = 255;
    if (At(view, x, y) >= 220) continue;
    const int32_t s = Score(liImgGetPixel(img, x, y), colour);
    if (c) {
      const int32_t d = (x - c->x) * (x - c->x) + (y - c->y) * (y - c->y);
      // Here the radius is a hard limit, unlike the gradual damping in GrowRegion.
      if (d >= r2) continue;
    }
    // An equal score passes and the fill goes on, whereas GrowRegion needs a strictly better one.
    if (s < 64 || s < At(view, x, y)) continue;
    At(view, x, y) = static_cast<uint8_t>(Min(s, 255));
    if (top + 4 > st.room) continue;
    if (fresh(x, y + 1)) st.e[top++] = Pack(x, y + 1);
    if (fresh(x - 1, y)) st.e[top++] = Pack(x - 1, y);
    if (fresh(x + 1, y)) st.e[top++] = Pack(x + 1, y);
    if (fresh(x, y - 1)) st.e[top++] = Pack(x, y - 1);
  }
}

}  // namespace

extern "C" {

void fsKeyPoints16(const fcx_point* L, KeyPoints16* out) {
  static const int kSource[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
  for (int i = 0; i < 15; ++i) out->points[i] = L[kSource[i]];
  // The last point is the mean of four landmarks; adding 2 before dividing by 4 rounds
  // non-negative sums to the nearest, so 10 becomes 3 and 9 becomes 2.
  out->points[15].x = (L[65].x + L[68].x + L[69].x + L[72].x + 2) / 4;
  out->points[15].y = (L[65].y + L[68].y + L[69].y + L[72].y + 2) / 4;
}

int32_t fsColourDist(uint32_t p, uint32_t q) {
  const int32_t dy = Yof(p) - Yof(q), du = Uof(p) - Uof(q), dv = Vof(p) - Vof(q);
  return ((dy * dy) >> 5) + 2 * du * du + 4 * dv * dv;
}

// Demands V at or above both 128 and U, and a Y of at least 32; bright pixels have no upper limit
// here.
int32_t fsInSkinBox(uint32_t c) {
  const int32_t u = Uof(c), v = Vof(c);
  return u >= 75 && u <= 140 && v >= 128 && v <= 189 && Yof(c) >= 32 && u <= v;
}

int32_t fsSeedsAlloc(MemArena* arena, FsSeeds* seeds) {
  seeds->count = 0;
  // Four bytes per seed hold an x and y pair of 16 bits each, and likewise one packed colour. If
  // either allocation fails, both are given back.
  seeds->positions = static_cast<int16_t*>(liAlloc(arena, 4 * FS_MAX_SEEDS));
  seeds->colours = static_cast<uint32_t*>(liAlloc(arena, 4 * FS_MAX_SEEDS));
  if (!seeds->positions || !seeds->colours) {
    fsSeedsFree(arena, seeds);
    return LI_ERR_MEMORY;
  }
  return LI_OK;
}

void fsSeedsFree(MemArena* arena, FsSeeds* seeds) {
  liBufRelease(arena, reinterpret_cast<void**>(&seeds->positions));
  liBufRelease(arena, reinterpret_cast<void**>(&seeds->colours));
  seeds->count = 0;
}

int32_t fsSampleSeeds(const LiImage* img, const LiRect* b, FsSeeds* seeds, int32_t k) {
  seeds->count = 0;
  // The rectangle is walked in about 16 steps per side, rounded up so that a small one still has a
  // step of 1. A width of 160 gives a step of 10, and k = 2 then trims 20 pixels from the left and
  // right.
  const int32_t sx = (b->right - b->left + 15) / 16, sy = (b->bottom - b->top + 15) / 16;
  const int32_t x0 = b->left + k * sx, x1 = b->right - k * sx;
  const int32_t y0 = b->top + k * sy, y1 = b->bottom - k * sx;
  const int32_t cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = x1 - cx, ry = y1 - cy;
  if (rx < 1 || ry < 1 || sx < 1 || sy < 1) return LI_OK;
  const int64_t fx = (int64_t{1} << 30) / (int64_t{rx} * rx), fy = (int64_t{1} << 30) / (int64_t{ry} * ry);
  const LiFormat code = static_cast<LiFormat>(img->format);
  for (int32_t y = y0; y < y1; y += sy)
    for (int32_t x = x0; x < x1; x += sx) {
      // Keeps points inside the ellipse that fits the trimmed rectangle. The inverse squared radii
      // are scaled by 2^30, so the sum is compared with 2^30 without a division per point.
      if (int64_t{x - cx} * (x - cx) * fx + int64_t{y - cy} * (y - cy) * fy > (int64_t{1} << 30)) continue;
      // Points outside the image are not part of it.
      if (x < 0 || y < 0 || x >= img->width || y >= img->height) continue;
      uint32_t c = liImgGetPixel(img, x, y);
      // The skin test expects YUV, so RGB and BGR pixels are converted first, BGR after swapping
      // its outer bytes.
      if (code == LI_RGB || code == LI_BGR) {
        if (code == LI_BGR) c = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
        liRgbToYuv(c, &c);
      }
      if (!fsInSkinBox(c) || seeds->count >= FS_MAX_SEEDS) continue;
      seeds->positions[2 * seeds->count] = static_cast<int16_t>(x);
      seeds->positions[2 * seeds->count + 1] = static_cast<int16_t>(y);
      seeds->colours[seeds->count++] = c;
    }
  // A sampled rectangle without skin is an error, while one too small to sample returned LI_OK
  // above; both leave count at 0.
  return seeds->count == 0 ? LI_ERR_NO_SKIN : LI_OK;
}

uint32_t faceMaskMeanColour(const uint32_t* colours, int32_t n) {
  int64_t y = 0, u = 0, v = 0;
  int32_t k = 0;
  // Pixels with Y of 220 or more are left out so that highlights don't shift the mean. The second
  // pass counts them after all when the first found nothing else; an empty list gives 0.
  for (int pass = 0; pass < 2 && k == 0; ++pass)
    for (int32_t i = 0; i < n; ++i) {
      if (pass == 0 && Yof(colours[i]) >= 220) continue;
      y += Yof(colours[i]);
      u += Uof(colours[i]);
      v += Vof(colours[i]);
      ++k;
    }
  if (k == 0) return 0;
  return static_cast<uint32_t>(((y / k) << 16) | ((u / k) << 8) | (v / k));
}

// Selection sort in ascending order that moves colours, positions and costs together, since the
// three arrays are matched by index. Seeds of equal cost may change their relative order.
void liSortSeeds(FsSeeds* s, int32_t* costs) {
  for (int32_t i = 0; i + 1 < s->count; ++i) {
    int32_t m = i;
    for (int32_t j = i + 1; j < s->count; ++j)
      if (costs[j] < costs[m]) m = j;
    if (m == i) continue;
    const int32_t c = costs[i];
    costs[i] = costs[m];
    costs[m] = c;
    const uint32_t col = s->colours[i];
    s->colours[i] = s->colours[m];
    s->colours[m] = col;
    for (int k = 0; k < 2; ++k) {
      const int16_t p = s->positions[2 * i + k];
      s->positions[2 * i + k] = s->positions[2 * m + k];
      s->positions[2 * m + k] = p;
    }
  }
}

int32_t fsRankSeeds(MemArena* arena, FsSeeds* s, uint32_t ref, LiPoint c) {
  auto* costs = static_cast<int32_t*>(liAlloc(arena, 4 * FS_MAX_SEEDS));
  if (!costs) return LI_ERR_MEMORY;
  for (int32_t i = 0; i < s->count; ++i) {
    const int32_t dx = c.x - s->positions[2 * i], dy = c.y - s->positions[2 * i + 1];
    // Colour distance and squared pixel distance are simply added: a seed with colour distance 50
    // at an offset of (3, 4) costs 75. The first seed is therefore both typical in colour and
    // close to the centre.
    costs[i] = fsColourDist(s->colours[i], ref) + dx * dx + dy * dy;
  }
  liSortSeeds(s, costs);
  liFree(arena, costs);
  return LI_OK;
}

int32_t fsSelectSeeds(MemArena* arena, uint32_t ref, FsSeeds* s, int32_t spacing) {
  auto* costs = static_cast<int32_t*>(liAlloc(arena, 4 * FS_MAX_SEEDS));
  if (!costs) return LI_ERR_MEMORY;
  for (int32_t i = 0; i < s->count; ++i) costs[i] = fsColourDist(s->colours[i], ref);
  liSortSeeds(s, costs);
  // Drops about the worst tenth after sorting, rounding the count down: 25 seeds become 22.
  s->count = s->count * 9 / 10;
  auto move = [&](int32_t to, int32_t from) {
    costs[to] = costs[from];
    s->colours[to] = s->colours[from];
    s->positions[2 * to] = s->positions[2 * from];
    s->positions[2 * to + 1] = s->positions[2 * from + 1];
  };
  if (spacing > 0) {
    int32_t kept = 0, threshold = 0;
    // Keeps a seed once its cost reaches the threshold, then raises the threshold by spacing,
    // which thins out similar colours. The target index never passes the source, so moving in
    // place is possible.
    for (int32_t i = 0; i < s->count; ++i)
      if (costs[i] >= threshold) {
        move(kept++, i);
        threshold += spacing;
      }
    s->count = kept;
  }
  int32_t u = 0;
  for (int32_t i = 0; i < s->count; ++i)
    if (costs[i] <= 512) u = i;
  int32_t moved = 0;
  for (int32_t i = u; i < s->count; ++i)
    if (Yof(s->colours[i]) > 240) move(u + moved++, i);
  if (s->count > 0) s->count = moved + u + 1;
  liFree(arena, costs);
  return LI_OK;
}

// Decides whether one growth is added to the mask; the rules run in order and the first match
// wins. A is the face area, total the pixels accepted so far, and c the face centre used for the
// squared distance d2.
int32_t faceMaskAcceptRegion(uint32_t ref, LiPoint c, int32_t A, int32_t total, const FsRegionStats* st) {
  const int32_t mY = Yof(st->mean_colour), rY = Yof(ref);
  const int64_t d2 = int64_t{st->mean_x - c.x} * (st->mean_x - c.x) + int64_t{st->mean_y - c.y} * (st->mean_y - c.y);
  const int32_t n = st->n, t = st->touched, rej = st->rejected, depth = st->depth;
  // Once half the face is covered, another large growth is refused if it clashes with what it
  // touched or is much darker than the reference: rY = 150 against mY = 100 gives 300 >= 300 and
  // is refused.
  if (total >= A / 2 && n >= A / 4 && (depth > 220 || 2 * rY >= 3 * mY)) return 0;
  if (fsColourDist(ref, st->mean_colour) < 176) return 1;
  if ((depth < 250 && rej < 2 * t) || (depth < 220 && rej < 3 * t)) return 1;
  // A growth above a sixteenth of the face can pass on position: the nearer its mean lies to the
  // centre, the weaker the other condition.
  if (n > A / 16 && ((8 * d2 < A && rY < 2 * mY) || (4 * d2 < A && rej < t))) return 1;
  if (rY < mY && (rej < t || (rej < 3 * t && depth < 420))) return 1;
  // What is left is refused unless very bright, and even then if it is far off or small and ran
  // into at least five times as many rejected as touched pixels.
  if (mY <= 220 || ((d2 >= A / 4 || int64_t{64} * n < A) && rej >= 5 * t)) return 0;
  return 1;
}

int32_t fsGrowRegions(MemArena* arena, const LiImage* img, LiMask* view, const FsSeeds* seeds, int32_t A,
                      const LiPoint* c, uint32_t ref, int32_t r2x, int32_t r2y, int32_t grow) {
  (void)r2y;
  // One stack entry per view pixel, computed in 64 bits since the allocator takes an int32_t.
  // Views of four pixels or fewer fail because nothing would remain after the reserve of four.
  const int64_t stack_bytes = int64_t{4} * view->width * view->height;
  if (stack_bytes <= 16 || stack_bytes > INT32_MAX) return LI_ERR_MEMORY;
  if (seeds->count <= 0) return LI_ERR_NO_SKIN;
  Stack st{static_cast<uint32_t*>(liAlloc(arena, static_cast<int32_t>(stack_bytes))),
           static_cast<int32_t>(stack_bytes / 4 - 4)};
  if (!st.e) return LI_ERR_MEMORY;
  int32_t rc = LI_OK;
  auto inside = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < view->width && y < view->height; };
  if (!grow) {
    LiMask F{};
    rc = Scratch(arena, &F, view);
    for (int32_t i = 0; rc == LI_OK && i < seeds->count; ++i) {
      const int32_t x = seeds->positions[2 * i], y = seeds->positions[2 * i + 1];
      if (!inside(x, y)) continue;  // a seed beyond the view is dropped
      // The visited marks are cleared per seed while the view keeps its scores, so each later seed
      // builds on the earlier fills.
      liMaskFill(&F, 0);
      FillRegion(img, x, y, seeds->colours[i], c, r2x, view, &F, st);
    }
    liMaskRelease(arena, &F);
    liFree(arena, st.e);
    return rc;
  }
  LiMask R{}, G{};
  rc = Scratch(arena, &R, view);
  if (rc == LI_OK) rc = Scratch(arena, &G, view);
  if (rc == LI_OK) {
    LiRect U = {seeds->positions[0], seeds->positions[1], seeds->positions[0] + 1, seeds->positions[1] + 1};
    int32_t total = 0;
    for (int32_t i = 0; i < seeds->count; ++i) {
      const int32_t x = seeds->positions[2 * i], y = seeds->positions[2 * i + 1];
      // A seed whose pixel already scored 240 or more in an earlier growth would mostly repeat it
      // and is skipped.
      if (!inside(x, y) || At(&G, x, y) >= 240) continue;
      FsRegionStats stats;
      LiRect rb;
      GrowRegion(img, x, y, seeds->colours[i], c, r2x, &R, &G, st, &stats, &rb);
      R.box = rb;
      liMaskClearMarks(&R);
      if (stats.n <= 0) continue;
      GrowBox(&U, rb);
      const int32_t keep = faceMaskAcceptRegion(ref, c ? *c : LiPoint{0, 0}, A, total, &stats);
      // R must match the accepted state before the next seed, as GrowRegion compares against it; a
      // refused growth is therefore overwritten from the view. An accepted first growth replaces
      // the view inside its box, later ones raise pixels where they score higher.
      if (!keep) {
        CopyBox(view, &R, rb);
      } else if (i == 0) {
        CopyBox(&R, view, rb);
        GrowBox(&view->box, rb);
      } else {
        for (int32_t yy = rb.top; yy < rb.bottom; ++yy)
          for (int32_t xx = rb.left; xx < rb.right; ++xx)
            if (At(&R, xx, yy) > At(view, xx, yy)) At(view, xx, yy) = At(&R, xx, yy);
        GrowBox(&view->box, rb);
      }
      if (keep) total += stats.n;
    }
    // If the accepted growths cover less than half the face, the view takes the best score of
    // every growth in the joint box, refused ones included. With A = 1000 and total = 400 this
    // happens; with 500 it doesn't.
    if (total < A / 2) {
      CopyBox(&G, view, U);
      GrowBox(&view->box, U);
    }
  }
  liMaskRelease(arena, &G);
  liMaskRelease(arena, &R);
  liFree(arena, st.e);
  return rc;
}

void fsSkinScore(const LiImage* img, uint32_t colour, LiMask* mask, int32_t* count, int32_t* sum) {
  int32_t k = 0, s = 0;
  for (int32_t y = 0; y < mask->height; ++y)
    for (int32_t x = 0; x < mask->width; ++x) {
      uint8_t& m = At(mask, x, y);
      // Strong pixels are left alone, and below only real improvements are counted, so count and
      // sum describe what this colour added and not the whole mask.
      if (m >= 220) continue;
      const uint32_t p = liImgGetPixel(img, x, y);
      if (!fsInSkinBox(p)) continue;
      const int32_t v = Score(p, colour);
      if (v >= 64 && v > m) {
        m = static_cast<uint8_t>(Min(v, 255));
        ++k;
        s += v;
      }
    }
  *count = k;
  *sum = s;
}

int32_t fsMaskPerimeter(const LiMask* mask, int32_t threshold) {
  int32_t p = 0, prev_s = 0, prev_e = 0, last_w = 0;
  bool first = true;
  for (int32_t y = mask->box.top; y < mask->box.bottom; ++y) {
    const int32_t span = liRowSpan(mask->pixels + y * mask->pitch + mask->box.left, mask->box.right - mask->box.left,
                                   threshold);
    // Each row counts as one span, start in the low and end in the high 16 bits, so gaps inside it
    // add nothing. Spans 2 to 6 and 3 to 8 give 4 + 2, then 1 + 2 + 2, then the closing width 5,
    // in total 16.
    const int32_t s = span & 0xFFFF, e = (span >> 16) & 0xFFFF;
    if (e <= s) continue;
    if (first) {
      p = e - s + 2;
      first = false;
    } else {
      p += Abs(s - prev_s) + Abs(e - prev_e) + 2;
    }
    prev_s = s;
    prev_e = e;
    last_w = e - s;
  }
  return first ? 0 : p + last_w;
}

void liMaskRemoveSmall(LiMask* mask, int32_t threshold, int32_t min_area, void* work, int32_t bytes) {
  const LiRect b = mask->box;
  const int32_t bw = b.right - b.left, bh = b.bottom - b.top;
  if (bw <= 0 || bh <= 0) return;
  const int32_t pixels = bw * bh;
  // The buffer holds one 16-bit label per pixel, then two tables of equal length: 100 pixels and
  // 400 bytes leave 50 entries. Label 0 stands for no label, so at least two entries are needed.
  const int32_t entries = (bytes - 2 * pixels) / 4;
  if (entries < 2) return;
  auto* labels = static_cast<uint16_t*>(work);
  auto* parent = reinterpret_cast<uint16_t*>(labels + pixels);
  auto* area = parent + entries;
  int32_t next = 1;
  // Follows parents to the root. It ends because a merge always points the higher root at the
  // lower one.
  auto find = [&](int32_t l) {
    while (parent[l] != l) l = parent[l];
    return l;
  };
  for (int32_t y = 0; y < bh; ++y)
    for (int32_t x = 0; x < bw; ++x) {
      uint16_t& L = labels[y * bw + x];
      L = 0;
      if (At(mask, b.left + x, b.top + y) < threshold) continue;
      // Only the upper and left neighbours are labelled already, which makes regions connected by
      // edges, not by corners.
      const int32_t up = y > 0 ? labels[(y - 1) * bw + x] : 0;
      const int32_t left = x > 0 ? labels[y * bw + x - 1] : 0;
      int32_t a = up ? find(up) : 0, c = left ? find(left) : 0;
      if (!a && !c) {
        if (next >= entries || next > 0xFFFF) continue;  // unlabelled: kept
        parent[next] = static_cast<uint16_t>(next);
        area[next] = 0;
        a = next++;
      } else if (a && c && a != c) {
        // Two regions meet here: the lower root takes over the area of the higher, so the total is
        // kept at the root alone.
        const int32_t lo = Min(a, c), hi = Max(a, c);
        parent[hi] = static_cast<uint16_t>(lo);
        area[lo] = static_cast<uint16_t>(area[lo] + area[hi]);
        a = lo;
      } else if (!a) {
        a = c;
      }
      L = static_cast<uint16_t>(a);
      area[a] = static_cast<uint16_t>(area[a] + 1);
    }
  for (int32_t y = 0; y < bh; ++y)
    for (int32_t x = 0; x < bw; ++x) {
      const int32_t L = labels[y * bw + x];
      // Areas are final only after the first pass, hence the second one. Pixels without a label
      // are left as they are.
      if (L && area[find(L)] < min_area) At(mask, b.left + x, b.top + y) = 0;
    }
}

void fsExcludeFeatures(LiMask* mask, int32_t d, const KeyPoints16* K) {
  if (d <= 0) return;
  const LiRect& box = mask->box;
  if (box.left > box.right || box.top > box.bottom) return;
  auto scale = [&](int i) {
    // Rounds to the nearest work pixel, so x = 10 with d = 4 gives 12 / 4 = 3, then clamps the
    // point to the box.
    LiPoint p = {(K->points[i].x + d / 2) / d, (K->points[i].y + d / 2) / d};
    p.x = p.x < box.left ? box.left : p.x > box.right ? box.right : p.x;
    p.y = p.y < box.top ? box.top : p.y > box.bottom ? box.bottom : p.y;
    return p;
  };
  const fcx_point* k = K->points;
  // The vector between the midpoints of two point pairs sets the face's direction, so the ellipses
  // below tilt with the head.
  const int64_t ex = ((k[7].x + 1 + k[4].x) / 2 - (k[3].x + 1 + k[0].x) / 2) / d;
  const int64_t ey = ((k[7].y + 1 + k[4].y) / 2 - (k[3].y + 1 + k[0].y) / 2) / d;
  const int64_t E = ex * ex + ey * ey;
  // Caps the pixels of [x0, x1) x [y0, y1) for which inside(along, across) holds.
  auto cap = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1, LiPoint z, auto inside) {
    // Cutting to both the box and the mask keeps the pixel access below in bounds, however far the
    // caller's range reaches.
    x0 = Max(x0, Max(box.left, 0));
    y0 = Max(y0, Max(box.top, 0));
    x1 = Min(x1, Min(box.right, mask->width));
    y1 = Min(y1, Min(box.bottom, mask->height));
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) {
        const int64_t dx = x - z.x, dy = y - z.y;
        // along and across are offsets in the tilted axes, each still multiplied by the vector's
        // length. The tests therefore carry its square E instead of taking a root.
        const int64_t along = dx * ex + dy * ey, across = dx * ey - dy * ex;
        uint8_t& m = At(mask, x, y);
        if (m > 64 && inside(along, across)) m = 64;
      }
  };
  struct Pair {
    int p, q, b2div, margin;
  };
  // Each row gives two end points, the divisor for the squared minor axis and a margin. The margin
  // widens the rectangle that is searched, not the ellipse.
  static const Pair kPairs[4] = {{1, 2, 8, 4}, {5, 6, 8, 2}, {0, 3, 6, 2}, {4, 7, 6, 2}};
  for (const Pair& pr : kPairs) {
    const LiPoint P = scale(pr.p), Q = scale(pr.q);
    const LiPoint Z = {(P.x + Q.x) / 2, (P.y + Q.y) / 2};
    // Half the point distance is the long axis. With a2 = 400 and a divisor of 8, b2 is 50, so the
    // ellipse reaches 20 pixels along and about 7 across.
    const int64_t a2 = int64_t{Q.x - Z.x} * (Q.x - Z.x) + int64_t{Q.y - Z.y} * (Q.y - Z.y);
    const int64_t b2 = a2 / pr.b2div;
    cap(Min(P.x, Q.x) - pr.margin, Max(P.x, Q.x) + pr.margin, Min(P.y, Q.y) - pr.margin, Max(P.y, Q.y) + pr.margin, Z,
        [&](int64_t al, int64_t ac) { return a2 * ac * ac + b2 * al * al <= a2 * b2 * E; });
  }
  {
    const LiPoint N = scale(15), k8 = scale(8), k9 = scale(9), k10 = scale(10);
    // The centre lies three tenths of the way from N to k9, and its distance to N is the short
    // axis. The factor 8 stretches the ellipse along the face direction: r2 = 100 gives 10 across
    // and about 28 along.
    const LiPoint Z = {(3 * k9.x + 7 * N.x + 5) / 10, (3 * k9.y + 7 * N.y + 5) / 10};
    const int64_t r2 = int64_t{N.x - Z.x} * (N.x - Z.x) + int64_t{N.y - Z.y} * (N.y - Z.y);
    cap(N.x - Max(Abs(k9.x - k8.x), Abs(k9.y - k8.y)), N.x + Max(Abs(k10.x - k9.x), Abs(k10.y - k9.y)), N.y - 8,
        N.y + Max(Abs(k9.x - N.x), Abs(k9.y - N.y)), Z,
        [&](int64_t al, int64_t ac) { return 8 * r2 * ac * ac + r2 * al * al <= 8 * r2 * r2 * E; });
  }
  {
    LiPoint m[4] = {scale(8), scale(9), scale(10), scale(11)};
    const LiPoint Z = {(m[0].x + m[1].x + m[2].x + m[3].x + 2) / 4, (m[0].y + m[1].y + m[2].y + m[3].y + 2) / 4};
    const int64_t a2 = int64_t{m[2].x - Z.x} * (m[2].x - Z.x) + int64_t{m[2].y - Z.y} * (m[2].y - Z.y);
    const int64_t b2 = a2 / 8;
    // The search rectangle is the bounding box of the four points without a margin, so parts of
    // the ellipse outside it stay uncapped.
    int32_t x0 = m[0].x, x1 = m[0].x, y0 = m[0].y, y1 = m[0].y;
    for (const LiPoint& p : m) {
      x0 = Min(x0, p.x);
      x1 = Max(x1, p.x);
      y0 = Min(y0, p.y);
      y1 = Max(y1, p.y);
    }
    cap(x0, x1, y0, y1, Z, [&](int64_t al, int64_t ac) { return a2 * ac * ac + b2 * al * al <= a2 * b2 * E; });
  }
}

}  // extern "C"

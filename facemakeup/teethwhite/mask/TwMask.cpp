/*
 * Builds a soft mask of the visible teeth in a reduced face picture. A green-to-red ratio map
 * drives the work: fills started on skin spread over similar pixels, and an enclosed gap they do
 * not reach becomes the mouth region. Inside its box, local contrast and clustering pick
 * tooth-like pixels, which are grouped into labelled parts, filtered by size, position and edge
 * strength, evened out, widened and smoothed. twTeethMask runs these steps in order and shares two
 * masks between them: o holds the strength and a the part labels, so a step that drops a pixel
 * from a part clears both.
 */
#include "mask/TwMask.h"

#include <cmath>
#include <initializer_list>

#include "common/LiBlock.h"
#include "common/LiBuffer.h"
#include "skinsmooth/SmoothPasses.h"
#include "teethwhite/TeethWhite.h"

namespace {

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t Clamp(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int32_t>(v); }

// A reciprocal scaled by 2 to the power 25, so that a division by i becomes a multiplication and a
// shift. Entry 0 is set to 0 to avoid dividing by zero.
constexpr uint32_t RatioEntry(int i) { return i == 0 ? 0 : (uint32_t{1} << 25) / static_cast<uint32_t>(i); }

struct Table {
  uint32_t v[256];
};
// Filled at compile time, so kTable needs no start-up code and is ready before other static
// objects are built.
constexpr Table MakeTable() {
  Table t{};
  for (int i = 0; i < 256; ++i) t.v[i] = RatioEntry(i);
  return t;
}
constexpr Table kTable = MakeTable();

// Puts two signed 16-bit coordinates into one word, which keeps the fill stacks at four bytes an
// entry. Coordinates must therefore not exceed 32,767.
inline uint32_t Pack(int32_t x, int32_t y) { return static_cast<uint16_t>(x) | (uint32_t{static_cast<uint16_t>(y)} << 16); }
inline int32_t Px(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
inline int32_t Py(uint32_t v) { return static_cast<int16_t>(v >> 16); }

bool BoxEmpty(const LiRect& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

extern "C" {
// The exported table holds the same values as kTable, because both come from RatioEntry; a change
// to the scale belongs there and in the shift of twRatioMap.
const uint32_t twRatioTable[256] = {
#define TW_R(i) RatioEntry(i)
#define TW_R8(i) TW_R(i), TW_R(i + 1), TW_R(i + 2), TW_R(i + 3), TW_R(i + 4), TW_R(i + 5), TW_R(i + 6), TW_R(i + 7)
#define TW_R64(i) TW_R8(i), TW_R8(i + 8), TW_R8(i + 16), TW_R8(i + 24), TW_R8(i + 32), TW_R8(i + 40), TW_R8(i + 48), TW_R8(i + 56)
    TW_R64(0), TW_R64(64), TW_R64(128), TW_R64(192)
#undef TW_R64
#undef TW_R8
#undef TW_R
};

void twRatioMap(const uint8_t* yuv, int32_t pitch, uint8_t* grey, int32_t gp, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* p = yuv + y * pitch + 3 * x;
      const int32_t Y = p[0], U = p[1] - 128, V = p[2] - 128;
      // Y, U, V are turned into red and green with 15-bit factors (about 1.402 for V in red) and
      // rounded by the added 16384. Clamping keeps R within the table's 256 entries.
      const int32_t R = Clamp((32768 * Y + 45941 * V + 16384) >> 15);
      const int32_t G = Clamp((32768 * Y - 23401 * V - 11277 * U + 16384) >> 15);
      uint8_t out = 255;
      if (G < R) {
        const uint32_t T = kTable.v[R];
        // Y 150, U 110, V 150 give R = 181 and G = 140; the table entry is 185,383 and the result
        // 198, about 256 * 140 / 181. As G is below R here, R is at least 1 and the result stays
        // below 256.
        out = static_cast<uint8_t>((uint64_t{uint32_t(G)} * T + T / 512) >> 17);
      }
      grey[y * gp + x] = out;
    }
}
}

// Keeps the half of the skin box where the mouth is looked for: the right half for codes 2, 6, 7,
// the left for 3, 10, 11, the upper for 4, 8, 9 and the lower for the rest. twSeedFills must
// choose its scan direction from the same groups.
void twHalveBox(int32_t code, LiRect* b) {
  switch (code) {
    case 2: case 6: case 7: b->left = (b->left + b->right) / 2; break;
    case 3: case 10: case 11: b->right = (b->left + b->right) / 2; break;
    case 4: case 8: case 9: b->bottom = (b->top + b->bottom) / 2; break;
    default: b->top = (b->top + b->bottom) / 2; break;
  }
}

// Spreads from the seed over 4-connected pixels whose ratio is close to the seed's and stores in l
// how close they are. The comparison is with the seed, not with the neighbour, so the fill cannot
// drift along a slow gradient. Bit 0 of l marks a visited pixel, which the caller must clear
// before the next fill. Returns 0 without stack space, otherwise one more than the number of
// pushes.
int32_t twFloodSimilar(const uint8_t* g, int32_t gp, int32_t w, int32_t h, int32_t x, int32_t y, uint8_t* l,
                       int32_t lp, LiRect* box, uint32_t* stack, int32_t stack_bytes) {
  const int32_t capacity = stack_bytes / 4;
  if (capacity < 1) return 0;
  const int32_t gs = g[y * gp + x];
  int32_t top = 0, pushes = 0;
  stack[top++] = Pack(x, y);
  while (top > 0) {
    const uint32_t p = stack[--top];
    const int32_t px = Px(p), py = Py(p);
    uint8_t& lv = l[py * lp + px];
    const int32_t t = lv;
    // A pixel can be pushed by several neighbours before it is handled; the later copies end here.
    if (t & 1) continue;
    lv = static_cast<uint8_t>(t | 1);
    // A close match from an earlier fill is not opened again, which keeps the many seeds of
    // twSeedFills from covering the same skin repeatedly.
    if (t >= 220) continue;
    const int32_t d = gs - g[py * gp + px];
    // Closeness falls with the square of the difference: 5 gives 224, 12 gives 75 and 13 gives 44.
    // So a difference of up to 12 is accepted, and one of up to 5 counts as a close match of at
    // least 220.
    const int32_t v = 255 - (5 * d * d) / 4;
    // A pixel also stops the fill if an earlier seed matched it better, so l keeps the best
    // closeness found so far.
    if (v < 64 || v < t) continue;
    lv = static_cast<uint8_t>(v | 1);
    box->left = Min(box->left, px);
    box->top = Min(box->top, py);
    box->right = Max(box->right, px);
    box->bottom = Max(box->bottom, py);
    auto push = [&](int32_t nx, int32_t ny) {
      // The margin of four keeps the stack from overflowing. When it is nearly full, neighbours
      // are dropped and the fill ends early instead of failing.
      if (top < capacity - 4 && !(l[ny * lp + nx] & 1)) {
        stack[top++] = Pack(nx, ny);
        ++pushes;
      }
    };
    if (py + 1 < h) push(px, py + 1);
    if (px >= 1) push(px - 1, py);
    if (px + 1 < w) push(px + 1, py);
    if (py >= 1) push(px, py - 1);
  }
  return 1 + pushes;
}

// Starts fills from the skin at the rim of the halved box and works inwards, leaving in l the
// pixels that look like connected skin. What stays at 0 is the candidate for the mouth opening.
// l->box must be set beforehand, and s->box must cover it, because the stack has one word for each
// pixel of the skin box.
int32_t twSeedFills(MemArena* arena, const uint8_t* g, int32_t gp, const LiMask* s, int32_t code, LiMask* l) {
  const LiRect R = l->box;
  const int32_t w = R.right - R.left, h = R.bottom - R.top;
  const int32_t sbw = s->box.right - s->box.left, sbh = s->box.bottom - s->box.top;
  li::Buffer<uint32_t> stack(arena, int64_t{sbw} * sbh);
  if (!stack.ok()) return LI_ERR_MEMORY;
  liMaskFill(l, 0);
  if (w <= 0 || h <= 0) return LI_OK;
  // The three views begin at the corner of the halved box, so positions below count from that
  // corner and not from the mask's origin.
  const uint8_t* gv = g + R.top * gp + R.left;
  uint8_t* lv = l->pixels + R.top * l->pitch + R.left;
  const uint8_t* sv = s->pixels + R.top * s->pitch + R.left;
  LiRect box = {0, 0, 0, 0};
  auto S = [&](int32_t x, int32_t y) { return sv[y * s->pitch + x]; };
  auto fill = [&](int32_t x, int32_t y) {
    // Clears the visited bits for the next fill. If the result is 1, nothing beyond the seed was
    // marked; the seed's value is then at least 220, where later fills stop anyway, so the sweep
    // can be skipped.
    if (twFloodSimilar(gv, gp, w, h, x, y, lv, l->pitch, &box, stack.get(), 4 * sbw * sbh) > 1)
      for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) lv[j * l->pitch + i] &= ~1;
  };
  // Lines are rows where the box was halved in height and columns where it was halved in width.
  const bool rows = !(code == 2 || code == 3 || code == 6 || code == 7 || code == 10 || code == 11);
  // Lines along the scan direction: n lines of length m.
  const int32_t n = rows ? h : w, m = rows ? w : h;
  auto at = [&](int32_t line, int32_t pos) { return rows ? S(pos, line) : S(line, pos); };
  auto seed = [&](int32_t line, int32_t pos) { rows ? fill(pos, line) : fill(line, pos); };
  // On the two outermost lines, every position from the first to the last skin pixel is a seed,
  // including gaps between them. A single line is both first and last, so it is done once.
  for (int32_t line : {0, n - 1}) {
    int32_t first = -1, last = -1;
    for (int32_t p = 0; p < m; ++p)
      if (at(line, p) != 0) {
        if (first < 0) first = p;
        last = p;
      }
    if (first >= 0)
      for (int32_t p = first; p <= last; ++p) seed(line, p);
    if (n == 1) break;
  }
  // Inner lines get up to two seeds: the first strong skin pixel, 220 or more, from either end.
  // Seeding further in could start a fill inside the mouth.
  for (int32_t line = 1; line <= n - 2; ++line) {
    int32_t p = 1;
    while (p < m - 1 && at(line, p) < 220) ++p;
    // The bound is tested again because p starts at 1, which is already outside a line of length
    // 1; the search from the other end has the same guard for -1.
    if (p < m && at(line, p) >= 220) seed(line, p);
    p = m - 2;
    while (p >= 1 && at(line, p) < 220) --p;
    if (p >= 0 && at(line, p) >= 220) seed(line, p);
  }
  return LI_OK;
}

// Turns the map of reached skin into its opposite: the result is 255 where an unreached pixel has
// skin on at least three of its four sides within D, and 0 elsewhere. Three sides are enough, so a
// mouth open towards one edge of the box is kept.
void twKeepEnclosed(LiMask* l) {
  const int32_t w = l->width, h = l->height, D = Min(w, h) / 2;
  auto at = [&](int32_t x, int32_t y) -> uint8_t& { return l->pixels[y * l->pitch + x]; };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) at(x, y) = at(x, y) > 64 ? 255 : 0;
  // The first pass looks along rows and the second along columns. Each adds 1 to an unreached
  // pixel for skin on either side, so counts end between 0 and 4 and cannot be mistaken for the
  // 255 of skin. In a row 255, 0, 0, 255 both gaps count 2, and one more side from the column pass
  // keeps them.
  for (int pass = 0; pass < 2; ++pass) {
    const int32_t lines = pass == 0 ? h : w, len = pass == 0 ? w : h;
    for (int32_t line = 0; line < lines; ++line) {
      auto px = [&](int32_t i) -> uint8_t& { return pass == 0 ? at(i, line) : at(line, i); };
      for (int32_t i = 1; i < len; ++i) {
        const bool prev = px(i - 1) == 255, cur = px(i) == 255;
        if (prev && !cur) {
          // D, half the shorter side of the mask, limits how far a piece of skin counts, so wide
          // open areas are not taken as enclosed.
          for (int32_t k = i; k < Min(len, i + D) && px(k) != 255; ++k) ++px(k);
        } else if (!prev && cur) {
          for (int32_t k = i - 1; k >= Max(0, i - D) && px(k) != 255; --k) ++px(k);
        }
      }
    }
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t v = at(x, y);
      at(x, y) = v == 3 || v == 4 ? 255 : 0;
    }
}

// Keeps one connected part of the enclosed pixels as the mouth: the one whose centre is nearest to
// the mean of the mouth points, or the largest when there are no points. b must have the size of
// l. Without a suitable part, b becomes all 0, which twMaskBox turns into an empty box.
int32_t twPickMouthComponent(MemArena* arena, const LiMask* l, const int32_t* points, LiMask* b) {
  const int32_t w = l->width, h = l->height, N = w * h;
  int32_t tx = w / 2, ty = h / 2;
  if (points) {
    tx = (points[0] + points[2] + points[4] + points[6]) / 4;
    ty = (points[1] + points[3] + points[5] + points[7]) / 4;
  }
  li::Buffer<uint32_t> stack(arena, N);
  li::Buffer<uint16_t> labels(arena, N);
  if (!stack.ok() || !labels.ok()) return LI_ERR_MEMORY;
  liMemSet(labels.get(), 0, 2 * N);
  auto L = [&](int32_t x, int32_t y) { return l->pixels[y * l->pitch + x]; };
  int32_t next = 0, winner = 0;
  int64_t best_score = 0, best_k = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (L(x, y) == 0 || labels[y * w + x]) continue;
      const uint16_t label = static_cast<uint16_t>(++next);
      int32_t top = 0, k = 1;
      int64_t sx = x, sy = y;
      stack[top++] = Pack(x, y);
      while (top > 0) {
        const uint32_t p = stack[--top];
        const int32_t px = Px(p), py = Py(p);
        if (labels[py * w + px]) continue;
        labels[py * w + px] = label;
        auto push = [&](int32_t nx, int32_t ny) {
          // The size and the coordinate sums are updated on pushing, together with k, so that sx /
          // k and sy / k form a mean over the same entries.
          if (top < N - 4 && L(nx, ny) != 0 && !labels[ny * w + nx]) {
            stack[top++] = Pack(nx, ny);
            ++k;
            sx += nx;
            sy += ny;
          }
        };
        if (py + 1 < h) push(px, py + 1);
        if (px >= 1) push(px - 1, py);
        if (px + 1 < w) push(px + 1, py);
        if (py >= 1) push(px, py - 1);
      }
      // Specks are passed over before scoring, however near the mouth they lie: with 30,000
      // pixels, k must be above 234.
      if (k <= N / 128) continue;
      if (points) {
        // Squared distance in working pixels between the truncated centre and the target. The
        // first candidate wins through !winner, so best_score needs no large start value.
        const int64_t dx = sx / k - tx, dy = sy / k - ty, score = dx * dx + dy * dy + 1;
        if (!winner || score < best_score) {
          winner = label;
          best_score = score;
        }
      } else if (!winner || k > best_k) {
        winner = label;
        best_k = k;
      }
    }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->pixels[y * b->pitch + x] = winner && labels[y * w + x] == winner ? 255 : 0;
  return LI_OK;
}

// Sets the box around the nonzero pixels, with right and bottom exclusive but capped at the last
// index: in a mask 10 wide, pixels in columns 3 to 6 give 3 and 7, and those in 3 to 9 give 3 and
// 9. An empty mask gets right = 0, which BoxEmpty recognises.
void twMaskBox(LiMask* m) {
  LiRect r = {m->width, m->height, -1, -1};
  for (int32_t y = 0; y < m->height; ++y)
    for (int32_t x = 0; x < m->width; ++x)
      if (m->pixels[y * m->pitch + x]) {
        r.left = Min(r.left, x);
        r.top = Min(r.top, y);
        r.right = Max(r.right, x);
        r.bottom = Max(r.bottom, y);
      }
  if (r.right < 0) {
    m->box = {0, 0, 0, Min(0, m->height - 1)};
    return;
  }
  m->box = {r.left, r.top, Min(r.right + 1, m->width - 1), Min(r.bottom + 1, m->height - 1)};
}

// Chains the steps that find the mouth opening. The fills need the halved box, twKeepEnclosed
// needs their closeness values, and the choice of a part needs its 0 or 255 result. The skin mask
// and its box are left unchanged.
int32_t twMouthRegion(MemArena* arena, const uint8_t* g, int32_t gp, const LiMask* s, int32_t code,
                      const int32_t* points, LiMask* b) {
  li::ScopedMask l(arena);
  if (l.create(b->width, b->height)) return LI_ERR_MEMORY;
  liMaskFill(&l.m, 0);
  l.m.box = s->box;
  twHalveBox(code, &l.m.box);
  if (const int32_t rc = twSeedFills(arena, g, gp, s, code, &l.m)) return rc;
  twKeepEnclosed(&l.m);
  liMaskFill(b, 0);
  if (const int32_t rc = twPickMouthComponent(arena, &l.m, points, b)) return rc;
  twMaskBox(b);
  return LI_OK;
}

// Writes how much brighter a pixel is than the mean of its surroundings, with 0 for darker ones. A
// table of running sums gives the sum of a window from four reads, so the cost does not depend on
// r.
int32_t twLocalContrast(MemArena* arena, const uint8_t* in, int32_t ip, LiMask* out, int32_t r) {
  // A row of the table needs w + 1 entries, for the extra zero column, and is rounded up to a
  // multiple of four: w = 5 gives 8.
  const int32_t w = out->width, h = out->height, stride = (w + 4) & ~3;
  li::Buffer<uint32_t> sums(arena, int64_t{stride} * (h + 1));
  if (!sums.ok()) return LI_ERR_MEMORY;
  for (int32_t x = 0; x <= w; ++x) sums[x] = 0;
  for (int32_t y = 1; y <= h; ++y) {
    uint32_t run = 0;
    sums[y * stride] = 0;
    for (int32_t x = 1; x <= w; ++x) {
      run += in[(y - 1) * ip + x - 1];
      sums[y * stride + x] = sums[(y - 1) * stride + x] + run;
    }
  }
  // Sums the window with x1 and y1 exclusive. The subtractions may wrap in between, but unsigned
  // arithmetic still ends at the right sum.
  auto box = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return sums[y1 * stride + x1] - sums[y0 * stride + x1] - sums[y1 * stride + x0] + sums[y0 * stride + x0];
  };
  // An inner window has 2r by 2r pixels, so one reciprocal replaces the division: r = 4 covers 64
  // pixels and gives 32,768.
  const int64_t recip = r > 0 ? (int64_t{1} << 21) / (4 * int64_t{r} * r) : 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int32_t mean;
      if (x >= r && x < w - r && y >= r && y < h - r) {
        mean = static_cast<int32_t>((int64_t{box(x - r, y - r, x + r, y + r)} * recip) >> 21);
      } else {
        // Near the border the window is cut to the mask and divided by its real area, so edge
        // pixels are not compared with missing ones counted as black.
        const int32_t x0 = Max(x - r, 0), y0 = Max(y - r, 0), x1 = Min(x + r, w), y1 = Min(y + r, h);
        const int32_t area = (x1 - x0) * (y1 - y0);
        mean = area > 0 ? static_cast<int32_t>(box(x0, y0, x1, y1) / area) : in[y * ip + x];
      }
      out->pixels[y * out->pitch + x] = static_cast<uint8_t>(Max(0, in[y * ip + x] - mean));
    }
  return LI_OK;
}

// Sorts n samples of three values into at most three clusters. It returns early for n or k up to 1
// without touching labels or counts, so the caller must preset both. The counts belong to the
// labels at the start of the last round, before the final reassignment.
void twKMeans(const int64_t* s, int32_t n, int32_t k, uint8_t* labels, int32_t iterations, int64_t threshold,
              int32_t* counts) {
  if (n <= 1 || k <= 1) return;
  k = Min(Min(k, n), 3);
  // The generator starts from fixed values at each call, so the same picture gives the same
  // clusters. The low half of the product is the next state and the high half the carry.
  uint64_t mx = 0xFFFFFFFFu, mc = 0xFFFFFFFFu;
  auto draw = [&](uint64_t m) {
    const uint64_t t = 1554115554ull * mx + mc;
    mx = t & 0xFFFFFFFFu;
    mc = t >> 32;
    return t % m;
  };
  for (int32_t i = 0; i < n; ++i) labels[i] = static_cast<uint8_t>(draw(static_cast<uint64_t>(k)));
  int64_t prev[3][3] = {}, cur[3][3] = {};
  for (int32_t it = 0; it < iterations; ++it) {
    int64_t sums[3][3] = {};
    int32_t cnt[3] = {};
    for (int32_t i = 0; i < n; ++i) {
      ++cnt[labels[i]];
      for (int f = 0; f < 3; ++f) sums[labels[i]][f] += s[3 * i + f];
    }
    // The first round has no earlier centres to compare with; starting at the threshold keeps it
    // from ending the loop.
    int64_t largest = it == 0 ? threshold : 0;
    for (int32_t j = 0; j < k; ++j) {
      counts[j] = cnt[j];
      if (cnt[j]) {
        // The mean is taken with a 16-bit reciprocal and rounding: a sum of 30 over 3 samples
        // gives (30 * 21,845 + 32,768) >> 16 = 10.
        const int64_t inv = 65536 / cnt[j];
        for (int f = 0; f < 3; ++f) cur[j][f] = (sums[j][f] * inv + 32768) >> 16;
      } else {
        // A cluster that lost its samples restarts at a randomly drawn one, instead of keeping a
        // centre without meaning.
        const int64_t pick = static_cast<int64_t>(draw(static_cast<uint64_t>(n)));
        for (int f = 0; f < 3; ++f) cur[j][f] = s[3 * pick + f];
      }
      if (it > 0) {
        int64_t move = 0;
        for (int f = 0; f < 3; ++f) move += (prev[j][f] - cur[j][f]) * (prev[j][f] - cur[j][f]);
        if (move > largest) largest = move;
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      int32_t bj = 0;
      int64_t bd = -1;
      for (int32_t j = 0; j < k; ++j) {
        int64_t d = 0;
        for (int f = 0; f < 3; ++f) d += (s[3 * i + f] - cur[j][f]) * (s[3 * i + f] - cur[j][f]);
        if (bd < 0 || d < bd) {
          bd = d;
          bj = j;
        }
      }
      labels[i] = static_cast<uint8_t>(bj);
    }
    // The test follows the reassignment, so the labels fit the latest centres. With a threshold of
    // 2 the loop goes on while a centre moves by a squared distance of 2 or more.
    if (largest < threshold) break;
    for (int32_t j = 0; j < k; ++j)
      for (int f = 0; f < 3; ++f) prev[j][f] = cur[j][f];
  }
}

// Separates tooth-like pixels in the mouth box from the rest by clustering position and contrast.
// The window radius is half the height of the box, so the scale follows how far the mouth is open.
// Afterwards o is 0 for the largest cluster and holds a combined strength for the other two;
// outside the box it still holds raw contrast, which twFilterComponents removes.
int32_t twContrastMap(MemArena* arena, const uint8_t* g, int32_t gp, const LiRect* rb, LiMask* a, LiMask* o) {
  const int32_t r = (rb->bottom - rb->top) / 2;
  if (r < 1) return LI_OK;  // a mouth box under two rows has no contrast scale: the caller skips it
  if (const int32_t rc = twLocalContrast(arena, g, gp, o, r)) return rc;
  const int32_t bw = rb->right - rb->left, bh = rb->bottom - rb->top, n = bw * bh;
  li::Buffer<int64_t> samples(arena, 3 * int64_t{n});
  li::Buffer<uint8_t> labels(arena, n);
  if (!samples.ok() || !labels.ok()) return LI_ERR_MEMORY;
  for (int32_t y = 0; y < bh; ++y)
    for (int32_t x = 0; x < bw; ++x) {
      const int32_t i = y * bw + x, v = o->pixels[(rb->top + y) * o->pitch + rb->left + x];
      samples[3 * i] = rb->left + x;
      samples[3 * i + 1] = rb->top + y;
      // Squaring lets contrast outweigh position: a contrast of 40 counts as 1,600, far more than
      // usual coordinates at the working scale, so position mainly settles weak differences.
      samples[3 * i + 2] = int64_t{v} * v;
      labels[i] = 0;
    }
  int32_t counts[3] = {};
  twKMeans(samples.get(), n, 3, labels.get(), 10, 2, counts);
  // The largest cluster is taken as the background of the mouth, so the choice depends on size and
  // not on brightness.
  int32_t best = 0;
  for (int32_t j = 1; j < 3; ++j)
    if (counts[j] > counts[best]) best = j;
  for (int32_t y = 0; y < bh; ++y)
    for (int32_t x = 0; x < bw; ++x) {
      uint8_t& av = a->pixels[(rb->top + y) * a->pitch + rb->left + x];
      uint8_t& ov = o->pixels[(rb->top + y) * o->pitch + rb->left + x];
      av = labels[y * bw + x];
      if (av == best) {
        ov = 0;
        av = 0;
      } else {
        // Half the ratio is added, so neutral pixels, whose ratio is 255, gain most: contrast 60
        // with ratio 200 becomes 160.
        ov = static_cast<uint8_t>(Min(255, ov + g[(rb->top + y) * gp + rb->left + x] / 2));
      }
    }
  return LI_OK;
}

// Numbers the 4-connected parts of o in a and clears parts of unsuitable size from both. The
// earlier contents of a are discarded. Labels are bytes, so at most 254 parts can be told apart; n
// is the pixel count of the mask and sizes the stack.
int32_t twLabelComponents(MemArena* arena, LiMask* o, int32_t n, LiMask* a) {
  const int32_t w = o->width, h = o->height;
  li::Buffer<int32_t> sizes(arena, 256);
  li::Buffer<uint32_t> stack(arena, n);
  if (!sizes.ok() || !stack.ok()) return LI_ERR_MEMORY;
  liMemSet(sizes.get(), 0, 4 * 256);
  liMaskFill(a, 0);
  auto O = [&](int32_t x, int32_t y) -> uint8_t& { return o->pixels[y * o->pitch + x]; };
  auto A = [&](int32_t x, int32_t y) -> uint8_t& { return a->pixels[y * a->pitch + x]; };
  int32_t next = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (O(x, y) == 0 || A(x, y) != 0) continue;
      const uint8_t label = static_cast<uint8_t>(++next);
      int32_t top = 0, k = 1;
      stack[top++] = Pack(x, y);
      while (top > 0) {
        const uint32_t p = stack[--top];
        const int32_t px = Px(p), py = Py(p);
        if (A(px, py)) continue;
        A(px, py) = label;
        auto push = [&](int32_t nx, int32_t ny) {
          if (top < n - 4 && O(nx, ny) != 0 && A(nx, ny) == 0) {
            stack[top++] = Pack(nx, ny);
            ++k;
          }
        };
        if (py + 1 < h) push(px, py + 1);
        if (px >= 1) push(px - 1, py);
        if (px + 1 < w) push(px + 1, py);
        if (py >= 1) push(px, py - 1);
      }
      sizes[label] = k;
      if (label == 254) return LI_OK;  // out of labels: nothing is removed
    }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t label = A(x, y);
      if (!label) continue;
      const int32_t k = sizes[label];
      // Keeps parts that are neither specks nor too large for teeth: with n = 30,000, k must lie
      // between 6 and 1,874.
      if (!(Max(5, n >> 13) < k && k < n / 16)) {
        A(x, y) = 0;
        O(x, y) = 0;
      }
    }
  return LI_OK;
}

// Adds the angles under which the four sides are seen from the point. Inside the quadrilateral
// they make a full turn, outside less. The result is 1 for a point outside and 0 for one inside,
// which is the sense in which twDropOutsideMouth uses it.
int32_t twInsideQuad(int32_t x, int32_t y, const int32_t* q) {
  int64_t vx[4], vy[4];
  double r[4];
  for (int i = 0; i < 4; ++i) {
    vx[i] = q[2 * i] - x;
    vy[i] = q[2 * i + 1] - y;
    r[i] = std::sqrt(static_cast<double>(vx[i] * vx[i] + vy[i] * vy[i]));
  }
  auto angle = [&](int i, int j) { return std::acos(static_cast<double>(vx[i] * vx[j] + vy[i] * vy[j]) / (r[i] * r[j])); };
  // The pairs are neighbouring corners, so the points must be given in order round the mouth. The
  // limit 6.28 is slightly under a full turn, which leaves room for rounding and counts points on
  // a side as inside.
  const double sum = angle(3, 2) + angle(2, 1) + angle(3, 0) + angle(1, 0);
  return sum < 6.28 ? 1 : 0;  // a NaN (a corner point) compares false: inside
}

// Removes whole parts whose centre lies outside the quadrilateral of the four mouth points, which
// must be in working-scale coordinates. A part that merely reaches over the lip line stays
// complete.
int32_t twDropOutsideMouth(MemArena* arena, const int32_t* points, LiMask* a, LiMask* o) {
  // Three sums for each label: x, y and the number of pixels.
  li::Buffer<int64_t> acc(arena, 3 * 256);
  if (!acc.ok()) return LI_ERR_MEMORY;
  liMemSet(acc.get(), 0, 8 * 3 * 256);
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x) {
      const int32_t l = a->pixels[y * a->pitch + x];
      if (!l) continue;
      acc[3 * l] += x;
      acc[3 * l + 1] += y;
      ++acc[3 * l + 2];
    }
  bool drop[256] = {};
  for (int32_t l = 1; l < 256; ++l)
    if (acc[3 * l + 2])
      drop[l] = twInsideQuad(static_cast<int32_t>(acc[3 * l] / acc[3 * l + 2]),
                             static_cast<int32_t>(acc[3 * l + 1] / acc[3 * l + 2]), points) == 1;
  // drop[0] is never set, so unlabelled pixels pass through this loop unchanged.
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x)
      if (drop[a->pixels[y * a->pitch + x]]) {
        a->pixels[y * a->pitch + x] = 0;
        o->pixels[y * o->pitch + x] = 0;
      }
  return LI_OK;
}

// Scales each part by how sharply the ratio map changes along its border, relative to the sharpest
// part. Teeth stand out against lips and gaps, while a vague patch has a flat border and fades or
// disappears.
int32_t twWeighByEdge(MemArena* arena, const uint8_t* g, int32_t gp, const LiMask* a, LiMask* o) {
  li::Buffer<int32_t> acc(arena, 2 * 256);
  if (!acc.ok()) return LI_ERR_MEMORY;
  liMemSet(acc.get(), 0, 4 * 2 * 256);
  const int32_t w = a->width, h = a->height;
  auto A = [&](int32_t x, int32_t y) { return a->pixels[y * a->pitch + x]; };
  // The outermost rows and columns are left out because the 3 x 3 window would reach beyond the
  // mask.
  for (int32_t y = 1; y <= h - 2; ++y)
    for (int32_t x = 1; x <= w - 2; ++x) {
      const int32_t l = A(x, y);
      if (!l) continue;
      bool border = false;
      int32_t lo = 255, hi = 0;
      for (int32_t j = -1; j <= 1; ++j)
        for (int32_t i = -1; i <= 1; ++i) {
          border |= A(x + i, y + j) == 0;
          const int32_t v = g[(y + j) * gp + x + i];
          lo = Min(lo, v);
          hi = Max(hi, v);
        }
      if (!border) continue;
      acc[2 * l] += hi - lo;
      ++acc[2 * l + 1];
    }
  int32_t avg[256] = {}, best = 0;
  for (int32_t l = 1; l <= 254; ++l)
    if (acc[2 * l + 1] && acc[2 * l]) {
      avg[l] = acc[2 * l] / acc[2 * l + 1];
      best = Max(best, avg[l]);
    }
  // With no contrast at any border there is nothing to compare with, and the strengths stay as
  // they are.
  if (best <= 0) return LI_OK;
  const int64_t f = 65536 / best;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t l = A(x, y);
      uint8_t& ov = o->pixels[y * o->pitch + x];
      if (!l || ov == 0) continue;
      // With best = 40 the factor f is 1,638, so a part with average 20 turns a strength of 160
      // into 79. Averages up to 4 clear the part, which includes parts without a measured border.
      ov = avg[l] <= 4 ? 0 : static_cast<uint8_t>(Clamp((int64_t{ov} * avg[l] * f) >> 16));
    }
  return LI_OK;
}

int32_t twFilterComponents(MemArena* arena, const uint8_t* g, int32_t gp, const LiMask* b, int32_t n,
                           const int32_t* points, LiMask* a, LiMask* o) {
  // Contrast was computed for the whole mask, so what lies outside the mouth region must go before
  // the parts are numbered. The edge weighing comes last, so that parts already removed cannot set
  // the strongest edge.
  for (int32_t y = 0; y < o->height; ++y)
    for (int32_t x = 0; x < o->width; ++x)
      if (b->pixels[y * b->pitch + x] == 0) o->pixels[y * o->pitch + x] = 0;
  if (const int32_t rc = twLabelComponents(arena, o, n, a)) return rc;
  if (points)
    if (const int32_t rc = twDropOutsideMouth(arena, points, a, o)) return rc;
  return twWeighByEdge(arena, g, gp, a, o);
}

extern "C" int32_t twMaskRank(MemArena* arena, const LiMask* src, LiMask* dst, int32_t size, int32_t take_max) {
  const int32_t r = size / 2, w = src->width, h = src->height;
  li::ScopedMask tmp(arena);
  LiMask* out = dst;
  // When source and destination share pixels, the result is built in a temporary mask; otherwise
  // windows would read values already replaced by their neighbours' results.
  const bool same = src == dst || src->pixels == dst->pixels;
  if (same) {
    if (tmp.create(w, h)) return LI_ERR_MEMORY;
    out = &tmp.m;
  }
  liCopyRows(out->pixels, out->pitch, src->pixels, src->pitch, w, h);
  for (int32_t y = r; y < h - r; ++y)
    for (int32_t x = r; x < w - r; ++x) {
      // The start value is the neutral one for the operation: 0 cannot beat a maximum and 255
      // cannot beat a minimum.
      int32_t m = take_max ? 0 : 255;
      for (int32_t j = -r; j <= r; ++j)
        for (int32_t i = -r; i <= r; ++i) {
          const int32_t v = src->pixels[(y + j) * src->pitch + x + i];
          m = take_max ? Max(m, v) : Min(m, v);
        }
      out->pixels[y * out->pitch + x] = static_cast<uint8_t>(m);
    }
  if (same) liCopyRows(dst->pixels, dst->pitch, out->pixels, out->pitch, w, h);
  return LI_OK;
}

int32_t twMaskMax(MemArena* arena, const LiMask* src, LiMask* dst, int32_t size) {
  return twMaskRank(arena, src, dst, size, 1);
}

// Compares each pixel with v, where equality counts as not above. A pixel depends on itself alone,
// so src and dst may be the same. Type 2 with v = 72 turns 72 into 0 and keeps 73; unlisted types
// give plain 255 or 0.
void twThreshold(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t width, int32_t rows, int32_t v,
                 int32_t type) {
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int32_t s = src[y * sp + x];
      int32_t out;
      switch (type) {
        case 1: out = s <= v ? 255 : 0; break;
        case 2: out = s > v ? s : 0; break;
        case 3: out = s > v ? 0 : s; break;
        case 4: out = s > v ? 255 : s; break;
        case 5: out = s > v ? s : 255; break;
        default: out = s > v ? 255 : 0; break;
      }
      dst[y * dp + x] = static_cast<uint8_t>(out);
    }
}

// Removes dark pixels, gives each part one even strength, drops weak parts when enough teeth were
// found, and softens the outline. The evening out must come before the smoothing, which needs flat
// parts to produce a regular edge.
int32_t twFinishMask(MemArena* arena, const LiImage* q, int32_t n, LiMask* a, LiMask* o) {
  const int32_t w = o->width, h = o->height;
  if (w <= 0 || h <= 0 || n <= 0) return LI_OK;
  li::Buffer<int32_t> acc(arena, 2 * 256);
  if (!acc.ok()) return LI_ERR_MEMORY;
  liMemSet(acc.get(), 0, 4 * 2 * 256);
  const uint8_t* qp = reinterpret_cast<const uint8_t*>(q->data);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t& ov = o->pixels[y * o->pitch + x];
      uint8_t& av = a->pixels[y * a->pitch + x];
      if (!av || !ov) continue;
      const int32_t Y = qp[y * q->pitch + 3 * x];
      // Luma up to 32 is taken as the dark of the mouth. Clearing the label as well keeps the
      // pixel out of the mean of its part.
      if (Y <= 32) {
        ov = 0;
        av = 0;
        continue;
      }
      // Dim pixels get a small strength from their luma, whatever they had before: 48 gives 4 and
      // 64 gives 16. This also lowers the mean of a part in shadow.
      if (Y <= 64) ov = static_cast<uint8_t>((Y - 32) * (Y - 32) / 64);
      acc[2 * av] += ov;
      ++acc[2 * av + 1];
    }
  int32_t mean[256] = {};
  int64_t total = 0;
  for (int32_t l = 1; l <= 255; ++l)
    if (acc[2 * l + 1] && acc[2 * l]) {
      mean[l] = acc[2 * l] / acc[2 * l + 1];
      total += acc[2 * l + 1];
    }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t& ov = o->pixels[y * o->pitch + x];
      const int32_t l = a->pixels[y * a->pitch + x];
      if (l && ov) ov = static_cast<uint8_t>(mean[l]);
    }
  // Weak parts, up to 72, are erased only if the counted pixels exceed about a sixtieth of the
  // mask, 499 or more for n = 30,000. Where few teeth show, the weak ones are kept.
  if (total * 1024 / n > 16) twThreshold(o->pixels, o->pitch, o->pixels, o->pitch, w, h, 72, 2);
  twMaskBox(o);
  LiRect b = o->box;
  // The margin of 16 gives the widening and the smoothing room to run out beyond the teeth, and
  // limits both to the area around them.
  b = {Max(b.left - 16, 0), Max(b.top - 16, 0), Min(b.right + 16, w - 1), Min(b.bottom + 16, h - 1)};
  // This is a view into the pixels of o, with the same pitch. It owns nothing and must not be
  // released.
  LiMask v = {o->pixels + b.top * o->pitch + b.left, o->pitch, b.right - b.left, b.bottom - b.top, {0, 0, 0, 0}};
  if (v.width <= 0 || v.height <= 0) return LI_OK;
  if (const int32_t rc = twMaskMax(arena, &v, &v, 3)) return rc;
  return liBoxFilter(arena, v.pixels, v.pitch, LI_BLOCK_U8, v.pixels, v.pitch, LI_BLOCK_U8, v.width, v.height, 4);
}

// Makes the teeth mask for one face. o must already have its pixels and a size of at least 1 x 1,
// and s must have the same size and a valid box. o is cleared before the search, so the early
// returns with LI_OK leave a mask that whitens nothing.
int32_t twTeethMask(MemArena* arena, const LiImage* work, const LiMask* s, int32_t code, const int32_t* points,
                    LiMask* o) {
  const int32_t w = o->width, h = o->height, n = w * h;
  LiImage q = *work;
  LiImage own{};
  // A picture larger than the mask or in another layout is first reduced to a YUV copy of the
  // mask's size, because the later steps read three bytes a pixel at mask coordinates. Otherwise
  // own stays empty and q refers to the caller's pixels.
  if (work->height / h != 1 || static_cast<LiFormat>(work->format) != LI_YUV) {
    if (const int32_t rc = liImgCreate(arena, &own, LI_YUV, w, h)) return rc;
    const int32_t f = static_cast<int32_t>(work->height / h);
    liImgDownsample(work, &own, f, f);
    q = own;
  }
  struct Release {
    MemArena* arena;
    LiImage* img;
    ~Release() { liImgRelease(arena, img); }
  } release{arena, &own};
  const int32_t gp = liAlign4(w);
  li::Buffer<uint8_t> g(arena, int64_t{gp} * h);
  li::ScopedMask a(arena), b(arena);
  if (!g.ok() || a.create(w, h) || b.create(w, h)) return LI_ERR_MEMORY;
  twRatioMap(reinterpret_cast<const uint8_t*>(q.data), static_cast<int32_t>(q.pitch), g.get(), gp, w, h);
  liMaskFill(o, 0);
  liMaskFill(&a.m, 0);
  liMaskFill(&b.m, 0);
  if (const int32_t rc = twMouthRegion(arena, g.get(), gp, s, code, points, &b.m)) return rc;
  // No enclosed part was suitable as a mouth, for example when the lips are closed; this is a
  // normal result and not an error.
  if (BoxEmpty(b.m.box)) return LI_OK;
  // Without a contrast radius the face is left as it is.
  if ((b.m.box.bottom - b.m.box.top) / 2 < 1) return LI_OK;
  if (const int32_t rc = twContrastMap(arena, g.get(), gp, &b.m.box, &a.m, o)) return rc;
  if (const int32_t rc = twFilterComponents(arena, g.get(), gp, &b.m, n, points, &a.m, o)) return rc;
  if (const int32_t rc = twFinishMask(arena, &q, n, &a.m, o)) return rc;
  // The box is measured again because widening and smoothing moved the edge outwards, and
  // twWhitenRegion visits only the pixels under this box.
  twMaskBox(o);
  return LI_OK;
}

// Nose and mouth of the coarse locator: cascade detections in 36- and
// 54-pixel cut-outs, the eye geometry and the expected mouth area where a
// detection is missing or implausible, and the mouth traced on dark-bar
// maps of about 20 rows.
#include "locator/NoseMouth.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "facefeatures/CoreFilter.h"
#include "facefeatures/ImageCore.h"
#include "facefeatures/ModelBlock.h"

namespace {

// The lower bound is tested first, so it wins if the bounds ever cross. With a lower bound of y0,
// as for y1 in place_mouth_corners, the result cannot end above y0.
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// One arena block, given back when the holder goes.
class Scratch {
 public:
  // A size of zero asks for one byte, so a null pointer stands for a failed allocation and not for
  // an empty request.
  Scratch(MemArena* arena, size_t size) : arena_(arena), data_(arena_alloc(arena, size ? size : 1)) {}
  ~Scratch() { arena_free(arena_, data_); }
  // Copies are ruled out because two holders of one block would each give it back to the arena.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  unsigned char* bytes() const { return static_cast<unsigned char*>(data_); }
  int32_t* ints() const { return static_cast<int32_t*>(data_); }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  MemArena* arena_;
  void* data_;
};

// The inclusive rectangle [x0, x1] x [y0, y1] of the working image, resized
// by nearest neighbour so that its height becomes about 20 rows.
struct Cutout {
  int32_t x0, y0;
  double k;  // working pixels per cut-out pixel
  int32_t w, h;
};

// The scale follows the height alone, and the width is divided by the same k, so proportions stay.
// A 120 x 40 area gives k = 2 and a 60 x 20 cut-out; a 10-row area gives k = 0.5 and is enlarged.
// With no rows k is not positive and w and h stay 0, which the callers' size tests turn away.
Cutout Plan(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  Cutout c{x0, y0, (y1 - y0 + 1) * 0.05, 0, 0};
  if (c.k > 0) {
    c.w = static_cast<int32_t>((x1 - x0 + 1) / c.k);
    c.h = static_cast<int32_t>((y1 - y0 + 1) / c.k);
  }
  return c;
}

// x1 and y1 must be the values Plan was given, since the source size is worked out from them
// again. dst needs c.w * c.h bytes and is written without gaps between rows.
void Cut(const unsigned char* grey, int32_t W, int32_t x1, int32_t y1, const Cutout& c, unsigned char* dst,
         MemArena* arena) {
  core_resize_nn(grey + static_cast<ptrdiff_t>(c.y0) * W + c.x0, W, x1 - c.x0 + 1, y1 - c.y0 + 1, dst, c.w, c.w, c.h,
                 1, arena);
}

// Mean column and row of the kept (255) pixels; (0, 0) when there are none.
void KeptMean(const unsigned char* mask, int32_t w, int32_t h, int32_t* col, int32_t* row) {
  int64_t sx = 0, sy = 0, n = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (mask[y * w + x]) {
        sx += x;
        sy += y;
        ++n;
      }
  if (n == 0) n = 1;
  *col = static_cast<int32_t>(sx / n);
  *row = static_cast<int32_t>(sy / n);
}

// Traces a dark bar from the guess towards dir (-1 left, +1 right) and
// returns its end: the last column reached and the mean row of its kept
// pixels between the run's top and bottom. Without any kept pixel near the
// guess, the guess stands.
fcx_point Trace(const unsigned char* mask, int32_t w, int32_t h, fcx_point guess, int32_t dir) {
  // Positions outside the mask count as not kept, so the loops below may step past an edge and
  // simply stop there.
  auto kept = [&](int32_t x, int32_t y) { return x >= 0 && x < w && y >= 0 && y < h && mask[y * w + x] != 0; };
  int32_t hit_x = -1, hit_y = -1;
  // Columns are tried in order of distance from the guess, right before left: from column 10 the
  // order is 10, 11, 9, 12, 8. The search ends at the first kept pixel, or after a third of the
  // width.
  for (int32_t k = 0; k < w / 3 && hit_x < 0; ++k) {
    for (int32_t side = 0; side < 2 && hit_x < 0; ++side) {
      const int32_t x = side == 0 ? guess.x + k : guess.x - k;
      if (side == 1 && (k == 0 || x <= 0)) continue;
      if (x < 0 || x >= w) continue;
      // Within a column the rows move away from the guess in both directions at once; at equal
      // distance the lower row in the image wins.
      for (int32_t m = 0; m < h / 2 && hit_x < 0; ++m) {
        if (kept(x, guess.y + m)) {
          hit_x = x, hit_y = guess.y + m;
        } else if (kept(x, guess.y - m)) {
          hit_x = x, hit_y = guess.y - m;
        }
      }
    }
  }
  if (hit_x < 0) return guess;
  int32_t top = hit_y, bottom = hit_y;
  while (kept(hit_x, top - 1)) --top;
  while (kept(hit_x, bottom + 1)) ++bottom;
  int32_t x = hit_x;
  // A step needs a kept pixel in the next column somewhere between top and bottom. The band then
  // grows around the new column but never shrinks, so a slanting bar can be followed: with band 8
  // to 10 and pixels at rows 10 to 12 in the next column, the band becomes 8 to 12.
  for (;;) {
    const int32_t next = x + dir;
    if (next < 0 || next >= w) break;
    bool any = false;
    for (int32_t y = top; y <= bottom && !any; ++y) any = kept(next, y);
    if (!any) break;
    x = next;
    while (kept(x, top - 1)) --top;
    while (kept(x, bottom + 1)) ++bottom;
  }
  // Only the last column counts for the row. In the example above, ending there with rows 10, 11
  // and 12 kept, the result is row 11 and not the middle of the band.
  int32_t sum = 0, n = 0;
  for (int32_t y = top; y <= bottom; ++y)
    if (kept(x, y)) sum += y, ++n;
  return {x, n ? sum / n : hit_y};
}

// Adding a half and truncating rounds half up for values from zero on. Below zero the cast goes
// towards zero, so -2.0 gives -1; nose_cutout raises negative left and top bounds to 0 afterwards.
int32_t Round(double v) { return static_cast<int32_t>(v + 0.5); }

// The inclusive area [x0, x1] x [y0, y1] of the working image resized by
// nearest neighbour to round(width / k) x round(height / k).
CoreImage* CutOut(MemArena* arena, const unsigned char* grey, int32_t W, int32_t x0, int32_t y0, int32_t x1,
                  int32_t y1, double k) {
  // An empty area, a scale that is not positive or a size that rounds to nothing gives null, as
  // does failed image creation. find_nose and find_mouth treat null as no detection. Otherwise the
  // caller owns the image and releases it with the same arena.
  if (x1 < x0 || y1 < y0 || !(k > 0)) return nullptr;
  const int32_t w = Round((x1 - x0 + 1) / k), h = Round((y1 - y0 + 1) / k);
  if (w <= 0 || h <= 0) return nullptr;
  CorePool heap{nullptr, arena, 0, 0, nullptr};
  CoreImage* small = core_image_create(w, h, CORE_IMAGE_8U, 1, &heap);
  if (!small) return nullptr;
  // The image's own step is passed because its rows may be farther apart than w bytes.
  core_resize_nn(grey + static_cast<ptrdiff_t>(y0) * W + x0, W, x1 - x0 + 1, y1 - y0 + 1, small->data, small->step,
                 w, h, 1, arena);
  return small;
}

// The expected mouth below the nose, {x0, y0, x1, y1}: the rectangle the
// plausibility test measures against.
NoseMouthRect ExpectedMouth(const fcx_point p[19], int32_t W) {
  // Everything scales with the nose width in integer arithmetic. With the nose at (100, 120) and
  // nw = 20, mw is 34 and the rectangle is {87, 126, 113, 143} before the limits below.
  const int32_t nw = p[17].x - p[16].x + 1, mw = 17 * nw / 10;
  NoseMouthRect e{p[15].x - 4 * mw / 10, p[15].y + 3 * nw / 10, p[15].x + 4 * mw / 10, 0};
  e.y1 = e.y0 + mw / 2;
  if (e.x0 < 0) e.x0 = 0;
  if (e.x1 > W - 1) e.x1 = W - 1;
  if (e.y0 > W - 1) e.y0 = W - 1;
  if (e.y1 > W - 1) e.y1 = W - 1;
  return e;
}

// The nose points from the first detection, else from the eye geometry.
void PlaceNose(fcx_point p[19], int32_t count, const NoseMouthRect& r, fcx_point o, double k, int32_t source_width,
               int32_t source_height) {
  // The count may be negative, see detect_best, and its rectangle still counts. Cut-out positions
  // are scaled by k and shifted by the origin: with o = (40, 60), k = 2 and r = {5, 6, 23, 24} the
  // nose is at (69, 91) and its side points at x = 50 and x = 86.
  if (count != 0) {
    p[15] = {static_cast<int32_t>(o.x + k * (r.x0 + r.x1 + 1) / 2), static_cast<int32_t>(o.y + k * (r.y0 + r.y1 + 1) / 2)};
    p[16] = {static_cast<int32_t>(o.x + k * r.x0), p[15].y};
    p[17] = {static_cast<int32_t>(o.x + k * r.x1), p[15].y};
  } else {
    // Without a detection the nose goes 0.8 of the horizontal eye distance below the middle of the
    // eyes, with side points a tenth of it away. For dx = 100 that is 80 rows down and 10 columns
    // to each side.
    const int32_t dx = p[7].x - p[0].x;
    p[15] = {(p[0].x + p[7].x) / 2, (p[0].y + p[7].y) / 2 + 8 * dx / 10};
    p[16] = {p[15].x - dx / 10, p[15].y};
    p[17] = {p[15].x + dx / 10, p[15].y};
  }
  if (p[15].y > source_height - 1) p[15].y = source_height - 1;
  if (p[16].x < 0) p[16].x = 0;
  if (p[17].x > source_width - 1) p[17].x = source_width - 1;
}

}  // namespace

extern "C" NoseMouthCascades nose_mouth_cascades(void) {
  return {fcx_model_block + FCX_MODEL_NOSE_CASCADE, fcx_model_block + FCX_MODEL_MOUTH_CASCADE};
}

// Boxes a stretch of the line that leaves the middle between the eyes at right angles to the eye
// line, from 0.2 to 1.1 eye distances down. For eyes at (100, 100) and (200, 100) the box is 100
// to 200 by 120 to 210, k is 101 / 36 and the cut-out is 36 x 32 pixels.
extern "C" double nose_cutout(MemArena* arena, const unsigned char* grey, int32_t W, int32_t H, const fcx_point p[19],
                              fcx_point* origin, CoreImage** small) {
  const fcx_point mid{(p[0].x + p[7].x) / 2, (p[0].y + p[7].y) / 2};
  const int32_t dx = p[7].x - p[0].x, dy = p[7].y - p[0].y;
  const double dist = static_cast<int32_t>(sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
  // The angle is measured from the vertical, so c comes out as about the eyes' height difference
  // and s as about their horizontal distance. Level eyes give c near 0, and the box is then
  // centred under the eyes.
  const double alpha = dy == 0 ? M_PI / 2 : atan2(fabs(static_cast<double>(dx)), fabs(static_cast<double>(dy)));
  const double c = dist * cos(alpha), s = dist * sin(alpha);
  // v is the column of the lower end of that stretch and u that of the upper end. The stretch
  // leans right when the second eye is higher (dy < 0) and left otherwise, which is why u and v
  // swap roles in x0 and x1.
  const int32_t v = Round(dy < 0 ? mid.x + 1.1 * c : mid.x - 1.1 * c);
  const int32_t u = Round(dy < 0 ? mid.x + 0.2 * c : mid.x - 0.2 * c);
  int32_t x0 = Round((dy >= 0 ? v : u) - s / 2), x1 = Round((dy >= 0 ? u : v) + s / 2);
  int32_t y0 = Round(Round(mid.y + 0.2 * s) - c / 2), y1 = Round(Round(mid.y + 1.1 * s) + c / 2);
  x0 = x0 < 0 ? 0 : x0;
  y0 = y0 < 0 ? 0 : y0;
  x1 = x1 > W - 1 ? W - 1 : x1;
  y1 = y1 > H - 1 ? H - 1 : y1;
  // The scale is taken after the box is limited to the image, so a box cut off at the border still
  // comes out 36 columns wide. Callers need k together with origin to map detections back.
  const double k = (x1 - x0 + 1) * 0.027777777777777776;
  *origin = {x0, y0};
  *small = CutOut(arena, grey, W, x0, y0, x1, y1, k);
  return k;
}

// Takes the middle 70 percent of the width and starts half an eye distance below the eyes. With W
// = 200, H = 260, extra_height = 60, eyes at row 80 and 70 apart, the rows run from 115 to 207 and
// k is 141 / 54, which gives a 54 x 36 cut-out.
extern "C" double mouth_cutout(MemArena* arena, const unsigned char* grey, int32_t W, int32_t H,
                               const fcx_point p[19], int32_t extra_height, fcx_point* origin, CoreImage** small) {
  const int32_t s = H - extra_height;
  const int32_t cw = Round(Round(0.3 * W) / 2.0 * 0.875), d1 = Round(0.1 * s), g = Round(0.806 * s);
  const int32_t dx = p[7].x - p[0].x, dy = p[7].y - p[0].y;
  const int32_t h = static_cast<int32_t>(sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
  const int32_t my = (p[0].y + p[7].y) / 2;
  const int32_t x0 = 3 * W / 20, x1 = 17 * W / 20;
  // The bottom is the lower of two estimates, one from the eyes and one from the image height
  // without the extra rows. In the example they are 206 and 207.
  int32_t y1 = my + 18 * h / 10 > g + cw + d1 ? my + 18 * h / 10 : g + cw + d1;
  if (y1 > H - 1) y1 = H - 1;
  int32_t y0 = my + h / 2;
  // Eyes so low that the area would start in the last quarter of the image are not followed; it
  // then starts at half the height.
  if (y0 >= 75 * H / 100) y0 = H / 2;
  const double k = (x1 - x0 + 1) * 0.018518518518518517;
  *origin = {x0, y0};
  *small = CutOut(arena, grey, W, x0, y0, x1, y1, k);
  return k;
}

// Fills rects from the front with the best hit first: one at most in mode 0, where the margin
// decides, and up to two in the other modes, ranked by neighbours. The result is their number,
// negated when the cascade left found at 0, so callers test for non-zero and not for positive.
extern "C" int32_t detect_best(MemArena* arena, const CoreImage* small, Cascade* cascade, NoseMouthRect rects[2],
                               int32_t mode) {
  const double factor = mode == 1 ? 1.5 : mode >= 2 && mode <= 4 ? 1.3 : 1.2;
  CoreStorage* storage = core_storage_create(0, arena);
  if (!storage) return 0;
  int32_t found = 0;
  const CoreSeq* hits = cascade_detect(arena, small, nullptr, cascade, storage, factor, mode, &found, nullptr,
                                       nullptr, 0);
  const CascadeHit* best[2] = {nullptr, nullptr};
  for (int32_t i = 0; hits && i < hits->total; ++i) {
    const auto* hit = reinterpret_cast<const CascadeHit*>(core_seq_get_elem(hits, i, nullptr));
    if (mode == 0) {
      // The largest margin, by its high word and then its low word.
      const auto key = [](const CascadeHit* c) {
        return std::pair<int32_t, uint32_t>(static_cast<int32_t>(c->margin >> 32), static_cast<uint32_t>(c->margin));
      };
      if (!best[0] || key(hit) > key(best[0])) best[0] = hit;
    } else if (!best[0] || hit->neighbours > best[0]->neighbours) {
      // The former best moves to second place before it is replaced. Equal neighbour counts do not
      // displace a hit, so the earlier one stays ahead.
      best[1] = best[0];
      best[0] = hit;
    } else if (!best[1] || hit->neighbours > best[1]->neighbours) {
      best[1] = hit;
    }
  }
  int32_t kept = 0;
  for (const CascadeHit* hit : best)
    if (hit) rects[kept++] = {hit->x, hit->y, hit->x + hit->width, hit->y + hit->height};
  // The hits are read from this storage, so it may go only after the rectangles have been copied
  // out.
  core_storage_release(&storage, arena);
  return found ? kept : -kept;
}

// The expected rectangle is built from the nose points, so without a nose detection there is
// nothing to measure against and the mouth is accepted.
extern "C" int32_t mouth_rect_plausible(const NoseMouthRect* r, int32_t nose_count, const fcx_point p[19],
                                        int32_t W) {
  if (nose_count == 0) return 1;
  const NoseMouthRect e = ExpectedMouth(p, W);
  const int64_t area = static_cast<int64_t>(e.y1 - e.y0 + 1) * (e.x1 - e.x0 + 1);
  const int64_t rows = (e.y1 < r->y1 ? e.y1 : r->y1) - (e.y0 > r->y0 ? e.y0 : r->y0) + 1;
  const int64_t cols = (e.x1 < r->x1 ? e.x1 : r->x1) - (e.x0 > r->x0 ? e.x0 : r->x0) + 1;
  // Rectangles apart in both directions would give a positive product.
  const int64_t overlap = rows > 0 && cols > 0 ? rows * cols : 0;
  // Only the covered share of the expected rectangle counts, so a much larger detection can pass
  // too. For {87, 126, 113, 143} the area is 486 and the overlap must reach 194.4; a detection
  // {90, 130, 110, 150} covers 14 x 21 = 294 and passes.
  return 0.4 * static_cast<double>(area) > static_cast<double>(overlap) ? 0 : 1;
}

// Compares a window of 2hx x 2hy pixels with three times its middle third. On a flat area both are
// equal if hy is a multiple of 3, so only a middle darker than the rows above and below gives a
// positive value. With hx = 2, hy = 3, a middle of 50 and surroundings of 100, it is 2000 - 1200 =
// 800.
extern "C" void dark_bar_response(const unsigned char* src, int32_t w, int32_t h, unsigned char* dst, int32_t hx,
                                  int32_t hy, MemArena* arena) {
  // Clearing comes first because there is no return value: if memory runs out, the caller gets an
  // all-zero response.
  memset(dst, 0, static_cast<size_t>(w) * h);
  // The sums have one extra row and column, so that a box touching the top or left edge needs no
  // special case in S.
  Scratch sums(arena, sizeof(int32_t) * static_cast<size_t>(w + 1) * (h + 1));
  Scratch values(arena, sizeof(int32_t) * static_cast<size_t>(w) * h);
  if (!sums || !values) return;
  int32_t* I = sums.ints();
  core_integral_8u(src, w, I, 4 * (w + 1), nullptr, 0, w, h);
  // Sum over columns x0 to x1 - 1 and rows y0 to y1 - 1, from the four corners of the integral
  // image.
  auto S = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return I[y1 * (w + 1) + x1] - I[y0 * (w + 1) + x1] - I[y1 * (w + 1) + x0] + I[y0 * (w + 1) + x0];
  };
  int32_t* R = values.ints();
  memset(R, 0, sizeof(int32_t) * static_cast<size_t>(w) * h);
  int32_t max_r = 0;
  // Only positions whose whole window fits are computed; the border keeps its 0. With hy = 6 and
  // 20 rows, that leaves rows 6 to 13.
  for (int32_t y = hy; y < h - hy; ++y)
    for (int32_t x = hx; x < w - hx; ++x) {
      const int32_t r = S(x - hx, y - hy, x + hx, y + hy) - 3 * S(x - hx, y - hy / 3, x + hx, y + hy / 3);
      R[y * w + x] = r > 0 ? r : 0;
      if (r > max_r) max_r = r;
    }
  // Dividing by max_r + 1 avoids a division by zero when nothing responds, and a peak of 800
  // becomes 254. The product is formed in 64 bits because a box sum times 255 can exceed 32 bits.
  for (int32_t i = 0; i < w * h; ++i)
    dst[i] = static_cast<unsigned char>(Clamp(static_cast<int32_t>(int64_t{R[i]} * 255 / (max_r + 1)), 0, 255));
}

// f is the share to drop, not to keep. The threshold is the lowest level that at least f * count
// pixels do not exceed, and only brighter pixels survive. Of 1200 pixels with f = 0.9, at most 120
// stay; if 1100 of them are 0, the threshold is 0 and the other 100 stay.
extern "C" void keep_top_fraction(const unsigned char* src, int32_t count, unsigned char* dst, double f) {
  const int32_t n = static_cast<int32_t>(f * count);
  if (n <= 0) {
    memset(dst, 255, static_cast<size_t>(count));
    return;
  }
  int32_t histogram[256] = {};
  for (int32_t i = 0; i < count; ++i) histogram[src[i]]++;
  int32_t t = 255, sum = 0;
  for (int32_t level = 0; level < 256; ++level) {
    sum += histogram[level];
    if (sum >= n) {
      t = level;
      break;
    }
  }
  for (int32_t i = 0; i < count; ++i) dst[i] = src[i] > t ? 255 : 0;
}


// Needs the eye points p[0] and p[7]. It sets points 15 to 17 in any case, because a missing
// cut-out counts as no detection and PlaceNose then uses the eyes.
extern "C" int32_t find_nose(MemArena* arena, Cascade* cascade, const unsigned char* grey, int32_t W, int32_t H,
                             int32_t source_width, int32_t source_height, fcx_point p[19]) {
  NoseMouthRect rects[2] = {};
  fcx_point origin{};
  CoreImage* small = nullptr;
  const double k = nose_cutout(arena, grey, W, H, p, &origin, &small);
  const int32_t count = small ? detect_best(arena, small, cascade, rects, 2) : 0;
  core_image_release(&small, arena);
  PlaceNose(p, count, rects[0], origin, k, source_width, source_height);
  return count;
}

// Unlike find_nose it has no fallback: without a detection p[18] and *mouth stay as they were, and
// place_mouth_corners supplies the centre.
extern "C" int32_t find_mouth(MemArena* arena, Cascade* cascade, const unsigned char* grey, int32_t W, int32_t H,
                              fcx_point p[19], int32_t extra_height, int32_t nose_count, NoseMouthRect* mouth) {
  NoseMouthRect rects[2] = {};
  fcx_point o{};
  CoreImage* small = nullptr;
  const double k = mouth_cutout(arena, grey, W, H, p, extra_height, &o, &small);
  const int32_t count = small ? detect_best(arena, small, cascade, rects, 3) : 0;
  core_image_release(&small, arena);
  if (count != 0) {
    const NoseMouthRect& r = rects[0];
    p[18] = {static_cast<int32_t>(o.x + k * (r.x0 + r.x1 + 1) / 2), static_cast<int32_t>(o.y + k * (r.y0 + r.y1 + 1) / 2)};
    *mouth = {static_cast<int32_t>(o.x + k * r.x0), static_cast<int32_t>(o.y + k * r.y0),
              static_cast<int32_t>(o.x + k * r.x1), static_cast<int32_t>(o.y + k * r.y1)};
  }
  return count;
}

// The length that sizes the corner search. For eyes at (100, 100) and (200, 100) and a detected
// nose at (150, 160) it is 0.6 * 156.2, cut to 93; without a detection it is nine tenths of the
// eye distance, 90.
extern "C" int32_t mouth_corner_reach(const fcx_point p[19], int32_t nose_count) {
  if (nose_count != 0)
    return static_cast<int32_t>(0.6 * (hypot(p[15].x - p[7].x, p[15].y - p[7].y) + hypot(p[15].x - p[0].x, p[15].y - p[0].y)));
  const int32_t dx = p[7].x - p[0].x, dy = p[7].y - p[0].y;
  const double dist = static_cast<int32_t>(sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
  return static_cast<int32_t>(9 * dist / 10);
}

// The nose must come first, since the mouth's plausibility test and search areas are built from
// points 15 to 17. Returns 0 on success, 4 when a cascade cannot be loaded or memory runs out, and
// 6 when cancelled. After a 4 from the mouth stage the nose points have already been changed.
extern "C" int32_t locate_nose_and_mouth(MemArena* arena, const NoseMouthCascades* cascades, const unsigned char* grey,
                                         int32_t W, int32_t H, int32_t source_width, int32_t source_height,
                                         fcx_point p[19], int32_t extra_height, LocatorProgress progress, void* user,
                                         int32_t final_percent) {
  // This is the only point where the caller can cancel, and no point has been touched yet.
  if (progress && progress(3 * final_percent / 4, 0, user)) return 6;
  const NoseMouthCascades blobs = cascades ? *cascades : nose_mouth_cascades();
  Cascade* cascade = cascade_load(arena, blobs.nose);
  if (!cascade) return 4;
  const int32_t nose = find_nose(arena, cascade, grey, W, H, source_width, source_height, p);
  cascade_release(&cascade, arena);
  cascade = cascade_load(arena, blobs.mouth);
  if (!cascade) return 4;
  NoseMouthRect mouth_rect{};
  // Stays zero when no mouth is found; place_mouth_corners reads it only if its mouth count is not
  // 0.
  const int32_t mouth = find_mouth(arena, cascade, grey, W, H, p, extra_height, nose, &mouth_rect);
  cascade_release(&cascade, arena);
  return place_mouth_corners(arena, grey, W, H, p, mouth, nose, &mouth_rect);
}

// Works in two stages: the centre p[18] from one dark-bar map, then the corners p[8] and p[10]
// from a second map laid around that centre. Points 15 to 17 must be set even when nose is 0, as
// the expected area uses them.
extern "C" int32_t place_mouth_corners(MemArena* arena, const unsigned char* grey, int32_t W, int32_t H,
                                       fcx_point p[19], int32_t mouth, int32_t nose, const NoseMouthRect* detected) {
  const int32_t dx = p[7].x - p[0].x, dy = p[7].y - p[0].y;
  const double dist = static_cast<int32_t>(sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
  // The mouth area: the detection widened, or the mouth expected below the
  // nose.
  const int32_t nw = p[17].x - p[16].x + 1, mw = 17 * nw / 10;
  int32_t x0, x1, y0, y1;
  if (mouth != 0 && mouth_rect_plausible(detected, nose, p, W)) {
    const int32_t w = detected->x1 - detected->x0, h = detected->y1 - detected->y0;
    // The box grows by a quarter of its size at the sides and below, but by only 3/20 above: {80,
    // 120, 120, 140} becomes {70, 117, 130, 145}.
    x0 = detected->x0 - w / 4;
    x1 = detected->x1 + w / 4;
    y0 = detected->y0 - 3 * h / 20;
    y1 = detected->y1 + h / 4;
    // An area reaching up to the nose point is moved to start below it, 4 rows for a nose 20 wide.
    if (nose != 0 && y0 <= p[15].y) y0 = p[15].y + 2 * nw / 10;
    y1 = y1 > W - 1 ? W - 1 : y1;
  } else {
    x0 = p[15].x - 4 * mw / 10;
    x1 = p[15].x + 4 * mw / 10;
    y0 = p[15].y + 3 * nw / 10;
    y1 = y0 + mw / 2;
    // The expected area would begin at or beyond the last row. It then ends at the last row and
    // starts at the nose's row, or, if the nose is that low too, a little above the bottom: row
    // 193 for H = 200 and nw = 20.
    if (y0 >= H - 1) {
      y1 = H - 1;
      y0 = p[15].y < H - 1 ? p[15].y : (3 * nw / 10 < H - 1 ? H - 3 * nw / 10 - 1 : H - 1);
    }
  }
  x0 = Clamp(x0, 0, W - 1);
  x1 = Clamp(x1, 0, W - 1);
  y0 = Clamp(y0, 0, H - 1);
  // y0 as lower bound keeps at least one row, so Plan gets a positive scale.
  y1 = Clamp(y1, y0, H - 1);

  // Mouth centre: the mean of the strongest dark horizontal bars.
  const Cutout area = Plan(x0, y0, x1, y1);
  if (mouth == 0) p[18] = {(x0 + x1) / 2, (y0 + y1) / 2};
  // The 4 x 6 window of the response must fit at least once. In a smaller area the centre stays as
  // the detection or the line above left it.
  if (area.w > 2 * 2 && area.h > 2 * 3) {
    Scratch cut(arena, static_cast<size_t>(area.w) * area.h), response(arena, static_cast<size_t>(area.w) * area.h);
    if (!cut || !response) return 4;
    Cut(grey, W, x1, y1, area, cut.bytes(), arena);
    dark_bar_response(cut.bytes(), area.w, area.h, response.bytes(), 2, 3, arena);
    // The cut-out is no longer needed once the response exists, so its buffer takes the mask.
    keep_top_fraction(response.bytes(), area.w * area.h, cut.bytes(), 0.9);
    int32_t col = 0, row = 0;
    KeptMean(cut.bytes(), area.w, area.h, &col, &row);
    p[18] = {x0 + static_cast<int32_t>(col * area.k), y0 + static_cast<int32_t>(row * area.k)};
  }

  // Corners: the mouth's dark bar traced outwards from two start guesses,
  // in an area sized by the nose when one was found.
  const int32_t R = mouth_corner_reach(p, nose);
  // For R = 90 the area spans 54 columns to each side of the centre, 27 rows above and 36 below.
  // Away from the borders that is 109 x 64 pixels, scaled by 3.2 to 34 x 20.
  const int32_t cx0 = Clamp(p[18].x - 6 * R / 10, 0, W - 1), cx1 = Clamp(p[18].x + 6 * R / 10, 0, W - 1);
  const int32_t cy0 = Clamp(p[18].y - 3 * R / 10, 0, H - 1), cy1 = Clamp(p[18].y + 4 * R / 10, 0, H - 1);
  const Cutout corner = Plan(cx0, cy0, cx1, cy1);
  // The guesses lie 0.15 dx inwards from the eye points and 1.1 dx below them; -dy moves them
  // sideways with a tilted head. Eyes at (100, 100) and (200, 100) give (116, 210) and (186, 210).
  fcx_point left{static_cast<int32_t>(p[0].x + 0.15 * dx - dy + 1), static_cast<int32_t>(p[0].y + 1.1 * dx + 0.5)};
  fcx_point right{static_cast<int32_t>(p[7].x - 0.15 * dx - dy + 1), static_cast<int32_t>(p[7].y + 1.1 * dx + 0.5)};
  // With too small an area, or no distance between the eyes, the guesses become the corners. This
  // also keeps dist from being zero in the division of the tilt test.
  if (corner.w < 3 || corner.h < 3 || dist <= 0) {
    p[8] = left;
    p[10] = right;
    return 0;
  }
  Scratch cut(arena, static_cast<size_t>(corner.w) * corner.h), eroded(arena, static_cast<size_t>(corner.w) * corner.h);
  CoreStructElem* element = core_struct_elem_create(arena, 1, 3, 0, 1, CORE_SHAPE_RECT, nullptr);
  if (!cut || !eroded || !element) {
    core_struct_elem_release(&element, arena);
    return 4;
  }
  Cut(grey, W, cx1, cy1, corner, cut.bytes(), arena);
  CorePool heap{nullptr, arena, 0, 0, nullptr};
  CoreImage* src = core_image_header(corner.w, corner.h, CORE_IMAGE_8U, 1, cut.bytes(), &heap);
  CoreImage* dst = core_image_header(corner.w, corner.h, CORE_IMAGE_8U, 1, eroded.bytes(), &heap);
  if (!src || !dst) {
    core_image_release(&src, arena);
    core_image_release(&dst, arena);
    core_struct_elem_release(&element, arena);
    return 4;
  }
  // Without this the erosion would go by the header's own row distance, which can differ from the
  // width.
  src->step = dst->step = corner.w;  // the cut-outs are packed
  // Erosion takes the smallest value under the three-pixel element, which thickens dark bars and
  // closes small bright gaps before they are traced.
  core_erode(arena, src, dst, element, 1);
  // The pixels belong to the Scratch holders. Detaching them first leaves the holders as the only
  // ones to give them back.
  src->data = dst->data = nullptr;
  core_image_release(&src, arena);
  core_image_release(&dst, arena);
  core_struct_elem_release(&element, arena);
  // Twice the window height used for the centre. The two buffers swap roles again: the response
  // goes into cut and the mask into eroded.
  dark_bar_response(eroded.bytes(), corner.w, corner.h, cut.bytes(), 2, 6, arena);
  keep_top_fraction(cut.bytes(), corner.w * corner.h, eroded.bytes(), 0.9);
  const unsigned char* mask = eroded.bytes();
  int32_t mean_col = 0, cy = 0;
  KeptMean(mask, corner.w, corner.h, &mean_col, &cy);

  const int32_t w = corner.w, h = corner.h;
  auto to_mask = [&](fcx_point q) {
    return fcx_point{static_cast<int32_t>((q.x - cx0) / corner.k), static_cast<int32_t>((q.y - cy0) / corner.k)};
  };
  fcx_point gl = to_mask(left), gr = to_mask(right);
  // Each guess is held in its outer third of the mask, columns 0 to 11 and 22 to 33 for w = 34, so
  // the two traces start apart and run outwards. A guess outside the mask's rows starts at half
  // height instead.
  gl.x = Clamp(gl.x, 0, w / 3);
  gr.x = Clamp(gr.x, 2 * w / 3, w - 1);
  if (gl.y < 1 || gl.y > h - 1) gl.y = h / 2;
  if (gr.y < 1 || gr.y > h - 1) gr.y = h / 2;
  fcx_point l = Trace(mask, w, h, gl, -1), r = Trace(mask, w, h, gr, 1);
  // A corner line tilted against the eye line by more than arccos 0.99: the
  // corner farther from the bar's mean row goes back to its guess.
  const int32_t vx = r.x - l.x, vy = r.y - l.y;
  const int32_t vlen = static_cast<int32_t>(sqrt(static_cast<double>(vx) * vx + static_cast<double>(vy) * vy));
  // The quotient is the cosine between the corner line and the eye line. Both lengths are cut to
  // whole pixels, which matters at mask scale: with level eyes (28, 6) has length 28 and passes
  // with 1.0, while (28, 8) has 29 and fails with 0.966. A zero length is tested first because it
  // is a divisor.
  if (vlen == 0 || fabs(static_cast<double>(vx) * dx + static_cast<double>(vy) * dy) / (vlen * dist) <= 0.99) {
    // Only one corner is replaced, the right one on a tie. It takes the column of its guess but
    // the bar's mean row cy.
    if (abs(l.y - cy) > abs(r.y - cy))
      l = {gl.x, cy};
    else
      r = {gr.x, cy};
  }
  // The inverse of to_mask: mask positions times the scale, plus the area's origin.
  p[8] = {cx0 + static_cast<int32_t>(l.x * corner.k), cy0 + static_cast<int32_t>(l.y * corner.k)};
  p[10] = {cx0 + static_cast<int32_t>(r.x * corner.k), cy0 + static_cast<int32_t>(r.y * corner.k)};
  return 0;
}

// Thin face and large eyes: a box mapped onto the unit disc, each pixel in
// the disc sampled from a source position a radial function gives.
#include <cmath>
#include <cstring>

#include "facewarp/FaceWarp.h"
#include "math/FrameTurn.h"

namespace {

// A view of the two images that owns nothing. w and h come from the source but also bound the
// output, so the output buffer must be at least as large.
struct Picture {
  const uint8_t* src;
  int64_t src_pitch;
  uint8_t* out;
  int64_t out_pitch;
  int32_t w, h, format;
};

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Blends along x into two Q15 row values, then between the rows; the row difference times fy can
// need 38 bits, hence int64_t. The result stays between the smallest and largest input, so the
// callers' cast to a byte cannot wrap. For 10 and 20 in both rows and fx = 16384 the row value is
// 491520, and 491520 >> 15 is 15.
inline int32_t Bilinear(int32_t p00, int32_t p10, int32_t p01, int32_t p11, int32_t fx, int32_t fy) {
  const int64_t top = static_cast<int64_t>(p00) * 32768 + static_cast<int64_t>(p10 - p00) * fx;
  const int64_t bottom = static_cast<int64_t>(p01) * 32768 + static_cast<int64_t>(p11 - p01) * fx;
  return static_cast<int32_t>((top + (((bottom - top) * fy) >> 15)) >> 15);
}

// Samples source position (X, Y), Q15, into output pixel (c, r). Reads
// beyond the picture's edge take the edge pixel.
template <bool kYuyv>
inline void Sample(const Picture& p, int32_t X, int32_t Y, int32_t c, int32_t r) {
  if (c < 0 || r < 0 || c >= p.w || r >= p.h) return;
  // Mask and arithmetic shift also split negative positions correctly: X = -1 is column -1 with
  // fraction 32767.
  const int32_t fx = X & 32767, fy = Y & 32767;
  const int32_t xi = X >> 15, yi = Y >> 15;
  int32_t x0 = xi, x1 = xi + 1;
  const uint8_t *r0, *r1;
  // The plain case needs the right and lower neighbours inside as well, since r1 is simply one
  // pitch below r0.
  if (xi >= 0 && xi + 1 < p.w && yi >= 0 && yi + 1 < p.h) {
    r0 = p.src + yi * p.src_pitch;
    r1 = r0 + p.src_pitch;
  } else {
    x0 = Clamp(xi, 0, p.w - 1);
    x1 = Clamp(xi + 1, 0, p.w - 1);
    r0 = p.src + Clamp(yi, 0, p.h - 1) * p.src_pitch;
    r1 = p.src + Clamp(yi + 1, 0, p.h - 1) * p.src_pitch;
  }
  uint8_t* o = p.out + r * p.out_pitch;
  if (!kYuyv) {
    for (int k = 0; k < 3; ++k)
      o[3 * c + k] = static_cast<uint8_t>(Bilinear(r0[3 * x0 + k], r0[3 * x1 + k], r1[3 * x0 + k], r1[3 * x1 + k], fx, fy));
    return;
  }
  o[2 * c] = static_cast<uint8_t>(Bilinear(r0[2 * x0], r0[2 * x1], r1[2 * x0], r1[2 * x1], fx, fy));
  // Two YUYV pixels share their chroma bytes, so these are written once, when the odd column of
  // the pair is sampled. An even column sets luma only.
  if ((c & 1) == 0) return;
  // Neighbouring columns hold different chroma components, so chroma is blended between rows but
  // not along x.
  const int32_t a = 2 * x0 + 1, b = 2 * x1 + 1;
  const int32_t ca = static_cast<int32_t>((r0[a] * 32768 + static_cast<int64_t>(r1[a] - r0[a]) * fy) >> 15);
  const int32_t cb = static_cast<int32_t>((r0[b] * 32768 + static_cast<int64_t>(r1[b] - r0[b]) * fy) >> 15);
  // The source column's parity tells which component ca holds. From column 5, ca is the second
  // component and cb, from column 6, the first, so they change places.
  const bool even = ((X >> 15) & 1) == 0;
  o[2 * c - 1] = static_cast<uint8_t>(even ? ca : cb);
  o[2 * c + 1] = static_cast<uint8_t>(even ? cb : ca);
}

// Computes positions for the right half of the box and mirrors them to the left, so a function set
// in q->fn must treat u symmetrically. For w = 100, columns 50 to 98 are paired with 50 down to 2.
// Columns 0, 1 and w - 1 and row h - 1 are not written and keep what the output held. kMode 1 and
// 2 fix the function at compile time; 0 calls through q->fn.
template <bool kYuyv, int kMode>
void UnturnedRows(const ZfwRadialParams* q, const Picture& p) {
  const int32_t w = q->right - q->left, h = q->bottom - q->top, half = w / 2;
  const int32_t bx = q->left * 32768, by = q->top * 32768;
  for (int32_t j = 0; j <= h - 2; ++j) {
    const int32_t v0 = -32768 + j * q->step_y;
    for (int32_t k = half; k <= w - 2; ++k) {
      // u is one step ahead here (k = half gives step_x, not 0); the step comes off again in xs,
      // after the radial function has seen it.
      int32_t u = (k - half + 1) * q->step_x, v = v0;
      const int32_t r2 = static_cast<int32_t>(((static_cast<int64_t>(u) * u) >> 15) + ((static_cast<int64_t>(v) * v) >> 15));
      // r2 is the squared radius in Q15, so 32768 is the rim; pixels on or beyond it are left
      // alone.
      if (r2 >= 32768) continue;
      if (kMode == 1)
        ZFW_ThinFace(r2, &u, &v, q);
      else if (kMode == 2)
        ZFW_EyeBulge(r2, &u, &v, q);
      else
        q->fn(r2, &u, &v, q);
      // half_w is about 2^30 / step_x, so one step of u comes back as roughly 32768, one pixel in
      // Q15. With a function that changes nothing, column k would read from about column k.
      const int32_t xs = half * 32768 + static_cast<int32_t>((static_cast<int64_t>(u - q->step_x) * q->half_w) >> 15);
      const int32_t ys = static_cast<int32_t>((static_cast<int64_t>(v + 32768) * q->half_h) >> 15);
      Sample<kYuyv>(p, bx + xs, by + ys, q->left + k, q->top + j);
      Sample<kYuyv>(p, bx + w * 32768 - xs, by + ys, q->left + w - k, q->top + j);
    }
  }
}

// Sample<true> of one source position between two source rows, into output
// pixel c of row o, in 32 bits where the values fit (the same results).
inline void SampleYuyvBetween(const uint8_t* r0, const uint8_t* r1, int32_t w, int32_t X, int32_t fy, uint8_t* o,
                              int32_t c) {
  const int32_t fx = X & 32767, xi = X >> 15;
  int32_t x0 = xi, x1 = xi + 1;
  // One unsigned comparison catches a negative column, which wraps to a huge value, and a column
  // without a right neighbour.
  if (static_cast<uint32_t>(xi) >= static_cast<uint32_t>(w - 1)) {
    x0 = Clamp(xi, 0, w - 1);
    x1 = Clamp(xi + 1, 0, w - 1);
  }
  const int32_t a0 = r0[2 * x0], b0 = r1[2 * x0];
  // These row values stay below 2^23, so 32 bits do; the blend between the rows needs a 64-bit
  // product.
  const int32_t top = a0 * 32768 + (r0[2 * x1] - a0) * fx;
  const int32_t bottom = b0 * 32768 + (r1[2 * x1] - b0) * fx;
  o[2 * c] = static_cast<uint8_t>((top + static_cast<int32_t>((static_cast<int64_t>(bottom - top) * fy) >> 15)) >> 15);
  if ((c & 1) == 0) return;
  const int32_t a = 2 * x0 + 1, b = 2 * x1 + 1;
  const int32_t ca = (r0[a] * 32768 + (r1[a] - r0[a]) * fy) >> 15;
  const int32_t cb = (r0[b] * 32768 + (r1[b] - r0[b]) * fy) >> 15;
  const bool even = (xi & 1) == 0;
  o[2 * c - 1] = static_cast<uint8_t>(even ? ca : cb);
  o[2 * c + 1] = static_cast<uint8_t>(even ? cb : ca);
}

// Two source positions on one source line into output pixels c1 and c2 of
// row o, both known to lie in the picture; reads past an edge take the edge.
inline void SampleYuyvPair(const Picture& p, int32_t X1, int32_t X2, int32_t Y, uint8_t* o, int32_t c1, int32_t c2) {
  const int32_t yi = Y >> 15, fy = Y & 32767;
  const uint8_t *r0, *r1;
  // The same unsigned test for rows. With h = 1 it fails for every row, and both pointers clamp to
  // row 0.
  if (static_cast<uint32_t>(yi) < static_cast<uint32_t>(p.h - 1)) {
    r0 = p.src + yi * p.src_pitch;
    r1 = r0 + p.src_pitch;
  } else {
    r0 = p.src + Clamp(yi, 0, p.h - 1) * p.src_pitch;
    r1 = p.src + Clamp(yi + 1, 0, p.h - 1) * p.src_pitch;
  }
  SampleYuyvBetween(r0, r1, p.w, X1, fy, o, c1);
  SampleYuyvBetween(r0, r1, p.w, X2, fy, o, c2);
}

// UnturnedRows for YUYV with thin face or large eyes, when every output
// pixel of the box lies in the picture. Along a row r2 only grows with k, so
// the row ends at the first position outside the disc. The parameters are
// copied first: the byte stores could otherwise alias them.
template <int kMode>
void UnturnedYuyvRows(const ZfwRadialParams* q, const Picture& pic) {
  const ZfwRadialParams params = *q;
  const Picture p = pic;
  const int32_t w = params.right - params.left, h = params.bottom - params.top, half = w / 2;
  const int32_t bx = params.left * 32768, by = params.top * 32768;
  const int32_t stepX = params.step_x, stepY = params.step_y;
  const int64_t halfW = params.half_w, halfH = params.half_h;
  // Positions of a run of a row first, then their samples: the loads of one
  // sample then wait on nothing computed in the same step.
  constexpr int32_t kRun = 256;
  int32_t xsRun[kRun], ysRun[kRun];
  for (int32_t j = 0; j <= h - 2; ++j) {
    const int32_t v0 = -32768 + j * stepY;
    // The v part of r2 is fixed along a row. It is shifted by itself, as in UnturnedRows, because
    // adding before the shift could round differently.
    const int64_t vv = (static_cast<int64_t>(v0) * v0) >> 15;
    uint8_t* row = p.out + (params.top + j) * p.out_pitch;
    bool inDisc = true;
    for (int32_t k0 = half; k0 <= w - 2 && inDisc; k0 += kRun) {
      // end is inclusive: for w = 600 the runs are 300 to 555 and 556 to 598.
      const int32_t end = k0 + kRun - 1 < w - 2 ? k0 + kRun - 1 : w - 2;
      int32_t n = 0;
      for (int32_t k = k0; k <= end; ++k, ++n) {
        int32_t u = (k - half + 1) * stepX, v = v0;
        const int32_t r2 = static_cast<int32_t>(((static_cast<int64_t>(u) * u) >> 15) + vv);
        // The break comes before ++n, so n counts just the stored positions, and inDisc stops
        // further runs of this row.
        if (r2 >= 32768) {
          inDisc = false;
          break;
        }
        if (kMode == 1)
          ZFW_ThinFace(r2, &u, &v, &params);
        else
          ZFW_EyeBulge(r2, &u, &v, &params);
        xsRun[n] = half * 32768 + static_cast<int32_t>(((u - stepX) * halfW) >> 15);
        ysRun[n] = static_cast<int32_t>(((v + 32768) * halfH) >> 15);
      }
      for (int32_t i = 0; i < n; ++i)
        SampleYuyvPair(p, bx + xsRun[i], bx + w * 32768 - xsRun[i], by + ysRun[i], row, params.left + k0 + i,
                       params.left + w - k0 - i);
    }
  }
}

template <bool kYuyv>
void UnturnedFor(const ZfwRadialParams* q, const Picture& p) {
  // SampleYuyvPair does not test output positions, so the quick loop is taken just when the box
  // lies wholly in the picture. Otherwise UnturnedRows does the work and Sample drops the pixels
  // outside.
  const bool inside = q->left >= 0 && q->top >= 0 && q->right - 1 < p.w && q->bottom - 1 < p.h;
  if (kYuyv && inside && (q->fn == ZFW_ThinFace || q->fn == ZFW_EyeBulge)) {
    if (q->fn == ZFW_ThinFace)
      UnturnedYuyvRows<1>(q, p);
    else
      UnturnedYuyvRows<2>(q, p);
    return;
  }
  if (q->fn == ZFW_ThinFace)
    UnturnedRows<kYuyv, 1>(q, p);
  else if (q->fn == ZFW_EyeBulge)
    UnturnedRows<kYuyv, 2>(q, p);
  else
    UnturnedRows<kYuyv, 0>(q, p);
}

// Turns the format into a template argument, so it is chosen once and not per pixel. A format
// other than YUYV is handled as three bytes a pixel.
void Unturned(const ZfwRadialParams* q, const Picture& p) {
  if (p.format == ZFW_FORMAT_YUYV)
    UnturnedFor<true>(q, p);
  else
    UnturnedFor<false>(q, p);
}

struct FrameTurn {
  float c, s;
  int32_t ox, oy;
};

// Warps a box given in the turned face's frame. Its corners are turned into the picture and the
// quadrilateral between them is filled row by row: a pixel goes to the frame, to unit coordinates
// and through q->fn, and the source position found goes back to the picture to be sampled. roll is
// in degrees. Returns 4, before a pixel is written, when the arena cannot supply the buffer.
int32_t Turned(MemArena* arena, const ZfwRadialParams* q, const Picture& p) {
  const int32_t roll = q->roll;
  // Box corners into the picture, rounded, without the clamp.
  const float c = static_cast<float>(std::cos(roll * 0.017453292)), s = static_cast<float>(std::sin(roll * 0.017453292));
  int32_t ox = 0, oy = 0;
  zfw::TurnedFrameOffset(c, s, q->frame_w, q->frame_h, p.w, p.h, ox, oy);
  const float cx[4] = {float(q->left), float(q->right), float(q->right), float(q->left)};
  const float cy[4] = {float(q->top), float(q->top), float(q->bottom), float(q->bottom)};
  fcx_point corner[4];
  const zfw::IntBox box = zfw::TurnedCorners(c, s, cx, cy, ox, oy, p.w, p.h, corner);
  const int32_t xmin = box.left, xmax = box.right, ymin = box.top, ymax = box.bottom;
  const int32_t span = xmax - xmin > 0 ? xmax - xmin : 1;
  auto* buffer = static_cast<fcx_point*>(arena_alloc(arena, static_cast<size_t>(span) * 3 * sizeof(fcx_point)));
  if (buffer == nullptr) return 4;
  // Picture -> frame: turned by -roll about the picture's own corners.
  const zfw::IntBox back = zfw::TurnedCornersBox(c, s, p.w, p.h, true);
  const int32_t fox = back.left, foy = back.top;
  for (int32_t y = ymin; y < ymax; ++y) {
    int32_t cross[4], n = 0;
    for (int k = 0; k < 4; ++k) {
      const fcx_point& pc = corner[k];
      const fcx_point& pp = corner[(k + 3) & 3];
      // An edge counts from just below its upper end down to its lower end inclusive. A corner
      // passed on the way down is thus counted once and a horizontal edge not at all, which also
      // keeps the divisor below from being zero.
      if ((pp.y < y && y <= pc.y) || (pc.y < y && y <= pp.y)) {
        // For pc = (10, 0), pp = (30, 10) and y = 5 this is 10 + 20 * 5 / 10 = 20.
        int32_t x = pc.x + (pp.x - pc.x) * (y - pc.y) / (pp.y - pc.y);
        int32_t j = n++;
        // Kept in rising order, so cross[0] is the left end of the row and cross[1] the right.
        while (j > 0 && cross[j - 1] > x) {
          cross[j] = cross[j - 1];
          --j;
        }
        cross[j] = x;
      }
    }
    if (n < 2) continue;
    const int32_t x0 = cross[0] < xmin ? xmin : cross[0], x1 = cross[1] > xmax ? xmax : cross[1];
    int32_t m = 0;
    for (int32_t x = x0; x < x1; ++x) {
      // Adding 0.5 before floor rounds negative values to the nearest pixel too, where a bare cast
      // would round towards zero.
      const int32_t xf = static_cast<int32_t>(std::floor(c * x + s * y + 0.5)) - fox;
      const int32_t yf = static_cast<int32_t>(std::floor(-s * x + c * y + 0.5)) - foy;
      // Runs over the whole width, from -32768 at the left edge, without mirroring: a picture row
      // crosses a turned box at a slant.
      int32_t u = (xf - q->left) * q->step_x - 32768, v = (yf - q->top) * q->step_y - 32768;
      const int32_t r2 = static_cast<int32_t>(((static_cast<int64_t>(u) * u) >> 15) + ((static_cast<int64_t>(v) * v) >> 15));
      if (r2 >= 32768) continue;
      q->fn(r2, &u, &v, q);
      fcx_point& sp = buffer[m++];
      sp.x = static_cast<int32_t>((static_cast<int64_t>(u + 32768) * q->half_w) >> 15) + q->left * 32768;
      sp.y = static_cast<int32_t>((static_cast<int64_t>(v + 32768) * q->half_h) >> 15) + q->top * 32768;
      // The last argument is 1 for these Q15 points; the whole-pixel corners in ZFW_RadialRegion
      // pass 0.
      ZFW_RotateFromFrame(p.w, p.h, q->frame_w, q->frame_h, roll, &sp, 1, nullptr, 1);
      if (p.format == ZFW_FORMAT_YUYV)
        Sample<true>(p, sp.x, sp.y, x, y);
      else
        Sample<false>(p, sp.x, sp.y, x, y);
      // A stored point is used up at once, so starting the buffer again loses nothing.
      if (m == span) m = 0;
    }
  }
  arena_free(arena, buffer);
  return 0;
}

Picture MakePicture(const LiImage* src, const LiImage* out, int32_t format) {
  return Picture{reinterpret_cast<const uint8_t*>(src->data), src->pitch, reinterpret_cast<uint8_t*>(out->data),
                 out->pitch, static_cast<int32_t>(src->width), static_cast<int32_t>(src->height), format};
}

}  // namespace

extern "C" {

// Scales the position by 1 - a + a * r2. Near the centre the source lies closer in, which
// enlarges; at the rim the factor is 1, so the disc joins its surroundings without a step. With a
// = 5898, m at the centre is 26870, about 0.82, an enlargement of roughly 1.22.
void ZFW_EyeBulge(int32_t r2, int32_t* u, int32_t* v, const ZfwRadialParams* p) {
  const int64_t m = 32768 - p->a + ((static_cast<int64_t>(r2) * p->a) >> 15);
  *u = static_cast<int32_t>((*u * m) >> 15);
  *v = static_cast<int32_t>((*v * m) >> 15);
}

// Reads from further out, which draws content towards the centre line. The v / 2 + 0.6 in t makes
// the lower face move more than the upper, and 1 - r2 fades both changes to nothing at the rim.
// With a = 7864, u = 16384, v = 0 and r2 = 8192, t is 47513 and u becomes 18153.
void ZFW_ThinFace(int32_t r2, int32_t* u, int32_t* v, const ZfwRadialParams* p) {
  const int64_t u0 = *u, v0 = *v;
  const int64_t sv = 32768 + ((p->b - ((static_cast<int64_t>(p->b) * r2) >> 15)) >> 3);
  const int64_t t = (((32768 - static_cast<int64_t>(r2)) * ((v0 >> 1) + 19661)) >> 15) + 32768;
  *v = static_cast<int32_t>((v0 * sv) >> 15);
  *u = static_cast<int32_t>(u0 + ((p->a * (((u0 * t) >> 15) - u0)) >> 15));
}

// Grows the face box with the level, clips it to the frame, then moves it down by a tenth of its
// height. In a 640 x 640 frame at level 50, a box from (200, 200) to (440, 440) grows to (170,
// 170) to (470, 480) and ends as (170, 200) to (470, 508).
void ZFW_RadialBox(int32_t fw, int32_t fh, int32_t level, ZfwRadialParams* p) {
  const float f = level * 0.02f;
  const int32_t w = p->right - p->left, h = p->bottom - p->top;
  const int32_t dx = static_cast<int32_t>(f * w / 8), dy = static_cast<int32_t>(f * h / 8);
  int32_t left = p->left - dx, right = p->right + dx, top = p->top - dy;
  int32_t bottom = p->bottom + static_cast<int32_t>(f * h * 0.16666667f);
  left = left < 0 ? 0 : left;
  top = top < 0 ? 0 : top;
  right = right > fw ? fw : right;
  bottom = bottom > fh ? fh : bottom;
  int32_t w2 = right - left, h2 = bottom - top;
  top += (6554 * h2 + 32768) / 65536;
  if (left + w2 > fw) w2 = fw - left;
  if (top + h2 > fh) h2 = fh - top;
  // An even left edge starts the box on a YUYV pair. Rounding down cannot push the box out of the
  // frame.
  left &= ~1;
  top &= ~1;
  w2 &= ~3;
  h2 &= ~3;
  p->left = left;
  p->top = top;
  p->right = left + w2;
  p->bottom = top + h2;
  p->mirror = 1;
}

// Centres a box on the midpoint of two points, about 1.2 times their distance wide and 0.8 high.
// The distance is in Q10: for 40 pixels e = 40960, fw = 48 and fh = 31.
void ZFW_EyeBoxes(const fcx_point* pts, LiRect* box1, LiRect* box2) {
  auto make = [](const fcx_point& a, const fcx_point& b, LiRect* r) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const int32_t e = static_cast<int32_t>(std::sqrt(dx * dx + dy * dy) * 1024 + 0.5);
    const int32_t fh = static_cast<int32_t>((static_cast<int64_t>(e) * 819) >> 20);
    const int32_t fw = static_cast<int32_t>((static_cast<int64_t>(e) * 1229) >> 20);
    r->top = (a.y + b.y - fh + 1) >> 1;
    r->left = (a.x + b.x - fw + 1) >> 1;
    r->bottom = r->top + fh;
    r->right = r->left + fw;
  };
  make(pts[0], pts[6], box1);
  make(pts[7], pts[1], box2);
  // Overlapping boxes are cut to meet halfway, with box1 taken as the left one: 60 and 50 both
  // become 55.
  if (box2->left < box1->right) box1->right = box2->left = (box1->right + box2->left) >> 1;
}

// Writes luma only; the chroma bytes of dst stay. dst must not be src, because neighbours already
// passed are still read.
void ZFW_SharpenEye(const uint8_t* src, int32_t width, int32_t height, int32_t src_pitch, uint8_t* dst,
                    int32_t dst_pitch, float amount) {
  const int32_t gain = static_cast<int32_t>(amount * 292.57144 + 0.5);
  auto L = [&](int32_t x, int32_t y) { return static_cast<int32_t>(src[static_cast<int64_t>(y) * src_pitch + 2 * x]); };
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* o = dst + static_cast<int64_t>(y) * dst_pitch;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t c = L(x, y);
      // The filter reaches three columns and two rows, so a copied border of four pixels keeps its
      // reads inside.
      if (y < 4 || y >= height - 4 || x < 4 || x >= width - 4) {
        o[2 * x] = static_cast<uint8_t>(c);
        continue;
      }
      const int32_t d = L(x, y - 1), e = L(x, y + 1), f = L(x - 1, y), g = L(x + 1, y);
      // The OR is at least the larger difference, so one above 5 is enough; smaller ones can pass
      // together, as 4 and 2 give 6.
      if ((std::abs(d - e) | std::abs(f - g)) > 5) {
        // The weights add up to zero, so even areas stay. With 100 left of the pixel and 120 from
        // it rightwards, hp is 80 and a gain of 146 adds 2.
        const int32_t hp = 14 * c - L(x, y - 2) - L(x, y + 2) - L(x - 2, y) - L(x - 3, y) - L(x + 2, y) - L(x + 3, y) -
                           2 * (f + g + d + e);
        const int32_t v = c + ((hp * gain) >> 12);
        o[2 * x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      } else {
        o[2 * x] = static_cast<uint8_t>(c);
      }
    }
  }
}

// Derives the steps and half sizes from p's box, then runs the level or the turned loop. Returns 2
// for a missing image, 0 for an empty box as for success, and 4 when Turned finds no memory.
int32_t ZFW_RadialWarp(MemArena* arena, ZfwRadialParams* p, const LiImage* src, const LiImage* out, int32_t mode,
                       int32_t format) {
  if (out == nullptr || src == nullptr) return 2;
  const int32_t w = p->right - p->left, h = p->bottom - p->top;
  if (w <= 0 || h <= 0) return 0;
  // A step is the change of the unit coordinate per pixel. For w = 100 it is 656 and its
  // reciprocal about 1636801, or 49.95 pixels in Q15, nearly half the width.
  p->step_x = 65536 / w + 1;
  p->step_y = 65536 / h + 1;
  p->half_w = ZFW_Recip(p->step_x);
  p->half_h = ZFW_Recip(p->step_y);
  // A function already set is kept, and one chosen here stays in p for later calls.
  if (p->fn == nullptr) p->fn = mode == 2 ? ZFW_EyeBulge : ZFW_ThinFace;
  const Picture pic = MakePicture(src, out, format);
  if (p->roll == 0) {
    Unturned(p, pic);
    return 0;
  }
  return Turned(arena, p, pic);
}

}  // extern "C"

// Modes 1 and 2 as the region dispatch runs them.
extern "C" int32_t ZFW_RadialRegion(MemArena* arena, ZfwRadialParams* p, int32_t mode, int32_t level,
                                    const LiImage* src, const LiImage* out) {
  const int32_t format = static_cast<int32_t>(src->format);
  if (mode == 1) {
    // Level 60 gives k = 15728: b is about 0.48 and a 0.24 in Q15.
    const int32_t k = level * 2621440 / 10000;
    p->a = k >> 1;
    p->b = k;
    p->fn = ZFW_ThinFace;
    return ZFW_RadialWarp(arena, p, src, out, mode, format);
  }
  const int32_t k = 3 * level * 32768 / 1000;
  p->a = p->b = k;
  p->fn = ZFW_EyeBulge;
  // p's box is replaced by an eye's box for each call below, so the region's own is kept for
  // putting back.
  const LiRect warp{p->left, p->top, p->right, p->bottom};
  fcx_point rel[12];
  for (int i = 0; i < 12; ++i) rel[i] = {p->points[i].x - warp.left, p->points[i].y - warp.top};
  LiRect boxes[2];
  ZFW_EyeBoxes(rel, &boxes[0], &boxes[1]);
  const int32_t bpp = format == ZFW_FORMAT_YUYV ? 2 : 3;
  auto* s = reinterpret_cast<uint8_t*>(src->data);
  auto* o = reinterpret_cast<uint8_t*>(out->data);
  const int32_t W = static_cast<int32_t>(src->width), H = static_cast<int32_t>(src->height);
  int32_t result = 0;
  for (int e = 1; e >= 0 && result == 0; --e) {
    const LiRect& b = boxes[e];
    int32_t x = warp.left + b.left, y = warp.top + b.top;
    x = x < 0 ? 0 : x;
    y = y < 0 ? 0 : y;
    int32_t width = b.right - b.left, height = b.bottom - b.top;
    // A box cut at the frame's edge gives up one more column: with frame_w = 640, x = 600 and
    // width 48 it becomes 39, then 36 after rounding.
    if (x + width > p->frame_w) width = p->frame_w - x - 1;
    if (y + height > p->frame_h) height = p->frame_h - y - 1;
    x &= ~1;
    y &= ~1;
    width &= ~3;
    height &= ~3;
    if (width <= 0 || height <= 0) continue;
    p->left = x;
    p->top = y;
    p->right = x + width;
    p->bottom = y + height;
    result = ZFW_RadialWarp(arena, p, src, out, mode, format);
    p->left = warp.left;
    p->top = warp.top;
    p->right = warp.right;
    p->bottom = warp.bottom;
    if (result != 0) break;
    // The box as the picture holds it (a turned face's box is in its frame:
    // the bounding box of its corners out of the frame); the source then
    // follows the output so the next eye is warped from a picture that
    // already holds this one.
    if (p->roll != 0) {
      fcx_point c[4] = {{x, y}, {x + width, y}, {x, y + height}, {x + width, y + height}};
      ZFW_RotateFromFrame(W, H, p->frame_w, p->frame_h, p->roll, c, 4, nullptr, 0);
      int32_t l = c[0].x, t = c[0].y, r = c[0].x, b = c[0].y;
      for (const fcx_point& q : c) {
        l = q.x < l ? q.x : l;
        t = q.y < t ? q.y : t;
        r = q.x > r ? q.x : r;
        b = q.y > b ? q.y : b;
      }
      x = (l > 0 ? l : 0) & ~1;
      y = t > 0 ? t : 0;
      width = ((r + 2 < W ? r + 2 : W) - x) & ~1;
      height = (b + 1 < H ? b + 1 : H) - y;
    }
    if (x + width > W) width = W - x;
    if (y + height > H) height = H - y;
    if (width <= 0 || height <= 0) continue;
    // This writes into src, so the caller must pass pixels that may change.
    for (int32_t r = 0; r < height; ++r)
      std::memcpy(s + (y + r) * src->pitch + x * bpp, o + (y + r) * out->pitch + x * bpp, static_cast<size_t>(width * bpp));
    if (width > 8 && height > 8 && format == ZFW_FORMAT_YUYV) {
      // Luma sharpened over the warped chroma.
      ZFW_SharpenEye(o + y * out->pitch + x * 2, width, height, static_cast<int32_t>(out->pitch),
                     s + y * src->pitch + x * 2, static_cast<int32_t>(src->pitch), 0.5f);
      // The sharpened luma went into src, over chroma just copied from out. Copying back leaves
      // both pictures equal in this box.
      for (int32_t r = 0; r < height; ++r)
        std::memcpy(o + (y + r) * out->pitch + x * 2, s + (y + r) * src->pitch + x * 2, static_cast<size_t>(width * 2));
    }
  }
  return result;
}

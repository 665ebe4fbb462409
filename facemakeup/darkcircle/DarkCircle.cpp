// The dark-circle entry points, the eye geometry, the template warp, the
// depth refinement and the level loop.
#include "darkcircle/DarkCircle.h"

#include <algorithm>
#include <cmath>

#include "common/LiBuffer.h"
#include "skinsmooth/SmoothPasses.h"

namespace {

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t R(double v) { return static_cast<int32_t>(v + 0.5); }

// Template points in the order of the eye's quadrilateral: 0 and 2 are the two ends, 1 and 3 the
// upper and lower middle. The line from 1 to 3 splits the shape into the two triangles that are
// warped.
constexpr LiPoint kT[4] = {{0, 5}, {60, 29}, {119, 11}, {59, 80}};

// Maps the template triangle s onto the mask triangle d, keeping the larger value.
void WarpTemplate(const uint8_t* t, const LiPoint s[3], const LiPoint d[3], LiMask* m) {
  // The map runs backwards, from mask pixel to template position, so that the drawn shape has no
  // holes. With the corners of d as columns, s times the inverse of this matrix gives the affine
  // coefficients.
  const float mat[9] = {float(d[0].x), float(d[1].x), float(d[2].x), float(d[0].y), float(d[1].y),
                        float(d[2].y), 1, 1, 1};
  float inv[9] = {};
  liMat3Invert(mat, inv);
  int64_t cu[3], cv[3];
  for (int r = 0; r < 3; ++r) {
    float u = 0, v = 0;
    for (int j = 0; j < 3; ++j) {
      u += float(s[j].x) * inv[j * 3 + r];
      v += float(s[j].y) * inv[j * 3 + r];
    }
    // 16.16 fixed point: the upper bits select the template sample and the lower 16 are the
    // interpolation weight.
    cu[r] = static_cast<int64_t>(u * 65536.0f);
    cv[r] = static_cast<int64_t>(v * 65536.0f);
  }
  // The whole box is scanned, not just the triangle. The caller has zeroed the template beyond the
  // dividing line, so pixels across it sample zeros and the maximum keeps what the other half
  // drew. An empty box draws nothing.
  for (int32_t y = m->box.top; y < m->box.bottom; ++y)
    for (int32_t x = m->box.left; x < m->box.right; ++x) {
      const int64_t U = cu[0] * x + cu[1] * y + cu[2], V = cv[0] * x + cv[1] * y + cv[2];
      const int64_t iu = U >> 16, iv = V >> 16;
      // The interpolation reads the right and lower neighbours, so the last column and row cannot
      // be a starting sample.
      if (iu < 0 || iv < 0 || iu >= DC_TEMPLATE_W - 1 || iv >= DC_TEMPLATE_H - 1) continue;
      const int32_t a = t[iv * DC_TEMPLATE_W + iu], b = t[iv * DC_TEMPLATE_W + iu + 1];
      const int32_t c = t[(iv + 1) * DC_TEMPLATE_W + iu], dd = t[(iv + 1) * DC_TEMPLATE_W + iu + 1];
      const int64_t fx = U & 0xFFFF, fy = V & 0xFFFF;
      // Bilinear, across and then down: a = 10, b = 30 at half a step give 20; with c = dd = 50
      // and a quarter step down, 20 + (30 * 16384 >> 16) = 27.
      const int64_t upper = a + (((b - a) * fx) >> 16);
      const int64_t value = upper + ((((((dd - c) * fx) >> 16) + c - upper) * fy) >> 16);
      uint8_t& p = m->pixels[y * m->pitch + x];
      if (value > p) p = static_cast<uint8_t>(value > 255 ? 255 : value);
    }
}

// The 12 x 12 box mean with mirrored borders, from 32-bit sums.
void BoxMean12(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t w, int32_t h, int32_t* rows) {
  // Reflects about the border sample without repeating it: -2 becomes 2, n becomes n - 2. The last
  // line clamps what a very small n would still leave outside.
  auto mirror = [](int32_t i, int32_t n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
    return i < 0 ? 0 : i >= n ? n - 1 : i;
  };
  // Column sums of each window row band, then the horizontal window.
  for (int32_t y = 0; y < h; ++y) {
    // Column sums also cover six mirrored columns on either side, which is why the caller's rows
    // buffer holds w + 12 entries.
    for (int32_t x = -6; x < w + 6; ++x) {
      int32_t s = 0;
      for (int32_t j = y - 6; j < y + 6; ++j) s += src[mirror(j, h) * sp + mirror(x, w)];
      rows[x + 6] = s;
    }
    for (int32_t x = 0; x < w; ++x) {
      int32_t s = 0;
      // An even window has no centre sample: it spans six samples before x and five after it.
      for (int32_t i = x - 6; i < x + 6; ++i) s += rows[i + 6];
      // Adding 72, half of 144, rounds to nearest.
      dst[y * dp + x] = static_cast<uint8_t>((s + 72) / 144);
    }
  }
}

// The 12 x 12 box mean over the window's pixels that lie below the eye (a
// nonzero sample of below, nearest, at the mask's scale), with mirrored
// borders: the dark eye opening would pull the skin's mean down. With
// brighter, the mean of the brighter half of those pixels: the skin beside
// the shadow rather than the shadow. A window without such a pixel takes
// the plain mean.
void BoxMeanBelow12(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t w, int32_t h,
                    const LiMask* below, bool brighter) {
  auto mirror = [](int32_t i, int32_t n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
    return i < 0 ? 0 : i >= n ? n - 1 : i;
  };
  // 16.16 steps from block samples to mask samples. The mirrored coordinates passed to kept lie
  // inside the block, so the lookup stays inside the mask.
  const int64_t cx = (int64_t{below->width} << 16) / w, cy = (int64_t{below->height} << 16) / h;
  auto kept = [&](int32_t x, int32_t y) { return below->pixels[((y * cy) >> 16) * below->pitch + ((x * cx) >> 16)] != 0; };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int32_t values[144], n = 0, all = 0;
      for (int32_t j = y - 6; j < y + 6; ++j)
        for (int32_t i = x - 6; i < x + 6; ++i) {
          const int32_t mi = mirror(i, w), mj = mirror(j, h), v = src[mj * sp + mi];
          all += v;
          if (kept(mi, mj)) values[n++] = v;
        }
      if (n == 0) {
        dst[y * dp + x] = static_cast<uint8_t>((all + 72) / 144);
        continue;
      }
      int32_t from = 0;
      if (brighter) {
        // Drops the lower half without a full sort: nth_element only has to put the larger values
        // from this index on. For 40, 50, 60, 70, 80 it starts at index 2 and the mean is 70. With
        // n = 1 nothing is dropped, so count is at least 1.
        from = n / 2;
        std::nth_element(values, values + from, values + n);
      }
      int32_t sum = 0;
      for (int32_t k = from; k < n; ++k) sum += values[k];
      const int32_t count = n - from;
      dst[y * dp + x] = static_cast<uint8_t>((sum + count / 2) / count);
    }
}

// The under-eye region of one eye: template, warp, depth, levels.
int32_t TreatEye(MemArena* arena, const LiImage& img, const LiRect& box, const LiPoint quad[4], int32_t first);

}  // namespace

extern "C" {

// Counts the box in units of 8 x 8 pixels, sides rounded to nearest, and gives larger boxes a
// fourth level. 192 x 192 is 24 * 24 = 576 units and gets 4; 184 x 192 is 23 * 24 = 552 and gets
// 3.
int32_t dcLevelCount(int32_t w, int32_t h) { return ((w + 4) >> 3) * ((h + 4) >> 3) < 576 ? 3 : 4; }

// The bounds of the quadrilateral plus a margin m, widened to multiples of 8 and cut to the image.
// With m = 40, x from 100 to 150 gives 56 to 192. The image edge may leave a right or bottom that
// is no multiple of 8, and a shape outside the image can give an empty box, which TreatEye skips.
void dcEyeBox(LiRect* out, const LiPoint q[4], int32_t width, int32_t height, int32_t m) {
  int32_t x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
  for (int i = 1; i < 4; ++i) {
    x0 = Min(x0, q[i].x);
    x1 = Max(x1, q[i].x);
    y0 = Min(y0, q[i].y);
    y1 = Max(y1, q[i].y);
  }
  out->left = Max((x0 - m) & ~7, 0);
  out->top = Max((y0 - m) & ~7, 0);
  out->right = Min(width, (x1 + m + 7) & ~7);
  out->bottom = Min(height, (y1 + m + 7) & ~7);
}

// Builds the region's corners from the two ends of the eye; k sets the depth of the lower corner
// as a fraction of the eye's width. Returns 0 when both ends coincide.
int32_t dcEyeQuad(LiPoint p0, LiPoint p1, double k, LiPoint q[4]) {
  const double W = std::sqrt(double(p0.x - p1.x) * (p0.x - p1.x) + double(p0.y - p1.y) * (p0.y - p1.y));
  if (W == 0) return 0;  // no width: no quadrilateral to warp onto
  // The ends are pushed outwards along the eye, by a quarter of its width beyond p0 and by 26/74
  // beyond p1. For p0 = (100, 50) and p1 = (174, 50) they land at x = 81 and x = 200.
  q[0] = {(5 * p0.x - p1.x) * 20 / 80, (5 * p0.y - p1.y) * 20 / 80};
  q[2] = {(100 * p1.x - 26 * p0.x) / 74, (100 * p1.y - 26 * p0.y) / 74};
  const LiPoint M = {(p1.x + p0.x + 1) / 2, (p1.y + p0.y + 1) / 2};
  if (p0.x == p1.x) {
    const int32_t s = p0.y > p1.y ? 1 : -1;
    q[1] = {M.x, M.y + s * R(0.3 * W)};
    q[3] = {M.x, M.y + s * R(k * W)};
  } else {
    // (-dy, dx) / n is the unit normal, pointing down in the image when p1 lies to the right of
    // p0. In the example above, with k = 0.9, the middle (137, 50) gives q[1] = (137, 72) and q[3]
    // = (137, 117).
    const double dx = p1.x - p0.x, dy = p1.y - p0.y, n = std::sqrt(dx * dx + dy * dy);
    q[1] = {R(M.x - 0.3 * W * dy / n), R(M.y + 0.3 * W * dx / n)};
    q[3] = {R(M.x - k * W * dy / n), R(M.y + k * W * dx / n)};
  }
  return 1;
}

// Draws the template into m as two triangles on either side of the line from q[1] to q[3]. The
// result is the maximum with what m holds and covers only its box, so the caller clears the mask
// and sets the box first. With first zero the template is mirrored left to right.
int32_t dcDrawEye(MemArena* arena, const LiPoint q[4], LiMask* m, int32_t first) {
  li::Buffer<uint8_t> work(arena, DC_TEMPLATE_W * DC_TEMPLATE_H);
  if (!work.ok()) return LI_ERR_MEMORY;
  const LiRect all = {0, 0, DC_TEMPLATE_W, DC_TEMPLATE_H};
  auto load = [&]() {
    for (int32_t y = 0; y < DC_TEMPLATE_H; ++y)
      for (int32_t x = 0; x < DC_TEMPLATE_W; ++x)
        work[y * DC_TEMPLATE_W + x] = dcTemplate[y * DC_TEMPLATE_W + (first ? x : DC_TEMPLATE_W - 1 - x)];
  };
  LiPoint t[4];
  // The corners are mirrored along with the pixels. Points 0 and 2 thereby change sides, so the
  // triangles below swap them and q[0] still receives the template's left end.
  for (int i = 0; i < 4; ++i) t[i] = first ? kT[i] : LiPoint{DC_TEMPLATE_W - 1 - kT[i].x, kT[i].y};
  load();
  liMaskClipHalfPlane(work.get(), DC_TEMPLATE_W, &all, t[1], t[3]);
  const LiPoint d1[3] = {q[0], q[1], q[3]};
  const LiPoint s1[3] = {first ? t[0] : t[2], t[1], t[3]};
  WarpTemplate(work.get(), s1, d1, m);
  // Clipping erased the other half, so the template is loaded again before the opposite side is
  // cut away.
  load();
  liMaskClipHalfPlane(work.get(), DC_TEMPLATE_W, &all, t[3], t[1]);
  const LiPoint d2[3] = {q[1], q[2], q[3]};
  const LiPoint s2[3] = {t[1], first ? t[2] : t[0], t[3]};
  WarpTemplate(work.get(), s2, d2, m);
  return LI_OK;
}

// Pulls each sample of the coarsest level towards its neighbourhood mean, weighted by the mask. A
// nonzero gamma, used for the first plane, also brightens the mean and prevents darkening; the
// other planes move in either direction. The means are finished in a separate buffer before p is
// changed, so no treated sample feeds into a later mean.
int32_t dcTopBlend(MemArena* arena, uint8_t* p, int32_t pitch, int32_t w, int32_t h, const LiMask* mc, int32_t gamma,
                   const LiMask* below) {
  if (w <= 0 || h <= 0) return LI_OK;
  li::Buffer<uint8_t> b(arena, int64_t{w} * h);
  li::Buffer<int32_t> rows(arena, w + 12);
  if (!b.ok() || !rows.ok()) return LI_ERR_MEMORY;
  liCopyRows(b.get(), w, p, pitch, w, h);
  // A block narrower or lower than the window keeps its own samples as the mean, made by the copy
  // above.
  if (w >= 12 && h >= 12) {
    li::Buffer<uint8_t> src(arena, int64_t{w} * h);
    if (!src.ok()) return LI_ERR_MEMORY;
    liCopyRows(src.get(), w, p, pitch, w, h);
    if (below)
      BoxMeanBelow12(src.get(), w, b.get(), w, w, h, below, gamma != 0);
    else
      BoxMean12(src.get(), w, b.get(), w, w, h, rows.get());
  }
  uint8_t curve[256];
  // An exponent below 1 lifts the middle tones and keeps both ends: 100 becomes 112, while 0 and
  // 255 stay.
  for (int i = 0; i < 256; ++i) curve[i] = static_cast<uint8_t>(255.0 * std::pow(i / 255.0, 0.88) + 0.5);
  const int64_t cx = (int64_t{mc->width} << 16) / w, cy = (int64_t{mc->height} << 16) / h;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t m = mc->pixels[((y * cy) >> 16) * mc->pitch + ((x * cx) >> 16)];
      if (m <= 0) continue;
      int32_t t = b[y * w + x];
      uint8_t& v = p[y * pitch + x];
      // The box mean of a bright under-eye cheek can lie below the cheek
      // itself; the luma is only ever lifted towards the brightened mean.
      if (gamma && (t = curve[t]) <= v) continue;
      // A rounded mix by m / 255: v = 100, t = 150 and m = 51 give 110.
      const int32_t r = ((255 - m) * v + m * t + 127) / 255;
      v = static_cast<uint8_t>(r > 255 ? 255 : r);
    }
  return LI_OK;
}

// Treats both eyes of one face in place; pts holds two end points per eye. An eye without width is
// skipped. An error in the second eye leaves the first one already treated.
int32_t dcTreatFace(MemArena* arena, const LiImage* img, const int32_t pts[8]) {
  const int32_t W = static_cast<int32_t>(img->width), H = static_cast<int32_t>(img->height);
  for (int eye = 0; eye < 2; ++eye) {
    const LiPoint p0 = {pts[4 * eye], pts[4 * eye + 1]}, p1 = {pts[4 * eye + 2], pts[4 * eye + 3]};
    LiPoint q[4];
    if (!dcEyeQuad(p0, p1, eye == 0 ? 0.9 : 0.95, q)) continue;
    LiRect box;
    dcEyeBox(&box, q, W, H, 40);
    if (const int32_t rc = TreatEye(arena, *img, box, q, eye == 0)) return rc;
  }
  return LI_OK;
}

// Clearing the handle leaves it without points, a state in which removal is refused until
// ZDC_SetFeaturePts has stored some. *out is written on success only.
int32_t ZDC_Init(MemArena* arena, DcHandle** out) {
  if (!out) return LI_ERR_ARGUMENT;
  auto* h = static_cast<DcHandle*>(liAlloc(arena, static_cast<int32_t>(sizeof(DcHandle))));
  if (!h) return LI_ERR_MEMORY;
  liMemSet(h, 0, static_cast<int32_t>(sizeof(DcHandle)));
  h->arena = arena;
  *out = h;
  return LI_OK;
}

// The store goes first, because releasing it needs the arena pointer kept in the handle. Null is
// accepted.
void ZDC_UnInit(DcHandle* h) {
  if (!h) return;
  liBufRelease(h->arena, reinterpret_cast<void**>(&h->store));
  liFree(h->arena, h);
}

// Keeps the eye end points of each face, copied out of the caller's array. Null points leave the
// earlier set in place, whereas zero faces drop it. The old set is released before the remaining
// checks, so a failing call leaves the handle without points.
int32_t ZDC_SetFeaturePts(DcHandle* h, const int32_t* points, int32_t stride, int32_t faces) {
  if (!h) return LI_ERR_ARGUMENT;
  if (!points) return LI_OK;
  liBufRelease(h->arena, reinterpret_cast<void**>(&h->store));
  h->faces = 0;
  if (faces <= 0) return LI_OK;
  // Four points of two 32-bit coordinates take 32 bytes per face.
  const int64_t bytes = int64_t{faces} * 32;
  // The stride counts points, not bytes, and must reach past the highest index read, 57.
  if (bytes > INT32_MAX || stride < 58) return bytes > INT32_MAX ? LI_ERR_MEMORY : LI_ERR_ARGUMENT;
  h->store = static_cast<int32_t*>(liAlloc(h->arena, static_cast<int32_t>(bytes)));
  if (!h->store) return LI_ERR_MEMORY;
  // The first two marks become the ends of eye 0 and the last two those of eye 1, the order
  // dcTreatFace reads.
  static const int kMarks[4] = {39, 45, 51, 57};
  for (int32_t j = 0; j < faces; ++j)
    for (int i = 0; i < 4; ++i) {
      const int32_t* p = points + 2 * (int64_t{stride} * j + kMarks[i]);
      h->store[8 * j + 2 * i] = p[0];
      h->store[8 * j + 2 * i + 1] = p[1];
    }
  h->faces = faces;
  return LI_OK;
}

int32_t ZDC_Dark_Circle_Removing(DcHandle* h, const LiImage* src, const LiFaces* faces, const LiImage* dst,
                                 ZdcProgress progress, void* user) {
  (void)progress;
  (void)user;
  // A null rectangle list is accepted only when there are no faces.
  if (!h || !src || !dst || !faces || (faces->count > 0 && !faces->rects)) return LI_ERR_ARGUMENT;
  LiImage s, d;
  liImgMapFormat(&s, src, liFormatsSmoothing);
  liImgMapFormat(&d, dst, liFormatsSmoothing);
  if (s.width != d.width || s.height != d.height) return LI_ERR_SIZE;
  if (s.format != d.format) return LI_ERR_FORMAT;
  bool known = false;
  // Zero entries in the table are gaps, not layouts, and must not match.
  for (uint32_t c : liFormatsSmoothing) known |= c != 0 && c == static_cast<LiFormat>(s.format);
  if (!known) return LI_ERR_FORMAT;
  if (!h->store) return LI_ERR_ARGUMENT;
  // The whole picture is copied first and the eyes are then treated in dst, so areas outside the
  // eye boxes equal the source.
  if (const int32_t rc = liImgCopy(&s, &d)) return rc;
  liImgSetPlanes(&d);
  int32_t rc = LI_OK;
  // Faces past the stored point sets have no eyes to treat.
  for (int32_t i = 0; i < faces->count && i < h->faces; ++i) {
    const int32_t* p = h->store + 8 * i;
    const LiRect& r = faces->rects[i];
    // Rectangles and point sets are paired by index. A face with an eye point outside its
    // rectangle is passed over without an error; points on the edge count as inside.
    bool inside = true;
    for (int k = 0; k < 4; ++k)
      inside &= r.left <= p[2 * k] && p[2 * k] <= r.right && r.top <= p[2 * k + 1] && p[2 * k + 1] <= r.bottom;
    if (!inside) continue;
    if ((rc = dcTreatFace(h->arena, &d, p)) != LI_OK) break;
  }
  return rc;
}

}  // extern "C"

namespace {

// Samples of a block's in-plane area.
struct View {
  uint8_t* p;
  int32_t pitch, w, h;
};
// Steps over the margins to the first real sample. The offset is counted in samples and scaled by
// the upper four bits of the type's low byte.
View Valid(const LiBlock& b) {
  return {b.samples + (b.margin_top * b.pitch + b.margin_left) * ((b.type >> 4) & 0xF), b.pitch,
          b.width - b.margin_left - b.margin_right, b.height - b.margin_top - b.margin_bottom};
}

// Looks for the row where the shadow's lower edge shows and, if enough columns agree, redraws the
// mask to end there. Each column near q[1].x votes for the row with the largest magnitude between
// q[1].y and q[3].y. No clear winner leaves mask and quadrilateral as they were.
int32_t RefineDepth(MemArena* arena, const View& d, LiMask* m, LiPoint q[4], int32_t levels, int32_t first) {
  const int32_t rows = q[3].y - q[1].y;
  if (rows <= 0) return LI_OK;
  li::Buffer<int32_t> hist(arena, rows);
  if (!hist.ok()) return LI_ERR_MEMORY;
  liMemSet(hist.get(), 0, 4 * rows);
  const int32_t r = (d.w + 2) / 4;
  for (int32_t x = Max(q[1].x - r, 0); x < Min(q[1].x + r, d.w); ++x) {
    int32_t best = q[1].y, bv = 0;
    for (int32_t y = Max(q[1].y, 0); y < Min(q[3].y, d.h); ++y) {
      // Samples are signed, so 0xF0 counts as 16. The strict comparison keeps the topmost of equal
      // rows, and a column of zeros votes for row 0, which cannot win but still counts in the
      // total.
      const int32_t v = static_cast<int8_t>(d.p[y * d.pitch + x]);
      if ((v < 0 ? -v : v) > bv) {
        bv = v < 0 ? -v : v;
        best = y;
      }
    }
    ++hist[best - q[1].y];
  }
  int32_t peak = 0, total = 0;
  for (int32_t i = 0; i < rows; ++i) {
    total += hist[i];
    if (hist[i] > hist[peak]) peak = i;
  }
  // The winner needs more than a fifth of the votes and a depth of more than five rows. Of 40
  // columns, 9 votes pass (900 > 800) and 8 do not.
  if (!(100 * hist[peak] > 20 * total && peak > 5)) return LI_OK;
  q[3].y = q[1].y + peak;
  const int32_t s = levels - 1, half = (1 << s) / 2;
  LiPoint mq[4];
  for (int i = 0; i < 4; ++i) mq[i] = {(q[i].x + half) >> s, (q[i].y + half) >> s};
  if (mq[3].y - mq[1].y < 5) return LI_OK;
  // Drawing keeps the larger value, so without clearing the old, deeper shape would remain.
  liMaskFill(m, 0);
  return dcDrawEye(arena, mq, m, first);
}

// The part of the mask that lies below the eye: on the cheek's side of a
// line along the eye one pixel below the shape's highest pixel (rebuilding
// the finer levels spreads a change of this level by up to a pixel). The
// blurred region would otherwise reach up into the eye opening and lift the
// eye itself.
int32_t BelowTheEye(const LiMask* m, const LiPoint mq[4], LiMask* below) {
  // u runs along the eye, and side is chosen so that q[1]'s side has positive depth. Depths are
  // scaled by the length of u, which avoids a division per pixel.
  const int64_t ux = mq[2].x - mq[0].x, uy = mq[2].y - mq[0].y;
  const int64_t side = ux * (mq[1].y - mq[0].y) - uy * (mq[1].x - mq[0].x) < 0 ? -1 : 1;
  // side x the cross product: the distance below the eye's line times |u|.
  auto depth = [&](int32_t x, int32_t y) { return side * (ux * (y - mq[0].y) - uy * (x - mq[0].x)); };
  int64_t top = INT64_MAX;
  for (int32_t y = 0; y < m->height; ++y)
    for (int32_t x = 0; x < m->width; ++x)
      if (m->pixels[y * m->pitch + x] && depth(x, y) < top) top = depth(x, y);
  // One pixel equals the length of u in this scale. With u = (20, 0) and a shape that starts 3
  // rows below the line, 60 becomes 80, so the kept part starts at row 4. An empty mask has no
  // top, and everything then counts as below.
  if (top != INT64_MAX) top += static_cast<int64_t>(std::sqrt(static_cast<double>(ux * ux + uy * uy)) + 0.5);
  for (int32_t y = 0; y < m->height; ++y)
    for (int32_t x = 0; x < m->width; ++x)
      below->pixels[y * below->pitch + x] = top == INT64_MAX || depth(x, y) >= top ? 255 : 0;
  return LI_OK;
}

// Works from the coarsest level to the finest, because rebuilding level j needs the finished level
// j + 1. One mask at the coarsest scale serves each level.
int32_t ProcessLevels(MemArena* arena, LiPyramidSet* set, const LiMask* m, const LiMask* below) {
  li::ScopedMask mc(arena);
  if (mc.create(m->width, m->height)) return LI_ERR_MEMORY;
  for (int32_t i = 0; i < set->count && i < 3; ++i) {
    LiPyramid& pyr = set->pyramids[i];
    const int32_t a = pyr.levels;
    for (int32_t j = a - 1; j >= 0; --j) {
      const View v = Valid(j == a - 1 ? pyr.level[j] : pyr.detail[j]);
      // A fresh copy for each level, since the blur and the cut below change it.
      liCopyRows(mc.m.pixels, mc.m.pitch, m->pixels, m->pitch, m->width, m->height);
      // The coarsest level gets a wide feather. Finer levels get a narrow one if the plane has at
      // least four levels, otherwise the mask as drawn.
      if (j == a - 1 || a >= 4) {
        const int32_t g = j == a - 1 ? 10 : 4;
        if (const int32_t rc = liBoxFilter(arena, mc.m.pixels, mc.m.pitch, LI_BLOCK_U8, mc.m.pixels, mc.m.pitch,
                                           LI_BLOCK_U8, mc.m.width, mc.m.height, g))
          return rc;
        // The blur has spread the mask upwards again, so the part above the line is zeroed
        // afterwards.
        for (int32_t y = 0; y < mc.m.height; ++y)
          for (int32_t x = 0; x < mc.m.width; ++x)
            if (!below->pixels[y * below->pitch + x]) mc.at(x, y) = 0;
      }
      // Only the levels between the finest and the coarsest get new detail. A plane with two
      // levels has none, so there just the coarsest level changes.
      if (j > 0 && j < a - 1) {
        int32_t rc;
        if (i == 0) {
          // Three levels use 1 at their single middle level; four levels use 3 at j = 2 and 5 at j
          // = 1.
          const int32_t e = a == 3 ? 1 : j == 2 ? 3 : 5;
          rc = dcSynthLumaDetail(arena, reinterpret_cast<int8_t*>(v.p), v.pitch, v.w, v.h, &mc.m, e);
        } else {
          rc = dcRandomDetail(reinterpret_cast<int8_t*>(v.p), v.pitch, v.w, v.h, &mc.m);
        }
        if (rc) return rc;
      }
      if (j < a - 1) {
        if (const int32_t rc = fsExpandLevel(arena, &pyr.level[j], &pyr.detail[j], &pyr.level[j + 1])) return rc;
      } else if (const int32_t rc = dcTopBlend(arena, v.p, v.pitch, v.w, v.h, &mc.m, i == 0, below)) {
        return rc;
      }
    }
  }
  return LI_OK;
}

// Treats one eye inside its box: draw the mask, split the pixels into levels, refine the depth,
// change the levels and write them back. The write comes last, so a failure in an earlier step
// leaves this eye's pixels untouched. A box under 8 pixels in either direction is skipped as
// success.
int32_t TreatEye(MemArena* arena, const LiImage& img, const LiRect& box, const LiPoint quad[4], int32_t first) {
  const int32_t w = box.right - box.left, h = box.bottom - box.top;
  if (w < 8 || h < 8) return LI_OK;
  // The planes after the first get one level fewer, but at least two.
  const int32_t L = dcLevelCount(w, h), Lc = Max(L - 1, 2);
  LiImage view = img;
  liImgOffset(&view, box.left, box.top);
  view.width = w;
  view.height = h;
  // The mask has one sample per sample of the coarsest level. With L = 4 the shift is 3 and half
  // is 4, so a box position of 101 maps to 105 >> 3 = 13.
  const int32_t s = L - 1, half = (1 << s) / 2;
  li::ScopedMask m(arena);
  if (m.create((w + half) >> s, (h + half) >> s)) return LI_ERR_MEMORY;
  liMaskFill(&m.m, 0);
  // Drawing is confined to the box, so it must span the mask before dcDrawEye runs.
  m.m.box = {0, 0, m.m.width, m.m.height};
  LiPoint mq[4], fq[4];
  for (int i = 0; i < 4; ++i) {
    fq[i] = {quad[i].x - box.left, quad[i].y - box.top};
    mq[i] = {(fq[i].x + half) >> s, (fq[i].y + half) >> s};
  }
  if (const int32_t rc = dcDrawEye(arena, mq, &m.m, first)) return rc;
  // 8 pixels for three levels, 16 for four.
  const int32_t margin = 1 << Max(L, Lc);
  const LiRect outer = {margin, margin, margin, margin}, inner = {0, 0, 0, 0};
  const int32_t size[2] = {w, h};
  LiPyramidSet set{};
  int32_t rc = liPyramidSetCreate(arena, &set, static_cast<LiFormat>(view.format), w, h, size, &outer, &inner, L, Lc, 1);
  if (rc == LI_OK) {
    set.count = Min(set.count, 3);
    liPyramidSetSetRoi(&set, 0, 0, w, h, w, h);
    rc = liPyramidSetImage(&set, &view, 1);
    if (rc == LI_OK) rc = liPyramidSetDecompose(arena, &set);
    // Runs after the decomposition, whose finest level it reads, and takes the full-scale points.
    // It may move fq[3] while mq stays as it was; BelowTheEye reads just points 0 to 2, which do
    // not move.
    if (rc == LI_OK) rc = RefineDepth(arena, Valid(set.pyramids[0].level[0]), &m.m, fq, L, first);
    li::ScopedMask below(arena);
    if (rc == LI_OK && below.create(m.m.width, m.m.height)) rc = LI_ERR_MEMORY;
    if (rc == LI_OK) rc = BelowTheEye(&m.m, mq, &below.m);
    if (rc == LI_OK) rc = ProcessLevels(arena, &set, &m.m, &below.m);
    if (rc == LI_OK) rc = liPyramidSetImage(&set, &view, 0);
  }
  // Reached on failure as well, including a failed create, which is why the set starts zeroed.
  liPyramidSetRelease(arena, &set);
  return rc;
}

}  // namespace

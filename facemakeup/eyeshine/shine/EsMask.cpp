// The face region, the eye boxes and their reduction, and the eye masks
// warped from the stored template and softened.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/LiIntegral.h"
#include "eyeshine/EyeShineTables.h"
#include "shine/EsShine.h"

namespace {

constexpr int32_t kTemplateW = 256, kTemplateH = 128;

LiPoint TP(int i) { return LiPoint{EyeTemplatePoints[2 * i], EyeTemplatePoints[2 * i + 1]}; }
// Matches the flipped column that WarpHalf reads: x = 40 becomes 215, as 256 - 1 - 40.
LiPoint Mirror(LiPoint p) { return LiPoint{255 - p.x, p.y}; }
fcx_point F(LiPoint p) { return fcx_point{p.x, p.y}; }

void Soften(MemArena* arena, LiMask* mask, const fcx_point p[4], int32_t* rc) {
  const int64_t dx = p[0].x - p[1].x, dy = p[0].y - p[1].y;
  const int64_t sq = dx * dx + dy * dy;
  // The filter size is a quarter of the distance from P0 to P1, at most 12. An offset of 12 and 16
  // is 20 long and gives 5; from 48 on it stays 12.
  const int32_t d = std::min<int32_t>(12, static_cast<int32_t>(std::floor(std::sqrt(double(std::max<int64_t>(sq, 0))))) / 4);
  // Leaves rc alone when the eye is too small to soften, so the caller must set it beforehand.
  if (d < 1 || mask->width < d || mask->height < d) return;
  *rc = liMaskBoxFilter(arena, mask->pixels, mask->pitch, 0x10, mask->pixels, mask->pitch, 0x10, mask->width,
                        mask->height, d);
}

// The affine map from mask placement coordinates to template coordinates
// that sends the triangle dst onto src.
void TriangleMap(const fcx_point src[3], const fcx_point dst[3], float a[6]) {
  // The columns of m are the target corners with a 1 below each. Source corners times the inverse
  // of m give the map from mask to template, the direction needed to look up a template value for
  // each mask pixel.
  float m[9] = {float(dst[0].x), float(dst[1].x), float(dst[2].x), float(dst[0].y), float(dst[1].y),
                float(dst[2].y), 1.0f, 1.0f, 1.0f};
  liMat3Invert(m, m);
  const float s[6] = {float(src[0].x), float(src[1].x), float(src[2].x), float(src[0].y), float(src[1].y),
                      float(src[2].y)};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) a[r * 3 + c] = s[r * 3] * m[c] + s[r * 3 + 1] * m[3 + c] + s[r * 3 + 2] * m[6 + c];
}

// The warp of esWarpTriangle over a template given by its sample function.
template <typename Sample>
void WarpWith(LiMask* mask, const LiRect* tr, const float a[6], Sample sample) {
  const LiRect& b = mask->box;
  for (int32_t y = b.top; y < b.bottom; ++y)
    for (int32_t x = b.left; x < b.right; ++x) {
      uint8_t& out = mask->pixels[(y - b.top) * mask->pitch + (x - b.left)];
      // Values only ever rise, so a full pixel cannot change any more.
      if (out == 255) continue;
      const float sx = a[0] * x + a[1] * y + a[2], sy = a[3] * x + a[4] * y + a[5];
      // Written as a negation so that NaN, which fails every comparison, is skipped as well.
      if (!(sx >= 0) || !(sy >= 0)) continue;
      const float fx = std::floor(sx), fy = std::floor(sy);
      // All four neighbours of the sample must lie inside tr. Comparing as floats comes first
      // because converting a value too large for int32_t is undefined.
      if (fx < tr->left || fy < tr->top || fx + 1 >= tr->right || fy + 1 >= tr->bottom) continue;
      const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
      const float u = sx - fx, v = sy - fy;
      const float val = (1 - v) * ((1 - u) * sample(ix, iy) + u * sample(ix + 1, iy)) +
                        v * ((1 - u) * sample(ix, iy + 1) + u * sample(ix + 1, iy + 1));
      const int32_t iv = static_cast<int32_t>(val + 0.5f);
      // Keeps the greater value, which lets the two halves of an eye be drawn into one mask in
      // either order.
      if (iv > out) out = static_cast<uint8_t>(std::min(iv, 255));
    }
}

// One half of the stored template (mirrored when asked): pixels on the
// positive side of the line a-b read as 0, as if cleared in a copy.
void WarpHalf(LiMask* mask, bool mirrored, LiPoint a, LiPoint b, const fcx_point src[3], const fcx_point dst[3]) {
  float m[6];
  TriangleMap(src, dst, m);
  const LiRect rect{0, 0, kTemplateW, kTemplateH};
  WarpWith(mask, &rect, m, [&](int32_t x, int32_t y) -> float {
    // The sign tells the side of the line. With a = (100, 20) and b = (100, 100), x = 110 gives
    // 800 and reads as 0, x = 90 gives -800 and is kept. Swapping a and b keeps the other half;
    // points on the line give 0 and belong to both, so no seam opens.
    if (int64_t{y - a.y} * (a.x - b.x) - int64_t{x - a.x} * (a.y - b.y) > 0) return 0.0f;
    return EyeTemplate[y * kTemplateW + (mirrored ? kTemplateW - 1 - x : x)];
  });
}

int32_t BuildMask(MemArena* arena, LiMask* mask, const fcx_point p[4], bool second) {
  LiPoint L = TP(0), U = TP(1), R = TP(2), D = TP(3);
  if (second) {
    L = Mirror(L);
    U = Mirror(U);
    R = Mirror(R);
    D = Mirror(D);
    // Mirrored, L' lies on the right: the first half runs from R'.
    std::swap(L, R);
  }
  // The eye outline is cut along U-D into two triangles, each with its own affine map. Together
  // they send all four template anchors onto P0..P3, which a single affine map cannot do in
  // general.
  const fcx_point s1[3] = {F(L), F(U), F(D)}, d1[3] = {p[0], p[1], p[3]};
  WarpHalf(mask, second, U, D, s1, d1);
  const fcx_point s2[3] = {F(U), F(R), F(D)}, d2[3] = {p[1], p[2], p[3]};
  WarpHalf(mask, second, D, U, s2, d2);
  int32_t rc = LI_OK;
  // Softening waits until both halves are in, otherwise the cut along U-D would be blurred too.
  Soften(arena, mask, p, &rc);
  return rc;
}

// Rounds towards minus infinity, also below zero: -3 becomes -4.
int32_t Floor4(int32_t v) { return v & ~3; }
int32_t Ceil4(int32_t v) { return (v + 3) & ~3; }

}  // namespace

extern "C" {

void esWarpTriangle(LiMask* mask, const uint8_t* tmpl, int32_t tmpl_pitch, const LiRect* tr, const fcx_point src[3],
                    const fcx_point dst[3]) {
  float a[6];
  TriangleMap(src, dst, a);
  WarpWith(mask, tr, a, [&](int32_t x, int32_t y) -> float { return tmpl[y * tmpl_pitch + x]; });
}

int32_t esEyeMaskFirst(MemArena* arena, LiMask* mask, const fcx_point p[4]) { return BuildMask(arena, mask, p, false); }
int32_t esEyeMaskSecond(MemArena* arena, LiMask* mask, const fcx_point p[4]) { return BuildMask(arena, mask, p, true); }

// Finds the smallest power of two that brings the box down to 4096 pixels or fewer. A 200x150 box
// has 7500 at 2 and 50 * 37 = 1850 at 4, so the result is 4.
int32_t esReduction(int32_t w, int32_t h) {
  if (int64_t{w} * h <= 4096) return 1;
  int32_t s = 2;
  while (int64_t{w / s} * (h / s) > 4096) s *= 2;
  return s;
}

int32_t esShineFace(MemArena* arena, const LiImage* img, const LiRect* face, fcx_point pts[8], int32_t level) {
  // The region, kept inside the picture so that no box reaches past it.
  LiRect r{Floor4(face->left + 3), Floor4(face->top + 3), Floor4(face->right), Floor4(face->bottom)};
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min<int32_t>(r.right, Floor4(static_cast<int32_t>(img->width)));
  r.bottom = std::min<int32_t>(r.bottom, static_cast<int32_t>(img->height));
  if (r.right <= r.left || r.bottom <= r.top) return LI_OK;
  // Small faces are left unchanged and count as success: 96x100 is skipped, 100x100 is processed.
  if (int64_t{r.bottom - r.top} * (r.right - r.left) < 10000) return LI_OK;
  // The margin around each eye grows with the face and stays a multiple of 4: a shorter side of
  // 200 gives 6 + 3 = 9, rounded down to 8.
  const int32_t e = Floor4(std::min(r.right - r.left, r.bottom - r.top) / 32 + 3);
  LiRect boxes[2];
  for (int k = 0; k < 2; ++k) {
    const fcx_point* p = pts + 4 * k;
    int32_t x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (int i = 1; i < 4; ++i) {
      x0 = std::min(x0, p[i].x);
      x1 = std::max(x1, p[i].x);
      y0 = std::min(y0, p[i].y);
      y1 = std::max(y1, p[i].y);
    }
    // Left and right edges stay multiples of 4, so a box never splits a YUYV pixel pair.
    boxes[k] = LiRect{std::max(r.left, Floor4(x0) - e), std::max(r.top, Floor4(y0) - e),
                      std::min(r.right, Ceil4(x1) + e), std::min(r.bottom, Ceil4(y1) + e)};
  }
  // Both eyes share the larger reduction, since one region-wide coordinate system serves both
  // masks.
  int32_t g = 1;
  for (const LiRect& b : boxes)
    if (b.right > b.left && b.bottom > b.top) g = std::max(g, esReduction(b.right - b.left, b.bottom - b.top));
  // Overwrites the caller's array. With r.left 40 and g 2, x = 101 becomes 30, the same system as
  // the mask placement below.
  for (int i = 0; i < 8; ++i) pts[i] = fcx_point{(pts[i].x - r.left) / g, (pts[i].y - r.top) / g};
  LiMask masks[2] = {};
  int32_t rc = LI_OK;
  for (int k = 0; k < 2 && rc == LI_OK; ++k) {
    const LiRect& b = boxes[k];
    if (b.right <= b.left || b.bottom <= b.top) continue;
    const int32_t l = (b.left - r.left) / g, t = (b.top - r.top) / g;
    const LiRect place{l, t, l + (b.right - b.left) / g, t + (b.bottom - b.top) / g};
    if (place.right <= place.left || place.bottom <= place.top) continue;
    if ((rc = liMaskCreate(arena, &masks[k], place.right - place.left, place.bottom - place.top)) != LI_OK) break;
    // The warp only raises values, so it needs a mask that starts at 0.
    liMaskFill(&masks[k], 0);
    masks[k].box = place;
    rc = k == 0 ? esEyeMaskFirst(arena, &masks[k], pts) : esEyeMaskSecond(arena, &masks[k], pts + 4);
  }
  // Both masks are finished before the picture is touched, so a failure while building them leaves
  // it unchanged. An eye without a mask is skipped there.
  if (rc == LI_OK) rc = esShineEyes(arena, img, boxes, masks, level);
  for (LiMask& m : masks)
    if (m.pixels) liMaskRelease(arena, &m);
  return rc;
}

}  // extern "C"

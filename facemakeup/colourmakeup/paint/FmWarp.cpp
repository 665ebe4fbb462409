// The affine template warp in 16.16 fixed point, its bounds, the half-plane
// clip and the eye-opening masks built from the open-eye template.
#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "colourmakeup/FmPaint.h"
#include "colourmakeup/ZfmHandle.h"
#include "colourmakeup/ZfmTemplates.h"
#include "colourmakeup/ZfmToolkit.h"
#include "paint/WarpArea.h"

namespace {

// A (2 x 3, row-major) maps the domain points onto the codomain points;
// false when the domain points are collinear.
bool AffineMap(const fcx_point* domain, const fcx_point* codomain, float a[6]) {
  // The exact integer test comes first, so collinear points never reach the float inverse, where
  // rounding could hide a zero determinant.
  if (fmTriangleDegenerate(domain)) return false;
  const float m[9] = {static_cast<float>(domain[0].x), static_cast<float>(domain[1].x),
                      static_cast<float>(domain[2].x), static_cast<float>(domain[0].y),
                      static_cast<float>(domain[1].y), static_cast<float>(domain[2].y),
                      1.0f, 1.0f, 1.0f};
  float inv[9];
  const float nan = std::nanf("");
  // The NaN fill is a marker. If fmMat3Invert returns without writing a result, inv[0] is still
  // NaN and the map is reported as unusable.
  std::fill(inv, inv + 9, nan);
  fmMat3Invert(m, inv);
  if (std::isnan(inv[0])) return false;
  const float p[6] = {static_cast<float>(codomain[0].x), static_cast<float>(codomain[1].x),
                      static_cast<float>(codomain[2].x), static_cast<float>(codomain[0].y),
                      static_cast<float>(codomain[1].y), static_cast<float>(codomain[2].y)};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) {
      float s = p[3 * i] * inv[j];
      s = s + p[3 * i + 1] * inv[3 + j];
      s = s + p[3 * i + 2] * inv[6 + j];
      a[3 * i + j] = s;
    }
  return true;
}

// The cast drops the fraction toward zero after half is added, so 2.5 gives 3 and -1.2 gives 0.
// Both mask builders below raise a negative left or top to 0 anyway.
int32_t Round(float v) { return static_cast<int32_t>(v + 0.5f); }

// C++ division truncates toward zero, which is one too high for a negative inexact quotient: -7 /
// 2 is -3 with a remainder, so q is lowered to the floor, -4.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Narrows [first, last] to the k with lo <= f0 + d k < hi.
void InRange(int64_t f0, int64_t d, int64_t lo, int64_t hi, int64_t* first, int64_t* last) {
  // A constant coordinate is inside for the whole run or for none of it; last = first - 1 marks
  // the run as empty.
  if (d == 0) {
    if (f0 < lo || f0 >= hi) *last = *first - 1;
    return;
  }
  // The lower limit needs a ceiling, written as the negated floor of the negated quotient. With f0
  // = -5, d = 2, lo = 0, hi = 10, first becomes 3 (value 1) and last 7 (value 9). For a falling
  // coordinate the limits swap roles: f0 = 12, d = -5 gives k = 1 to 2, values 7 and 2.
  if (d > 0) {
    *first = std::max(*first, -FloorDiv(f0 - lo, d));
    *last = std::min(*last, FloorDiv(hi - 1 - f0, d));
  } else {
    *first = std::max(*first, FloorDiv(f0 - hi, -d) + 1);
    *last = std::min(*last, FloorDiv(f0 - lo, -d));
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define FM_HAVE_AVX2_WARP 1
// Eight samples of one run at a time, the same integer steps as the byte
// loop below (u and v wrap alike); keep = true takes the larger of the old
// value and the sample. Each sample gathers four bytes at its two template
// rows; a group whose last read could pass the template's end is left to the
// byte loop. Returns the samples done.
__attribute__((target("avx2"))) int32_t WarpRunAvx2(const ZfmRegionMask* tmpl, int32_t u, int32_t v, int32_t du,
                                                    int32_t dv, uint8_t* out, int32_t n, bool keep) {
  const int32_t tp = tmpl->pitch;
  // Bytes from the template's first pixel to the end of its last row, padding included; the
  // gathers below must stay under this.
  const int64_t size = int64_t{tp} * (tmpl->bottom - tmpl->top);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i uu = _mm256_add_epi32(_mm256_set1_epi32(u), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(du)));
  __m256i vv = _mm256_add_epi32(_mm256_set1_epi32(v), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(dv)));
  // The step is multiplied as unsigned because signed overflow is undefined, while the vector adds
  // simply wrap.
  const __m256i step_u = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(du) * 8u));
  const __m256i step_v = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(dv) * 8u));
  const __m256i low16 = _mm256_set1_epi32(0xFFFF), byte = _mm256_set1_epi32(0xFF);
  // Subtracting origin turns iv * pitch + iu into (iv - top) * pitch + (iu - left), the offset
  // from the template's first byte.
  const __m256i origin = _mm256_set1_epi32(tmpl->top * tp + tmpl->left), pitch = _mm256_set1_epi32(tp);
  const int* base = reinterpret_cast<const int*>(tmpl->pixels);
  // This base lies one row further on, so the same index reaches the pixel directly below.
  const int* below = reinterpret_cast<const int*>(tmpl->pixels + tp);
  int32_t done = 0;
  for (; done + 8 <= n; done += 8, uu = _mm256_add_epi32(uu, step_u), vv = _mm256_add_epi32(vv, step_v)) {
    const __m256i iu = _mm256_srai_epi32(uu, 16), iv = _mm256_srai_epi32(vv, 16);
    const __m256i idx = _mm256_sub_epi32(_mm256_add_epi32(_mm256_mullo_epi32(iv, pitch), iu), origin);
    // iu and iv move monotonically along the run: their ends bound the reads.
    alignas(32) int32_t ends_u[8], ends_v[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(ends_u), iu);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ends_v), iv);
    // The furthest byte read is in the lower row, three past the left pixel, because each gather
    // loads four bytes. For a tight 36 x 23 template (828 bytes), iv = 21 with iu = 32 ends at
    // byte 827 and passes; iu = 33 ends at 828 and stops the loop.
    const int64_t last = int64_t{std::max(ends_v[0], ends_v[7]) - tmpl->top + 1} * tp +
                         (std::max(ends_u[0], ends_u[7]) - tmpl->left) + 3;
    if (last >= size) break;
    const __m256i g0 = _mm256_i32gather_epi32(base, idx, 1), g1 = _mm256_i32gather_epi32(below, idx, 1);
    const __m256i fu = _mm256_and_si256(uu, low16), fv = _mm256_and_si256(vv, low16);
    // x86 is little-endian, so the low byte of a gathered word is the pixel itself and the next
    // byte its right neighbour; the upper two bytes are unused.
    const __m256i p0 = _mm256_and_si256(g0, byte), p1 = _mm256_and_si256(_mm256_srli_epi32(g0, 8), byte);
    const __m256i p2 = _mm256_and_si256(g1, byte), p3 = _mm256_and_si256(_mm256_srli_epi32(g1, 8), byte);
    // The arithmetic shift rounds a negative difference down exactly as the byte loop's >> does. A
    // logical shift here would break the match whenever the right pixel is darker.
    const __m256i e0 = _mm256_add_epi32(p0, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(p1, p0), fu), 16));
    const __m256i e1 = _mm256_add_epi32(p2, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(p3, p2), fu), 16));
    __m256i sample = _mm256_add_epi32(e0, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(e1, e0), fv), 16));
    if (keep)
      sample = _mm256_max_epi32(sample, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + done))));
    // Packing the two 128-bit halves keeps the samples in column order; a 256-bit pack would
    // interleave its lanes. Samples lie in 0 to 255, so saturation changes nothing.
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(sample), _mm256_extracti128_si256(sample, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + done), _mm_packus_epi16(words, words));
  }
  return done;
}
#endif

// The rows of fmWarpAffineRows with the combining rule inlined; mode 1 and 2
// (replace, keep the larger) may take eight samples at a time.
template <int mode = 0, typename Combine>
void WarpRows(const ZfmRegionMask* tmpl, const int32_t a[6], ZfmRegionMask* target, const LiRect* area,
              Combine combine) {
#ifdef FM_HAVE_AVX2_WARP
  // The processor is asked once per instantiation, and the answer is kept for later calls.
  static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
  const int32_t n = area->right - area->left;
  for (int32_t y = area->top; y < area->bottom; ++y) {
    // Start of the row in 16.16 template coordinates, taken at the area's left edge. These are
    // 32-bit products, so the map and the area must keep them in range.
    const int32_t u0 = a[0] * area->left + a[1] * y + a[2];
    const int32_t v0 = a[3] * area->left + a[4] * y + a[5];
    // The columns whose sample lies inside the template form one run: u and
    // v move linearly along the row.
    int64_t first = 0, last = n - 1;
    // The upper limits stop one column and one row short because a sample also reads its right and
    // lower neighbours. With right = 20, iu reaches at most 18 and the neighbour is column 19.
    InRange(u0, a[0], int64_t{tmpl->left} << 16, int64_t{tmpl->right - 1} << 16, &first, &last);
    InRange(v0, a[3], int64_t{tmpl->top} << 16, int64_t{tmpl->bottom - 1} << 16, &first, &last);
    if (first > last) continue;
    int32_t u = u0 + a[0] * static_cast<int32_t>(first), v = v0 + a[3] * static_cast<int32_t>(first);
    // The pointer is shifted back by target->left so that out[x] takes a picture column directly.
    uint8_t* out = target->pixels + (y - target->top) * target->pitch - target->left;
    const int32_t tp = tmpl->pitch;
    int32_t x = area->left + static_cast<int32_t>(first);
#ifdef FM_HAVE_AVX2_WARP
    // Mode 0 stays in the byte loop because its combining rule is an arbitrary call that has no
    // vector form here.
    if (mode != 0 && avx2) {
      const int32_t done =
          WarpRunAvx2(tmpl, u, v, a[0], a[3], out + x, static_cast<int32_t>(last - first + 1), mode == 2);
      x += done;
      // u and v must advance by exactly the samples already written, so that the byte loop
      // continues the run at the right place and finishes the tail.
      u += static_cast<int32_t>(static_cast<uint32_t>(a[0]) * static_cast<uint32_t>(done));
      v += static_cast<int32_t>(static_cast<uint32_t>(a[3]) * static_cast<uint32_t>(done));
    }
#endif
    for (; x <= area->left + last; ++x, u += a[0], v += a[3]) {
      const int32_t iu = u >> 16, iv = v >> 16;
      const uint8_t* p = tmpl->pixels + (iv - tmpl->top) * tp + (iu - tmpl->left);
      const int32_t fu = u & 0xFFFF, fv = v & 0xFFFF;
      // Interpolates along the upper row, then the lower row, then between them by fv. Pixels 10
      // and 20 with fu = 0x8000 give 10 + (10 * 32768 >> 16) = 15.
      const int32_t e0 = p[0] + (((p[1] - p[0]) * fu) >> 16);
      const int32_t e1 = p[tp] + (((p[tp + 1] - p[tp]) * fu) >> 16);
      const int32_t s = e0 + (((e1 - e0) * fv) >> 16);
      out[x] = static_cast<uint8_t>(combine(out[x], s));
    }
  }
}

}  // namespace

namespace fm {

// The map runs from target to template (dst to src), so each target pixel looks up its own sample
// and an enlarged template leaves no gaps.
void WarpTemplateIn(const ZfmRegionMask* tmpl, const fcx_point* src, const fcx_point* dst, ZfmRegionMask* target,
                    const LiRect& area, ZfmPredicate combine) {
  float a[6];
  if (!target->pixels || !AffineMap(dst, src, a)) return;
  int32_t fixed[6];
  // Conversion to 16.16 truncates toward zero: 0.25 becomes 16384. FmPaintTest's exact-matrix
  // check repeats this truncation.
  for (int i = 0; i < 6; ++i) fixed[i] = static_cast<int32_t>(a[i] * 65536.0f);
  LiRect r = area;
  // WarpRows does not check its writes against the target, so the area has to be cut to the
  // target's rectangle before the call.
  zfmRectClamp(&r, target->left, target->top, target->right, target->bottom);
  if (r.right <= r.left || r.bottom <= r.top) return;
  fmWarpAffineRows(tmpl, fixed, target, &r, combine);
}

}  // namespace fm

extern "C" {

void fmMat3Invert(const float m[9], float out[9]) { liMat3Invert(m, out); }

// The determinant is twice the signed area of the triangle, and it is zero for collinear or
// repeated points. The products are taken in 64 bits so that large coordinates do not overflow
// them.
int32_t fmTriangleDegenerate(const fcx_point* p) {
  const int64_t det = int64_t{p[1].x - p[0].x} * (p[2].y - p[0].y) - int64_t{p[2].x - p[0].x} * (p[1].y - p[0].y);
  return det == 0;
}

// Maps the four corners of `in` and takes the extremes of the rounded results. An affine image of
// a rectangle is a parallelogram, so its corners bound it.
LiRect* fmAffineBounds(LiRect* out, const LiRect* in, const fcx_point* src, const fcx_point* dst) {
  float a[6];
  if (!AffineMap(src, dst, a)) {
    *out = LiRect{0, 0, 0, 0};
    return out;
  }
  const float xs[4] = {static_cast<float>(in->left), static_cast<float>(in->right), static_cast<float>(in->right),
                       static_cast<float>(in->left)};
  const float ys[4] = {static_cast<float>(in->top), static_cast<float>(in->bottom), static_cast<float>(in->top),
                       static_cast<float>(in->bottom)};
  // Starts inside out, so the first corner sets all four sides.
  LiRect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int i = 0; i < 4; ++i) {
    float u = a[0] * xs[i];
    u = u + a[1] * ys[i];
    u = u + a[2];
    float v = a[3] * xs[i];
    v = v + a[4] * ys[i];
    v = v + a[5];
    const int32_t x = Round(u), y = Round(v);
    r.left = std::min(r.left, x);
    r.right = std::max(r.right, x);
    r.top = std::min(r.top, y);
    r.bottom = std::max(r.bottom, y);
  }
  *out = r;
  return out;
}

// A null rule replaces and zfmPredMax is recognised by its address; both then run inlined and may
// use the vector path. Any other rule is called through its pointer for each sample drawn.
void fmWarpAffineRows(const ZfmRegionMask* tmpl, const int32_t a[6], ZfmRegionMask* target, const LiRect* area,
                      ZfmPredicate combine) {
  if (!combine)
    WarpRows<1>(tmpl, a, target, area, [](int32_t, int32_t s) { return s; });
  else if (combine == zfmPredMax)
    WarpRows<2>(tmpl, a, target, area, [](int32_t d, int32_t s) { return std::max(d, s); });
  else
    WarpRows(tmpl, a, target, area, [combine](int32_t d, int32_t s) { return combine(d, s); });
}

void fmWarpTemplate(const ZfmRegionMask* tmpl, const fcx_point* src, const fcx_point* dst, ZfmRegionMask* target,
                    ZfmPredicate combine) {
  fm::WarpTemplateIn(tmpl, src, dst, target, LiRect{target->left, target->top, target->right, target->bottom},
                     combine);
}

// Sizes a new mask from the forward map (src to dst) and draws into it through the inverse one.
// When the target points are collinear the warp draws nothing and the mask keeps its fill value.
// On success the caller owns `out` and releases it with the same arena.
int32_t fmWarpTemplateNew(MemArena* arena, const ZfmRegionMask* tmpl, const fcx_point* src, const fcx_point* dst,
                          ZfmRegionMask* out, int32_t fill) {
  const LiRect placement{tmpl->left, tmpl->top, tmpl->right, tmpl->bottom};
  LiRect bounds;
  fmAffineBounds(&bounds, &placement, src, dst);
  bounds.left = std::max(bounds.left, 0);
  bounds.top = std::max(bounds.top, 0);
  // A collapsed map still yields a (background) mask of one pixel.
  bounds.right = std::max(bounds.right, bounds.left + 1);
  bounds.bottom = std::max(bounds.bottom, bounds.top + 1);
  const int32_t rc = ZFM_RegionMaskCreate(arena, out, &bounds);
  if (rc) return rc;
  ZFM_RegionMaskFill(out, fill);
  fmWarpTemplate(tmpl, src, dst, out, nullptr);
  return ZFM_OK;
}

// The order of a and b picks the side that is cleared: EyeMask passes the same split line in both
// directions to get its two halves.
void fmMaskClipHalfPlane(ZfmRegionMask* m, fcx_point a, fcx_point b) {
  if (!m->pixels) return;
  const LiRect r{m->left, m->top, m->right, m->bottom};
  liMaskClipHalfPlane(m->pixels, m->pitch, &r, LiPoint{a.x, a.y}, LiPoint{b.x, b.y});
}

namespace {

constexpr int32_t kEyeW = 200, kEyeH = 86;

// Splits the eye quadrilateral along the line from e[1] to e[3] and warps each half with its own
// affine map, since one affine map can match only three of the four points. The halves meet in
// `out`, which is then smoothed.
int32_t EyeMask(MemArena* arena, const fcx_point* e, ZfmRegionMask* out, bool mirrored) {
  const fcx_point* t = EyeShadowTemplatePoints;
  const fcx_point L = mirrored ? fcx_point{203, 52} : t[0], U = mirrored ? fcx_point{97, -2} : t[1];
  // The mirrored points are coordinates in the flipped template, so they must be changed together
  // with the column flip in `load`.
  const fcx_point R = mirrored ? fcx_point{-1, 60} : t[2], D = mirrored ? fcx_point{105, 88} : t[3];
  // First triangle: the end that lands on E0, then the top and bottom.
  const fcx_point s1[3] = {mirrored ? R : L, U, D}, d1[3] = {e[0], e[1], e[3]};
  const fcx_point s2[3] = {U, mirrored ? L : R, D}, d2[3] = {e[1], e[2], e[3]};
  const LiRect full{0, 0, kEyeW, kEyeH};
  LiRect b1, b2, placement;
  fmAffineBounds(&b1, &full, s1, d1);
  fmAffineBounds(&b2, &full, s2, d2);
  zfmRectUnion(&placement, &b1, &b2);
  placement.left = std::max(placement.left, 0);
  placement.top = std::max(placement.top, 0);
  placement.right = std::max(placement.right, placement.left + 1);
  placement.bottom = std::max(placement.bottom, placement.top + 1);
  // Clipping overwrites pixels, so it is done on a working copy that is loaded afresh for each
  // half.
  ZfmRegionMask work;
  int32_t rc = ZFM_RegionMaskCreate(arena, &work, &full);
  if (rc) return rc;
  rc = ZFM_RegionMaskCreate(arena, out, &placement);
  if (rc) {
    ZFM_RegionMaskRelease(arena, &work);
    return rc;
  }
  // Both warps keep the larger value, so the mask has to start at zero.
  ZFM_RegionMaskFill(out, 0);
  auto load = [&] {
    for (int32_t y = 0; y < kEyeH; ++y)
      for (int32_t x = 0; x < kEyeW; ++x)
        work.pixels[y * work.pitch + x] = EyeShadowTemplate[y * kEyeW + (mirrored ? kEyeW - 1 - x : x)];
  };
  // Each half keeps two template columns beyond the split line: the
  // bilinear samples next to a clipped edge would otherwise blend with its
  // zeros, leaving a seam of low values through the middle of the opening.
  auto shifted = [](fcx_point p, int32_t dx) { return fcx_point{p.x + dx, p.y}; };
  load();
  fmMaskClipHalfPlane(&work, shifted(U, 2), shifted(D, 2));
  // Keeping the larger value lets the two halves overlap along the split without the second one
  // erasing the first.
  fmWarpTemplate(&work, s1, d1, out, zfmPredMax);
  load();
  fmMaskClipHalfPlane(&work, shifted(D, -2), shifted(U, -2));
  fmWarpTemplate(&work, s2, d2, out, zfmPredMax);
  ZFM_RegionMaskRelease(arena, &work);
  const int64_t dx = e[0].x - e[1].x, dy = e[0].y - e[1].y;
  // The smoothing window is a sixteenth of the distance from e[0] to e[1], at most 16. Points 30
  // across and 40 down are 50 apart, which gives 50 / 16 = 3.
  const int32_t d = std::min<int32_t>(static_cast<int32_t>(std::floor(std::sqrt(static_cast<double>(dx * dx + dy * dy)))) / 16, 16);
  rc = fmBoxMean(arena, out->pixels, out->pitch, 16, out->pixels, out->pitch, 16, zfmRegionWidth(out),
                 zfmRegionHeight(out), d);
  // A failed smoothing releases the finished mask too, so an error leaves the caller nothing to
  // free.
  if (rc) ZFM_RegionMaskRelease(arena, out);
  return rc;
}

}  // namespace

int32_t fmEyeShadowMaskFirst(MemArena* arena, const fcx_point eye[4], ZfmRegionMask* out) {
  return EyeMask(arena, eye, out, false);
}

int32_t fmEyeShadowMaskSecond(MemArena* arena, const fcx_point eye[4], ZfmRegionMask* out) {
  return EyeMask(arena, eye, out, true);
}

// Rebuilds a mask only if there are no previous points, that eye's points changed, or the mask has
// no pixels; otherwise the mask is kept. The first eye uses points 2 to 5, the second 6 to 9. If
// the second eye fails, the first mask stays as already updated.
int32_t fmEyeShadowMasks(MemArena* arena, ZfmRegionMask* mask1, ZfmRegionMask* mask2, const ZfmKeyPoints* keys,
                         const ZfmKeyPoints* prev, int32_t key_count) {
  if (key_count != ZFM_KEY_POINTS || !keys) return ZFM_ERR_KEY_POINTS;
  if (!prev || !ZFM_SameEye1Points(keys, prev, key_count) || !mask1->pixels) {
    // The old pixels are released first, because the builder overwrites the mask structure and
    // would lose them.
    ZFM_RegionMaskRelease(arena, mask1);
    const int32_t rc = fmEyeShadowMaskFirst(arena, keys->points + 2, mask1);
    if (rc) return rc;
  }
  if (!prev || !ZFM_SameEye2Points(keys, prev, key_count) || !mask2->pixels) {
    ZFM_RegionMaskRelease(arena, mask2);
    const int32_t rc = fmEyeShadowMaskSecond(arena, keys->points + 6, mask2);
    if (rc) return rc;
  }
  return ZFM_OK;
}

}  // extern "C"

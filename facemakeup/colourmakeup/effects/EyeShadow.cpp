// Eye shadow: the lid colour pass and the shimmer pass, each a template
// stretched between the eye corners with the eye opening kept free.
#include <algorithm>

#include "colourmakeup/FmPaint.h"
#include "colourmakeup/ZfmTemplates.h"
#include "colourmakeup/ZfmToolkit.h"
#include "effects/EffectCommon.h"

namespace {

// The pair completed by a point at a right angle from its midpoint.
void Triangle(fcx_point p0, fcx_point p1, fcx_point out[3]) {
  // Two anchors are enough this way: building both triangles by the same rule limits the warp to
  // turning, moving and even scaling. (0,0) and (100,0) give (50,-50); swapping the two points
  // puts the third on the other side, at (50,50).
  out[0] = p0;
  out[1] = p1;
  out[2] = fcx_point{(p0.x + p1.x) / 2 - (p0.y - p1.y) / 2, (p0.x - p1.x) / 2 + (p0.y + p1.y) / 2};
}

// Warps the template between the corner pairs and takes the eye opening out.
int32_t WarpLid(ZfmHandle* h, const zfm::TemplateCopy& t, fcx_point c0, fcx_point c1, const ZfmRegionMask& eye,
                ZfmRegionMask* out, bool* drawn) {
  fcx_point src[3], dst[3];
  Triangle(t.anchors[0], t.anchors[1], src);
  Triangle(c0, c1, dst);
  *drawn = !fmTriangleDegenerate(dst);
  // With drawn false no mask has been created, so the callers return without releasing anything.
  if (!*drawn) return ZFM_OK;
  const int32_t rc = fmWarpTemplateNew(h->arena, &t.mask, src, dst, out, 0);
  if (rc) return rc;
  // The subtraction covers just the overlap of the two boxes. If they do not meet, the loops run
  // zero times and the lid mask stays whole.
  const int32_t l = std::max(out->left, eye.left), r = std::min(out->right, eye.right);
  const int32_t tp = std::max(out->top, eye.top), b = std::min(out->bottom, eye.bottom);
  if (eye.pixels)
    for (int32_t y = tp; y < b; ++y)
      for (int32_t x = l; x < r; ++x) {
        uint8_t& w = out->pixels[(y - out->top) * out->pitch + (x - out->left)];
        const int32_t e = eye.pixels[(y - eye.top) * eye.pitch + (x - eye.left)];
        // Subtracting and stopping at 0 keeps the soft edge of the eye opening, where a plain cut
        // would leave a hard border.
        w = static_cast<uint8_t>(std::max(0, w - e));
      }
  return ZFM_OK;
}

int32_t DrawLid(ZfmHandle* h, const LiImage* picture, const zfm::TemplateCopy& t, fcx_point c0, fcx_point c1,
                const ZfmRegionMask& eye, int32_t s) {
  uint32_t colour;
  // The colour is converted before the mask is allocated, so a refused format leaves nothing to
  // release.
  if (!zfm::ConvertColour(static_cast<uint32_t>(picture->format), h->eye_shadow_colour, &colour))
    return ZFM_ERR_FORMAT;
  ZfmRegionMask mask{};
  bool drawn;
  const int32_t rc = WarpLid(h, t, c0, c1, eye, &mask, &drawn);
  if (rc || !drawn) return rc;
  fmTintMasked(picture, &mask, colour, s, 6);
  ZFM_RegionMaskRelease(h->arena, &mask);
  return ZFM_OK;
}

// Brightens pixels and fades their chroma in proportion to mask, strength and the pixel's own
// luma, so light skin shimmers more than dark. With t = 128, luma 100 and mask 128, k is 25: luma
// becomes 110 and a chroma of 150 moves to 148.
void Shimmer(const LiImage* picture, const ZfmRegionMask& mask, int32_t t) {
  const bool yuyv = static_cast<uint32_t>(picture->format) == LI_YUYV;
  const int32_t l = std::max(mask.left, 0), tp = std::max(mask.top, 0);
  const int32_t r = std::min<int32_t>(mask.right, static_cast<int32_t>(picture->width));
  const int32_t b = std::min<int32_t>(mask.bottom, static_cast<int32_t>(picture->height));
  auto chroma = [](int32_t c, int32_t k) {
    const int32_t q = (c - 128) * (256 - k);
    return std::clamp(128 + (q >= 0 ? (q + 128) >> 8 : (q + 126) >> 8), 0, 255);
  };
  for (int32_t y = tp; y < b; ++y) {
    uint8_t* row = reinterpret_cast<uint8_t*>(picture->data) + y * picture->pitch;
    for (int32_t x = l; x < r; ++x) {
      const int32_t m = mask.pixels[(y - mask.top) * mask.pitch + (x - mask.left)];
      // A zero mask value gives k = 0, which leaves the pixel.
      if (m == 0) continue;
      // Packs the pixel as Y, U, V from high to low byte. In YUYV x = 5 has its luma at byte 10
      // and shares U and V at bytes 9 and 11 with x = 4.
      const uint32_t p = yuyv ? (uint32_t{row[2 * x]} << 16) | (uint32_t{row[4 * (x >> 1) + 1]} << 8) | row[4 * (x >> 1) + 3]
                              : ZFM_GetPixel(picture, x, y);
      const int32_t py = (p >> 16) & 0xFF, pu = (p >> 8) & 0xFF, pv = p & 0xFF;
      const int32_t k = t * py * m / 65536;
      if (k == 0) continue;
      const int32_t ny = std::clamp((py * (256 + k) + 128) >> 8, 0, 255);
      const uint32_t out = (static_cast<uint32_t>(ny) << 16) | (static_cast<uint32_t>(chroma(pu, k)) << 8) |
                           static_cast<uint32_t>(chroma(pv, k));
      if (yuyv) {
        row[2 * x] = static_cast<uint8_t>(ny);
        // Both pixels of a pair write the shared chroma, so the right one starts from values the
        // left one may already have moved towards 128.
        row[4 * (x >> 1) + 1] = static_cast<uint8_t>(out >> 8);
        row[4 * (x >> 1) + 3] = static_cast<uint8_t>(out);
      } else {
        ZFM_SetPixel(picture, x, y, out);
      }
    }
  }
}

int32_t DrawShimmer(ZfmHandle* h, const LiImage* picture, const zfm::TemplateCopy& tc, fcx_point c0, fcx_point c1,
                    const ZfmRegionMask& eye, int32_t t) {
  // Shimmer reads the packed pixel as luma and chroma, so other format families are refused before
  // anything is allocated.
  if ((static_cast<uint32_t>(picture->format) & 0xF0000Fu) != 3u) return ZFM_ERR_FORMAT;
  ZfmRegionMask mask{};
  bool drawn;
  const int32_t rc = WarpLid(h, tc, c0, c1, eye, &mask, &drawn);
  if (rc || !drawn) return rc;
  Shimmer(picture, mask, t);
  ZFM_RegionMaskRelease(h->arena, &mask);
  return ZFM_OK;
}

// Draws the first eye, mirrors the template in place and draws the second with its corners
// swapped. It also takes over the template: the copy is released here whatever the outcome, and
// the caller must not use or release it afterwards.
template <typename Draw>
int32_t BothEyes(ZfmHandle* h, zfm::TemplateCopy* t, const fcx_point* e1, const fcx_point* e2, Draw draw) {
  int32_t rc = draw(*t, e1[0], e1[2], h->eye_mask1);
  if (rc == ZFM_OK) {
    zfm::MirrorTemplate(t);
    rc = draw(*t, e2[2], e2[0], h->eye_mask2);
  }
  zfm::ReleaseTemplate(h->arena, t);
  return rc;
}

}  // namespace

extern "C" int32_t ZFM_Apply_Eye_Shadow(ZfmHandle* h, LiImage* picture, ZfmCallback, intptr_t) {
  int32_t rc = zfm::PreparePicture(h, picture);
  if (rc) return rc;
  fcx_point e1[4], e2[4];
  rc = ZFM_GetEyePoints(h, e1, e2);
  if (rc) return rc;
  // Both passes subtract these eye masks, so they are made once before either runs.
  rc = fmEyeShadowMasks(h->arena, &h->eye_mask1, &h->eye_mask2, h->keys, h->prev_keys, h->key_count);
  if (rc) return rc;
  const int32_t level = h->eye_shadow_level;
  if (level > 0) {
    // The strength rises gently up to level 50 and steeply beyond: 50 gives 64, 75 gives 382 and
    // 100 gives 700.
    const int32_t s = level <= 50 ? level * 128 / 100 : ((100 - level) * 6400 / 100 + 700 * (level - 50)) / 50;
    zfm::TemplateCopy t;
    rc = h->eye_shadow_template ? zfm::CopyCallerTemplate(h->arena, h->eye_shadow_template, 2, &t)
                                : zfm::CopyTemplate(h->arena, fmLidTemplate, 104, 52, fmLidAnchors, 2, &t);
    if (rc) return rc;
    rc = BothEyes(h, &t, e1, e2, [&](const zfm::TemplateCopy& tc, fcx_point a, fcx_point b, const ZfmRegionMask& eye) {
      return DrawLid(h, picture, tc, a, b, eye, s);
    });
    if (rc) return rc;
  }
  // The shimmer does not depend on the shadow level. When both are on it runs second and so reads
  // the luma left by the tint.
  const int32_t flash = h->eye_shadow_shimmer;
  if (flash <= 0) return ZFM_OK;
  const int32_t t = flash * 256 / 100;
  zfm::TemplateCopy tc;
  rc = zfm::CopyTemplate(h->arena, fmShimmerTemplate, 256, 184, fmShimmerAnchors, 2, &tc);
  if (rc) return rc;
  return BothEyes(h, &tc, e1, e2, [&](const zfm::TemplateCopy& c, fcx_point a, fcx_point b, const ZfmRegionMask& eye) {
    return DrawShimmer(h, picture, c, a, b, eye, t);
  });
}

// Blush: a soft template stretched over each cheek and tinted in.
#include <algorithm>

#include "colourmakeup/FmPaint.h"
#include "colourmakeup/ZfmTemplates.h"
#include "colourmakeup/ZfmToolkit.h"
#include "effects/EffectCommon.h"

namespace {

// Warps the template so that its three anchors land on the cheek points, then tints through the
// resulting mask. picture->format must already be mapped, as PreparePicture leaves it.
int32_t DrawCheek(ZfmHandle* h, const LiImage* picture, const zfm::TemplateCopy& t, const fcx_point* cheek) {
  uint32_t colour;
  if (!zfm::ConvertColour(static_cast<uint32_t>(picture->format), h->blush_colour, &colour)) return ZFM_ERR_FORMAT;
  // Collinear cheek points have no affine map: the cheek stays as it is.
  if (fmTriangleDegenerate(cheek)) return ZFM_OK;
  ZfmRegionMask mask;
  const int32_t rc = fmWarpTemplateNew(h->arena, &t.mask, t.anchors, cheek, &mask, 0);
  if (rc) return rc;
  mask.right = std::min<int32_t>(mask.right, static_cast<int32_t>(picture->width));
  mask.bottom = std::min<int32_t>(mask.bottom, static_cast<int32_t>(picture->height));
  const int32_t level = h->blush_level;
  // Gentle up to 50, steep above: level 50 gives 22, 75 gives 139 and 100 gives 256. Both branches
  // give 22 at 50, so there is no jump.
  const int32_t s = level <= 50 ? level * 45 / 100 : ((100 - level) * 2250 / 100 + (level - 50) * 256) / 50;
  // Clipping can leave nothing to paint, but the mask still has to be released.
  if (mask.right > mask.left && mask.bottom > mask.top) fmTintMasked(picture, &mask, colour, s, 6);
  ZFM_RegionMaskRelease(h->arena, &mask);
  return ZFM_OK;
}

}  // namespace

extern "C" int32_t ZFM_Apply_Blush(ZfmHandle* h, LiImage* picture, ZfmCallback, intptr_t) {
  int32_t rc = zfm::PreparePicture(h, picture);
  if (rc) return rc;
  fcx_point left[3], right[3];
  rc = ZFM_GetCheekPoints(h, left, right);
  if (rc) return rc;
  zfm::TemplateCopy t;
  // Works on a copy because the right cheek mirrors it in place; a caller's template needs exactly
  // three anchors.
  rc = h->blush_template ? zfm::CopyCallerTemplate(h->arena, h->blush_template, 3, &t)
                         : zfm::CopyTemplate(h->arena, fmBlushTemplate, 20, 19, fmBlushAnchors, 3, &t);
  if (rc) return rc;
  rc = DrawCheek(h, picture, t, left);
  // An error on the left cheek skips the right one, yet the template is released either way.
  if (rc == ZFM_OK) {
    zfm::MirrorTemplate(&t);
    rc = DrawCheek(h, picture, t, right);
  }
  zfm::ReleaseTemplate(h->arena, &t);
  return rc;
}

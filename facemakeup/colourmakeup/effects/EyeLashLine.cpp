// Eye lash and eye line: grey templates (dark strokes on white) stamped onto
// each eye and multiplied into the picture.
#include "colourmakeup/FmPaint.h"
#include "colourmakeup/ZfmTemplates.h"
#include "colourmakeup/ZfmToolkit.h"
#include "effects/EffectCommon.h"

namespace {

enum class Stroke { kUpperLash, kLowerLash, kUpperLine, kLowerLine };

// Compares only bits 0 to 3 and 20 to 23, so formats that differ elsewhere are treated alike.
bool LineFormat(uint32_t format) {
  const uint32_t c = format & 0xF0000Fu;
  return c == 3u || c == 0x400003u || c == 0x500003u || c == 0x800003u;
}

// Warps one template onto one eye and blends it. The format test for lines comes before the
// strength test, so an unsupported format is reported even at level 0. Three target points without
// a usable triangle draw nothing and count as success.
int32_t DrawEye(ZfmHandle* h, const LiImage* picture, const zfm::TemplateCopy& t, const fcx_point* targets,
                int32_t s, bool line) {
  if (line && !LineFormat(static_cast<uint32_t>(picture->format))) return ZFM_ERR_FORMAT;
  if (s == 0 || fmTriangleDegenerate(targets)) return ZFM_OK;
  ZfmRegionMask mask;
  const int32_t rc = fmWarpTemplateNew(h->arena, &t.mask, t.anchors, targets, &mask, 255);
  if (rc) return rc;
  LiMask view;
  ZFM_RegionMaskView(&view, &mask);
  LiImage grey;
  zfmImageOverMask(&grey, &view);
  fmBlendImage(picture, &grey, mask.left, mask.top, s);
  // The view and the grey image are built over this mask, so it has to outlive the blend.
  ZFM_RegionMaskRelease(h->arena, &mask);
  return ZFM_OK;
}

// Draws one kind of stroke on both eyes from a single template copy, which is released on success
// and failure alike once it has been made.
int32_t DrawStroke(ZfmHandle* h, const LiImage* picture, Stroke kind, const fcx_point* e1, const fcx_point* e2) {
  const bool lash = kind == Stroke::kUpperLash || kind == Stroke::kLowerLash;
  const bool lower = kind == Stroke::kLowerLash || kind == Stroke::kLowerLine;
  const int32_t level = lash ? h->eye_lash_level : h->eye_line_level;
  if (lash && level == 0) return ZFM_OK;
  // The lower lash is kept weaker: level 50 gives 128 there and 200 for the other strokes.
  const int32_t s = kind == Stroke::kLowerLash ? level * 256 / 100 : level * 400 / 100;
  zfm::TemplateCopy t;
  int32_t rc;
  switch (kind) {
    case Stroke::kUpperLash:
      rc = h->upper_lash_template ? zfm::CopyCallerTemplate(h->arena, h->upper_lash_template, 3, &t)
                                  : zfm::CopyTemplate(h->arena, fmUpperLashTemplate, 184, 66, fmUpperLashAnchors, 3, &t);
      break;
    case Stroke::kLowerLash:
      rc = h->lower_lash_template ? zfm::CopyCallerTemplate(h->arena, h->lower_lash_template, 3, &t)
                                  : zfm::CopyTemplate(h->arena, fmLowerLashTemplate, 160, 44, fmLowerLashAnchors, 3, &t);
      break;
    case Stroke::kUpperLine:
      rc = zfm::CopyTemplate(h->arena, fmUpperLineTemplate, 200, 70, fmUpperLineAnchors, 3, &t);
      break;
    default:
      rc = zfm::CopyTemplate(h->arena, fmLowerLineTemplate, 92, 30, fmLowerLineAnchors, 3, &t);
      break;
  }
  if (rc) return rc;
  // Points 0 and 2 are the eye corners; point 1 serves the upper strokes and point 3 the lower
  // ones.
  const int lid = lower ? 3 : 1;
  const fcx_point t1[3] = {e1[0], e1[lid], e1[2]};
  // The second eye takes its corners in reverse order to suit the mirrored template. Mirroring
  // changes the copy itself, so the first eye must be drawn before it.
  const fcx_point t2[3] = {e2[2], e2[lid], e2[0]};
  rc = DrawEye(h, picture, t, t1, s, !lash);
  if (rc == ZFM_OK) {
    zfm::MirrorTemplate(&t);
    rc = DrawEye(h, picture, t, t2, s, !lash);
  }
  zfm::ReleaseTemplate(h->arena, &t);
  return rc;
}

}  // namespace

extern "C" {

int32_t ZFM_Apply_Eye_Lash(ZfmHandle* h, LiImage* picture, ZfmCallback, intptr_t) {
  int32_t rc = zfm::PreparePicture(h, picture);
  if (rc) return rc;
  fcx_point e1[4], e2[4];
  rc = ZFM_GetEyePoints(h, e1, e2);
  if (rc) return rc;
  rc = DrawStroke(h, picture, Stroke::kUpperLash, e1, e2);
  // The lower lash is optional and is tried only after the upper one has succeeded.
  if (rc == ZFM_OK && h->eye_lash_lower) rc = DrawStroke(h, picture, Stroke::kLowerLash, e1, e2);
  return rc;
}

int32_t ZFM_Apply_Eye_Line(ZfmHandle* h, LiImage* picture, ZfmCallback, intptr_t) {
  int32_t rc = zfm::PreparePicture(h, picture);
  if (rc) return rc;
  fcx_point e1[4], e2[4];
  rc = ZFM_GetEyePoints(h, e1, e2);
  if (rc) return rc;
  // Here the optional lower stroke goes first, and its failure keeps the upper line from being
  // drawn.
  if (h->eye_line_lower) {
    rc = DrawStroke(h, picture, Stroke::kLowerLine, e1, e2);
    if (rc) return rc;
  }
  return DrawStroke(h, picture, Stroke::kUpperLine, e1, e2);
}

}  // extern "C"

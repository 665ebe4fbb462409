/*
 * Connects a FaceJob to the effect libraries. The functions share one pattern: create a handle,
 * give it the levels, colours and landmarks from the job, run it on job.image and destroy the
 * handle. Most effects use the same image as input and output; the warps write to a separate
 * buffer that is copied back on success. The engine calls these one after another on the same job,
 * so each works on the pixels the last one left.
 */
#include "effects/Wrappers.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "colourmakeup/ZfmHandle.h"
#include "darkcircle/DarkCircle.h"
#include "eyeshine/EyeShine.h"
#include "facewarp/FaceWarp.h"
#include "skinsmooth/SkinSmooth.h"
#include "skinwhite/SkinWhite.h"
#include "spotclean/SpotClean.h"
#include "teethwhite/TeethWhite.h"

namespace fme {
namespace {

int32_t Level(const FaceJob& job, uint32_t bit) { return job.settings->GetLevel(bit, 0); }
int32_t Second(const FaceJob& job, uint32_t bit) { return job.settings->GetSecondValue(bit, 0); }
// False when no colour was chosen: the family's own default colour stays.
bool Colour(const FaceJob& job, uint32_t bit, uint32_t* colour) {
  // The raw word is tested because GetColour gives 0 for a missing entry, which would turn an
  // unset colour into black. On false, *colour is not written.
  const int32_t word = job.settings->GetColourWord(bit, 0);
  if (word == -1) return false;
  *colour = static_cast<uint32_t>(job.settings->GetColour(bit, 0));
  return true;
}

// Takes first and last inclusive. The box starts inside out, so the first point sets all four
// sides; points (5, 9) and (8, 2) give min (5, 2) and max (8, 9).
ZfmEyeBox EyeBox(const FaceLandmarks& p, int first, int last) {
  ZfmEyeBox box{{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};
  for (int i = first; i <= last; ++i) {
    box.min.x = std::min(box.min.x, p.points[i].x);
    box.min.y = std::min(box.min.y, p.points[i].y);
    box.max.x = std::max(box.max.x, p.points[i].x);
    box.max.y = std::max(box.max.y, p.points[i].y);
  }
  return box;
}

// Runs one warp into a buffer of its own and copies it back if it succeeds. Returns 1 when the
// level is refused, 4 when the buffer cannot be allocated, and otherwise the library's own result.
int32_t ApplyWarp(FaceJob& job, int32_t mode, int32_t level) {
  ZfwHandle* h = nullptr;
  ZFW_Init(nullptr, mode, &h);
  int32_t result = 1;
  if (ZFW_SetLevel(h, level) == 0) {
    const size_t bytes = static_cast<size_t>(job.image.pitch) * static_cast<size_t>(job.image.height);
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[bytes]);
    if (!pixels) {
      result = 4;
    } else {
      LiImage out = job.image;
      out.data = reinterpret_cast<intptr_t>(pixels.get());
      // The library is handed a copy, so job.rect keeps its value for the next warp.
      LiRect rect = job.rect;
      LiFacesWarp faces{&rect, 0, 1, job.points.points, FCX_LANDMARKS};
      result = ZFW_Face_Warping(h, &job.image, &faces, &out);
      // A failed warp may have left the output half written.
      if (result == 0) std::memcpy(reinterpret_cast<void*>(job.image.data), pixels.get(), bytes);
    }
  }
  ZFW_UnInit(h);
  return result;
}

}  // namespace

void ApplySkinWhite(FaceJob& job) {
  ZswHandle* h = nullptr;
  ZSW_Init(nullptr, &h);
  ZSW_SetMode(h, 0);
  ZSW_SetLevel(h, Level(job, kEffectSkinWhite));
  LiFaces faces{&job.rect, 1};
  ZSW_Skin_Whitening(h, &job.image, &faces, &job.image, nullptr, nullptr);
  ZSW_UnInit(h);
}

void ApplySmooth(FaceJob& job, bool withPoints) {
  FsHandle* h = nullptr;
  ZFS_Init(nullptr, &h);
  ZFS_SetLevel(h, Level(job, kEffectSmooth));
  ZFS_SetMode(h, 2);
  ZFS_SetFlag(h, 1);
  // Smoothing also runs for faces without landmarks, so the points are passed only when they were
  // found.
  if (withPoints) ZFS_SetFeaturePts(h, &job.points, FCX_LANDMARKS, 1);
  LiFaces faces{&job.rect, 1};
  ZFS_Face_Smoothing(h, &job.image, &faces, &job.image, nullptr, nullptr);
  ZFS_UnInit(h);
}

void ApplySpotClean(FaceJob& job) {
  ScHandle* h = nullptr;
  ZSC_Init(nullptr, 34, &h);
  // The level is fixed at 50; one stored in the settings for this effect is not read here.
  ZSC_SetLevel(h, 50);
  ZSC_SetFeaturePts(h, &job.points, FCX_LANDMARKS, 1);
  int32_t flag = 1;
  LiFacesSpot faces{&job.rect, &flag, 1};
  ZSC_Spot_Cleaning(h, &job.image, &faces, &job.image, nullptr, nullptr);
  ZSC_UnInit(h);
}

// One handle serves all the make-up effects, so image, landmarks and eye boxes are set once. Each
// effect is applied to job.image in turn, which makes the order of the blocks matter wherever two
// of them touch the same pixels.
void ApplyMakeup(FaceJob& job) {
  ZfmHandle* h = nullptr;
  ZFM_Create(nullptr, &h);
  ZFM_SetImage(h, &job.image);
  ZFM_SetFeaturePts(h, job.points.points, FCX_LANDMARKS);
  // Points 39 to 50 and 51 to 62 outline the two eyes, twelve points each.
  const ZfmEyeBox eye1 = EyeBox(job.points, 39, 50);
  const ZfmEyeBox eye2 = EyeBox(job.points, 51, 62);
  ZFM_SetEyeRects(h, &eye1, &eye2);
  const uint32_t mask = job.mask & 0xFFFFFFu;
  uint32_t colour = 0;
  if (mask & kEffectBlush) {
    ZFM_SetBlushTemplate(h, nullptr);
    // Without a chosen colour the setter is skipped and the library's default stands.
    if (Colour(job, kEffectBlush, &colour)) ZFM_SetBlushColor(h, colour);
    ZFM_SetBlushLevel(h, Level(job, kEffectBlush));
    ZFM_Apply_Blush(h, &job.image, nullptr, 0);
  }
  if (mask & kEffectEyeShadow) {
    if (Colour(job, kEffectEyeShadow, &colour)) ZFM_SetEyeShadowColor(h, colour);
    ZFM_SetEyeShadowLevel(h, Level(job, kEffectEyeShadow));
    ZFM_SetEyeShadowFlash(h, Second(job, kEffectEyeShadow));
    ZFM_Apply_Eye_Shadow(h, &job.image, nullptr, 0);
  }
  if (mask & kEffectEyeLine) {
    ZFM_SetEyeLineLevel(h, Level(job, kEffectEyeLine));
    // Here the second value is a switch: 30 and 50 both give 1. For the lashes below the number
    // itself is passed on.
    ZFM_SetEyeLineLower(h, Second(job, kEffectEyeLine) != 0 ? 1 : 0);
    ZFM_Apply_Eye_Line(h, &job.image, nullptr, 0);
  }
  if (mask & kEffectIris) {
    if (Colour(job, kEffectIris, &colour)) ZFM_SetEyeColorRGB(h, colour);
    ZFM_SetEyeColorLevel(h, Level(job, kEffectIris));
    ZFM_Apply_Eye_Color(h, &job.image, nullptr, 0);
    // The iris entry drives two effects: its level sets the colour's strength and its second value
    // that of the outline, drawn after the colour.
    ZFM_SetEyeOutlineLevel(h, Second(job, kEffectIris));
    ZFM_Apply_Eye_Outline(h, &job.image, nullptr, 0);
  }
  if (mask & kEffectEyeLash) {
    ZFM_SetEyeLashLevel(h, Level(job, kEffectEyeLash));
    ZFM_SetEyeLashLower(h, Second(job, kEffectEyeLash));
    ZFM_Apply_Eye_Lash(h, &job.image, nullptr, 0);
  }
  if (mask & kEffectLipColour) {
    if (Colour(job, kEffectLipColour, &colour)) ZFM_SetLipStickColor(h, colour);
    ZFM_SetLipStickLevel(h, Level(job, kEffectLipColour));
    // One second value feeds both highlight and gloss, so the two cannot be set apart.
    ZFM_SetLipStickHighlight(h, Second(job, kEffectLipColour));
    ZFM_SetLipStickGloss(h, Second(job, kEffectLipColour));
    ZFM_Apply_Lip_Stick(h, &job.image, nullptr, 0);
  }
  ZFM_Destroy(h);
}

// Runs the chosen warps in table order, which is not the order of the mode numbers. Each one
// starts from the pixels the previous one copied back, and the first failure ends the loop and is
// returned.
int32_t ApplyWarps(FaceJob& job) {
  static const struct {
    uint32_t bit;
    int32_t mode;
  } kModes[] = {{kEffectThinFace, 1}, {kEffectLargeEye, 2}, {kEffectCheekLift, 5}, {kEffectNose, 6}, {kEffectSmile, 3}};
  // The warps take the image as format 3, while RenderFace set it up as 2.
  job.image.format = 3;
  int32_t result = 0;
  for (const auto& m : kModes) {
    if (!(job.mask & m.bit)) continue;
    result = ApplyWarp(job, m.mode, Level(job, m.bit));
    if (result != 0) break;
  }
  // Reached after a failure too, so the job leaves with the format it came with.
  job.image.format = 2;
  return result;
}

int32_t ApplyDarkCircle(FaceJob& job) {
  DcHandle* h = nullptr;
  ZDC_Init(nullptr, &h);
  // Passes the points as a run of integers from the first x, which relies on fcx_point being a
  // bare x and y pair. No level is read for this effect.
  ZDC_SetFeaturePts(h, &job.points.points[0].x, FCX_LANDMARKS, 1);
  LiFaces faces{&job.rect, 1};
  const int32_t r = ZDC_Dark_Circle_Removing(h, &job.image, &faces, &job.image, nullptr, nullptr);
  ZDC_UnInit(h);
  return r;
}

int32_t ApplyEyeShine(FaceJob& job) {
  EyeShineHandle* h = nullptr;
  ZES_Init(nullptr, &h);
  ZES_SetEyeShineLevel(h, Level(job, kEffectEyeShine));
  ZES_SetFeaturePts(h, job.points.points, FCX_LANDMARKS, 1);
  LiFaces faces{&job.rect, 1};
  // The result goes back unchanged; anything but 0 makes RenderFace give up on the face.
  const int32_t r = ZES_Eye_Shining(h, &job.image, &faces, &job.image, nullptr, 0);
  ZES_UnInit(h);
  return r;
}

int32_t ApplyTeethWhite(FaceJob& job) {
  TwHandle* h = nullptr;
  ZTW_Init(nullptr, &h);
  ZTW_SetLevel(h, Level(job, kEffectTeethWhite));
  ZTW_SetFeaturePts(h, &job.points.points[0].x, FCX_LANDMARKS, 1);
  int32_t flag = 1;
  LiFacesTeeth faces{&job.rect, 1, &flag};
  const int32_t r = ZTW_Teeth_Whitening(h, &job.image, &faces, &job.image, nullptr, nullptr);
  // The handle is released before the result is returned, so a failed run does not leak it.
  ZTW_UnInit(h);
  return r;
}

}  // namespace fme

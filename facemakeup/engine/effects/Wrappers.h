// One call per effect family on a face crop in YUYV: each creates its
// library handle on the heap, applies the face's values and releases it.
#pragma once

#include "common/LiImage.h"
#include "engine/EffectSettings.h"
#include "facefeatures/FcxTypes.h"

namespace fme {

struct FaceJob {
  LiImage image;           // the YUYV crop, format index 2
  LiRect rect;             // the face in crop pixels
  FaceLandmarks points;    // shifted into the crop
  uint32_t mask;           // the face's effects (low word)
  const CFaceEffectSettings* settings;
};

void ApplySkinWhite(FaceJob& job);
// Without landmarks the smoothing finds the skin by itself.
void ApplySmooth(FaceJob& job, bool withPoints);
void ApplySpotClean(FaceJob& job);
void ApplyMakeup(FaceJob& job);
// 0, or the first failing mode's result.
int32_t ApplyWarps(FaceJob& job);
int32_t ApplyDarkCircle(FaceJob& job);
int32_t ApplyEyeShine(FaceJob& job);
int32_t ApplyTeethWhite(FaceJob& job);

}  // namespace fme

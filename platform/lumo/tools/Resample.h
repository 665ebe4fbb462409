// Resampling a layer to a new size: area averaging where it shrinks,
// bilinear where it grows, per direction. The mask goes along.
#pragma once

#include <memory>

#include "core/Model.h"

namespace lumo {

// Null when the size is unusable or memory short. The result's rectangle
// starts where the source's does.
std::unique_ptr<Layer> ResampleLayer(const Layer& source, int32_t width, int32_t height);

// The largest size of the source's ratio inside the frame, rounded, each
// side at least 1; (0, 0) when any side is not positive.
void FitInSize(int32_t frameWidth, int32_t frameHeight, int32_t width, int32_t height, int32_t* outWidth,
               int32_t* outHeight);

}  // namespace lumo

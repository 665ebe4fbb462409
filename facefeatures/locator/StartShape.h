// The 95-point start shape of the landmark search, built from the face box
// and the 16 coarse feature points (all in work-image pixels).
#ifndef FACEFEATURES_LOCATOR_STARTSHAPE_H
#define FACEFEATURES_LOCATOR_STARTSHAPE_H

#include <stdint.h>

#include "facefeatures/FcxTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

void fcx_start_shape(int32_t x, int32_t y, int32_t w, int32_t h, const fcx_point coarse[16], fcx_point out[95]);

#ifdef __cplusplus
}
#endif

#endif

// Eye corners of the coarse locator, from the two eye centres on the grey
// working image.
#ifndef FACEFEATURES_LOCATOR_EYECORNERS_H
#define FACEFEATURES_LOCATOR_EYECORNERS_H

#include <stdint.h>

#include "facefeatures/FcxTypes.h"
#include "facefeatures/MemArena.h"

#ifdef __cplusplus
extern "C" {
#endif

// p[0] and p[7], the eye centres, become the outer corners of the left and
// right eye, p[3] and p[4] their inner corners. Centres closer than 4 pixels,
// or an arena that cannot supply the patches, leave the points as they are.
// grey: W x H bytes, rows W apart.
void refine_eye_corners(MemArena* arena, fcx_point p[19], const unsigned char* grey, int32_t W, int32_t H);

#ifdef __cplusplus
}
#endif

#endif

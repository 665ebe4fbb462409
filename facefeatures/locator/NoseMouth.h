// Nose and mouth of the coarse locator, on the grey working image: the nose
// from the eye pair's geometry, the mouth centre and corners from dark
// horizontal bars in the area where the mouth is expected.
#ifndef FACEFEATURES_LOCATOR_NOSEMOUTH_H
#define FACEFEATURES_LOCATOR_NOSEMOUTH_H

#include <stdint.h>

#include "facefeatures/FcxTypes.h"
#include "facefeatures/MemArena.h"

#ifdef __cplusplus
extern "C" {
#endif

// The locator's working points: 0 and 7 the eye centres on entry; 15 to 17
// the nose centre and sides, 18 the mouth centre, 8 and 10 the mouth
// corners on return. grey: W x H bytes, rows W apart. 0, or 4 when the
// arena cannot supply the scratch planes (the points set so far stay).
int32_t locate_nose_and_mouth(MemArena* arena, const unsigned char* grey, int32_t W, int32_t H, fcx_point p[19]);

// R = S(box) - 3 S(band) over [x - hx, x + hx) x [y - hy, y + hy) and its
// middle band [y - hy/3, y + hy/3), positive values scaled by 255 / (max + 1)
// into dst (w x h, the border 0).
void dark_bar_response(const unsigned char* src, int32_t w, int32_t h, unsigned char* dst, int32_t hx, int32_t hy,
                       MemArena* arena);
// dst = 255 where src lies above the level below which a fraction f of the
// pixels fall, else 0; all 255 when that count is 0.
void keep_top_fraction(const unsigned char* src, int32_t count, unsigned char* dst, double f);

#ifdef __cplusplus
}
#endif

#endif

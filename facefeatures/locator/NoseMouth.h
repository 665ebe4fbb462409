// Nose and mouth of the coarse locator, on the grey working image: the two
// trained cascades look for them in small cut-outs below the eyes, with the
// eye geometry and the expected mouth area as fallbacks; the mouth centre
// and corners come from dark horizontal bars in the mouth area.
#ifndef FACEFEATURES_LOCATOR_NOSEMOUTH_H
#define FACEFEATURES_LOCATOR_NOSEMOUTH_H

#include <stdint.h>

#include "facefeatures/Cascade.h"
#include "facefeatures/FcxTypes.h"
#include "facefeatures/ImageCore.h"
#include "facefeatures/MemArena.h"
#include "locator/Locator.h"

#ifdef __cplusplus
extern "C" {
#endif

// Where the packed nose and mouth cascades lie (blobs of Cascade.h).
typedef struct NoseMouthCascades {
  const unsigned char* nose;
  const unsigned char* mouth;
} NoseMouthCascades;
// The model block's two cascades.
NoseMouthCascades nose_mouth_cascades(void);

// A detection or mouth rectangle, {x0, y0, x1, y1} with x1 = x + width.
typedef struct NoseMouthRect {
  int32_t x0, y0, x1, y1;
} NoseMouthRect;

// The locator's working points: 0 and 7 the eye centres on entry; 15 to 17
// the nose centre and sides, 18 the mouth centre, 8 and 10 the mouth
// corners on return. grey: W x H bytes, rows W apart, the lower extra_height
// rows below the square face part; source_width and source_height bound the
// nose points. progress, when given, hears 3/4 of final_percent first.
// 0; 4 when a cascade or a scratch plane cannot be had (the points set so
// far stay); 6 cancelled.
int32_t locate_nose_and_mouth(MemArena* arena, const NoseMouthCascades* cascades, const unsigned char* grey,
                              int32_t W, int32_t H, int32_t source_width, int32_t source_height, fcx_point p[19],
                              int32_t extra_height, LocatorProgress progress, void* user, int32_t final_percent);

// The cut-outs the two cascades scan: a grey image (released with
// core_image_release) at *origin of the working image, scaled down by the
// returned factor (working pixels per cut-out pixel) to 36 and 54 pixels
// wide. NULL image when the area is empty or the arena runs out.
double nose_cutout(MemArena* arena, const unsigned char* grey, int32_t W, int32_t H, const fcx_point p[19],
                   fcx_point* origin, CoreImage** small);
double mouth_cutout(MemArena* arena, const unsigned char* grey, int32_t W, int32_t H, const fcx_point p[19],
                    int32_t extra_height, fcx_point* origin, CoreImage** small);
// The cascade's detection scan with factor and choice by mode (2 nose, 3
// mouth): the two hits with most neighbours, best first. The number kept,
// negated when the scan's found flag is 0; non-zero counts as found.
int32_t detect_best(MemArena* arena, const CoreImage* small, Cascade* cascade, NoseMouthRect rects[2], int32_t mode);
// The nose points 15 to 17 from the first detection in the nose cut-out,
// else from the eye geometry; the detection count.
int32_t find_nose(MemArena* arena, Cascade* cascade, const unsigned char* grey, int32_t W, int32_t H,
                  int32_t source_width, int32_t source_height, fcx_point p[19]);
// The mouth centre (point 18) and *mouth from the first detection in the
// mouth cut-out; the detection count (nothing is set without one).
int32_t find_mouth(MemArena* arena, Cascade* cascade, const unsigned char* grey, int32_t W, int32_t H,
                   fcx_point p[19], int32_t extra_height, int32_t nose_count, NoseMouthRect* mouth);
// Points 18, 8 and 10 on dark-bar maps of the mouth area (the detected
// mouth when it is plausible); 0, or 4 without scratch planes.
int32_t place_mouth_corners(MemArena* arena, const unsigned char* grey, int32_t W, int32_t H, fcx_point p[19],
                            int32_t mouth_count, int32_t nose_count, const NoseMouthRect* mouth);
// The size measure of the corner area: from the nose when one was detected,
// else nine tenths of the eye distance.
int32_t mouth_corner_reach(const fcx_point p[19], int32_t nose_count);
// 0 when a detected mouth covers less than 40 % of the mouth expected below
// the nose; 1 otherwise and always without a nose detection.
int32_t mouth_rect_plausible(const NoseMouthRect* mouth, int32_t nose_count, const fcx_point p[19], int32_t W);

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

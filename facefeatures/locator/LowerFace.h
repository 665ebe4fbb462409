// The coarse locator's second pass: the chin and one face-contour point on
// each side, found on a resampled colour crop around the face box from edges
// of the luma and of a colour-difference plane that face the lower face's
// centre.
#ifndef FACEFEATURES_LOCATOR_LOWERFACE_H
#define FACEFEATURES_LOCATOR_LOWERFACE_H

#include <stdint.h>

#include "facefeatures/FcxTypes.h"
#include "facefeatures/ImageCore.h"
#include "facefeatures/MemArena.h"
#include "locator/Locator.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bilinear resampling of the crop [left, right] x [top, bottom] of src into
// dst (dw x dh pixels, rows dst_stride apart), source step `step` in 16.16
// along both axes; the pixel type is kept. 0, or 2 for a type outside 1-6.
int32_t resize_crop(const unsigned char* src, int32_t src_stride, unsigned char* dst, int32_t dw, int32_t dst_stride,
                    int32_t dh, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t pixel_type,
                    int32_t step);
// Turns the packed types' vector rows on (where the processor has byte
// permutes) or off; whether they are on.
int resize_crop_vectors(int wanted);

// Three channels (luma, two colour bytes) of the inclusive box of a crop of
// pixel type 1-6, as an 8-bit three-channel image from the pool; NULL for
// other types or when the pool is exhausted.
CoreImage* extract_channels(const unsigned char* data, int32_t width, int32_t height, int32_t pixel_type,
                            CoreBox box, CorePool* pool);

// Central differences of spacing s over the inner (w - 2s) x (h - 2s) pixels.
void gradient_planes(const int16_t* plane, int16_t* gx, int16_t* gy, int32_t w, int32_t h, int32_t s);

// The gradient's part along the ray to (a, b), where the gradient lies
// within the cone cos^2 > 955/1024 of that ray; `inward` keeps only
// gradients that point towards the centre. Returns the largest value.
int32_t radial_component(int32_t w, int32_t h, int32_t a, int32_t b, const int16_t* gx, const int16_t* gy,
                         int32_t* out, int32_t inward);

// The chin's row in a w x h response (the middle of a 7-row window), chosen
// by strong inward colour edges and a low colour difference (`colour`, the
// plane the response came from, one pixel larger on each side).
int32_t chin_row(const int16_t* colour, int32_t colour_width, const int32_t* response, int32_t w, int32_t h);

// Up to 10 columns of a w x n contour response where slanted edges peak;
// side 0 left (scanned from the right), 1 right. Returns the count (0
// also when the pool is exhausted).
int32_t contour_candidates(const int32_t* response, int32_t w, int32_t n, int32_t side, int32_t columns[10],
                           CorePool* pool);

// Points 12-14 of p (crop pixels) from the crop (W x H, pixel type 1-6).
// 0; 4 without memory (the points stay); 6 cancelled through progress.
int32_t refine_lower_face(MemArena* arena, const unsigned char* data, int32_t W, int32_t H, int32_t pixel_type,
                          fcx_point p[19], LocatorProgress progress, void* user, int32_t start_percent);

#ifdef __cplusplus
}
#endif

#endif

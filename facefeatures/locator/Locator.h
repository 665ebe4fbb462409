// The coarse feature locator: sixteen feature points inside a known face box
// (eye corners, brow ends, mouth corners and lip centres, two contour
// points, the chin, the nose), found on a grey working image of the box.
// Nothing is kept between calls; all memory comes from the caller's arena.
#ifndef FACEFEATURES_LOCATOR_LOCATOR_H
#define FACEFEATURES_LOCATOR_LOCATOR_H

#include <stdint.h>

#include "facefeatures/FcxTypes.h"
#include "facefeatures/MemArena.h"

#ifdef __cplusplus
extern "C" {
#endif

// Pixel types: 1 B,G,R and 5 R,G,B bytes; 2 and 6 16-bit 5-6-5 words (red
// in the low or high bits); 3 and 4 packed 4:2:2 (luma in byte 2 and 0 of a
// pair, or in the first byte of each pixel); 10 and 11 one grey byte.
typedef struct LocatorImage {
  int32_t width, height;
  int32_t pixel_type;
  int32_t stride;  // bytes a row; 0: the width's bytes rounded up to 4
  const unsigned char* data;
} LocatorImage;

// Rotation 1 upright, 2 the head towards the left edge, 3 towards the right.
// Mode 1-8 chooses the points written (see locate_features).
typedef struct LocatorRequest {
  int32_t left, top, right, bottom;
  int32_t rotation;
  fcx_point* points;
  int32_t mode;
} LocatorRequest;

// Non-zero cancels.
typedef int32_t (*LocatorProgress)(int32_t percent, int32_t zero, void* user);

#define LOCATOR_OK 0
#define LOCATOR_BAD_ARGUMENT 2
#define LOCATOR_NO_MEMORY 4
#define LOCATOR_CANCELLED 6

// Writes the mode's points, in order, to request->points: 1 {0, 7, 8, 10},
// 2 adds 15, 3 {0, 7, 8, 10, 12, 13, 14}, 4 adds 15, 5 0-11, 6 0-11 and 15,
// 7 0-14, 8 0-15. Any status other than 0 writes nothing; the eye-pair
// detector's own failures are passed on.
int32_t locate_features(MemArena* arena, const LocatorImage* image, const LocatorRequest* request,
                        LocatorProgress progress, void* user);

// The grey working image of the request's box (W x H bytes, rows W apart, an
// arena block): the box turned upright, a fifth of its length added below
// the chin, reduced when it would reach 160,000 pixels. scale: working to
// source pixels; step: the source index step in 1/1024. NULL when it cannot
// be made.
unsigned char* locator_working_image(MemArena* arena, const LocatorImage* image, const LocatorRequest* request,
                                     int32_t* W, int32_t* H, double* scale, int32_t* step);

#ifdef __cplusplus
}
#endif

#endif

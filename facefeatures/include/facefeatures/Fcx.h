// fcx: places the 95 facial landmarks of a face that a detector found, in
// memory the caller hands over as a MemArena. The library exports exactly
// the five functions below, with C linkage; it keeps no global state, opens
// no files and starts no threads. One handle and its arena are used by one
// thread at a time.
#ifndef FACEFEATURES_FCX_H
#define FACEFEATURES_FCX_H

#include <stdint.h>

#include "facefeatures/MemArena.h"
#include "fcx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Pixel formats of fcx_image.
#define FCX_FORMAT_YUYV 0x501  // packed 4:2:2, the luma of each pixel in its first byte
#define FCX_FORMAT_GREY 0x401  // 8-bit grey, rows width bytes apart (stride not read)
#define FCX_FORMAT_WORK 0x701  // the library's own grey work image

// Result codes.
#define FCX_OK 0
#define FCX_NO_MEMORY 2
#define FCX_BAD_ARGUMENT 3
#define FCX_NO_FIXED_POINT 5

#define FCX_LANDMARKS 95

typedef struct fcx_image {
  int32_t format;
  unsigned char* data;
  int32_t width;
  int32_t height;
  int32_t stride;
} fcx_image;

typedef struct fcx_point {
  int32_t x;
  int32_t y;
} fcx_point;

// Contour 0-18, left brow 19-28, right brow 29-38, left eye 39-50, right eye
// 51-62, nose 63-74, mouth 75-94; left and right are the image's.
typedef struct FaceLandmarks {
  fcx_point points[FCX_LANDMARKS];
} FaceLandmarks;

typedef struct fcx_config {
  int32_t fit;           // nonzero: constrain the points by the shape model after each level
  int32_t first_level;   // coarsest level searched first (0, 1, 2: 200, 100, 50 pixels)
  int32_t last_level;
  uint8_t reach;
  uint8_t mode_count;
  uint8_t face_masks[3][95];
  uint8_t left_eye_masks[3][12];
  uint8_t right_eye_masks[3][12];
  uint8_t mouth_masks[3][20];
} fcx_config;

typedef struct fcx_context* fcx_handle;

FCX_EXPORT void GetFacialFeatures(MemArena* arena, const fcx_image* image, int32_t x, int32_t y,
                                  int32_t w, int32_t h, fcx_point* points16);

// Builds the models in the arena (NULL: the process heap); NULL when it runs out.
FCX_EXPORT fcx_handle fcx_create(MemArena* arena);

// Fits the 95-point model to points partly fixed by hand. 0 on success, 3 for
// a NULL handle, a zero flag or a NULL array, 5 when no point is fixed.
FCX_EXPORT int32_t fcx_refine(fcx_handle handle, MemArena* arena, int32_t flag,
                              const fcx_point* points, const int32_t* fixed_flags,
                              const fcx_point* fixed_points, fcx_point* result);

// Frees everything of *handle and sets it to NULL; a NULL *handle is left alone.
FCX_EXPORT void fcx_release(fcx_handle* handle, MemArena* arena);

// 0 with the 95 points written; 2 or 3 (see the codes) with result untouched.
FCX_EXPORT int32_t fcx_search(fcx_handle handle, MemArena* arena, const fcx_image* image,
                              int32_t x, int32_t y, int32_t w, int32_t h, fcx_point* result,
                              const fcx_config* config);

#ifdef __cplusplus
}
#endif

#endif

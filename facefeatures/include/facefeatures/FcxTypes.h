// The records of the fcx interface: the caller's picture, points, the 95
// landmarks and the search configuration. Plain C structs in field order.
#ifndef FACEFEATURES_FCXTYPES_H
#define FACEFEATURES_FCXTYPES_H

#include <stdint.h>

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

#ifdef __cplusplus
}
#endif

#endif

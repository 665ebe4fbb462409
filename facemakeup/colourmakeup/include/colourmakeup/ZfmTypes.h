// Records and result codes of the colour make-up family: placed masks,
// templates with anchors, eye boxes and the 16-point key set. Records keep
// their fields in the order the family's callers lay them out.
#ifndef COLOURMAKEUP_ZFMTYPES_H
#define COLOURMAKEUP_ZFMTYPES_H

#include <stdint.h>

#include "common/LiImage.h"
#include "common/LiMask.h"
#include "facefeatures/FcxTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZFM_OK 0
#define ZFM_ERR_MASK_SIZE (-1)
#define ZFM_ERR_ARGUMENT (-2)
#define ZFM_ERR_FORMAT (-101)
#define ZFM_ERR_RESIZE (-102)
#define ZFM_ERR_MEMORY (-201)
#define ZFM_ERR_KEY_POINTS (-1200)
#define ZFM_ERR_TEMPLATE (-1201)
#define ZFM_ERR_EYE_BOXES (-1401)
#define ZFM_ERR_IRIS_IMPLAUSIBLE (-1404)
#define ZFM_ERR_IRIS_VOTES (-1405)
#define ZFM_ERR_EYE_CONTRAST (-1406)
#define ZFM_ERR_EYE_PATCH_BOX (-1408)
#define ZFM_ERR_TEXTURE (-1501)

// A mask plane placed in picture coordinates: byte (x - left, y - top)
// belongs to picture pixel (x, y); pitch = liAlign4(right - left).
typedef struct ZfmRegionMask {
  uint8_t* pixels;
  int32_t pitch;
  int32_t left, top, right, bottom;
} ZfmRegionMask;

// Rows of width x channels bytes, one after the other.
typedef struct ZfmTemplate {
  uint8_t* pixels;
  int32_t width;
  int32_t height;
  int32_t channels;
  fcx_point* anchors;
  int32_t anchor_count;
} ZfmTemplate;

// Smallest and largest x and y over one eye contour.
typedef struct ZfmEyeBox {
  fcx_point min;
  fcx_point max;
} ZfmEyeBox;

#define ZFM_KEY_POINTS 16
typedef struct ZfmKeyPoints {
  fcx_point points[ZFM_KEY_POINTS];
} ZfmKeyPoints;

// Eye-aligned frame of the iris locator: a rotation in 16.16 fixed point
// that makes the line through the two eye-box centres horizontal.
typedef struct ZfmEyeFrame {
  int32_t sin;
  int32_t cos;
  int32_t scale;  // always 65536
} ZfmEyeFrame;

// Contrast-stretched samples around one eye, one 0x00RRGGBB word per frame
// pixel of the patch box, row after row.
typedef struct ZfmEyePatch {
  int32_t left, top, right, bottom;  // eye-frame coordinates
  uint32_t* samples;
  uint8_t* classes;  // never set
} ZfmEyePatch;

// A located iris in eye-frame coordinates.
typedef struct ZfmIrisCircle {
  int32_t x, y, radius;
} ZfmIrisCircle;

// The visible part of one iris: a feathered mask over the placement (eye-frame
// coordinates), pitch liAlign4(right - left). valid is 1 when the mask holds
// the colour score of a coloured iris, 0 when it holds the darkness score.
typedef struct ZfmIrisRegion {
  int32_t valid;
  uint8_t* mask;
  int32_t left, top, right, bottom;
} ZfmIrisRegion;

// Predicates and value functions of the mask tests.
typedef int (*ZfmPredicate)(int, int);
typedef int (*ZfmValueFunction)(int);

#ifdef __cplusplus
}
#endif

#endif

// fcx: places the 95 facial landmarks of a face that a detector found, in
// memory the caller hands over as a MemArena. The library exports exactly
// the five functions below, with C linkage; it keeps no global state, opens
// no files and starts no threads. One handle and its arena are used by one
// thread at a time.
#ifndef FACEFEATURES_FCX_H
#define FACEFEATURES_FCX_H

#include <stdint.h>

#include "facefeatures/FcxTypes.h"
#include "facefeatures/MemArena.h"
#include "fcx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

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

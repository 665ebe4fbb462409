// Eye shine: brightens the highlights inside both eye openings of each face.
// Per face, a soft mask of each eye opening is warped from a stored eye
// template onto four contour points at a reduced resolution; the luma of each
// eye box is split into a three-level pyramid whose levels are amplified
// where they stand above their edge-preserving local mean, smoothed with the
// block filter and rebuilt. Calling order: ZES_Init, ZES_SetEyeShineLevel,
// ZES_SetFeaturePts, ZES_Eye_Shining, ZES_UnInit. A handle serves one thread
// at a time. The ZES_ functions are the library's exports by name.
#ifndef EYESHINE_EYESHINE_H
#define EYESHINE_EYESHINE_H

#include <stdint.h>

#include "common/LiImage.h"
#include "facefeatures/FcxTypes.h"
#include "facefeatures/MemArena.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZES_EXPORT __attribute__((visibility("default")))

typedef struct EyeShineHandle {
  MemArena* arena;    // every allocation of the library
  int32_t level;      // 0..100; nothing happens at 0 or below
  fcx_point* points;  // faces x 8: eye 1 P0..P3, eye 2 P0..P3; owned
  int32_t faces;      // point sets held
} EyeShineHandle;

typedef int32_t (*ZesCallback)(int32_t, intptr_t);

// 0 or -201 (nothing allocated, *out untouched).
ZES_EXPORT int32_t ZES_Init(MemArena* arena, EyeShineHandle** out);
ZES_EXPORT void ZES_UnInit(EyeShineHandle* h);
ZES_EXPORT int32_t ZES_SetEyeShineLevel(EyeShineHandle* h, int32_t level);
// Keeps landmarks 39, 42, 45, 48, 51, 54, 57, 60 of each face's set (face f
// starts at landmark f x stride). NULL landmarks: 0, nothing changed.
ZES_EXPORT int32_t ZES_SetFeaturePts(EyeShineHandle* h, const fcx_point* landmarks, int32_t stride, int32_t faces);
// Source and destination: same size and format, YUYV (index 2); only the
// destination's pixels are read and written. 0, -2, -101, -201.
ZES_EXPORT int32_t ZES_Eye_Shining(EyeShineHandle* h, const LiImage* src, const LiFaces* faces, LiImage* dst,
                                   ZesCallback callback, intptr_t user);

// Image functions over the shared image routines; descriptors carry format
// indices (0 grey, 2 YUYV, 14 blue-green-red; others taken as codes).
ZES_EXPORT int32_t ZES_ImgCreate(MemArena* arena, LiImage* img, int32_t width, int32_t height, int32_t format);
ZES_EXPORT void ZES_ImgRelease(MemArena* arena, LiImage* img);
ZES_EXPORT int32_t ZES_ImgFmtTrans(const LiImage* src, LiImage* dst);
ZES_EXPORT int32_t ZES_Cpy(const LiImage* src, LiImage* dst);
ZES_EXPORT int32_t ZES_SetPixel(const LiImage* img, int32_t x, int32_t y, uint32_t colour);

#ifdef __cplusplus
}
#endif

#endif

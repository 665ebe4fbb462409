// Dark-circle removal: fits a built-in under-eye shape to each eye's corners,
// splits the region around it into a pyramid of detail levels, replaces the
// coarsest level under the shape by a blurred and (for luma) brightened one,
// resynthesises the middle detail levels under the shape and rebuilds the
// region. The finest detail is kept. Calling order: ZDC_Init,
// ZDC_SetFeaturePts, ZDC_Dark_Circle_Removing any number of times,
// ZDC_UnInit. A handle serves one thread at a time.
#ifndef DARKCIRCLE_DARKCIRCLE_H
#define DARKCIRCLE_DARKCIRCLE_H

#include "common/LiBlock.h"
#include "common/LiImage.h"
#include "common/LiMask.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DcHandle {
  MemArena* arena;
  int32_t* store;  // per face landmarks 39, 45, 51, 57 as {x, y} pairs
  int32_t faces;   // entries in the store
} DcHandle;

typedef void (*ZdcProgress)(void* user, int32_t percent);

// -2 for a null out; -201 (*out untouched).
int32_t ZDC_Init(MemArena* arena, DcHandle** out);
void ZDC_UnInit(DcHandle* h);
// points: faces point sets of stride points each ({x, y} int32 pairs). Null
// points keep the store. -2 for a null handle, -201 (the store then empty).
int32_t ZDC_SetFeaturePts(DcHandle* h, const int32_t* points, int32_t stride, int32_t faces);
// 0, -2 (null argument or no points stored), -101, -102 or -201. Faces past
// the stored point sets are not treated.
int32_t ZDC_Dark_Circle_Removing(DcHandle* h, const LiImage* src, const LiFaces* faces, const LiImage* dst,
                                 ZdcProgress progress, void* user);

// Steps, for the tools and the tests.
#define DC_TEMPLATE_W 120
#define DC_TEMPLATE_H 95
// DC_TEMPLATE_W x DC_TEMPLATE_H bytes, row pitch DC_TEMPLATE_W.
extern const uint8_t* const dcTemplate;
int32_t dcLevelCount(int32_t w, int32_t h);
void dcEyeBox(LiRect* out, const LiPoint quad[4], int32_t width, int32_t height, int32_t margin);
// The under-eye quadrilateral q0..q3 of an eye with corners p0, p1 and depth
// factor k (0.9 first eye, 0.95 second); 0 for a zero-width eye.
int32_t dcEyeQuad(LiPoint p0, LiPoint p1, double k, LiPoint quad[4]);
// The coarsest-level blend: pixels under the mask move toward their 12 x 12
// box mean, brightened by the gamma 0.88 curve for luma (which is never
// darkened). below, when given (mask scale), marks the pixels under the eye:
// the mean then takes only those, so that the eye opening does not darken it.
int32_t dcTopBlend(MemArena* arena, uint8_t* plane, int32_t pitch, int32_t w, int32_t h, const LiMask* mc,
                   int32_t gamma, const LiMask* below);
int32_t dcDrawEye(MemArena* arena, const LiPoint quad[4], LiMask* m, int32_t first);
int32_t dcTreatFace(MemArena* arena, const LiImage* img, const int32_t points[8]);

// Detail synthesis (signed detail planes).
int32_t dcMaskMin(MemArena* arena, const LiMask* src, LiMask* dst, int32_t size);
int32_t dcSynthLumaDetail(MemArena* arena, int8_t* d, int32_t pitch, int32_t w, int32_t h, const LiMask* mc,
                          int32_t e);
int32_t dcRandomDetail(int8_t* d, int32_t pitch, int32_t w, int32_t h, const LiMask* mc);
// The seed of the random detail: the time in seconds unless a test installs
// its own source (null restores the clock). Process-wide; tests only.
void dcSetSeedSource(uint32_t (*source)(void));

#ifdef __cplusplus
}
#endif

#endif

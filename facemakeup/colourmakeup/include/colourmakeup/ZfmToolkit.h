// The family's toolkit: rectangles, LiMask tests and merges, placed region
// masks, image descriptors with per-format pixel access, and resizing. Plain
// functions without state; memory from the caller's arena (NULL: the heap).
#ifndef COLOURMAKEUP_ZFMTOOLKIT_H
#define COLOURMAKEUP_ZFMTOOLKIT_H

#include "colourmakeup/ZfmTypes.h"
#include "facefeatures/MemArena.h"

#ifdef __cplusplus
extern "C" {
#endif

// Format index (word 2 of a caller descriptor) -> format code; other indices
// pass unchanged.
uint32_t ZFM_MapFormat(intptr_t index);

// Rectangles (right and bottom exclusive).
void zfmRectClamp(LiRect* r, int32_t left, int32_t top, int32_t right, int32_t bottom);
void zfmRectUnion(LiRect* out, const LiRect* a, const LiRect* b);
void zfmRectIntersect(LiRect* out, const LiRect* a, const LiRect* b);
void zfmRectSet(LiRect* r, int32_t left, int32_t top, int32_t right, int32_t bottom);
void zfmRectOfSize(LiRect* r, int32_t width, int32_t height);
int32_t zfmRectGrow(LiRect* r, int32_t percent, int32_t width, int32_t height);
void zfmRectAlignChroma(LiRect* r, uint32_t format, int32_t width, int32_t height);

// Predicates of the mask tests.
int zfmPredLess(int a, int b);
int zfmPredGreater(int a, int b);
int zfmPredEqual(int a, int b);
int zfmPredSatDiff(int a, int b);
int zfmPredMax(int a, int b);

// LiMask routines; the box is the mask's region.
int32_t zfmMaskCreate(MemArena* arena, LiMask* m, int32_t width, int32_t height);
void zfmMaskFree(MemArena* arena, LiMask* m);
int32_t zfmMaskCopy(const LiMask* src, LiMask* dst);
void zfmMaskFill(LiMask* m, int32_t value);
// The region becomes the bounding box of the matching pixels (all zero when none).
void zfmMaskRegionOf(LiMask* m, ZfmPredicate pred, int32_t value);
int32_t zfmMaskCount(const LiMask* m, ZfmPredicate pred, int32_t value);
// (row << 16) | column of the value-weighted centroid; 0 for a zero sum.
int32_t zfmMaskCentroid(const LiMask* m);
// (last + 1) << 16 | first column of row y reaching the threshold.
int32_t zfmMaskRowSpan(const LiMask* m, int32_t y, int32_t threshold);
int32_t zfmMaskSubtract(const LiMask* a, const LiMask* b, LiMask* out);
int32_t zfmMaskMax(const LiMask* a, const LiMask* b, LiMask* out);
int32_t zfmMaskMin(const LiMask* a, const LiMask* b, LiMask* out);
void zfmImageOverMask(LiImage* out, const LiMask* m);
void zfmMaskOverImage(LiMask* out, const LiImage* img);

// Placed region masks.
int32_t ZFM_RegionMaskCreate(MemArena* arena, ZfmRegionMask* m, const LiRect* placement);
void ZFM_RegionMaskRelease(MemArena* arena, ZfmRegionMask* m);
void ZFM_RegionMaskFill(ZfmRegionMask* m, int32_t value);
void ZFM_RegionMaskCopyOverlap(const ZfmRegionMask* src, ZfmRegionMask* dst);
// Inverted rect {right, bottom, right + 1, bottom + 1} when nothing matches.
void ZFM_RegionMaskBounds(const ZfmRegionMask* m, ZfmPredicate pred, int32_t value, LiRect* out);
void ZFM_RegionMaskView(LiMask* out, const ZfmRegionMask* m);
void ZFM_RegionMaskViewAt(LiMask* out, const ZfmRegionMask* m, int32_t x, int32_t y);
int32_t zfmRegionWidth(const ZfmRegionMask* m);
int32_t zfmRegionHeight(const ZfmRegionMask* m);

// Image descriptors; format words hold format codes.
int32_t ZFM_ImageCreate(MemArena* arena, LiImage* img, uint32_t format, int32_t width, int32_t height);
void ZFM_ImageRelease(MemArena* arena, LiImage* img);
int32_t ZFM_ImageSetPlanes(LiImage* img);
int32_t ZFM_ImageOffset(LiImage* img, int32_t x, int32_t y);
void ZFM_ImageFill(LiImage* img, int32_t value);
int32_t ZFM_ImageCopy(const LiImage* src, const LiImage* dst);
// 24-bit pixel words; unknown codes read 0 and are not written.
uint32_t ZFM_GetPixel(const LiImage* img, int32_t x, int32_t y);
void ZFM_SetPixel(const LiImage* img, int32_t x, int32_t y, uint32_t pixel);
int32_t ZFM_GetLuma(const LiImage* img, int32_t x, int32_t y);
uint32_t ZFM_GetPixelYuyv(const uint8_t* row, int32_t x);
void ZFM_SetPixelYuyv(uint8_t* row, int32_t x, uint32_t pixel);
// 0, -101, -102 (grows one way, shrinks the other).
int32_t ZFM_ImageResize(const LiImage* src, const LiImage* dst);

// Drawing through ZFM_SetPixel, clipped to the image.
void zfmDrawRect(const LiImage* img, const LiRect* r, int32_t half, uint32_t pixel);
// Points whose squared distance is below the squared radius.
void zfmDrawDisc(const LiImage* img, int32_t cx, int32_t cy, int32_t radius, uint32_t pixel);
// Points whose normalised elliptic distance lies between 0.9 and 1.1.
void zfmDrawEllipse(const LiImage* img, int32_t cx, int32_t cy, int32_t a, int32_t b, float degrees, uint32_t pixel);
void zfmDrawLine(const LiImage* img, fcx_point p0, fcx_point p1, int32_t half, uint32_t pixel);

#ifdef __cplusplus
}
#endif

#endif

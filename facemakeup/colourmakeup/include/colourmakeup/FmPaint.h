// Painting and mask geometry of the colour make-up family: colour
// conversions, the three blends, the 16.16 affine template warp, box means,
// grey erosion and dilation, fills, thick lines and the eye-opening masks.
// Integer arithmetic throughout except the affine matrices (single precision).
#ifndef COLOURMAKEUP_FMPAINT_H
#define COLOURMAKEUP_FMPAINT_H

#include "colourmakeup/ZfmTypes.h"
#include "facefeatures/MemArena.h"

#ifdef __cplusplus
extern "C" {
#endif

// Colours: pixel words 0x00YYUUVV, RGB 0x00RRGGBB, colour words 0x00BBGGRR.
uint32_t fmYuvToRgb(uint32_t yuv);
uint32_t fmRgbToYuv(uint32_t rgb);
uint32_t fmBgrToYuv(uint32_t colour);
int32_t fmLuma(int32_t r, int32_t g, int32_t b);
int32_t fmRound256(int32_t x);

// Multiply blend of source into target at (x, y), strength capped at 256.
void fmBlendImage(const LiImage* target, const LiImage* source, int32_t x, int32_t y, int32_t strength);
#define FM_TINT_ADAPTIVE 1
#define FM_TINT_LUMA_WEIGHT 2
#define FM_TINT_LUMA_SHIFT 4
void fmTintMasked(const LiImage* picture, const ZfmRegionMask* mask, uint32_t colour, int32_t strength,
                  int32_t flags);
int32_t fmSmoothMasked(MemArena* arena, const LiImage* picture, const ZfmRegionMask* mask, int32_t radius,
                       int32_t strength);

// Warps.
void fmMat3Invert(const float m[9], float out[9]);
// Zero determinant of the triangle: no affine map exists.
int32_t fmTriangleDegenerate(const fcx_point* pts);
LiRect* fmAffineBounds(LiRect* out, const LiRect* in, const fcx_point* src, const fcx_point* dst);
// Target points collinear: nothing drawn.
void fmWarpTemplate(const ZfmRegionMask* tmpl, const fcx_point* src, const fcx_point* dst, ZfmRegionMask* target,
                    ZfmPredicate combine);
void fmWarpAffineRows(const ZfmRegionMask* tmpl, const int32_t a[6], ZfmRegionMask* target,
                      const LiRect* area, ZfmPredicate combine);
// Target points collinear: the output holds the fill value only.
int32_t fmWarpTemplateNew(MemArena* arena, const ZfmRegionMask* tmpl, const fcx_point* src, const fcx_point* dst,
                          ZfmRegionMask* out, int32_t fill);
void fmMaskClipHalfPlane(ZfmRegionMask* m, fcx_point a, fcx_point b);

// Masks.
int32_t fmBoxMean(MemArena* arena, const uint8_t* src, int32_t src_pitch, int32_t src_type, uint8_t* dst,
                  int32_t dst_pitch, int32_t dst_type, int32_t width, int32_t height, int32_t d);
int32_t fmMaskErode(MemArena* arena, const LiMask* src, LiMask* dst, int32_t r);
int32_t fmMaskDilate(MemArena* arena, const LiMask* src, LiMask* dst, int32_t r);
int32_t fmFloodFill(MemArena* arena, LiMask* src, LiMask* dst, int32_t seed_x, int32_t seed_y, ZfmPredicate pred,
                    int32_t value, ZfmValueFunction fn, int32_t fill);
int32_t fmMaskReplace(LiMask* m, ZfmPredicate pred, int32_t value, ZfmValueFunction fn, int32_t fill);
void fmMaskFillConvex(LiMask* m, ZfmPredicate pred, int32_t value, ZfmValueFunction fn, int32_t fill);
void fmFillSpan(LiMask* m, fcx_point a, fcx_point b, ZfmValueFunction fn, int32_t fill);
int32_t fmFillHoles(MemArena* arena, uint8_t* plane, int32_t pitch, int32_t width, int32_t height, ZfmPredicate pred,
                    int32_t value, int32_t fill);
void fmDrawThickLine(uint8_t* plane, int32_t pitch, int32_t width, int32_t height, fcx_point a, fcx_point b,
                     int32_t value, int32_t h);

// Eye-opening masks of the eye shadow.
int32_t fmEyeShadowMaskFirst(MemArena* arena, const fcx_point eye[4], ZfmRegionMask* out);
int32_t fmEyeShadowMaskSecond(MemArena* arena, const fcx_point eye[4], ZfmRegionMask* out);
int32_t fmEyeShadowMasks(MemArena* arena, ZfmRegionMask* mask1, ZfmRegionMask* mask2, const ZfmKeyPoints* keys,
                         const ZfmKeyPoints* prev, int32_t key_count);

#ifdef __cplusplus
}
#endif

#endif

// The eye-shine steps of one face: the face region and eye boxes, the eye
// masks, and the luma pyramid passes of one eye box.
#ifndef EYESHINE_SHINE_ESSHINE_H
#define EYESHINE_SHINE_ESSHINE_H

#include "common/LiBlock.h"
#include "common/LiMask.h"
#include "facefeatures/FcxTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EsParams {
  int32_t strength[3];
  int32_t weight[4];
  int32_t blend[4];
  uint32_t flags;  // one byte a band
} EsParams;

// Strengths and flags for a level and a reduction (any r: the largest power
// of two up to 32 not above it).
void esShineParams(int32_t level, int32_t r, EsParams* out);
// Reduction of a w x h box: smallest power of two s with (w/s)(h/s) <= 4096.
int32_t esReduction(int32_t w, int32_t h);

// One face: pts (8 points, image coordinates) are rewritten into reduced
// coordinates. 0 also for faces too small or boxes that come out empty.
int32_t esShineFace(MemArena* arena, const LiImage* img, const LiRect* face, fcx_point pts[8], int32_t level);

// Masks of the first and second eye from four reduced points; mask->box is the
// placement in reduced face coordinates, set by the caller.
int32_t esEyeMaskFirst(MemArena* arena, LiMask* mask, const fcx_point p[4]);
int32_t esEyeMaskSecond(MemArena* arena, LiMask* mask, const fcx_point p[4]);
// Warps the template triangle src onto dst (mask placement coordinates),
// keeping the larger value.
void esWarpTriangle(LiMask* mask, const uint8_t* tmpl, int32_t tmpl_pitch, const LiRect* tmpl_rect,
                    const fcx_point src[3], const fcx_point dst[3]);

// Both eyes of one face over views of the image.
int32_t esShineEyes(MemArena* arena, const LiImage* img, const LiRect boxes[2], LiMask masks[2], int32_t level);
// One eye: full-resolution and half-resolution variants.
int32_t esShineRun(MemArena* arena, const LiImage* view, const LiMask* mask, int32_t xs, int32_t ys,
                   const EsParams* p);
int32_t esShineHalf(MemArena* arena, const LiImage* view, const LiMask* mask, int32_t xs, int32_t ys,
                    const EsParams* p);
// The per-row amplification of the base (unsigned) and of a detail band
// (signed) under the mask.
void esShineBase(LiBlock* band, const LiMask* mask, int32_t strength);
void esShineDetail(LiBlock* band, const LiMask* mask, int32_t strength);

#ifdef __cplusplus
}
#endif

#endif

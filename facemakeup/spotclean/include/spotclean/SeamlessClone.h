// The seamless clone under spot repair: pastes a source image into a target
// under a mask so that the pasted area keeps the source's gradients and takes
// its level from the target's pixels around it. Each 4-connected region of
// the mask is a discrete Poisson problem solved per channel in fixed point:
// a one-dimensional first estimate, then conjugate gradients. Mask values 65
// to 192 mark the pixels to paste.
#ifndef SPOTCLEAN_SEAMLESSCLONE_H
#define SPOTCLEAN_SEAMLESSCLONE_H

#include "common/LiImage.h"
#include "common/LiMask.h"

#ifdef __cplusplus
extern "C" {
#endif

// Clone format indices: 1 grey, 2 and 4 B,G,R, 6 YUYV, 7 UYVY, 8 Y,U,V.
typedef struct ClnContext {
  MemArena* arena;
  LiImage mask;
  LiImage source;
  LiMask components;
  int32_t mode;  // 0: one level
  int32_t px, py, iterations;
} ClnContext;

// 0 or -201 (*out null).
int32_t clnCreate(MemArena* arena, int32_t mode, ClnContext** out);
void clnDestroy(ClnContext* ctx);
int32_t clnSetSource(ClnContext* ctx, const LiImage* source);
int32_t clnSetMask(ClnContext* ctx, const LiImage* mask);
// Pastes the source with its top-left corner at (x, y) of output; target and
// output may be one record. 0, -2, -101, -102, -201 or -701; output may hold
// the regions solved before a failing one.
int32_t clnClone(ClnContext* ctx, const LiImage* target, int32_t x, int32_t y, const LiImage* output);

// One channel of one region: plane d (pitch in bytes) holds the source inside
// the region and the boundary values outside; inside (same geometry) is
// non-zero on region pixels, which must not touch d's outer ring. The region
// pixels of d are replaced by the solution.
int32_t clnSolve(MemArena* arena, uint8_t* d, int32_t pitch, const uint8_t* inside, int32_t inside_pitch,
                 int32_t width, int32_t height, int32_t iterations);

#ifdef __cplusplus
}
#endif

#endif

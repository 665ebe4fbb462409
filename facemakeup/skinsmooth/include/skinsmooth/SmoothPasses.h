// The pyramid passes of the smoothing library that other effect libraries
// reuse: the decomposition of a pyramid set into levels and details, the
// rebuild of one level, the mirrored box mean of one-byte planes, the
// half-resolution loads and stores and the texture pass of one level.
#ifndef SKINSMOOTH_SMOOTHPASSES_H
#define SKINSMOOTH_SMOOTHPASSES_H

#include "common/LiBlock.h"
#include "common/LiImage.h"
#include "common/LiMask.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t liPyramidSetDecompose(MemArena* arena, LiPyramidSet* set);
// level j = expand(level j + 1) + detail j; 0 or -701.
int32_t fsExpandLevel(MemArena* arena, LiBlock* level, const LiBlock* detail, const LiBlock* next);
// n x n mean with mirrored borders; nothing when width or rows is below n.
int32_t liBoxFilter(MemArena* arena, const uint8_t* src, int32_t src_pitch, int32_t src_type, uint8_t* dst,
                    int32_t dst_pitch, int32_t dst_type, int32_t width, int32_t rows, int32_t n);
int32_t liPyramidExpandAdd(MemArena* arena, LiBlock* level, const LiBlock* detail, const LiBlock* next);

// Half-resolution luma into the inner area of level 0, the rest mirrored;
// and the 2x enlargement of level 0 back into the luma under a mask whose
// pixel (x / step_x, y / step_y) weighs image pixel (x, y).
int32_t liBlockLoadPadded(MemArena* arena, LiBlock* level0, const LiImage* image);
int32_t liBlockStoreMasked(const LiImage* image, const LiBlock* level0, int32_t step_x, int32_t step_y,
                           const LiMask* mask);

// One level's treatment: keep factor, plane, level and count, code, the
// coarser level (or none), the weight plane and its scales.
typedef struct FsLevelContext {
  int32_t keep;
  int32_t plane;
  int32_t level;
  int32_t levels;
  int32_t code;
  const LiBlock* coarse;
  int32_t variant2;
  const uint8_t* weights;  // at its margin origin (4 before the band box)
  int32_t weights_pitch;
  int32_t weights_width, weights_height;
  int32_t scale_x, scale_y;
} FsLevelContext;

int32_t fsTexturePass(MemArena* arena, LiBlock* level, const FsLevelContext* ctx);

#ifdef __cplusplus
}
#endif

#endif

// The pyramid passes of the smoothing library that other effect libraries
// reuse: the decomposition of a pyramid set into levels and details, the
// rebuild of one level, and the mirrored box mean of one-byte planes.
#ifndef SKINSMOOTH_SMOOTHPASSES_H
#define SKINSMOOTH_SMOOTHPASSES_H

#include "common/LiBlock.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t liPyramidSetDecompose(MemArena* arena, LiPyramidSet* set);
// level j = expand(level j + 1) + detail j; 0 or -701.
int32_t fsExpandLevel(MemArena* arena, LiBlock* level, const LiBlock* detail, const LiBlock* next);
// n x n mean with mirrored borders; nothing when width or rows is below n.
int32_t liBoxFilter(MemArena* arena, const uint8_t* src, int32_t src_pitch, int32_t src_type, uint8_t* dst,
                    int32_t dst_pitch, int32_t dst_type, int32_t width, int32_t rows, int32_t n);

#ifdef __cplusplus
}
#endif

#endif

// Picture conversions of the make-up engine: BGR24 <-> YUYV and the BGR24
// resize, in integer arithmetic that gives the same bytes on every build.
#ifndef ENGINE_FMEIMAGE_H
#define ENGINE_FMEIMAGE_H

#include <stdint.h>

#include "facefeatures/MemArena.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Colour conversions (strides in bytes; nothing happens for null rows
// or a size that is not positive) ----

// Two pixels a time; a last odd pixel of a row is left out.
void FME_Bgr24ToYuyv(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                     int32_t height);
// The width is taken down to an even number. Walks backwards from the last
// pair, so src and dst may be one buffer when dstStride >= srcStride.
void FME_YuyvToBgr24(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                     int32_t height);

// ---- Resize ----

// Copies at equal size, takes block means at whole ratios, averages areas
// when shrinking otherwise and interpolates bilinearly when enlarging in
// either direction. Work memory comes from the arena (null: the heap).
// 0, or -1 for a size that is not positive, a null pointer or no memory.
int32_t FME_ResizeBgr24(MemArena* arena, int32_t srcWidth, int32_t srcHeight, int32_t srcStride,
                        int32_t dstWidth, int32_t dstHeight, int32_t dstStride, const uint8_t* src,
                        uint8_t* dst);

#ifdef __cplusplus
}
#endif

#endif

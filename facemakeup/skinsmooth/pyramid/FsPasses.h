// The smoothing library's passes over block pyramids: the 3 x 3 binomial
// reduction, the detail planes against the 2x prediction and the rebuild,
// plane arithmetic, the mirrored box filter of region masks and the loads and
// stores of the half-resolution path. Every pass clips its work to the part
// of a block that lies inside the plane.
#ifndef SKINSMOOTH_PYRAMID_FSPASSES_H
#define SKINSMOOTH_PYRAMID_FSPASSES_H

#include "common/LiBlock.h"
#include "common/LiMask.h"
#include "skinsmooth/SmoothPasses.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t liPyramidDecompose(MemArena* arena, LiPyramid* pyramid, const LiBlock* overrides);
int32_t liPyramidReduce(MemArena* arena, LiBlock* dst, const LiBlock* src);
int32_t liPyramidDetail(MemArena* arena, LiBlock* detail, const LiBlock* level, const LiBlock* next);

// Pitches in bytes; types 0x10 (unsigned) and 0x110 (signed).
int32_t liPlaneSubS8(const uint8_t* a, int32_t pitch_a, int32_t type_a, const uint8_t* b, int32_t pitch_b,
                     int32_t type_b, uint8_t* out, int32_t pitch_out, int32_t type_out, int32_t width, int32_t rows);
int32_t liPlaneAddS8(const uint8_t* a, int32_t pitch_a, int32_t type_a, const uint8_t* d, int32_t pitch_d,
                     int32_t type_d, uint8_t* out, int32_t pitch_out, int32_t type_out, int32_t width, int32_t rows);
int32_t liPlaneGain(const uint8_t* src, int32_t src_pitch, int32_t src_type, uint8_t* dst, int32_t dst_pitch,
                    int32_t dst_type, int32_t width, int32_t rows, int32_t gain);
void liPlaneGainOffset(const uint8_t* src, int32_t src_pitch, int32_t src_type, uint8_t* dst, int32_t dst_pitch,
                       int32_t dst_type, int32_t width, int32_t rows, int32_t offset, int32_t gain);
// Gain of a whole block's in-plane area in place.
int32_t fsBlockGain(LiBlock* block, int32_t gain);



#ifdef __cplusplus
}
#endif

#endif

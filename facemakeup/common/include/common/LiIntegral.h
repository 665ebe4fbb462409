// Running-sum images, the box filter on them, and the small one-byte plane
// passes of the smoothing family and dark-circle removal: 2x enlargement
// with and without a detail plane, masked blends of an enlarged half-size
// plane, YUYV luma split, saturated differences, an exponential weight table
// and a weight filter over point lists. Nothing allocates unless stated.
#ifndef COMMON_LIINTEGRAL_H
#define COMMON_LIINTEGRAL_H

#include "common/LiImage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LiWeightTable {
  uint8_t* values;
  int32_t size;
} LiWeightTable;

typedef struct LiPointList {
  LiPoint* points;
  int32_t* keys;
  int32_t count;
} LiPointList;

// 16-bit sums wrap modulo 65,536 (a box sum below that is still exact);
// square sums are 32-bit. Type 0x10 unsigned or 0x110 signed bytes; any
// other type writes nothing. pitch in entries, at least width + 1.
void liIntegralCompute(const void* src, int32_t src_pitch, int32_t type, uint16_t* sums,
                       int32_t* square_sums, int32_t pitch, int32_t width, int32_t height);
// n x n mean, zero outside the rectangle; output (x, y) covers source
// columns x - n/2 .. x - n/2 + n - 1. Nothing for n = 0 or n above the width
// or height; -201 (destination unchanged) without work memory. In place is fine.
int32_t liMaskBoxFilter(MemArena* arena, const void* src, int32_t src_pitch, int32_t src_type, void* dst,
                        int32_t dst_pitch, int32_t dst_type, int32_t width, int32_t height, int32_t n);
void liRowDiffS8(const uint8_t* a, const uint8_t* b, int8_t* out, int32_t n);

// 2x enlargement of the half plane into [x0, x1) x [y0, y1) of the full
// plane; a missing right or lower neighbour at the far edge is the sample itself.
void liUpsample2x(uint8_t* full, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                  const uint8_t* half, int32_t half_pitch, int32_t half_width, int32_t half_height);
// The rectangle of the signed detail plane becomes clamp(detail + enlarged
// half plane), with truncating averages.
void liUpsample2xAdd(uint8_t* detail, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                     const uint8_t* half, int32_t half_pitch, int32_t half_width, int32_t half_height);
// Masked blends P = ((P - t) w + 128 + 256 t) >> 8 of the enlarged half
// plane t; half_width and half_height, when positive, bound neighbour reads.
void liUpsampleBlendYUYV(uint8_t* rows, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                         const uint8_t* half, int32_t half_pitch, int32_t half_width, int32_t half_height,
                         const uint8_t* mask, int32_t mask_pitch, int32_t step_x, int32_t step_y);
void liUpsampleBlendPlanar(uint8_t* plane, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                           const uint8_t* half, int32_t half_pitch, int32_t half_width,
                           int32_t half_height, const uint8_t* mask, int32_t mask_pitch, int32_t step_x,
                           int32_t step_y);
// Fixed-weight blend of an n x n block with the enlarged n/2 block (which is
// read one row and column further); 8 x 8 through liBlockBlend2x4.
void liUpsampleBlendPlane(const uint8_t* half, int32_t half_pitch, uint8_t* out, int32_t out_pitch,
                          int32_t weight, int32_t n, int32_t type);
// load 1: Y bytes of each YUYV row into the plane; load 0: back.
void liSplitYUYVLuma(uint8_t* rows, int32_t pitch, uint8_t* plane, int32_t plane_pitch, int32_t width,
                     int32_t row_count, int32_t load);
// 64 entries floor(16 e^(-i/16) + 0.5); -201 without a table.
int32_t liExpTable16(MemArena* arena, LiWeightTable* out);
void liExpTableRelease(MemArena* arena, LiWeightTable* table);
// Keeps the points whose weight table[(scale key + 8192) >> 14] is non-zero,
// in order, with the weight as key; returns the sum of the kept weights.
int32_t liWeightFilter(LiPointList* list, int32_t scale, const LiWeightTable* table);

// Packed interior paths (two samples per 32-bit word), sample for sample the
// rules above. 2 x pairs output columns from half columns 0 .. pairs (one
// beyond is read): two output rows of liUpsample2xAdd from half rows 0 and 1,
// or four from half rows 0, 1 and 2.
void liExpandAddPacked2(uint8_t* detail, int32_t pitch, const uint8_t* half, int32_t half_pitch,
                        int32_t pairs);
void liExpandAddPacked4(uint8_t* detail, int32_t pitch, const uint8_t* half, int32_t half_pitch,
                        int32_t pairs);
// liUpsampleBlendYUYV's 2 x 2 rule into the luma of a 0x24000013 image (even
// pixel at byte 2, odd at byte 0 of each group); the rectangle is in pixels
// and widened to even bounds; reads one half row and column beyond it.
void liUpBlend24Packed(uint8_t* rows, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                       const uint8_t* half, int32_t half_pitch, const uint8_t* mask, int32_t mask_pitch,
                       int32_t step_x, int32_t step_y);

#ifdef __cplusplus
}
#endif

#endif

// 8-bit masks at the effects' working scale and the operations on them:
// fill, copy, subtract, merge, blur, and the region walk that visits each
// connected region once. 0 is outside, 1-255 a weight; in the region tools
// bit 0 of a value marks a visited pixel. The box is bookkeeping of the area
// an operation looks at; it does not limit the stored pixels.
#ifndef COMMON_LIMASK_H
#define COMMON_LIMASK_H

#include "common/LiImage.h"

#ifdef __cplusplus
extern "C" {
#endif

// A mask may be a view into a larger one (same pitch, moved pixel pointer,
// smaller size, own box); views are never released.
typedef struct LiMask {
  uint8_t* pixels;
  int32_t pitch;  // liAlign4(width)
  int32_t width;
  int32_t height;
  LiRect box;
} LiMask;

// Pixels not cleared; box {0,0,0,0}. On failure only pixels (NULL) is written.
int32_t liMaskCreate(MemArena* arena, LiMask* out, int32_t width, int32_t height);
void liMaskRelease(MemArena* arena, LiMask* mask);
void liMaskFill(LiMask* mask, int32_t value);
// Pixels and box. Same record or pixel pointer: 0, nothing copied. Different
// sizes: nothing copied and -1 (the whitening library's build: -2).
int32_t liMaskCopy(const LiMask* src, LiMask* dst);
int32_t liMaskCopyWhitening(const LiMask* src, LiMask* dst);
// The operations below copy through liMaskCopy and return its error.
int32_t liMaskSubtract(const LiMask* a, const LiMask* b, LiMask* out);
int32_t liMaskMaxMerge(const LiMask* a, const LiMask* b, LiMask* out);
void liMaskClearMarks(LiMask* mask);
// Box filter with an n x n window over the source box widened by n: 0, -201,
// or liMaskCopy's error.
int32_t liMaskBlur(MemArena* arena, const LiMask* src, LiMask* dst, int32_t n);
// Copies the next unvisited region into out (filled with 0 first) and returns
// its pixel count; 0 when no region is left; -201 when the fill stack cannot
// be allocated.
int32_t liMaskNextRegion(MemArena* arena, LiMask* mask, LiMask* out, int32_t* row_cursor, int32_t* sum);
// 4-connected fill from (x, y) inside the mask's box widened by 4. The stack
// holds int16 (x, y) pairs.
int32_t liMaskFloodFill(LiMask* mask, LiMask* out, int32_t x, int32_t y, int32_t* sum, void* stack,
                        int32_t stack_bytes);
// Clears the pixels of r on the positive side of the line a-b; pixels
// addresses r's own origin.
void liMaskClipHalfPlane(uint8_t* pixels, int32_t pitch, const LiRect* r, LiPoint a, LiPoint b);
// Low 16 bits: first index with a byte >= threshold (n if none); high 16
// bits: last such index + 1 (0 if none).
int32_t liRowSpan(const uint8_t* row, int32_t n, int32_t threshold);

#ifdef __cplusplus
}
#endif

#endif

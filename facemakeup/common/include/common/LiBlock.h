// Work planes cut out of an image with mirrored margins (LiBlock), pyramids
// of them at halved sizes (LiPyramid) and one pyramid per plane of an image
// (LiPyramidSet), with the moves between an image in any pixel format and
// its blocks. Blocks are created per band and released before the effect
// call returns.
#ifndef COMMON_LIBLOCK_H
#define COMMON_LIBLOCK_H

#include "common/LiImage.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sample types (bits 4-15 of a LiFormat).
#define LI_BLOCK_U8 0x10
#define LI_BLOCK_S8 0x110
#define LI_BLOCK_U16 0x20
#define LI_BLOCK_U14 0x2020

typedef struct LiBlock {
  uint8_t* samples;  // row 0, column 0 of the whole block, margins included
  int32_t type;
  int32_t width;     // samples, margins included
  int32_t height;
  int32_t pitch;     // samples: liAlign4(width) at allocation
  int32_t margin_left;
  int32_t margin_top;
  int32_t margin_right;
  int32_t margin_bottom;
  int32_t region_x;  // plane column of the first sample inside the margins
  int32_t region_y;
  int32_t plane_width;  // at this level
  int32_t plane_height;
} LiBlock;

// levels level blocks followed by levels - 1 detail blocks in one allocation.
typedef struct LiPyramid {
  int32_t levels;
  LiBlock* level;
  LiBlock* detail;
} LiPyramid;

typedef struct LiPyramidSet {
  int32_t count;
  LiPyramid* pyramids;
} LiPyramidSet;

// Blocks.
int32_t liBlockAlloc(MemArena* arena, LiBlock* block, int32_t type, int32_t width, int32_t height);
int32_t liBlockAllocMargins(MemArena* arena, LiBlock* block, int32_t type, const LiRect* margins,
                            int32_t width, int32_t height);
int32_t liBlockCreate(MemArena* arena, LiBlock* block, int32_t type, const LiRect* margins,
                      const int32_t size[2], int32_t plane_width, int32_t plane_height);
void liBlockRelease(MemArena* arena, LiBlock* block);
void liBlockSetOffset(LiBlock* block, int32_t x, int32_t y);
void liBlockValid(LiBlock* out, const LiBlock* block);
void liBlockPadEdges(LiBlock* block, int32_t extra_x, int32_t extra_y);
// Reflects the valid rectangle into the rest (one-byte types only).
void liPadMirror(uint8_t* samples, int32_t width, int32_t height, int32_t pitch, int32_t type,
                 const LiRect* valid);
// Moves cols x rows samples between a plane (every step-th sample of a row
// from sample phase; pitch in bytes) at (x, y) and the block's valid origin.
// 0, or -701 for a strided move into an unsupported type.
int32_t liBlockImageRect(uint8_t* plane, int32_t pitch, int32_t step, int32_t phase, LiBlock* block,
                         int32_t x, int32_t y, int32_t cols, int32_t rows, int32_t load);
// The load or store geometry of a block over a plane: the plane rectangle
// moved and the block position it lands on. 0 when nothing is moved.
int32_t liBlockImageClip(const LiBlock* block, int32_t load, LiRect* plane_rect, LiPoint* block_origin);
// A whole move between a stepped plane and a block: clip, move, and on load mirror.
int32_t liBlockImagePlane(uint8_t* plane, int32_t pitch, int32_t step, int32_t phase, LiBlock* block,
                          int32_t load);
// Plane 0 (or luma) of an image; three planes. Unsupported codes move
// nothing and give 0.
int32_t liBlockImage(const LiImage* img, LiBlock* block, int32_t load);
int32_t liBlocksImage3(const LiImage* img, LiBlock* b0, LiBlock* b1, LiBlock* b2, int32_t load);

// Pyramids.
int32_t liPyramidCreate(MemArena* arena, LiPyramid* pyramid, int32_t levels);
void liPyramidFree(MemArena* arena, LiPyramid* pyramid);
int32_t liPyramidInit(MemArena* arena, LiPyramid* pyramid, int32_t type, int32_t plane_width,
                      int32_t plane_height, const int32_t size[2], const LiRect* level_margins,
                      const LiRect* detail_margins, int32_t levels, int32_t share);
void liPyramidRelease(MemArena* arena, LiPyramid* pyramid);
void liPyramidSetRoi(LiPyramid* pyramid, int32_t x, int32_t y, int32_t w, int32_t h, int32_t limit_w,
                     int32_t limit_h);

int32_t liPyramidSetAlloc(MemArena* arena, LiPyramidSet* set, int32_t count, int32_t levels0,
                          int32_t levels_other);
int32_t liPyramidSetCreate(MemArena* arena, LiPyramidSet* set, LiFormat code, int32_t plane_width,
                           int32_t plane_height, const int32_t size[2], const LiRect* level_margins,
                           const LiRect* detail_margins, int32_t levels0, int32_t levels_other,
                           int32_t share);
void liPyramidSetFree(MemArena* arena, LiPyramidSet* set);
void liPyramidSetRelease(MemArena* arena, LiPyramidSet* set);
int32_t liPyramidSetSetRoi(LiPyramidSet* set, int32_t x, int32_t y, int32_t w, int32_t h, int32_t limit_w,
                           int32_t limit_h);
// load 1: the region into level 0 of the pyramids (margins mirrored);
// load 0: level 0 back into the image.
int32_t liPyramidSetImage(LiPyramidSet* set, const LiImage* img, int32_t load);
// Chroma size of a code (NULL stays NULL).
void liChromaSize(int32_t out[2], const int32_t size[2], LiFormat code);

#ifdef __cplusplus
}
#endif

#endif

// Skin whitening: finds the skin of each face at a reduced working scale and
// brightens it along a curve, pushes it a little away from the mean skin
// luma and takes some yellow out of it. Calling order: ZSW_Init, setters,
// ZSW_Skin_Whitening any number of times, ZSW_UnInit. A handle serves one
// thread at a time; calls on different handles may run at the same time.
#ifndef SKINWHITE_SKINWHITE_H
#define SKINWHITE_SKINWHITE_H

#include "common/LiImage.h"
#include "common/LiMask.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZswHandle {
  MemArena* arena;
  int32_t level;     // strength of the brightening
  int32_t contrast;  // weight of the push away from the mean skin luma
  int32_t chroma;    // weight of the pull of U toward its neutral value
  int32_t mode;      // 1: the clustering mask builder
  int32_t reserved;
} ZswHandle;

typedef void (*ZswProgress)(void* user, int32_t percent);

int32_t ZSW_Init(MemArena* arena, ZswHandle** out);
void ZSW_UnInit(ZswHandle* h);
// Both return the previous value (SetMode: 16 when the builder flag was set),
// or -1 for a null handle.
int32_t ZSW_SetLevel(ZswHandle* h, int32_t level);
int32_t ZSW_SetMode(ZswHandle* h, uint32_t mode);
int32_t ZSW_Skin_Whitening(ZswHandle* h, const LiImage* src, const LiFaces* faces, const LiImage* dst,
                           ZswProgress progress, void* user);

// The steps, for the make-up code and the tests. Images are library copies
// (LiFormat codes, planes set).
int32_t faceMaskBuild(MemArena* arena, const LiImage* src, const LiRect* rects, int32_t count, int32_t dx,
                      int32_t dy, LiMask* mask);
int32_t faceMaskBuildAlt(MemArena* arena, const LiImage* src, const LiRect* rects, int32_t count, int32_t dx,
                         int32_t dy, LiMask* mask);
int32_t skinWhiteApply(MemArena* arena, const LiImage* src, const LiImage* dst, LiMask* mask, int32_t level,
                       int32_t contrast, int32_t chroma);
// 16..128, from the luma samples (every step-th byte of rows of the mask's
// size) under mask values above 200; -201 when the histogram is unavailable.
int32_t skinWhiteStrength(MemArena* arena, const uint8_t* luma, int32_t pitch, int32_t step, const LiMask* mask);
// The next band of mask rows from band->bottom on; 1 found, 0 none.
int32_t skinWhiteNextBand(const LiMask* mask, LiRect* band, int32_t s, LiFormat format);
// The working divisor s of an (even) source size: the smallest power of two
// from 2 on that keeps the work mask at or below 65,536 pixels.
uint32_t skinWhiteScale(uint32_t width, uint32_t height);
int32_t skinWhiteBandCost(int32_t w, int32_t h, LiFormat format);

#ifdef __cplusplus
}
#endif

#endif

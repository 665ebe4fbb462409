// The plan of one skin region: pyramid depth, per-level strengths, gains and
// texture codes; the row bands that fit the memory budget; the per-band
// pyramid and the per-level treatment; and the texture pass on one level.
#ifndef SKINSMOOTH_PLAN_FSPLAN_H
#define SKINSMOOTH_PLAN_FSPLAN_H

#include "common/LiBlock.h"
#include "common/LiMask.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FsSwitches {
  int32_t strength;
  int32_t variant1_mask;
  int32_t half_resolution;
  int32_t variant1_table;
  int32_t depth_limit;
  int32_t chroma;
  int32_t divisor;
  int32_t variant2_table;
} FsSwitches;

typedef struct FsLevelTable {
  int32_t variant2;
  int32_t luma_a[4];
  int32_t luma_s[4];
  int32_t luma_b[3];
  uint32_t luma_codes;
  int32_t chroma_a[4];
  int32_t chroma_s[4];
  int32_t chroma_b[3];
  uint32_t chroma_codes;
} FsLevelTable;

typedef struct FsPlan {
  FsLevelTable* table;
  int32_t n;
  int32_t m;
  int32_t mask_gain;
  int32_t variant1_mask;
  int32_t half_resolution;
  int32_t variant2_table;
} FsPlan;

typedef struct FsBand {
  LiRect r;
  int32_t cursor;
} FsBand;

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

int32_t fsSmoothComponent(MemArena* arena, const LiImage* src, LiMask* region, const FsSwitches* sw,
                          const LiImage* dst);
void fsLevelTable(FsLevelTable* t, int32_t n, int32_t strength, int32_t variant1_table, int32_t variant2_table);
int32_t fsNextBand(const LiMask* region, FsBand* band, int32_t n, int32_t m, int32_t dx, int32_t dy,
                   int32_t variant1_mask, int32_t half, uint32_t luma_codes, uint32_t chroma_codes, LiFormat format);
int32_t fsBandCost(const int32_t size[2], int32_t n, int32_t m, int32_t dx, int32_t dy, int32_t variant1_mask,
                   int32_t half, uint32_t luma_codes, uint32_t chroma_codes, LiFormat format);
int32_t fsProcessLevels(MemArena* arena, LiPyramidSet* set, const LiMask* band, int32_t d, const FsLevelTable* t);
int32_t fsSmoothBand(MemArena* arena, const LiImage* dst, const LiImage* src, LiMask* band, int32_t d,
                     const FsPlan* plan);
int32_t fsSmoothBandHalf(MemArena* arena, const LiImage* dst, const LiImage* src, LiMask* band, int32_t d,
                         const FsPlan* plan);
void liMaskGain(const LiMask* src, LiMask* dst, int32_t gain);
void fsEdgeLimitMask(uint8_t* out, int32_t out_pitch, const uint8_t* mask, int32_t mask_pitch, int32_t sx,
                     int32_t sy, const uint8_t* luma, int32_t luma_pitch, int32_t w, int32_t h);

int32_t fsTexturePass(MemArena* arena, LiBlock* level, const FsLevelContext* ctx);

#ifdef __cplusplus
}
#endif

#endif

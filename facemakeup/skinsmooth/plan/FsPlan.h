// The plan of one skin region: pyramid depth, per-level strengths, gains and
// texture codes; the row bands that fit the memory budget; the per-band
// pyramid and the per-level treatment; and the texture pass on one level.
#ifndef SKINSMOOTH_PLAN_FSPLAN_H
#define SKINSMOOTH_PLAN_FSPLAN_H

#include "common/LiBlock.h"
#include "common/LiMask.h"
#include "skinsmooth/SmoothPasses.h"

#ifdef __cplusplus
extern "C" {
#endif

// Settings for one region, read once by fsSmoothComponent to fill the plan and the level table.
typedef struct FsSwitches {
  int32_t strength;
  // Limits the blend mask at luma edges; acts only in the half-resolution path.
  int32_t variant1_mask;
  int32_t half_resolution;
  int32_t variant1_table;
  int32_t depth_limit;
  int32_t chroma;
  // Image pixels per mask pixel in both directions; its bit length also sets the pyramid depth.
  int32_t divisor;
  int32_t variant2_table;
} FsSwitches;

// Per-level values, index 0 being the finest level. The b arrays have one entry less because the
// coarsest level has no detail.
typedef struct FsLevelTable {
  int32_t variant2;
  int32_t luma_a[4];
  int32_t luma_s[4];
  int32_t luma_b[3];
  // One byte per level, lowest byte for level 0; a zero byte means no texture pass.
  uint32_t luma_codes;
  int32_t chroma_a[4];
  int32_t chroma_s[4];
  int32_t chroma_b[3];
  uint32_t chroma_codes;
} FsLevelTable;

// Borrows the table; fsSmoothComponent owns and frees both after the last band.
typedef struct FsPlan {
  FsLevelTable* table;
  int32_t n;
  // Chroma levels; 0 limits the work to luma.
  int32_t m;
  int32_t mask_gain;
  int32_t variant1_mask;
  int32_t half_resolution;
  int32_t variant2_table;
} FsPlan;

// Band box in mask pixels, right and bottom exclusive once fsNextBand returns 1.
typedef struct FsBand {
  LiRect r;
  // Next row to scan; must start at the top of the region's box.
  int32_t cursor;
} FsBand;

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

#ifdef __cplusplus
}
#endif

#endif

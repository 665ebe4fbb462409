// The seed, growth and acceptance steps of the skin finders, shared with the
// other effect libraries that find skin the same way (whitening, spot
// cleaning): skin-coloured seeds on a grid inside an ellipse, regions grown
// from them by colour and nearness to the face centre, and the clustering
// pass that rescores the whole mask. Colours are packed 0x00YYUUVV.
#ifndef SKINSMOOTH_SKINFINDER_H
#define SKINSMOOTH_SKINFINDER_H

#include "common/LiMask.h"
#include "skinsmooth/SkinSmooth.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FS_MAX_SEEDS 256

typedef struct FsSeeds {
  int16_t* positions;  // x, y pairs
  uint32_t* colours;
  int32_t count;
} FsSeeds;

typedef struct FsRegionStats {
  int32_t n;
  int32_t touched;
  int32_t depth;
  int32_t rejected;
  int32_t mean_x;
  int32_t mean_y;
  uint32_t mean_colour;
} FsRegionStats;

// ((dY)^2 >> 5) + 2 (dU)^2 + 4 (dV)^2.
int32_t fsColourDist(uint32_t p, uint32_t q);
// 75 <= U <= 140, 128 <= V <= 189, Y >= 32 and U <= V.
int32_t fsInSkinBox(uint32_t colour);
int32_t fsSeedsAlloc(MemArena* arena, FsSeeds* seeds);
void fsSeedsFree(MemArena* arena, FsSeeds* seeds);

// Fills seeds from the grid of box (inset steps); 0 seeds and 0 when the box
// is too small for the grid, -1001 when no grid point is skin-coloured.
typedef int32_t (*FsSampler)(const LiImage* img, const LiRect* box, FsSeeds* seeds, int32_t inset);

uint32_t faceMaskMeanColour(const uint32_t* colours, int32_t n);
void liSortSeeds(FsSeeds* seeds, int32_t* costs);
int32_t fsRankSeeds(MemArena* arena, FsSeeds* seeds, uint32_t reference, LiPoint centre);
int32_t fsGrowRegions(MemArena* arena, const LiImage* img, LiMask* view, const FsSeeds* seeds, int32_t face_area,
                      const LiPoint* centre, uint32_t reference, int32_t r2x, int32_t r2y, int32_t grow);
int32_t faceMaskAcceptRegion(uint32_t reference, LiPoint centre, int32_t face_area, int32_t total,
                             const FsRegionStats* st);
void fsSkinScore(const LiImage* img, uint32_t colour, LiMask* mask, int32_t* count, int32_t* sum);
int32_t fsMaskPerimeter(const LiMask* mask, int32_t threshold);
void liMaskRemoveSmall(LiMask* mask, int32_t threshold, int32_t min_area, void* work, int32_t work_bytes);

// The region-growing finder face by face on a crop of 1.5 face sizes; grow 0
// fills each colour-chosen seed on its own (plain fill). Clears the mask and
// sets its box to the whole mask.
int32_t fsFindSkinGrow(MemArena* arena, const LiImage* img, const LiRect* rects, int32_t faces, int32_t dx,
                       int32_t dy, LiMask* mask, int32_t grow, const KeyPoints16* points, int32_t point_sets);

// The clustering finder over the whole image with the given seed sampler;
// key points (or null) damp the features of each face afterwards.
int32_t fsFindSkinClustersWith(MemArena* arena, const LiImage* img, const LiRect* rects, int32_t faces,
                               int32_t dx, int32_t dy, LiMask* mask, const KeyPoints16* points,
                               int32_t point_sets, FsSampler sampler);

#ifdef __cplusplus
}
#endif

#endif

// The skin finders of the smoothing library: seeds sampled in an ellipse
// inside each face, ranked by colour and distance, grown into scored regions
// of the work mask; the clustering finder that rescores the whole mask; and
// the damping of eyes, brows, nose base and mouth. Colours are 0x00YYUUVV.
#ifndef SKINSMOOTH_FINDER_FSFINDER_H
#define SKINSMOOTH_FINDER_FSFINDER_H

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

int32_t fsColourDist(uint32_t p, uint32_t q);
int32_t fsInSkinBox(uint32_t colour);
int32_t fsSeedsAlloc(MemArena* arena, FsSeeds* seeds);
void fsSeedsFree(MemArena* arena, FsSeeds* seeds);

int32_t fsSampleSeeds(const LiImage* img, const LiRect* box, FsSeeds* seeds, int32_t inset);
uint32_t faceMaskMeanColour(const uint32_t* colours, int32_t n);
void liSortSeeds(FsSeeds* seeds, int32_t* costs);
int32_t fsRankSeeds(MemArena* arena, FsSeeds* seeds, uint32_t reference, LiPoint centre);
int32_t fsSelectSeeds(MemArena* arena, uint32_t reference, FsSeeds* seeds, int32_t spacing);
int32_t fsGrowRegions(MemArena* arena, const LiImage* img, LiMask* view, const FsSeeds* seeds, int32_t face_area,
                      const LiPoint* centre, uint32_t reference, int32_t r2x, int32_t r2y, int32_t grow);
int32_t faceMaskAcceptRegion(uint32_t reference, LiPoint centre, int32_t face_area, int32_t total,
                             const FsRegionStats* st);
void fsSkinScore(const LiImage* img, uint32_t colour, LiMask* mask, int32_t* count, int32_t* sum);
int32_t fsMaskPerimeter(const LiMask* mask, int32_t threshold);
void liMaskRemoveSmall(LiMask* mask, int32_t threshold, int32_t min_area, void* work, int32_t work_bytes);
void fsExcludeFeatures(LiMask* mask, int32_t d, const KeyPoints16* k);

int32_t fsFindSkinGrow(MemArena* arena, const LiImage* img, const LiRect* rects, int32_t faces, int32_t dx,
                       int32_t dy, LiMask* mask, int32_t grow, const KeyPoints16* points, int32_t point_sets);
int32_t fsFindSkinClusters(MemArena* arena, const LiImage* img, const LiRect* rects, int32_t faces, int32_t dx,
                           int32_t dy, LiMask* mask, const KeyPoints16* points, int32_t point_sets);

#ifdef __cplusplus
}
#endif

#endif

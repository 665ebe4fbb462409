// The skin finders of the smoothing library: seeds sampled in an ellipse
// inside each face, ranked by colour and distance, grown into scored regions
// of the work mask; the clustering finder that rescores the whole mask; and
// the damping of eyes, brows, nose base and mouth. Colours are 0x00YYUUVV.
#ifndef SKINSMOOTH_FINDER_FSFINDER_H
#define SKINSMOOTH_FINDER_FSFINDER_H

#include "skinsmooth/SkinFinder.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t fsSampleSeeds(const LiImage* img, const LiRect* box, FsSeeds* seeds, int32_t inset);
int32_t fsSelectSeeds(MemArena* arena, uint32_t reference, FsSeeds* seeds, int32_t spacing);
void fsExcludeFeatures(LiMask* mask, int32_t d, const KeyPoints16* k);

int32_t fsFindSkinClusters(MemArena* arena, const LiImage* img, const LiRect* rects, int32_t faces, int32_t dx,
                           int32_t dy, LiMask* mask, const KeyPoints16* points, int32_t point_sets);

#ifdef __cplusplus
}
#endif

#endif

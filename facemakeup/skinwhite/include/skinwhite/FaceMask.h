// The skin region finder shared by whitening and spot cleaning: seeds on a
// grid inside an ellipse of each face rectangle, ranked by colour and
// distance, grown into a mask of skin likelihoods (64..255) at the working
// scale. Colours are packed 0x00YYUUVV.
#ifndef SKINWHITE_FACEMASK_H
#define SKINWHITE_FACEMASK_H

#include "skinsmooth/SkinFinder.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef FsSeeds FaceMaskSeeds;
typedef FsRegionStats FaceMaskRegionStats;

int32_t faceMaskSampleSeeds(const LiImage* work, const LiRect* rect, FaceMaskSeeds* out, int32_t margin);
int32_t faceMaskRankSeeds(MemArena* arena, FaceMaskSeeds* seeds, uint32_t mean, LiPoint centre);
int32_t faceMaskGrowRegions(MemArena* arena, const LiImage* work, LiMask* view, const FaceMaskSeeds* seeds,
                            int32_t area, LiPoint centre, uint32_t mean, int32_t r2);
// Raises the mask to the skin score against the colour; count and sum of the
// raised pixels.
void faceMaskScore(const LiImage* work, uint32_t colour, LiMask* mask, int32_t* count, int32_t* sum);

#ifdef __cplusplus
}
#endif

#endif

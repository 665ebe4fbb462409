// Spot repair: each spot of the final spot map is covered by the least
// textured free neighbouring cell, cloned over it at image resolution.
#ifndef SPOTCLEAN_REPAIR_SCREPAIR_H
#define SPOTCLEAN_REPAIR_SCREPAIR_H

#include "detect/ScDetect.h"

// Only a YUYV destination (narrowed to the union rectangle) is repaired;
// any other format gives 0 and changes nothing.
int32_t scRepairSpots(MemArena* arena, const LiImage* dst, const ScPlane& s, const uint16_t* g, int32_t g_pitch,
                      int32_t w, int32_t h, int32_t uw, int32_t uh, const ScCandidates& list);
// Spots (value) widened by a ks x ks window into the pixels of 255 or value.
int32_t scGrowSpots(MemArena* arena, const ScPlane& m2, int32_t w, int32_t h, int32_t ks, int32_t value);
// Clones the Wp x Hp source view over the centre cell of the 3Wp x 3Hp
// target view under the mask pixels equal to label.
int32_t scCloneSpot(MemArena* arena, const LiImage* u, int32_t wp, int32_t hp, const LiImage* v, const uint8_t* mask,
                    int32_t mask_pitch, int32_t label);

#endif

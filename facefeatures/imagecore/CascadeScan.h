// The steps of the cascade detection scan that its tests reach on their own:
// the walk over the scales and the grouping of the raw hits.
#ifndef FACEFEATURES_IMAGECORE_CASCADESCAN_H
#define FACEFEATURES_IMAGECORE_CASCADESCAN_H

#include "facefeatures/Cascade.h"

// The scales of one scan, by mode. ratio is (min(w, h) - 1) / W0.
struct CascadeScaleWalk {
  CascadeScaleWalk(int32_t mode, double factor, double ratio);
  // Moves to the next scale; false when the scan stops. found tells whether
  // the scan has hits so far (a scan without any rescans once in modes 0 and 1).
  bool Next(bool found);

  int32_t mode;
  double factor;
  double ratio;
  double scale;
  int32_t steps;  // mode 0: the number of scales above 2.0
  bool rescanned = false;
};

// Groups the raw hits of hits (emptied on the way) into result: classes of
// cascade_hit_equal, then (modes 1 to 3) merged entries joined by
// cascade_hit_close. merged is a scratch sequence; storage holds the labels.
void cascade_group_hits(MemArena* arena, CoreSeq* hits, CoreSeq* merged, CoreSeq* result, CoreStorage* storage,
                        int32_t mode);

#endif

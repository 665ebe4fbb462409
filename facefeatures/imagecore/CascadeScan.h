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

// The scan's flat copy of the scaled cascade: one record a classifier, stage
// after stage, with offsets into the integral image in place of the pointer
// chains of the loaded form. Filled again at every scale; evaluates exactly
// as cascade_run does.
struct CascadeScanNode {
  int32_t corner[3][4];  // top-left, top-right, bottom-left, bottom-right; zeros for no third rectangle
  int32_t weight[3];
  int32_t threshold;
  int64_t leaf[2];
};
int32_t cascade_scan_node_count(const Cascade* cascade);
// For the images and scale of the last cascade_set_images; stages before
// first_stage keep their records untouched.
void cascade_scan_fill(const Cascade* cascade, CascadeScanNode* nodes, int32_t first_stage);
// Whether the window is too flat to judge (what cascade_run reports as -1
// before any stage).
int cascade_window_flat(const Cascade* cascade, int32_t x, int32_t y);
int32_t cascade_scan_run(const Cascade* cascade, const CascadeScanNode* nodes, int32_t x, int32_t y,
                         int32_t first_stage);

#endif

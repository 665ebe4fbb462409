// The build steps of the iris locator, in the order it runs them, and the
// picture access they share.
#ifndef COLOURMAKEUP_IRIS_IRISSTEPS_H
#define COLOURMAKEUP_IRIS_IRISSTEPS_H

#include "colourmakeup/ZfmIris.h"

namespace zfm {

// A YUYV picture read with positions clamped to it.
struct YuyvReader {
  const uint8_t* data = nullptr;
  int32_t pitch = 0, width = 0, height = 0;
  bool Open(const LiImage* img);
  bool Inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  const uint8_t* Pair(int32_t x, int32_t y) const;  // Y0 U Y1 V of the pair holding (x, y), clamped
  int32_t Luma(int32_t x, int32_t y) const;
};

// Percentile levels of a 256-bin histogram over n samples: low is the last
// level whose running count x den stays below n x lo_num, high the last
// level past it whose count x den stays below n x hi_num.
void Percentiles(const int32_t* hist, int32_t n, int32_t den, int32_t lo_num, int32_t hi_num, int32_t* low,
                 int32_t* high);

int32_t BuildPatches(ZfmHandle* h, fcx_point c1, fcx_point c2);
int32_t BuildCircles(ZfmHandle* h);
int32_t BuildRegions(ZfmHandle* h);
int32_t RefineRegions(ZfmHandle* h);
// 0 or -1404; every check runs.
int32_t CheckIrises(ZfmHandle* h);

void ReleasePatches(ZfmHandle* h);
void ReleaseCircles(ZfmHandle* h);
void ReleaseRegions(ZfmHandle* h);

}  // namespace zfm

#endif

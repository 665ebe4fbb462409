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
  // Y0 U Y1 V of the pair holding (x, y), clamped; a lone last column (odd
  // width) uses the pair before it.
  const uint8_t* Pair(int32_t x, int32_t y) const {
    x = x < 0 ? 0 : x >= width ? width - 1 : x;
    y = y < 0 ? 0 : y >= height ? height - 1 : y;
    int32_t p = x / 2;
    if (2 * p + 1 >= width && p > 0) p -= 1;
    return data + static_cast<intptr_t>(y) * pitch + 4 * p;
  }
  int32_t Luma(int32_t x, int32_t y) const {
    x = x < 0 ? 0 : x >= width ? width - 1 : x;
    y = y < 0 ? 0 : y >= height ? height - 1 : y;
    return data[static_cast<intptr_t>(y) * pitch + 2 * x];
  }
  // Whether Pair and Luma of (x, y) need neither clamping nor the lone last
  // column; then PlainPair and PlainLuma give the same.
  bool Plain(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && y < height && x < (width & ~1); }
  const uint8_t* PlainPair(int32_t x, int32_t y) const {
    return data + static_cast<intptr_t>(y) * pitch + 4 * (x >> 1);
  }
  int32_t PlainLuma(int32_t x, int32_t y) const { return data[static_cast<intptr_t>(y) * pitch + 2 * x]; }
};

// Picture positions of the frame pixels (x0, y), (x0 + 1, y), ... as
// ZFM_FromEyeFrame gives them, stepped along the row.
struct FrameRow {
  const ZfmEyeFrame* f;
  int64_t ax, ay;
  int32_t x, y;  // frame position
  bool exact;
  FrameRow(const ZfmEyeFrame* frame, int32_t x0, int32_t y0)
      : f(frame),
        ax(int64_t{x0} * frame->cos - int64_t{y0} * frame->sin + 32768),
        ay(int64_t{x0} * frame->sin + int64_t{y0} * frame->cos + 32768),
        x(x0),
        y(y0),
        exact(frame->scale == 65536) {}
  fcx_point At() const {
    return exact ? fcx_point{static_cast<int32_t>(ax >> 16), static_cast<int32_t>(ay >> 16)} : ZFM_FromEyeFrame(f, x, y);
  }
  void Next() {
    ax += f->cos;
    ay += f->sin;
    ++x;
  }
  // Whether the next n positions (this one included) all read plainly: with
  // an exact frame they step linearly, so the two ends tell.
  bool AllPlain(const YuyvReader& pic, int32_t n) const {
    if (!exact || n <= 0) return false;
    const int64_t bx = ax + int64_t{n - 1} * f->cos, by = ay + int64_t{n - 1} * f->sin;
    return pic.Plain(static_cast<int32_t>(ax >> 16), static_cast<int32_t>(ay >> 16)) &&
           pic.Plain(static_cast<int32_t>(bx >> 16), static_cast<int32_t>(by >> 16));
  }
};

// Percentile levels of a 256-bin histogram over n samples: low is the last
// level whose running count x den stays below n x lo_num, high the last
// level past it whose count x den stays below n x hi_num.
void Percentiles(const int32_t* hist, int32_t n, int32_t den, int32_t lo_num, int32_t hi_num, int32_t* low,
                 int32_t* high);

// The luma of n 0x00RRGGBB words: (9798 R + 19235 G + 3736 B + 16384) >> 15.
void LumaRow(const uint32_t* rgb, int32_t* luma, int32_t n);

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

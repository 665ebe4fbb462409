// Turning between a face's upright frame and the picture: the frame turned
// by the face's roll (cosine c and sine s, as floats) and centred on the
// picture. The warps' results depend on these roundings to the bit.
#pragma once

#include <cmath>
#include <cstdint>

#include "facewarp/FaceWarp.h"

namespace zfw {

struct IntBox {
  int32_t left, top, right, bottom;
};

// The box of the corners of a w x h rectangle at the origin, turned forward
// (x' = c·x − s·y, y' = s·x + c·y) or back, each coordinate floored.
inline IntBox TurnedCornersBox(float c, float s, int32_t w, int32_t h, bool back) {
  const float xs[4] = {0.f, float(w), 0.f, float(w)};
  const float ys[4] = {0.f, 0.f, float(h), float(h)};
  IntBox box{};
  for (int k = 0; k < 4; ++k) {
    const int32_t x = back ? static_cast<int32_t>(std::floor(c * xs[k] + s * ys[k]))
                           : static_cast<int32_t>(std::floor(c * xs[k] - s * ys[k]));
    const int32_t y = back ? static_cast<int32_t>(std::floor(-s * xs[k] + c * ys[k]))
                           : static_cast<int32_t>(std::floor(s * xs[k] + c * ys[k]));
    if (k == 0 || x < box.left) box.left = x;
    if (k == 0 || y < box.top) box.top = y;
    if (k == 0 || x > box.right) box.right = x;
    if (k == 0 || y > box.bottom) box.bottom = y;
  }
  return box;
}

// The offset from the turned frame to the W x H picture it is centred on.
inline void TurnedFrameOffset(float c, float s, int32_t frameW, int32_t frameH, int32_t W, int32_t H, int32_t& ox,
                              int32_t& oy) {
  const IntBox b = TurnedCornersBox(c, s, frameW, frameH, false);
  ox = b.left + (b.right - b.left - W) / 2;
  oy = b.top + (b.bottom - b.top - H) / 2;
}

// The frame points (cx, cy) turned into the picture, less the offset and
// rounded, into `corner`; their box as the scans use it (left and top at
// least 0, right and bottom past the picture pulled to its last pixel).
inline IntBox TurnedCorners(float c, float s, const float cx[4], const float cy[4], int32_t ox, int32_t oy, int32_t W,
                            int32_t H, fcx_point corner[4]) {
  IntBox box{};
  for (int k = 0; k < 4; ++k) {
    corner[k].x = static_cast<int32_t>(std::floor(c * cx[k] - s * cy[k] + 0.5)) - ox;
    corner[k].y = static_cast<int32_t>(std::floor(s * cx[k] + c * cy[k] + 0.5)) - oy;
    if (k == 0 || corner[k].x < box.left) box.left = corner[k].x;
    if (k == 0 || corner[k].x > box.right) box.right = corner[k].x;
    if (k == 0 || corner[k].y < box.top) box.top = corner[k].y;
    if (k == 0 || corner[k].y > box.bottom) box.bottom = corner[k].y;
  }
  if (box.left < 0) box.left = 0;
  if (box.top < 0) box.top = 0;
  if (box.right > W) box.right = W - 1;
  if (box.bottom > H) box.bottom = H - 1;
  return box;
}

}  // namespace zfw

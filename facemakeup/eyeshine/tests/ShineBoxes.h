// The two eye boxes the eye-shine library derives from a face rectangle and
// the eye contour landmarks (39-50 and 51-62 of the 95), written out again
// from their description so that tests can check what changed.
#ifndef EYESHINE_TESTS_SHINEBOXES_H
#define EYESHINE_TESTS_SHINEBOXES_H

#include <algorithm>
#include <vector>

#include "common/LiImage.h"
#include "facefeatures/FcxTypes.h"

namespace estest {

inline std::vector<LiRect> EyeBoxes(const std::vector<fcx_point>& lm, const LiRect& face) {
  const LiRect r{(face.left + 3) & ~3, (face.top + 3) & ~3, face.right & ~3, face.bottom & ~3};
  const int e = (std::min(r.right - r.left, r.bottom - r.top) / 32 + 3) & ~3;
  std::vector<LiRect> out;
  for (int first : {39, 51}) {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -x0, y1 = -y0;
    for (int i = first; i < first + 12; i += 3) {
      x0 = std::min(x0, lm[i].x);
      y0 = std::min(y0, lm[i].y);
      x1 = std::max(x1, lm[i].x);
      y1 = std::max(y1, lm[i].y);
    }
    out.push_back(LiRect{std::max(r.left, (x0 & ~3) - e), std::max(r.top, (y0 & ~3) - e),
                         std::min(r.right, ((x1 + 3) & ~3) + e), std::min(r.bottom, ((y1 + 3) & ~3) + e)});
  }
  return out;
}

// Pixels (luma or chroma) that differ outside every box.
inline int ChangedOutside(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h,
                          const std::vector<LiRect>& boxes) {
  int n = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool inside = false;
      for (const LiRect& r : boxes) inside |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      const size_t k = size_t(y) * 2 * w + 2 * x;
      if (!inside && (a[k] != b[k] || a[k + 1] != b[k + 1])) ++n;
    }
  return n;
}

}  // namespace estest

#endif

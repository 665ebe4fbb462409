/*
 * Converts between marker positions on a bar and levels on a 0 to 255 scale, and keeps two dragged
 * markers a gap apart. The results depend on the arguments alone.
 */
#include "edit/EditRules.h"

#include <algorithm>

namespace edit {

double LeftMarkerPosition(double pointer, double barLeft, int32_t start, double other) {
  if (pointer <= barLeft) return start;
  return std::min(start + (pointer - barLeft), other - kMarkerGap);
}

double RightMarkerPosition(double pointer, double barRight, int32_t start, double other) {
  if (pointer >= barRight) return start;
  return std::max(start + (pointer - barRight), other + kMarkerGap);
}

void LevelsFromMarkers(int32_t left, int32_t right, int32_t startLeft, int32_t startRight, int32_t* low,
                       int32_t* high) {
  // Positions are scaled in 64 bits and the result drops its fraction: from 0 to 510, a marker at
  // 101 gives 50.
  const int64_t span = int64_t{startRight} - startLeft;
  if (span == 0) {
    *low = 0;
    *high = 255;
    return;
  }
  *low = static_cast<int32_t>((int64_t{left} - startLeft) * 255 / span);
  *high = static_cast<int32_t>((int64_t{right} - startLeft) * 255 / span);
}

double MarkerForLevel(int32_t level, int32_t startLeft, int32_t startRight) {
  return startLeft + static_cast<double>(level) * (int64_t{startRight} - startLeft) / 255.0;
}

void LevelsShownForAutomatic(const int lows[3], const int highs[3], int32_t* low, int32_t* high) {
  *low = 255;
  *high = 0;
  for (int channel = 0; channel < 3; ++channel) {
    // A channel without spread has no say: lows 10, 20, 200 with highs 240, 230, 200 show 10 and
    // 240.
    if (lows[channel] >= highs[channel]) continue;
    *low = std::min<int32_t>(*low, lows[channel]);
    *high = std::max<int32_t>(*high, highs[channel]);
  }
  if (*low >= *high) {
    *low = 0;
    *high = 255;
  }
}

}  // namespace edit

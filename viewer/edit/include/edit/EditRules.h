// The edit panel's window-free rules: where a dragged level marker goes, the
// levels its position stands for, and which adjustment calls a set of
// slider values needs.
#pragma once

#include <cstdint>

namespace edit {

// The closest two level markers may come, in layout units.
inline constexpr int kMarkerGap = 15;

// The adjustment values in the order the panel keeps them.
struct Adjustments {
  int32_t levelLow = 0, levelHigh = 255, brightness = 0, contrast = 0, saturation = 0, sharpness = 0;
  bool LevelsNeutral() const { return levelLow == 0 && levelHigh == 255; }
  bool operator==(const Adjustments&) const = default;
};

// The new left position of a dragged marker. `pointer` is the pointer's x,
// `barLeft`/`barRight` the bar's ends, in the same coordinates; `start` is
// the marker's start position and `other` the other marker's position. The
// left marker snaps back to its start at or left of the bar's left end and
// otherwise follows the pointer, but stays kMarkerGap before the other; the
// right marker mirrors that from the bar's right end.
double LeftMarkerPosition(double pointer, double barLeft, int32_t start, double other);
double RightMarkerPosition(double pointer, double barRight, int32_t start, double other);

// Levels from the markers' positions: (x - startLeft) × 255 ÷ (startRight -
// startLeft), integer arithmetic, truncated. Markers sharing one start
// position give the neutral 0 and 255.
void LevelsFromMarkers(int32_t left, int32_t right, int32_t startLeft, int32_t startRight, int32_t* low,
                       int32_t* high);

// Where a marker stands for `level` (the inverse of LevelsFromMarkers: 0 at
// the left marker's start, 255 at the right one's).
double MarkerForLevel(int32_t level, int32_t startLeft, int32_t startRight);

// The one pair of levels that shows what automatic levels did to the three
// channels: the lowest of their black points and the highest of their white
// points, a channel left as it was (low not below high) not counting;
// neutral when none was stretched.
void LevelsShownForAutomatic(const int lows[3], const int highs[3], int32_t* low, int32_t* high);

// The stride of a 24-bit row of `width` pixels, padded to 4 bytes.
inline int32_t Stride24(int32_t width) { return ((width * 24 + 31) / 32) * 4; }

}  // namespace edit

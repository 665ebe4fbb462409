#include <gtest/gtest.h>

#include "edit/EditRules.h"

namespace edit {
namespace {

// Bar from 20 to 220; the markers start at 15 and 215.
TEST(EditRules, MarkersFollowThePointerWithinTheirRange) {
  struct Case {
    double pointer, other, want;
  };
  // Left marker: snaps back at or past the bar's left end, stops 15 before the other.
  for (const Case& c : {Case{20, 215, 15}, Case{-40, 215, 15}, Case{70, 215, 65}, Case{300, 215, 200},
                        Case{300, 120, 105}, Case{21, 215, 16}})
    EXPECT_EQ(LeftMarkerPosition(c.pointer, 20, 15, c.other), c.want) << "left marker, pointer " << c.pointer;
  // Right marker mirrors it from the right end.
  for (const Case& c : {Case{220, 15, 215}, Case{500, 15, 215}, Case{170, 15, 165}, Case{-100, 15, 30},
                        Case{-100, 90, 105}, Case{219, 15, 214}})
    EXPECT_EQ(RightMarkerPosition(c.pointer, 220, 215, c.other), c.want) << "right marker, pointer " << c.pointer;
}

TEST(EditRules, LevelsFromMarkerPositions) {
  struct Case {
    int32_t left, right, startLeft, startRight, low, high;
  };
  for (const Case& c : {Case{15, 215, 15, 215, 0, 255}, Case{65, 215, 15, 215, 63, 255},  // 50 × 255 / 200 = 63.75
                        Case{15, 165, 15, 215, 0, 191},   // 150 × 255 / 200 = 191.25
                        Case{16, 214, 15, 215, 1, 253},   // truncated, not rounded
                        Case{40, 90, 30, 30, 0, 255}}) {  // one start position: neutral
    int32_t low = -1, high = -1;
    LevelsFromMarkers(c.left, c.right, c.startLeft, c.startRight, &low, &high);
    EXPECT_EQ(low, c.low) << c.left << " " << c.right;
    EXPECT_EQ(high, c.high) << c.left << " " << c.right;
  }
}

TEST(EditRules, AMarkerStandsWhereItsLevelIs) {
  // Bar as above: 0 at the left start, 255 at the right one, and back again.
  for (auto [level, x] : {std::pair{0, 15.0}, {255, 215.0}, {51, 55.0}, {130, 15 + 130 * 200 / 255.0}})
    EXPECT_DOUBLE_EQ(MarkerForLevel(level, 15, 215), x) << level;
  for (int32_t level = 0; level <= 255; ++level) {
    int32_t low = -1, high = -1;
    const double x = MarkerForLevel(level, 15, 270);  // a span of 255: whole positions
    LevelsFromMarkers(static_cast<int32_t>(x), static_cast<int32_t>(x), 15, 270, &low, &high);
    EXPECT_EQ(low, level);
  }
}

TEST(EditRules, AutomaticLevelsShowTheWidestStretchOfTheChannels) {
  struct Case {
    int lows[3], highs[3];
    int32_t low, high;
  };
  for (const Case& c : {Case{{20, 30, 40}, {200, 220, 210}, 20, 220},
                        Case{{100, 100, 100}, {150, 150, 150}, 100, 150},
                        Case{{90, 30, 60}, {90, 240, 60}, 30, 240},    // a flat channel does not count
                        Case{{255, 255, 255}, {0, 0, 0}, 0, 255}}) {  // nothing stretched: neutral
    int32_t low = -1, high = -1;
    LevelsShownForAutomatic(c.lows, c.highs, &low, &high);
    EXPECT_EQ(low, c.low);
    EXPECT_EQ(high, c.high);
  }
}

TEST(EditRules, StrideIsPaddedToFourBytes) {
  for (auto [w, s] : {std::pair{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {6000, 18000}}) EXPECT_EQ(Stride24(w), s);
}

}  // namespace
}  // namespace edit

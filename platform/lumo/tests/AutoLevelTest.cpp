/*
 * Checks lmxAutoLevel on pictures one pixel high, so that input and result can be compared by
 * index. The tests that level a picture build its channels as lists, interleave them with
 * Channels, pass the row through Leveled and take single channels out again with Channel. Leveled
 * also checks on every run that the source layer keeps its pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/lumo/Lumo.h"

namespace {

// A w×1 layer whose blue, green and red bytes come from the three lists.
struct Rows {
  std::vector<uint8_t> bgr;
  int width = 0;
};

// The width comes from b alone, so g and r must be at least as long.
Rows Channels(const std::vector<uint8_t>& b, const std::vector<uint8_t>& g, const std::vector<uint8_t>& r) {
  Rows rows;
  rows.width = static_cast<int>(b.size());
  for (size_t i = 0; i < b.size(); ++i) rows.bgr.insert(rows.bgr.end(), {b[i], g[i], r[i]});
  return rows;
}

// Both layers are destroyed here. When no result layer comes back, the caller gets zeros of the
// same length, so indexing stays valid.
std::vector<uint8_t> Leveled(const Rows& in) {
  void* layer = lumoCreateLayer(LumoRect{0, 0, in.width, 1}, 0);
  EXPECT_NE(layer, nullptr);
  EXPECT_EQ(lumoSetLayerBits(in.bgr.data(), layer, LumoRect{0, 0, in.width, 1}, in.width * 3, -1), 0);
  void* out = lmxAutoLevel(layer, 0, 0);
  EXPECT_NE(out, nullptr);
  std::vector<uint8_t> bits(in.bgr.size());
  if (out) {
    EXPECT_EQ(lumoGetLayerBits(bits.data(), out, LumoRect{0, 0, in.width, 1}, in.width * 3), 0);
  }
  std::vector<uint8_t> source(in.bgr.size());
  lumoGetLayerBits(source.data(), layer, LumoRect{0, 0, in.width, 1}, in.width * 3);
  EXPECT_EQ(source, in.bgr) << "the source layer stays as it was";
  lumoDestroyLayer(out);
  lumoDestroyLayer(layer);
  return bits;
}

// count must be at least 2, as the step divides by count - 1. Division truncates: Ramp(100, 150,
// 1000)[500] is 100 + 25000 / 999 = 125, and 150 appears only at the very last index.
std::vector<uint8_t> Ramp(int from, int to, int count) {
  std::vector<uint8_t> v(count);
  for (int i = 0; i < count; ++i) v[i] = static_cast<uint8_t>(from + (to - from) * i / (count - 1));
  return v;
}

std::vector<uint8_t> Channel(const std::vector<uint8_t>& bgr, int c) {
  std::vector<uint8_t> v;
  for (size_t i = c; i < bgr.size(); i += 3) v.push_back(bgr[i]);
  return v;
}

TEST(AutoLevel, StretchesEachChannelBetweenItsOwnEnds) {
  // Three channels with different ranges each span 0..255 afterwards.
  const Rows in = Channels(Ramp(100, 150, 1000), Ramp(20, 60, 1000), Ramp(0, 255, 1000));
  const std::vector<uint8_t> out = Leveled(in);
  for (int c = 0; c < 3; ++c) {
    const std::vector<uint8_t> v = Channel(out, c);
    EXPECT_LE(*std::min_element(v.begin(), v.end()), 2) << "channel " << c;
    EXPECT_GE(*std::max_element(v.begin(), v.end()), 253) << "channel " << c;
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << "the order of values is kept, channel " << c;
  }
  // The middle of 100..150 lands in the middle.
  EXPECT_NEAR(Channel(out, 0)[500], 128, 4);
}

// Index 4 holds 100 and index 995 holds 149, the ends left once the fills are ignored. Index 500
// holds 125, which lands at 25 * 255 / 49, about 130, within the tolerance of 4.
TEST(AutoLevel, IgnoresTheOutermostHalfPercentAtEachEnd) {
  // 1000 pixels: 4 (below 0.5 %) at 0 and 4 at 255, the rest 100..150.
  std::vector<uint8_t> v = Ramp(100, 150, 1000);
  std::fill(v.begin(), v.begin() + 4, 0);
  std::fill(v.end() - 4, v.end(), 255);
  const std::vector<uint8_t> out = Channel(Leveled(Channels(v, v, v)), 1);
  EXPECT_EQ(out[4], 0) << "the first value past the clipped ones is the new black";
  EXPECT_EQ(out[995], 255);
  EXPECT_NEAR(out[500], 128, 4);
}

TEST(AutoLevel, FlatChannelStaysAsItIs) {
  const Rows in = Channels(std::vector<uint8_t>(50, 77), Ramp(0, 255, 50), std::vector<uint8_t>(50, 0));
  const std::vector<uint8_t> out = Leveled(in);
  EXPECT_EQ(Channel(out, 0), std::vector<uint8_t>(50, 77));
  EXPECT_EQ(Channel(out, 2), std::vector<uint8_t>(50, 0));
  EXPECT_EQ(Channel(out, 1), Ramp(0, 255, 50)) << "a channel already at full range keeps its values";
}

TEST(AutoLevel, NoLayerGivesNothing) { EXPECT_EQ(lmxAutoLevel(nullptr, 0, 0), nullptr); }

}  // namespace

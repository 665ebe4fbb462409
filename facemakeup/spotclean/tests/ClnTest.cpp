/*
 * Exercises the seamless clone through its C interface on small synthetic images whose results can
 * be worked out by hand. Most cases go through one helper that builds a context, sets source and
 * mask, clones in place and destroys the context; the YUYV and refusal cases drive the context
 * themselves. Where the solver's rounding may show, comparisons allow a small tolerance; elsewhere
 * they are exact.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "spotclean/SeamlessClone.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace cln_test {
namespace {

// The record only points at data, so the pixels must outlive it.
LiImage Record(int32_t w, int32_t h, intptr_t format, int32_t pitch, uint8_t* data) {
  LiImage r{};
  r.width = w;
  r.height = h;
  r.format = format;
  r.pitch = pitch;
  r.data = reinterpret_cast<intptr_t>(data);
  return r;
}

// A one-byte-per-pixel image without row padding: the pitch is the width.
struct Grey {
  Grey(int32_t w, int32_t h, uint8_t v) : w(w), h(h), px(size_t(w) * h, v) {}
  uint8_t& at(int32_t x, int32_t y) { return px[size_t(y) * w + x]; }
  LiImage record(intptr_t index = 1) { return Record(w, h, index, w, px.data()); }
  int32_t w, h;
  std::vector<uint8_t> px;
};

// Clones source under mask into target at (x, y), in place.
int32_t Clone(Grey& target, Grey& source, Grey& mask, int32_t x, int32_t y) {
  ClnContext* c = nullptr;
  // The fatal ASSERT macros need a function returning void, so this helper uses EXPECT and hands
  // the clone's code back to the caller.
  EXPECT_EQ(0, clnCreate(nullptr, 0, &c));
  LiImage s = source.record(), m = mask.record(), t = target.record();
  EXPECT_EQ(0, clnSetSource(c, &s));
  EXPECT_EQ(0, clnSetMask(c, &m));
  const int32_t rc = clnClone(c, &t, x, y, &t);
  clnDestroy(c);
  return rc;
}

// A region of one pixel has only boundary neighbours, and a 1 x 1 source has no gradient to add,
// so the source value must not matter. The mean is cut to a whole number: 0, 0, 255 and 255 give
// 510 / 4 = 127.
TEST(SeamlessClone, ASinglePixelBecomesTheMeanOfItsFourNeighbours) {
  const struct {
    uint8_t up, left, right, down, source;
  } cases[] = {{10, 20, 30, 40, 200}, {100, 100, 100, 100, 0}, {0, 0, 255, 255, 77}, {3, 5, 7, 9, 255}};
  for (const auto& c : cases) {
    Grey target(5, 5, 50), source(1, 1, c.source), mask(1, 1, 128);
    target.at(2, 1) = c.up;
    target.at(1, 2) = c.left;
    target.at(3, 2) = c.right;
    target.at(2, 3) = c.down;
    ASSERT_EQ(0, Clone(target, source, mask, 2, 2));
    EXPECT_EQ((c.up + c.left + c.right + c.down) / 4, target.at(2, 2)) << int(c.source);
    EXPECT_EQ(c.up, target.at(2, 1));
  }
}

TEST(SeamlessClone, ASourceEqualToTheTargetChangesNothingBeyondOne) {
  Grey target(40, 30, 0);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) target.at(x, y) = uint8_t(90 + x / 3 + y / 4);
  Grey source(12, 9, 0), mask(12, 9, 0);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      // The patch is taken from (14, 10) and cloned back to the same place, so its gradients
      // already agree with the surroundings and only rounding can move a pixel.
      source.at(x, y) = target.at(14 + x, 10 + y);
      if ((x - 6) * (x - 6) + (y - 4) * (y - 4) * 2 < 30) mask.at(x, y) = 128;
    }
  const Grey before = target;
  ASSERT_EQ(0, Clone(target, source, mask, 14, 10));
  for (size_t i = 0; i < before.px.size(); ++i) EXPECT_LE(std::abs(before.px[i] - target.px[i]), 1) << i;
}

TEST(SeamlessClone, KeepsTheSourceDetailAtTheTargetLevel) {
  Grey target(30, 30, 180), source(10, 10, 60), mask(10, 10, 0);
  // Source (5, 5) lands on target (15, 15). With a flat source around it and a flat boundary of
  // 180, the ideal result there is 180 + (100 - 60) = 220; the test asks only for a clear rise.
  source.at(5, 5) = 100;  // a bright dot in a dark source
  for (int32_t y = 2; y < 9; ++y)
    for (int32_t x = 2; x < 9; ++x) mask.at(x, y) = 128;
  ASSERT_EQ(0, Clone(target, source, mask, 10, 10));
  // The level follows the target, the dot stands out by about its contrast.
  EXPECT_NEAR(180, target.at(13, 13), 3);
  EXPECT_GT(target.at(15, 15), target.at(13, 13) + 20);
  EXPECT_EQ(180, target.at(11, 11));  // outside the mask
}

// The regions span source columns 2 to 7 and 18 to 25, so neither supplies boundary pixels to the
// other and the results must agree byte for byte.
TEST(SeamlessClone, TwoRegionsAreSolvedAsIfClonedOneAfterTheOther) {
  Grey target(40, 20, 0);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 40; ++x) target.at(x, y) = uint8_t((x * 37 + y * 11) % 200 + 20);
  Grey source(30, 10, 0), both(30, 10, 0), first(30, 10, 0), second(30, 10, 0);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 30; ++x) source.at(x, y) = uint8_t((x * 13 + y * 29) % 180 + 40);
  for (int32_t y = 2; y < 7; ++y)
    for (int32_t x = 2; x < 8; ++x) both.at(x, y) = first.at(x, y) = 128;
  for (int32_t y = 3; y < 9; ++y)
    for (int32_t x = 18; x < 26; ++x) both.at(x, y) = second.at(x, y) = 128;
  Grey together = target, apart = target;
  ASSERT_EQ(0, Clone(together, source, both, 5, 4));
  ASSERT_EQ(0, Clone(apart, source, first, 5, 4));
  ASSERT_EQ(0, Clone(apart, source, second, 5, 4));
  EXPECT_EQ(apart.px, together.px);
  // Without this, a clone that did nothing in either run would pass.
  EXPECT_NE(target.px, together.px);
}

TEST(SeamlessClone, ARegionAtTheOutputEdgeTakesTheNearestPixelsBeyondIt) {
  Grey target(8, 8, 120), source(3, 3, 30), mask(3, 3, 128);
  ASSERT_EQ(0, Clone(target, source, mask, 0, 0));
  // Every boundary value is 120, inside and (by the nearest pixel) outside.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_NEAR(120, target.at(x, y), 1) << x << "," << y;
  Grey corner(8, 8, 120);
  // Only the region's top-left 2 x 2 pixels fall inside the 8 x 8 output.
  ASSERT_EQ(0, Clone(corner, source, mask, 6, 6));  // partly beyond the output
  EXPECT_NEAR(120, corner.at(7, 7), 1);
}

// The three channels start from different levels, both in source (40, 90, 200) and target (150,
// 110, 160), so solving one against another's boundary would miss the tolerance of 1. The paste
// column 6 is even, which lines the source's pixel pairs up with the target's.
TEST(SeamlessClone, YuyvChannelsAreSolvedOnTheirOwn) {
  const int32_t w = 16, h = 8;
  std::vector<uint8_t> t(size_t(2 * w) * h), s(size_t(2 * 4) * 4);
  for (size_t i = 0; i < t.size(); i += 4) {
    t[i] = t[i + 2] = 150;
    t[i + 1] = 110;
    t[i + 3] = 160;
  }
  for (size_t i = 0; i < s.size(); i += 4) {
    s[i] = s[i + 2] = 40;
    s[i + 1] = 90;
    s[i + 3] = 200;
  }
  std::vector<uint8_t> m(4 * 4, 128);
  ClnContext* c = nullptr;
  ASSERT_EQ(0, clnCreate(nullptr, 0, &c));
  LiImage src = Record(4, 4, 6, 8, s.data()), mask = Record(4, 4, 1, 4, m.data()), tgt = Record(w, h, 6, 2 * w, t.data());
  clnSetSource(c, &src);
  clnSetMask(c, &mask);
  ASSERT_EQ(0, clnClone(c, &tgt, 6, 2, &tgt));
  clnDestroy(c);
  // A flat source over a flat target keeps the target's values in each channel.
  for (size_t i = 0; i < t.size(); i += 4) {
    EXPECT_NEAR(150, t[i], 1);
    EXPECT_NEAR(110, t[i + 1], 1);
    EXPECT_NEAR(160, t[i + 3], 1);
  }
}

TEST(SeamlessClone, RefusedCallsWriteNothing) {
  Grey target(10, 10, 5), out(12, 10, 9), source(2, 2, 1), mask(2, 2, 128);
  ClnContext* c = nullptr;
  ASSERT_EQ(0, clnCreate(nullptr, 0, &c));
  LiImage s = source.record(), m = mask.record(), t = target.record(), o = out.record();
  EXPECT_EQ(-2, clnClone(c, &t, 1, 1, &t));  // no source or mask yet
  clnSetSource(c, &s);
  clnSetMask(c, &m);
  EXPECT_EQ(-102, clnClone(c, &t, 1, 1, &o));
  // This record claims 30 bytes a row over a buffer of 120 bytes in all, so the call has to be
  // refused on the format before any pixel is touched.
  LiImage bgr = Record(10, 10, 2, 30, out.px.data());
  EXPECT_EQ(-101, clnClone(c, &t, 1, 1, &bgr));
  EXPECT_EQ(-2, clnClone(c, &t, 1, 1, nullptr));
  EXPECT_EQ(-2, clnClone(nullptr, &t, 1, 1, &t));
  // The size and format refusals were both aimed at this buffer, so one check covers them.
  EXPECT_EQ(std::vector<uint8_t>(out.px.size(), 9), out.px);
  clnDestroy(c);
  clnDestroy(nullptr);
  EXPECT_EQ(-2, clnSetSource(nullptr, &s));
}

}  // namespace
}  // namespace cln_test

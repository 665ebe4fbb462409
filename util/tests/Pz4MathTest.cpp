/*
 * Checks plane geometry, zoom animation, rectangle arithmetic and lockable memory blocks against
 * results worked out by hand. The geometry cases compare within a small tolerance, while
 * rectangles must match exactly and are compared through one small helper. Several cases reuse an
 * output that still holds an earlier result, so they also show that a call replaces what was
 * there. The memory case is one sequence in which each lock and unlock depends on the count left
 * by the steps before it.
 */
#include "util/Pz4Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "util/Pz4Mem.h"

namespace {

// Leans on Zen_EqualRect, itself one of the functions under test, and accepts exactly 1 as equal.
bool Same(const RECT& a, const RECT& b) { return Zen_EqualRect(&a, &b) == 1; }

TEST(Pz4MathTest, PointsAndLines) {
  // The 3-4-5 triangle gives a whole distance, so truncation can't hide an error here; the next
  // case has a root of about 1.41 and must come out as 1.
  EXPECT_EQ(Pz4Math::CalPointDistance({0, 0}, {3, 4}), 5);
  EXPECT_EQ(Pz4Math::CalPointDistance({0, 0}, {1, 1}), 1);  // truncated
  EXPECT_NEAR(Pz4Math::CalLineAngle({0, 0}, {0, 5}), std::numbers::pi / 2, 1e-12);
  EXPECT_NEAR(Pz4Math::CalLinesAngle({0, 0}, {1, 0}, {0, 0}, {0, 1}), std::numbers::pi / 2, 1e-12);
  // Projection of p->b (length 5) onto the direction p->a (the x axis): 3.
  EXPECT_NEAR(Pz4Math::CalPt2LineDistance({0, 0}, {10, 0}, {3, 4}), 3.0, 1e-9);
}

TEST(Pz4MathTest, ZoomAnimation) {
  // The leftover entry shows that the vector is emptied even when start and end are equal and
  // there is nothing to animate.
  std::vector<RECT> frames = {RECT{1, 1, 2, 2}};
  const RECT square{0, 0, 10, 10};
  Pz4Math::CalRect2RectAnimate(square, square, frames);
  EXPECT_TRUE(frames.empty());
  // A start of zero width gives no frames either.
  Pz4Math::CalRect2RectAnimate(RECT{0, 0, 0, 10}, square, frames);
  EXPECT_TRUE(frames.empty());

  // Eleven frames are both ends and nine steps between them, so index 5 is the exact middle. The
  // centre goes from (5, 5) to (120, 70) and the side from 10 to 40.
  const RECT to{100, 50, 140, 90};
  Pz4Math::CalRect2RectAnimate(square, to, frames);
  ASSERT_EQ(frames.size(), 11u);
  EXPECT_TRUE(Same(frames.front(), square));
  EXPECT_TRUE(Same(frames.back(), to));
  // Halfway: centre (62.5, 37.5) and size 25 x 25.
  EXPECT_TRUE(Same(frames[5], RECT{50, 25, 75, 50}));
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i].left, frames[i - 1].left);

  // Tiny moves repeat rectangles: the repeats are skipped.
  Pz4Math::CalRect2RectAnimate(RECT{0, 0, 10, 10}, RECT{0, 0, 11, 10}, frames);
  EXPECT_LT(frames.size(), 11u);
  // The loop stops before the last frame, so the end rectangle may equal the one before it.
  for (size_t i = 1; i + 1 < frames.size(); ++i) EXPECT_FALSE(Same(frames[i], frames[i - 1]));
}

TEST(Pz4MathTest, ZoomRatio) {
  const double pi = std::numbers::pi;
  // The wanted ratio is the larger of the two side ratios at right angles: 200 x 50 in a 100 x 100
  // frame gives max(2, 0.5) = 2, and a quarter turn only swaps the sides. With minimums of 300 x
  // 100 the width counts as 300, which gives 3.
  struct Case {
    double angle, fw, fh, w, h, mw, mh, want;
  } cases[] = {
      {0, 100, 100, 200, 50, 0, 0, 2},
      {pi / 2, 100, 100, 200, 50, 0, 0, 2},
      {-pi / 2, 100, 100, 200, 50, 0, 0, 2},
      {pi, 100, 100, 200, 50, 0, 0, 2},
      {0.001, 100, 100, 200, 50, 0, 0, 2},               // within a quarter degree of 0
      {0, 100, 100, 50, 50, 300, 100, 3},                 // minimums count
      {0, 100, 100, 0.5, 50, 0, 0, 1},                    // a size below 1
      {std::atan2(50.0, 200.0), 100, 100, 200, 50, 0, 0, std::hypot(200.0, 50.0) / 100},  // the diagonal
      {pi / 4, 100, 100, 100, 100, 0, 0, std::hypot(100.0, 100.0) / 100},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(Pz4Math::CalZoomRatio(c.angle, c.fw, c.fh, c.w, c.h, c.mw, c.mh), c.want, 1e-9) << c.angle;
  // Elsewhere the turned box: 30 degrees. Without minimums the picture's own
  // size is the least, so the 200 x 50 one stays at 2.
  const double a = pi / 6;
  // At 30 degrees a square of 100 needs a box of 86.6 + 50 = 136.6 per side, a ratio of about
  // 1.366.
  EXPECT_NEAR(Pz4Math::CalZoomRatio(a, 100, 100, 100, 100, 0, 0), std::cos(a) + std::sin(a), 1e-9);
  EXPECT_NEAR(Pz4Math::CalZoomRatio(a, 100, 100, 200, 50, 0, 0), 2, 1e-9);
  // The turned box is 173.2 + 25 = 198.2 wide, a ratio of about 1.982. Minimums of 1 x 1 let this
  // value through, where the line above holds it at 2.
  EXPECT_NEAR(Pz4Math::CalZoomRatio(a, 100, 100, 200, 50, 1, 1), (200 * std::cos(a) + 50 * std::sin(a)) / 100, 1e-9);
}

TEST(ZenRectTest, WindowsRectangleRules) {
  RECT r;
  EXPECT_EQ(Zen_SetRect(&r, 0, 0, 10, 10), 1);
  // Starts with non-zero values, so a result that must be all zeros can't come from an untouched
  // output.
  RECT out{1, 2, 3, 4};
  const RECT other{5, 5, 20, 20}, far{30, 30, 40, 40};
  EXPECT_EQ(Zen_IntersectRect(&out, &r, &other), 1);
  EXPECT_TRUE(Same(out, RECT{5, 5, 10, 10}));
  EXPECT_EQ(Zen_IntersectRect(&out, &r, &far), 0);
  EXPECT_TRUE(Same(out, RECT{}));
  EXPECT_EQ(Zen_UnionRect(&out, &r, &far), 1);
  EXPECT_TRUE(Same(out, RECT{0, 0, 40, 40}));
  // Zero width makes this empty although its height is 6; a union then takes the other rectangle
  // alone and doesn't stretch to (3, 3).
  const RECT empty{3, 3, 3, 9};
  EXPECT_EQ(Zen_UnionRect(&out, &empty, &r), 1);
  EXPECT_TRUE(Same(out, r));
  EXPECT_EQ(Zen_UnionRect(&out, &empty, &empty), 0);
  EXPECT_EQ(Zen_IsRectEmpty(&empty), 1);
  EXPECT_EQ(Zen_IsRectEmpty(nullptr), 1);
  EXPECT_EQ(Zen_IsRectEmpty(&r), 0);

  EXPECT_EQ(Zen_PtInRect(&r, POINT{0, 0}), 1);
  EXPECT_EQ(Zen_PtInRect(&r, POINT{10, 5}), 0);  // right and bottom are outside
  EXPECT_EQ(Zen_PtInRect(&r, POINT{9, 9}), 1);

  RECT m = r;
  Zen_OffsetRect(&m, 5, -5);
  EXPECT_TRUE(Same(m, RECT{5, -5, 15, 5}));
  // Inflating moves both edges of an axis outwards: left 5 - 1 = 4, right 15 + 1 = 16, top -5 - 2
  // = -7, bottom 5 + 2 = 7. Insetting by the same amounts must undo it.
  Zen_InflateRect(&m, 1, 2);
  EXPECT_TRUE(Same(m, RECT{4, -7, 16, 7}));
  Zen_InsetRect(&m, 1, 2);
  EXPECT_TRUE(Same(m, RECT{5, -5, 15, 5}));
  EXPECT_EQ(Zen_CopyRect(&out, &m), 1);
  EXPECT_TRUE(Same(out, m));
  Zen_SetRectEmpty(&out);
  EXPECT_TRUE(Same(out, RECT{}));
  EXPECT_EQ(Zen_EqualRect(&r, nullptr), 0);
  EXPECT_EQ(Zen_OffsetRect(nullptr, 1, 1), 0);

  tagDRECT d;
  // The first has no width and so counts as empty, while the other two overlap. Their union takes
  // the smaller left and top and the larger right and bottom.
  const tagDRECT a{0, 0, 0, 5}, b{1, 2, 3, 4}, c{-1, 3, 2, 10};
  Zen_UnionDRect(d, a, b);
  EXPECT_EQ(std::memcmp(&d, &b, sizeof d), 0);  // an empty one gives way unchanged
  Zen_UnionDRect(d, b, a);
  EXPECT_EQ(std::memcmp(&d, &b, sizeof d), 0);
  Zen_UnionDRect(d, b, c);
  EXPECT_DOUBLE_EQ(d.left, -1);
  EXPECT_DOUBLE_EQ(d.top, 2);
  EXPECT_DOUBLE_EQ(d.right, 3);
  EXPECT_DOUBLE_EQ(d.bottom, 10);
}

TEST(Pz4MemTest, MovableBlocks) {
  HGLOBAL h = Pz4Mem::PZMemAlloc(64);
  ASSERT_NE(h, nullptr);
  auto* p = static_cast<unsigned char*>(Pz4Mem::PZMemLock(h));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  // Writes the last of the 64 bytes, so the whole requested size must be usable.
  p[63] = 7;
  // A second lock returns the same address and raises the count to 2, which is why the first
  // unlock below reports non-zero.
  EXPECT_EQ(Pz4Mem::PZMemLock(h), p);
  EXPECT_NE(Pz4Mem::PZMemUnLock(h), 0);  // still locked once
  EXPECT_EQ(Pz4Mem::PZMemUnLock(h), 0);
  EXPECT_EQ(Pz4Mem::PZMemUnLock(h), 0);  // never below zero
  EXPECT_EQ(Pz4Mem::PZMemFree(h), nullptr);
  EXPECT_EQ(Pz4Mem::PZMemFree(nullptr), nullptr);
  EXPECT_EQ(Pz4Mem::PZMemLock(nullptr), nullptr);
  // The largest size_t can't be met and must give null, not a small block from an overflowed size.
  EXPECT_EQ(Pz4Mem::PZMemAlloc(static_cast<size_t>(-1)), nullptr);
  // A request for zero bytes still gives a handle, which has to be freed like the others.
  HGLOBAL zero = Pz4Mem::PZMemAlloc(0);
  EXPECT_NE(zero, nullptr);
  Pz4Mem::PZMemFree(zero);
}

}  // namespace

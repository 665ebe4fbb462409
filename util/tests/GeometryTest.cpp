/*
 * Pins the numbers that the matrix and rectangle helpers give, largely with figures that can be
 * worked out by hand. Matrices are 3 x 3 and act on row vectors: x' = x * m[0][0] + y * m[1][0] +
 * m[2][0], so the offset sits in the third row. Output variables often get an odd value before a
 * call, which lets a check tell "left alone" from "set to zero"; the helpers differ in this when
 * they fail. Results that must be exact are compared with equality, the others with a small
 * tolerance for rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "util/PEMatrix.h"
#include "util/RectGeometry.h"

namespace {

constexpr double kPi = 3.141592653589793;

// A tolerance of 0 asks for exactly equal edges, which the rotation test uses to show that nothing
// was computed at all.
void ExpectRect(const tagDRECT& r, double l, double t, double rr, double b, double tolerance = 1e-9) {
  EXPECT_NEAR(r.left, l, tolerance);
  EXPECT_NEAR(r.top, t, tolerance);
  EXPECT_NEAR(r.right, rr, tolerance);
  EXPECT_NEAR(r.bottom, b, tolerance);
}

// The type of the rectangle picks the overload; whole-number edges leave no room for a tolerance.
void ExpectRect(const RECT& r, int32_t l, int32_t t, int32_t rr, int32_t b) {
  EXPECT_EQ(r.left, l);
  EXPECT_EQ(r.top, t);
  EXPECT_EQ(r.right, rr);
  EXPECT_EQ(r.bottom, b);
}

// ---- PEMatrix ----

TEST(PEMatrix, TransformOfScalesAndOffsetAndItsBounds) {
  double m[3][3];
  // The arguments after the matrix are x scale, y scale, angle in degrees, x offset, y offset and
  // skew.
  PEMatrix::CalcATransform(m, 100, 50, 0, 10, 20, 0);
  EXPECT_EQ(m[0][0], 100);
  EXPECT_EQ(m[1][1], 50);
  EXPECT_EQ(m[0][1], 0);
  EXPECT_EQ(m[1][0], 0);
  EXPECT_EQ(m[2][0], 10);
  EXPECT_EQ(m[2][1], 20);
  EXPECT_EQ(m[2][2], 1);
  tagDRECT bounds;
  ASSERT_EQ(PEMatrix::CalcDRectBounds(&bounds, m), 1);
  // The bounds are those of a unit square centred on the origin: 10 - 100 / 2 = -40 and 10 + 50 =
  // 60 across, 20 - 50 / 2 = -5 and 20 + 25 = 45 down.
  ExpectRect(bounds, -40, -5, 60, 45);
  RECT whole;
  ASSERT_EQ(PEMatrix::CalcRectBounds(&whole, m), 1);
  ExpectRect(whole, -40, -5, 60, 45);
  EXPECT_EQ(PEMatrix::CalcDRectBounds(nullptr, m), 0);
  EXPECT_EQ(PEMatrix::CalcRectBounds(nullptr, m), 0);
}

TEST(PEMatrix, RightAnglesAreExact) {
  double m[3][3];
  // The zeros are compared exactly. A plain cosine of 90 degrees gives about 6e-17 in floating
  // point, so right angles cannot simply go through it.
  PEMatrix::CalcATransform(m, 30, 20, 90, 0, 0, 0);
  EXPECT_EQ(m[0][0], 0);
  EXPECT_EQ(m[0][1], -30);
  EXPECT_EQ(m[1][0], 20);
  EXPECT_EQ(m[1][1], 0);
  PEMatrix::CalcATransform(m, 30, 20, -90, 0, 0, 0);  // 270
  EXPECT_EQ(m[0][0], 0);
  EXPECT_EQ(m[1][0], -20);
  PEMatrix::CalcATransform(m, 30, 20, 180, 0, 0, 0);
  EXPECT_EQ(m[0][0], -30);
  EXPECT_EQ(m[0][1], 0);
}

TEST(PEMatrix, SplitsAMirroredSkewedTransform) {
  double m[3][3];
  // This variant takes the angle in radians. The negative x scale is the mirroring that the split
  // has to find.
  PEMatrix::CalcRTransform(m, -30, 20, 0.5, 1, 2, 0.2);
  tagTransInfo info;
  // The fill pattern shows later which bytes the split leaves untouched.
  std::memset(&info, 0xAB, sizeof info);
  PEMatrix::SeparateTrasnform(m, info);
  // The scale comes back positive and the sign moves to flip, so xScale alone does not describe
  // the transform.
  EXPECT_NEAR(info.xScale, 30, 1e-9);
  EXPECT_EQ(info.flip, 1);
  EXPECT_NEAR(info.yScale, 20, 1e-9);
  EXPECT_NEAR(info.angle, 0.5, 1e-12);
  EXPECT_NEAR(info.skew, 0.2, 1e-12);
  EXPECT_EQ(info.xOffset, 1);
  EXPECT_EQ(info.yOffset, 2);
  EXPECT_EQ(info.engine[0], 0xAB);  // the engine's bytes stay its own
  EXPECT_EQ(info.pad[0], 0xAB);
  double back[3][3];
  // Building the matrix again from the parts must give the first one, which holds only if flip,
  // angle and skew are all applied the way they were split.
  PEMatrix::CalcTransform(back, info);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[r][c], m[r][c], 1e-9);

  // A skew as small as 1e-8 is taken for rounding noise and becomes exactly 0.
  PEMatrix::CalcRTransform(m, 10, 10, 0.3, 0, 0, 1e-8);
  PEMatrix::SeparateTrasnform(m, info);
  EXPECT_EQ(info.skew, 0);
}

TEST(PEMatrix, InversesAndDivisions) {
  double zeros[9] = {};
  // A matrix without an inverse is reported by 0, not by infinities in the result.
  EXPECT_EQ(PEMatrix::InverseMatrix(zeros, 3), 0);
  double diagonal[3][3] = {{2, 0, 0}, {0, 4, 0}, {0, 0, 1}};
  ASSERT_EQ(PEMatrix::InverseMatrix(&diagonal[0][0], 3), 1);
  // Halves and quarters are exact in binary, so equality is fair here.
  EXPECT_EQ(diagonal[0][0], 0.5);
  EXPECT_EQ(diagonal[1][1], 0.25);
  EXPECT_EQ(diagonal[2][2], 1);

  // The second row of the singular matrix is twice the first and the third is zero, so it has no
  // inverse.
  double a[3][3], b[3][3], singular[3][3] = {{1, 2, 0}, {2, 4, 0}, {0, 0, 0}};
  PEMatrix::CalcRTransform(a, 3, 4, 0.7, 5, 6, 0.1);
  PEMatrix::CalcRTransform(b, 2, -1, 1.1, -3, 8, 0);
  double kept[3][3];
  std::memcpy(kept, a, sizeof a);
  // The two-argument forms write into their first argument. The copy in kept shows that a failed
  // division leaves it as it was, and the sevens show the same for a separate target.
  EXPECT_EQ(PEMatrix::LeftDivide(a, singular), 0);
  EXPECT_EQ(PEMatrix::RightDivide(a, singular), 0);
  double dst[3][3] = {{7, 7, 7}, {7, 7, 7}, {7, 7, 7}};
  EXPECT_EQ(PEMatrix::LeftDivide(dst, a, singular), 0);
  EXPECT_EQ(PEMatrix::RightDivide(dst, a, singular), 0);
  EXPECT_EQ(std::memcmp(a, kept, sizeof a), 0);
  EXPECT_EQ(dst[1][1], 7);

  // (a x b) / b = a and b \ (b x a) = a.
  double ab[3][3], ba[3][3];
  // The order of the factors matters: dividing from the right undoes a factor on the right, and
  // dividing from the left one on the left.
  PEMatrix::MultMatrix(ab, a, b);
  PEMatrix::MultMatrix(ba, b, a);
  ASSERT_EQ(PEMatrix::RightDivide(ab, b), 1);
  ASSERT_EQ(PEMatrix::LeftDivide(ba, b), 1);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(ab[r][c], a[r][c], 1e-9);
      EXPECT_NEAR(ba[r][c], a[r][c], 1e-9);
    }
}

TEST(PEMatrix, PointsAndOrigins) {
  double m[3][3];
  PEMatrix::CalcRTransform(m, 3, 4, 0.7, 5, 6, 0.1);
  double x = 1.5, y = -2;
  PEMatrix::CalcPoint(x, y, m);
  // CalcOrigin is the inverse of CalcPoint, and both change x and y in place, so the pair has to
  // return to the start.
  PEMatrix::CalcOrigin(x, y, m);
  EXPECT_NEAR(x, 1.5, 1e-12);
  EXPECT_NEAR(y, -2, 1e-12);
  tagDPOINT p{0, 0};
  PEMatrix::CalcPoint(p, m);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 6);
  double singular[3][3] = {};
  x = 3, y = 4;
  // The zero matrix cannot be undone, so the point stays as it is. There is no return value here
  // to tell the caller.
  PEMatrix::CalcOrigin(x, y, singular);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 4);
  // Offset adds to the third row: 5 + 1 = 6 and 6 - 1 = 5.
  PEMatrix::Offset(m, 1, -1);
  EXPECT_EQ(m[2][0], 6);
  EXPECT_EQ(m[2][1], 5);
}

TEST(PEMatrix, AnglesAndRounding) {
  // Negative angles are wrapped into the full circle, so -90 becomes 270, and a whole turn back
  // becomes 0.
  EXPECT_EQ(PEMatrix::Radian2Degree(-kPi / 2), 270);
  EXPECT_EQ(PEMatrix::Radian2Degree(0), 0);
  EXPECT_EQ(PEMatrix::Radian2Degree(kPi), 180);
  EXPECT_EQ(PEMatrix::Radian2Degree(-2 * kPi), 0);
  EXPECT_NEAR(PEMatrix::Radian2DDegree(kPi / 4), 45, 1e-12);
  RECT r;
  // The result must cover the source: left and top round down (-0.2 to -1), right and bottom round
  // up (9.1 to 10), and 9.0 stays 9.
  PEMatrix::DRect2Rect(r, tagDRECT{0.2, -0.2, 9.1, 9.0});
  ExpectRect(r, 0, -1, 10, 9);
}

// ---- RT ----

TEST(RectGeometry, FittingSizes) {
  // The fields are the frame, the source size and the expected result. The smaller ratio wins: 400
  // x 300 in 100 x 100 scales by 0.25 to 100 x 75. For 1 x 1000 the width would be 0.1, and the
  // whole-number form keeps it at 1. A zero or negative size gives 0 x 0.
  struct Case {
    int32_t fw, fh, sw, sh, w, h;
  } cases[] = {{100, 100, 400, 300, 100, 75}, {100, 100, 1, 1000, 1, 100}, {100, 100, 300, 400, 75, 100},
               {0, 100, 400, 300, 0, 0},      {100, 100, 400, -1, 0, 0}};
  for (const auto& c : cases) {
    int32_t w = -5, h = -5;
    RT::GetFitInSize(c.fw, c.fh, c.sw, c.sh, w, h);
    EXPECT_EQ(w, c.w) << c.sw << "x" << c.sh;
    EXPECT_EQ(h, c.h) << c.sw << "x" << c.sh;
  }
  double dw, dh;
  // The floating-point form has no such minimum and returns the true 0.1.
  RT::GetFitInSize(100.0, 100.0, 1.0, 1000.0, dw, dh);
  EXPECT_NEAR(dw, 0.1, 1e-12);
  EXPECT_EQ(dh, 100);
  // Covering the frame takes the larger ratio, 100 / 300, so the width grows to 133.33 and sticks
  // out of the frame.
  RT::GetFitOutSize(100, 100, 400, 300, dw, dh);
  EXPECT_NEAR(dw, 133.333333333, 1e-6);
  EXPECT_EQ(dh, 100);
  dw = dh = -1;
  // Unlike GetFitInSize, the covering form leaves its outputs alone on a bad size, so callers must
  // set them beforehand.
  RT::GetFitOutSize(100, 0, 400, 300, dw, dh);
  EXPECT_EQ(dw, -1);
  int32_t w = -1, h = -1;
  RT::GetAutoCropSize(100, 100, 400, 300, w, h);
  EXPECT_EQ(w, 133);
  EXPECT_EQ(h, 100);
  w = h = -1;
  RT::GetAutoCropSize(100, 100, 0, 300, w, h);
  EXPECT_EQ(w, -1);
}

TEST(RectGeometry, SameSizeRatio) {
  EXPECT_EQ(RT::IsSameSizeRatio({4000, 3000}, {400, 300}), 1);
  EXPECT_EQ(RT::IsSameSizeRatio({300, 300}, {200, 200}), 1);
  // Width is compared with width, so a picture turned on its side does not match.
  EXPECT_EQ(RT::IsSameSizeRatio({400, 300}, {300, 400}), 0);
  EXPECT_EQ(RT::IsSameSizeRatio({4001, 3000}, {400, 300}), 1);  // rounds to the same short side
  EXPECT_EQ(RT::IsSameSizeRatio({400, 0}, {400, 300}), 0);
}

TEST(RectGeometry, ZoomAndMapRectangles) {
  RECT r{1, 1, 4, 4};
  RT::ZoomRect(r, 0.5);
  // The right edge is 3, not 4 * 0.5 = 2. This fits rounding the corner (0.5 to 1) and the width
  // (1.5 to 2) apart and then adding them.
  ExpectRect(r, 1, 1, 3, 3);
  tagDRECT d{1, 2, 3, 4};
  RT::ZoomRect(d, 2);
  ExpectRect(d, 2, 4, 6, 8);

  tagDRECT out;
  for (bool keep : {false, true}) {
    // The rectangle is carried from the first space to the second with one ratio for each axis: x
    // by 200 / 100, y by 50 / 100. Here the last flag makes no difference.
    ASSERT_EQ(RT::GetZoomRect({100, 100}, {10, 10, 60, 60}, {200, 50}, out, keep), 1);
    ExpectRect(out, 20, 5, 120, 30);
  }
  // The whole space maps onto the whole space; an edge on the far side stays there.
  RT::GetZoomRect({100, 100}, {0, 0, 100, 100}, {37, 11}, out, false);
  ExpectRect(out, 0, 0, 37, 11);
  RT::GetZoomRect({100, 100}, {50, 50, 100, 100}, {30, 30}, out, true);
  ExpectRect(out, 15, 15, 30, 30);
  out = {9, 9, 9, 9};
  EXPECT_EQ(RT::GetZoomRect({0, 100}, {10, 10, 60, 60}, {200, 50}, out, false), 0);
  ExpectRect(out, 9, 9, 9, 9);
}

TEST(RectGeometry, Rotations) {
  RECT r{0, 0, 4, 2};
  // The result is the upright box around the turned rectangle: 4 x 2 becomes 2 x 4 about the same
  // centre (2, 1).
  RT::GetRotateRect(r, 90, POINT{2, 1});
  ExpectRect(r, 1, -1, 3, 3);
  tagDRECT d{0.5, 0.5, 4.5, 2.5};
  // An angle this close to a full turn must leave the edges untouched. The pivot is not the centre
  // of d, so a real turn would move it.
  RT::GetRotateRect(d, 359.6, tagDPOINT{2, 1});
  ExpectRect(d, 0.5, 0.5, 4.5, 2.5, 0);
  RT::GetRotateRect(d, 180, tagDPOINT{0, 0});
  ExpectRect(d, -4.5, -2.5, -0.5, -0.5);

  POINT p{10, 0};
  // A real turn by 0.9 degrees would bring x below 10, so the unchanged point shows that the angle
  // counted as 0.
  RT::RotatePoint(POINT{0, 0}, p, 0.9);
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 0);
  RT::RotatePoint(POINT{1, 1}, p, 90);  // by -90 about (1, 1)
  EXPECT_EQ(p.x, 1);
  EXPECT_EQ(p.y, -8);
  POINT q{3, 4};
  // Before the cut x is 2.598 - 2 = 0.598 and y is 1.5 + 3.464 = 4.964. This form turns about the
  // origin, in the opposite direction to the one with a centre.
  RT::RotatePoint(q, 30);  // truncated toward zero
  EXPECT_EQ(q.x, 0);
  EXPECT_EQ(q.y, 4);
  tagDPOINT dq{1, 0};
  RT::RotatePoint(dq, 90);
  EXPECT_NEAR(dq.x, 0, 1e-12);
  EXPECT_NEAR(dq.y, 1, 1e-12);
}

TEST(RectGeometry, IntersectionsUnionsAndContainment) {
  tagDRECT out;
  RT::InterDRect({0, 0, 1, 1}, {2, 2, 3, 3}, out);
  // InterDRect takes the larger left and top and the smaller right and bottom with no check, so
  // rectangles that do not meet give an inverted one. GetDrectInDrect turns that case into zeros,
  // yet still returns 1.
  ExpectRect(out, 2, 2, 1, 1);
  EXPECT_EQ(RT::GetDrectInDrect({0, 0, 1, 1}, {2, 2, 3, 3}, out), 1);
  ExpectRect(out, 0, 0, 0, 0);
  RT::GetDrectInDrect({0, 0, 5, 5}, {2, 1, 8, 3}, out);
  ExpectRect(out, 2, 1, 5, 3);

  tagDRECT a{0, 0, 2, 2}, b{1, -1, 5, 1}, empty{3, 3, 3, 9};
  EXPECT_EQ(RT::UnionRect(&out, &a, &b), 1);
  ExpectRect(out, 0, -1, 5, 2);
  EXPECT_EQ(RT::UnionRect(&out, &empty, &b), 1);
  // An empty rectangle is ignored: had its bottom edge of 9 counted, the union would reach down to
  // 9.
  ExpectRect(out, 1, -1, 5, 1);
  EXPECT_EQ(RT::UnionRect(&out, &empty, &empty), 0);
  EXPECT_EQ(RT::UnionRect(nullptr, &a, &b), 0);

  EXPECT_EQ(RT::IsRectEmpty(nullptr), 1);
  EXPECT_EQ(RT::IsRectEmpty(&empty), 1);
  EXPECT_EQ(RT::IsRectEmpty(&a), 0);
  EXPECT_EQ(RT::IsRectInRect(a, a), 1);
  EXPECT_EQ(RT::IsRectInRect(a, b), 0);
  // The right and bottom edges belong to the rectangle here, unlike in the Win32 PtInRect.
  EXPECT_EQ(RT::IsPointInRect({2, 2}, {0, 0, 2, 2}), 1);
  EXPECT_EQ(RT::IsPointInRect({3, 2}, {0, 0, 2, 2}), 0);

  std::vector<POINT> points{{9, 9}};
  RT::Rect2Points({1, 2, 3, 4}, points);
  // The corners are added behind what the vector already holds. Index 2 is the top right corner
  // and index 4 the bottom left.
  ASSERT_EQ(points.size(), 5u);
  EXPECT_EQ(points[2].x, 3);
  EXPECT_EQ(points[2].y, 2);
  EXPECT_EQ(points[4].x, 1);
  EXPECT_EQ(points[4].y, 4);

  _LUMORECT lumo;
  RT::Rt2LumoRt({1, 2, 3, 4}, lumo);
  EXPECT_EQ(lumo.left, 1);
  EXPECT_EQ(lumo.bottom, 4);
}

TEST(RectGeometry, RatiosAndLimits) {
  double lo = -1, hi = -1;
  EXPECT_EQ(RT::CalMinMaxRatio({}, lo, hi), 0);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(RT::CalMinMaxRatio({{4, 0}, {5, 0}}, lo, hi), 0);
  // When no size is usable, the outputs hold the start values of the search rather than ratios, so
  // they mean nothing unless the call returns 1.
  EXPECT_EQ(lo, 2147483647.0);
  EXPECT_EQ(hi, 1e-11);
  // The size with zero height is skipped, which avoids a division by zero; the other two give 4 /
  // 3 and 0.5.
  EXPECT_EQ(RT::CalMinMaxRatio({{400, 300}, {5, 0}, {100, 200}}, lo, hi), 1);
  EXPECT_EQ(lo, 0.5);
  EXPECT_NEAR(hi, 4.0 / 3, 1e-12);

  POINT c{1, 50};
  // The point is the centre of a box of that size. Half of 11 is cut to 5, so x moves from 1 to 5.
  RT::LimitPtSizeInRect({0, 0, 100, 100}, c, 11, 20);
  EXPECT_EQ(c.x, 5);
  EXPECT_EQ(c.y, 50);
  c = {99, 99};
  RT::LimitPtSizeInRect({0, 0, 100, 100}, c, SIZE{10, 10});
  EXPECT_EQ(c.x, 95);
  EXPECT_EQ(c.y, 95);

  tagDPOINT offset{7, 7};
  // The offset is to be subtracted: 120 - 25 = 95 leaves 5 units inside the right edge. The y axis
  // needs no correction, and its 7 shows that it is not written then.
  EXPECT_EQ(RT::LimitRectInRect({120, 10, 150, 40}, {0, 0, 100, 100}, 5, offset), 1);
  EXPECT_EQ(offset.x, 25);
  EXPECT_EQ(offset.y, 7);
  // Both axes are out on the low side: -20 + 25 = 5 and 2 + 3 = 5.
  EXPECT_EQ(RT::LimitRectInRect({-50, -50, -20, 2}, {0, 0, 100, 100}, 5, offset), 1);
  EXPECT_EQ(offset.x, -25);
  EXPECT_EQ(offset.y, -3);
  EXPECT_EQ(RT::LimitRectInRect({0, 0, 0, 10}, {0, 0, 100, 100}, 5, offset), 0);

  tagDRECT r{1, 2, 3, 4};
  RT::OffsetRect(r, 1, -1);
  ExpectRect(r, 2, 1, 4, 3);
  RT::InflateDRect(r, 1, 2);
  ExpectRect(r, 1, -1, 5, 5);
  // The edges are stored as given, even in reversed order.
  RT::SetRect(&r, 4, 3, 2, 1);
  ExpectRect(r, 4, 3, 2, 1);
  RT::SetRect(nullptr, 1, 1, 1, 1);
  RT::SetRectEmpty(r);
  ExpectRect(r, 0, 0, 0, 0);
  RECT ir;
  RT::InitRectFromSize(ir, SIZE{7, 8});
  ExpectRect(ir, 0, 0, 7, 8);
}

}  // namespace

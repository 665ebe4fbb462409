/*
 * Builds, multiplies, inverts and takes apart 3x3 affine matrices for row vectors: a point (x, y,
 * 1) stands on the left, so the offsets sit in row 2 and column 2 is 0, 0, 1. A product a * b
 * therefore applies a first and then b. Compose turns scales, skew, angle and offsets into a
 * matrix, and Decompose recovers such values from one. The division and inverse-point helpers
 * invert a copy, so their inputs stay intact.
 */
#include "platform/AffineMatrix.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace zx::affine {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kSnap = 0.000001;

void Copy(Matrix3 dst, const Matrix3 src) { std::memcpy(dst, src, sizeof(Matrix3)); }

}  // namespace

void LoadIdentity(Matrix3 m) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = r == c ? 1.0 : 0.0;
}

// The product is built in t, so dst may be the same matrix as a or b. Of column 2 only a[2][2] is
// read; the result's column is set, not computed.
void Multiply(Matrix3 dst, const Matrix3 a, const Matrix3 b) {
  Matrix3 t;
  t[0][0] = a[0][0] * b[0][0] + a[0][1] * b[1][0];
  t[0][1] = a[0][0] * b[0][1] + a[0][1] * b[1][1];
  t[1][0] = a[1][0] * b[0][0] + a[1][1] * b[1][0];
  t[1][1] = a[1][0] * b[0][1] + a[1][1] * b[1][1];
  t[2][0] = a[2][0] * b[0][0] + a[2][1] * b[1][0] + a[2][2] * b[2][0];
  t[2][1] = a[2][0] * b[0][1] + a[2][1] * b[1][1] + a[2][2] * b[2][1];
  t[0][2] = 0;
  t[1][2] = 0;
  t[2][2] = 1;
  Copy(dst, t);
}

// Gauss-Jordan elimination with full pivoting on a row-major n by n array. When a singular input
// returns false, the array may already be partly overwritten.
bool InvertInPlace(double* a, int n) {
  if (!a || n <= 0) return false;
  std::vector<int> rowOf, colOf;
  try {
    rowOf.resize(static_cast<size_t>(n));
    colOf.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  auto at = [&](int r, int c) -> double& { return a[static_cast<size_t>(r) * n + c]; };
  for (int i = 0; i < n; ++i) {
    double big = 0;
    int pr = i, pc = i;
    for (int r = i; r < n; ++r)
      for (int c = i; c < n; ++c)
        if (std::fabs(at(r, c)) > big) big = std::fabs(at(r, c)), pr = r, pc = c;
    // An absolute test: a pivot of about 1e-16 or less vanishes when added to 1 and counts as
    // zero.
    if (big + 1.0 == 1.0) return false;
    if (pr != i)
      for (int c = 0; c < n; ++c) std::swap(at(pr, c), at(i, c));
    if (pc != i)
      for (int r = 0; r < n; ++r) std::swap(at(r, pc), at(r, i));
    rowOf[static_cast<size_t>(i)] = pr;
    colOf[static_cast<size_t>(i)] = pc;
    const double inv = 1.0 / at(i, i);
    at(i, i) = inv;
    for (int c = 0; c < n; ++c)
      if (c != i) at(i, c) *= inv;
    for (int r = 0; r < n; ++r) {
      if (r == i) continue;
      const double f = at(r, i);
      for (int c = 0; c < n; ++c)
        if (c != i) at(r, c) -= f * at(i, c);
      at(r, i) = -f * inv;
    }
  }
  // A row swap of the input is a column swap of its inverse and vice versa.
  for (int i = n - 1; i >= 0; --i) {
    const int pr = rowOf[static_cast<size_t>(i)], pc = colOf[static_cast<size_t>(i)];
    if (pr != i)
      for (int r = 0; r < n; ++r) std::swap(at(r, pr), at(r, i));
    if (pc != i)
      for (int c = 0; c < n; ++c) std::swap(at(pc, c), at(i, c));
  }
  return true;
}

// Solves b * dst = a, that is dst = inverse(b) * a. When b is singular, dst is left untouched.
bool LeftDivide(Matrix3 dst, const Matrix3 a, const Matrix3 b) {
  Matrix3 inv;
  Copy(inv, b);
  if (!InvertInPlace(&inv[0][0], 3)) return false;
  Multiply(dst, inv, a);
  return true;
}

// Solves dst * b = a, the other order of LeftDivide.
bool RightDivide(Matrix3 dst, const Matrix3 a, const Matrix3 b) {
  Matrix3 inv;
  Copy(inv, b);
  if (!InvertInPlace(&inv[0][0], 3)) return false;
  Multiply(dst, a, inv);
  return true;
}

void TransformPoint(double& x, double& y, const Matrix3 m) {
  const double nx = x * m[0][0] + y * m[1][0] + m[2][0];
  const double ny = x * m[0][1] + y * m[1][1] + m[2][1];
  x = nx;
  y = ny;
}

// With a singular matrix the point stays as it was, and the caller gets no sign of it.
void InverseTransformPoint(double& x, double& y, const Matrix3 m) {
  Matrix3 inv;
  Copy(inv, m);
  if (!InvertInPlace(&inv[0][0], 3)) return;
  TransformPoint(x, y, inv);
}

// Writes min x, min y, max x, max y of the transformed unit square centred on the origin. Scales 2
// and 4 with offset (10, 20) give 9, 18, 11, 22.
void UnitSquareBounds(double bounds[4], const Matrix3 m) {
  const double corners[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
  for (int i = 0; i < 4; ++i) {
    double x = corners[i][0], y = corners[i][1];
    TransformPoint(x, y, m);
    if (i == 0 || x < bounds[0]) bounds[0] = x;
    if (i == 0 || y < bounds[1]) bounds[1] = y;
    if (i == 0 || x > bounds[2]) bounds[2] = x;
    if (i == 0 || y > bounds[3]) bounds[3] = y;
  }
}

double RadiansToDegrees(double radians) { return radians * kDegreesPerRadian; }

int32_t RadiansToWholeDegrees(double radians) {
  // The added turn lifts small negative angles before rounding: -pi/2 gives 270. The fmod comes
  // after rounding, so 359.6 degrees gives 0 and not 360.
  const double whole = std::floor((radians + kTwoPi) * kDegreesPerRadian + 0.5);
  return static_cast<int32_t>(std::fmod(whole, 360.0));
}

// Applies scale, then skew, then rotation, then offset. A quarter turn with sx 2, sy 3 and no skew
// gives rows (0, -2) and (3, 0).
void Compose(Matrix3 m, double sx, double sy, double angle, double tx, double ty, double skew) {
  if (angle < 0) angle += kTwoPi;
  double c, s;
  // Right angles come out exact, so axis-aligned objects keep whole edges.
  if (std::fabs(angle) < kSnap) c = 1, s = 0;
  else if (std::fabs(angle - kTwoPi / 4) < kSnap) c = 0, s = 1;
  else if (std::fabs(angle - kTwoPi / 2) < kSnap) c = -1, s = 0;
  else if (std::fabs(angle - kTwoPi * 3 / 4) < kSnap) c = 0, s = -1;
  else c = std::cos(angle), s = std::sin(angle);
  const double t = std::tan(skew);
  LoadIdentity(m);
  m[2][0] = tx;
  m[2][1] = ty;
  m[1][0] = s * sy;
  m[1][1] = c * sy;
  m[0][0] = (c + s * t) * sx;
  m[0][1] = sx * (c * t - s);
}

void Compose(Matrix3 m, const TransInfo& info) {
  Compose(m, info.flip ? -info.xScale : info.xScale, info.yScale, info.angle, info.xOffset, info.yOffset, info.skew);
}

void Decompose(const Matrix3 m, TransInfo& info) {
  // Row 1 is (s, c) times the y scale, so the angle assumes that scale is positive. A mirrored y
  // comes back as a half turn plus flip.
  const double angle = std::atan2(m[1][0], m[1][1]);
  const double c = std::cos(angle), s = std::sin(angle);
  // Turning row 0 back by the angle leaves (f, f * t): f is the signed x scale, t the tangent of
  // the skew.
  const double f = c * m[0][0] - s * m[0][1];
  double t, skew;
  if (f == 0) {
    skew = kTwoPi / 4;
    t = 1e99;
  } else {
    t = (s * m[0][0] + c * m[0][1]) / f;
    skew = std::atan(t);
  }
  if (std::fabs(t) < kSnap) skew = 0, t = 0;
  // Divides by the larger factor, because the other is near 0 at right angles.
  info.yScale = std::fabs(c) > std::fabs(s) ? m[1][1] / c : m[1][0] / s;
  const double l = c + s * t, o = c * t - s;
  const double r = std::fabs(o) > std::fabs(l) ? m[0][1] / o : m[0][0] / l;
  info.xScale = std::fabs(r);
  info.flip = r < 0 ? 1 : 0;
  info.xOffset = m[2][0];
  info.yOffset = m[2][1];
  info.angle = angle;
  info.skew = skew;
}

}  // namespace zx::affine

/*
 * Offers 3x3 matrix work on plain arrays and passes nearly all of it to zx::affine, turning its
 * bool results into 1 or 0. What is done here is the guarding of null outputs, the rounding of
 * bounds to whole numbers and the change from degrees to radians. No state is kept between calls.
 */
#include "util/PEMatrix.h"

#include <cmath>
#include <cstring>

namespace PEMatrix {
namespace A = zx::affine;

void LoadIdentity(double m[3][3]) { A::LoadIdentity(m); }
void MultMatrix(double dst[3][3], const double a[3][3], const double b[3][3]) { A::Multiply(dst, a, b); }
// `dst` is both the left operand and the destination, so A::Multiply has to cope with overlapping
// arguments.
void MultMatrix(double dst[3][3], const double b[3][3]) { A::Multiply(dst, dst, b); }
int InverseMatrix(double* m, int n) { return A::InvertInPlace(m, n) ? 1 : 0; }
int LeftDivide(double a[3][3], const double b[3][3]) { return A::LeftDivide(a, a, b) ? 1 : 0; }
int LeftDivide(double dst[3][3], const double a[3][3], const double b[3][3]) {
  return A::LeftDivide(dst, a, b) ? 1 : 0;
}
int RightDivide(double a[3][3], const double b[3][3]) { return A::RightDivide(a, a, b) ? 1 : 0; }
int RightDivide(double dst[3][3], const double a[3][3], const double b[3][3]) {
  return A::RightDivide(dst, a, b) ? 1 : 0;
}

void CalcPoint(double& x, double& y, const double m[3][3]) { A::TransformPoint(x, y, m); }
void CalcPoint(tagDPOINT& point, const double m[3][3]) { A::TransformPoint(point.x, point.y, m); }
void CalcOrigin(double& x, double& y, const double m[3][3]) { A::InverseTransformPoint(x, y, m); }

// The bounds come back as left, top, right, bottom. A null `out` gives 0.
int CalcDRectBounds(tagDRECT* out, const double m[3][3]) {
  if (!out) return 0;
  double b[4];
  A::UnitSquareBounds(b, m);
  *out = tagDRECT{b[0], b[1], b[2], b[3]};
  return 1;
}

int CalcRectBounds(RECT* out, const double m[3][3]) {
  if (!out) return 0;
  tagDRECT d;
  CalcDRectBounds(&d, m);
  DRect2Rect(*out, d);
  return 1;
}

// Rounds outwards so that the whole-number rectangle covers the exact one: 0.2 to 9.5 becomes 0 to
// 10, and a left edge of -0.5 becomes -1.
void DRect2Rect(RECT& out, const tagDRECT& in) {
  out.left = static_cast<int32_t>(std::floor(in.left));
  out.top = static_cast<int32_t>(std::floor(in.top));
  out.right = static_cast<int32_t>(std::ceil(in.right));
  out.bottom = static_cast<int32_t>(std::ceil(in.bottom));
}

// The translation sits in the third row, so the other entries stay as they are.
void Offset(double m[3][3], double dx, double dy) {
  m[2][0] += dx;
  m[2][1] += dy;
}

double Radian2DDegree(double radians) { return A::RadiansToDegrees(radians); }
int32_t Radian2Degree(double radians) { return A::RadiansToWholeDegrees(radians); }

void CalcRTransform(double m[3][3], double sx, double sy, double angle, double tx, double ty, double skew) {
  A::Compose(m, sx, sy, angle, tx, ty, skew);
}

// Takes `angle` and `skew` in whole degrees, where CalcRTransform passes its values on
// unconverted: 90 becomes about 1.5708.
void CalcATransform(double m[3][3], double sx, double sy, int32_t angle, double tx, double ty, int32_t skew) {
  constexpr double kRadiansPerDegree = 0.017453292519943295;
  A::Compose(m, sx, sy, angle * kRadiansPerDegree, tx, ty, skew * kRadiansPerDegree);
}

void CalcTransform(double m[3][3], const tagTransInfo& info) { A::Compose(m, info); }
void SeparateTrasnform(const double m[3][3], tagTransInfo& info) { A::Decompose(m, info); }

}  // namespace PEMatrix

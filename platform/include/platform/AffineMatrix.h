// 3 x 3 affine matrices of doubles (row vectors multiplied from the left, the
// translation in row 2) and the decomposed transform record in which the
// project engine reports and accepts an object's place. Shared by the
// utility library and the project engine; pure functions on caller memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zx {

using Matrix3 = double[3][3];

// The engine's 64-byte transform record. An object's matrix maps the unit
// square centred on the origin onto its place, so the scales are its size.
struct TransInfo {
  uint8_t engine[8];  // the engine's own; never read or written here
  double xOffset;     // m[2][0]
  double yOffset;     // m[2][1]
  double xScale;      // width, never negative
  double yScale;      // height
  double angle;       // radians
  double skew;        // radians
  int32_t flip;       // 1 when mirrored (negative x scale)
  uint8_t pad[4];
};
static_assert(sizeof(TransInfo) == 64);
static_assert(offsetof(TransInfo, xOffset) == 8 && offsetof(TransInfo, yOffset) == 16);
static_assert(offsetof(TransInfo, xScale) == 24 && offsetof(TransInfo, yScale) == 32);
static_assert(offsetof(TransInfo, angle) == 40 && offsetof(TransInfo, skew) == 48);
static_assert(offsetof(TransInfo, flip) == 56);

namespace affine {

// ---- Products and inverses ----
void LoadIdentity(Matrix3 m);
// dst = a x b as affine matrices (third column forced to 0, 0, 1); dst may be a or b.
void Multiply(Matrix3 dst, const Matrix3 a, const Matrix3 b);
// Gauss-Jordan with complete pivoting, in place on an n x n row-major matrix.
// False when singular or out of memory (the matrix is then partly changed).
bool InvertInPlace(double* m, int n);
// dst = inverse(b) x a; false (dst untouched) when b is singular.
bool LeftDivide(Matrix3 dst, const Matrix3 a, const Matrix3 b);
// dst = a x inverse(b); false (dst untouched) when b is singular.
bool RightDivide(Matrix3 dst, const Matrix3 a, const Matrix3 b);

// ---- Points and bounds ----
void TransformPoint(double& x, double& y, const Matrix3 m);
// The point that m maps onto (x, y); unchanged when m is singular.
void InverseTransformPoint(double& x, double& y, const Matrix3 m);
// Bounds (left, top, right, bottom) of the unit square centred on 0 under m.
void UnitSquareBounds(double bounds[4], const Matrix3 m);

// ---- Angles ----
double RadiansToDegrees(double radians);
// Whole degrees in 0 ... 359 for angles from -2 pi up.
int32_t RadiansToWholeDegrees(double radians);

// ---- Building and splitting ----
// Scales, rotation `angle` and `skew` (radians), then the offset.
void Compose(Matrix3 m, double sx, double sy, double angle, double tx, double ty, double skew);
void Compose(Matrix3 m, const TransInfo& info);
// The inverse of Compose for a positive y scale; writes bytes 8 to 60 of info.
void Decompose(const Matrix3 m, TransInfo& info);

}  // namespace affine
}  // namespace zx

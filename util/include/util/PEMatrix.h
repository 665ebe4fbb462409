// Affine matrices for placing objects on a page: products, inverses and
// quotients, point and bounds transforms, angle conversions, and the
// construction of a matrix from scales, rotation, skew and offset with its
// inverse split into the project engine's tagTransInfo record. Pure
// functions on caller memory; the core is the platform's (platform/AffineMatrix.h).
#pragma once

#include <cstdint>

#include "platform/AffineMatrix.h"
#include "pz4dll_export.h"
#include "util/Pz4Types.h"

typedef zx::TransInfo tagTransInfo;

namespace PEMatrix {

// ---- Products, inverses, quotients ----
PZ4DLL_EXPORT void LoadIdentity(double m[3][3]);
PZ4DLL_EXPORT void MultMatrix(double dst[3][3], const double a[3][3], const double b[3][3]);
PZ4DLL_EXPORT void MultMatrix(double dst[3][3], const double b[3][3]);
// 1, or 0 when singular (the matrix is then partly changed).
PZ4DLL_EXPORT int InverseMatrix(double* m, int n);
// a = inverse(b) x a; 0 with a unchanged when b is singular.
PZ4DLL_EXPORT int LeftDivide(double a[3][3], const double b[3][3]);
PZ4DLL_EXPORT int LeftDivide(double dst[3][3], const double a[3][3], const double b[3][3]);
// a = a x inverse(b); 0 with a unchanged when b is singular.
PZ4DLL_EXPORT int RightDivide(double a[3][3], const double b[3][3]);
PZ4DLL_EXPORT int RightDivide(double dst[3][3], const double a[3][3], const double b[3][3]);

// ---- Points and bounds ----
PZ4DLL_EXPORT void CalcPoint(double& x, double& y, const double m[3][3]);
PZ4DLL_EXPORT void CalcPoint(tagDPOINT& point, const double m[3][3]);
// The point that m maps onto (x, y); left unchanged when m is singular.
PZ4DLL_EXPORT void CalcOrigin(double& x, double& y, const double m[3][3]);
// Bounds of the unit square centred on 0 under m; 0 for a null output.
PZ4DLL_EXPORT int CalcDRectBounds(tagDRECT* out, const double m[3][3]);
PZ4DLL_EXPORT int CalcRectBounds(RECT* out, const double m[3][3]);
// Rounded outwards.
PZ4DLL_EXPORT void DRect2Rect(RECT& out, const tagDRECT& in);
PZ4DLL_EXPORT void Offset(double m[3][3], double dx, double dy);

// ---- Angles ----
PZ4DLL_EXPORT double Radian2DDegree(double radians);
// Whole degrees 0 ... 359 for angles from -2 pi up.
PZ4DLL_EXPORT int32_t Radian2Degree(double radians);

// ---- Building and splitting ----
PZ4DLL_EXPORT void CalcRTransform(double m[3][3], double sx, double sy, double angle, double tx, double ty,
                                  double skew);
// Both angles in whole degrees.
PZ4DLL_EXPORT void CalcATransform(double m[3][3], double sx, double sy, int32_t angle, double tx, double ty,
                                  int32_t skew);
PZ4DLL_EXPORT void CalcTransform(double m[3][3], const tagTransInfo& info);
// Writes the offsets, scales, angle, skew and flip of the record.
PZ4DLL_EXPORT void SeparateTrasnform(const double m[3][3], tagTransInfo& info);

}  // namespace PEMatrix

// Rectangles, sizes and points for placing pictures in frames (namespace
// RT): fitting a size inside or around a frame, mapping a rectangle between
// two coordinate sizes, rotations, limits, unions, intersections and ratio
// tests. Stateless. Rounding to an integer is floor(v + 0.5) unless a
// function says otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/lumo/Lumo.h"
#include "pz4dll_export.h"
#include "util/Pz4Types.h"

typedef LumoRect _LUMORECT;

namespace RT {

// ---- Simple members ----
PZ4DLL_EXPORT void InitRectFromSize(RECT& out, const SIZE& size);
PZ4DLL_EXPORT void Rt2LumoRt(const RECT& in, _LUMORECT& out);
PZ4DLL_EXPORT void OffsetRect(tagDRECT& r, double dx, double dy);
PZ4DLL_EXPORT void InflateDRect(tagDRECT& r, double dx, double dy);
PZ4DLL_EXPORT void SetRect(tagDRECT* r, double left, double top, double right, double bottom);
PZ4DLL_EXPORT void SetRectEmpty(tagDRECT& r);
// 1 for null or a width or height not above 0.
PZ4DLL_EXPORT int IsRectEmpty(const tagDRECT* r);
// Shared edges count as inside.
PZ4DLL_EXPORT int IsRectInRect(const tagDRECT& frame, const tagDRECT& r);
// All four edges included.
PZ4DLL_EXPORT int IsPointInRect(POINT p, RECT r);
// No emptiness test: disjoint rectangles give an inverted result.
PZ4DLL_EXPORT void InterDRect(const tagDRECT& a, const tagDRECT& b, tagDRECT& out);
// The intersection, or (0, 0, 0, 0) when it is inverted; 1.
PZ4DLL_EXPORT int GetDrectInDrect(const tagDRECT& a, const tagDRECT& b, tagDRECT& out);
PZ4DLL_EXPORT int UnionRect(tagDRECT* out, const tagDRECT* a, const tagDRECT* b);
PZ4DLL_EXPORT void ZoomRect(tagDRECT& r, double k);
PZ4DLL_EXPORT void ZoomRect(RECT& r, double k);
PZ4DLL_EXPORT void Rect2Points(const RECT& r, std::vector<POINT>& points);
// 1 when at least one size had a positive height.
PZ4DLL_EXPORT int CalMinMaxRatio(const std::vector<SIZE>& sizes, double& minRatio, double& maxRatio);
PZ4DLL_EXPORT void LimitPtSizeInRect(const RECT& frame, POINT& centre, int32_t w, int32_t h);
PZ4DLL_EXPORT void LimitPtSizeInRect(const RECT& frame, POINT& centre, const SIZE& size);

// ---- Size fitting (frame, source, out) ----
PZ4DLL_EXPORT void GetFitInSize(int32_t frameW, int32_t frameH, int32_t srcW, int32_t srcH, int32_t& outW,
                                int32_t& outH);
PZ4DLL_EXPORT void GetFitInSize(double frameW, double frameH, double srcW, double srcH, double& outW, double& outH);
PZ4DLL_EXPORT void GetFitOutSize(double frameW, double frameH, double srcW, double srcH, double& outW,
                                 double& outH);
PZ4DLL_EXPORT void GetAutoCropSize(int32_t frameW, int32_t frameH, int32_t srcW, int32_t srcH, int32_t& outW,
                                   int32_t& outH);
PZ4DLL_EXPORT int IsSameSizeRatio(SIZE a, SIZE b);

// ---- Mapping, rotating, limiting ----
// r in a space of size `from` mapped into a space of size `to`; 0 when
// from.cx is 0.
PZ4DLL_EXPORT int GetZoomRect(const tagDSIZE& from, const tagDRECT& r, const tagDSIZE& to, tagDRECT& out,
                              bool keepSize);
// Degrees; the integer form truncates toward zero.
PZ4DLL_EXPORT void RotatePoint(POINT& p, double angle);
PZ4DLL_EXPORT void RotatePoint(tagDPOINT& p, double angle);
PZ4DLL_EXPORT void RotatePoint(const POINT& centre, POINT& p, double angle);
// r becomes the bounding box of itself turned by -round(angle) degrees about centre.
PZ4DLL_EXPORT void GetRotateRect(tagDRECT& r, double angle, const tagDPOINT& centre);
PZ4DLL_EXPORT void GetRotateRect(RECT& r, double angle, const POINT& centre);
// How far r must move back so that `margin` of it stays inside frame; 0 when
// either is empty.
PZ4DLL_EXPORT int LimitRectInRect(const tagDRECT& r, const tagDRECT& frame, double margin, tagDPOINT& offset);

}  // namespace RT

// Small geometry for points, lines and animated rectangles, and the
// rectangle helpers with the Windows rectangle rules.
#pragma once

#include <vector>

#include "util/Pz4Types.h"
#include "pz4dll_export.h"

namespace Pz4Math {

// Angles are in radians.
// Distance, truncated.
PZ4DLL_EXPORT int32_t CalPointDistance(POINT a, POINT b);
// atan2(dy, dx) of the line from `a` to `b`.
PZ4DLL_EXPORT double CalLineAngle(POINT a, POINT b);
// Angle of line c->d minus angle of line a->b.
PZ4DLL_EXPORT double CalLinesAngle(POINT a, POINT b, POINT c, POINT d);
// Length of the projection of p->b onto the direction p->a.
PZ4DLL_EXPORT double CalPt2LineDistance(POINT p, POINT a, POINT b);
// The frames of a zoom from `from` to `to`: from, up to nine steps, to (at
// most 11); empty when either is empty or both are equal.
PZ4DLL_EXPORT void CalRect2RectAnimate(const RECT& from, const RECT& to, std::vector<RECT>& frames);
// The zoom that fits a width x height picture turned by `angle` (at least the
// minimum size) into the frame.
PZ4DLL_EXPORT double CalZoomRatio(double angle, double frameWidth, double frameHeight, double width,
                                  double height, double minWidth, double minHeight);

}  // namespace Pz4Math

// ---- Rectangles: the Windows rectangle calls (right and bottom exclusive) ----
extern "C" {
PZ4DLL_EXPORT int Zen_IntersectRect(RECT* out, const RECT* a, const RECT* b);
PZ4DLL_EXPORT int Zen_OffsetRect(RECT* rect, int32_t dx, int32_t dy);
PZ4DLL_EXPORT int Zen_InflateRect(RECT* rect, int32_t dx, int32_t dy);
// Zen_InflateRect with -dx and -dy.
PZ4DLL_EXPORT int Zen_InsetRect(RECT* rect, int32_t dx, int32_t dy);
PZ4DLL_EXPORT int Zen_SetRect(RECT* rect, int32_t left, int32_t top, int32_t right, int32_t bottom);
PZ4DLL_EXPORT int Zen_SetRectEmpty(RECT* rect);
PZ4DLL_EXPORT int Zen_EqualRect(const RECT* a, const RECT* b);
PZ4DLL_EXPORT int Zen_IsRectEmpty(const RECT* rect);
PZ4DLL_EXPORT int Zen_PtInRect(const RECT* rect, POINT point);
PZ4DLL_EXPORT int Zen_CopyRect(RECT* out, const RECT* in);
PZ4DLL_EXPORT int Zen_UnionRect(RECT* out, const RECT* a, const RECT* b);
}

// Union of two double rectangles; one whose left equals its right or whose
// top equals its bottom counts as empty and gives way to the other.
PZ4DLL_EXPORT void Zen_UnionDRect(tagDRECT& out, const tagDRECT& a, const tagDRECT& b);

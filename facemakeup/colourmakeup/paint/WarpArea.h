// The template warp restricted to part of its target.
#ifndef COLOURMAKEUP_PAINT_WARPAREA_H
#define COLOURMAKEUP_PAINT_WARPAREA_H

#include "colourmakeup/FmPaint.h"

namespace fm {

// Warps over `area` (picture coordinates, inside the target) only; nothing
// for collinear target points.
void WarpTemplateIn(const ZfmRegionMask* tmpl, const fcx_point* src, const fcx_point* dst, ZfmRegionMask* target,
                    const LiRect& area, ZfmPredicate combine);

}  // namespace fm

#endif

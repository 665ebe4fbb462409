// Painting a laid-out tree onto a cairo surface.
#pragma once

#include <cairo.h>

#include "platform/vortal/Control.h"

namespace zx::vortal::detail {

// Paints `root` and its shown descendants, `skip`'s subtree left out.
void PaintTree(cairo_t* cr, Control* root, double scale, const Control* skip = nullptr);
// A cairo surface over an image's pixels (not owned; valid while the image lives unchanged in size).
cairo_surface_t* ImageSurface(Image* image);

}  // namespace zx::vortal::detail

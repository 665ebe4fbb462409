// A layer picture as a picture view paints it: the part in view converted
// and scaled into window pixels, kept between paints. When only the layer's
// rows changed (a drawing object's Redraw) and the view stayed where it was,
// the next one is prepared on a worker thread while the last one stays on
// screen, so a large picture never holds up the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>

typedef struct _cairo cairo_t;

namespace zx::vortal {
class Control;
}

namespace zx::vortal::detail {

// Where the picture lands: clip rectangle, picture origin and window pixels
// a picture pixel, all in window pixels.
struct PicShotPlace {
  double cx = 0, cy = 0, cw = 0, ch = 0, ox = 0, oy = 0, k = 0;
  bool operator==(const PicShotPlace&) const = default;
};

struct PicShotState;

// Paints the layer source's picture of `pic` at `place` (clip already set).
void PaintLayerShot(cairo_t* cr, Control* pic, const PicShotPlace& place, double pictureWidth);
// Waits for a preparation in flight and drops what is kept.
void DropLayerShots(PicShotState* state);
void DeleteLayerShots(PicShotState* state);

}  // namespace zx::vortal::detail

// The engine's one scroll bar, shared by the grid and the file dialogs' list:
// its size, the thumb's length and place, and its look.
#pragma once

#include <cairo.h>

#include <algorithm>

namespace zx::vortal::detail {

// Layout units (window pixels at scale 1).
inline constexpr double kScrollBarWidth = 10, kScrollBarMinThumb = 24;

struct ScrollThumb {
  double at = 0, length = 0;  // along the track
};

// The thumb on a track `track` long for a view of `view` out of
// `view + maxScroll`, scrolled by `scroll`: as long as the share shown, no
// shorter than `minThumb`.
inline ScrollThumb ThumbOnTrack(double track, double view, double maxScroll, double scroll,
                                double minThumb = kScrollBarMinThumb) {
  ScrollThumb t;
  t.length = std::min(track, std::max(minThumb, track * view / (view + maxScroll)));
  t.at = maxScroll > 0 ? (track - t.length) * std::clamp(scroll / maxScroll, 0.0, 1.0) : 0;
  return t;
}

// The scroll that puts a thumb `thumbLength` long at `thumbAt`.
inline double ScrollForThumb(double track, double thumbLength, double maxScroll, double thumbAt) {
  const double room = track - thumbLength;
  return room > 0 ? std::clamp(thumbAt / room, 0.0, 1.0) * maxScroll : 0;
}

// A track and its thumb in the rectangle (x, y, w, h), in device pixels.
void PaintScrollBar(cairo_t* cr, double x, double y, double w, double h, const ScrollThumb& thumb, bool vertical,
                    double scale);

}  // namespace zx::vortal::detail

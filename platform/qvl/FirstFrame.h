// The first frame of a movie as drawable shapes: the shapes that the place
// tags put on the stage before the first frame ends, in depth order, each
// with its placement matrix and its fills and strokes as closed contours
// and open strokes. Every count, length and offset is checked against the
// tag data; a damaged shape is dropped, a damaged tag ends the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvl {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

// A point in twips; a curve carries its control point. Edges add up signed
// deltas from the last point, so a shape may wander far beyond 32 bits;
// 64 bits hold whatever a movie's data can add up to.
struct Segment {
  int64_t x0, y0, x1, y1;
  bool curved;
  int64_t cx, cy;
};

// Segments already turned so that each contour of a fill is closed.
struct Fill {
  Rgba colour;
  std::vector<std::vector<Segment>> contours;
};

struct Stroke {
  Rgba colour;
  uint16_t width;  // twips; 0 is a hairline
  std::vector<Segment> segments;
};

struct Shape {
  // Drawn in this order: each style group's fills, then its strokes.
  std::vector<Fill> fills;
  std::vector<Stroke> strokes;
};

// SWF matrix: x' = a x + c y + tx, y' = b x + d y + ty (twips).
struct Placement {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

struct PlacedShape {
  uint16_t depth;
  Placement matrix;
  size_t shape;  // index into FirstFrame::shapes
};

struct FirstFrame {
  std::vector<Shape> shapes;        // the defined shapes
  std::vector<PlacedShape> placed;  // in depth order
};

// `tags` runs from the first tag header to the end of the (inflated) movie.
FirstFrame ReadFirstFrame(const uint8_t* tags, size_t size);

}  // namespace qvl

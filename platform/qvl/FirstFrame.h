// The first frame of a movie as drawable shapes: the shapes that the place
// tags put on the stage before the first frame ends, in depth order, each
// with its placement matrix and its fills and strokes as closed contours
// and open strokes. Every count, length and offset is checked against the
// tag data; a damaged shape is dropped, a damaged tag ends the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// SWF matrix: x' = a x + c y + tx, y' = b x + d y + ty (twips).
struct Placement {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

// A decoded bitmap: premultiplied ARGB, rows top first.
struct Bitmap {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// Segments already turned so that each contour of a fill is closed. A
// bitmap fill paints the bitmap placed by its matrix (bitmap pixels to the
// shape's twips), repeated or with its edges drawn on.
struct Fill {
  Rgba colour;
  std::vector<std::vector<Segment>> contours;
  std::shared_ptr<const Bitmap> bitmap;
  Placement bitmapMatrix;
  bool repeat = false, smooth = true;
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

// The bitmap of a DefineBitsLossless (20), DefineBitsLossless2 (36),
// DefineBitsJPEG2 (21) or DefineBitsJPEG3 (35) tag body after its id; null
// when it cannot be decoded.
std::shared_ptr<const Bitmap> DecodeBitmap(uint16_t code, const uint8_t* data, size_t size);

// Bitmaps larger than this many pixels are not decoded.
inline constexpr size_t kMaxBitmapPixels = size_t{1} << 24;

}  // namespace qvl

// SWF header and frame information, and first-frame rendering with cairo.
// The body of a compressed movie is inflated once, no further than the
// length its header declares, which is itself bounded.
#include "platform/qvl/Qvl.h"

#include <cairo.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "FirstFrame.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {
struct PreparedShape;
}  // namespace

struct QvlEngine {
  uint8_t version = 0;
  int32_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;  // twips
  uint16_t frameRate = 0;                          // 8.8 fixed point
  uint16_t frameCount = 0;
  std::vector<uint8_t> body;                       // everything after the 8-byte header
  size_t tagsAt = 0;                               // first tag header in body
  int32_t frame = 0;
  double transform[6] = {1, 0, 0, 0, 1, 0};        // xScale, xShear, xOffset, yShear, yScale, yOffset
  uint8_t background[4] = {0, 0, 0, 0};            // red, green, blue, alpha
  std::optional<qvl::FirstFrame> firstFrame;        // read on the first play
  std::vector<PreparedShape> prepared;              // its shapes as paths, by shape index
};

namespace {

// Movies larger than this are refused before inflating.
constexpr uint32_t kMaxMovieBytes = 256u << 20;
// The most bytes deflate gives per compressed byte.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Inflates no further than the declared length and than what the input can
// inflate to; the buffer grows as data comes, so a short movie that declares
// a large length costs what it holds.
bool Inflate(const uint8_t* in, size_t inSize, size_t expected, std::vector<uint8_t>& out) {
  const size_t bound = static_cast<size_t>(std::min<uint64_t>(expected, inSize * kMaxDeflateRatio));
  out.clear();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inSize);
  size_t produced = 0;
  int rc = Z_OK;
  try {
    while (rc == Z_OK && produced < bound) {
      if (produced == out.size()) out.resize(std::min(bound, std::max<size_t>(out.size() * 2, 64 << 10)));
      z.next_out = out.data() + produced;
      z.avail_out = static_cast<uInt>(out.size() - produced);
      rc = inflate(&z, Z_NO_FLUSH);
      produced = out.size() - z.avail_out;
    }
  } catch (const std::bad_alloc&) {
    inflateEnd(&z);
    throw;
  }
  inflateEnd(&z);
  // Data cut short, or more than declared: what came is the movie.
  if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) return false;
  out.resize(produced);
  out.shrink_to_fit();
  return true;
}

class Bits {
 public:
  Bits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Read(int count, uint32_t& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (bit_ >= size_ * 8) return false;
      value = value << 1 | ((data_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
      ++bit_;
    }
    return true;
  }
  bool Signed(int count, int32_t& value) {
    uint32_t u;
    if (!Read(count, u)) return false;
    if (count > 0 && count < 32 && (u >> (count - 1)) & 1) u |= ~0u << count;
    value = static_cast<int32_t>(u);
    return true;
  }
  size_t BytePosition() const { return (bit_ + 7) / 8; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t bit_ = 0;
};

constexpr int32_t kMaxSide = 32767;  // cairo's limit
// Edges one play may draw, placements counted: the work a frame takes grows
// with shapes times placements, which a small movie can make huge.
constexpr size_t kMaxEdgesPerPlay = size_t{1} << 19;

// A shape turned into cairo paths once, in twips, and drawn at every
// placement through that placement's matrix.
struct PreparedShape {
  struct Path {
    qvl::Rgba colour;
    uint16_t width = 0;  // strokes only
    std::vector<cairo_path_data_t> data;
    // Bitmap fills: the bitmap and how it lies in the shape.
    std::shared_ptr<const qvl::Bitmap> bitmap;
    qvl::Placement bitmapMatrix;
    bool repeat = false, smooth = true;
  };
  std::vector<Path> fills, strokes;
  size_t segments = 0;
  // Bounds of every point, control points included, in twips.
  bool bounded = false;
  double left = 0, top = 0, right = 0, bottom = 0;
  double widestStroke = 0;
};

class PathBuilder {
 public:
  PathBuilder(PreparedShape& shape, std::vector<cairo_path_data_t>& data) : shape_(shape), data_(data) {}
  void Move(double x, double y) { Point(CAIRO_PATH_MOVE_TO, {{x, y}}); }
  void Segment(const qvl::Segment& s) {
    ++shape_.segments;
    if (!s.curved) {
      Point(CAIRO_PATH_LINE_TO, {{D(s.x1), D(s.y1)}});
      return;
    }
    // The quadratic curve as the cubic with the same shape.
    const double x0 = D(s.x0), y0 = D(s.y0), cx = D(s.cx), cy = D(s.cy), x1 = D(s.x1), y1 = D(s.y1);
    Point(CAIRO_PATH_CURVE_TO, {{x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0)},
                                {x1 + 2.0 / 3 * (cx - x1), y1 + 2.0 / 3 * (cy - y1)},
                                {x1, y1}});
    Grow(cx, cy);
  }
  void Close() {
    cairo_path_data_t header;
    header.header.type = CAIRO_PATH_CLOSE_PATH;
    header.header.length = 1;
    data_.push_back(header);
  }

 private:
  static double D(int64_t v) { return static_cast<double>(v); }
  void Point(cairo_path_data_type_t type, std::initializer_list<std::pair<double, double>> points) {
    cairo_path_data_t header;
    header.header.type = type;
    header.header.length = static_cast<int>(points.size()) + 1;
    data_.push_back(header);
    for (const auto& [x, y] : points) {
      cairo_path_data_t point;
      point.point.x = x;
      point.point.y = y;
      data_.push_back(point);
      Grow(x, y);
    }
  }
  void Grow(double x, double y) {
    if (!shape_.bounded) {
      shape_.left = shape_.right = x, shape_.top = shape_.bottom = y;
      shape_.bounded = true;
    }
    shape_.left = std::min(shape_.left, x), shape_.right = std::max(shape_.right, x);
    shape_.top = std::min(shape_.top, y), shape_.bottom = std::max(shape_.bottom, y);
  }
  PreparedShape& shape_;
  std::vector<cairo_path_data_t>& data_;
};

PreparedShape Prepare(const qvl::Shape& shape) {
  PreparedShape out;
  for (const auto& fill : shape.fills) {
    PreparedShape::Path path;
    path.colour = fill.colour;
    path.bitmap = fill.bitmap;
    path.bitmapMatrix = fill.bitmapMatrix;
    path.repeat = fill.repeat;
    path.smooth = fill.smooth;
    PathBuilder build(out, path.data);
    for (const auto& contour : fill.contours) {
      build.Move(static_cast<double>(contour.front().x0), static_cast<double>(contour.front().y0));
      for (const auto& segment : contour) build.Segment(segment);
      build.Close();
    }
    out.fills.push_back(std::move(path));
  }
  for (const auto& stroke : shape.strokes) {
    PreparedShape::Path path;
    path.colour = stroke.colour;
    path.width = stroke.width;
    PathBuilder build(out, path.data);
    for (const auto& segment : stroke.segments) {
      build.Move(static_cast<double>(segment.x0), static_cast<double>(segment.y0));
      build.Segment(segment);
    }
    out.widestStroke = std::max<double>(out.widestStroke, stroke.width);
    out.strokes.push_back(std::move(path));
  }
  return out;
}

void SetColour(cairo_t* cr, const qvl::Rgba& c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

void Append(cairo_t* cr, std::vector<cairo_path_data_t>& data) {
  cairo_path_t path{CAIRO_STATUS_SUCCESS, data.data(), static_cast<int>(data.size())};
  cairo_new_path(cr);
  cairo_append_path(cr, &path);
}

// The bitmap as the fill's source: its pixels go where the fill's matrix
// puts them in the shape; a clipped fill carries its edge pixels on.
bool SetBitmap(cairo_t* cr, const PreparedShape::Path& fill) {
  const qvl::Bitmap& b = *fill.bitmap;
  const qvl::Placement& m = fill.bitmapMatrix;
  cairo_matrix_t place;
  cairo_matrix_init(&place, m.a, m.b, m.c, m.d, m.tx, m.ty);
  if (cairo_matrix_invert(&place) != CAIRO_STATUS_SUCCESS) return false;
  cairo_surface_t* image = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(b.pixels.data())), CAIRO_FORMAT_ARGB32, b.width, b.height,
      b.width * 4);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
  cairo_surface_destroy(image);
  cairo_pattern_set_matrix(pattern, &place);
  cairo_pattern_set_extend(pattern, fill.repeat ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern, fill.smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  cairo_set_source(cr, pattern);
  cairo_pattern_destroy(pattern);
  return true;
}

void DrawShape(cairo_t* cr, PreparedShape& shape) {
  for (auto& fill : shape.fills) {
    Append(cr, fill.data);
    if (fill.bitmap) {
      if (!SetBitmap(cr, fill)) continue;
    } else {
      SetColour(cr, fill.colour);
    }
    cairo_fill(cr);
  }
  for (auto& stroke : shape.strokes) {
    Append(cr, stroke.data);
    SetColour(cr, stroke.colour);
    // Widths are twips in the shape's space; a hairline is one pixel wide.
    double w = stroke.width, unused = 0;
    if (w == 0) {
      w = 1, unused = 0;
      cairo_device_to_user_distance(cr, &w, &unused);
      w = std::max(std::abs(w), 1e-6);
    }
    cairo_set_line_width(cr, w);
    cairo_stroke(cr);
  }
}

// Whether the shape, placed by `m`, can touch the w × h surface.
bool MayShow(const PreparedShape& shape, const cairo_matrix_t& m, int w, int h) {
  const double pad = shape.widestStroke / 2;
  const double xs[2] = {shape.left - pad, shape.right + pad}, ys[2] = {shape.top - pad, shape.bottom + pad};
  double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
  for (double x : xs)
    for (double y : ys) {
      double dx = x, dy = y;
      cairo_matrix_transform_point(&m, &dx, &dy);
      left = std::min(left, dx), right = std::max(right, dx), top = std::min(top, dy), bottom = std::max(bottom, dy);
    }
  // A hairline is a pixel wide whatever the scale.
  return right >= -1 && bottom >= -1 && left <= w + 1 && top <= h + 1;
}

uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

}  // namespace

extern "C" {

QvlEngine* qvlEngineOpen(const void* data, uint32_t size) {
  if (!data || size < 8) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const bool compressed = bytes[0] == 'C';
  if ((bytes[0] != 'F' && !compressed) || bytes[1] != 'W' || bytes[2] != 'S') return nullptr;
  uint32_t declared = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24;
  if (declared < 8 || declared > kMaxMovieBytes) return nullptr;
  auto engine = std::unique_ptr<QvlEngine>(new (std::nothrow) QvlEngine);
  if (!engine) return nullptr;
  try {
    if (compressed) {
      if (!Inflate(bytes + 8, size - 8, declared - 8, engine->body)) return nullptr;
    } else {
      engine->body.assign(bytes + 8, bytes + std::min(size, declared));
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  engine->version = bytes[3];
  Bits bits(engine->body.data(), engine->body.size());
  uint32_t n = 0;
  if (!bits.Read(5, n) || !bits.Signed(static_cast<int>(n), engine->xMin) ||
      !bits.Signed(static_cast<int>(n), engine->xMax) || !bits.Signed(static_cast<int>(n), engine->yMin) ||
      !bits.Signed(static_cast<int>(n), engine->yMax))
    return nullptr;
  size_t at = bits.BytePosition();
  if (at + 4 > engine->body.size()) return nullptr;
  const uint8_t* p = engine->body.data() + at;
  engine->frameRate = static_cast<uint16_t>(p[0] | p[1] << 8);
  engine->frameCount = static_cast<uint16_t>(p[2] | p[3] << 8);
  engine->tagsAt = at + 4;
  if (engine->xMax < engine->xMin || engine->yMax < engine->yMin) return nullptr;
  return engine.release();
}

int32_t qvlEngineGetInt(QvlEngine* engine, int item) {
  if (!engine) return 0;
  switch (item) {
    case QVL_FRAME_COUNT: return engine->frameCount;
    case QVL_FRAME_RATE: return engine->frameRate >> 8;
    case QVL_WIDTH: return static_cast<int32_t>((int64_t{engine->xMax} - engine->xMin) / 20);
    case QVL_HEIGHT: return static_cast<int32_t>((int64_t{engine->yMax} - engine->yMin) / 20);
    default: return 0;
  }
}

void qvlEngineClose(QvlEngine* engine) { delete engine; }

void qvlEngineReset(QvlEngine* engine) {
  if (engine) engine->frame = 0;
}

int32_t qvlEngineForward(QvlEngine* engine, int32_t frames, int32_t, int32_t, int32_t) {
  if (!engine) return -1;
  const int32_t last = std::max(0, engine->frameCount - 1);
  engine->frame = static_cast<int32_t>(std::clamp(int64_t{engine->frame} + std::max(frames, 0), int64_t{0},
                                                  int64_t{last}));
  return engine->frame;
}

void qvlEngineSetTransform(QvlEngine* engine, double xScale, double xShear, double xOffset, double yShear,
                           double yScale, double yOffset) {
  if (!engine) return;
  const double t[6] = {xScale, xShear, xOffset, yShear, yScale, yOffset};
  std::copy(t, t + 6, engine->transform);
}

void qvlEngineSetBgColor(QvlEngine* engine, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  if (!engine) return;
  engine->background[0] = red, engine->background[1] = green, engine->background[2] = blue;
  engine->background[3] = alpha;
}

int32_t qvlEnginePlay(QvlEngine* engine, const QvlTarget* target, int32_t x, int32_t y, int32_t width,
                      int32_t height, int32_t) {
  if (!engine || !target || !target->buffer || target->pixelFormat != QVL_PIXEL_BGRA) return 0;
  if (target->width <= 0 || target->height <= 0 || target->width > kMaxSide || target->height > kMaxSide ||
      int64_t{target->rowBytes} < int64_t{target->width} * 4)
    return 0;
  // The part to draw: the asked rectangle within the target.
  const int64_t left = std::max<int64_t>(x, target->x), top = std::max<int64_t>(y, target->y);
  const int64_t right = std::min<int64_t>(int64_t{x} + std::max(width, 0), int64_t{target->x} + target->width);
  const int64_t bottom =
      std::min<int64_t>(int64_t{y} + std::max(height, 0), int64_t{target->y} + target->height);
  if (right <= left || bottom <= top) return 1;
  const int w = static_cast<int>(right - left), h = static_cast<int>(bottom - top);

  if (!engine->firstFrame) {
    try {
      const size_t at = std::min(engine->tagsAt, engine->body.size());
      auto frame = qvl::ReadFirstFrame(engine->body.data() + at, engine->body.size() - at);
      std::vector<PreparedShape> prepared;
      prepared.reserve(frame.shapes.size());
      for (const auto& shape : frame.shapes) prepared.push_back(Prepare(shape));
      engine->prepared = std::move(prepared);
      engine->firstFrame = std::move(frame);
    } catch (const std::bad_alloc&) {
      engine->prepared.clear();
      return 0;
    }
  }

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return 0;
  }
  cairo_t* cr = cairo_create(surface);
  const double* t = engine->transform;
  cairo_matrix_t view;
  cairo_matrix_init(&view, t[0], t[3], t[1], t[4], t[2] - static_cast<double>(left), t[5] - static_cast<double>(top));
  cairo_matrix_t stage;  // twips from the stage's corner to pixels
  cairo_matrix_init(&stage, 1.0 / 20, 0, 0, 1.0 / 20, -engine->xMin / 20.0, -engine->yMin / 20.0);
  cairo_matrix_multiply(&view, &stage, &view);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Each shape's paths were made once; a placement only sets its matrix.
  // Placements that cannot touch the surface cost nothing; the rest draw
  // until the frame's edges run past the limit, and such a frame fails.
  size_t edgesLeft = kMaxEdgesPerPlay;
  bool tooMuch = false;
  for (const auto& placed : engine->firstFrame->placed) {
    cairo_matrix_t place, full;
    const auto& m = placed.matrix;
    cairo_matrix_init(&place, m.a, m.b, m.c, m.d, m.tx, m.ty);
    cairo_matrix_multiply(&full, &place, &view);
    // A degenerate placement draws nothing (cairo would refuse the matrix).
    cairo_matrix_t check = full;
    if (cairo_matrix_invert(&check) != CAIRO_STATUS_SUCCESS) continue;
    PreparedShape& shape = engine->prepared[placed.shape];
    if (!shape.bounded || !MayShow(shape, full, w, h)) continue;
    const size_t edges = std::max<size_t>(shape.segments, 1);
    if (edges > edgesLeft) {
      tooMuch = true;
      break;
    }
    edgesLeft -= edges;
    cairo_set_matrix(cr, &full);
    DrawShape(cr, shape);
  }
  cairo_destroy(cr);
  if (tooMuch) {
    cairo_surface_destroy(surface);
    return 0;
  }
  cairo_surface_flush(surface);

  // Composite the drawing over the background, straight (not premultiplied) colour out.
  const uint8_t* bg = engine->background;
  const double bgA = bg[3] / 255.0;
  const uint8_t* src = cairo_image_surface_get_data(surface);
  const int srcStride = cairo_image_surface_get_stride(surface);
  auto* dst = static_cast<uint8_t*>(target->buffer);
  for (int row = 0; row < h; ++row) {
    const auto* in = reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(row) * srcStride);
    uint8_t* out = dst + static_cast<size_t>(top - target->y + row) * static_cast<size_t>(target->rowBytes) +
                   static_cast<size_t>(left - target->x) * 4;
    for (int col = 0; col < w; ++col, out += 4) {
      const uint32_t pixel = in[col];
      const double a = (pixel >> 24) / 255.0;
      const double under = bgA * (1 - a);
      const double outA = a + under;
      if (outA <= 0) {
        out[0] = bg[2], out[1] = bg[1], out[2] = bg[0], out[3] = 0;
        continue;
      }
      const double r = ((pixel >> 16) & 0xFF) + bg[0] * under, g = ((pixel >> 8) & 0xFF) + bg[1] * under,
                   b = (pixel & 0xFF) + bg[2] * under;
      out[0] = Clamp(b / outA), out[1] = Clamp(g / outA), out[2] = Clamp(r / outA), out[3] = Clamp(outA * 255);
    }
  }
  cairo_surface_destroy(surface);
  return 1;
}

}  // extern "C"

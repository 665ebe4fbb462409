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
};

namespace {

// Movies larger than this are refused before inflating.
constexpr uint32_t kMaxMovieBytes = 256u << 20;

bool Inflate(const uint8_t* in, size_t inSize, size_t expected, std::vector<uint8_t>& out) {
  out.resize(expected);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inSize);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(expected);
  int rc = inflate(&z, Z_FINISH);
  size_t produced = expected - z.avail_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) return false;
  out.resize(produced);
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

void AddSegment(cairo_t* cr, const qvl::Segment& s) {
  if (!s.curved) {
    cairo_line_to(cr, s.x1, s.y1);
    return;
  }
  // The quadratic curve as the cubic with the same shape.
  double x0, y0;
  cairo_get_current_point(cr, &x0, &y0);
  cairo_curve_to(cr, x0 + 2.0 / 3 * (s.cx - x0), y0 + 2.0 / 3 * (s.cy - y0), s.x1 + 2.0 / 3 * (s.cx - s.x1),
                 s.y1 + 2.0 / 3 * (s.cy - s.y1), s.x1, s.y1);
}

void SetColour(cairo_t* cr, const qvl::Rgba& c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

void DrawShape(cairo_t* cr, const qvl::Shape& shape) {
  for (const auto& fill : shape.fills) {
    cairo_new_path(cr);
    for (const auto& contour : fill.contours) {
      cairo_move_to(cr, contour.front().x0, contour.front().y0);
      for (const auto& segment : contour) AddSegment(cr, segment);
      cairo_close_path(cr);
    }
    SetColour(cr, fill.colour);
    cairo_fill(cr);
  }
  for (const auto& stroke : shape.strokes) {
    cairo_new_path(cr);
    for (const auto& segment : stroke.segments) {
      cairo_move_to(cr, segment.x0, segment.y0);
      AddSegment(cr, segment);
    }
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
      engine->firstFrame = qvl::ReadFirstFrame(engine->body.data() + at, engine->body.size() - at);
    } catch (const std::bad_alloc&) {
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
  for (const auto& placed : engine->firstFrame->placed) {
    cairo_matrix_t place, full;
    const auto& m = placed.matrix;
    cairo_matrix_init(&place, m.a, m.b, m.c, m.d, m.tx, m.ty);
    cairo_matrix_multiply(&full, &place, &view);
    // A degenerate placement draws nothing (cairo would refuse the matrix).
    cairo_matrix_t check = full;
    if (cairo_matrix_invert(&check) != CAIRO_STATUS_SUCCESS) continue;
    cairo_set_matrix(cr, &full);
    DrawShape(cr, engine->firstFrame->shapes[placed.shape]);
  }
  cairo_destroy(cr);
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

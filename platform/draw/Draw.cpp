// The drawing layer over cairo and pango.
#include "platform/draw/Draw.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>

namespace zx::draw {

// Owns the cairo context and its surface. Either may still be null when Wrap gives up halfway,
// hence the checks in the destructor.
struct Surface::State {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  Format format = Format::Argb32;
  ~State() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
};

namespace {

// Takes 0xAARRGGBB with colour not premultiplied: 0x80FF0000 is full red at an alpha of 128/255,
// about 0.5.
void SetColour(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0);
}

// The screen's dash patterns in units of the pen width.
std::vector<double> Dashes(int style, double width) {
  // Lengths alternate between drawn and skipped. kDash at width 2 gives 36 on, 12 off. Any style
  // not listed leaves the list empty, which cairo takes as a solid line.
  std::vector<double> d;
  switch (style) {
    case kDash: d = {18, 6}; break;
    case kDot: d = {3, 3}; break;
    case kDashDot: d = {9, 6, 3, 6}; break;
    case kDashDotDot: d = {9, 3, 3, 3, 3, 3}; break;
    default: break;
  }
  for (auto& v : d) v *= width;
  return d;
}

// The caller owns the returned layout and must release it with g_object_unref.
PangoLayout* Layout(cairo_t* cr, const std::string& utf8, const Font& font) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, font.face.empty() ? "sans-serif" : font.face.c_str());
  // An absolute size is in pixels rather than points, so the result doesn't depend on the font
  // resolution. Heights of zero or less fall back to 12.
  pango_font_description_set_absolute_size(desc, (font.pixelHeight > 0 ? font.pixelHeight : 12) * PANGO_SCALE);
  pango_font_description_set_weight(desc, static_cast<PangoWeight>(font.weight < 100 ? 400 : font.weight));
  pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, desc);
  // The layout made its own copy of the description, so this one can go.
  pango_font_description_free(desc);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  return layout;
}

}  // namespace

std::unique_ptr<Surface> Surface::Wrap(uint8_t* rows, int width, int height, int stride, Format format) {
  if (!rows || width <= 0 || height <= 0) return nullptr;
  const cairo_format_t f = format == Format::A8 ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32;
  // Only cairo's own row length is accepted, which includes padding: an A8 surface 5 pixels wide
  // needs a stride of 8. The rows stay the caller's and must outlive the surface.
  if (stride != cairo_format_stride_for_width(f, width)) return nullptr;
  auto state = std::make_unique<State>();
  state->format = format;
  state->surface = cairo_image_surface_create_for_data(rows, f, width, height, stride);
  // cairo reports failure through an object in an error state, not a null pointer, so the status
  // is tested. On an early return State releases what was created.
  if (cairo_surface_status(state->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  state->cr = cairo_create(state->surface);
  if (cairo_status(state->cr) != CAIRO_STATUS_SUCCESS) return nullptr;
  std::unique_ptr<Surface> s(new Surface);
  s->state_ = std::move(state);
  s->width_ = width;
  s->height_ = height;
  return s;
}

Surface::~Surface() = default;

void Surface::StrokePolyline(const std::vector<Point>& points, const Pen& pen) {
  if (points.size() < 2 || pen.style == kNull) return;
  cairo_t* cr = state_->cr;
  const double width = pen.width < 1 ? 1 : pen.width;
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // Wide pens end round; a 1-wide pen stops short of its last point.
  cairo_set_line_cap(cr, width > 1 ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, width);
  std::vector<double> dashes = Dashes(pen.style, width);
  cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), 0);
  SetColour(cr, pen.argb);
  // Through pixel centres.
  cairo_move_to(cr, points[0].x + 0.5, points[0].y + 0.5);
  for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x + 0.5, points[i].y + 0.5);
  cairo_stroke(cr);
  cairo_restore(cr);
  // Finishes pending drawing so that the caller can read the pixels straight from its own rows.
  Flush();
}

void Surface::FillRect(int x, int y, int width, int height, uint32_t argb) {
  if (width <= 0 || height <= 0) return;
  cairo_t* cr = state_->cr;
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // Replaces the pixels, alpha included, instead of blending: filling with 0 clears the area to
  // transparent, where the default operator would leave it unchanged.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  SetColour(cr, argb);
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
  cairo_restore(cr);
  Flush();
}

void Surface::DrawText(double x, double y, const std::string& utf8, const Font& font, uint32_t argb) {
  cairo_t* cr = state_->cr;
  cairo_save(cr);
  SetColour(cr, argb);
  PangoLayout* layout = Layout(cr, utf8, font);
  // The position is the top left corner of the layout, not the text's baseline.
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_restore(cr);
  Flush();
}

void Surface::Flush() { cairo_surface_flush(state_->surface); }

// cairo has no packed three-byte pixel format, so shapes are drawn into an A8 coverage mask of the
// same size and Paint then blends a colour through it into the caller's rows.
std::unique_ptr<BgrCanvas> BgrCanvas::Wrap(uint8_t* rows, int width, int height, int stride) {
  if (!rows || width <= 0 || height <= 0 || stride < width * 3) return nullptr;
  std::unique_ptr<BgrCanvas> c(new BgrCanvas);
  c->rows_ = rows;
  c->width_ = width, c->height_ = height, c->stride_ = stride;
  c->coverStride_ = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
  // Must have its final size before it is wrapped: the surface keeps a pointer into this buffer,
  // so a later reallocation would leave it dangling.
  c->cover_.assign(static_cast<size_t>(c->coverStride_) * height, 0);
  c->coverage_ = Surface::Wrap(c->cover_.data(), width, height, c->coverStride_, Format::A8);
  if (!c->coverage_) return nullptr;
  return c;
}

void BgrCanvas::Paint(uint32_t rgb) {
  // The mask bytes are read directly below, so drawing still pending in cairo must reach them
  // first.
  coverage_->Flush();
  const unsigned colour[3] = {rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF};  // B, G, R
  for (int y = 0; y < height_; ++y) {
    uint8_t* a = cover_.data() + static_cast<size_t>(y) * coverStride_;
    uint8_t* p = rows_ + static_cast<size_t>(y) * stride_;
    for (int x = 0; x < width_; ++x, p += 3) {
      const unsigned k = a[x];
      if (k == 0) continue;
      // Mixes by coverage, with 127 added to round to nearest. Colour 200 over 100 at coverage 128
      // gives (25600 + 12700 + 127) / 255 = 150; coverage 255 gives exactly the colour.
      for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>((colour[i] * k + p[i] * (255 - k) + 127) / 255);
      // Resets the mask as it goes, so the next shape can be painted in another colour without
      // this one showing again.
      a[x] = 0;
    }
  }
}

TextSize MeasureText(const std::string& utf8, const Font& font, double scale) {
  TextSize size;
  // Nothing is drawn; the one-pixel surface only supplies a context to lay out text against.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(surface);
  // Set before the layout is created so that pango measures for the scaled output.
  cairo_scale(cr, scale > 0 ? scale : 1, scale > 0 ? scale : 1);
  PangoLayout* layout = Layout(cr, utf8, font);
  PangoRectangle logical{};
  // The logical extents include line height and surrounding space, unlike the ink extents, which
  // cover just the visible marks.
  pango_layout_get_extents(layout, nullptr, &logical);
  const double s = scale > 0 ? scale : 1;
  // Extents come back unscaled in units of 1/PANGO_SCALE, so the scale is applied here. A width of
  // 10300 at scale 1.5 is 15.09 pixels and rounds up to 16, so the text isn't cut off.
  size.width = static_cast<int>(std::ceil(logical.width * s / PANGO_SCALE));
  size.height = static_cast<int>(std::ceil(logical.height * s / PANGO_SCALE));
  size.unknownGlyphs = pango_layout_get_unknown_glyphs_count(layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return size;
}

}  // namespace zx::draw

// What lies under a control: its window painted without the control's subtree.
#include <cmath>
#include <cstring>

#include "core/ControlData.h"
#include "core/WindowData.h"
#include "render/Paint.h"

namespace zx::vortal {

// Hands out rows of premultiplied ARGB with no padding, `w` pixels each, and the control's
// top-left corner in window pixels as the offset. Every false return comes before the outputs are
// written.
bool Control::BackgroundBits(std::vector<uint32_t>* pixels, int* width, int* height, int* offsetX, int* offsetY) {
  Window* win = detail::WindowOf(this);
  if (!win || !pixels) return false;
  detail::EnsureLayout(this);
  double s = win->Scale();
  int x = static_cast<int>(std::lround(d_->wx * s)), y = static_cast<int>(std::lround(d_->wy * s));
  // The size is the difference of two rounded edges, so neighbouring controls meet without a gap.
  // At scale 1.5, x 1 and width 1 run from 2 to 3: one pixel.
  int w = static_cast<int>(std::lround((d_->wx + d_->rw) * s)) - x;
  int h = static_cast<int>(std::lround((d_->wy + d_->rh) * s)) - y;
  if (w <= 0 || h <= 0) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  // PaintTree keeps drawing in window pixels; this shift brings the control's corner to (0, 0).
  cairo_translate(cr, -x, -y);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  Ref<Ui> ui = Ref<Ui>::Adopt(win->GetUi());
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());
  detail::PaintTree(cr, root.get(), s, this);
  cairo_destroy(cr);
  // Cairo must finish pending drawing before the pixels are read directly.
  cairo_surface_flush(surface);
  pixels->resize(static_cast<size_t>(w) * h);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < h; ++row)
    std::memcpy(&(*pixels)[static_cast<size_t>(row) * w], data + row * stride, static_cast<size_t>(w) * 4);
  cairo_surface_destroy(surface);
  if (width) *width = w;
  if (height) *height = h;
  if (offsetX) *offsetX = x;
  if (offsetY) *offsetY = y;
  return true;
}

}  // namespace zx::vortal

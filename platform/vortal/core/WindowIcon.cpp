// Window icons: the program's and a window's own, in the sizes desktops use.
#include "platform/vortal/WindowIcon.h"

#include <cairo.h>

#include <algorithm>

#include "core/Backend.h"
#include "core/DesktopServices.h"
#include "core/WindowData.h"
#include "platform/vortal/Application.h"

namespace zx::vortal {
namespace {

// The list is built on first use and handed out by reference: SetProgramIcon assigns to it in
// place and ProgramIconCardinals reads the same object.
std::vector<uint32_t>& ProgramIcon() {
  static std::vector<uint32_t> icon;
  return icon;
}

// One square size of the picture, scaled to fit and centred.
void AppendSize(const Image& picture, int side, std::vector<uint32_t>* out) {
  cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* cr = cairo_create(dst);
  detail::PaintFitted(cr, picture.Pixels(), picture.Width(), picture.Height(), side, side);
  cairo_destroy(cr);
  // Cairo may still hold drawing back, so the surface is flushed before its pixels are read
  // directly.
  cairo_surface_flush(dst);
  // Each size goes out as width, height and then side * side pixels, so size 16 adds 2 + 256 = 258
  // values.
  out->push_back(static_cast<uint32_t>(side));
  out->push_back(static_cast<uint32_t>(side));
  // Cairo gives the stride in bytes, and a row may be longer than its pixels. Divided by 4 it
  // steps through whole pixels.
  const int stride = cairo_image_surface_get_stride(dst) / 4;
  const auto* px = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(dst));
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) out->push_back(detail::Unpremultiply(px[y * stride + x]));  // straight alpha
  cairo_surface_destroy(dst);
}

}  // namespace

namespace detail {
const std::vector<uint32_t>& ProgramIconCardinals() { return ProgramIcon(); }

// Keeps the proportions and centres the rest: a 64x32 picture in a 16x16 box gets scale min(0.25,
// 0.5) = 0.25, is drawn 16x8 and starts at (0, 4). An empty picture draws nothing.
void PaintFitted(cairo_t* cr, const uint32_t* pixels, int width, int height, int boxWidth, int boxHeight) {
  if (width <= 0 || height <= 0) return;
  // The surface borrows the caller's pixels, so they must stay alive until it is destroyed below.
  // Rows must be packed, width * 4 bytes each.
  cairo_surface_t* src = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(pixels)), CAIRO_FORMAT_ARGB32, width, height, width * 4);
  const double scale = std::min(static_cast<double>(boxWidth) / width, static_cast<double>(boxHeight) / height);
  cairo_save(cr);
  cairo_translate(cr, (boxWidth - width * scale) / 2, (boxHeight - height * scale) / 2);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, src, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(src);
}

// A 40x20 picture yields 16, 24 and 32; a 10x10 one still yields 16 and 32. An empty picture
// yields an empty list.
std::vector<uint32_t> IconCardinals(const Image& picture) {
  std::vector<uint32_t> out;
  if (picture.Width() <= 0 || picture.Height() <= 0) return out;
  const int largest = std::max(picture.Width(), picture.Height());
  // Larger sizes than the picture would only be blurred copies; the two
  // every desktop asks for are always there.
  for (int side : {16, 24, 32, 48, 64, 128, 256})
    if (side <= largest || side == 16 || side == 32) AppendSize(picture, side, &out);
  return out;
}
}  // namespace detail

// Null clears the icon. Without a backend the list is still stored and the call succeeds.
bool SetProgramIcon(Image* picture) {
  ProgramIcon() = picture ? detail::IconCardinals(*picture) : std::vector<uint32_t>{};
  if (detail::Backend* b = detail::CurrentBackend()) b->WriteIcons(nullptr);
  return true;
}

bool SetProgramIconResource(const std::wstring& name) {
  Application* app = Application::Current();
  if (!app) return false;
  const std::filesystem::path file = app->ResolveImage(name);
  if (file.empty()) return false;
  Ref<Image> picture = Ref<Image>::Adopt(Image::FromFile(file));
  return picture && SetProgramIcon(picture.get());
}

bool SetWindowIcon(Window* window, Image* picture) {
  if (!window) return false;
  detail::WindowData& d = *window->Data();
  d.icon = picture ? detail::IconCardinals(*picture) : std::vector<uint32_t>{};
  // A headless window has native id 0; its icon is stored but not written anywhere.
  if (detail::Backend* b = detail::CurrentBackend(); b && d.native) b->WriteIcons(&d);
  return true;
}

}  // namespace zx::vortal

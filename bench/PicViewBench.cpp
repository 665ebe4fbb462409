// Repainting a 24-megapixel picture (6000 x 4000) fitted in a 1024 x 738
// picture view: the engine, which keeps the picture scaled for the shown
// scale, beside plain cairo scaling the whole picture onto the frame on every
// paint (what a view without that keeps would do). Prints both and the ratio.
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"

using namespace zx::vortal;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int kPicW = 6000, kPicH = 4000, kW = 1024, kH = 738, kRepaints = 30;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
}  // namespace

int main() {
  setenv("ZENTRIX_UI", "headless", 1);
  Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  Ref<Image> img = Ref<Image>::Adopt(Image::CreateBlank(kPicW, kPicH, 0xFF808080));
  uint32_t* px = img->Pixels();
  for (int y = 0; y < kPicH; ++y)
    for (int x = 0; x < kPicW; ++x) px[static_cast<size_t>(y) * kPicW + x] = 0xFF000000 | ((x * 7) & 255) << 16 | ((y * 3) & 255) << 8 | ((x ^ y) & 255);
  Ref<Ui> ui = Ref<Ui>::Adopt(Ui::LoadText(
      R"(<layout width="1024" height="738"><picview name="view" left="0" top="0" width="1024" height="738"/></layout>)",
      "bench.xml"));
  Ref<Window> win = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0, L"bench", 0, 0, kW, kH, nullptr));
  win->AttachUi(ui.get());
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());
  Ref<Control> view = Ref<Control>::Adopt(root->Find(L"view"));
  view->SetImage(img.get());
  view->PicFitToView();
  auto t0 = Clock::now();
  win->Paint();
  const double first = Ms(Clock::now() - t0);
  t0 = Clock::now();
  for (int i = 0; i < kRepaints; ++i) {
    view->SetBackground(i & 1 ? 0 : 0x01000000);  // a repaint of the view
    win->Paint();
  }
  const double engine = Ms(Clock::now() - t0) / kRepaints;

  // Plain cairo: the whole picture scaled onto the frame each time.
  cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_surface_t* pic = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(px), CAIRO_FORMAT_ARGB32,
                                                             kPicW, kPicH, kPicW * 4);
  const double k = std::min(static_cast<double>(kW) / kPicW, static_cast<double>(kH) / kPicH);
  t0 = Clock::now();
  for (int i = 0; i < kRepaints; ++i) {
    cairo_t* cr = cairo_create(frame);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_translate(cr, (kW - kPicW * k) / 2, (kH - kPicH * k) / 2);
    cairo_scale(cr, k, k);
    cairo_set_source_surface(cr, pic, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  const double direct = Ms(Clock::now() - t0) / kRepaints;
  cairo_surface_destroy(pic);
  cairo_surface_destroy(frame);
  std::printf("picture view 6000x4000 at fit: first paint %.1f ms, repaint %.2f ms (goal <= 10 ms)\n", first, engine);
  std::printf("cairo scaling the whole picture each paint: %.2f ms\n", direct);
  std::printf("ratio engine/cairo: %.3f\n", engine / direct);
  return 0;
}

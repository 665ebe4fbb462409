// Typing into a multi-line edit that holds 100 KB of text: the engine's time
// per key (insert, lay out, paint) beside laying out and drawing the whole
// text with pango and cairo directly per key. Prints both and the ratio.
// Argument: how many keys (10,000 by default).
#include <cairo.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"

using namespace zx::vortal;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int kW = 800, kH = 600;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  setenv("ZENTRIX_UI", "headless", 1);
  Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  std::wstring text;
  while (text.size() < 100 * 1024) text += L"The quick brown fox jumps over the lazy dog. ";
  Ref<Ui> ui = Ref<Ui>::Adopt(Ui::LoadText(
      R"(<layout width="800" height="600"><edit name="e" left="0" top="0" width="800" height="600" multiline="1" valign="near"/></layout>)",
      "bench.xml"));
  Ref<Window> win = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0, L"bench", 0, 0, kW, kH, nullptr));
  win->AttachUi(ui.get());
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());
  Ref<Control> edit = Ref<Control>::Adopt(root->Find(L"e"));
  edit->SetText(text.c_str());
  edit->SetFocus();
  win->Paint();
  auto t0 = Clock::now();
  for (int i = 0; i < keys; ++i) {
    win->Input(WM_CHAR, static_cast<uintptr_t>(L'a' + i % 26), 1);
    win->Paint();
  }
  const double engine = Ms(Clock::now() - t0) / keys;

  // Direct: the whole text laid out and drawn with pango per key.
  cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  std::string utf8(text.begin(), text.end());
  t0 = Clock::now();
  for (int i = 0; i < keys; ++i) {
    utf8.push_back(static_cast<char>('a' + i % 26));
    cairo_t* cr = cairo_create(frame);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* fd = pango_font_description_from_string("Noto Sans CJK SC 10");
    pango_layout_set_font_description(layout, fd);
    pango_font_description_free(fd);
    pango_layout_set_width(layout, kW * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    cairo_set_source_rgb(cr, 0, 0, 0);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_destroy(cr);
  }
  const double direct = Ms(Clock::now() - t0) / keys;
  cairo_surface_destroy(frame);
  std::printf("multi-line edit, 100 KB, %d keys: engine %.2f ms a key\n", keys, engine);
  std::printf("pango + cairo laying out and drawing the whole text a key: %.2f ms\n", direct);
  std::printf("ratio engine/direct: %.3f (goal <= 0.5)\n", engine / direct);
  return 0;
}

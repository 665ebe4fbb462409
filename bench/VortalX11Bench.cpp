// Full repaint and present of the 200-control 1024 x 738 window on a real
// display (a private Xvfb), with the skin engine's X11 backend, beside a
// direct cairo-xcb program drawing the same scene onto its window, in the
// same run. Every frame ends with a round trip, so it counts only once the
// server has it. Prints both frame rates and their ratio.
//
//   vortal_x11_bench [frames]   (150 by default)
#include <cairo-xcb.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Desktop.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"

#include "BenchXvfb.h"
#include "VortalScene.h"

extern char** environ;

using namespace zx::vortal;
using namespace zx::bench::vortal;
using zx::bench::Xvfb;

namespace {

void RoundTrip(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

xcb_visualtype_t* RootVisual(xcb_screen_t* screen) {
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen->root_visual) return v.data;
  return nullptr;
}

// The reference: one window, the scene drawn straight onto its cairo-xcb
// surface each frame (or, for comparison, into an image first and copied).
struct DirectProgram {
  xcb_connection_t* conn = nullptr;
  xcb_window_t window = 0;
  cairo_surface_t* surface = nullptr;
  bool Open(int left) {
    conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn)) return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    window = xcb_generate_id(conn);
    const uint32_t values[] = {screen->white_pixel, 1};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(left), 0, kW, kH, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn, window);
    RoundTrip(conn);
    surface = cairo_xcb_surface_create(conn, window, RootVisual(screen), kW, kH);
    return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  }
  ~DirectProgram() {
    if (surface) cairo_surface_destroy(surface);
    if (conn) xcb_disconnect(conn);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 150;
  Xvfb xvfb;
  if (!xvfb.Start()) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  setenv("DISPLAY", xvfb.display.c_str(), 1);
  unsetenv("ZENTRIX_UI");
  unsetenv("ZENTRIX_UI_SCALE");
  const std::filesystem::path dir = WriteSceneFiles();
  if (dir.empty()) return 1;

  // The engine's window and the direct program's window side by side, so
  // that neither hides the other; the three ways take turns in rounds, so a
  // load that comes and goes on the machine falls on all of them alike.
  Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  if (!app) return 1;
  LoadError err;
  Ref<Ui> ui = Ref<Ui>::Adopt(Ui::LoadFile(dir / "window.xml", &err));
  if (!ui) {
    std::fprintf(stderr, "layout: %s:%d: %s\n", err.file.c_str(), err.line, err.reason.c_str());
    return 1;
  }
  Ref<Window> win = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0x80000000, L"bench", 0, 0, kW, kH, nullptr));
  if (!win || !win->NativeId()) return 1;
  win->AttachUi(ui.get());
  win->Show(kShowNormal);
  win->Paint();
  zx::GetDesktopFacts();  // a round trip on the engine's connection: mapped and drawn
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());

  Reference ref;
  ref.Load(dir);
  DirectProgram x;
  if (!x.Open(kW + 16)) {
    std::fprintf(stderr, "cannot open the reference window\n");
    return 1;
  }
  int serial = 0;
  auto engineFrame = [&] {
    root->SetBackground(0xFFFFFFFF - (++serial & 1));  // forces a full repaint
    win->Paint();
    zx::GetDesktopFacts();  // the same round trip the direct program makes
  };
  auto directFrame = [&](bool viaImage) {
    cairo_t* cr = cairo_create(x.surface);
    if (viaImage) {
      ref.Frame();
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, ref.target, 0, 0);
      cairo_paint(cr);
    } else {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      ref.Draw(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(x.surface);
    RoundTrip(x.conn);
  };
  engineFrame();
  directFrame(false);
  directFrame(true);
  constexpr int kRounds = 10;
  const int batch = std::max(1, frames / kRounds);
  Clock::duration engineTime{}, directTime{}, imageTime{};
  auto timed = [&](Clock::duration& total, const auto& frame) {
    const auto t = Clock::now();
    for (int i = 0; i < batch; ++i) frame();
    total += Clock::now() - t;
  };
  for (int r = 0; r < kRounds; ++r) {
    timed(engineTime, engineFrame);
    timed(directTime, [&] { directFrame(false); });
    timed(imageTime, [&] { directFrame(true); });
  }
  const double counted = double(batch) * kRounds;
  const double engineFps = counted / (Ms(engineTime) / 1000), directFps = counted / (Ms(directTime) / 1000),
               imageFps = counted / (Ms(imageTime) / 1000);
  win->Destroy();

  std::printf("controls 200, window %dx%d on Xvfb %s, %d full repaints and presents each, in %d rounds\n", kW,
              kH, xvfb.display.c_str(), batch * kRounds, kRounds);
  std::printf("frame rate: engine %.1f/s, cairo-xcb drawing on the window %.1f/s, cairo image + copy %.1f/s\n",
              engineFps, directFps, imageFps);
  std::printf("ratio (engine / direct cairo-xcb frame rate): %.2f (goal >= 0.80)\n", engineFps / directFps);
  std::printf("ratio (engine / cairo image + copy): %.2f\n", engineFps / imageFps);
  std::filesystem::remove_all(dir);
  return 0;
}

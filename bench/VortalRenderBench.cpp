// Loading, laying out and fully repainting a 200-control 1024 x 738 window
// (colour panels, labels, buttons with 9-slice PNG skins, images) with the
// skin engine, beside a small cairo + pango program that draws the same from
// the same files, in the same run. Prints both rates and their ratio.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"

#include "VortalScene.h"

using namespace zx::vortal;
using namespace zx::bench::vortal;

int main() {
  setenv("ZENTRIX_UI", "headless", 1);
  const std::filesystem::path dir = WriteSceneFiles();
  if (dir.empty()) return 1;

  // Engine: load, lay out and draw the first frame; then full repaints.
  Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  auto t0 = Clock::now();
  LoadError err;
  Ref<Ui> ui = Ref<Ui>::Adopt(Ui::LoadFile(dir / "window.xml", &err));
  if (!ui) {
    std::fprintf(stderr, "layout: %s:%d: %s\n", err.file.c_str(), err.line, err.reason.c_str());
    return 1;
  }
  Ref<Window> win = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0, L"bench", 0, 0, kW, kH, nullptr));
  win->AttachUi(ui.get());
  win->Paint();
  double engineFirst = Ms(Clock::now() - t0);
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());

  // The reference program.
  Reference ref;
  auto t2 = Clock::now();
  ref.Load(dir);
  ref.Frame();
  double refFirst = Ms(Clock::now() - t2);

  // Full repaints, the two taking turns in rounds so that passing load on
  // the machine falls on both alike.
  constexpr int kRounds = 10;
  Clock::duration engineTime{}, refTime{};
  int serial = 0;
  for (int r = 0; r < kRounds; ++r) {
    auto t = Clock::now();
    for (int i = 0; i < kFrames / kRounds; ++i) {
      root->SetBackground(0xFFFFFFFF - (++serial & 1));  // forces a full repaint
      win->Paint();
    }
    engineTime += Clock::now() - t;
    t = Clock::now();
    for (int i = 0; i < kFrames / kRounds; ++i) ref.Frame();
    refTime += Clock::now() - t;
  }
  const double engineFps = kFrames / (Ms(engineTime) / 1000), refFps = kFrames / (Ms(refTime) / 1000);

  std::printf("controls 200, window %dx%d, %d full repaints each\n", kW, kH, kFrames);
  std::printf("load + first frame: engine %.1f ms, cairo+pango %.1f ms\n", engineFirst, refFirst);
  std::printf("repaint rate: engine %.1f/s, cairo+pango %.1f/s\n", engineFps, refFps);
  std::printf("ratio (engine / cairo+pango repaint rate): %.2f (goal >= 0.80)\n", engineFps / refFps);
  win->Destroy();
  std::filesystem::remove_all(dir);
  return 0;
}

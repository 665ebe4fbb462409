// A brightness change in edit mode on a 24-megapixel picture, with the
// adjustment library's own work taken out (a stand-in that hands the source
// rows back): the time from the slider's event to the adjusted picture in
// the view page's edit view, beside one copy of the picture's bytes, and the
// user-interface thread's longest gap between two messages meanwhile.
// Headless engine, the viewer's real frame and page layouts.
//
//   edit_brightness_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "edit/VistelleEditPanel.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/Module.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "support/StubHost.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "viewpage/VistelleViewPage.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zx::vortal::Ref;

namespace {

class Host : public viewer_test::StubHost {
 public:
  int SetPictureDib(IPzDib* dib, intptr_t) override {
    const auto t0 = Clock::now();
    const int r = page ? page->SetPicture(dib, nullptr) : 0;
    shown = Clock::now();
    pageMs.push_back(std::chrono::duration<double, std::milli>(shown - t0).count());
    ++count;
    return r;
  }
  CVistelleViewPage* page = nullptr;
  Clock::time_point shown;
  int count = 0;
  std::vector<double> pageMs;  // the view page taking the picture
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  setenv("ZENTRIX_UI", "headless", 1);
  Ref<zx::vortal::Application> app = Ref<zx::vortal::Application>::Adopt(
      zx::vortal::Application::Create(nullptr, L"", 0, nullptr));
  Ref<zx::vortal::Ui> layout = Ref<zx::vortal::Ui>::Adopt(
      zx::vortal::Ui::LoadFile(fs::path(BENCH_VIEWER_UI) / "ViewPic_MainFrame.xml"));
  Ref<zx::vortal::Window> window = Ref<zx::vortal::Window>::Adopt(
      zx::vortal::Window::Create(app.get(), 0, 0, L"frame", 0, 0, 1920, 1080, nullptr));
  if (!app || !layout || !window) {
    std::fprintf(stderr, "no headless frame\n");
    return 1;
  }
  window->AttachUi(layout.get());
  window->Show(zx::vortal::kShowNormal);
  Ref<zx::vortal::Control> root = Ref<zx::vortal::Control>::Adopt(layout->Root());
  Ref<zx::vortal::Control> work = Ref<zx::vortal::Control>::Adopt(root->Find(L"workarea"));
  Host host;
  host.app = app.get();
  host.window = window.get();
  host.layout = layout.get();
  host.workArea = work.get();
  host.layoutFolders = {BENCH_VIEWER_UI};
  auto* page = new CVistelleViewPage(&host);
  host.page = page;
  page->SetAdjustmentLibrary(zx::FromPath(fs::path(BENCH_STANDIN)));
  page->EnterView();
  zx::Module standin(zx::FromPath(fs::path(BENCH_STANDIN)));
  standin.function<void (*)(int)>("standinPassThrough")(1);

  // A 6000 x 4000 picture with some structure.
  const int w = 6000, h = 4000;
  IPzDib* picture = CPz4ImgFunc::CreatePzDib(w, h, 24);
  const int stride = picture->GetStride();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) picture->GetBits()[static_cast<size_t>(y) * stride + x] = uint8_t((x ^ y) & 0xFF);
  page->SetPicture(picture, nullptr);
  page->OpenEditMode(true);
  CVistelleEditPanel* panel = page->EditPanel();
  Ref<zx::vortal::Control> slider = Ref<zx::vortal::Control>::Adopt(root->Find(L"scrl_bright"));
  if (!panel || !slider || !panel->AdjustmentsAvailable()) {
    std::fprintf(stderr, "no edit panel or stand-in\n");
    return 1;
  }

  // Opening the picture (its first paint) is not part of a brightness change.
  for (zx::Msg m; zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE);) zx::DispatchMessage(m);

  // One copy of the picture's bytes: the floor for handing a new picture on.
  const size_t bytes = static_cast<size_t>(stride) * h;
  std::vector<uint8_t> target(bytes);
  std::vector<double> copies;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    std::memcpy(target.data(), picture->GetBits(), bytes);
    copies.push_back(Ms(Clock::now() - t0));
  }

  std::vector<double> times, gaps;
  for (int i = 0; i < runs; ++i) {
    const int before = host.count;
    slider->SetValue(10 + i);
    const auto start = Clock::now();
    panel->Wake();  // what the slider's event does
    auto last = Clock::now();
    double gap = 0;
    while (host.count == before) {
      zx::Msg m;
      if (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE)) zx::DispatchMessage(m);
      const auto now = Clock::now();
      gap = std::max(gap, Ms(now - last));
      last = now;
    }
    times.push_back(Ms(host.shown - start));
    gaps.push_back(gap);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double t = median(times), c = median(copies);
  std::printf("picture: %d x %d (%zu bytes), runs: %d\n", w, h, bytes, runs);
  std::printf("slider event to picture in the edit view: %.1f ms (median)\n", t);
  std::printf("one copy of the picture's bytes: %.1f ms (median)\n", c);
  std::printf("ratio (slider event to picture / one copy): %.2f\n", t / c);
  std::printf("of which the view page taking the picture: %.1f ms (median)\n", median(host.pageMs));
  std::printf("longest gap between UI messages: %.1f ms (worst run %.1f ms; goal under 16)\n", median(gaps),
              *std::max_element(gaps.begin(), gaps.end()));
  picture->Release();
  page->LeaveView();
  page->Release();
  window->Destroy();
  return 0;
}

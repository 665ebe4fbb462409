// Scrolling a 10,000-item thumbnail strip of the template grid view end to
// end, once while the thumbnails load on the view's job thread and once with
// every thumbnail ready. Prints both scroll times, their ratio and the
// longest gap between two messages the UI thread dispatched (goal: < 16 ms).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "uilayer/ImgThumb.h"
#include "uilayer/TemplGridView.h"

using namespace zx;
using namespace zx::vortal;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kItems = 10000;

constexpr char kLayout[] = R"(<layout width="1024" height="200">
  <grid name="strip" left="0" top="0" width="1024" height="200" orientation="h">
    <item width="170" height="190"><image name="_image" left="5" top="5" width="160" height="160"/><label name="_text" left="5" top="168" width="160" height="18"/></item>
  </grid>
</layout>)";

// A thumbnail: a 160 x 160 swatch made on the job thread (or at once when ready).
class Thumb final : public IPz4TemplGridItem {
 public:
  Thumb(uint32_t colour, bool ready) : colour_(colour) {
    if (ready) LoadContent();
  }
  int IsContentReady() override { return thumb_.load() != nullptr; }
  int LoadContent() override {
    if (thumb_.load()) return 1;
    auto* t = new CPz4ImgThumbbase();
    t->CreateColorThumb(colour_);
    CPz4ImgThumbbase* none = nullptr;
    if (!thumb_.compare_exchange_strong(none, t)) t->Release();
    return 1;
  }
  IPz4ImgThumb* GetPicture() override {
    CPz4ImgThumbbase* t = thumb_.load();
    if (t) t->AddRef();
    return t;
  }

 private:
  ~Thumb() override {
    if (CPz4ImgThumbbase* t = thumb_.load()) t->Release();
  }
  uint32_t colour_;
  std::atomic<CPz4ImgThumbbase*> thumb_{nullptr};
};

struct Result {
  double seconds = 0, longestGapMs = 0;
  long dispatched = 0;
};

Result Scroll(Application* app, bool ready, int count) {
  LoadError err;
  Ref<Ui> ui = Ref<Ui>::Adopt(Ui::LoadText(kLayout, "strip.xml", &err));
  Ref<Window> win = Ref<Window>::Adopt(Window::Create(app, 0, 0, L"bench", 0, 0, 1024, 200, nullptr));
  win->AttachUi(ui.get());
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());
  Ref<Control> strip = Ref<Control>::Adopt(root->Find(L"strip"));
  auto* view = new CPz4TemplGridView(strip.get(), 0);
  std::vector<IUnknown*> items;
  for (int i = 0; i < count; ++i)
    items.push_back(new Thumb(static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF, ready));
  view->SetItems(items);
  for (IUnknown* i : items) i->Release();
  win->Paint();

  Result r;
  auto last = Clock::now();
  auto note = [&] {
    auto now = Clock::now();
    r.longestGapMs = std::max(r.longestGapMs, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
    ++r.dispatched;
  };
  auto pump = [&] {
    Msg m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessage(m);
      note();
    }
  };
  const auto start = Clock::now();
  last = start;
  // One wheel notch per pass, as a user scrolls, each pass painted.
  for (;;) {
    double before = strip->GridScroll();
    win->Input(WM_MOUSEWHEEL, static_cast<uintptr_t>(static_cast<uint16_t>(-120)) << 16, MakePointParam(500, 100));
    win->Paint();
    note();
    pump();
    if (strip->GridScroll() == before) break;  // the end
  }
  // Content still loading reaches the screen before the run counts as done.
  while (view->Jobs().JobCount() > 0) pump();
  pump();
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  view->RemoveAllItems();
  view->Release();
  win->Destroy();
  return r;
}

}  // namespace

int main() {
  setenv("ZENTRIX_UI", "headless", 1);
  Ref<Application> app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  if (!app) return 1;
  // A short first strip loads the fonts and caches both runs use.
  Scroll(app.get(), true, 40);
  Result loading = Scroll(app.get(), false, kItems);
  Result ready = Scroll(app.get(), true, kItems);
  std::printf("strip of %d thumbnails scrolled end to end, one wheel notch per painted pass\n", kItems);
  std::printf("content ready:   %.3f s, %ld dispatches, longest UI gap %.2f ms\n", ready.seconds, ready.dispatched,
              ready.longestGapMs);
  std::printf("content loading: %.3f s, %ld dispatches, longest UI gap %.2f ms (goal < 16 ms)\n", loading.seconds,
              loading.dispatched, loading.longestGapMs);
  std::printf("ratio (loading / ready scroll time): %.2f\n", loading.seconds / ready.seconds);
  return 0;
}

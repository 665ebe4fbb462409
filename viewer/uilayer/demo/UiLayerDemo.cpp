// uilayer-demo msgbox STYLE WxH TEXT
//   opens a 1024 x 738 frame, runs ShowMessageBox over it, prints the frame's
//   controls once the box is shown and laid out, then "result N".
// uilayer-demo grid N
//   shows a strip of N coloured template-grid items, prints "cell INDEX X Y W H"
//   per visible cell and "chosen INDEX" whenever a cell is chosen.
// With a display the window is real ("window 0xID" first) and runs until the
// box ends or the window is closed. Without one it is headless and replays
// the engine's scripted input lines (ReplayInputLine) from standard input.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "uilayer/ImgThumb.h"
#include "uilayer/ModalDlg.h"
#include "uilayer/TemplGridView.h"

using namespace zx;
using namespace zx::vortal;

namespace {

constexpr char kFrameLayout[] = R"(<layout name="frame" width="1024" height="738">
  <panel name="frame_back" left="0" top="0" width="1024" height="738" anchor="ltrb" background="#FFE8ECF0">
    <label name="frame_title" left="16" top="12" width="600" height="20" text="Zentrix Craftory" size="15"/>
    <grid name="grid_strip" left="12" top="600" width="1000" height="120" anchor="lrb" orientation="h">
      <item width="110" height="110">
        <image name="_image" left="5" top="5" width="100" height="80"/>
        <label name="_text" left="5" top="88" width="100" height="18" align="center"/>
        <panel name="_roll" left="0" top="0" width="110" height="3" background="#FF3A6EA5" visible="false"/>
        <panel name="_push" left="0" top="107" width="110" height="3" background="#FFE07020" visible="false"/>
      </item>
    </grid>
  </panel>
</layout>)";

int Usage() {
  std::fprintf(stderr,
               "usage: uilayer-demo msgbox STYLE WxH TEXT\n"
               "       uilayer-demo grid N\n");
  return 1;
}

void Dump(Window* win) { std::fputs(DescribeNamedControls(win).c_str(), stdout); }

// Replays standard input on a headless window from the loop; `done` runs at its end.
void Replay(Window* win, std::function<void()> done) {
  StartInputScript(
      win, "-", [](const std::string& out) { std::fputs(out.c_str(), stdout); },
      [done = std::move(done)](bool) { done(); });
}

intptr_t OnWindowMessage(void*, Hwnd, uint32_t message, uintptr_t, intptr_t, bool* handled) {
  if (message == WM_CLOSE) {
    PostQuitMessage(0);
    *handled = true;
  }
  return 0;
}

// A grid item whose picture is a colour swatch made on the job thread.
class ColourItem final : public IPz4TemplGridItem {
 public:
  ColourItem(uint32_t colour, int index) : colour_(colour), index_(index) {}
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
  std::wstring GetText() override { return std::to_wstring(index_); }

 private:
  ~ColourItem() override {
    if (CPz4ImgThumbbase* t = thumb_.load()) t->Release();
  }
  uint32_t colour_;
  int index_;
  std::atomic<CPz4ImgThumbbase*> thumb_{nullptr};
};

class DemoSink final : public IPz4TemplGridSink {
 public:
  void OnGridEventD0002(Control*, EventParam* p, CPz4TemplGridView*) override {
    std::printf("chosen %d\n", p->rangeFirst);
  }
};

struct Frame {
  Ref<Application> app;
  Ref<Ui> ui;
  Ref<Window> win;
  bool headless = false;

  bool Open() {
    headless = std::getenv("DISPLAY") == nullptr || std::string(std::getenv("DISPLAY")).empty();
    if (headless) setenv("ZENTRIX_UI", "headless", 1);
    app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
    if (!app) return false;
    LoadError err;
    ui = Ref<Ui>::Adopt(Ui::LoadText(kFrameLayout, "frame.xml", &err));
    if (!ui) return false;
    win = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0, L"uilayer-demo", 0, 0, 1024, 738, nullptr));
    if (!win) return false;
    win->AttachUi(ui.get());
    win->SetMessageCallback(OnWindowMessage, nullptr);
    win->Show(kShowNormal);
    if (!headless) std::printf("window 0x%x\n", win->NativeId());
    return true;
  }
  Ref<Control> Root() { return Ref<Control>::Adopt(ui->Root()); }
};

struct MsgBoxRun {
  Frame* frame;
};

int RunMsgBox(int argc, char** argv) {
  if (argc != 5) return Usage();
  char* end = nullptr;
  long style = std::strtol(argv[2], &end, 0);
  if (*end) return Usage();
  double w = 0, h = 0;
  if (std::sscanf(argv[3], "%lfx%lf", &w, &h) != 2 || w < 0 || h < 0) return Usage();
  Frame frame;
  if (!frame.Open()) {
    std::fprintf(stderr, "cannot open the frame\n");
    return 1;
  }
  Ref<Control> root = frame.Root();
  CFrameUiHost host(root.get());
  SetUiLayerHost(&host);
  // Runs inside the box's loop: the box is shown and placed by then.
  Frame* f = &frame;
  SetTimer(nullptr, 0, 0, [f](Hwnd, uint32_t, uintptr_t id, uint32_t) {
    KillTimer(nullptr, id);
    f->win->Paint();
    Dump(f->win.get());
    std::fflush(stdout);
    if (f->headless) {
      // A box the script left open ends as Escape would.
      Replay(f->win.get(), [f] { f->win->Input(WM_KEYDOWN, 27, 0); });
    }
  });
  DlgSize size{w, h};
  std::wstring text = Utf8ToWide(argv[4]);
  int result = ShowMessageBox(nullptr, nullptr, text.c_str(), static_cast<int>(style), 0, nullptr, &size, nullptr,
                              nullptr, nullptr);
  std::printf("result %d\n", result);
  std::fflush(stdout);
  SetUiLayerHost(nullptr);
  frame.win->Destroy();
  return 0;
}

int RunGrid(int argc, char** argv) {
  if (argc != 3) return Usage();
  int n = std::atoi(argv[2]);
  if (n < 0) return Usage();
  Frame frame;
  if (!frame.Open()) {
    std::fprintf(stderr, "cannot open the frame\n");
    return 1;
  }
  Ref<Control> root = frame.Root();
  Ref<Control> grid = Ref<Control>::Adopt(root->Find(L"grid_strip"));
  DemoSink sink;
  auto* view = new CPz4TemplGridView(grid.get(), 0);
  view->SetSink(&sink);
  std::vector<IUnknown*> items;
  for (int i = 0; i < n; ++i) {
    uint32_t colour = (static_cast<uint32_t>((i * 67) % 256) << 16) | (static_cast<uint32_t>((i * 131) % 256) << 8) |
                      static_cast<uint32_t>(255 - (i * 29) % 256);
    items.push_back(new ColourItem(colour, i));
  }
  view->SetItems(items);
  for (IUnknown* item : items) item->Release();
  frame.win->Paint();
  for (int32_t k = 0; k < view->GetCount(); ++k) {
    IUnknown* item = view->GetItem(k);
    IPz4TemplGridItem* g = nullptr;
    if (item && item->QueryInterface(IID_IPz4TemplGridItem, reinterpret_cast<void**>(&g)) == S_OK) {
      if (Control* cell = g->BoundControl(); cell && cell->IsVisible()) {
        ControlPixelRect r;
        GetControlWindowRect(cell, &r);
        if (r.right > 0 && r.left < 1024)
          std::printf("cell %d %d %d %d %d\n", k, r.left, r.top, r.right - r.left, r.bottom - r.top);
      }
      g->Release();
    }
    if (item) item->Release();
  }
  std::fflush(stdout);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (frame.headless) Replay(frame.win.get(), [] { PostQuitMessage(0); });
  frame.app->Run();
  view->RemoveAllItems();
  view->Release();
  grid.Reset();
  frame.win->Destroy();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string mode = argv[1];
  if (mode == "msgbox") return RunMsgBox(argc, argv);
  if (mode == "grid") return RunGrid(argc, argv);
  return Usage();
}

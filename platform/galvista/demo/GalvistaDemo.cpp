// galvista-demo browse FOLDER [--select-all] [--dblclick N] [--menu N|bg]
// galvista-demo thumb FILE [--png OUT]
//
// Stands in for the host page of the media browser component, loaded by
// name as the viewer loads it. browse: a 1024 x 738 frame with the two
// panels, a stand-in host site and sink; prints "ready" when the component
// says its first listing is shown, "item N PATH" per selected item after
// --select-all and "callback ID PATH" per callback. thumb: prints
// "thumb KIND SIZE W H" or "none", and writes the thumbnail as PNG with
// --png. Headless unless ZENTRIX_UI names another backend; a windowed
// browse stays open until killed, for looking at it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/Module.h"
#include "platform/Text.h"
#include "platform/galvista/GXComponent.h"
#include "platform/lumo/Lumo.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Window.h"

namespace vt = zx::vortal;

namespace {

// Browse finds the panels "_GX" and "_WorkAreaRight" by these names and lends them to the
// component, so a renamed panel must be renamed there too. They fill the frame below the title
// strip side by side: 280 + 744 = 1024 wide and 40 + 698 = 738 high.
constexpr char kFrame[] = R"(<layout width="1024" height="738">
  <panel name="frame" left="0" top="0" width="1024" height="738" anchor="ltrb" background="#FF303030">
    <label name="_title" left="12" top="8" width="600" height="24" text="Galvista" color="#FFFFFFFF"/>
    <panel name="_GX" left="0" top="40" width="280" height="698" anchor="ltb"/>
    <panel name="_WorkAreaRight" left="280" top="40" width="744" height="698" anchor="ltrb"/>
  </panel>
</layout>)";

std::u16string U16(const std::wstring& w) { return zx::WideToUtf16(w); }

std::string Utf8(const char16_t* text) { return text ? zx::WideToUtf8(zx::Utf16ToWide(text)) : std::string(); }

std::wstring Wide(const char* text) { return zx::FromPath(std::filesystem::path(text)); }

// Gives 2 so that main can return it directly; a failure at run time gives 1 instead.
int Usage() {
  std::fprintf(stderr,
               "usage: galvista-demo browse FOLDER [--select-all] [--dblclick N] [--menu N|bg]\n"
               "       galvista-demo thumb FILE [--png OUT]\n");
  return 2;
}

// The result code is not looked at: the object pointer stays null unless the entry fills it, and
// null is what callers test. The caller owns one reference and must release it while the module is
// still in scope, because the object's code lives in that library.
IGXBrowser* MakeBrowser(zx::Module& module) {
  auto entry = module.function<GXGetClassObjectProc>("MyDllGetClassObject");
  if (!entry) return nullptr;
  void* object = nullptr;
  entry(&CLSID_GXBrowser, &IID_IGXBrowser, &object);
  return static_cast<IGXBrowser*>(object);
}

// A successful query carries a reference that the caller has to release; a refusal comes back as
// null, so each use is guarded by a test.
template <class I>
I* Query(IUnknown* object, const IID& iid) {
  void* out = nullptr;
  return object->QueryInterface(iid, &out) == S_OK ? static_cast<I*>(out) : nullptr;
}

// ---- Stand-ins for the host ----

struct Sink final : IGXHostSink {
  // Set once and never cleared. Browse dispatches messages until it turns true, and a repeated
  // ready event prints no second line.
  bool ready = false;
  int32_t Reserved1(intptr_t, intptr_t) override { return 0; }
  int32_t Reserved2(intptr_t) override { return 0; }
  int32_t OnSinkEvent(int32_t code, int32_t, int32_t) override {
    if (code == kGXSinkReady && !ready) {
      ready = true;
      std::printf("ready\n");
      // Output to a pipe is buffered in blocks, so without the flush a waiting reader would not
      // see the line while the program goes on running.
      std::fflush(stdout);
    }
    return 0;
  }
  IGXSelectBin* GetSelectBin() override { return nullptr; }
};

// A host site that offers no services: the component falls back on its own.
struct Site final : IGXHostSite {
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return GX_E_POINTER;
    *object = nullptr;
    // The out pointer is already null here, so a refused query never leaves the caller a stale
    // value.
    if (!(iid == IID_IUnknown) && !(iid == IID_IGXHostSite)) return GX_E_NOINTERFACE;
    *object = static_cast<IGXHostSite*>(this);
    return S_OK;
  }
  // The site is a local of Browse and must not be deleted by counting, so both answers are fixed
  // and non-zero. Its lifetime is the scope of Browse, which destroys the view before leaving.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT GetTimerManager(IGXTimerManager** m) override { return Refuse(m); }
  HRESULT GetPulseGroups(IGXPulseGroups** g) override { return Refuse(g); }
  HRESULT Reserved1(intptr_t) override { return E_FAIL; }
  HRESULT GetExtrasArea(IGXExtrasArea** a) override { return Refuse(a); }
  HRESULT Reserved2(intptr_t) override { return E_FAIL; }
  HRESULT GetPopupMenu(IGXMenuService** s) override { return Refuse(s); }
  HRESULT Reserved3(intptr_t) override { return 1; }
  // A template because each getter has its own interface type; it clears the out pointer as well
  // as failing, so a caller that tests only the pointer also sees a refusal.
  template <class T>
  static HRESULT Refuse(T** out) {
    if (out) *out = nullptr;
    return E_FAIL;
  }
};

// The context is the callback id itself stored in a pointer, not an address, so one function
// serves both registrations and must not dereference it.
int32_t OnCallback(const char16_t* path, int32_t, void* context, int32_t* handled) {
  const int32_t id = static_cast<int32_t>(reinterpret_cast<intptr_t>(context));
  std::string text = Utf8(path);
  // The separating space is printed only with a path: a menu request on the background gives
  // "callback 1", one on an item "callback 1 PATH".
  std::printf("callback %d%s%s\n", id, text.empty() ? "" : " ", text.c_str());
  std::fflush(stdout);
  if (handled) *handled = 1;
  return 0;
}

// Drains what is queued and returns without waiting once the queue is empty.
void Pump() {
  zx::Msg m;
  while (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE)) zx::DispatchMessage(m);
}

// The window point at the centre of the thumbnail cell of `index`, or of
// the empty grid below the cells for -1.
std::optional<std::pair<int, int>> CellPoint(vt::Control* root, int32_t index) {
  vt::Ref<vt::Control> grid = vt::Ref<vt::Control>::Adopt(root->Find(L"_gx_thumbs"));
  if (!grid) return std::nullopt;
  double x, y, w, h;
  if (index < 0) {
    grid->WindowRect(&x, &y, &w, &h);
    // Takes a point 4 units in from the bottom right corner. A grid at 280, 40 measuring 744 x 698
    // would give 1020, 734.
    return std::make_pair(static_cast<int>(x + w) - 4, static_cast<int>(y + h) - 4);
  }
  if (index >= grid->GridCount()) return std::nullopt;
  // The loop below searches only the grid's present child cells, so the wanted one is scrolled
  // into view first. It is then matched by the grid's own index, since its place among the
  // children need not be the same.
  grid->GridEnsureVisible(index, 0);
  for (size_t i = 0; i < grid->ChildCount(); ++i) {
    vt::Ref<vt::Control> cell = vt::Ref<vt::Control>::Adopt(grid->ChildAt(i));
    if (cell && grid->GridIndexOfCell(cell.get()) == index) {
      cell->WindowRect(&x, &y, &w, &h);
      return std::make_pair(static_cast<int>(x + w / 2), static_cast<int>(y + h / 2));
    }
  }
  return std::nullopt;
}

// The order matters: the folder is set and the sink and callbacks are registered before
// CreateView, so the first listing is the wanted one and its ready event has a listener. Simulated
// input waits until that event has arrived, and the teardown undoes the registrations while the
// sink still exists.
int Browse(const std::string& folder, bool selectAll, std::optional<int32_t> dblclick, std::optional<int32_t> menu) {
  const char* backend = std::getenv("ZENTRIX_UI");
  // An unset variable counts as headless, and the next step writes that choice into the
  // environment before the application is created.
  const bool windowed = backend && std::strcmp(backend, "headless") != 0;
  if (!backend) setenv("ZENTRIX_UI", "headless", 1);
  vt::Ref<vt::Application> app = vt::Ref<vt::Application>::Adopt(vt::Application::Create(nullptr, L"", 0, nullptr));
  if (!app) {
    std::fprintf(stderr, "error: no application\n");
    return 1;
  }
  vt::LoadError error;
  vt::Ref<vt::Ui> ui = vt::Ref<vt::Ui>::Adopt(vt::Ui::LoadText(kFrame, "frame.xml", &error));
  vt::Ref<vt::Window> window =
      vt::Ref<vt::Window>::Adopt(vt::Window::Create(app.get(), 0, 0, L"galvista-demo", 0, 0, 1024, 738, nullptr));
  if (!ui || !window) {
    std::fprintf(stderr, "error: no frame: %s\n", error.reason.c_str());
    return 1;
  }
  window->AttachUi(ui.get());
  window->Show(vt::kShowNormal);
  vt::Ref<vt::Control> root = vt::Ref<vt::Control>::Adopt(ui->Root());

  zx::Module module(L"Galvista.dll");
  IGXBrowser* browser = MakeBrowser(module);
  if (!browser) {
    std::fprintf(stderr, "error: no component: %s\n", module.error().c_str());
    return 1;
  }
  GXInitBlock init{};
  init.size = sizeof init;
  const std::u16string name = U16(L"GalvistaDemo"), config = U16(L"BrowserConfig.xml");
  // copy writes no terminator. The block starts zeroed, so copying at most 259 of 260 characters,
  // or 519 of 520 for the folder, keeps a final zero even when the text is cut.
  name.copy(init.appName, 259);
  config.copy(init.configFile, 259);
  U16(zx::FromPath(zx::ProgramFolder())).copy(init.exeFolder, 519);
  browser->Initialize(&init);

  IGXServices* services = nullptr;
  if (browser->GetServices(&services) == S_OK && services) {
    IGXFolderView* view = nullptr;
    if (services->GetFolderView(&view) == S_OK && view) {
      view->ShowFolder(U16(Wide(folder.c_str())).c_str(), 0, 0);
      view->Release();
    }
    services->Release();
  }
  Sink sink;
  Site site;
  IGXNotifySite* notify = Query<IGXNotifySite>(browser, IID_IGXNotifySite);
  if (notify) notify->AdviseSink(&sink);
  IGXCallbackSite* callbacks = Query<IGXCallbackSite>(browser, IID_IGXCallbackSite);
  GXCallbackReg regs[2] = {{sizeof(GXCallbackReg), kGXCallbackOpen, OnCallback, reinterpret_cast<void*>(0)},
                           {sizeof(GXCallbackReg), kGXCallbackMenu, OnCallback, reinterpret_cast<void*>(1)}};
  if (callbacks)
    for (const auto& r : regs) callbacks->RegisterCallback(&r);

  GXAttachBlock attach{};
  attach.size = sizeof attach;
  attach.application = app.get();
  attach.browserPanel = root->Find(L"_GX");  // these references pass to the component
  attach.rightPanel = root->Find(L"_WorkAreaRight");
  attach.frameWindow = window.get();
  attach.hostSite = &site;
  browser->CreateView(&attach);

  // The ready event comes from the view's timer, so messages must be dispatched for it to arrive.
  // The loop also ends when GetMessage returns 0 or less.
  zx::Msg m;
  while (!sink.ready && zx::GetMessage(&m) > 0) zx::DispatchMessage(m);

  if (selectAll) {
    if (IGXBrowserView* bv = Query<IGXBrowserView>(browser, IID_IGXBrowserView)) {
      bv->SelectAll(1);
      bv->Release();
    }
    IGXItemList* list = nullptr;
    int32_t word = 0;
    if (browser->GetSelectedItems(&list, 0, &word) == S_OK && list) {
      // The number printed is the place in the selection list, not the item's index in the folder.
      // Each item is released even if its info could not be read.
      for (int32_t i = 0; i < list->GetCount(); ++i) {
        IGXItem* item = nullptr;
        GXItemInfo info{};
        if (list->GetAt(i, &item) == S_OK && item && item->GetInfo(&info) == S_OK)
          std::printf("item %d %s\n", i, Utf8(info.path).c_str());
        if (item) item->Release();
      }
      list->Release();
    }
  }
  // Tests whether an index was given, not its value, so item 0 works.
  if (dblclick) {
    if (auto at = CellPoint(root.get(), *dblclick)) {
      const intptr_t point = vt::MakePointParam(at->first, at->second);
      // A double click follows the platform's message order: the second press arrives as a
      // double-click message in place of another button-down, and each press has its release.
      window->Input(vt::WM_LBUTTONDOWN, vt::MK_LBUTTON, point);
      window->Input(vt::WM_LBUTTONUP, 0, point);
      window->Input(vt::WM_LBUTTONDBLCLK, vt::MK_LBUTTON, point);
      window->Input(vt::WM_LBUTTONUP, 0, point);
    }
  }
  if (menu) {
    if (auto at = CellPoint(root.get(), *menu)) {
      const intptr_t point = vt::MakePointParam(at->first, at->second);
      window->Input(vt::WM_RBUTTONDOWN, vt::MK_RBUTTON, point);
      window->Input(vt::WM_RBUTTONUP, 0, point);
    }
  }
  // Dispatches whatever the input left queued while the view and the callbacks still exist.
  Pump();
  std::fflush(stdout);
  if (windowed) app->Run();

  // The view goes first, since it uses the site, the panels and the window; the browser is
  // released before the window is destroyed.
  browser->DestroyView();
  if (notify) {
    notify->UnadviseSink(&sink);
    notify->Release();
  }
  if (callbacks) {
    for (const auto& r : regs) callbacks->UnregisterCallback(&r);
    callbacks->Release();
  }
  browser->Uninitialize();
  browser->Shutdown();
  browser->Release();
  window->Destroy();
  return 0;
}

bool WritePng(const std::string& path, const uint8_t* packed) {
  // Width and height lie at bytes 4 and 8 of the 40-byte header; memcpy reads them without needing
  // an aligned pointer.
  int32_t w = 0, h = 0;
  std::memcpy(&w, packed + 4, 4);
  std::memcpy(&h, packed + 8, 4);
  // Rows of 24-bit pixels are padded to a multiple of 4 bytes: for w = 5, (120 + 31) / 32 * 4 =
  // 16, which is 15 bytes of pixels and 1 of padding.
  const int32_t stride = (w * 24 + 31) / 32 * 4;
  std::vector<uint8_t> top(static_cast<size_t>(stride) * h);
  // Turns the bottom-first rows top-first: with h = 3, row 0 is copied from stored row 2.
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(&top[static_cast<size_t>(stride) * y], packed + 40 + static_cast<size_t>(stride) * (h - 1 - y),
                static_cast<size_t>(stride));
  void* layer = lumoCreateLayer(LumoRect{0, 0, w, h}, 0);
  if (!layer) return false;
  lumoSetLayerBits(top.data(), layer, LumoRect{0, 0, w, h}, stride, -1);
  void* picture = lumoCreatePicture(0);
  lumoInsertLayer(picture, layer, 1);
  LUMO_FILE_RECORD file{};
  Wide(path.c_str()).copy(file.path, 259);
  IO_OUTOPTION request{};
  request.size = sizeof request;
  request.format = LUMO_FORMAT_PNG;
  const bool ok = lumoExportImage(nullptr, &file, picture, &request) == 0;
  lumoDestroyPicture(picture);
  return ok;
}

// Needs neither Initialize nor a view; the thumbnailer is reached through the services alone.
int Thumb(const std::string& file, const std::string& png) {
  zx::Module module(L"Galvista.dll");
  IGXBrowser* browser = MakeBrowser(module);
  if (!browser) {
    std::fprintf(stderr, "error: no component: %s\n", module.error().c_str());
    return 1;
  }
  IGXServices* services = nullptr;
  IGXThumbnailer* thumbnailer = nullptr;
  if (browser->GetServices(&services) == S_OK && services) {
    services->GetThumbnailer(&thumbnailer);
    services->Release();
  }
  // Stays 1 when no thumbnailer could be had.
  int code = 1;
  if (thumbnailer) {
    IGXThumbnail* thumb = nullptr;
    thumbnailer->GetThumbnail(0, U16(Wide(file.c_str())).c_str(), kGXThumbRequest, 0, &thumb);
    if (thumb) {
      int32_t w = 0, h = 0;
      thumb->GetImageSize(&w, &h);
      std::printf("thumb %u %u %d %d\n", thumb->GetKind(), thumb->GetSize(), w, h);
      // Without --png the printed line is enough for success. The pixels belong to the thumbnail,
      // so they are written before its release.
      code = png.empty() || WritePng(png, static_cast<const uint8_t*>(thumb->GetData())) ? 0 : 1;
      thumb->Release();
    } else {
      std::printf("none\n");
      // A file that yields no thumbnail is a valid answer, not a failure.
      code = 0;
    }
    thumbnailer->Release();
  }
  browser->Release();
  return code;
}

std::optional<int32_t> Index(const char* text) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // Accepts a whole decimal number from 0 to 1000000. Empty text, "12x" and "-1" are refused, and
  // an overflowing number is clamped by strtol and fails the upper limit.
  if (!*text || *end || v < 0 || v > 1000000) return std::nullopt;
  return static_cast<int32_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  if (command == "thumb") {
    std::string png;
    for (int i = 3; i < argc; ++i) {
      if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) png = argv[++i];
      else return Usage();
    }
    return Thumb(argv[2], png);
  }
  if (command != "browse") return Usage();
  bool selectAll = false;
  std::optional<int32_t> dblclick, menu;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    // A bad --dblclick number leaves the optional empty, so its branch fails and the chain falls
    // through to the usage text.
    if (a == "--select-all") selectAll = true;
    else if (a == "--dblclick" && i + 1 < argc && (dblclick = Index(argv[++i]))) continue;
    else if (a == "--menu" && i + 1 < argc) {
      const std::string v = argv[++i];
      // -1 is the value CellPoint takes for the empty background; Index refuses negatives, so only
      // "bg" can produce it.
      if (v == "bg") menu = -1;
      else if (!(menu = Index(v.c_str()))) return Usage();
    } else return Usage();
  }
  return Browse(argv[2], selectAll, dblclick, menu);
}

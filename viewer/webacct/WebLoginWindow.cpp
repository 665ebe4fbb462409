/*
 * Runs the modal login window: it loads the layouts, hosts the web control and is the port through
 * which the page's view navigates and draws. Build makes the layouts and the page, and DoModal
 * creates the window around them and dispatches messages until closed is set. Closing has two
 * halves, as it may start inside a control's own event: TakeDown unhooks things at once, and
 * ReleaseLayouts frees the controls after the loop. ViewerWebLoginEmail gathers the settings and
 * opens the window only when no email is stored.
 */
#include "webacct/WebLoginWindow.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "viewer/VistelleText.h"
#include "edit/UiBlocks.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/Pointer.h"
#include "platform/vortal/Window.h"
#include "platform/webview/WebControlProvider.h"
#include "uilayer/ImgThumb.h"
#include "uilayer/SettingsIni.h"
#include "util/FileTool.h"
#include "util/Ost.h"
#include "util/PzPath.h"
#include "viewer/VistellePage.h"
#include "webacct/StyleBackground.h"
#include "webacct/WebAccountRules.h"
#include "webacct/WebCookies.h"
#include "webacct/WebZoom.h"

namespace webacct {
namespace {

using namespace zx;
using vortal::Control;
using vortal::EventParam;
using vortal::Ref;
using vortal::Ui;

constexpr wchar_t kPlacement[] = L"OrderDlgSize";
constexpr uint32_t kLoginWindowStyle = 0x82000000;  // pop-up, clipping its children
constexpr uint32_t kExAppWindow = 0x40000, kExToolWindow = 0x80;
constexpr uint32_t kWmKillFocus = 0x0008, kWmActivateApp = 0x001C;
constexpr uint32_t kFrameInterval = 80;

// WM_GETMINMAXINFO's record.
struct MinMaxInfo {
  // WindowThunk casts the message's parameter to this record, so the order and the 32-bit width of
  // the fields must match the system's.
  int32_t reservedX, reservedY, maxW, maxH, maxX, maxY, minTrackW, minTrackH, maxTrackW, maxTrackH;
};

// Numbers and booleans share one field of PageValue, so a boolean is read as nonzero. Other kinds
// become an empty value.
ScriptValue ToScriptValue(const webview::PageValue& v) {
  switch (v.kind) {
    case webview::PageValue::Kind::Text: return v.text;
    case webview::PageValue::Kind::Number: return v.number;
    case webview::PageValue::Kind::Boolean: return v.number != 0;
    default: return ScriptValue();
  }
}

// The way back from ToScriptValue; an empty value leaves the kind at its default.
webview::PageValue ToPageValue(const ScriptValue& v) {
  webview::PageValue out;
  if (const bool* b = std::get_if<bool>(&v)) {
    out.kind = webview::PageValue::Kind::Boolean;
    out.number = *b ? 1 : 0;
  } else if (const int* n = std::get_if<int>(&v)) {
    out.kind = webview::PageValue::Kind::Number;
    out.number = *n;
  } else if (const std::wstring* t = std::get_if<std::wstring>(&v)) {
    out.kind = webview::PageValue::Kind::Text;
    out.text = *t;
  }
  return out;
}

// What a web control's event carries, or null.
template <class T>
Ref<T> Carried(EventParam* p, const IID& iid) {
  // QueryInterface returns a counted reference, which Adopt takes over. An event with no object,
  // or with one of another kind, gives an empty Ref, so callers must test the result.
  void* object = nullptr;
  if (!p || !p->object || p->object->QueryInterface(iid, &object) != S_OK || !object) return {};
  return Ref<T>::Adopt(static_cast<T*>(object));
}

// A null parent gives an empty Ref, so lookups can follow each other without a test in between.
Ref<Control> Child(Control* parent, const wchar_t* name) {
  return Ref<Control>::Adopt(parent ? parent->Find(name) : nullptr);
}

Ref<Control> RootOf(Ui* ui) { return Ref<Control>::Adopt(ui ? ui->Root() : nullptr); }

}  // namespace

// Holds everything the window owns. Controls that a layout lacks stay null, which is why the
// port's methods test them before use.
struct CWebLoginWindow::Impl : WebPanelPort, IPzLoadingTickSink {
  // One event hookup. Its address is the context that the control passes back to EventThunk, so
  // each is held by a unique_ptr and stays in place when the vector grows.
  struct Binding {
    Ref<Control> control;
    uint32_t event = 0;
    std::function<void(EventParam*)> handler;
  };

  CIniFileReadWrite& store;
  CWebAccount& account;
  PageSettings settings;
  Events events;
  IVistelleHost* frame;

  // The layouts and the controls the window drives.
  Ref<Control> frameArea, cover;
  Ref<Ui> mainUi, contentUi, pageUi;
  Ref<Control> mainRoot, contentRoot, contentArea, pagePanel, pageArea;
  Ref<Control> container, loadingPanel, offlinePanel, loadingImage, loadingLabel;
  std::vector<std::unique_ptr<Binding>> bindings;

  Ref<vortal::Window> window;
  // Set once the browser can take names; until then RegisterName queues them.
  bool webReady = false;
  std::vector<std::pair<std::wstring, ScriptValue>> names;  // registered before the browser was there
  // Must stay declared after settings, whose picture path it reads while being constructed.
  CPzLoadingAnim animation{settings.loadingPicture.c_str()};
  std::unique_ptr<CWebAccountPage> page;
  bool built = false, closed = false;
  // The state last told to events.state, or -1 before the first report.
  int lastState = -1;

  // Title drag and resize: the window and the pointer at the press.
  int keptX = 0, keptY = 0, keptW = 0, keptH = 0, pressX = 0, pressY = 0;
  int screenW = 0, screenH = 0;

  Impl(CIniFileReadWrite& s, CWebAccount& a, PageSettings p, Events e, IVistelleHost* f)
      : store(s), account(a), settings(std::move(p)), events(std::move(e)), frame(f) {
    animation.SetTickSink(this);
  }

  // The login also works without a frame: the current application and the layouts in the ui folder
  // then stand in for the host's.
  vortal::Application* App() const { return frame ? frame->GetEngineApp() : vortal::Application::Current(); }

  Ref<Ui> LoadLayout(const wchar_t* name) {
    if (frame) return Ref<Ui>::Adopt(frame->LoadLayout(name));
    return Ref<Ui>::Adopt(Ui::Load(std::wstring(L"ui/") + name));
  }

  static void EventThunk(void* context, Control*, EventParam* param) {
    // Copied: the handler may unbind (and so free) its own binding.
    auto handler = static_cast<Binding*>(context)->handler;
    handler(param);
  }

  // A name the layout lacks is passed over, so a skin may leave controls out. The control is given
  // a raw pointer to the binding, which has to live until UnbindAll has run.
  void Bind(Control* root, const wchar_t* name, uint32_t event, std::function<void(EventParam*)> handler) {
    Ref<Control> control = Child(root, name);
    if (!control) return;
    auto binding = std::make_unique<Binding>();
    binding->control = control;
    binding->event = event;
    binding->handler = std::move(handler);
    control->Bind(event, binding.get(), &Impl::EventThunk);
    bindings.push_back(std::move(binding));
  }

  // Unbinding needs the same event, context and function as binding did, so it comes before
  // clear() frees the contexts.
  void UnbindAll() {
    for (auto& b : bindings) b->control->Unbind(b->event, b.get(), &Impl::EventThunk);
    bindings.clear();
  }

  // ---- The page panel: the web control and the panels around it ----
  void Navigate(const std::wstring& url, int flags, const std::string& post) override {
    if (!container) return;
    container->WebNavigate(url.c_str(), static_cast<uint32_t>(flags), post.empty() ? nullptr : post.data(),
                           post.size());
  }
  void ShowWebControl(bool shown) override {
    if (container) container->SetVisible(shown);
  }
  void ShowLoadingPanel(bool shown) override {
    if (loadingPanel) loadingPanel->SetVisible(shown);
  }
  void ShowOfflinePanel(bool shown) override {
    if (offlinePanel) offlinePanel->SetVisible(shown);
  }
  void SetLoadingText(const std::wstring& text) override {
    if (loadingLabel) loadingLabel->SetText(text.c_str());
  }
  // The parameter is a picture number and hides the member of the same name.
  void SetAnimationFrame(int frame) override {
    if (!loadingImage) return;
    Ref<vortal::Image> image = Ref<vortal::Image>::Adopt(MakeEngineImage(animation.GetFrame(frame)));
    if (image) loadingImage->SetImage(image.get());
  }
  void SetAnimationTimer(bool running) override {
    // StartLoading asks for the timer with each request; an animation that is already running just
    // goes on.
    if (running && !animation.IsRunning()) animation.Start(kFrameInterval);
    else if (!running) animation.Stop();
  }
  int OnLoadingTick() override {
    if (closed || !page) return 0;
    // The step comes first and the state is read after it, so the result tells whether loading
    // still goes on.
    page->View().AnimationStep();
    return page->View().GetState() == kStateLoading ? 1 : 0;
  }
  void RegisterName(const std::wstring& name, const ScriptValue& readValue) override {
    // Names wait for the browser: asking the control for it earlier would
    // make one before the control has its place in the window.
    if (webReady) zx::webview::RegisterWebName(container.get(), name.c_str(), ToPageValue(readValue));
    else names.emplace_back(name, readValue);
  }

  // ---- The web control's events ----
  void OnWebReady() {
    // Only the first report counts; a second would install the sink again.
    if (webReady || closed || !page) return;
    webReady = true;
    // The waiting names go in before OnControlReady sends the waiting request, so the page can
    // find them from its start.
    for (const auto& [name, value] : names)
      zx::webview::RegisterWebName(container.get(), name.c_str(), ToPageValue(value));
    names.clear();
    // The page's zoom follows the window's scale, checked again after the
    // browser's status, command and title changes.
    auto* zoom = new ZoomEventSink([this] {
      if (!closed && window) ApplyZoom(container.get(), 1.0, window->Scale(), false);
    });
    container->WebSetEventSink(zoom);
    // Gives up the reference that came with new; the control's own then keeps the sink alive. The
    // sink captures this window, so ReleaseLayouts has to detach it.
    zoom->Release();
    if (window) ApplyZoom(container.get(), 1.0, window->Scale(), true);
    // The page registers its callback names from inside this call. As webReady is already true,
    // they go straight to the browser and not into the queue.
    page->View().OnControlReady();
    TellState();
  }

  void OnWebLoaded(EventParam* p) {
    if (closed || !page) return;
    // An event that carries no navigation record counts as a completed document.
    Ref<webview::IWebNavigation> load = Carried<webview::IWebNavigation>(p, webview::IID_WebNavigation);
    if (load && load->Gone()) page->View().OnBrowserGone();
    // No answer, or the service's error page: not the account page.
    else if (load && (load->Status() == 0 || load->Status() >= 400)) page->View().OnLoadFailed();
    else page->View().OnDocumentComplete();
    TellState();
  }

  void OnWebCall(EventParam* p) {
    if (closed || !page) return;
    Ref<webview::IWebScriptCall> record = Carried<webview::IWebScriptCall>(p, webview::IID_WebScriptCall);
    if (!record) return;
    ScriptCall call;
    call.name = record->Call().name;
    call.origin = record->Call().address;
    call.topLevel = true;  // the browser passes calls of the top document only
    call.flags = record->Flags();
    for (const webview::PageValue& v : record->Call().arguments) call.arguments.push_back(ToScriptValue(v));
    // The listener hears the call before the view checks its origin, and therefore also hears
    // calls that the view then drops.
    if (events.call) events.call(call);
    // A completed login closes the window from inside this call. The page object outlives it,
    // because DoModal resets it only after the loop, and TellState then returns early on closed.
    page->View().OnScriptCall(call);
    // An empty result means that nobody answered, and the record's own result is left as it was.
    if (!std::holds_alternative<std::monostate>(call.result)) record->Result() = ToPageValue(call.result);
    TellState();
  }

  // Run after the events that can change the state; the comparison keeps repeated states from the
  // listener.
  void TellState() {
    if (closed || !page || page->View().GetState() == lastState) return;
    lastState = page->View().GetState();
    if (events.state) events.state(lastState);
  }

  // ---- Building ----
  bool Build() {
    // A second call does nothing, so the owner may build early and DoModal builds on demand.
    if (built) return true;
    // The cover over the frame's work area.
    if (frame) frameArea = Ref<Control>::Share(frame->GetWorkArea());
    if (frameArea) {
      Ref<Ui> coverUi = LoadLayout(L"basemodaldlg.xml");
      if (coverUi && frameArea->InsertUi(coverUi.get())) cover = RootOf(coverUi.get());
    }
    mainUi = LoadLayout(L"Main.xml");
    contentUi = LoadLayout(L"ViewPic_DlgLogin.xml");
    mainRoot = RootOf(mainUi.get());
    contentRoot = RootOf(contentUi.get());
    // Without both roots there can be no window. The cover may already lie over the frame, so it
    // is taken out before the references go; built stays false and a later call starts afresh.
    if (!mainRoot || !contentRoot) {
      TakeDownLayouts();
      ReleaseLayouts();
      return false;
    }
    contentArea = Child(mainRoot.get(), L"workarea");
    if (contentArea) contentArea->InsertUi(contentUi.get());
    // The page panel; without it the window has no page.
    pageUi = LoadLayout(L"PageOrderEmbedWeb.xml");
    pageArea = Child(contentRoot.get(), L"dp_embedweb");
    if (pageUi && pageArea && pageArea->InsertUi(pageUi.get())) {
      pagePanel = RootOf(pageUi.get());
      container = Child(pagePanel.get(), L"OrderEmbedWebContainer");
      loadingPanel = Child(pagePanel.get(), L"_loadingpannel");
      offlinePanel = Child(pagePanel.get(), L"_offlinepannel");
      loadingImage = Child(pagePanel.get(), L"image_loading");
      loadingLabel = Child(pagePanel.get(), L"_loading");
    }
    built = true;

    if (pagePanel) {
      pagePanel->Show();
      // At least 1, as the start below is taken modulo this count; without a picture it is 12. A
      // clock of 1234567 milliseconds gives 7, which with 5 frames becomes frame 2.
      const int frames = std::max(1, animation.GetFrame(0) ? animation.GetFrameCount() : 12);
      const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now().time_since_epoch());
      Impl* self = this;
      page = std::make_unique<CWebAccountPage>(
          account, *this, settings, [self] { self->RequestClose(); }, static_cast<int>(ticks.count() % 12) % frames,
          frames);
      // Nothing is sent yet: the control reports ready only later, so the view keeps the request
      // and just sets the text and the animation going. That is why the events can be bound
      // afterwards.
      page->Start();
      Bind(pagePanel.get(), L"OrderEmbedWebContainer", vortal::kEvWebReady, [this](EventParam*) { OnWebReady(); });
      Bind(pagePanel.get(), L"OrderEmbedWebContainer", vortal::kEvWebNavigateComplete,
           [](EventParam*) { DebugOutput(L"\n---------NavigateComplete--------\n"); });
      Bind(pagePanel.get(), L"OrderEmbedWebContainer", vortal::kEvWebDocumentComplete,
           [this](EventParam* p) { OnWebLoaded(p); });
      Bind(pagePanel.get(), L"OrderEmbedWebContainer", vortal::kEvWebScriptCall,
           [this](EventParam* p) { OnWebCall(p); });
      Bind(pagePanel.get(), L"btn_error", vortal::kEvClick, [this](EventParam*) {
        if (!page || closed) return;
        page->View().OnErrorButton();
        TellState();
      });
    }
    BindWindowControls();
    return true;
  }

  void BindWindowControls() {
    for (const wchar_t* name : {L"_closeWin", L"btn_back"}) {
      // The two close controls sit in different layouts. The name is compared as a wstring because
      // comparing the pointers would compare addresses.
      Control* root = std::wstring(name) == L"btn_back" ? contentRoot.get() : mainRoot.get();
      Bind(root, name, vortal::kEvClick, [this](EventParam*) { RequestClose(); });
    }
    Bind(mainRoot.get(), L"dp_MBTitle", vortal::kEvPressQuery, [](EventParam* p) { p->handled = true; });
    Bind(mainRoot.get(), L"dp_MBTitle", vortal::kEvLeftDown, [this](EventParam* p) { KeepPress(p); });
    Bind(mainRoot.get(), L"dp_MBTitle", vortal::kEvDrag, [this](EventParam*) {
      int dx = 0, dy = 0;
      if (!window || !PointerMoved(&dx, &dy)) return;
      // Measured from the position at the press and not step by step, so skipped drag events and
      // rounding do not add up.
      window->Move(keptX + dx, keptY + dy);
    });
    for (uint32_t event : {vortal::kEvPressQuery, vortal::kEvLeftDown, vortal::kEvDrag, vortal::kEvLeftUp,
                           vortal::kEvCursorQuery})
      Bind(mainRoot.get(), L"_ResizeWin", event, [this](EventParam* p) { OnResizeGrip(p); });
    // None of these has a handler here.
    for (const wchar_t* name : {L"_MaxWin", L"_help", L"_options", L"_onlinecall"})
      if (Ref<Control> c = Child(mainRoot.get(), name)) c->Hide();
    if (Ref<Control> grip = Child(mainRoot.get(), L"_ResizeWin")) grip->Show();
  }

  // In screen pixels: once the window moves, positions relative to it lag
  // behind. The press is where the window still was; later the pointer's own.
  void KeepPress(EventParam* p) {
    // Before DoModal there is no window to measure, and a press is ignored.
    if (!window) return;
    window->GetRect(&keptX, &keptY, &keptW, &keptH);
    const double scale = window->Scale();
    // The event's position is in layout units: x of 100 at scale 1.25, in a window at 300, gives
    // 425 on the screen.
    pressX = keptX + static_cast<int>(p->x * scale + 0.5);
    pressY = keptY + static_cast<int>(p->y * scale + 0.5);
  }

  // On false the outputs are not set, and the caller leaves out that step of the drag.
  bool PointerMoved(int* dx, int* dy) const {
    vortal::ScreenPoint cursor;
    if (!vortal::GetCursorPos(&cursor)) return false;
    *dx = cursor.x - pressX;
    *dy = cursor.y - pressY;
    return true;
  }

  // One handler serves the five events bound to the grip and tells them apart by id; the cursor is
  // set for each of them.
  void OnResizeGrip(EventParam* p) {
    if (!window) return;
    window->SetCursor(vortal::kCursorSizeNWSE);
    // The screen's size is read at the first event and kept from then on.
    if (screenW <= 0) {
      screenW = vortal::GetSystemMetrics(vortal::SM_CXSCREEN);
      screenH = vortal::GetSystemMetrics(vortal::SM_CYSCREEN);
    }
    if (p->id == vortal::kEvPressQuery) p->handled = true;
    else if (p->id == vortal::kEvLeftDown) KeepPress(p);
    else if (p->id == vortal::kEvDrag) {
      int dx = 0, dy = 0;
      if (!PointerMoved(&dx, &dy)) return;
      // As with moving, the new size comes from the size at the press plus the whole distance
      // since then.
      const WindowBox box = ResizeLoginWindow(keptW, keptH, dx, dy, screenW, screenH);
      window->Resize(box.width, box.height);
    }
  }

  // Out of the window and the frame. The controls themselves are released
  // by ReleaseLayouts, after the loop: closing may run inside one of their
  // events (the page's login call, a click).
  void TakeDownLayouts() {
    // Each pair is tested because Build may have stopped before it set them, and also takes this
    // way out.
    if (contentArea && contentRoot) contentArea->RemoveChild(contentRoot.get());
    if (frameArea && cover) frameArea->RemoveChild(cover.get());
    if (pageArea && pagePanel) pageArea->RemoveChild(pagePanel.get());
  }

  void ReleaseLayouts() {
    // The zoom sink calls back into this window: the control may outlive it.
    if (container) container->WebSetEventSink(nullptr);
    // Released from the inside out: the page's controls, the content layout, then the main one.
    // After this the port's methods find null controls and do nothing.
    container.Reset(), loadingPanel.Reset(), offlinePanel.Reset(), loadingImage.Reset(), loadingLabel.Reset();
    pagePanel.Reset(), pageArea.Reset(), pageUi.Reset();
    contentArea.Reset(), contentRoot.Reset(), contentUi.Reset();
    cover.Reset(), frameArea.Reset(), mainRoot.Reset(), mainUi.Reset();
  }

  // ---- The window ----
  static intptr_t WindowThunk(void* context, Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                              bool* handled) {
    // The property must name the same object as the context. Close removes it before the window is
    // destroyed, so a late message ends here.
    auto* self = reinterpret_cast<Impl*>(GetWindowProperty(hwnd, kLoginWindowProperty));
    if (!self || self != context || !self->window) return -1;
    switch (message) {
      case vortal::WM_GETMINMAXINFO:
        if (lParam) {
          // The page needs its room, whatever size the display asks for.
          auto* info = reinterpret_cast<MinMaxInfo*>(lParam);
          info->minTrackW = kLoginMinWidth;
          info->minTrackH = kLoginMinHeight;
          // Never less than the minimum above, even on a smaller screen.
          info->maxTrackW = std::max(kLoginMinWidth, vortal::GetSystemMetrics(vortal::SM_CXSCREEN));
          info->maxTrackH = std::max(kLoginMinHeight, vortal::GetSystemMetrics(vortal::SM_CYSCREEN));
          *handled = true;
        }
        return 0;
      case kWmKillFocus:
        // Without the keyboard the window gives up the topmost place it got in DoModal, so others
        // can come in front.
        self->window->SetZOrder(vortal::kZNotTopmost);
        return 0;
      case kWmActivateApp:
        self->window->SetZOrder(vortal::kZTopmost);
        return 0;
      case vortal::WM_KEYDOWN:
        // Escape goes on into the close case; other keys are left unhandled.
        if (wParam != vortal::VK_ESCAPE) return 0;
        [[fallthrough]];
      case WM_CLOSE:
        *handled = true;
        self->Close();
        return 1;
      default:
        return 0;
    }
  }

  // A click, a finished login and the owner's Close all take the way of the window's own close
  // message. SendMessage returns only after it was handled, so the caller must expect the window
  // to be gone. Without a window, Close runs directly.
  void RequestClose() {
    if (window && IsWindow(window->Handle())) SendMessage(window->Handle(), WM_CLOSE, 0, 0);
    else Close();
  }

  void TakeDown() {
    // First, so that hiding the panel and ending the browser cannot call the handlers any more.
    // The browser is ended while its container is still in the layout.
    UnbindAll();
    if (pagePanel) pagePanel->Hide();
    animation.Stop();
    EndPage();
    TakeDownLayouts();
  }

  // The page's browser goes with the window, here and now: waiting for the
  // display to tell that its window went could wait for ever (the page's
  // window may never have come in), and the browser must not outlive us.
  void EndPage() {
    void* object = nullptr;
    // With no container, or no browser in it yet, there is nothing to end.
    if (!container || container->WebGetBrowserInterface(webview::IID_WebControlBrowser, &object) != S_OK || !object)
      return;
    auto* browser = static_cast<webview::IWebControlBrowser*>(object);
    browser->EndPage();
    browser->Release();
  }

  void Close() {
    // The window closes only once, though a click, the page and the destructor can each ask for
    // it.
    if (closed) return;
    TakeDown();
    // Runs for each way of closing, also when the user gave up, so the file gets the account as it
    // stands now.
    account.SaveLogin();
    int x = 0, y = 0, w = 0, h = 0;
    if (window) window->GetRect(&x, &y, &w, &h);
    store.WriteDouble(kPlacement, L"OrderDlgWidth", w);
    store.WriteDouble(kPlacement, L"OrderDlgHeight", h);
    store.WriteDouble(kPlacement, L"OrderDlgX", x);
    store.WriteDouble(kPlacement, L"OrderDlgY", y);
    if (window) {
      // Callback and property go first, so the messages caused by hiding and destroying do not
      // come back here.
      window->SetMessageCallback(nullptr, nullptr);
      RemoveWindowProperty(window->Handle(), kLoginWindowProperty);
      window->Show(vortal::kShowHide);
      window->Destroy();
    }
    closed = true;
    // A page's call arrives while the loop waits for messages: wake it to see the window closed.
    PostThreadMessage(CurrentThreadId(), WM_NULL, 0, 0);
  }

  // True means that the window was shown and its loop has ended, not that anybody logged in; the
  // account tells that.
  bool DoModal() {
    if (!built && !Build()) return false;
    vortal::Application* app = App();
    if (!app) return false;
    RECT work;
    ost::GetDeskWorkAreaRect(work);
    const int bar = ost::IsTaskBarAutoHide() ? ost::GetTaskBarPos() : kNoAutoHideBar;
    // The default of 0.1 lies below the minimum, so with nothing stored the window opens at its
    // minimum size.
    const WindowBox box = PlaceLoginWindow(
        vortal::GetSystemMetrics(vortal::SM_CXSCREEN), vortal::GetSystemMetrics(vortal::SM_CYSCREEN),
        work.right - work.left, work.bottom - work.top, store.ReadDouble(kPlacement, L"OrderDlgWidth", 0.1),
        store.ReadDouble(kPlacement, L"OrderDlgHeight", 0.1), bar);
    window = Ref<vortal::Window>::Adopt(vortal::Window::Create(app, 0, kLoginWindowStyle, L"SelPic", box.x, box.y,
                                                               box.width, box.height, nullptr));
    // There will be no loop to wait for, so both halves of the closing run here, and closed keeps
    // the destructor from doing it again.
    if (!window) {
      TakeDown();
      ReleaseLayouts();
      closed = true;
      return false;
    }
    window->AttachUi(mainUi.get());
    // A tool window without the application style gets no taskbar button.
    window->SetExStyle((window->ExStyle() & ~kExAppWindow) | kExToolWindow);
    window->SetZOrder(vortal::kZTopmost);
    window->Show(vortal::kShowNormal);
    // Shown as a new window is: with the keyboard, so that Escape is its own
    // (a desktop gives none to a tool window by itself).
    window->Activate();
    // Set before the callback, because WindowThunk turns messages away until it finds the
    // property.
    window->SetProperty(kLoginWindowProperty, reinterpret_cast<intptr_t>(this));
    window->SetMessageCallback(&Impl::WindowThunk, this);
    if (events.shown) events.shown(window->NativeId());

    // The web control reports ready from the loop once its browser is
    // there; the request that waited goes out then.
    TellState();

    // Keys for the page come through the window while the page has the
    // focus (the display's embedding passes them on), so the loop only
    // dispatches.
    while (!closed) {
      Msg msg;
      // Zero means a quit message and a negative value an error; either ends the loop.
      if (GetMessage(&msg) <= 0) break;
      DispatchMessage(msg);
    }
    // Only now is no handler of the page on the stack, so it can be destroyed. It goes before the
    // controls because its view draws through this port.
    page.reset();
    ReleaseLayouts();
    return true;
  }
};

CWebLoginWindow::CWebLoginWindow(CIniFileReadWrite& store, CWebAccount& account, PageSettings settings,
                                 Events events, IVistelleHost* frame)
    : impl_(std::make_unique<Impl>(store, account, std::move(settings), std::move(events), frame)) {}

CWebLoginWindow::~CWebLoginWindow() {
  // A window that was built but not closed still has its cover in the frame and its handlers
  // bound; Close takes both away.
  if (impl_->built && !impl_->closed) impl_->Close();
}

bool CWebLoginWindow::Build() { return impl_->Build(); }

bool CWebLoginWindow::DoModal() { return impl_->DoModal(); }

void CWebLoginWindow::Close() { impl_->RequestClose(); }

zx::vortal::Window* CWebLoginWindow::TopWindow() const {
  // The Ref is kept after the window was destroyed, so closed decides and not the pointer.
  return impl_->closed ? nullptr : impl_->window.get();
}

std::wstring ViewerWebLoginEmail(IVistelleHost* frame, CIniFileReadWrite& store) {
  // Runs, if at all, before GetWebLoginEmail returns, so capturing the store by reference is
  // enough.
  return GetWebLoginEmail(store, SiteCookies(), [frame, &store](CWebAccount& account) {
    PageSettings settings;
    if (CPz4SettingsIni* programSettings = frame ? frame->GetSettings() : nullptr)
      settings.settingsFile = zx::ToPath(programSettings->BoundFile());
    std::wstring program;
    CPzPath::GetExeFileName(program);
    wchar_t version[260] = {};
    filetool::GetFileVersion(program.c_str(), version, 260);
    settings.version = version;
    // The result is not needed: the path is filled in even when no picture could be made, and the
    // window opens either way.
    MakeStyleBackground(frame, &settings.styleBackground);
    const std::filesystem::path languages = zx::ToPath(CPzPath::GetResPath());
    const std::wstring language = frame && frame->GetLanguage() ? frame->GetLanguage() : L"en";
    settings.loadingText = LoadingTextOf(languages / zx::ToPath(language));
    // English serves both when no language is set and when the language has no such text.
    if (settings.loadingText.empty()) settings.loadingText = LoadingTextOf(languages / "en");
    CWebLoginWindow window(store, account, std::move(settings), {}, frame);
    window.DoModal();
    // The email was empty when the window opened, so it has a value here only after a login in it.
    return account.Email();
  });
}

// Without a format the text is empty, which lets the caller try another language. A missing
// account word only leaves its place in the format empty.
std::wstring LoadingTextOf(const std::filesystem::path& languageFolder) {
  CVistelleStringTable texts, engineTexts;
  if (!texts.Load(languageFolder / "ResVistelle.xml")) return L"";
  const std::wstring* format = texts.Find("IDD_WEBPAGE_LOADING");
  if (!format) return L"";
  const std::wstring* account =
      engineTexts.Load(languageFolder / "Resource.xml") ? engineTexts.Find("IDD_crf_Account") : nullptr;
  return LoadingText(*format, account ? *account : L"");
}

}  // namespace webacct

#include "webacct/WebLoginWindow.h"

#include <chrono>

#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/Pointer.h"
#include "platform/vortal/Window.h"
#include "platform/webview/WebView.h"
#include "util/Ost.h"
#include "webacct/WebAccountRules.h"

namespace webacct {
namespace {

using namespace zx;
using vortal::Dialog;
using vortal::Ref;

constexpr wchar_t kPlacement[] = L"OrderDlgSize";
constexpr int kWebHost = 100, kLoadingPanel = 101, kOfflinePanel = 102, kErrorButton = 103;

const char kTemplate[] = R"(<dialog units="dlu" font="Sans,9" width="400" height="270">
  <frame id="100" left="0" top="0" width="400" height="270"/>
  <label id="101" left="150" top="120" width="200" height="12" text=""/>
  <label id="102" left="150" top="110" width="200" height="12" text="The page could not be shown."/>
  <button id="103" left="170" top="130" width="60" height="14" text="Try again"/>
</dialog>)";

// WM_GETMINMAXINFO's record.
struct MinMaxInfo {
  int32_t reservedX, reservedY, maxW, maxH, maxX, maxY, minTrackW, minTrackH, maxTrackW, maxTrackH;
};

ScriptValue ToScriptValue(const webview::PageValue& v) {
  switch (v.kind) {
    case webview::PageValue::Kind::Text: return v.text;
    case webview::PageValue::Kind::Number: return v.number;
    case webview::PageValue::Kind::Boolean: return v.number != 0;
    default: return ScriptValue();
  }
}

}  // namespace

struct CWebLoginWindow::Impl : WebPanelPort {
  CIniFileReadWrite& store;
  CWebAccount& account;
  PageSettings settings;
  Events events;
  Ref<Dialog> dialog;
  webview::CWebView web;
  std::unique_ptr<CWebAccountPage> page;
  bool closed = false;
  int lastState = -1;

  Impl(CIniFileReadWrite& s, CWebAccount& a, PageSettings p, Events e)
      : store(s), account(a), settings(std::move(p)), events(std::move(e)) {}

  Hwnd Item(int id) const { return dialog ? dialog->Item(id) : nullptr; }

  // ---- The panel ----
  void Navigate(const std::wstring& url, int, const std::string& post) override {
    if (!web.HasBrowser()) web.Create(Item(kWebHost));
    web.SetPostData(post);
    web.SetAddress(url);
    web.Navigate();
  }
  void ShowWebControl(bool shown) override {
    // The view shows a page by itself once loaded; hiding it means letting it go.
    if (!shown && web.IsShown()) web.Destroy();
  }
  void ShowLoadingPanel(bool shown) override { vortal::ctl::Show(Item(kLoadingPanel), shown); }
  void ShowOfflinePanel(bool shown) override {
    vortal::ctl::Show(Item(kOfflinePanel), shown);
    vortal::ctl::Show(Item(kErrorButton), shown);
  }
  void SetLoadingText(const std::wstring& text) override { vortal::ctl::SetText(Item(kLoadingPanel), text); }
  void SetAnimationFrame(int) override {}
  void SetAnimationTimer(bool) override {}
  void RegisterName(const std::wstring& name, const ScriptValue& readValue) override {
    if (const bool* b = std::get_if<bool>(&readValue)) web.DeclareName(WideToUtf8(name), 'b', *b ? "1" : "0");
    else if (const std::wstring* s = std::get_if<std::wstring>(&readValue))
      web.DeclareName(WideToUtf8(name), 's', WideToUtf8(*s));
    else web.DeclareName(WideToUtf8(name), 'n', "");
  }

  void TellState() {
    if (closed || !page || page->View().GetState() == lastState) return;
    lastState = page->View().GetState();
    if (events.state) events.state(lastState);
  }

  void Close() {
    if (closed) return;
    closed = true;
    account.SaveLogin();
    int x = 0, y = 0, w = 0, h = 0;
    if (dialog && dialog->TopWindow()) dialog->TopWindow()->GetRect(&x, &y, &w, &h);
    store.WriteDouble(kPlacement, L"OrderDlgWidth", w);
    store.WriteDouble(kPlacement, L"OrderDlgHeight", h);
    store.WriteDouble(kPlacement, L"OrderDlgX", x);
    store.WriteDouble(kPlacement, L"OrderDlgY", y);
    web.Destroy();
    if (dialog) dialog->Destroy();
    // A page's call arrives while the loop waits for messages: wake it to see the window closed.
    PostThreadMessage(CurrentThreadId(), WM_NULL, 0, 0);
  }

  intptr_t Proc(Hwnd, uint32_t m, uintptr_t w, intptr_t l) {
    if (m == vortal::WM_GETMINMAXINFO && l) {
      // The page needs its room, whatever size the display asks for.
      auto* info = reinterpret_cast<MinMaxInfo*>(l);
      info->minTrackW = kLoginMinWidth;
      info->minTrackH = kLoginMinHeight;
      info->maxTrackW = vortal::GetSystemMetrics(vortal::SM_CXSCREEN);
      info->maxTrackH = vortal::GetSystemMetrics(vortal::SM_CYSCREEN);
      return 1;
    }
    if (m == vortal::WM_SIZE) {
      // The page fills the window.
      vortal::ctl::Move(Item(kWebHost), 0, 0, static_cast<int>(l & 0xFFFF), static_cast<int>((l >> 16) & 0xFFFF));
      return 0;
    }
    if (m == webview::WM_PAGE_REPORT && page && !closed) {
      if (w == 1) page->View().OnDocumentComplete();
      else page->View().OnBrowserGone();
      TellState();
      return 1;
    }
    if (m == vortal::WM_COMMAND) {
      const int id = static_cast<int>(w & 0xFFFF);
      if (id == vortal::kDialogCancel) {
        Close();
        return 1;
      }
      if (id == kErrorButton && page) {
        page->View().OnErrorButton();
        TellState();
        return 1;
      }
    }
    return 0;
  }
};

CWebLoginWindow::CWebLoginWindow(CIniFileReadWrite& store, CWebAccount& account, PageSettings settings,
                                 Events events)
    : impl_(std::make_unique<Impl>(store, account, std::move(settings), std::move(events))) {}

CWebLoginWindow::~CWebLoginWindow() {
  if (impl_->dialog && !impl_->closed) impl_->Close();
}

void CWebLoginWindow::Close() {
  if (impl_->dialog) impl_->Close();
}

bool CWebLoginWindow::DoModal() {
  Impl& d = *impl_;
  vortal::DialogTemplate t;
  std::string error;
  if (!t.Parse(kTemplate, &error)) return false;
  Impl* raw = &d;
  d.dialog = Ref<Dialog>::Adopt(
      Dialog::Create(t, nullptr, [raw](Hwnd h, uint32_t m, uintptr_t w, intptr_t l) { return raw->Proc(h, m, w, l); }));
  if (!d.dialog || !d.dialog->TopWindow()) return false;

  RECT work;
  ost::GetDeskWorkAreaRect(work);
  const int bar = ost::IsTaskBarAutoHide() ? ost::GetTaskBarPos() : kNoAutoHideBar;
  const WindowBox box = PlaceLoginWindow(
      vortal::GetSystemMetrics(vortal::SM_CXSCREEN), vortal::GetSystemMetrics(vortal::SM_CYSCREEN),
      work.right - work.left, work.bottom - work.top, d.store.ReadDouble(kPlacement, L"OrderDlgWidth", 0.1),
      d.store.ReadDouble(kPlacement, L"OrderDlgHeight", 0.1), bar);
  d.dialog->Resize(box.width, box.height);
  d.dialog->TopWindow()->Move(box.x, box.y);
  vortal::ctl::Move(d.Item(kWebHost), 0, 0, box.width, box.height);
  d.dialog->Show(vortal::kShowNormal);
  if (d.events.shown) d.events.shown(d.dialog->TopWindow()->NativeId());

  d.web.SetCallHandler([raw](const webview::PageCall& pageCall) {
    if (!raw->page || raw->closed) return;
    ScriptCall call;
    call.name = pageCall.name;
    call.origin = pageCall.address;
    call.topLevel = true;  // the browser passes calls of the top document only
    for (const webview::PageValue& v : pageCall.arguments) call.arguments.push_back(ToScriptValue(v));
    if (raw->events.call) raw->events.call(call);
    raw->page->View().OnScriptCall(call);
    raw->TellState();
  });
  d.web.SetGoneHandler([raw] {
    if (raw->page && !raw->closed) raw->page->View().OnBrowserGone();
    raw->TellState();
  });
  d.page = std::make_unique<CWebAccountPage>(
      d.account, d, d.settings, [raw] { raw->Close(); },
      static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count() / 1000000 % 12), 12);
  d.page->Start();
  d.TellState();
  d.page->View().OnControlReady();
  d.TellState();

  while (!d.closed) {
    Msg msg;
    if (GetMessage(&msg) <= 0) break;
    DispatchMessage(msg);
  }
  d.page.reset();
  return true;
}

}  // namespace webacct

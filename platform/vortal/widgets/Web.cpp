// The web control: calls and events go to the browser a later layer
// installs. Without one the control reports ready, and every navigation
// gives an empty document.
#include <algorithm>

#include "core/ControlData.h"
#include "core/WindowData.h"
#include "platform/MessageLoop.h"

namespace zx::vortal {

using detail::WebData;

namespace {

// Borrowed: nothing here releases it. While null, a control that asks gets no browser.
IBrowserProvider* g_provider = nullptr;

IBrowser* Browser(Control* c) {
  WebData* w = c->Data()->web.get();
  if (!w) return nullptr;
  // Each control asks once. The flag goes up before CreateBrowser, so a call that re-enters from
  // there gets null instead of creating a second browser, and a null answer is final.
  if (!w->asked) {
    w->asked = true;
    if (g_provider) w->browser = g_provider->CreateBrowser(c);
  }
  return w->browser;
}

// Sends the events from the loop, after the caller has returned.
void Later(Control* c, std::vector<uint32_t> ids) {
  // Keeps the control alive until its events are delivered, even if the caller drops it.
  Ref<Control> keep = Ref<Control>::Share(c);
  Window* w = detail::WindowOf(c);
  if (w && w->Handle()) {
    for (uint32_t id : ids) w->Data()->later.emplace_back(keep, id);
    PostMessage(w->Handle(), detail::kMsgLater, 0, 0);
    return;
  }
  // No window to post to, so a thread timer stands in. It is killed before the events go out, so a
  // handler that runs a nested loop cannot set it off again.
  SetTimer(nullptr, 0, 0, [keep, ids](Hwnd, uint32_t, uintptr_t id, uint32_t) {
    KillTimer(nullptr, id);
    for (uint32_t e : ids) keep->WebReport(e, nullptr);
  });
}

}  // namespace

// Affects only controls that have not asked yet; the others keep the answer they got.
void SetBrowserProvider(IBrowserProvider* provider) { g_provider = provider; }

namespace detail {

WebData::~WebData() {
  if (browser) {
    browser->Close();
    browser->Release();
  }
}

void WebAfterLayout(Control* web) {
  WebData* w = web->Data()->web.get();
  // Without a window readySent stays false, so a later layout can try again.
  if (!w || w->readySent || !WindowOf(web)) return;
  w->readySent = true;
  if (!Browser(web)) Later(web, {kEvWebReady});
}

}  // namespace detail

HRESULT Control::WebNavigate(const wchar_t* url, uint32_t flags, const void* postData, size_t size) {
  // Browser() gives null for a non-web control too; this check keeps that case a failure instead
  // of an empty document.
  if (!d_->web) return E_FAIL;
  if (IBrowser* b = Browser(this)) return b->Navigate(url, flags, postData, size);
  Later(this, {kEvWebNavigateComplete, kEvWebDocumentComplete});
  return S_OK;
}

void Control::WebSetEventSink(IUnknown* sink) {
  // Without a browser the sink is dropped, not kept for later.
  if (IBrowser* b = Browser(this)) b->SetEventSink(sink);
}
void Control::WebRegisterName(const wchar_t* name) {
  if (IBrowser* b = Browser(this)) b->RegisterName(name);
}
void Control::WebSetOption(int32_t option) {
  if (IBrowser* b = Browser(this)) b->SetOption(option);
}
void Control::WebSetSwitch(bool on) {
  if (IBrowser* b = Browser(this)) b->SetSwitch(on);
}
intptr_t Control::WebForward(intptr_t a, intptr_t b, intptr_t c) {
  IBrowser* br = Browser(this);
  return br ? br->Forward(a, b, c) : 0;
}
HRESULT Control::WebGetBrowserInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  IBrowser* b = Browser(this);
  return b ? b->GetBrowserInterface(iid, object) : E_NOINTERFACE;
}

void Control::WebReport(uint32_t id, IUnknown* object) {
  // Both ends of the range are valid ids.
  if (!d_->web || id < kEvWebFirst || id > kEvWebLast) return;
  EventParam p;
  p.id = id;
  p.object = object;
  detail::Fire(this, p);
}

void Control::SetOpacity(double opacity) {
  // 1.5 is stored as 1.0, -0.2 as 0.0.
  d_->opacity = std::clamp(opacity, 0.0, 1.0);
  detail::Invalidate(this, false);
}
double Control::Opacity() const { return d_->opacity; }

}  // namespace zx::vortal

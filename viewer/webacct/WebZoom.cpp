/*
 * Applies the display and frame scales to a web control as one optical zoom percent, and turns
 * selected browser events into a plain callback through a reference-counted sink.
 */
#include "webacct/WebZoom.h"

#include "platform/vortal/Control.h"

namespace webacct {

// The cast drops the fraction: 1.25 * 1.5 gives 187.5, so 187.
int ZoomPercent(double dpiScale, double frameScale) { return static_cast<int>(dpiScale * frameScale * 100); }

int ApplyZoom(zx::vortal::Control* web, double dpiScale, double frameScale, bool force) {
  if (!web) return -1;
  void* object = nullptr;
  if (web->WebGetBrowserInterface(zx::webview::IID_WebControlBrowser, &object) != S_OK || !object) return -1;
  auto* browser = static_cast<zx::webview::IWebControlBrowser*>(object);
  const int zoom = ZoomPercent(dpiScale, frameScale);
  int result = 0;
  // Without force, an equal zoom is left alone and answers 0, the same as a refused change; -1
  // means no browser was reached.
  if (force || browser->GetOpticalZoom() != zoom) result = browser->SetOpticalZoom(zoom) == S_OK ? 1 : 0;
  browser->Release();
  return result;
}

HRESULT ZoomEventSink::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid != IID_IUnknown && iid != zx::webview::IID_WebBrowserEvents) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<zx::webview::IWebBrowserEvents*>(this);
  AddRef();
  return S_OK;
}

uint32_t ZoomEventSink::Release() {
  const uint32_t left = --refs_;
  // The count is copied first because refs_ is gone after the delete.
  if (left == 0) delete this;
  return left;
}

void ZoomEventSink::OnBrowserEvent(int32_t dispatchId) {
  // Status text, command state and title changes.
  if ((dispatchId == 102 || dispatchId == 105 || dispatchId == 113) && onChange_) onChange_();
}

}  // namespace webacct

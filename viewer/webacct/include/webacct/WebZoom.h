// The page panel's zoom kept in step with the screen: the web control's
// optical zoom becomes the screen's dots per inch over 96 times the frame's
// display scale, in whole percent. It is checked again whenever the browser
// reports a status text, command state or title change.
#pragma once

#include <functional>

#include "platform/webview/WebControlProvider.h"

namespace zx::vortal { class Control; }

namespace webacct {

// Integer part of dpiScale × frameScale × 100.
int ZoomPercent(double dpiScale, double frameScale);

// -1 when the control has no browser, 0 when its zoom already was right
// (and not forced), 1 when it was written.
int ApplyZoom(zx::vortal::Control* web, double dpiScale, double frameScale, bool force);

// The browser-event sink handed to the web control (WebSetEventSink): runs
// `onChange` for the events after which the zoom is checked (dispatch ids
// 102, 105 and 113). Reference-counted; the count starts at 1.
class ZoomEventSink final : public zx::webview::IWebBrowserEvents {
 public:
  explicit ZoomEventSink(std::function<void()> onChange) : onChange_(std::move(onChange)) {}
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;
  void OnBrowserEvent(int32_t dispatchId) override;

 private:
  ~ZoomEventSink() = default;
  uint32_t refs_ = 1;
  std::function<void()> onChange_;
};

}  // namespace webacct

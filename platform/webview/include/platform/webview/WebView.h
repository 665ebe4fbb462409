// A web page inside a dialog control. The page stays hidden until its
// top-level document has loaded; then it is shown over the host control and
// the host's parent gets WM_PAGE_REPORT with wParam 1 (sent). A failed load,
// or an HTTP status of 400 or more, removes the page and posts
// WM_PAGE_REPORT with wParam 0, once. A view that cannot show pages at all
// (no browser program, no display) posts 0 at once, so that no dialog waits
// for a report that never comes. Only http and https addresses are loaded.
//
// Pages run in the browser program zx-webview (beside the program or one
// folder up), one process per view, embedded over the host item.
// With ZENTRIX_UI=headless a stand-in fetches the address (libcurl, with the
// platform's TLS trust) and reports by the final status, so that the pages' logic can be tested without a
// browser. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/MessageLoop.h"

namespace zx::webview {

inline constexpr uint32_t WM_PAGE_REPORT = 2024;

class CWebView {
 public:
  CWebView();
  ~CWebView();
  CWebView(const CWebView&) = delete;
  CWebView& operator=(const CWebView&) = delete;

  // Attaches the view to `host` (a control of a dialog). False when `host`
  // is no live window.
  bool Create(Hwnd host);
  void SetAddress(std::wstring address);
  const std::wstring& Address() const { return address_; }
  // Loads the address; nothing happens without a browser (after Destroy).
  void Navigate();
  // Removes the browser; the address stays.
  void Destroy();
  bool HasBrowser() const;
  // True once a top-level document completed and the page is shown.
  bool IsShown() const;

  struct State;

 private:
  std::wstring address_;
  std::shared_ptr<State> state_;
};

// The scheme check every view applies: "http://" or "https://", any case.
bool IsWebAddress(std::wstring_view address);

}  // namespace zx::webview

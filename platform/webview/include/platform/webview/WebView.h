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
// platform's TLS trust; posting the given bytes when there are some) and
// reports by the final status, so that the pages' logic can be tested
// without a browser. The stand-in runs no scripts: its pages make no calls.
// Every view keeps its cookies in one persistent store (CookieStoreFile);
// GetCookie (Cookies.h) reads it without a view. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include <filesystem>

#include "platform/MessageLoop.h"

namespace zx::vortal { class Control; }

namespace zx::webview {

inline constexpr uint32_t WM_PAGE_REPORT = 2024;

// A value a page passed to the program.
struct PageValue {
  enum class Kind { None, Text, Number, Boolean } kind = Kind::None;
  std::wstring text;
  int number = 0;  // Number, or 0/1 for Boolean
};
// One window.external.NAME(...) call of a page's top document, with the
// address the browser showed when it came.
struct PageCall {
  std::wstring address;
  std::wstring name;
  std::vector<PageValue> arguments;
};

class CWebView {
 public:
  CWebView();
  ~CWebView();
  CWebView(const CWebView&) = delete;
  CWebView& operator=(const CWebView&) = delete;

  // Attaches the view to `host` (a control of a dialog). False when `host`
  // is no live window.
  bool Create(Hwnd host);
  // Attaches the view to a web control (which must be in a window when a
  // page is loaded, and must outlive the view). Instead of WM_PAGE_REPORT,
  // `report` hears every load's end: the HTTP status, or 0 when it failed;
  // a failure leaves the browser for the next load. The browser program's
  // end goes to the gone handler whether or not a page showed.
  bool CreateInControl(vortal::Control* control, std::function<void(int status)> report);
  void SetAddress(std::wstring address);
  const std::wstring& Address() const { return address_; }
  // Loads the address; nothing happens without a browser (after Destroy).
  void Navigate();
  // Bytes to post with the next Navigate, inside the page (its origin and
  // cookies); the reply becomes the document. Empty: a plain load.
  void SetPostData(std::string bytes) { post_ = std::move(bytes); }
  // A name pages may call as window.external.NAME(...); reading it gives
  // `value` (kind 'b': "1" true, else false; 's': the text; 'n': nothing).
  // Takes effect from the next document. Names are letters, digits and '_'.
  void DeclareName(const std::string& name, char kind, const std::string& value);
  // Told of each call, in call order (UI thread). The real browser only.
  void SetCallHandler(std::function<void(const PageCall&)> handler);
  // Told when the browser program ends while its page shows.
  void SetGoneHandler(std::function<void()> handler);
  // Runs `task` from the loop, unless the view is gone by then (after Create).
  void Later(std::function<void()> task);
  // Told when the page's title changes (the real browser only).
  void SetTitleHandler(std::function<void()> handler);
  // The page's zoom level (1.0 is 100 %), kept for browsers started later.
  void SetZoom(double level);
  double Zoom() const;
  // Removes the browser: its program is ended and reaped before this
  // returns (killed when it does not end within a second). The address stays.
  void Destroy();
  bool HasBrowser() const;
  // True once a top-level document completed and the page is shown.
  bool IsShown() const;

  struct State;

 private:
  bool Attach();
  std::wstring address_;
  std::string post_;
  std::shared_ptr<State> state_;
};

// The scheme check every view applies: "http://" or "https://", any case.
bool IsWebAddress(std::wstring_view address);

// The folder of the views' persistent data (cookies among it), in the local
// application data folder; created (0700) by the first view that starts.
std::filesystem::path WebDataFolder();
// The cookie store every view shares (read by Cookies.h's GetCookie).
std::filesystem::path CookieStoreFile();

}  // namespace zx::webview

// The account page of the login window: starts the page (loading text, the
// page address of the mode, the posted client document), answers the web
// view's events (names registered once the control is ready, retry from the
// error button, the page's account calls) and asks the window to close once
// the page logged somebody in. UI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "webacct/EmbedWebView.h"
#include "webacct/WebAccount.h"

namespace webacct {

struct PageSettings {
  std::filesystem::path settingsFile;  // the user settings with the page sections
  std::wstring version;                // the viewer's version text
  std::wstring styleBackground;        // the style background picture's path
  std::wstring loadingText;            // shown while the page loads
  std::wstring loadingPicture = L"UI/webloading.psd";  // its frames, under the application folder
};

class CWebAccountPage {
 public:
  // `account` and `port` must outlive the page; `close` asks the window to close.
  CWebAccountPage(CWebAccount& account, WebPanelPort& port, PageSettings settings, std::function<void()> close,
                  int firstFrame, int frames);

  // Shows the loading panel and requests the page.
  void Start();
  CEmbedWebView& View() { return *view_; }
  // The address and document the page was last requested with.
  const std::wstring& Address() const { return address_; }

 private:
  void RequestPage();
  void OnWebEvent(int code, int state, ScriptCall* call);

  CWebAccount& account_;
  WebPanelPort& port_;
  PageSettings settings_;
  std::function<void()> close_;
  std::unique_ptr<CEmbedWebView> view_;
  std::wstring address_;
};

}  // namespace webacct

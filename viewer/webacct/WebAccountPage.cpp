/*
 * Connects an account to its web page: it builds the address and the posted document from the
 * account and the settings, and passes the page's script calls back to the account. The request
 * goes out at the start, when the control reports ready and when the error button is pressed. The
 * close function runs when a script call completes a login.
 */
#include "webacct/WebAccountPage.h"

#include "webacct/WebAccountRules.h"

namespace webacct {

CWebAccountPage::CWebAccountPage(CWebAccount& account, WebPanelPort& port, PageSettings settings,
                                 std::function<void()> close, int firstFrame, int frames)
    : account_(account), port_(port), settings_(std::move(settings)), close_(std::move(close)) {
  view_ = std::make_unique<CEmbedWebView>(
      port_, [this](int code, int state, ScriptCall* call) { OnWebEvent(code, state, call); }, firstFrame, frames);
  view_->Attach();
}

void CWebAccountPage::Start() {
  view_->StartLoading(settings_.loadingText);
  RequestPage();
}

void CWebAccountPage::RequestPage() {
  const int mode = account_.Mode();
  address_ = PageAddress(settings_.settingsFile, mode);
  // Set before Navigate, since the view drops script calls from another origin and the host may
  // change with the mode.
  view_->SetTrustedOrigin(PageHost(settings_.settingsFile, mode));
  std::wstring name, email, password;
  account_.GetLoginInfo(name, email, password);
  // Only name and email go into the document.
  std::fill(password.begin(), password.end(), L'\0');
  const std::string document =
      FeedbackDocument(settings_.version, L"Colorful|" + settings_.styleBackground, name, email);
  // Forced, because a retry usually asks for the same address again.
  view_->Navigate(address_, true, 1, document, true);
}

void CWebAccountPage::OnWebEvent(int code, int, ScriptCall* call) {
  switch (code) {
    case kWebControlReady:
      port_.RegisterName(L"IE_LoginCallBack", ScriptValue());
      port_.RegisterName(L"IE_LogoutCallBack", ScriptValue());
      port_.RegisterName(L"IE_GetCheckOutVersion", std::wstring(L"OurCustomBrowser"));
      RequestPage();
      break;
    case kWebErrorButton:
      RequestPage();
      break;
    case kWebScriptCall:
      if (call && account_.OnScriptCall(*call) == CWebAccount::CallOutcome::Close && close_) close_();
      break;
    default:
      break;
  }
}

}  // namespace webacct

// The log-in dialog: remembered accounts in user.ini, automatic log-in at
// the first paint, Tab between the two boxes, Enter to log in, and the
// service's registration and password pages.
#include <cwchar>

#include "viewer/VistelleBase64.h"
#include "blog/PzBlogDialogs.h"
#include "blog/PzBlogFrame.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Events.h"
#include "util/PZ4StrTool.h"
#include "viewer/VistellePage.h"

using zx::vortal::Control;
using zx::vortal::EventParam;
using zx::vortal::Ref;

namespace {

constexpr wchar_t kLayout[] = L"ViewPic_MicBlogLogin.xml";
// Renaming the section or a key makes the log-ins already stored in user.ini unreadable.
constexpr wchar_t kBlogLoginInfoSection[] = L"MicBolgLoginInfo";
constexpr wchar_t kKeyEmail[] = L"MicBolgEmail";
constexpr wchar_t kKeyPassword[] = L"MicBolgPassword";
constexpr wchar_t kKeyAuto[] = L"MicBolgAutoLogin";
constexpr wchar_t kKeyCount[] = L"Account_Count";
constexpr size_t kBoxChars = 259;
constexpr uint32_t kWmPaint = 15;

// Stored texts: the UTF-8 form (at most 259 bytes) in the viewer's Base64.
std::wstring Encode(const std::wstring& text) { return zx::Utf8ToWide(Base64Encode(LibraryText(text))); }
std::wstring Decode(const std::wstring& stored) { return zx::Utf8ToWide(Base64Decode(zx::WideToUtf8(stored))); }

std::wstring ReadStored(CIniFileReadWrite* ini, const std::wstring& key) {
  wchar_t buffer[260] = {};
  ini->ReadString(kBlogLoginInfoSection, key.c_str(), L"", buffer, 260);
  return Decode(buffer);
}

// A box the layout lacks reads as empty, so LoginAttempt answers with its usual "nothing entered"
// tip. Longer text is cut, not refused.
std::wstring BoxText(Control* box) {
  if (!box) return {};
  std::wstring text = box->Text();
  if (text.size() > kBoxChars) text.resize(kBoxChars);
  return text;
}

}  // namespace

CPzBlogLoginDlg::CPzBlogLoginDlg(CPzBlogFrame* frame) : CVistelleBlogDlgBase(kLayout, frame) {
  CIniFileReadWrite* ini = frame ? frame->Settings() : nullptr;
  if (!ini) return;
  account_ = ReadStored(ini, kKeyEmail);
  password_ = ReadStored(ini, kKeyPassword);
  // pendingAuto_ keeps the value as stored, while autoLogin_ follows the check box from here on.
  // Ticking the box therefore changes what is saved but does not start a log-in by itself.
  autoLogin_ = pendingAuto_ = ini->ReadInt(kBlogLoginInfoSection, kKeyAuto, 0) != 0;
  if (autoLogin_ && (account_.empty() || password_.empty())) password_.clear();
  const int count = ini->ReadInt(kBlogLoginInfoSection, kKeyCount, 0);
  // The upper bound keeps a damaged count in the file from running the loop almost without end.
  for (int i = 0; i < count && i < 10000; ++i) accounts_.push_back(ReadStored(ini, kKeyEmail + std::to_wstring(i)));
}

CPzBlogLoginDlg::~CPzBlogLoginDlg() {
  std::fill(password_.begin(), password_.end(), L'\0');
}

void CPzBlogLoginDlg::OnCreate() {
  // The base loads the layout and binds the controls, so Find has something to search only after
  // this call.
  CVistelleBlogDlgBase::OnCreate();
  if (Ref<Control> combo = Find(L"_combAccount")) {
    combo->SetText(account_.c_str());
    combo->ComboClear();
    for (const std::wstring& a : accounts_) combo->ComboAdd(a.c_str());
  }
  // The password box is filled only for the automatic log-in, where FirstPaint has LoginAttempt
  // read it back from the box.
  if (Ref<Control> pwd = Find(L"_txtPwd"); pwd && autoLogin_) pwd->SetText(password_.c_str());
  if (Ref<Control> check = Find(L"_chkAutoLogin")) check->SetChecked(autoLogin_);
}

void CPzBlogLoginDlg::BindControls() {
  CVistelleBlogDlgBase::BindControls();
  using namespace zx::vortal;
  Bind(L"_combAccount", kEvComboFocusIn, [this](EventParam*) { accountFocused_ = true; });
  Bind(L"_combAccount", kEvComboFocusOut, [this](EventParam*) { accountFocused_ = false; });
  Bind(L"_btnLogin", kEvClick, [this](EventParam*) { LoginAttempt(); });
  Bind(L"_btnRegister", kEvClick, [this](EventParam*) { OpenPage(ReadBlogSettings().mainSite, L"/reg.php?ps=u3&lang=zh"); });
  Bind(L"_btnNewAccount", kEvClick, [this](EventParam*) { OpenPage(ReadBlogSettings().blogSite, L"/reg.php?"); });
  Bind(L"_btnGetBackPwd", kEvClick,
       [this](EventParam*) { OpenPage(ReadBlogSettings().loginSite, L"/member/getpwd/getpwd0.php?entry=sso"); });
  for (const wchar_t* link : {L"_btnNewAccount", L"_btnGetBackPwd"}) {
    Bind(link, kEvEnter, [this](EventParam*) {
      if (DialogWindow()) DialogWindow()->SetCursor(kCursorHand);
    });
    Bind(link, kEvLeave, [this](EventParam*) {
      if (DialogWindow()) DialogWindow()->SetCursor(kCursorArrow);
    });
  }
  // Nothing here reads the box's own state: the flip relies on OnCreate having given the box the
  // same starting value.
  Bind(L"_chkAutoLogin", kEvClick, [this](EventParam*) { autoLogin_ = !autoLogin_; });
}

void CPzBlogLoginDlg::OpenPage(const std::wstring& site, const std::wstring& pathAndQuery) {
  // The dialog stays open behind the page. Closed with Escape after this, it still answers
  // kBlogWebPage, which ends ShareToBlog; a later log-in attempt replaces the code.
  endCode_ = kBlogWebPage;
  if (DialogWindow()) DialogWindow()->SetZOrder(zx::vortal::kZBottom);
  // No page until the service's site is configured, and then only a web page.
  if (!site.empty()) zx::OpenWebAddress(site + pathAndQuery);
}

void CPzBlogLoginDlg::OnShown() {
  // The engine has no first-paint event: the first pass of the loop after
  // the window is shown stands for it.
  paintTimer_ = zx::SetTimer(nullptr, 0, 0, [this](zx::Hwnd, uint32_t, uintptr_t id, uint32_t) {
    // Killed before FirstPaint runs: the log-in may open a message box, and a timer still alive
    // could fire again while that box is up.
    zx::KillTimer(nullptr, id);
    paintTimer_ = 0;
    FirstPaint();
  });
}

// Reached from both the timer and the paint message, whichever comes first; the flags let the
// focus and the automatic log-in happen once each.
void CPzBlogLoginDlg::FirstPaint() {
  if (!focusedOnce_) {
    focusedOnce_ = true;
    if (Ref<Control> combo = Find(L"_combAccount")) combo->SetFocus();
  }
  if (!autoDone_ && pendingAuto_ && !afterLogout_) {
    // Set before the attempt, because a message box shown inside it can cause another paint and
    // bring control back here.
    autoDone_ = true;
    LoginAttempt();
  }
}

bool CPzBlogLoginDlg::OnMessage(uint32_t message, uintptr_t wParam, intptr_t, intptr_t*) {
  if (message == kWmPaint) {
    FirstPaint();
    // Not reported as handled, so the window still does its own painting.
    return false;
  }
  if (message != zx::vortal::WM_KEYDOWN) return false;
  if (wParam == zx::vortal::VK_TAB) {
    zx::vortal::Application* app = host_ ? host_->GetEngineApp() : nullptr;
    if (!app) return true;
    Ref<Control> focus = Ref<Control>::Adopt(app->Focus());
    Ref<Control> combo = Find(L"_combAccount"), pwd = Find(L"_txtPwd");
    // Tab goes from no focus to the account box, then to the password box, then to no focus again,
    // so a fourth press starts over at the account. With the focus on another control it does
    // nothing.
    if (!focus) {
      if (combo) combo->SetFocus();
    } else if (focus.get() == combo.get()) {
      if (pwd) pwd->SetFocus();
    } else if (focus.get() == pwd.get()) {
      app->SetFocusControl(nullptr);
    }
    return true;  // the engine's own Tab order does not apply here
  }
  if (wParam == zx::vortal::VK_RETURN) {
    LoginAttempt();
    return true;
  }
  return false;
}

void CPzBlogLoginDlg::LoginAttempt() {
  // Set before any check, so a dialog closed with Escape after a failed attempt also answers
  // "tried"; ShareToBlog therefore asks LoggedIn as well.
  endCode_ = kBlogLoginTried;
  const auto tip = [this](const char* id, const wchar_t* text) {
    ShowMessage(id, text, "IDD_BLOG_TIP_CAPTION", L"温馨提示");
  };
  const auto refused = [this] {
    ShowMessage("IDD_BLOG_LOGIN_FAILED", L"密码或账户错误！", "IDD_BLOG_LOGIN_CAPTION", L"登录提示");
  };
  // The temporary Ref lives until the end of the full expression, so the raw pointer is good for
  // the whole BoxText call.
  std::wstring account = BoxText(Find(L"_combAccount").get());
  std::wstring password = BoxText(Find(L"_txtPwd").get());
  if (account.empty()) return tip("IDD_BLOG_NO_ACCOUNT", L"请输入账号");
  if (password.empty()) return tip("IDD_BLOG_NO_PASSWORD", L"请输入密码");
  if (!frame_ || !frame_->CheckNetwork()) return tip("IDD_BLOG_NO_NETWORK", L"请连接网络");
  // A bare name gets "@" and the configured mail domain appended; the result is checked again
  // below, as the domain may not make it a valid address.
  if (!CPZ4StrTool::IsValidEmail(account)) {
    const std::wstring domain = ReadBlogSettings().mailDomain;
    account += L"@" + domain;
  }
  // Lengths 6 and 20 pass; 5 and 21 are refused without asking the service, with the same message
  // as a wrong password.
  if (!CPZ4StrTool::IsValidEmail(account) || password.size() < 6 || password.size() > 20) return refused();
  // The earlier session is dropped first: ShareToBlog asks LoggedIn after the dialog, and an old
  // session must not answer for an attempt that failed here.
  frame_->BlogLogout();
  std::wstring error;
  if (!frame_->BlogLogin(account.c_str(), password.c_str(), &error)) {
    std::fill(password.begin(), password.end(), L'\0');
    // No service to ask (none set up, none reachable) is no verdict on the
    // account: the person is told what the missing network would be told.
    if (!frame_->Client()->LoginAnswered()) return tip("IDD_BLOG_NO_NETWORK", L"请连接网络");
    return refused();
  }
  // The members change only after a successful log-in, so a failed attempt leaves the remembered
  // account as it was loaded. The account is kept with any domain added above.
  account_ = account;
  std::fill(password_.begin(), password_.end(), L'\0');
  password_ = password;
  std::fill(password.begin(), password.end(), L'\0');
  if (std::find(accounts_.begin(), accounts_.end(), account_) == accounts_.end()) accounts_.push_back(account_);
  // Close sends WM_CLOSE and returns after the dialog is taken down, and SaveRemembered runs
  // within that; everything to be saved must be in the members by now.
  Close();
}

// Runs whenever the dialog is taken down, not just after a log-in. A cancelled dialog writes back
// what it loaded, together with the current state of the automatic log-in box.
void CPzBlogLoginDlg::SaveRemembered() {
  CIniFileReadWrite* ini = frame_ ? frame_->Settings() : nullptr;
  if (!ini) return;
  // The file keeps the remembered login: no other local user may read it.
  ini->SetPrivate(true);
  ini->WriteInt(kBlogLoginInfoSection, kKeyAuto, autoLogin_ ? 1 : 0);
  ini->WriteString(kBlogLoginInfoSection, kKeyEmail, Encode(account_).c_str());
  // A password is kept only for the automatic log-in that needs it.
  if (autoLogin_) {
    ini->WriteString(kBlogLoginInfoSection, kKeyPassword, Encode(password_).c_str());
  } else {
    ini->WriteString(kBlogLoginInfoSection, kKeyPassword, nullptr);
  }
  // The constructor reads exactly this many numbered keys: with three accounts the count is 3 and
  // the keys end in 0, 1 and 2.
  ini->WriteInt(kBlogLoginInfoSection, kKeyCount, static_cast<int>(accounts_.size()));
  for (size_t i = 0; i < accounts_.size(); ++i)
    ini->WriteString(kBlogLoginInfoSection, (kKeyEmail + std::to_wstring(i)).c_str(), Encode(accounts_[i]).c_str());
}

void CPzBlogLoginDlg::OnDestroy() {
  // The dialog can close before the timer fires, and its callback holds this object.
  if (paintTimer_) zx::KillTimer(nullptr, paintTimer_);
  paintTimer_ = 0;
  CVistelleBlogDlgBase::OnDestroy();
  // Saving works from members alone, so it can follow the unbinding of the controls.
  SaveRemembered();
}

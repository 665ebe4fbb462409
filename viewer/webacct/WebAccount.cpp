/*
 * Keeps one account's login, taken from the site's cookies or else from the settings file, changed
 * by the page's script calls and written back. Load comes first, as it fills the fields the other
 * methods test. SaveLoginState writes the short record of who is logged in, SaveLogin the full
 * login, and the latter is left to the caller. Email and password are stored as Base64, and wide
 * texts are cut to the field length on their way in.
 */
#include "webacct/WebAccount.h"

#include <algorithm>
#include <cwchar>

#include "platform/Text.h"
#include "viewer/VistelleBase64.h"
#include "webacct/WebAccountRules.h"

namespace webacct {
namespace {
constexpr wchar_t kLoginInfo[] = L"LoginInfo";
constexpr wchar_t kActiveX[] = L"ActiveX";
constexpr wchar_t kCheckOutVersion[] = L"OurCustomBrowser";

// The leading decimal number of a text, as the stored values are read.
int LeadingInt(const std::wstring& text) {
  // Text without a leading number gives 0, so a missing auto-login cookie reads as off; "3abc"
  // gives 3.
  return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
}

// Overwrites the characters first, because clear() only resets the length and leaves them in the
// buffer.
void Wipe(std::wstring& text) {
  std::fill(text.begin(), text.end(), L'\0');
  text.clear();
}
}  // namespace

CWebAccount::CWebAccount(CIniFileReadWrite& store, CookieReader cookies)
    : store_(store), cookies_(std::move(cookies)) {
  // The file keeps the login: no other local user may read it.
  store_.SetPrivate(true);
}

CWebAccount::~CWebAccount() { Wipe(fields_.password); }

std::wstring CWebAccount::ReadText(const wchar_t* key) {
  // One place more than a field, for the terminator.
  wchar_t buffer[kFieldChars + 1] = {};
  store_.ReadString(kLoginInfo, key, L"", buffer, static_cast<int32_t>(kFieldChars + 1));
  return buffer;
}

// Reverses EncodeStored. When there is no zero byte, find gives npos, the largest size, and min
// keeps the whole length. The plain bytes are overwritten because they may be the password.
std::wstring CWebAccount::DecodeStored(const std::wstring& text) const {
  std::string bytes = Base64Decode(zx::WideToAnsi(CutField(text)));
  // The decoder's output ends at its first zero byte, as a C string would.
  bytes.resize(std::min(bytes.size(), bytes.find('\0')));
  std::wstring value = CutField(zx::AnsiToWide(bytes));
  std::fill(bytes.begin(), bytes.end(), '\0');
  return value;
}

// The cut is made before encoding: cutting the Base64 text instead could break its last group, and
// with it the end of the value.
std::wstring CWebAccount::EncodeStored(const std::wstring& text) const {
  std::string bytes = CutUtf8(zx::WideToAnsi(text), kEncodableBytes);
  std::wstring value = zx::AnsiToWide(Base64Encode(bytes));
  std::fill(bytes.begin(), bytes.end(), '\0');
  return value;
}

// The cookies count only as a set: unless both email and password decode to something, the name,
// level and auto-login come from the file as well, so the two sources are not mixed. With cookies,
// the auto-login value also serves as the logged-in flag.
void CWebAccount::Load() {
  std::wstring cookie[5];
  if (cookies_)
    for (size_t i = 0; i < 5; ++i) cookie[i] = CutField(cookies_(kCookieNames[i]));
  std::wstring name = DecodeStored(cookie[0]);
  std::wstring email = DecodeStored(cookie[1]);
  std::wstring password = DecodeStored(cookie[2]);
  if (!email.empty() && !password.empty()) {
    fields_.name = std::move(name);
    fields_.email = std::move(email);
    fields_.password = std::move(password);
    fields_.userLevel = LeadingInt(cookie[3]);
    fields_.autoLogin = fields_.loggedIn = LeadingInt(cookie[4]);
  } else {
    Wipe(password);
    fields_.name = ReadText(L"Name");
    fields_.userLevel = store_.ReadInt(kLoginInfo, L"UserLevel", -1);
    fields_.email = DecodeStored(ReadText(L"Email"));
    fields_.password = DecodeStored(ReadText(L"Password"));
    fields_.autoLogin = store_.ReadInt(kLoginInfo, L"AutoLogin", 0);
    // Auto-login makes a login only when email and password were both read. If one is missing,
    // name, password and level are reset, while the email stays.
    if (fields_.autoLogin != 0) {
      if (!fields_.email.empty() && !fields_.password.empty()) {
        fields_.loggedIn = 1;
      } else {
        fields_.loggedIn = 0;
        fields_.name.clear();
        Wipe(fields_.password);
        fields_.userLevel = -1;
      }
    }
  }
  // The cookie is only an encoding of the password, so it is wiped like the password itself.
  Wipe(cookie[2]);
  SaveLoginState();
}

void CWebAccount::SaveLogin() {
  store_.WriteInt(kLoginInfo, L"AutoLogin", fields_.autoLogin);
  store_.WriteString(kLoginInfo, L"Name", CutField(fields_.name).c_str());
  store_.WriteInt(kLoginInfo, L"UserLevel", fields_.userLevel);
  store_.WriteString(kLoginInfo, L"Email", EncodeStored(fields_.email).c_str());
  // A password on disk is only worth its risk when it logs in by itself.
  if (fields_.autoLogin == 1) {
    std::wstring encoded = EncodeStored(fields_.password);
    store_.WriteString(kLoginInfo, L"Password", encoded.c_str());
    Wipe(encoded);
  } else {
    store_.WriteString(kLoginInfo, L"Password", nullptr);
  }
}

void CWebAccount::SaveLoginState() {
  store_.WriteInt(kActiveX, L"IsLogined", fields_.loggedIn);
  store_.WriteString(kActiveX, L"LoginedEmail", CutField(fields_.email).c_str());
}

// Logout is an action and not a mode that is kept: it clears both flags, records that and leaves
// the login page as the mode. Email and password stay in the fields, but GetLoginInfo refuses them
// while loggedIn is 0.
void CWebAccount::SetMode(int mode) {
  if (mode != kModeLogout) {
    fields_.mode = mode;
    return;
  }
  fields_.autoLogin = 0;
  fields_.loggedIn = 0;
  fields_.mode = kModeLogin;
  SaveLoginState();
}

// Gives out a login only when it is complete; on 0 the three outputs are left untouched. A name
// that merely repeats the email is dropped from the fields too, so the getter can change the
// account.
int CWebAccount::GetLoginInfo(std::wstring& name, std::wstring& email, std::wstring& password) {
  if (!fields_.loggedIn || fields_.email.empty() || fields_.password.empty()) return 0;
  if (zx::EqualsNoCase(fields_.name, fields_.email)) fields_.name.clear();
  name = fields_.name;
  email = fields_.email;
  password = fields_.password;
  return 1;
}

void CWebAccount::SetLoginInfo(const std::wstring& name, const std::wstring& email, const std::wstring& password,
                               int autoLogin) {
  // A login without email or password changes nothing at all.
  if (email.empty() || password.empty()) return;
  fields_.loggedIn = 1;
  fields_.name = CutField(name);
  fields_.email = CutField(email);
  fields_.password = CutField(password);
  fields_.autoLogin = autoLogin;
  SaveLoginState();
}

// GetLoginInfo is the test for a complete login, so a level counts only while somebody is logged
// in.
int CWebAccount::GetUserLevel() {
  std::wstring name, email, password;
  const int ok = GetLoginInfo(name, email, password);
  Wipe(password);
  return ok ? fields_.userLevel : -1;
}

// Close is returned only after a complete login and tells the page's owner to shut the window.
CWebAccount::CallOutcome CWebAccount::OnScriptCall(ScriptCall& call) {
  if (zx::EqualsNoCase(call.name, L"IE_LoginCallBack")) {
    // A page that passes less than the four texts has not logged anybody in.
    if (call.arguments.size() < 4) return CallOutcome::None;
    // The types are checked before the first std::get, which would throw on another type.
    for (size_t i = 0; i < 4; ++i)
      if (!std::holds_alternative<std::wstring>(call.arguments[i])) return CallOutcome::None;
    const std::wstring& name = std::get<std::wstring>(call.arguments[0]);
    const std::wstring& email = std::get<std::wstring>(call.arguments[1]);
    const std::wstring& level = std::get<std::wstring>(call.arguments[2]);
    const std::wstring& password = std::get<std::wstring>(call.arguments[3]);
    if (email.empty() || password.empty()) {
      fields_.loggedIn = 0;
      return CallOutcome::None;
    }
    fields_.email = CutField(email);
    fields_.password = CutField(password);
    fields_.name = CutField(name);
    fields_.userLevel = LeadingInt(CutField(level));
    fields_.loggedIn = 1;
    SaveLoginState();
    return CallOutcome::Close;
  }
  if (zx::EqualsNoCase(call.name, L"IE_LogoutCallBack")) {
    fields_.autoLogin = 0;
    fields_.loggedIn = 0;
    SaveLoginState();
    // The mode decides which page the next request asks for.
    fields_.mode = kModeAfterLogout;
    return CallOutcome::None;
  }
  if (zx::EqualsNoCase(call.name, L"IE_GetCheckOutVersion")) call.result = std::wstring(kCheckOutVersion);
  return CallOutcome::None;
}

// The window is shown only when loading found no email. Calling an empty std::function would
// throw, hence the test.
std::wstring GetWebLoginEmail(CIniFileReadWrite& store, const CookieReader& cookies,
                              const std::function<std::wstring(CWebAccount&)>& showWindow) {
  CWebAccount account(store, cookies);
  account.Load();
  if (!account.Email().empty()) return account.Email();
  return showWindow ? showWindow(account) : std::wstring();
}

}  // namespace webacct

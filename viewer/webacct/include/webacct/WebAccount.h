// The account the print service's pages log in to: the fields a login
// window keeps, how they are read at start (browser cookies first, then the
// per-user settings), what the pages may call back, and how the login is
// written back. One object per login window; UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/IniFileReadWrite.h"

namespace webacct {

// A value crossing between a page's script and the program.
using ScriptValue = std::variant<std::monostate, bool, int, std::wstring>;

// How a page reached the program.
inline constexpr int kCallMethod = 1;
inline constexpr int kCallPropertyRead = 2;

struct ScriptCall {
  std::wstring name;
  std::vector<ScriptValue> arguments;
  int flags = kCallMethod;
  ScriptValue result;
  // Where the call came from: the calling document's address and whether it is the top-level one.
  std::wstring origin;
  bool topLevel = true;
};

// The value of a cookie of the service's site (the text after its "="), or empty.
using CookieReader = std::function<std::wstring(const std::wstring& name)>;

struct AccountFields {
  int mode = 3;
  std::wstring email, password, name;
  int loggedIn = 0;
  int autoLogin = 0;
  int userLevel = -1;
};

class CWebAccount {
 public:
  // `store` is the per-user settings file; it must outlive the account.
  // `cookies` may be empty (no cookie store).
  CWebAccount(CIniFileReadWrite& store, CookieReader cookies);
  ~CWebAccount();
  CWebAccount(const CWebAccount&) = delete;
  CWebAccount& operator=(const CWebAccount&) = delete;

  // Reads the stored login: cookies first, else [LoginInfo]; writes [ActiveX].
  void Load();
  // [LoginInfo] as the window leaves it. The password is kept only while
  // the login is automatic; otherwise its key is removed.
  void SaveLogin();
  // [ActiveX]: whether logged in, and the e-mail.
  void SaveLoginState();

  // Mode 6 logs out instead of choosing a page.
  void SetMode(int mode);
  int Mode() const { return fields_.mode; }
  // 1 with the outputs set when logged in with e-mail and password; a name
  // equal to the e-mail (any case) is cleared and answered empty.
  int GetLoginInfo(std::wstring& name, std::wstring& email, std::wstring& password);
  // Only with e-mail and password: logs in and writes [ActiveX].
  void SetLoginInfo(const std::wstring& name, const std::wstring& email, const std::wstring& password,
                    int autoLogin);
  int GetUserLevel();
  const std::wstring& Email() const { return fields_.email; }
  const AccountFields& Fields() const { return fields_; }

  // What a page's call asks of the window.
  enum class CallOutcome { None, Close };
  // The account's own calls; the caller has checked where the call came from.
  CallOutcome OnScriptCall(ScriptCall& call);

 private:
  std::wstring ReadText(const wchar_t* key);
  std::wstring DecodeStored(const std::wstring& text) const;
  std::wstring EncodeStored(const std::wstring& text) const;

  CIniFileReadWrite& store_;
  CookieReader cookies_;
  AccountFields fields_;
};

// The cookie names the service's site keeps the login in.
inline constexpr const wchar_t* kCookieNames[] = {L"UserName", L"EmailAddress", L"Password", L"UserLevel",
                                                  L"AutoLogin"};

// The e-mail a login window would answer, given what is stored, and
// `showWindow` to run when none is known (it returns the e-mail the
// window ended with). A known e-mail, logged in or not, shows no window.
std::wstring GetWebLoginEmail(CIniFileReadWrite& store, const CookieReader& cookies,
                              const std::function<std::wstring(CWebAccount&)>& showWindow);

}  // namespace webacct

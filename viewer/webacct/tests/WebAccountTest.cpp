/*
 * Follows a login through CWebAccount: read by Load from cookies or settings, changed by script
 * calls or SetLoginInfo, and written back by SaveLogin. Two sections of one file are involved.
 * ActiveX holds the current state and is updated by Load and by the calls themselves, while
 * LoginInfo holds the login to be remembered and is checked after SaveLogin. The tests write and
 * read that file directly, beside the store the account uses, so they see what really reached the
 * disk.
 */
#include "webacct/WebAccount.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/Folders.h"
#include "platform/Profile.h"
#include "testing/Fixtures.h"
#include "webacct/WebAccountRules.h"

namespace webacct {
namespace {

class Account : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    file_ = File("user.ini");
    store_.SetFile(zx::FromPath(file_).c_str());
  }
  // The default text tells a missing key from one that is present but empty; the password checks
  // depend on that difference.
  std::wstring Ini(const wchar_t* section, const wchar_t* key) {
    return zx::ReadProfileString(file_, section, key, L"<none>");
  }
  // A failed ASSERT in here returns from this helper only, and the calling test goes on with the
  // failure recorded.
  void Put(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    ASSERT_TRUE(zx::WriteProfileString(file_, section, key, value));
  }
  CookieReader Cookies(std::map<std::wstring, std::wstring> jar) {
    // The jar is captured by value, because the reader is called after this function has returned.
    // A cookie that is not in the jar reads as an empty string.
    return [jar](const std::wstring& name) {
      auto it = jar.find(name);
      return it == jar.end() ? std::wstring() : it->second;
    };
  }

  std::filesystem::path file_;
  CIniFileReadWrite store_;
};

// Builds a call with no origin, which is enough here: the account is called directly, without the
// page object that compares origins.
ScriptCall Call(const wchar_t* name, std::vector<ScriptValue> args) {
  ScriptCall call;
  call.name = name;
  call.arguments = std::move(args);
  return call;
}

// The arguments are name, e-mail, user level and password, in that order and all as text. The
// call's name is in lower case here to show that its case does not matter.
TEST_F(Account, ALoginFromThePageIsStoredAndClosesTheWindow) {
  CWebAccount account(store_, {});
  account.Load();
  EXPECT_EQ(Ini(L"ActiveX", L"IsLogined"), L"0");
  ScriptCall call = Call(L"ie_logincallback", {std::wstring(L"Ann"), std::wstring(L"ann@x.test"),
                                               std::wstring(L"2"), std::wstring(L"secret")});
  EXPECT_EQ(account.OnScriptCall(call), CWebAccount::CallOutcome::Close);
  EXPECT_EQ(Ini(L"ActiveX", L"IsLogined"), L"1");
  EXPECT_EQ(Ini(L"ActiveX", L"LoginedEmail"), L"ann@x.test");
  account.SaveLogin();
  // The e-mail is stored as Base64 without padding: the 10 bytes of the address become 14
  // characters, where padding would make them 16. Name and level are stored as plain text.
  EXPECT_EQ(Ini(L"LoginInfo", L"Email"), L"YW5uQHgudGVzdA");
  EXPECT_EQ(Ini(L"LoginInfo", L"Name"), L"Ann");
  EXPECT_EQ(Ini(L"LoginInfo", L"UserLevel"), L"2");
  EXPECT_EQ(Ini(L"LoginInfo", L"AutoLogin"), L"0");
  // Not an automatic login: the password never reaches the disk.
  EXPECT_EQ(Ini(L"LoginInfo", L"Password"), L"<none>");
  // Searches the raw file as well, so the plain password would be found under whatever key it had
  // been written.
  EXPECT_EQ(zx::testing::ReadBytes(file_).find("secret"), std::string::npos);
  EXPECT_EQ(account.GetUserLevel(), 2);
}

TEST_F(Account, TheStoredPasswordFollowsAutoLogin) {
  // An older password is already in the file, so the test shows that saving replaces it and later
  // removes it.
  Put(L"LoginInfo", L"Password", L"b2xk");
  // A file from before, readable by everybody.
  std::filesystem::permissions(file_, std::filesystem::perms(0644));
  CWebAccount account(store_, {});
  account.Load();
  account.SetLoginInfo(L"Ann", L"ann@x.test", L"secret", 1);
  account.SaveLogin();
  EXPECT_EQ(Ini(L"LoginInfo", L"Password"), L"c2VjcmV0");
  // Masking with perms::all leaves the nine read, write and execute bits to compare. Saving must
  // narrow a file that already exists, not just create new ones privately.
  EXPECT_EQ(std::filesystem::status(file_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0600));
  // Logout is a request, not a lasting mode: the account logs out and is back in the login mode at
  // once. The SaveLogin that follows must delete the password key, not leave it empty.
  account.SetMode(kModeLogout);
  EXPECT_EQ(account.Mode(), kModeLogin);
  EXPECT_EQ(Ini(L"ActiveX", L"IsLogined"), L"0");
  account.SaveLogin();
  EXPECT_EQ(Ini(L"LoginInfo", L"Password"), L"<none>");
  EXPECT_EQ(Ini(L"LoginInfo", L"AutoLogin"), L"0");
}

TEST_F(Account, CallsThatDoNotLogInChangeNothing) {
  CWebAccount account(store_, {});
  account.Load();
  // In order: too few arguments, a level given as a number instead of text, an e-mail given as a
  // boolean, and no arguments at all. One value of the wrong type refuses the whole call, so no
  // part of it may be stored.
  const std::vector<std::vector<ScriptValue>> bad = {
      {std::wstring(L"Ann"), std::wstring(L"ann@x.test")},
      {std::wstring(L"Ann"), std::wstring(L"ann@x.test"), 2, std::wstring(L"secret")},
      {std::wstring(L"Ann"), true, std::wstring(L"2"), std::wstring(L"secret")},
      {},
  };
  for (const auto& args : bad) {
    ScriptCall call = Call(L"IE_LoginCallBack", args);
    EXPECT_EQ(account.OnScriptCall(call), CWebAccount::CallOutcome::None);
  }
  EXPECT_EQ(account.Fields().loggedIn, 0);
  EXPECT_TRUE(account.Email().empty());
  EXPECT_EQ(Ini(L"ActiveX", L"IsLogined"), L"0");
  EXPECT_EQ(Ini(L"ActiveX", L"LoginedEmail"), L"");
  // An empty password only clears the logged-in field.
  ScriptCall empty = Call(L"IE_LoginCallBack", {std::wstring(L"Ann"), std::wstring(L"ann@x.test"),
                                                std::wstring(L"2"), std::wstring()});
  EXPECT_EQ(account.OnScriptCall(empty), CWebAccount::CallOutcome::None);
  EXPECT_TRUE(account.Email().empty());
}

TEST_F(Account, CheckOutVersionAndLogout) {
  CWebAccount account(store_, {});
  account.Load();
  account.SetLoginInfo(L"Ann", L"ann@x.test", L"secret", 1);
  ScriptCall version = Call(L"IE_GetCheckOutVersion", {});
  version.flags = kCallPropertyRead;
  account.OnScriptCall(version);
  EXPECT_EQ(std::get<std::wstring>(version.result), L"OurCustomBrowser");
  ScriptCall out = Call(L"IE_LogoutCallBack", {});
  // A logout from the page does not ask for the window to close, and it leaves kModeAfterLogout,
  // unlike SetMode(kModeLogout), which ends in kModeLogin.
  EXPECT_EQ(account.OnScriptCall(out), CWebAccount::CallOutcome::None);
  EXPECT_EQ(account.Mode(), kModeAfterLogout);
  EXPECT_EQ(Ini(L"ActiveX", L"IsLogined"), L"0");
  // The e-mail stays, so the share flow still knows it.
  EXPECT_EQ(Ini(L"ActiveX", L"LoginedEmail"), L"ann@x.test");
  // -1 is the user level when nobody is logged in.
  EXPECT_EQ(account.GetUserLevel(), -1);
}

// The two sources are never mixed. With an e-mail and a password cookie the whole login comes from
// the cookies, so the name is empty although the settings hold one. E-mail and password are
// encoded in the cookies as in the settings, while level and AutoLogin are plain.
TEST_F(Account, CookiesComeBeforeTheSettings) {
  Put(L"LoginInfo", L"Name", L"Stored");
  Put(L"LoginInfo", L"Email", L"c3RvcmVkQHgudGVzdA");  // stored@x.test
  Put(L"LoginInfo", L"Password", L"cHc");
  Put(L"LoginInfo", L"AutoLogin", L"1");
  CWebAccount account(store_, Cookies({{L"EmailAddress", L"Y29va0B4LnRlc3Q"},  // cook@x.test
                                       {L"Password", L"cGFzcw"},
                                       {L"UserLevel", L"5"},
                                       {L"AutoLogin", L"1"}}));
  account.Load();
  EXPECT_EQ(account.Email(), L"cook@x.test");
  EXPECT_EQ(account.Fields().name, L"");  // no UserName cookie
  EXPECT_EQ(account.Fields().userLevel, 5);
  EXPECT_EQ(account.Fields().loggedIn, 1);
  EXPECT_EQ(Ini(L"ActiveX", L"LoginedEmail"), L"cook@x.test");

  // Without a password cookie the settings are read.
  CWebAccount fallback(store_, Cookies({{L"EmailAddress", L"Y29va0B4LnRlc3Q"}}));
  fallback.Load();
  EXPECT_EQ(fallback.Email(), L"stored@x.test");
  EXPECT_EQ(fallback.Fields().name, L"Stored");
  EXPECT_EQ(fallback.Fields().loggedIn, 1);
}

TEST_F(Account, SettingsWithoutAutoLoginKeepTheEmailButNotTheLogin) {
  struct Case {
    const wchar_t* autoLogin;
    const wchar_t* password;
    int loggedIn;
    const wchar_t* name;
    int level;
  } cases[] = {
      {L"0", L"cHc", 0, L"Ann", 3},
      {L"1", L"cHc", 1, L"Ann", 3},
      {L"1", L"", 0, L"", -1},  // automatic without a password: nobody
  };
  // Each round writes all five keys again, so no row depends on what the one before it left
  // behind. The e-mail is expected in every row; name and level are lost only when an automatic
  // login has no password.
  for (const Case& c : cases) {
    Put(L"LoginInfo", L"Name", L"Ann");
    Put(L"LoginInfo", L"Email", L"YW5uQHgudGVzdA");
    Put(L"LoginInfo", L"Password", c.password);
    Put(L"LoginInfo", L"AutoLogin", c.autoLogin);
    Put(L"LoginInfo", L"UserLevel", L"3");
    CWebAccount account(store_, {});
    account.Load();
    EXPECT_EQ(account.Email(), L"ann@x.test") << c.autoLogin << c.password;
    EXPECT_EQ(account.Fields().loggedIn, c.loggedIn) << c.autoLogin << c.password;
    EXPECT_EQ(account.Fields().name, c.name) << c.autoLogin << c.password;
    EXPECT_EQ(account.Fields().userLevel, c.level) << c.autoLogin << c.password;
    EXPECT_EQ(Ini(L"ActiveX", L"IsLogined"), std::to_wstring(c.loggedIn));
  }
  // A known e-mail shows no window, logged in or not.
  Put(L"LoginInfo", L"AutoLogin", L"0");
  bool shown = false;
  // The callback stands for the window. Its answer would be "x", so the result also shows where
  // the address came from.
  EXPECT_EQ(GetWebLoginEmail(store_, {}, [&](CWebAccount&) { shown = true; return std::wstring(L"x"); }),
            L"ann@x.test");
  EXPECT_FALSE(shown);
  EXPECT_EQ(Ini(L"ActiveX", L"IsLogined"), L"0");
}

TEST_F(Account, WithoutAnEmailTheWindowAnswers) {
  bool shown = false;
  // With no e-mail in cookies or settings the callback gets the loaded account, and what it
  // returns becomes the answer. Here it logs in as the page would and returns the new address.
  EXPECT_EQ(GetWebLoginEmail(store_, {}, [&](CWebAccount& a) {
              shown = true;
              ScriptCall call = Call(L"IE_LoginCallBack", {std::wstring(L"Bo"), std::wstring(L"bo@x.test"),
                                                           std::wstring(L"1"), std::wstring(L"pw")});
              a.OnScriptCall(call);
              return a.Email();
            }),
            L"bo@x.test");
  EXPECT_TRUE(shown);
}

TEST_F(Account, ANameEqualToTheEmailIsAnsweredEmpty) {
  CWebAccount account(store_, {});
  account.Load();
  account.SetLoginInfo(L"ANN@X.test", L"ann@x.test", L"pw", 0);
  // The name starts as "?" so that an empty result proves it was written. The comparison with the
  // e-mail ignores case, and only the name is blanked.
  std::wstring name = L"?", email, password;
  ASSERT_EQ(account.GetLoginInfo(name, email, password), 1);
  EXPECT_EQ(name, L"");
  EXPECT_EQ(email, L"ann@x.test");
  EXPECT_NE(FeedbackDocument(L"1", L"s", name, email).find("username='' email='ann@x.test'"), std::string::npos);
}

TEST_F(Account, LongValuesAreCutToTheirFields) {
  CWebAccount account(store_, {});
  account.Load();
  const std::wstring longMail = std::wstring(400, L'm') + L"@x.test";
  ScriptCall call = Call(L"IE_LoginCallBack", {std::wstring(300, L'n'), longMail, std::wstring(L"1"),
                                               std::wstring(300, L'p')});
  EXPECT_EQ(account.OnScriptCall(call), CWebAccount::CallOutcome::Close);
  EXPECT_EQ(account.Email().size(), kFieldChars);
  EXPECT_EQ(account.Fields().name.size(), kFieldChars);
  account.SaveLogin();
  // The stored e-mail is the Base64 of at most 194 bytes: 259 characters.
  EXPECT_EQ(Ini(L"LoginInfo", L"Email").size(), 259u);
  // Reading back shows what the shorter stored form costs. 194 bytes are 64 groups of three and
  // two more, so 64 * 4 + 3 = 259 characters; a 195th byte would need 260. The address in memory
  // keeps kFieldChars characters, but a reloaded one has 194.
  CWebAccount again(store_, {});
  again.Load();
  EXPECT_EQ(again.Email(), std::wstring(194, L'm'));
}

}  // namespace
}  // namespace webacct

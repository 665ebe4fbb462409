// The account reads its login from the views' cookie store first: the
// service site's cookies in the store, as the browser keeps them.
#include "webacct/WebCookies.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/sql/Sqlite.h"
#include "platform/webview/WebView.h"
#include "testing/Fixtures.h"

namespace webacct {
namespace {

// Builds a real cookie database for SiteCookies() to read, next to the settings file that serves
// as the second source.
class SiteCookieTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    file_ = File("user.ini");
    store_.SetFile(zx::FromPath(file_).c_str());
  }
  // Cookies of `host` in the browser's table layout.
  void Jar(const char* host, std::initializer_list<std::pair<const char*, const char*>> cookies) {
    // SQLite creates a missing database file but not a missing folder, so the folder has to be
    // there before Open.
    std::filesystem::create_directories(zx::webview::WebDataFolder());
    zx::sql::Connection db;
    ASSERT_EQ(db.Open(zx::webview::CookieStoreFile()), zx::sql::kOk);
    // IF NOT EXISTS lets a test call Jar once for each host and collect all the rows in one table.
    ASSERT_EQ(db.Exec("CREATE TABLE IF NOT EXISTS moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, "
                      "host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, isSecure INTEGER, "
                      "isHttpOnly INTEGER, sameSite INTEGER)"),
              zx::sql::kOk);
    for (const auto& [name, value] : cookies) {
      zx::sql::Statement st;
      ASSERT_EQ(db.Prepare("INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure) "
                           "VALUES (?, ?, ?, '/', ?, 1)",
                           st),
                zx::sql::kOk);
      // This wrapper counts placeholders from 0, where SQLite's own bind functions count from 1.
      // The path and isSecure are fixed in the statement and take no placeholder.
      st.BindText(0, name);
      st.BindText(1, value);
      st.BindText(2, host);
      // Expiry is in seconds since the epoch, set one hour ahead so that the cookie is still valid
      // while the test runs.
      st.BindInt(3, static_cast<int64_t>(std::time(nullptr)) + 3600);
      ASSERT_EQ(st.Step(), zx::sql::kDone);
    }
  }
  std::wstring Ini(const wchar_t* section, const wchar_t* key) {
    return zx::ReadProfileString(file_, section, key, L"<none>");
  }

  std::filesystem::path file_;
  CIniFileReadWrite store_;
};

TEST_F(SiteCookieTest, TheSitesCookiesComeBeforeTheStoredLogin) {
  ASSERT_TRUE(zx::WriteProfileString(file_, L"LoginInfo", L"Email", L"b2xkQHgudGVzdA"));  // old@x.test
  ASSERT_TRUE(zx::WriteProfileString(file_, L"LoginInfo", L"Password", L"b2xk"));
  ASSERT_TRUE(zx::WriteProfileString(file_, L"LoginInfo", L"AutoLogin", L"1"));
  Jar("www.craftory.com", {{"UserName", "QW5u"}, {"EmailAddress", "YW5uQHgudGVzdA"}, {"Password", "c2VjcmV0"},
                           {"UserLevel", "2"}, {"AutoLogin", "1"}});
  // A cookie of the same name from another host must not be taken for the site's own.
  Jar("other.test", {{"EmailAddress", "ZXZlQHgudGVzdA"}});
  CWebAccount account(store_, SiteCookies());
  account.Load();
  EXPECT_EQ(account.Fields().email, L"ann@x.test");
  EXPECT_EQ(account.Fields().name, L"Ann");
  EXPECT_EQ(account.Fields().password, L"secret");
  EXPECT_EQ(account.Fields().userLevel, 2);
  EXPECT_EQ(account.Fields().loggedIn, 1);
  EXPECT_EQ(Ini(L"ActiveX", L"LoginedEmail"), L"ann@x.test");
}

TEST_F(SiteCookieTest, WithoutTheSitesCookiesTheStoredLoginIsRead) {
  ASSERT_TRUE(zx::WriteProfileString(file_, L"LoginInfo", L"Email", L"b2xkQHgudGVzdA"));
  // The other host has both e-mail and password, enough for a login if hosts were not compared.
  Jar("other.test", {{"EmailAddress", "ZXZlQHgudGVzdA"}, {"Password", "c2VjcmV0"}});
  EXPECT_EQ(GetWebLoginEmail(store_, SiteCookies(), {}), L"old@x.test");
  // A store file that does not exist counts as no cookies, not as an error. The empty callback is
  // enough in both calls, because a stored e-mail needs no window.
  std::filesystem::remove(zx::webview::CookieStoreFile());
  EXPECT_EQ(GetWebLoginEmail(store_, SiteCookies(), {}), L"old@x.test");
}

}  // namespace
}  // namespace webacct

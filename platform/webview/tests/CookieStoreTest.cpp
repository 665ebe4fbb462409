// Reading the views' cookie store without a browser: which stored cookie a
// request to an address would carry. The store is written here in the
// browser engine's own table layout; WebControlX11Test reads one the engine
// wrote itself.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <optional>
#include <string>

#include "platform/Text.h"
#include "platform/sql/Sqlite.h"
#include "platform/webview/Cookies.h"
#include "platform/webview/WebView.h"
#include "testing/Fixtures.h"

namespace zx::webview {
namespace {

// One stored cookie as a test writes it down. Store turns each into a table row, with the lifetime
// counted from the moment of writing.
struct Row {
  const char* name;
  const char* value;
  const char* host;
  const char* path;
  int64_t expiresIn;  // seconds from now; negative: already expired
  bool secure;
};

class CookieStoreTest : public zx::testing::RootedTest {
 protected:
  // Works once per store: a second call would fail at CREATE TABLE because the table is already
  // there. A failed ASSERT leaves only this helper, and the test that called it goes on.
  void Store(std::initializer_list<Row> rows) {
    std::filesystem::create_directories(WebDataFolder());
    sql::Connection db;
    ASSERT_EQ(db.Open(CookieStoreFile()), sql::kOk);
    ASSERT_EQ(db.Exec("CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, host TEXT, "
                      "path TEXT, expiry INTEGER, lastAccessed INTEGER, isSecure INTEGER, isHttpOnly INTEGER, "
                      "sameSite INTEGER)"),
              sql::kOk);
    for (const Row& r : rows) {
      sql::Statement st;
      ASSERT_EQ(db.Prepare("INSERT INTO moz_cookies (name, value, host, path, expiry, lastAccessed, isSecure, "
                           "isHttpOnly, sameSite) VALUES (?, ?, ?, ?, ?, 0, ?, 0, 0)",
                           st),
                sql::kOk);
      // Indexes count from zero here and follow the question marks, not the column list.
      // lastAccessed is a literal 0, so index 5 lands on isSecure, the seventh column named.
      st.BindText(0, r.name);
      st.BindText(1, r.value);
      st.BindText(2, r.host);
      st.BindText(3, r.path);
      // The table holds an absolute time in Unix seconds: -10 becomes ten seconds ago, 3600 an
      // hour ahead, far enough not to run out during the test.
      st.BindInt(4, static_cast<int64_t>(std::time(nullptr)) + r.expiresIn);
      st.BindInt(5, r.secure ? 1 : 0);
      ASSERT_EQ(st.Step(), sql::kDone);
    }
  }
};

TEST_F(CookieStoreTest, ARequestGetsTheCookieItWouldCarry) {
  // The two P rows differ only in path, and the root one goes in first, so insertion order cannot
  // yield the deeper one. U has a host in capitals and a value in UTF-8 bytes.
  Store({{"A", "host-only", "shop.test", "/", 3600, false},
         {"D", "domain", ".shop.test", "/", 3600, false},
         {"P", "root", "shop.test", "/", 3600, false},
         {"P", "deeper", "shop.test", "/acc", 3600, false},
         {"S", "secure", "shop.test", "/", 3600, true},
         {"X", "expired", "shop.test", "/", -10, false},
         {"U", "text \xc3\xa9", "SHOP.test", "/", 3600, false}});
  struct Case {
    const wchar_t* address;
    const wchar_t* name;
    // Empty means that no cookie would be carried, which differs from a cookie with an empty
    // value.
    std::optional<std::wstring> value;
  };
  // Most refusals sit beside a near match. "evilshop.test" ends in "shop.test" but has no dot
  // before it, and in "/account" the prefix "/acc" is followed by "o" instead of a slash, so the
  // root cookie answers.
  const Case cases[] = {
      {L"http://shop.test/", L"A", L"host-only"},
      {L"http://shop.test:8080/x?y=1", L"A", L"host-only"},  // cookies ignore the port
      {L"http://www.shop.test/", L"A", std::nullopt},         // host-only: not below it
      {L"http://www.shop.test/", L"D", L"domain"},
      {L"http://shop.test/", L"D", L"domain"},
      {L"http://evilshop.test/", L"D", std::nullopt},
      {L"http://shop.test/acc/login", L"P", L"deeper"},  // the most specific path first
      {L"http://shop.test/account", L"P", L"root"},      // "/acc" does not cover "/account"
      {L"http://shop.test/", L"S", std::nullopt},        // secure ones only over https
      {L"HTTPS://shop.test/", L"S", L"secure"},
      {L"https://shop.test/", L"X", std::nullopt},  // expired
      {L"http://shop.test/", L"U", L"text \u00e9"},
      {L"http://shop.test/", L"a", std::nullopt},  // names match exactly
      {L"ftp://shop.test/", L"A", std::nullopt},
      {L"http://user@shop.test/", L"A", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetCookie(c.address, c.name), c.value) << WideToUtf8(c.address) << " " << WideToUtf8(c.name);
}

TEST_F(CookieStoreTest, NoStoreOrAnUnreadableOneGivesNothing) {
  // Has to run before the folder and the junk file are made, while there is nothing to open.
  EXPECT_EQ(GetCookie(L"http://shop.test/", L"A"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(CookieStoreFile()));  // reading never creates it
  std::filesystem::create_directories(WebDataFolder());
  {
    // The inner block closes the stream, so the junk is on disk before the next read.
    std::ofstream junk(CookieStoreFile());
    junk << "not a database";
  }
  EXPECT_EQ(GetCookie(L"http://shop.test/", L"A"), std::nullopt);
}

TEST_F(CookieStoreTest, AStoreWithAWriteUnderWayIsReadAsItWasBefore) {
  Store({{"A", "before", "shop.test", "/", 3600, false}});
  sql::Connection writer;
  ASSERT_EQ(writer.Open(CookieStoreFile()), sql::kOk);
  ASSERT_EQ(writer.Begin(), sql::kOk);
  // The new value stays inside the open transaction. GetCookie is given only an address and a
  // name, so it cannot share this connection and must see the committed row.
  ASSERT_EQ(writer.Exec("UPDATE moz_cookies SET value = 'after'"), sql::kOk);
  EXPECT_EQ(GetCookie(L"http://shop.test/", L"A"), std::optional<std::wstring>(L"before"));
  ASSERT_EQ(writer.Commit(), sql::kOk);
  // The same question now gets the new value, so the first answer was not kept from the earlier
  // read.
  EXPECT_EQ(GetCookie(L"http://shop.test/", L"A"), std::optional<std::wstring>(L"after"));
}

}  // namespace
}  // namespace zx::webview

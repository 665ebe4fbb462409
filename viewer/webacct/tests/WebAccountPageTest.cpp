/*
 * Drives a CWebAccountPage through its View() with no browser: the tests play the control, the
 * page's script and the error button, and the panel records what the page sends. Requests leave as
 * a posted document for the address that the settings file gives for the account's mode. Script
 * calls come back the other way, are checked for their origin and then reach the account, whose
 * answer may run the close callback. Each test loads the account before building the page on it,
 * and both borrow the fixture's store, settings and panel.
 */
#include "webacct/WebAccountPage.h"

#include <gtest/gtest.h>

#include "platform/Folders.h"
#include "platform/Profile.h"
#include "testing/Fixtures.h"
#include "tests/PanelRecorder.h"
#include "webacct/WebAccountRules.h"

namespace webacct {
// This file's names stay its own: test programs compile several files as
// one unit.
namespace web_account_page_test {
namespace {

constexpr wchar_t kHost[] = L"http://127.0.0.1:8123";

class AccountPage : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    settings.settingsFile = File("settings.ini");
    ASSERT_TRUE(zx::WriteProfileString(settings.settingsFile, L"WebLoginPage", L"PODHOST", kHost));
    // Registration gets another port than login, so the URL of a request shows which section was
    // read.
    ASSERT_TRUE(zx::WriteProfileString(settings.settingsFile, L"WebRegisterPage", L"PODHOST", L"http://127.0.0.1:9000"));
    settings.version = L"4.2.0.7";
    settings.styleBackground = L"/data/uistylebk.jpg";
    settings.loadingText = L"Loading Account...";
    store.SetFile(zx::FromPath(File("user.ini")).c_str());
  }
  // The origin is the full address of the calling document, path included; only its scheme, host
  // and port count in the check.
  ScriptCall FromPage(const wchar_t* name, std::vector<ScriptValue> args, std::wstring origin) {
    ScriptCall call;
    call.name = name;
    call.arguments = std::move(args);
    call.origin = std::move(origin);
    return call;
  }

  PageSettings settings;
  CIniFileReadWrite store;
  PanelRecorder panel;
};

const std::wstring kPage = std::wstring(kHost) + kFeedbackPath;

TEST_F(AccountPage, TheFirstRequestWaitsForTheControlAndIsSentTwice) {
  CWebAccount account(store, {});
  account.Load();
  CWebAccountPage page(account, panel, settings, nullptr, 0, 12);
  page.Start();
  EXPECT_EQ(panel.text, L"Loading Account...");
  // Nothing may be sent before OnControlReady; until then Start can only show the loading text.
  EXPECT_TRUE(panel.sent.empty());
  page.View().OnControlReady();
  // The waiting request, then the one the ready control asks for.
  ASSERT_EQ(panel.sent.size(), 2u);
  // The closing NUL belongs to the post. It is appended on its own because a literal turned into a
  // std::string ends at its first NUL.
  const std::string doc = std::string("<?xml version='1.0' encoding='UTF-8' ?><Feedback><clientscreen retailercode='' "
                                      "version='4.2.0.7' uistyle='Colorful|/data/uistylebk.jpg' username='' "
                                      "email=''/></Feedback>") +
                          std::string(1, '\0');
  for (const auto& sent : panel.sent) {
    EXPECT_EQ(sent.url, kPage);
    EXPECT_EQ(sent.flags, 1);
    EXPECT_EQ(sent.post, doc);
  }
  EXPECT_EQ(panel.names, (std::vector<std::wstring>{L"IE_IsOurCustomBrowser", L"IE_SetHtmlLoadFail",
                                                   L"IE_LoginCallBack", L"IE_LogoutCallBack",
                                                   L"IE_GetCheckOutVersion"}));
}

TEST_F(AccountPage, ALoginFromTheServicesPageClosesTheWindow) {
  CWebAccount account(store, {});
  account.Load();
  int closes = 0;
  CWebAccountPage page(account, panel, settings, [&] { ++closes; }, 0, 12);
  page.Start();
  page.View().OnControlReady();
  const std::vector<ScriptValue> args = {std::wstring(L"Ann"), std::wstring(L"ann@x.test"), std::wstring(L"2"),
                                         std::wstring(L"secret")};
  // Another port of the same host is another site.
  ScriptCall foreign = FromPage(L"IE_LoginCallBack", args, L"http://127.0.0.1:9000/x");
  page.View().OnScriptCall(foreign);
  // The origin is right here but two of the four arguments are missing, so the count alone must
  // refuse the call.
  ScriptCall few = FromPage(L"IE_LoginCallBack", {args[0], args[1]}, kPage);
  page.View().OnScriptCall(few);
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(account.Email().empty());
  ScriptCall version = FromPage(L"IE_GetCheckOutVersion", {}, kPage);
  // The answer is written into the call object itself, so the call has to be a variable that can
  // be read afterwards.
  version.flags = kCallPropertyRead;
  page.View().OnScriptCall(version);
  EXPECT_EQ(std::get<std::wstring>(version.result), L"OurCustomBrowser");
  ScriptCall login = FromPage(L"IE_LoginCallBack", args, kPage);
  page.View().OnScriptCall(login);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(account.Email(), L"ann@x.test");
}

TEST_F(AccountPage, TheErrorButtonAsksAgainAndTheModeChoosesThePage) {
  CWebAccount account(store, {});
  account.Load();
  account.SetLoginInfo(L"A&B<'", L"ann@x.test", L"pw", 0);
  CWebAccountPage page(account, panel, settings, nullptr, 0, 12);
  page.View().OnControlReady();
  // Counting from here leaves out what the ready control sent, so the check sees the button's one
  // request.
  const size_t before = panel.sent.size();
  page.View().OnErrorButton();
  ASSERT_EQ(panel.sent.size(), before + 1);
  EXPECT_NE(panel.sent.back().post.find("username='A&amp;B&lt;&apos;' email='ann@x.test'"), std::string::npos);
  // The mode is looked up for each request, not fixed when the page is built: the same page object
  // now posts to port 9000.
  account.SetMode(kModeRegister);
  page.View().OnErrorButton();
  EXPECT_EQ(panel.sent.back().url, std::wstring(L"http://127.0.0.1:9000") + kFeedbackPath);
}

}  // namespace
}  // namespace web_account_page_test
}  // namespace webacct

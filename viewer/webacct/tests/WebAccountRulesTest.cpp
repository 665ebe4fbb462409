/*
 * Checks the rules behind the account window on fixed inputs: zoom steps, the posted document,
 * page addresses, origin comparison, window placement, field lengths and the loading text. Several
 * tests walk a table of cases and print an input when a row fails, so a new case is one more row.
 * Only the address test reads a file, which it writes first through the RootedTest fixture.
 */
#include "webacct/WebAccountRules.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Profile.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"

namespace webacct {
namespace {

TEST(ZoomSnap, KnownAnswers) {
  // The snapped values are percent * 96 / 100 cut to a whole number and turned back into percent.
  // 137 gives 131.52, cut to 131, and 131 * 100 / 96 is 136.458333; 101 gives 96.96, cut to 96,
  // which is 100 again, so nothing is rounded up. 49 would become 48.96 by this sum but comes back
  // unchanged: 50 is the lowest value tested that follows it.
  struct Case {
    int percent;
    double snapped;
  } cases[] = {{137, 136.0 + 11.0 / 24.0}, {150, 150}, {50, 50}, {49, 49}, {125, 125}, {101, 100}, {124, 123.958333}};
  for (const Case& c : cases) EXPECT_NEAR(IeZoomSnap(c.percent), c.snapped, 1e-6) << c.percent;
}

TEST(FeedbackDocument, IsOneLineWithItsTerminatorAndEscapedValues) {
  const std::string doc = FeedbackDocument(L"4.2.0.7", L"Colorful|/home/u/uistylebk.jpg", L"", L"");
  EXPECT_EQ(doc, std::string("<?xml version='1.0' encoding='UTF-8' ?><Feedback><clientscreen retailercode='' "
                             "version='4.2.0.7' uistyle='Colorful|/home/u/uistylebk.jpg' username='' email=''/>"
                             "</Feedback>") +
                     std::string(1, '\0'));
  // Between them the two values hold all five XML special characters. Both quote marks must be
  // escaped, the apostrophe above all, since it delimits the attributes.
  const std::string hostile = FeedbackDocument(L"1", L"Colorful|x", L"A&B<'", L"a\"b>@x.test");
  EXPECT_NE(hostile.find("username='A&amp;B&lt;&apos;'"), std::string::npos);
  EXPECT_NE(hostile.find("email='a&quot;b&gt;@x.test'"), std::string::npos);
  // Non-ASCII names travel as UTF-8.
  EXPECT_NE(FeedbackDocument(L"1", L"s", L"Žofie", L"").find("username='\xC5\xBD" "ofie'"), std::string::npos);
}

class PageAddresses : public zx::testing::RootedTest {};

TEST_F(PageAddresses, ComesFromTheModesSectionWithDefaults) {
  const std::filesystem::path settings = File("settings.ini");
  ASSERT_TRUE(zx::WriteProfileString(settings, L"WebLoginPage", L"PODHOST", L"http://127.0.0.1:8123"));
  ASSERT_TRUE(zx::WriteProfileString(settings, L"WebRegisterPage", L"PODHOST", L"https://reg.test"));
  ASSERT_TRUE(zx::WriteProfileString(settings, L"WebRegisterPage", L"URL", L"/join.aspx"));
  // Host and path fall back separately. Login has a host but no URL key and gets the default path,
  // registration has both keys, and the mode after a logout has no section at all and gets both
  // defaults.
  EXPECT_EQ(PageAddress(settings, kModeLogin), L"http://127.0.0.1:8123/ZenOnlinePrint/v4/userfeedback.aspx");
  EXPECT_EQ(PageAddress(settings, kModeRegister), L"https://reg.test/join.aspx");
  EXPECT_EQ(PageAddress(settings, kModeAfterLogout), std::wstring(kSiteRoot) + kFeedbackPath);
  EXPECT_EQ(PageHost(settings, kModeLogin), L"http://127.0.0.1:8123");
}

// Addresses are compared by their parts, not as text. Case, a trailing slash and the default port
// 443 make no difference, while a longer host name or a host placed before an @ must not pass for
// the real one. Equal texts are not enough either: port 99999 is above 65535, and two empty
// addresses name no origin, so both pairs are refused.
TEST(SameOrigin, SchemeHostAndPortMustAllMatch) {
  struct Case {
    const wchar_t* document;
    const wchar_t* host;
    bool same;
  } cases[] = {
      {L"http://127.0.0.1:8123/ZenOnlinePrint/v4/userfeedback.aspx", L"http://127.0.0.1:8123", true},
      {L"HTTP://127.0.0.1:8123/x?y#z", L"http://127.0.0.1:8123/", true},
      {L"https://Site.test/a", L"https://site.test", true},
      {L"https://site.test:443/a", L"https://site.test", true},
      {L"http://127.0.0.1:8124/page", L"http://127.0.0.1:8123", false},
      {L"https://127.0.0.1:8123/page", L"http://127.0.0.1:8123", false},
      {L"http://127.0.0.2:8123/page", L"http://127.0.0.1:8123", false},
      {L"http://site.test.evil.test/", L"http://site.test", false},
      {L"http://site.test@evil.test/", L"http://site.test", false},
      {L"about:blank", L"http://site.test", false},
      {L"http://site.test:99999/", L"http://site.test:99999", false},
      {L"", L"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSameOrigin(c.document, c.host), c.same) << c.document;
}

// The window is centred in the work area: 1000 by 700 in 1920 by 1040 gives x = (1920 - 1000) / 2
// = 460 and y = (1040 - 700) / 2 = 170. A stored width of 700 is below the minimum of 800, so the
// stored height of 900 is dropped with it and the default 800 by 540 is used. An auto-hide bar at
// the left or bottom moves the window by one pixel, from 560 to 559 or from 270 to 269.
TEST(LoginWindow, PlacementUsesStoredSizeAndTheWorkAreasSizeOnly) {
  struct Case {
    int screenW, screenH, workW, workH;
    double storedW, storedH;
    int bar;
    WindowBox box;
  } cases[] = {
      {1920, 1080, 1920, 1080, 0.1, 0.1, kNoAutoHideBar, {560, 270, 800, 540}},
      {1920, 1080, 1920, 1080, 1000, 700, kNoAutoHideBar, {460, 190, 1000, 700}},
      {1920, 1080, 1920, 1040, 1000, 700, kNoAutoHideBar, {460, 170, 1000, 700}},
      {1920, 1080, 1920, 1080, 700, 900, kNoAutoHideBar, {560, 270, 800, 540}},      // too small a width
      {1280, 1024, 1280, 1024, 2000, 700, kNoAutoHideBar, {0, 0, 1280, 1024}},      // wider than the screen
      {800, 600, 800, 600, 1000, 700, kNoAutoHideBar, {0, 30, 800, 540}},           // small screen
      {1920, 1080, 1920, 1080, 0.1, 0.1, 3, {560, 269, 800, 540}},                  // bar at the bottom
      {1920, 1080, 1920, 1080, 0.1, 0.1, 0, {559, 270, 800, 540}},                  // bar at the left
  };
  for (const Case& c : cases) {
    const WindowBox b = PlaceLoginWindow(c.screenW, c.screenH, c.workW, c.workH, c.storedW, c.storedH, c.bar);
    EXPECT_EQ(b.x, c.box.x) << c.storedW;
    EXPECT_EQ(b.y, c.box.y) << c.storedW;
    EXPECT_EQ(b.width, c.box.width) << c.storedW;
    EXPECT_EQ(b.height, c.box.height) << c.storedW;
  }
}

TEST(LoginWindow, ResizeStopsAtTheMinimumAndTheScreen) {
  EXPECT_EQ(ResizeLoginWindow(800, 540, 200, 160, 1920, 1080).width, 1000);
  EXPECT_EQ(ResizeLoginWindow(800, 540, 200, 160, 1920, 1080).height, 700);
  // The change is added first and the sum is then limited: 1000 - 400 = 600 rises to 800, and 700
  // - 300 = 400 rises to 540.
  EXPECT_EQ(ResizeLoginWindow(1000, 700, -400, -300, 1920, 1080).width, 800);
  EXPECT_EQ(ResizeLoginWindow(1000, 700, -400, -300, 1920, 1080).height, 540);
  EXPECT_EQ(ResizeLoginWindow(1000, 700, 5000, 5000, 1920, 1080).width, 1920);
  EXPECT_EQ(ResizeLoginWindow(1000, 700, 5000, 5000, 1920, 1080).height, 1080);
}

TEST(Fields, LongValuesAreCutNeverSplit) {
  EXPECT_EQ(CutField(std::wstring(300, L'x')).size(), kFieldChars);
  EXPECT_EQ(CutField(L"short"), L"short");
  // "é" is two bytes: a cut inside it drops the whole character.
  EXPECT_EQ(CutUtf8("ab\xC3\xA9", 3), "ab");
  // A limit equal to the length in bytes keeps the last character whole.
  EXPECT_EQ(CutUtf8("ab\xC3\xA9", 4), "ab\xC3\xA9");
}

// Both the ASCII colon and the full-width one are removed from the account name, wherever they
// stand in it.
TEST(LoadingText, TheAccountNameLessItsColonsFillsTheFormat) {
  struct Case {
    const wchar_t* format;
    const wchar_t* account;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"Loading %s...", L"Account:", L"Loading Account..."},
      {L"正在加载%s", L"账户：", L"正在加载账户"},
      {L"%s", L"a:b\uFF1Ac:", L"abc"},
      // The format is text: other % sequences stay, only the first %s is filled.
      {L"%d %s %s %n", L"A", L"%d A %s %n"},
      {L"No place", L"Account", L"No place"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadingText(c.format, c.account), c.expected) << zx::WideToUtf8(c.format);
  // The finished text obeys the same length limit as the account's fields.
  EXPECT_EQ(LoadingText(std::wstring(300, L'x'), L"").size(), kFieldChars);
}

}  // namespace
}  // namespace webacct

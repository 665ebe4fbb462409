// The pure rules of the micro-blog client and dialogs: Base64 of stored
// accounts, log-in replies, user information, text limits and the counter.
#include <gtest/gtest.h>

#include "viewer/VistelleBase64.h"
#include "blog/PzBlogClient.h"
#include "blog/PzBlogDialogs.h"

namespace {

// Checks text functions on fixed inputs, without a fixture, a service or a window, so the tests
// share no state and need no order. They cover the coding of stored accounts, the picking of
// fields from replies, and the two text limits, one in bytes and one in characters.
TEST(BlogBase64, KnownAnswersWithoutPadding) {
  const struct {
    const char* plain;
    const char* coded;
  } cases[] = {{"", ""}, {"a", "YQ"}, {"ab", "YWI"}, {"abc", "YWJj"}, {"alice@blog.test", "YWxpY2VAYmxvZy50ZXN0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(Base64Encode(c.plain), c.coded);
    EXPECT_EQ(Base64Decode(c.coded), c.plain);
  }
  // Padding is accepted though it is not written. A lone character carries six bits, less than a
  // byte, and decodes to nothing.
  EXPECT_EQ(Base64Decode("YWI="), "ab");
  EXPECT_EQ(Base64Decode("Y"), "");
  // Every byte value survives the round trip.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
}

TEST(BlogReplies, UserIdErrorAndScreenName) {
  EXPECT_EQ(LoginReplyUserId(L"user_id=12345&screen=x"), L"12345");
  EXPECT_EQ(LoginReplyUserId(L"token=t&user_id=7"), L"7");
  EXPECT_EQ(LoginReplyUserId(L"screen=x&token=t"), L"");
  EXPECT_EQ(LoginReplyUserId(L""), L"");

  EXPECT_EQ(LoginReplyError(L"error_code=20101&error_CN=%E9%94%99%E8%AF%AF%3A%E5%AF%86%E7%A0%81%E4%B8%8D%E6%AD%A3%E7%A1%AE"),
            L"错误:密码不正确");
  // The key and the hexadecimal digits match in either case; a reply without the message falls
  // back to the unknown-error text.
  EXPECT_EQ(LoginReplyError(L"ERROR_cn=%e9%94%99%e8%af%af%3a%e5%af%86%e7%a0%81%e4%b8%8d%e6%ad%a3%e7%a1%ae"),
            L"错误:密码不正确");
  EXPECT_EQ(LoginReplyError(L"error_code=1"), L"未知错误");
  EXPECT_EQ(LoginReplyError(L""), L"未知错误");

  EXPECT_EQ(UserInfoScreenName("<user><id>1</id><screen_name>Alice 小</screen_name></user>"), L"Alice 小");
  // Tag names, by contrast, are matched by exact case, and the next check shows that only a direct
  // child of the user element counts.
  EXPECT_EQ(UserInfoScreenName("<user><SCREEN_NAME>a</SCREEN_NAME><screen_name>b</screen_name></user>"), L"b");
  EXPECT_EQ(UserInfoScreenName("<user><x><screen_name>deep</screen_name></x></user>"), L"");
  EXPECT_EQ(UserInfoScreenName("<user><screen_name>"), L"");
  EXPECT_EQ(UserInfoScreenName(""), L"");
}

TEST(BlogText, LibraryTextIsCutAtACharacterBoundary) {
  EXPECT_EQ(LibraryText(L"abc"), "abc");
  EXPECT_EQ(LibraryText(std::wstring(300, L'a')).size(), 259u);
  // 3 bytes each: 86 characters fit (258 bytes), the 87th would not.
  const std::string cut = LibraryText(std::wstring(130, L'字'));
  EXPECT_EQ(cut.size(), 258u);
  // 257 + 3 would be 260 bytes, one too many, so the whole character goes; below, 256 + 3 = 259
  // just fits.
  EXPECT_EQ(LibraryText(std::wstring(257, L'a') + L"字").size(), 257u);
  EXPECT_EQ(LibraryText(std::wstring(256, L'a') + L"字").size(), 259u);
}

TEST(BlogText, CounterAroundTheLimit) {
  EXPECT_EQ(BlogCounterText(0), L"你还可以输入130个字");
  EXPECT_EQ(BlogCounterText(129), L"你还可以输入1个字");
  EXPECT_EQ(BlogCounterText(130), L"你还可以输入0个字");
  EXPECT_EQ(BlogCounterText(131), L"已超出1个字");
  // Another language's patterns; a pattern is filled in, never used as a format.
  const std::wstring left = L"%d characters left", over = L"%d too many";
  const struct {
    size_t n;
    const wchar_t* text;
  } english[] = {{0, L"130 characters left"}, {130, L"0 characters left"}, {131, L"1 too many"}, {300, L"170 too many"}};
  for (const auto& e : english) EXPECT_EQ(BlogCounterText(e.n, left, over), e.text) << e.n;
  // Only the first %d is replaced, with 130 - 1 = 129; the other marks stay as plain text.
  EXPECT_EQ(BlogCounterText(1, L"%s %n %d %d", over), L"%s %n 129 %d");
  EXPECT_EQ(BlogCounterText(1, L"no number", over), L"no number");
}

}  // namespace

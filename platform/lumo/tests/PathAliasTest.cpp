/*
 * Checks how folders registered under short names turn paths into `$(name)/rest` text and back.
 * The three helpers turn a result of zero or less into an empty string, so the tests compare plain
 * strings. The registrations are state shared between tests, which the fixture resets after each
 * one.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/lumo/Lumo.h"

namespace {

std::wstring ToAlias(const wchar_t* path) {
  wchar_t buffer[300];
  return Lumo0TranPathToAlias(path, buffer, 300) > 0 ? buffer : L"";
}
std::wstring FromAlias(const wchar_t* text) {
  wchar_t buffer[300];
  return Lumo0TranPathFromAlias(text, buffer, 300) > 0 ? buffer : L"";
}
std::wstring FolderOf(const wchar_t* alias) {
  wchar_t buffer[300];
  return Lumo0TranPathGetFolder(alias, buffer, 300) > 0 ? buffer : L"";
}

class PathAliasTest : public ::testing::Test {
 protected:
  // Without this, names would carry over within one process: the next test expects `$(app)` to be
  // unknown, though the first registers it. Another name used in a test needs its own line here.
  void TearDown() override {
    Lumo0TranPathRegister(L"app", nullptr);
    Lumo0TranPathRegister(L"pic", nullptr);
  }
};

TEST_F(PathAliasTest, PathsUnderAFolderGoThroughItsAliasAndBack) {
  ASSERT_EQ(Lumo0TranPathRegister(L"app", L"/opt/zx/"), 0);
  ASSERT_EQ(Lumo0TranPathRegister(L"pic", L"/opt/zx/users/ann"), 0);
  EXPECT_EQ(FolderOf(L"app"), L"/opt/zx");
  // The deepest folder wins; backslashes count as separators.
  EXPECT_EQ(ToAlias(L"/opt/zx/users/ann/clip/a.png"), L"$(pic)/clip/a.png");
  EXPECT_EQ(ToAlias(L"/opt/zx\\Contents\\b.jpg"), L"$(app)/Contents/b.jpg");
  EXPECT_EQ(FromAlias(L"$(pic)/clip/a.png"), L"/opt/zx/users/ann/clip/a.png");
  // Neither the folder itself nor a sibling with a common prefix is inside.
  EXPECT_EQ(ToAlias(L"/opt/zx"), L"");
  EXPECT_EQ(ToAlias(L"/opt/zxother/a.png"), L"");
  // The text starts with /opt/zx, but its `..` steps lead to /opt/etc/passwd, outside the folder.
  EXPECT_EQ(ToAlias(L"/opt/zx/users/../../etc/passwd"), L"");
}

TEST_F(PathAliasTest, UnknownAliasesAndBadFormsResolveToNothing) {
  ASSERT_EQ(Lumo0TranPathRegister(L"pic", L"/data/pic"), 0);
  for (const wchar_t* text : {L"$(app)/a.png", L"$(pic", L"$(pic)", L"$(pic)a.png", L"pic/a.png", L""})
    EXPECT_EQ(FromAlias(text), L"") << text;
  EXPECT_EQ(Lumo0TranPathRegister(L"p/c", L"/x"), -1);
  EXPECT_EQ(Lumo0TranPathRegister(L"", L"/x"), -1);
  EXPECT_EQ(Lumo0TranPathRegister(L"rel", L"relative/folder"), -1);
  // Registering again moves the alias; an empty folder removes it.
  ASSERT_EQ(Lumo0TranPathRegister(L"pic", L"/elsewhere"), 0);
  EXPECT_EQ(FromAlias(L"$(pic)/a.png"), L"/elsewhere/a.png");
  ASSERT_EQ(Lumo0TranPathRegister(L"pic", L""), 0);
  EXPECT_EQ(FolderOf(L"pic"), L"");
  EXPECT_EQ(ToAlias(L"/elsewhere/a.png"), L"");
}

TEST_F(PathAliasTest, LengthsAreGivenAndBuffersCut) {
  ASSERT_EQ(Lumo0TranPathRegister(L"pic", L"/data/pic"), 0);
  // `$(pic)` is 6 characters and `/abc.png` 8, so 14 without the terminator.
  EXPECT_EQ(Lumo0TranPathToAlias(L"/data/pic/abc.png", nullptr, 0), 14);
  wchar_t small[5];
  // Still the full length, though only four characters and the terminator fit.
  EXPECT_EQ(Lumo0TranPathToAlias(L"/data/pic/abc.png", small, 5), 14);
  EXPECT_EQ(std::wstring(small), L"$(pi");
}

}  // namespace

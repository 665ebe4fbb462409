/*
 * Pins down which stored texts may be joined to a root folder. IsPlainName judges a single name,
 * IsRelativeBelow a whole relative path, and JoinBelow gives the joined path or no value. The
 * first tests go by the text and the joined result; the disk test then lays links in a real tree
 * and checks that JoinBelow also follows where they lead.
 */
#include "platform/PathCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Folders.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;

namespace zx {
namespace {

using namespace std::string_literals;

// One table for both text checks: what a single name and what a relative
// path may be.
TEST(PathCheckTest, NamesAndRelativePaths) {
  struct Case {
    std::wstring text;
    bool plain, relative;
  };
  // Only a part that is exactly ".." is refused, so "..x" passes while "a/../b" fails although it
  // would end at b. A colon after a single first letter reads as a drive: "x:y" fails, "ab:c"
  // passes. The s suffix keeps the length of "a\0b"; a bare literal would arrive as "a".
  const Case cases[] = {
      {L"photo.jpg", true, true},
      {L"...", true, true},
      {L"..x", true, true},
      {L"a..b.txt", true, true},
      {L"a b", true, true},
      {L"ab:c", true, true},
      {L"x:y", false, false},
      {L"\u7167\u7247", true, true},
      {L"a/b", false, true},
      {L"a\\b", false, true},
      {L"./a//b/", false, true},
      {L"", false, false},
      {L".", false, false},
      {L"..", false, false},
      {L"./", false, false},
      {L"../x", false, false},
      {L"a/../b", false, false},
      {L"a\\..\\..\\b", false, false},
      {L"a/..", false, false},
      {L"/etc/passwd", false, false},
      {L"\\x", false, false},
      {L"/../../Escaped", false, false},
      {L"C:", false, false},
      {L"c:\\Windows", false, false},
      {L"a\0b"s, false, false},
      {L"a\nb", false, false},
      {L"a/b\tc", false, false},
      {L"a\x7F", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlainName(c.text), c.plain) << WideToUtf8(c.text);
    EXPECT_EQ(IsRelativeBelow(c.text), c.relative) << WideToUtf8(c.text);
    EXPECT_EQ(JoinBelow(L"/r", c.text).has_value(), c.relative) << WideToUtf8(c.text);
  }
}

TEST(PathCheckTest, JoinsWithSlashesAndDropsEmptyParts) {
  EXPECT_EQ(JoinBelow(L"/r", L"a\\b.txt"), L"/r/a/b.txt");
  EXPECT_EQ(JoinBelow(L"/r/", L"./a//b/"), L"/r/a/b");
  EXPECT_EQ(JoinBelow(L"/", L"a"), L"/a");
  EXPECT_EQ(JoinBelow(L"rel", L"a"), L"rel/a");
  EXPECT_FALSE(JoinBelow(L"", L"a"));
}

class PathCheckDiskTest : public testing::RootedTest {};

// Links already on disk decide where a write would land.
TEST_F(PathCheckDiskTest, LinksThatLeaveTheRootAreRefused) {
  const fs::path base = root() / "base";
  const fs::path outside = root() / "outside";
  fs::create_directories(base / "inner");
  fs::create_directories(outside);
  fs::create_symlink(outside, base / "out");                 // a folder elsewhere
  // The target does not exist yet, so a check that only looks at existing targets would miss it.
  fs::create_symlink(outside / "new.desktop", base / "dangling");  // a file to be created elsewhere
  fs::create_symlink(base / "inner", base / "in");           // stays inside
  fs::create_symlink("inner", base / "relin");
  // A relative link target counts from the folder holding the link, here base, so this one leads
  // to root/outside.
  fs::create_symlink("../outside", base / "relout");
  fs::create_symlink("/", base / "top");
  const std::wstring r = FromPath(base);
  struct Case {
    const wchar_t* stored;
    bool allowed;
  };
  const Case cases[] = {
      {L"new/file", true},     {L"inner/file", true}, {L"in/file", true},    {L"relin", true},
      {L"out", false},         {L"out/file", false},  {L"dangling", false},  {L"relout/x", false},
      {L"top/etc/x", false},   {L"inner/../out", false},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinBelow(r, c.stored).has_value(), c.allowed) << WideToUtf8(c.stored);

  // A root that is itself reached through a link is measured by where it lies.
  fs::create_symlink(base, root() / "alias");
  // The result keeps the alias spelling; only the check looks through the link.
  EXPECT_EQ(JoinBelow(FromPath(root() / "alias"), L"in/x"), FromPath(root() / "alias") + L"/in/x");
  EXPECT_FALSE(JoinBelow(FromPath(root() / "alias"), L"out/x"));
}

}  // namespace
}  // namespace zx

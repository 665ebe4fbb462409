// The download journal: keys compare without regard to case, prefixes
// compare whole names, and a journal left without items goes from disk.
#include "DownloadJournal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Text.h"
#include "testing/Fixtures.h"

namespace renovar {
namespace {

namespace fs = std::filesystem;

class DownloadJournalTest : public zx::testing::RootedTest {
 protected:
  std::wstring Path() const { return (root() / "Sample" / "ModTime.xml").wstring(); }
};

// The journal is written in an inner scope and read by a second object, so the values found later
// must have come from disk.
TEST_F(DownloadJournalTest, KeysTimesAndDigestsSurviveASave) {
  {
    CDownloadJournal journal;
    ASSERT_EQ(journal.Open(Path()), 1);
    EXPECT_FALSE(fs::exists(Path()));  // built in memory only
    EXPECT_EQ(journal.SetTime(L"1.0_2.0\\Patch.exe", L"7"), 1);
    EXPECT_EQ(journal.SetDigest(L"1.0_2.0\\Patch.exe", L"0123456789abcdef0123456789abcdef"), 1);
    EXPECT_EQ(journal.SetTime(L"2.0_3.0\\Patch.exe", L"8"), 1);
    ASSERT_EQ(journal.Save(), 1);
  }
  const std::string text = zx::testing::ReadBytes(Path());
  EXPECT_NE(text.find("<InfoList>"), std::string::npos) << text;
  // Pins the stored form: file stands before time, and the backslash is kept as it is.
  EXPECT_NE(text.find("file=\"1.0_2.0\\Patch.exe\" time=\"7\""), std::string::npos) << text;
  CDownloadJournal journal;
  ASSERT_EQ(journal.Open(Path()), 1);
  std::wstring time, md5;
  // The key was saved as Patch.exe; the other case must find the same item.
  EXPECT_EQ(journal.FindTime(L"1.0_2.0\\PATCH.EXE", time), 1);
  EXPECT_EQ(time, L"7");
  EXPECT_EQ(journal.FindDigest(L"1.0_2.0\\Patch.exe", md5), 1);
  EXPECT_EQ(md5, L"0123456789abcdef0123456789abcdef");
  // This item has a time but no digest, which counts as not found rather than as an empty digest.
  EXPECT_EQ(journal.FindDigest(L"2.0_3.0\\Patch.exe", md5), 0);
  // A new time keeps the item; an empty digest removes it.
  EXPECT_EQ(journal.SetTime(L"1.0_2.0\\Patch.exe", L"9"), 1);
  EXPECT_EQ(journal.SetDigest(L"1.0_2.0\\Patch.exe", L""), 1);
  EXPECT_EQ(journal.FindTime(L"1.0_2.0\\Patch.exe", time), 1);
  EXPECT_EQ(time, L"9");
  EXPECT_EQ(journal.FindDigest(L"1.0_2.0\\Patch.exe", md5), 0);
}

// A prefix must end where a name ends. "1.0" covers 1.0\Patch.exe because a backslash follows, but
// not 1.0_2.0\Patch.exe, where an underscore does. A full key covers itself, a trailing backslash
// is allowed, and an empty prefix covers nothing.
TEST_F(DownloadJournalTest, PrefixesCompareWholeNames) {
  struct Case {
    const wchar_t* key;
    const wchar_t* prefix;
    bool under;
  } cases[] = {
      {L"1.0\\Patch.exe", L"1.0", true},
      {L"1.0_2.0\\Patch.exe", L"1.0", false},
      {L"1.0_2.0\\Patch.exe", L"1.0_2.0\\Patch.exe", true},
      {L"1.0_2.0\\Patch.exe", L"1.0_2.0\\", true},
      {L"1.0_2.0\\Patch.exe", L"1.0_2.0\\Patch", false},
      {L"ALL\\Setup.exe", L"all", true},
      {L"a", L"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyUnder(c.key, c.prefix), c.under) << zx::WideToUtf8(c.key);

  CDownloadJournal journal;
  ASSERT_EQ(journal.Open(Path()), 1);
  journal.SetTime(L"1.0\\Patch.exe", L"1");
  journal.SetTime(L"1.0\\Setup.exe", L"2");
  journal.SetTime(L"1.0_2.0\\Patch.exe", L"3");
  ASSERT_EQ(journal.Save(), 1);
  // With 0 as the second argument Patch.exe goes and Setup.exe, added after it, stays.
  EXPECT_EQ(journal.RemoveItems(L"1.0", 0), 1);  // the first only
  std::wstring time;
  EXPECT_EQ(journal.FindTime(L"1.0\\Setup.exe", time), 1);
  EXPECT_EQ(journal.RemoveItems(L"1.0", 1), 1);
  EXPECT_EQ(journal.FindTime(L"1.0\\Setup.exe", time), 0);
  EXPECT_EQ(journal.FindTime(L"1.0_2.0\\Patch.exe", time), 1);
  // Nothing is left under 1.0, and the item under 1.0_2.0 must not be taken for a match.
  EXPECT_EQ(journal.RemoveItems(L"1.0", 1), 0);
  // The last item gone: the file goes and nothing is written back.
  EXPECT_EQ(journal.RemoveItems(L"1.0_2.0\\Patch.exe", 0), 1);
  EXPECT_FALSE(fs::exists(Path()));
  EXPECT_EQ(journal.Save(), 0);
  EXPECT_FALSE(fs::exists(Path()));
}

// The text breaks off inside an attribute. Open still answers 1, so the damage shows only in the
// later calls, each of which returns 0; SetTime does not start a new root either.
TEST_F(DownloadJournalTest, AnUnreadableFileHasNoRoot) {
  zx::testing::WriteBytes(Path(), "<InfoList><Item file=");
  CDownloadJournal journal;
  ASSERT_EQ(journal.Open(Path()), 1);
  std::wstring time;
  EXPECT_EQ(journal.FindTime(L"1.0_2.0\\Patch.exe", time), 0);
  EXPECT_EQ(journal.SetTime(L"1.0_2.0\\Patch.exe", L"1"), 0);
  EXPECT_EQ(journal.RemoveItems(L"1.0_2.0", 1), 0);
}

}  // namespace
}  // namespace renovar

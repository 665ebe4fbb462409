/*
 * Checks the file helpers against real files and then reads the outcome back from disk:
 * attributes, sizes, times, trash, program versions and UTF-16 profile files. The file tests share
 * a fixture with a root folder of its own; they build scratch paths there, turn them into wide
 * strings with W and hand them to the helper. Steps inside a test build on one another, since a
 * file hidden, locked or trashed early is the input of later checks. Null and missing paths are
 * tried beside the good ones and must give 0 where the helper returns a value. The GUID test needs
 * no files, so it stands outside the fixture.
 */
#include "util/FileTool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"
#include "util/Ost.h"

namespace fs = std::filesystem;

namespace {

using zx::FromPath;
using zx::testing::ReadBytes;
using zx::testing::WriteBytes;

class FileToolTest : public zx::testing::RootedTest {
 protected:
  // The helpers take wide, null-terminated paths. The returned string is a temporary, so its
  // c_str() is good only until the end of the full expression that calls W.
  std::wstring W(const fs::path& p) const { return FromPath(p); }
};

TEST_F(FileToolTest, ExistenceAndAttributes) {
  const fs::path file = File("dir/photo.jpg");
  WriteBytes(file, "12345");
  EXPECT_EQ(filetool::IsFileExist(W(file).c_str()), 1);
  // A folder counts as an existing file too, so a caller that needs a plain file has to check for
  // that itself.
  EXPECT_EQ(filetool::IsFileExist(W(file.parent_path()).c_str()), 1);
  EXPECT_EQ(filetool::IsFileExist(W(root() / "none").c_str()), 0);
  EXPECT_EQ(filetool::IsFileExist(nullptr), 0);

  // Hidden: a dot name, or a name listed in the folder's ".hidden".
  EXPECT_EQ(filetool::IsFileHidden(W(file).c_str()), 0);
  WriteBytes(file.parent_path() / ".dot", "");
  // The answer for hidden is 2, not 1, so callers should test for non-zero rather than compare
  // with 1.
  EXPECT_EQ(filetool::IsFileHidden(W(file.parent_path() / ".dot").c_str()), 2);
  EXPECT_EQ(filetool::ChangeHidden(W(file).c_str(), 1), 1);
  EXPECT_EQ(filetool::IsFileHidden(W(file).c_str()), 2);
  // Hiding a file without a dot keeps its name and adds one line to the list in its folder: the
  // bare file name, without the path, ended by a newline.
  EXPECT_EQ(ReadBytes(file.parent_path() / ".hidden"), "photo.jpg\n");

  // Read-only: no write permission for anyone; the other permissions stay.
  fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_EQ(filetool::IsFileReadOnly(W(file).c_str()), 0);
  EXPECT_EQ(filetool::ChangeReadOnly(W(file).c_str(), 1), 1);
  EXPECT_EQ(filetool::IsFileReadOnly(W(file).c_str()), 1);
  // The execute bit was added before the change so that this can show that only the three write
  // bits are cleared, not the whole mode replaced.
  const fs::perms p = fs::status(file).permissions();
  EXPECT_EQ(p & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write), fs::perms::none);
  EXPECT_NE(p & fs::perms::owner_exec, fs::perms::none);

  // Clearing hidden keeps read-only, and the other way round.
  EXPECT_EQ(filetool::ChangeHidden(W(file).c_str(), 0), 1);
  EXPECT_EQ(filetool::IsFileHidden(W(file).c_str()), 0);
  EXPECT_EQ(filetool::IsFileReadOnly(W(file).c_str()), 1);
  // Taking the last name out of the list removes the list file itself, so no empty ".hidden" is
  // left in the user's folder.
  EXPECT_FALSE(fs::exists(file.parent_path() / ".hidden"));
  EXPECT_EQ(filetool::ChangeReadOnly(W(file).c_str(), 0), 1);
  EXPECT_EQ(filetool::IsFileReadOnly(W(file).c_str()), 0);

  // A dot name cannot be shown without renaming it; missing files fail.
  EXPECT_EQ(filetool::ChangeHidden(W(file.parent_path() / ".dot").c_str(), 0), 0);
  // A missing file must be refused before the list is touched, or the folder would gain an entry
  // for a name that is not there.
  EXPECT_EQ(filetool::ChangeHidden(W(root() / "none").c_str(), 1), 0);
  EXPECT_EQ(filetool::ChangeReadOnly(W(root() / "none").c_str(), 1), 0);
  EXPECT_EQ(filetool::IsFileReadOnly(nullptr), 0);
}

TEST_F(FileToolTest, SizesAndDirectoryEntries) {
  const fs::path file = File("a.bin");
  WriteBytes(file, "12345");
  // The 99 is a marker: it shows that the helper writes the high half even when that half is 0.
  uint32_t high = 99;
  EXPECT_EQ(filetool::GetFileSize(W(file).c_str(), &high), 5u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(filetool::GetFileSize(W(file).c_str(), nullptr), 5u);
  high = 99;
  // A missing file gives 0 in both halves, the same answer as an empty file. Callers that must
  // tell them apart need IsFileExist as well.
  EXPECT_EQ(filetool::GetFileSize(W(root() / "missing").c_str(), &high), 0u);
  EXPECT_EQ(high, 0u);
  // Above 4 GiB the size is split into its two halves (a sparse file).
  const fs::path big = File("big.bin");
  WriteBytes(big, "");
  std::error_code ec;
  // The size is 4294967296 + 7, so the low half is 7 and the high half 1. Where the file system
  // cannot hold such a file, resize_file sets ec and the check is skipped instead of failing.
  fs::resize_file(big, (uint64_t{1} << 32) + 7, ec);
  if (!ec) {
    EXPECT_EQ(filetool::GetFileSize(W(big).c_str(), &high), 7u);
    EXPECT_EQ(high, 1u);
  }

  WIN32_FIND_DATAW data;
  ASSERT_EQ(filetool::GetFileFindData(W(file).c_str(), data), 1);
  EXPECT_STREQ(data.cFileName, L"a.bin");
  EXPECT_EQ(data.nFileSizeLow, 5u);
  // Compared for equality, not as a bit test: a plain file must carry no other attribute bit
  // beside this one.
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  // The time comes as two 32-bit halves. The high half is widened to 64 bits before the shift,
  // since shifting a 32-bit value by 32 is undefined. The minute of tolerance covers the time
  // between writing the file and asking.
  const uint64_t write = (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
  EXPECT_NEAR(static_cast<double>(zx::FileTimeToUnixSeconds(write)), static_cast<double>(std::time(nullptr)), 60);
  ASSERT_EQ(filetool::GetFileFindData(W(root()).c_str(), data), 1);
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(filetool::GetFileFindData(W(root() / "missing").c_str(), data), 0);
  EXPECT_EQ(filetool::GetFileFindData(nullptr, data), 0);
}

TEST_F(FileToolTest, TimesInLocalTime) {
  const fs::path file = File("t.txt");
  WriteBytes(file, "x");
  // The first entry is the access time, the second the modification time. They differ only in the
  // 250 ms, so finding 250 below proves that the second one was read.
  const struct timespec times[2] = {{1700000000, 0}, {1700000000, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  SYSTEMTIME t;
  ASSERT_EQ(filetool::GetFileLastModifyTime(W(file).c_str(), t), 1);
  // The expected fields go through the platform's own conversion to local time, so the test holds
  // in whatever time zone the machine uses.
  const SYSTEMTIME want = zx::FileTimeToSystemTime(zx::FileTimeToLocal(zx::UnixToFileTime(1700000000, 250000000)));
  EXPECT_EQ(t.year, want.year);
  EXPECT_EQ(t.day, want.day);
  EXPECT_EQ(t.hour, want.hour);
  EXPECT_EQ(t.minute, want.minute);
  EXPECT_EQ(t.milliseconds, 250);

  SYSTEMTIME c;
  ASSERT_EQ(filetool::GetFileCreateTime(W(file).c_str(), c), 1);
  // The creation time cannot be set with utimensat, so only a lower bound is checked; 1700000000
  // itself falls in November 2023.
  EXPECT_GE(c.year, 2023);

  ASSERT_EQ(filetool::GetFileLastModifyTime(W(root() / "missing").c_str(), t), 0);
  // Here t still holds the values of the successful call above, so a sum of 0 shows that a failure
  // clears the struct instead of leaving an old time in it.
  EXPECT_EQ(t.year + t.month + t.day + t.hour + t.minute + t.second + t.milliseconds + t.dayOfWeek, 0);
  EXPECT_EQ(filetool::GetFileCreateTime(nullptr, c), 0);
  EXPECT_EQ(c.year, 0);
}

TEST_F(FileToolTest, RecycleMovesIntoTheTrashWithItsOrigin) {
  const fs::path file = File("docs/my photo.jpg");
  WriteBytes(file, "data");
  ASSERT_EQ(filetool::OnFileDeleteToRecycle(W(file).c_str(), nullptr), 1);
  EXPECT_FALSE(fs::exists(file));
  const fs::path trash = zx::TrashFolder();
  // The trash lies below the test's root, so the test never touches the trash of the user who runs
  // it.
  EXPECT_EQ(trash, root() / "AppData" / "Trash");
  EXPECT_EQ(ReadBytes(trash / "files" / "my photo.jpg"), "data");
  const std::string info = ReadBytes(trash / "info" / "my photo.jpg.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
  // The origin is stored as a full path with the space written as %20, while the slashes stay as
  // they are.
  EXPECT_NE(info.find("Path=" + (root() / "docs").string() + "/my%20photo.jpg\n"), std::string::npos) << info;
  EXPECT_NE(info.find("\nDeletionDate=20"), std::string::npos) << info;

  // The same name again, and a whole folder.
  WriteBytes(file, "second");
  ASSERT_EQ(filetool::OnFileDeleteToRecycle(W(file).c_str(), nullptr), 1);
  // A name already in the trash is not overwritten. The number goes after the whole name,
  // extension included, and the info file takes the same new name so that the pair still belongs
  // together.
  EXPECT_EQ(ReadBytes(trash / "files" / "my photo.jpg.2"), "second");
  EXPECT_TRUE(fs::exists(trash / "info" / "my photo.jpg.2.trashinfo"));
  WriteBytes(root() / "folder" / "inner" / "x", "x");
  // A folder moves as one item with its content inside and gets a single info file, which the
  // count at the end relies on.
  ASSERT_EQ(filetool::OnFileDeleteToRecycle(W(root() / "folder").c_str(), nullptr), 1);
  EXPECT_EQ(ReadBytes(trash / "files" / "folder" / "inner" / "x"), "x");

  // The failing calls must add no info file: the count stays at three, for the photo, its second
  // copy and the folder.
  EXPECT_EQ(filetool::OnFileDeleteToRecycle(W(root() / "missing").c_str(), nullptr), 0);
  EXPECT_EQ(filetool::OnFileDeleteToRecycle(nullptr, nullptr), 0);
  EXPECT_EQ(filetool::OnFileDeleteToRecycle(L"", nullptr), 0);
  // Nothing half-done is left for the failures.
  EXPECT_EQ(std::distance(fs::directory_iterator(trash / "info"), fs::directory_iterator()), 3);
}

TEST_F(FileToolTest, VersionTextOfOurOwnBinaries) {
  const std::wstring version = zx::Utf8ToWide(PZ4DLL_TEST_VERSION);
  // The link is resolved first, so the helper gets the real path of the running test program.
  const std::wstring self = W(fs::read_symlink("/proc/self/exe"));
  wchar_t buffer[32];
  // The '#' filling makes visible which elements the helper writes and which it leaves alone.
  std::fill(std::begin(buffer), std::end(buffer), L'#');
  EXPECT_EQ(filetool::GetFileVersion(self.c_str(), buffer, 32), static_cast<int>(version.size()));
  EXPECT_EQ(std::wstring(buffer), version);
  EXPECT_TRUE(std::all_of(buffer + version.size(), buffer + 32, [](wchar_t c) { return c == 0; }));
  // Cut to length - 1; nothing written past length.
  std::fill(std::begin(buffer), std::end(buffer), L'#');
  // With length 3 there is room for two characters and the terminator, but the return value is
  // still the full length. A caller can see the cut by comparing the two.
  EXPECT_EQ(ost::GetFileVersion(self.c_str(), buffer, 3), static_cast<int>(version.size()));
  EXPECT_EQ(std::wstring(buffer), version.substr(0, 2));
  EXPECT_EQ(buffer[3], L'#');
  // The library beside it is ours too.
  EXPECT_EQ(filetool::GetFileVersion(zx::Utf8ToWide(PZ4DLL_TEST_LIBRARY).c_str(), buffer, 32),
            static_cast<int>(version.size()));

  // Files of other makers, and files that are no programs, have none.
  std::fill(std::begin(buffer), std::end(buffer), L'#');
  // When there is no version the buffer is not even terminated, so it must not be read after a
  // return of 0.
  EXPECT_EQ(filetool::GetFileVersion(L"/bin/sh", buffer, 32), 0);
  EXPECT_EQ(buffer[0], L'#');
  const fs::path text = File("notes.txt");
  // The literal is in two parts because E is a hex digit and would otherwise be taken into the
  // escape. The text has the ELF magic but no valid header after it, so the magic alone must not
  // be enough.
  WriteBytes(text, "\x7f" "ELF fake");
  EXPECT_EQ(filetool::GetFileVersion(W(text).c_str(), buffer, 32), 0);
  EXPECT_EQ(filetool::GetFileVersion(nullptr, buffer, 32), 0);
  EXPECT_EQ(filetool::GetFileVersion(W(root() / "missing").c_str(), buffer, 32), 0);
}

TEST_F(FileToolTest, UnicodeProfileFiles) {
  const fs::path fresh = root() / "fresh.ini";
  filetool::InitUnicodePrivateProfile(W(fresh).c_str());
  // A missing file is created holding only the UTF-16LE byte order mark.
  EXPECT_EQ(ReadBytes(fresh), "\xFF\xFE");

  const fs::path marked = root() / "marked.ini";
  // The length is given because the text has zero bytes in it; without it the string would end
  // after the '['.
  const std::string content = std::string("\xFF\xFE[\0a\0]\0", 8);
  WriteBytes(marked, content);
  filetool::InitUnicodePrivateProfile(W(marked).c_str());
  EXPECT_EQ(ReadBytes(marked), content);

  // An existing UTF-8 file keeps its content, now as UTF-16LE.
  const fs::path ansi = root() / "ansi.ini";
  WriteBytes(ansi, "[Sec]\r\nkey=\xC3\xA4 value\r\n");
  filetool::InitUnicodePrivateProfile(W(ansi).c_str());
  const std::string bytes = ReadBytes(ansi);
  // Only the encoding changes: the line ends stay, and exactly one mark is put in front.
  EXPECT_EQ(bytes, "\xFF\xFE" + zx::WideToUtf16Le(L"[Sec]\r\nkey=ä value\r\n"));
  // Section and key are found although their case differs from the file.
  EXPECT_EQ(zx::ReadProfileString(ansi, L"sec", L"KEY"), L"ä value");
  // Written through the profile engine afterwards, it stays UTF-16LE.
  ASSERT_TRUE(zx::WriteProfileString(ansi, L"Sec", L"more", L"中"));
  EXPECT_EQ(ReadBytes(ansi).substr(0, 2), "\xFF\xFE");

  // A missing parent folder is not created for the sake of the profile.
  filetool::InitUnicodePrivateProfile(W(root() / "no" / "folder.ini").c_str());
  EXPECT_FALSE(fs::exists(root() / "no"));
  // A folder of that name can be neither read nor replaced: it stays.
  fs::create_directories(root() / "dir.ini");
  filetool::InitUnicodePrivateProfile(W(root() / "dir.ini").c_str());
  EXPECT_TRUE(fs::is_directory(root() / "dir.ini"));
  filetool::InitUnicodePrivateProfile(nullptr);
}

TEST(NewGuidTest, FormatAndUniqueness) {
  std::set<std::wstring> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::wstring g = NewGuid();
    ASSERT_EQ(g.size(), 36u) << zx::WideToUtf8(g);
    // The dashes split the text into groups of 8, 4, 4, 4 and 12 digits.
    for (size_t pos : {8, 13, 18, 23}) EXPECT_EQ(g[pos], L'-') << zx::WideToUtf8(g);
    for (size_t k = 0; k < g.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) continue;
      const wchar_t c = g[k];
      ASSERT_TRUE(std::isxdigit(static_cast<int>(c))) << zx::WideToUtf8(g);
      // Positions 14 to 17 are the third group. Its letters must be lower case and those of the
      // other groups upper case, so comparing such texts by case needs care.
      const bool third = k > 13 && k < 18;
      if (std::isalpha(static_cast<int>(c))) {
        EXPECT_EQ(third ? std::islower(static_cast<int>(c)) != 0 : std::isupper(static_cast<int>(c)) != 0, true)
            << zx::WideToUtf8(g);
      }
    }
    seen.insert(g);
  }
  // The set drops duplicates, so 1000 entries mean that no value came twice.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace

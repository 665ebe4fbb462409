/*
 * Packs files with CZipUnit, unpacks archives with UnzipToDir and compares the trees that result.
 * Each side is also checked against other programs: unzip reads what CZipUnit packed, and
 * UnzipToDir reads what zip, minizip and other tools wrote. Tree and Digests turn folders and
 * expected contents into maps from relative path to digest; these hold files alone, so folders and
 * times are checked apart. A packer must be opened, given its root, fed and closed in that order.
 * Callbacks and a fault-injecting file system let a test stop or break the work at a chosen step.
 */
#include "util/ZipUnit.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <random>
#include <string_view>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "testing/Fixtures.h"
#include "testing/ForeignZips.h"

namespace fs = std::filesystem;
using zx::testing::ReadBytes;
using zx::testing::WriteBytes;

// This file's names stay its own: test programs compile several files as
// one unit.
namespace zip_unit_test {
namespace {

// The tools read names as UTF-8 only in a UTF-8 locale.
int RunTool(const std::vector<std::string>& words, const fs::path& folder) {
  return zx::testing::RunTool(words, folder, {"LC_ALL=C.UTF-8"});
}

// Gives the same bytes for the same seed everywhere, since the C++ standard fixes the output of
// mt19937; the recorded digest in the last test relies on it. Random bytes hardly compress, so a
// file made of them stays large in the archive.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

// A file's size and a hash of its content: short enough to print.
std::string Digest(const std::string& content) {
  // Comparable within one run only: std::hash need not give the same value in another run, so no
  // such digest may be written into a test as an expected value.
  return std::to_string(content.size()) + ":" + std::to_string(std::hash<std::string>()(content));
}

// Every regular file below `folder` by relative path, with its digest.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = Digest(ReadBytes(e.path()));
  return files;
}

std::map<std::string, std::string> Digests(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> out;
  for (const auto& [name, content] : files) out[name] = Digest(content);
  return out;
}

// Callers pass W(...).c_str() straight into a call: the temporary string lives until that call
// returns, but a pointer kept longer would dangle.
std::wstring W(const fs::path& p) { return zx::FromPath(p); }

// Records every progress value and answers from a script (1 once it runs out).
class RecordingCbk : public IUnzipCbk {
 public:
  explicit RecordingCbk(std::vector<int> answers = {}) : answers_(std::move(answers)) {}
  int UnZipProgressCbk(int32_t percent) override {
    // Recorded first, so the index of this call is the size less one. With answers {1, 0} the
    // first call returns 1, the second 0 and any later one 1; a 0 asks the extraction to stop.
    calls.push_back(percent);
    const size_t i = calls.size() - 1;
    return i < answers_.size() ? answers_[i] : 1;
  }
  std::vector<int> calls;

 private:
  std::vector<int> answers_;
};

// Writes an archive with the given stored names and contents, as a hostile
// or foreign tool might.
void WriteRawArchive(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  // Goes to minizip directly, so a name such as ../x is stored as given, without the checks of
  // AddFileToZip. A failed assertion leaves this function only: the test is marked as failed, but
  // its caller runs on.
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, content] : entries) {
    zip_fileinfo info{};
    // Noon on 1 January 2020: the fields run from seconds up to the year, and the month counts
    // from 0.
    info.tmz_date = {0, 0, 12, 1, 0, 2020};
    ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

class ZipTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    project = root() / "proj";
    // Between them they cover subfolders, text that compresses well, 3 MiB of random bytes with an
    // odd 17 at the end, a name outside ASCII and an empty file. The map keeps them sorted, which
    // is also the order Pack adds them in.
    files = {
        {"pages/p1.xml", "<page>1</page>"},
        {"pages/p2.xml", std::string(100000, 'x')},
        {"photos/big.jpg", RandomBytes(3 * 1024 * 1024 + 17, 7)},
        {"caf\xc3\xa9 \xe4\xb8\xad.txt", "named in UTF-8"},
        {"empty.bin", ""},
    };
    for (const auto& [name, content] : files) WriteBytes(project / name, content);
  }

  // Packs `files` with CZipUnit; true when every step worked.
  bool Pack(const fs::path& archive) {
    // The root is set before the first file, which would be refused otherwise. On an early return
    // the destructor closes the archive.
    CZipUnit zip;
    if (!zip.OpenZip(W(archive).c_str())) return false;
    zip.SetRootDir(W(project).c_str());
    for (const auto& [name, content] : files)
      if (!zip.AddFileToZip(W(project / name).c_str())) return false;
    return zip.ZipClose();
  }

  fs::path project;
  std::map<std::string, std::string> files;
};

TEST_F(ZipTest, PackedArchivePassesUnzipAndHoldsNamesRelativeToTheRoot) {
  const fs::path archive = root() / "out.zip";
  ASSERT_TRUE(Pack(archive));
  EXPECT_EQ(RunTool({"unzip", "-tq", archive.string()}, root()), 0);

  const fs::path unpacked = root() / "by-unzip";
  fs::create_directories(unpacked);
  ASSERT_EQ(RunTool({"unzip", "-q", archive.string(), "-d", unpacked.string()}, root()), 0);
  EXPECT_EQ(Tree(unpacked), Digests(files));
  // Stored times survive the trip (zip keeps even seconds).
  const auto original = fs::last_write_time(project / "pages/p1.xml");
  const auto restored = fs::last_write_time(unpacked / "pages/p1.xml");
  EXPECT_LE(std::chrono::abs(original - restored), std::chrono::seconds(2));
}

TEST_F(ZipTest, OurOwnArchiveUnpacksToTheSameTree) {
  const fs::path archive = root() / "out.zip";
  ASSERT_TRUE(Pack(archive));
  const fs::path target = root() / "again";
  RecordingCbk cbk;
  EXPECT_EQ(UnzipToDir(W(archive).c_str(), W(target).c_str(), &cbk), 1);
  EXPECT_EQ(Tree(target), Digests(files));
  // The values fit 3 + 97 * i / n rounded down, for i entries done of n. With 5 entries, i = 2
  // gives 3 + 38.8, so 41; the 3 comes before the first entry and the 100 after the last.
  EXPECT_EQ(cbk.calls, (std::vector<int>{3, 22, 41, 61, 80, 100}));
  const auto original = fs::last_write_time(project / "photos/big.jpg");
  const auto restored = fs::last_write_time(target / "photos/big.jpg");
  EXPECT_LE(std::chrono::abs(original - restored), std::chrono::seconds(2));
}

// Zip stores local wall-clock times: a summer time packed in winter (and the
// other way round) comes back to the same instant, for us and for unzip.
TEST_F(ZipTest, TimesOnBothSidesOfADaylightSavingChangeSurviveTheTrip) {
  zx::testing::ScopedTimeZone zone("America/New_York");
  const std::pair<const char*, int64_t> stamps[] = {
      {"pages/p1.xml", 1782907200},    // 2026-07-01 08:00 EDT
      {"pages/p2.xml", 1768478400},    // 2026-01-15 07:00 EST
      {"empty.bin", 1772953200},       // 2026-03-08 03:00 EDT, the first second of it
  };
  for (const auto& [name, seconds] : stamps) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (project / name).c_str(), times, 0), 0);
  }
  const fs::path archive = root() / "out.zip";
  ASSERT_TRUE(Pack(archive));
  // Both programs unpack the same archive. If packing and unpacking here were wrong by the same
  // hour, the errors would cancel out in ours and show only in theirs.
  const fs::path ours = root() / "ours", theirs = root() / "theirs";
  EXPECT_EQ(UnzipToDir(W(archive).c_str(), W(ours).c_str(), nullptr), 1);
  fs::create_directories(theirs);
  ASSERT_EQ(RunTool({"unzip", "-q", archive.string(), "-d", theirs.string()}, root()), 0);
  for (const auto& [name, seconds] : stamps) {
    SCOPED_TRACE(name);
    for (const fs::path& folder : {ours, theirs}) {
      struct stat st {};
      ASSERT_EQ(::stat((folder / name).c_str(), &st), 0);
      // Compared exactly, where other tests allow two seconds: the stamps are even, so the zip
      // format loses nothing of them, and a wrong daylight-saving offset would show as 3600.
      EXPECT_EQ(st.st_mtim.tv_sec, seconds) << folder;
    }
  }
}

TEST_F(ZipTest, AddFileToZipRefusesWhatItCannotName) {
  WriteBytes(root() / "outside.txt", "not below the root");
  // Lies below the root, so that the row for the archive itself tests that rule and not the one
  // about files outside.
  const fs::path archive = project / "inside.zip";
  CZipUnit zip;
  EXPECT_FALSE(zip.AddFileToZip(W(project / "pages/p1.xml").c_str())) << "no archive yet";
  ASSERT_TRUE(zip.OpenZip(W(archive).c_str()));
  EXPECT_FALSE(zip.AddFileToZip(W(project / "pages/p1.xml").c_str())) << "no root yet";
  zip.SetRootDir(L"/a");
  EXPECT_FALSE(zip.AddFileToZip(L"/a/x")) << "a root of two characters";
  zip.SetRootDir((W(project) + L"/").c_str());

  struct Case {
    const char* label;
    std::wstring path;
  } cases[] = {
      {"null", std::wstring()},
      {"outside the root", W(root() / "outside.txt")},
      {"beside the root with the same prefix", W(root() / "proj2/x.txt")},
      {"climbing out", W(project) + L"/../outside.txt"},
      {"a folder", W(project / "pages")},
      {"missing", W(project / "none.txt")},
      {"the archive itself", W(archive)},
  };
  // Like outside.txt, this file exists, so it is refused for where it lies and not for being
  // missing. Its path begins with the same characters as the root folder's, "proj", which a
  // comparison of leading characters alone would let pass.
  WriteBytes(root() / "proj2/x.txt", "x");
  EXPECT_FALSE(zip.AddFileToZip(nullptr));
  EXPECT_FALSE(zip.AddFileToZip(L""));
  for (const auto& c : cases) {
    if (c.path.empty()) continue;
    EXPECT_FALSE(zip.AddFileToZip(c.path.c_str())) << c.label;
  }
  EXPECT_TRUE(zip.AddFileToZip(W(project / "pages/p1.xml").c_str()));
  EXPECT_TRUE(zip.ZipClose());
  EXPECT_TRUE(zip.ZipClose()) << "closing twice";

  const fs::path target = root() / "t";
  ASSERT_EQ(UnzipToDir(W(archive).c_str(), W(target).c_str(), nullptr), 1);
  // One entry exactly: the refused files left nothing behind in the archive, and the refusals did
  // not stop it from taking a good file.
  EXPECT_EQ(Tree(target), Digests({{"pages/p1.xml", "<page>1</page>"}}));
}

TEST_F(ZipTest, OpenZipReplacesAnExistingFileAndRefusesEmptyPaths) {
  const fs::path archive = root() / "old.zip";
  WriteBytes(archive, std::string(5000, 'z'));
  CZipUnit zip;
  EXPECT_FALSE(zip.OpenZip(nullptr));
  EXPECT_FALSE(zip.OpenZip(L""));
  EXPECT_FALSE(zip.OpenZip(W(root() / "no/such/folder/a.zip").c_str()));
  ASSERT_TRUE(zip.OpenZip(W(archive).c_str()));
  ASSERT_TRUE(zip.ZipClose());
  // Without entries a zip needs little more than its end record of 22 bytes, so a size under 100
  // shows that the 5000 old bytes are gone.
  EXPECT_LT(fs::file_size(archive), 100u);
  EXPECT_EQ(RunTool({"unzip", "-tq", archive.string()}, root()), 1) << "unzip calls an empty archive a warning";
}

TEST_F(ZipTest, UnzipOfAnArchiveMadeByZipReproducesTheTreeWithProgress) {
  const fs::path archive = root() / "by-zip.zip";
  std::map<std::string, std::string> three = {
      {"a.txt", "alpha"}, {"sub/b.txt", RandomBytes(70000, 3)}, {"sub/deeper/c.txt", std::string(9000, 'c')}};
  const fs::path source = root() / "src";
  for (const auto& [name, content] : three) WriteBytes(source / name, content);
  // -D: no folder entries, so the archive holds exactly the three files.
  ASSERT_EQ(RunTool({"zip", "-qrD", archive.string(), "."}, source), 0);

  const fs::path target = root() / "out";
  RecordingCbk cbk;
  EXPECT_EQ(UnzipToDir(W(archive).c_str(), W(target).c_str(), &cbk), 1);
  EXPECT_EQ(Tree(target), Digests(three));
  EXPECT_EQ(cbk.calls, (std::vector<int>{3, 35, 67, 100}));

  // Folder entries are made as folders.
  const fs::path withFolders = root() / "folders.zip";
  fs::create_directories(source / "empty-folder");
  ASSERT_EQ(RunTool({"zip", "-qr", withFolders.string(), "."}, source), 0);
  const fs::path target2 = root() / "out2";
  EXPECT_EQ(UnzipToDir(W(withFolders).c_str(), W(target2).c_str(), nullptr), 1);
  EXPECT_EQ(Tree(target2), Digests(three));
  EXPECT_TRUE(fs::is_directory(target2 / "empty-folder"));
}

TEST_F(ZipTest, TheCallbackStopsTheExtraction) {
  const fs::path archive = root() / "three.zip";
  WriteRawArchive(archive, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  // An answer decides about what comes next. In the second row 3 gets 1, a is written, 35 gets 0
  // and b is not written; in the third the 0 comes at 100, when nothing is left to stop, so the
  // result is 1.
  struct Case {
    const char* label;
    std::vector<int> answers;
    int result;
    std::vector<int> calls;
    std::vector<std::string> written;
  } cases[] = {
      {"stop at the first call", {0}, 0, {3}, {}},
      {"stop after the first entry keeps it", {1, 0}, 0, {3, 35}, {"a"}},
      {"stop after the last entry does not count", {1, 1, 1, 0}, 1, {3, 35, 67, 100}, {"a", "b", "c"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path target = root() / ("t" + std::to_string(n++));
    RecordingCbk cbk(c.answers);
    EXPECT_EQ(UnzipToDir(W(archive).c_str(), W(target).c_str(), &cbk), c.result);
    EXPECT_EQ(cbk.calls, c.calls);
    std::vector<std::string> written;
    for (const auto& [name, content] : Tree(target)) written.push_back(name);
    EXPECT_EQ(written, c.written);
  }
}

TEST_F(ZipTest, AnEmptyArchiveReportsThreeAndReturnsTheAnswer) {
  const fs::path archive = root() / "empty.zip";
  {
    CZipUnit zip;
    ASSERT_TRUE(zip.OpenZip(W(archive).c_str()));
  }  // the destructor closes it
  // With no entries the call at 3 is the only one, and its answer becomes the result: 1 from the
  // callback without a script, 0 from the other, and 1 without a callback.
  RecordingCbk yes, no({0});
  EXPECT_EQ(UnzipToDir(W(archive).c_str(), W(root() / "e1").c_str(), &yes), 1);
  EXPECT_EQ(yes.calls, (std::vector<int>{3}));
  EXPECT_EQ(UnzipToDir(W(archive).c_str(), W(root() / "e2").c_str(), &no), 0);
  EXPECT_EQ(UnzipToDir(W(archive).c_str(), W(root() / "e3").c_str(), nullptr), 1);
}

TEST_F(ZipTest, EntriesThatLeaveTheTargetAreRefused) {
  struct Case {
    const char* label;
    std::string name;
  } cases[] = {
      {"parent", "../x"},
      {"parent deeper", "a/../../x"},
      {"parent with backslashes", "a\\..\\..\\x"},
      {"absolute", "/tmp/zx-absolute-entry"},
      {"only dots", "./."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path archive = root() / "evil.zip";
    WriteRawArchive(archive, {{"first.txt", "ok"}, {c.name, "escaped"}});
    // Two levels deep, so that an entry climbing out by one lands in jail, where the test can look
    // for it. a/../../x goes down one and up two, which leads to the same place as ../x.
    const fs::path target = root() / "jail" / "target";
    fs::remove_all(root() / "jail");
    EXPECT_EQ(UnzipToDir(W(archive).c_str(), W(target).c_str(), nullptr), 0);
    EXPECT_EQ(ReadBytes(target / "first.txt"), "ok") << "entries before the refused one stay";
    EXPECT_FALSE(fs::exists(root() / "jail" / "x"));
    EXPECT_FALSE(fs::exists(root() / "x"));
    EXPECT_FALSE(fs::exists("/tmp/zx-absolute-entry"));
  }
}

TEST_F(ZipTest, ASymbolicLinkInTheTargetDoesNotCarryEntriesOut) {
  const fs::path outside = root() / "outside";
  const fs::path target = root() / "target";
  fs::create_directories(outside);
  fs::create_directories(target);
  fs::create_directory_symlink(outside, target / "link");
  // This link points at a file that does not exist; a write that followed it would create the file
  // outside, which the last check would see.
  fs::create_symlink(outside / "file.txt", target / "file.txt");

  const fs::path viaFolder = root() / "folder.zip", viaFile = root() / "file.zip";
  WriteRawArchive(viaFolder, {{"link/evil.txt", "escaped"}});
  WriteRawArchive(viaFile, {{"file.txt", "escaped"}});
  EXPECT_EQ(UnzipToDir(W(viaFolder).c_str(), W(target).c_str(), nullptr), 0);
  EXPECT_EQ(UnzipToDir(W(viaFile).c_str(), W(target).c_str(), nullptr), 0);
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ZipTest, BackslashNamesAreFoldersAndDamagedOrMissingArchivesFail) {
  const fs::path archive = root() / "win.zip";
  WriteRawArchive(archive, {{"pages\\p1.xml", "<p/>"}});
  const fs::path target = root() / "t";
  EXPECT_EQ(UnzipToDir(W(archive).c_str(), W(target).c_str(), nullptr), 1);
  EXPECT_EQ(ReadBytes(target / "pages" / "p1.xml"), "<p/>");

  // Flip one byte inside the compressed data: inflate or the check sum objects.
  const fs::path damaged = root() / "damaged.zip";
  // The 200000 equal bytes shrink to almost nothing and the random ones hardly at all, so the
  // middle of the archive lies in compressed data and not in a header.
  WriteRawArchive(damaged, {{"data.bin", std::string(200000, 'q') + RandomBytes(100000, 9)}});
  std::string bytes = ReadBytes(damaged);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
  WriteBytes(damaged, bytes);
  EXPECT_EQ(UnzipToDir(W(damaged).c_str(), W(root() / "d").c_str(), nullptr), 0);

  EXPECT_EQ(UnzipToDir(W(root() / "none.zip").c_str(), W(target).c_str(), nullptr), 0);
  EXPECT_EQ(UnzipToDir(nullptr, W(target).c_str(), nullptr), 0);
  EXPECT_EQ(UnzipToDir(W(archive).c_str(), nullptr, nullptr), 0);
  WriteBytes(root() / "not-a-zip.zip", "plain text");
  EXPECT_EQ(UnzipToDir(W(root() / "not-a-zip.zip").c_str(), W(target).c_str(), nullptr), 0);
}

// ---- Archives other tools write ----

TEST_F(ZipTest, ArchivesOtherToolsWriteUnpackToTheirFilesAndCollisionsFail) {
  int n = 0;
  for (const auto& c : zx::testing::ForeignZips()) {
    SCOPED_TRACE(c.label);
    const fs::path scratch = root() / ("src" + std::to_string(n)), archive = root() / ("a" + std::to_string(n) + ".zip");
    // n goes up only here, after the other two names used it, so all three share a number.
    const fs::path target = root() / ("out" + std::to_string(n++));
    fs::create_directories(scratch);
    ASSERT_TRUE(c.make(archive, scratch));
    EXPECT_EQ(UnzipToDir(W(archive).c_str(), W(target).c_str(), nullptr), c.unpacks ? 1 : 0);
    // Checked for failing archives as well, where c.files tells what must be left in the target.
    EXPECT_EQ(zx::testing::FilesBelow(target), c.files);
  }
}

// A file entry cannot name the target folder; only a folder entry may, and
// it is skipped.
TEST_F(ZipTest, OnlyAFolderEntryMayNameTheTargetItself) {
  const fs::path archive = root() / "dots.zip";
  WriteRawArchive(archive, {{".//", ""}, {"./a.txt", "a"}});
  EXPECT_EQ(UnzipToDir(W(archive).c_str(), W(root() / "t1").c_str(), nullptr), 1);
  EXPECT_EQ(Tree(root() / "t1"), Digests({{"a.txt", "a"}}));
  WriteRawArchive(archive, {{"a.txt", "a"}, {".", "not a file"}});
  EXPECT_EQ(UnzipToDir(W(archive).c_str(), W(root() / "t2").c_str(), nullptr), 0);
  WriteRawArchive(archive, {{"/", ""}});
  EXPECT_EQ(UnzipToDir(W(archive).c_str(), W(root() / "t3").c_str(), nullptr), 0) << "the root is no target";
}

// ---- Limits and failed writes ----

TEST_F(ZipTest, ArchivesPastTheLimitsAreRefusedBeforeAnythingIsWritten) {
  // Entries: one more than allowed, stored empty.
  const fs::path many = root() / "many.zip";
  {
    zipFile zip = zipOpen64(many.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    // The bound is inclusive, which makes one entry more than the limit.
    for (uint64_t i = 0; i <= pz4::kMaxUnzipEntries; ++i) {
      zip_fileinfo info{};
      const std::string name = "e" + std::to_string(i);
      ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0), ZIP_OK);
      ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
  }
  // Bytes: small entries that each declare just under 4 GiB, together more
  // than allowed (a crafted archive; their data is never reached).
  const fs::path bomb = root() / "bomb.zip";
  {
    zipFile zip = zipOpen64(bomb.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    // One below 0xFFFFFFFF, the value that in a zip size field means that the true size stands in
    // a ZIP64 record, so each size still fits its plain field.
    const uint64_t declared = 0xFFFFFFFEull;
    // The quotient is rounded down and the inclusive bound adds one, so the sum exceeds the limit:
    // a limit of 10 with entries of 4 would give 3 entries, 12 in all.
    for (uint64_t i = 0; i <= pz4::kMaxUnzipBytes / declared; ++i) {
      zip_fileinfo info{};
      const std::string name = "part" + std::to_string(i);
      // The last argument asks for raw mode: minizip stores the bytes as they come and takes size
      // and check sum from the closing call, which is what lets two bytes claim almost 4 GiB.
      ASSERT_EQ(zipOpenNewFileInZip2(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                     Z_DEFAULT_COMPRESSION, 1),
                ZIP_OK);
      const char deflated[] = {0x03, 0x00};  // an empty final block
      ASSERT_EQ(zipWriteInFileInZip(zip, deflated, sizeof deflated), ZIP_OK);
      ASSERT_EQ(zipCloseFileInZipRaw64(zip, declared, 0), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
  }
  for (const fs::path& archive : {many, bomb}) {
    SCOPED_TRACE(archive.filename().string());
    const fs::path target = root() / "out";
    RecordingCbk cbk;
    EXPECT_EQ(UnzipToDir(W(archive).c_str(), W(target).c_str(), &cbk), 0);
    // Neither a folder nor a progress call, not even the first one at 3: the limits are checked
    // before any step that could be seen from outside.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(cbk.calls.empty());
  }
}

// A write that fails half-way (here a full disk) fails the extraction and
// takes back the partial entry and the folders made for it; complete entries
// before it and what was there before stay.
TEST_F(ZipTest, AFailedUnzipRemovesThePartialEntryOnly) {
  const fs::path archive = root() / "three.zip";
  WriteRawArchive(archive, {{"a.txt", "new a"}, {"sub/deeper/b.txt", "b"}, {"c.txt", "c"}});
  const fs::path target = root() / "target";
  WriteBytes(target / "keep.txt", "kept");
  zx::FaultInjectingFileSystem disk;
  zx::ScopedFileSystem use(disk);
  // Contents this short take one write each: the first is for a.txt, the second, which fails, for
  // b.txt. c.txt is not reached.
  disk.FillDiskAt(zx::FileCall::Write, 2);
  EXPECT_EQ(UnzipToDir(W(archive).c_str(), W(target).c_str(), nullptr), 0);
  EXPECT_EQ(Tree(target), Digests({{"a.txt", "new a"}, {"keep.txt", "kept"}}));
  EXPECT_FALSE(fs::exists(target / "sub"));

  disk.Clear();
  // One byte for each write, so "new a" needs five. This run also writes over the a.txt left by
  // the failed one.
  disk.LimitWrites(1);
  EXPECT_EQ(UnzipToDir(W(archive).c_str(), W(target).c_str(), nullptr), 1) << "short writes are written on";
  EXPECT_EQ(Tree(target), Digests({{"a.txt", "new a"}, {"keep.txt", "kept"}, {"sub/deeper/b.txt", "b"}, {"c.txt", "c"}}));
}

// Packing onto a full disk never ends in success; short writes make the
// same archive.
TEST_F(ZipTest, PackingReportsAFullDiskAndWritesShortWritesOn) {
  zx::FaultInjectingFileSystem disk;
  zx::ScopedFileSystem use(disk);
  // The disk fills among the big file's blocks (after its local header).
  files = {{"photos/big.jpg", ReadBytes(project / "photos" / "big.jpg")}};
  disk.FillDiskAt(zx::FileCall::WriteAt, 30);
  EXPECT_FALSE(Pack(root() / "full.zip"));

  disk.Clear();
  disk.LimitWrites(1000);
  ASSERT_TRUE(Pack(root() / "short.zip"));
  // Unpacking goes through the same file system, so the limit is lifted first to leave packing as
  // the only thing under test.
  disk.Clear();
  ASSERT_EQ(UnzipToDir(W(root() / "short.zip").c_str(), W(root() / "out").c_str(), nullptr), 1);
  EXPECT_EQ(Tree(root() / "out"), Digests(files));
}

// The archive's bytes are fixed by its files: names, contents, modes and
// times. Many entries of mixed sizes (one too big to wait in memory), packed
// in a given order, come out as the same bytes every time (recorded once).
TEST_F(ZipTest, TheSameFilesAlwaysMakeTheSameArchiveBytes) {
  // Zip stores local time, so without this the bytes would differ from zone to zone.
  zx::testing::ScopedTimeZone zone("UTC");
  // A vector and not a map, since the order of the entries is part of the bytes and sorting would
  // change it.
  std::vector<std::pair<std::string, std::string>> ordered;
  // Sizes are drawn from one sequence in loop order. The empty files, the line-built ones and file
  // 13 draw nothing; adding or dropping a draw would shift the sizes after it and so change the
  // recorded digest.
  std::mt19937 gen(2024);
  for (int i = 0; i < 24; ++i) {
    std::string content;
    switch (i % 4) {
      case 0: content = RandomBytes(static_cast<size_t>(gen() % (3 << 20)), static_cast<unsigned>(i)); break;
      case 1:
        // One file too big to wait in memory among smaller ones.
        content = std::string(i == 13 ? (64u << 20) + 1 : static_cast<size_t>(gen() % 300000), static_cast<char>('a' + i));
        break;
      case 2: content = ""; break;
      default:
        for (int line = 0; line < 2000 + i; ++line) content += "<p n=\"" + std::to_string(line * i) + "\"/>\n";
    }
    ordered.emplace_back("dir" + std::to_string(i % 3) + "/f" + std::to_string(i) + (i == 5 ? "\xc3\xa9.txt" : ".bin"),
                         content);
  }
  for (const auto& [name, content] : ordered) {
    WriteBytes(project / name, content);
    // The mode is part of the archive's bytes, so it is set here and not left to the umask of
    // whoever runs the test.
    ASSERT_EQ(::chmod((project / name).c_str(), 0640), 0);
    // The time depends on nothing but the length of the name: dir0/f0.bin has 11 bytes and gets
    // 1700000077.
    const int64_t seconds = 1700000000 + 7 * static_cast<int64_t>(name.size());
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (project / name).c_str(), times, 0), 0);
  }
  const fs::path archive = root() / "fixed.zip";
  {
    CZipUnit zip;
    ASSERT_TRUE(zip.OpenZip(W(archive).c_str()));
    zip.SetRootDir(W(project).c_str());
    for (const auto& [name, content] : ordered) ASSERT_TRUE(zip.AddFileToZip(W(project / name).c_str())) << name;
    ASSERT_TRUE(zip.ZipClose());
  }
  const std::string bytes = ReadBytes(archive);
  const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
  char digest[64];
  // Size and two check sums, started from the values zlib prescribes, 0 for crc32 and 1 for
  // adler32. The result is short enough to record in the test.
  std::snprintf(digest, sizeof digest, "%zu:%08lx:%08lx", bytes.size(), crc32(0, data, static_cast<uInt>(bytes.size())),
                adler32(1, data, static_cast<uInt>(bytes.size())));
  EXPECT_STREQ(digest, "13817109:b504fd9a:1329565e");  // with the zlib of the build machine
  // The digest shows only that the bytes are the same as before; this shows that they make a valid
  // archive.
  EXPECT_EQ(RunTool({"unzip", "-tq", archive.string()}, root()), 0);
}

}  // namespace
}  // namespace zip_unit_test

#include "platform/FileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/Fixtures.h"

namespace fs = std::filesystem;

namespace zx {
namespace {

class FileSystemTest : public testing::RootedTest {
 protected:
  UniqueFd Create(const char* name) {
    UniqueFd fd;
    EXPECT_EQ(Files().Open(File(name), O_RDWR | O_CREAT | O_TRUNC, 0600, fd), 0);
    return fd;
  }
};

TEST_F(FileSystemTest, TheRealOneReservesWritesAndAnswersFreeSpace) {
  UniqueFd fd = Create("f.bin");
  ASSERT_EQ(RealFileSystem().Reserve(fd.get(), 0, 100000), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd.get(), &st), 0);
  EXPECT_EQ(st.st_size, 100000);
  ASSERT_EQ(WriteAllAt(fd.get(), "tail", 99996), 0);
  EXPECT_EQ(testing::ReadBytes(File("f.bin")).substr(99996), "tail");
  EXPECT_EQ(RealFileSystem().Remove(root() / "missing"), ENOENT);
  // A path that does not exist yet is answered for the folder it would be in.
  EXPECT_GT(RealFileSystem().FreeSpace(root() / "not" / "yet").value_or(0), 0u);
}

TEST_F(FileSystemTest, FaultsFailTheNthCallOnceOrForGood) {
  FaultInjectingFileSystem faulty;
  ScopedFileSystem use(faulty);
  UniqueFd fd = Create("f.bin");

  faulty.Fail(FileCall::Sync, 2, EIO);
  EXPECT_EQ(Files().Sync(fd.get()), 0);
  EXPECT_EQ(Files().Sync(fd.get()), EIO);
  EXPECT_EQ(Files().Sync(fd.get()), 0) << "once";
  faulty.Fail(FileCall::Rename, 1, EXDEV, true);
  EXPECT_EQ(Files().Rename(File("f.bin"), File("g.bin")), EXDEV);
  EXPECT_EQ(Files().Rename(File("f.bin"), File("g.bin")), EXDEV) << "for good";
  EXPECT_TRUE(fs::exists(File("f.bin"))) << "a failed call changes nothing";
  EXPECT_EQ(faulty.Calls(FileCall::Rename), 2);

  // A full disk at the second positioned write: every write after it, of
  // either kind, and every reservation fail too, until cleared.
  faulty.Clear();
  faulty.FillDiskAt(FileCall::WriteAt, 2);
  EXPECT_EQ(WriteAllAt(fd.get(), "a", 0), 0);
  EXPECT_EQ(WriteAllAt(fd.get(), "b", 1), ENOSPC);
  EXPECT_EQ(WriteAll(fd.get(), "c"), ENOSPC);
  EXPECT_EQ(Files().Reserve(fd.get(), 0, 10), ENOSPC);
  faulty.Clear();
  EXPECT_EQ(WriteAllAt(fd.get(), "b", 1), 0);
  EXPECT_EQ(testing::ReadBytes(File("f.bin")), "ab");

  // Short writes are written on by the whole-write helpers.
  faulty.LimitWrites(2);
  const int before = faulty.Calls(FileCall::WriteAt);
  EXPECT_EQ(WriteAllAt(fd.get(), "0123456789", 0), 0);
  EXPECT_EQ(faulty.Calls(FileCall::WriteAt) - before, 5);
  EXPECT_EQ(testing::ReadBytes(File("f.bin")), "0123456789");

  faulty.SetFreeSpace(42);
  EXPECT_EQ(Files().FreeSpace(root()), 42u);
  {
    ScopedFileSystem real(RealFileSystem());
    EXPECT_NE(Files().FreeSpace(root()), 42u) << "the newest setter wins";
  }
  EXPECT_EQ(Files().FreeSpace(root()), 42u);
}

}  // namespace
}  // namespace zx

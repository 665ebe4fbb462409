/*
 * Checks reading whole files and replacing them atomically, with real files under the fixture's
 * root. A replacement writes a temporary beside the target and renames it into place, and the
 * tests examine what remains afterwards: content, mode, links, errno and stray temporaries.
 * Failures are provoked by a FaultInjectingFileSystem installed through ScopedFileSystem, which
 * makes chosen calls fail. For a crash in mid-write, a forked child is killed while it replaces
 * the same file over and over.
 */
#include "platform/FileIo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;

namespace zx {
namespace {

class FileIoTest : public testing::RootedTest {};

TEST_F(FileIoTest, ReadsWholeFilesAndRefusesWhatIsNotOne) {
  const std::string big(200000, 'x');
  testing::WriteBytes(File("big.bin"), big);
  EXPECT_EQ(ReadWholeFile(File("big.bin")), big);
  testing::WriteBytes(File("empty.bin"), "");
  // An empty file is a successful read of no bytes, which callers must be able to tell from
  // nullopt, the sign of failure.
  EXPECT_EQ(ReadWholeFile(File("empty.bin")), std::string());
  EXPECT_EQ(ReadWholeFile(root() / "missing"), std::nullopt);
  EXPECT_EQ(ReadWholeFile(root()), std::nullopt);  // a folder opens, but cannot be read
}

TEST_F(FileIoTest, ReplacementKeepsModeAndLinkAndLeavesNoTemporaryFile) {
  const fs::path file = File("data/list.xml");
  testing::WriteBytes(file, "old");
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(ReplaceFileAtomically(file, "new"));
  EXPECT_EQ(testing::ReadBytes(file), "new");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The rename puts a different file under the name, so the old mode has to be carried over to it
  // explicitly.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  const fs::path link = File("link.xml");
  fs::create_symlink(file, link);
  // Renaming onto the link itself would turn it into a plain file and leave the target with its
  // old content, so the link has to be resolved first.
  ASSERT_TRUE(ReplaceFileAtomically(link, "through the link"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::ReadBytes(file), "through the link");

  EXPECT_FALSE(ReplaceFileAtomically(root() / "no such folder" / "x", "bytes"));
  // The link lies in another folder, so list.xml is the one entry expected here; a second would be
  // a leftover temporary.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(FileIoTest, APrivateReplacementIsTheOwnersAloneWhateverTheFileWas) {
  const fs::path open = File("data/open.ini"), fresh = root() / "data" / "fresh.ini";
  testing::WriteBytes(open, "old");
  ::chmod(open.c_str(), 0644);
  // The first file exists with mode 0644 and the second does not exist yet. Private access
  // overrides the rule that a replacement keeps the old mode, so both end at 0600.
  for (const fs::path& file : {open, fresh}) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(ReplaceFileAtomically(file, "secret", Flush::Yes, Access::Private));
    EXPECT_EQ(testing::ReadBytes(file), "secret");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(FileIoTest, AFailedFolderFlushIsReported) {
  const fs::path file = File("data/list.xml");
  testing::WriteBytes(file, "old");
  FaultInjectingFileSystem faults;
  ScopedFileSystem use(faults);
  faults.Fail(FileCall::SyncFolder, 1);
  // The folder is synced after the rename, so this failure comes with the new content already in
  // place. Callers cannot take false to mean that the old file is still there.
  EXPECT_FALSE(ReplaceFileAtomically(file, "new"));
  EXPECT_EQ(testing::ReadBytes(file), "new");  // in place, but not known to be durable
  EXPECT_TRUE(ReplaceFileAtomically(file, "again"));
  EXPECT_EQ(faults.Calls(FileCall::SyncFolder), 2);
}

// A failed replacement says why in errno, whichever step failed, and the
// old content stays.
TEST_F(FileIoTest, AFailedReplacementLeavesItsCauseInErrno) {
  const fs::path file = File("data/list.xml");
  testing::WriteBytes(file, "old");
  const struct {
    FileCall call;
    int error;
  } cases[] = {{FileCall::Open, EACCES}, {FileCall::Open, EROFS},   {FileCall::Write, ENOSPC},
               {FileCall::Sync, EIO},    {FileCall::Rename, EXDEV}, {FileCall::Write, EDQUOT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.call)) + " " + std::to_string(c.error));
    FaultInjectingFileSystem faults;
    // Declared after the fault object and so destroyed before it, which means the replaced file
    // system is back before the object it refers to goes away. A new pair each round also starts
    // the call counts afresh.
    ScopedFileSystem use(faults);
    faults.Fail(c.call, 1, c.error);
    errno = 0;
    EXPECT_FALSE(ReplaceFileAtomically(file, "new"));
    // Cleaning up after the failed step makes further system calls, and none of them may overwrite
    // the errno that names the cause.
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(testing::ReadBytes(file), "old");
  }
  FaultInjectingFileSystem faults;
  ScopedFileSystem use(faults);
  // Unlike a single Fail, this makes every later write fail too, so a retry within the replacement
  // cannot succeed.
  faults.FillDiskAt(FileCall::Write, 1);
  errno = 0;
  EXPECT_FALSE(ReplaceFileAtomically(file, std::string(100000, 'x')));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(testing::ReadBytes(file), "old");
  errno = 0;
  EXPECT_FALSE(ReplaceFileAtomically(root() / "no such folder" / "x", "bytes"));
  EXPECT_EQ(errno, ENOENT);
}

// Writers killed in the middle of a replacement leave their temporaries;
// the next replacement of the same file removes them, and nothing else:
// not a live writer's (locked), not a young one, not another file's, not a
// name that only looks like one.
TEST_F(FileIoTest, KilledWritersTemporariesGoAtTheNextReplacement) {
  const fs::path file = File("data/list.xml");
  const fs::path folder = file.parent_path();
  testing::WriteBytes(file, "old");
  const std::string big(4 << 20, 'b');
  auto temporaries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      // Matches the prefix alone, so names that are not real temporaries, such as .list.xml.ABCDE,
      // are collected too. The expected list at the end allows for that.
      if (name.rfind(".list.xml.", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  std::mt19937 random(20261213);
  // The seed fixes the delays, but where each kill lands still depends on scheduling, so up to 40
  // rounds are tried until three temporaries have piled up. A later round's writer leaves the
  // earlier ones alone because they are still young.
  for (int round = 0; round < 40 && temporaries().size() < 3; ++round) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipefd[0]);
      // The byte tells the parent that the child is running, so the delay of 2000 to 21999
      // microseconds is spent on replacements and not on starting up.
      if (::write(pipefd[1], "s", 1) != 1) ::_exit(4);
      for (;;)
        if (!ReplaceFileAtomically(file, big)) ::_exit(3);
    }
    ::close(pipefd[1]);
    char c;
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with " << WEXITSTATUS(status);
    ::close(pipefd[0]);
  }
  const std::vector<std::string> killed = temporaries();
  ASSERT_FALSE(killed.empty());

  // Sets both file times relative to now: -3600 makes a file an hour old. Links are not followed,
  // so ageing the symbolic link leaves the times of list.xml alone.
  auto age = [&](const fs::path& path, int64_t seconds) {
    struct timespec times[2] = {};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  for (const std::string& name : killed) age(folder / name, -3600);
  // What must stay: a live writer's temporary (locked, however old), a young
  // one, another file's, names off the pattern, a link.
  fs::path live;
  UniqueFd liveFd;
  // The descriptor stays open to the end of the test, and with it the lock that marks this writer
  // as alive.
  ASSERT_EQ(CreateTemporaryBeside(file, live, liveFd), 0);
  age(live, -3600);
  fs::path young;
  UniqueFd youngFd;
  ASSERT_EQ(CreateTemporaryBeside(file, young, youngFd), 0);
  // Closes the descriptor and so drops the lock, leaving age as the one thing that protects this
  // file. The time set next lies an hour ahead, so it stays young however slowly the test runs.
  youngFd = UniqueFd();
  age(young, 3600);
  // Each name misses the shape of .list.xml. plus six characters in one way: another file's name,
  // five characters, seven, a hyphen, no leading dot.
  const std::vector<std::string> others = {".other.xml.ABCDEF", ".list.xml.ABCDE", ".list.xml.ABCDEFG",
                                           ".list.xml.ABC-EF", "list.xml.ABCDEF"};
  for (const std::string& name : others) {
    testing::WriteBytes(folder / name, "keep");
    age(folder / name, -3600);
  }
  fs::create_symlink(file, folder / ".list.xml.SYMLNK");
  age(folder / ".list.xml.SYMLNK", -3600);

  ASSERT_TRUE(ReplaceFileAtomically(file, "after"));
  EXPECT_EQ(testing::ReadBytes(file), "after");
  // The killed writers' names are missing here on purpose. Two of the others lack the prefix that
  // temporaries() looks for, so the loop below checks those directly.
  std::vector<std::string> left = {live.filename().string(), young.filename().string(), ".list.xml.SYMLNK",
                                   ".list.xml.ABCDE", ".list.xml.ABCDEFG", ".list.xml.ABC-EF"};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(temporaries(), left);
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(folder / name)) << name;
}

}  // namespace
}  // namespace zx

#include "AtomicOutput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "FormatsTestSupport.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;
using namespace pz4fmt::testing;

namespace {

class AtomicOutputTest : public zx::testing::RootedTest {};

// The temporary is the platform's: ".name." and six letters, locked while
// written; a temporary a killed writer left goes at the commit; a failed
// folder flush is a failed commit.
TEST_F(AtomicOutputTest, TemporariesAreThePlatformsAndAFailedFlushIsReported) {
  const fs::path file = File("p/a.cft");
  WriteBytes(file, "old");
  fs::path stale;
  {
    zx::UniqueFd fd;
    ASSERT_EQ(zx::CreateTemporaryBeside(file, stale, fd), 0);
  }
  struct timespec old[2] = {};
  ::clock_gettime(CLOCK_REALTIME, &old[0]);
  old[0].tv_sec -= 3600;
  old[1] = old[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), old, 0), 0);

  pz4fmt::AtomicOutput out(file);
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(out.Write("new", 3));
  fs::path temp;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    const std::string name = e.path().filename().string();
    if (e.path() != file && e.path() != stale) temp = e.path();
  }
  ASSERT_EQ(temp.filename().string().size(), std::string(".a.cft.").size() + 6);
  EXPECT_EQ(temp.filename().string().rfind(".a.cft.", 0), 0u);
  {
    zx::UniqueFd probe(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(probe);
    EXPECT_NE(::flock(probe.get(), LOCK_EX | LOCK_NB), 0);  // a live writer's
  }
  zx::FaultInjectingFileSystem faults;
  zx::ScopedFileSystem use(faults);
  faults.Fail(zx::FileCall::SyncFolder, 1);
  EXPECT_FALSE(out.Commit());
  EXPECT_EQ(ReadBytes(file), "new");
  EXPECT_TRUE(fs::exists(stale));  // not known to be durable: nothing more is done

  pz4fmt::AtomicOutput again(file);
  ASSERT_TRUE(again.Write("newer", 5));
  EXPECT_TRUE(again.Commit());
  EXPECT_EQ(ReadBytes(file), "newer");
  EXPECT_FALSE(fs::exists(stale));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace

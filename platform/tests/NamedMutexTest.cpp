/*
 * Checks a mutex that threads and processes share by name: when it exists, who owns it, and how it
 * passes on when its holder releases it, closes it or dies. Ownership belongs to a thread and not
 * to a handle, so exclusion is tested through OnOtherThread; a repeated wait on the owning thread
 * would simply succeed. Existence is checked through Create and Open and through the lock file,
 * whose name comes from MutexFileStem. The last tests use real processes, one killed while it
 * holds the mutex and one that inherits the hold.
 */
#include "platform/NamedMutex.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/Folders.h"
#include "platform/Process.h"
#include "tests/PeerProcess.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;

namespace zx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The test with the peer process repeats this name as a narrow literal. The two must stay equal,
// or the peer would hold a different mutex.
constexpr wchar_t kHistory[] = L"Zentrix_History_OnlinePrint_2010_08_25";

// Runs `f` on another thread and returns its result.
template <typename F>
auto OnOtherThread(F f) {
  // The explicit async policy guarantees a new thread; a deferred call would run `f` on the
  // caller, which may own the mutex. get() waits for the end, so `f` may capture locals by
  // reference.
  return std::async(std::launch::async, f).get();
}

TEST(MutexFileStemTest, KeepsSafeNamesAndEscapesTheRest) {
  const struct {
    std::wstring name;
    std::string stem;
  } cases[] = {
      {kHistory, "Zentrix_History_OnlinePrint_2010_08_25"},
      {L"{3EBDFCE7-1324-4c63-8D33-E6B1C9D2F76F}pz4~Contents", "{3EBDFCE7-1324-4c63-8D33-E6B1C9D2F76F}pz4~Contents"},
      {L"../etc/passwd", "..%2Fetc%2Fpasswd"},
      {L"Global\\Name with space", "Global%5CName%20with%20space"},
      {L"100%", "100%25"},
      {L"\u00fc", "%C3%BC"},
  };
  for (const auto& c : cases) EXPECT_EQ(MutexFileStem(c.name), c.stem);

  // Long names are shortened, and names that differ only at their end stay apart.
  const std::wstring a = std::wstring(300, L'\u00e9') + L"a";
  const std::wstring b = std::wstring(300, L'\u00e9') + L"b";
  EXPECT_LE(MutexFileStem(a).size(), 180u);
  EXPECT_NE(MutexFileStem(a), MutexFileStem(b));
  // The stem must depend on the name alone, because separate handles and processes find each other
  // through the resulting file.
  EXPECT_EQ(MutexFileStem(a), MutexFileStem(a));
}

class NamedMutexTest : public testing::RootedTest {
 protected:
  // Rebuilds the path that the mutex uses for its lock file, so the prefix and suffix here must
  // match it.
  fs::path LockFile(std::wstring_view name) const {
    return KnownFolder(Folder::Runtime) / ("mutex-" + MutexFileStem(name) + ".lock");
  }
};

TEST_F(NamedMutexTest, ExistsWhileSomeHandleHasItOpen) {
  // Starts as true so that the false checked below must have been written by Create.
  bool existed = true;
  auto first = NamedMutex::Create(kHistory, false, &existed);
  ASSERT_TRUE(first);
  EXPECT_FALSE(existed);
  EXPECT_EQ(first->name(), kHistory);
  EXPECT_TRUE(fs::exists(LockFile(kHistory)));

  auto second = NamedMutex::Create(kHistory, false, &existed);
  ASSERT_TRUE(second);
  EXPECT_TRUE(existed);
  EXPECT_TRUE(NamedMutex::Open(kHistory));
  EXPECT_FALSE(NamedMutex::Open(L"SomethingElse"));

  first.reset();
  EXPECT_TRUE(NamedMutex::Open(kHistory)) << "the second handle still has it open";
  second.reset();
  EXPECT_FALSE(NamedMutex::Open(kHistory));
  EXPECT_FALSE(fs::exists(LockFile(kHistory))) << "the last close takes the files away";

  // Once the last handle is closed the name is free, so this Create counts as a first creation
  // again.
  auto again = NamedMutex::Create(kHistory, false, &existed);
  EXPECT_FALSE(existed);
}

TEST_F(NamedMutexTest, FilesLeftByADeadProcessDoNotCountAsExisting) {
  const std::string stem = "mutex-" + MutexFileStem(L"SINGLEINST_MUTEX_2010_0825");
  // Both files are present but no live process has them open. Create must therefore judge
  // existence by actual use and not by the files being there.
  testing::WriteBytes(KnownFolder(Folder::Runtime) / (stem + ".lock"), "");
  testing::WriteBytes(KnownFolder(Folder::Runtime) / (stem + ".users"), "");
  bool existed = true;
  auto mutex = NamedMutex::Create(L"SINGLEINST_MUTEX_2010_0825", true, &existed);
  ASSERT_TRUE(mutex);
  EXPECT_FALSE(existed);
  EXPECT_EQ(OnOtherThread([&] { return mutex->Wait(0); }), WAIT_TIMEOUT) << "created with initial ownership";
  EXPECT_TRUE(mutex->Release());
}

TEST_F(NamedMutexTest, InitialOwnershipOnlyForTheCreator) {
  auto creator = NamedMutex::Create(L"install", true);
  bool existed = false;
  // Asks for initial ownership as well, but the mutex already exists, so the request is ignored
  // and the creator's thread stays the owner.
  auto opener = OnOtherThread([&] { return NamedMutex::Create(L"install", true, &existed); });
  EXPECT_TRUE(existed);
  EXPECT_EQ(OnOtherThread([&] { return opener->Wait(0); }), WAIT_TIMEOUT);
  EXPECT_TRUE(creator->Release());
  // Initial ownership counts as one wait. The first release balanced it, so nothing is left to
  // release.
  EXPECT_FALSE(creator->Release());
}

// Threads of one process exclude each other, whether they share a handle,
// open their own, or use a mutex without a name.
TEST_F(NamedMutexTest, ThreadsExcludeEachOther) {
  enum class Sharing { kOneHandle, kOwnHandles, kUnnamed };
  for (Sharing sharing : {Sharing::kOneHandle, Sharing::kOwnHandles, Sharing::kUnnamed}) {
    SCOPED_TRACE(int(sharing));
    const std::wstring name = sharing == Sharing::kUnnamed ? L"" : L"Mutex_Cnt_UR_Install_20090122";
    auto mine = NamedMutex::Create(name);
    ASSERT_TRUE(mine);
    NamedMutex* theirs = mine.get();
    std::unique_ptr<NamedMutex> own;
    // Only this case opens a second handle to the name. In the other two both threads work through
    // `mine`.
    if (sharing == Sharing::kOwnHandles) theirs = (own = NamedMutex::Create(name)).get();

    ASSERT_EQ(mine->Wait(), WAIT_OBJECT_0);
    EXPECT_EQ(OnOtherThread([&] { return theirs->Wait(30); }), WAIT_TIMEOUT);
    EXPECT_EQ(OnOtherThread([&] { return theirs->Release(); }), false) << "not the owner";

    std::promise<void> release;
    std::atomic<bool> acquired{false};
    // Takes the mutex once it is free and keeps it until the promise is set, which gives the main
    // thread time to see its own wait fail.
    std::thread other([&] {
      if (theirs->Wait(60000) == WAIT_OBJECT_0) acquired = true;
      release.get_future().wait();
      theirs->Release();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(acquired);
    EXPECT_TRUE(mine->Release());
    // Up to 10000 sleeps of 1 ms, so a slow machine gets at least ten seconds before the test
    // fails.
    for (int i = 0; i < 10000 && !acquired; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(acquired);
    EXPECT_EQ(mine->Wait(0), WAIT_TIMEOUT);
    release.set_value();
    other.join();
    EXPECT_EQ(mine->Wait(0), WAIT_OBJECT_0);
    EXPECT_TRUE(mine->Release());
  }
}

TEST_F(NamedMutexTest, OwnerMayWaitAgainAndNeedsMatchingReleases) {
  auto mutex = NamedMutex::Create(kHistory);
  ASSERT_EQ(mutex->Wait(), WAIT_OBJECT_0);
  ASSERT_EQ(mutex->Wait(0), WAIT_OBJECT_0);
  // Three waits through two handles add up to three levels on one mutex. The next two releases
  // leave one level, so another thread is still shut out.
  auto second = NamedMutex::Create(kHistory);  // another handle, same mutex, same owner
  ASSERT_EQ(second->Wait(0), WAIT_OBJECT_0);
  EXPECT_TRUE(mutex->Release());
  EXPECT_TRUE(second->Release());
  EXPECT_EQ(OnOtherThread([&] { return mutex->Wait(0); }), WAIT_TIMEOUT) << "one level still held";
  EXPECT_TRUE(mutex->Release());
  EXPECT_FALSE(mutex->Release());
  EXPECT_EQ(OnOtherThread([&] {
              const uint32_t r = mutex->Wait(0);
              if (r == WAIT_OBJECT_0) mutex->Release();
              return r;
            }),
            WAIT_OBJECT_0);
}

// The thread that wins the mutex may release it and destroy the handle at
// once, while the thread that let it go is still inside Release.
TEST(NamedMutexLifetimeTest, WinnerMayDestroyTheMutexOnceWaitReturns) {
  constexpr int kRounds = 20000;
  std::atomic<NamedMutex*> next{nullptr};
  // Starts as true so that the first round need not wait for a winner.
  std::atomic<bool> taken{true};
  std::atomic<bool> finished{false};
  // Makes each mutex owned by itself, hands it over and releases it.
  std::thread releaser([&] {
    for (int round = 0; round < kRounds; ++round) {
      // Waits until the previous mutex has been deleted. Only one is in flight at a time, so the
      // store into `next` cannot overwrite one that was not collected.
      for (int idle = 0; !taken.load(std::memory_order_acquire);)
        if (++idle > 1000) std::this_thread::yield();
      taken.store(false, std::memory_order_relaxed);
      NamedMutex* mutex = NamedMutex::Create(L"", true).release();
      // Handed over while this thread still owns it, so the winner's Wait can succeed only through
      // the Release that follows.
      next.store(mutex, std::memory_order_release);
      // The winner may delete the mutex before this call returns, so the pointer must not be used
      // after it.
      mutex->Release();
    }
    finished.store(true, std::memory_order_release);
  });
  int won = 0;
  for (int idle = 0;;) {
    // Read before the hand-over: once finished, the last mutex is there to take.
    const bool last = finished.load(std::memory_order_acquire);
    if (NamedMutex* mutex = next.exchange(nullptr, std::memory_order_acq_rel)) {
      if (mutex->Wait(60000) == WAIT_OBJECT_0 && mutex->Release()) ++won;
      delete mutex;
      // Set only after the delete, as this is what lets the releaser start the next round.
      taken.store(true, std::memory_order_release);
      idle = 0;
    } else if (last) {
      break;
    } else if (++idle > 1000) {
      std::this_thread::yield();
    }
  }
  releaser.join();
  EXPECT_EQ(won, kRounds);
}

TEST_F(NamedMutexTest, ClosingTheLastHandleWhileOwningLetsGo) {
  auto mutex = NamedMutex::Create(kHistory);
  ASSERT_EQ(mutex->Wait(), WAIT_OBJECT_0);
  // The owning thread closes the only handle without a Release, and the name must be free for the
  // next thread all the same.
  mutex.reset();
  EXPECT_EQ(OnOtherThread([&] {
              auto other = NamedMutex::Create(kHistory);
              return other->Wait(0);
            }),
            WAIT_OBJECT_0);
}

// While another process holds the mutex our waits time out; when it is
// killed, a waiter acquires the mutex at once.
TEST_F(NamedMutexTest, HolderKilledInAnotherProcessIsAcquiredAtOnce) {
  // Runs once with a time limit and once without, since both kinds of wait must notice the
  // holder's death.
  for (uint32_t waitLimit : {uint32_t(60000), INFINITE}) {
    SCOPED_TRACE(waitLimit);
    testing::PeerProcess holder({"hold-mutex", "Zentrix_History_OnlinePrint_2010_08_25"});
    ASSERT_TRUE(holder.started());
    // Blocks until the peer reports that it owns the mutex; without this the Create below could
    // get there first.
    ASSERT_EQ(holder.ReadLine(), "held");

    bool existed = false;
    // Initial ownership is requested but not given, because the peer's mutex already exists. The
    // 50 ms wait after it confirms that.
    auto mutex = NamedMutex::Create(kHistory, true, &existed);
    ASSERT_TRUE(mutex);
    EXPECT_TRUE(existed);
    EXPECT_EQ(mutex->Wait(50), WAIT_TIMEOUT);

    std::atomic<int64_t> acquiredAt{0};
    std::thread waiter([&] {
      if (mutex->Wait(waitLimit) == WAIT_OBJECT_0) {
        acquiredAt = Clock::now().time_since_epoch().count();
        mutex->Release();
      }
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(acquiredAt, 0);
    // Read before the kill, so the measured delay includes the kill itself.
    const auto killedAt = Clock::now();
    holder.Kill();
    waiter.join();
    ASSERT_NE(acquiredAt, 0);
    // The waiter stored its steady_clock time as a plain tick count to fit an atomic. It is turned
    // back into a time point of the same clock before subtracting.
    const auto delay = Clock::time_point(Clock::duration(acquiredAt.load())) - killedAt;
    // Within a few milliseconds in practice; the bound allows for a loaded machine.
    EXPECT_LT(delay, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(delay).count() << " ms";
    RecordProperty("acquire_after_kill_us",
                   int(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()));
  }
}

}  // namespace
}  // namespace zx

namespace zx {
namespace {

// A program started with the holder's descriptors keeps the mutex owned and
// open after our last handle is gone, until it ends.
TEST_F(NamedMutexTest, AProgramHandedTheHoldKeepsItUntilItEnds) {
  const fs::path fifo = root() / "go";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto mutex = NamedMutex::Create(kHistory);
  ASSERT_EQ(mutex->Wait(), WAIT_OBJECT_0);
  ChildProcess child;
  // The shell takes the argument after the script as $0, here the FIFO's path. Opening it for
  // reading blocks until a writer comes, which keeps the child alive while the hold is checked.
  ASSERT_TRUE(StartProcessKeeping({L"/bin/sh", L"-c", L"read line < \"$0\"", fifo.wstring()}, {},
                                  mutex->HolderDescriptors(), child));
  mutex.reset();  // as if we had ended, without a release
  EXPECT_EQ(OnOtherThread([&] {
              bool existed = false;
              auto other = NamedMutex::Create(kHistory, false, &existed);
              // Both parts matter: the name must still exist, and its ownership must still be out
              // of reach.
              return existed && other->Wait(20) == WAIT_TIMEOUT;
            }),
            true);
  // Opening the FIFO for writing lets the shell's open finish. The newline completes the line, so
  // `read` succeeds and the shell exits with 0.
  std::ofstream(fifo) << "end\n";
  int code = -1;
  ASSERT_TRUE(child.Wait(60s, &code));
  EXPECT_EQ(code, 0);
  // With the child gone, its inherited descriptors are closed, and a new handle can take the
  // mutex.
  EXPECT_EQ(OnOtherThread([&] { return NamedMutex::Create(kHistory)->Wait(60000); }), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace zx

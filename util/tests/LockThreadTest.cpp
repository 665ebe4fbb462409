// Critical sections, their owner and scope lock, the project-engine lock and
// the worker-thread base class.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/NamedEvent.h"
#include "platform/Thread.h"
#include "util/MySimpleThread.h"
#include "util/Pz4Lock.h"

using namespace std::chrono_literals;

namespace {

// True when another thread can enter `section` within `waitMs` (it leaves
// again at once). The caller holds the section at most once. Checks that
// expect entry wait long, so that a loaded machine cannot fail them.
bool OtherThreadCanEnter(CRITICAL_SECTION* section, uint32_t waitMs) {
  auto entered = zx::CreateEvent(L"", true, false);
  std::thread other([&] {
    CLockCri lock(section);
    entered->Set();
  });
  const bool got = entered->Wait(waitMs) == zx::WAIT_OBJECT_0;
  if (!got) {
    // Let it in so that it can end: the caller still holds the section.
    Zen_LeaveCriticalSection(section);
    entered->Wait();
    Zen_EnterCriticalSection(section);
  }
  other.join();
  return got;
}

// ---- Critical sections ----

TEST(LockTest, SectionIsReentrantAndExcludesOtherThreads) {
  CRITICAL_SECTION section{};
  Zen_InitializeCriticalSection(&section);
  Zen_EnterCriticalSection(&section);
  Zen_EnterCriticalSection(&section);  // the holder may enter again
  Zen_LeaveCriticalSection(&section);
  EXPECT_FALSE(OtherThreadCanEnter(&section, 50));  // still held once
  Zen_LeaveCriticalSection(&section);
  EXPECT_TRUE(OtherThreadCanEnter(&section, 10000));
  Zen_DeleteCriticalSection(&section);

  // Null sections are ignored.
  Zen_InitializeCriticalSection(nullptr);
  Zen_EnterCriticalSection(nullptr);
  Zen_LeaveCriticalSection(nullptr);
  Zen_DeleteCriticalSection(nullptr);
}

TEST(LockTest, CreateThreadRunsTheRoutineAndReportsItsHandle) {
  struct Ctx {
    std::shared_ptr<zx::Event> ran = zx::CreateEvent(L"", true, false);
    int seen = 0;
  } ctx;
  HANDLE handle = nullptr;
  EXPECT_EQ(Zen_CreateThread(
                [](void* p) -> uint32_t {
                  auto* c = static_cast<Ctx*>(p);
                  c->seen = 42;
                  c->ran->Set();
                  return 7;
                },
                &ctx, &handle),
            1);
  EXPECT_NE(handle, nullptr);
  ASSERT_EQ(ctx.ran->Wait(10000), zx::WAIT_OBJECT_0);
  EXPECT_EQ(ctx.seen, 42);

  // Nothing to run: success all the same, but no handle.
  handle = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(Zen_CreateThread(nullptr, nullptr, &handle), 1);
  EXPECT_EQ(handle, nullptr);
}

// ---- CMyCri and CLockCri ----

TEST(LockTest, LazySectionIsMadeOnceEvenByConcurrentFirstCalls) {
  for (int round = 0; round < 20; ++round) {
    CMyCri cri;
    std::atomic<bool> go{false};
    std::vector<CRITICAL_SECTION*> got(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        got[i] = cri.GetCri();
      });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<CRITICAL_SECTION*>(got.begin(), got.end()).size(), 1u);
    EXPECT_NE(got[0], nullptr);
    EXPECT_EQ(cri.GetCri(), got[0]);
  }
}

TEST(LockTest, ScopeLockHoldsItsSectionAndANullOneLocksNothing) {
  CMyCri cri;
  {
    CLockCri lock(cri.GetCri());
    { CLockCri again(cri.GetCri()); }  // re-entrant
    EXPECT_FALSE(OtherThreadCanEnter(cri.GetCri(), 50));
  }
  EXPECT_TRUE(OtherThreadCanEnter(cri.GetCri(), 10000));
  { CLockCri nothing(nullptr); }
}

TEST(LockTest, ProjectEngineLockExistsBetweenTheFirstInitAndTheLastUnInit) {
  EXPECT_EQ(CPeOperateCri::GetCri(), nullptr);
  { CLockCri nothing(CPeOperateCri::GetCri()); }
  CPeOperateCri::Init();
  CRITICAL_SECTION* section = CPeOperateCri::GetCri();
  ASSERT_NE(section, nullptr);
  CPeOperateCri::Init();
  CPeOperateCri::UnInit();
  EXPECT_EQ(CPeOperateCri::GetCri(), section);
  {
    CLockCri lock(CPeOperateCri::GetCri());
    EXPECT_FALSE(OtherThreadCanEnter(section, 50));
  }
  CPeOperateCri::UnInit();
  EXPECT_EQ(CPeOperateCri::GetCri(), nullptr);
}

// ---- CMySimpleThread ----

// Loops while asked to run, or (blocking) waits for `release` whatever it is
// asked. Everything Run touches outlives the object.
class Worker : public CMySimpleThread {
 public:
  struct Shared {
    std::shared_ptr<zx::Event> started = zx::CreateEvent(L"", true, false);
    std::shared_ptr<zx::Event> release = zx::CreateEvent(L"", true, false);
    std::shared_ptr<zx::Event> left = zx::CreateEvent(L"", true, false);
    std::atomic<zx::ThreadId> runThread{0};
    std::atomic<int> nice{0};
  };

  Worker(std::shared_ptr<Shared> shared, bool blocking) : shared_(std::move(shared)), blocking_(blocking) {}
  ~Worker() { EndThread(); }

  using CMySimpleThread::BeginThread;
  using CMySimpleThread::EndThread;
  using CMySimpleThread::ThreadTerminate;
  int running() const { return m_bRunning; }
  HANDLE handle() const { return m_hThread; }
  uint32_t id() const { return m_dwThreadID; }

 protected:
  void Run() override {
    // Copied before `started`: a given-up thread outlives the object.
    std::shared_ptr<Shared> shared = shared_;
    const bool blocking = blocking_;
    shared->runThread = zx::CurrentThreadId();
    shared->nice = ::getpriority(PRIO_PROCESS, zx::CurrentThreadId());
    shared->started->Set();
    if (blocking)
      shared->release->Wait();
    else
      while (m_bRunning) shared->release->Wait(1);
    shared->left->Set();
  }

 private:
  std::shared_ptr<Shared> shared_;
  bool blocking_;
};

TEST(SimpleThreadTest, BeginRunsOnANewThreadAndEndStopsAndWaits) {
  auto shared = std::make_shared<Worker::Shared>();
  Worker worker(shared, false);
  EXPECT_EQ(worker.handle(), nullptr);
  EXPECT_EQ(worker.id(), 0u);
  EXPECT_EQ(worker.running(), 0);

  worker.BeginThread(THREAD_PRIORITY_NORMAL);
  EXPECT_EQ(worker.running(), 1);
  EXPECT_NE(worker.handle(), nullptr);
  ASSERT_EQ(shared->started->Wait(10000), zx::WAIT_OBJECT_0);
  EXPECT_EQ(worker.id(), shared->runThread.load());
  EXPECT_NE(worker.id(), zx::CurrentThreadId());

  worker.EndThread();
  EXPECT_EQ(shared->left->Wait(0), zx::WAIT_OBJECT_0);  // Run had returned
  EXPECT_EQ(worker.running(), 0);
  EXPECT_EQ(worker.handle(), nullptr);
  EXPECT_EQ(worker.id(), 0u);
  worker.EndThread();  // idle: nothing

  // Again from idle.
  shared->started->Reset();
  worker.BeginThread(THREAD_PRIORITY_NORMAL);
  ASSERT_EQ(shared->started->Wait(10000), zx::WAIT_OBJECT_0);
  EXPECT_EQ(worker.ThreadTerminate(10000), 0);  // ends within the time
  EXPECT_EQ(worker.handle(), nullptr);
}

TEST(SimpleThreadTest, ThreadThatLeavesRunClearsItsOwnHandle) {
  auto shared = std::make_shared<Worker::Shared>();
  Worker worker(shared, true);
  worker.BeginThread(THREAD_PRIORITY_NORMAL);
  shared->release->Set();
  ASSERT_EQ(shared->left->Wait(10000), zx::WAIT_OBJECT_0);
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (worker.handle() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(worker.handle(), nullptr);
  EXPECT_EQ(worker.id(), 0u);
  EXPECT_EQ(worker.running(), 0);
  worker.EndThread();                       // nothing to do
  EXPECT_EQ(worker.ThreadTerminate(0), 0);  // idle
}

TEST(SimpleThreadTest, TerminateGivesUpOnABlockedThreadWithoutKillingIt) {
  auto shared = std::make_shared<Worker::Shared>();
  auto worker = std::make_unique<Worker>(shared, true);
  worker->BeginThread(THREAD_PRIORITY_NORMAL);
  ASSERT_EQ(shared->started->Wait(10000), zx::WAIT_OBJECT_0);

  EXPECT_EQ(worker->ThreadTerminate(0), 1);
  EXPECT_EQ(worker->handle(), nullptr);
  EXPECT_EQ(worker->id(), 0u);
  EXPECT_EQ(worker->running(), 0);
  EXPECT_EQ(worker->ThreadTerminate(0), 0);

  // The object may go while the given-up thread still runs: when it ends it
  // touches nothing of it.
  worker.reset();
  EXPECT_EQ(shared->left->Wait(0), zx::WAIT_TIMEOUT);
  shared->release->Set();
  EXPECT_EQ(shared->left->Wait(10000), zx::WAIT_OBJECT_0);
}

// Subclasses are never deleted through the base: its destructor is not
// virtual (the four virtual functions keep their slots), so it is not public.
static_assert(!std::is_destructible_v<CMySimpleThread>);

// Run returns at once: the thread frees its own record while BeginThread may
// still be letting it go, and clears the handle that the owner reads meanwhile.
// Several owners at once, so that threads are preempted at every step.
class QuickWorker : public CMySimpleThread {
 public:
  ~QuickWorker() { EndThread(); }
  using CMySimpleThread::BeginThread;
  bool idle() const { return m_hThread == nullptr && m_dwThreadID == 0; }
};

TEST(SimpleThreadTest, ThreadThatEndsAtOnceFreesItsRecordSafely) {
  constexpr int kOwners = 8;
  constexpr int kRounds = 400;
  std::atomic<int> idleAgain{0};
  std::vector<std::thread> owners;
  for (int i = 0; i < kOwners; ++i)
    owners.emplace_back([&] {
      QuickWorker worker;
      for (int round = 0; round < kRounds; ++round) {
        worker.BeginThread(THREAD_PRIORITY_NORMAL);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!worker.idle() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        if (worker.idle()) ++idleAgain;
      }
    });
  for (auto& t : owners) t.join();
  EXPECT_EQ(idleAgain, kOwners * kRounds);
}

TEST(SimpleThreadTest, BelowNormalPriorityLowersTheThread) {
  const int base = ::getpriority(PRIO_PROCESS, 0);
  if (base >= 19) GTEST_SKIP() << "already at the lowest priority";
  auto shared = std::make_shared<Worker::Shared>();
  Worker worker(shared, false);
  worker.BeginThread(THREAD_PRIORITY_LOWEST);
  ASSERT_EQ(shared->started->Wait(10000), zx::WAIT_OBJECT_0);
  EXPECT_GT(shared->nice.load(), base);
  worker.EndThread();

  shared->started->Reset();
  worker.BeginThread(THREAD_PRIORITY_HIGHEST);  // may not be raised: stays
  ASSERT_EQ(shared->started->Wait(10000), zx::WAIT_OBJECT_0);
  EXPECT_EQ(shared->nice.load(), base);
}

}  // namespace

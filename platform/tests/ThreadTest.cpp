/*
 * Checks how SleepFor, Thread and event waits answer a stop request, and when a Thread may be
 * started again. The bodies block on an event or an endless sleep, so the main thread knows what
 * state the worker is in when it asserts. Results come back through atomics, read after the worker
 * has ended.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/NamedEvent.h"
#include "platform/Wait.h"

namespace zx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SleepForTest, EndsOnTimeOrOnStop) {
  EXPECT_EQ(SleepFor(5), WAIT_TIMEOUT);
  StopSource stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  const auto start = Clock::now();
  EXPECT_EQ(SleepFor(INFINITE, stop.get_token()), WAIT_STOPPED);
  // Ten seconds is a loose bound for a stop due after about 20 ms, so a loaded machine still
  // passes.
  EXPECT_LT(Clock::now() - start, 10s);
  stopper.join();
  EXPECT_EQ(SleepFor(60000, stop.get_token()), WAIT_STOPPED);
}

TEST(ThreadTest, StopsCooperativelyAndJoins) {
  auto event = CreateEvent(L"", false, false);
  std::atomic<ThreadId> seen{0};
  std::atomic<bool> sawStop{false};
  {
    Thread worker([&](StopToken stop) {
      seen = CurrentThreadId();
      sawStop = event->Wait(INFINITE, stop) == WAIT_STOPPED;
    });
    EXPECT_NE(worker.Id(), 0u);
    EXPECT_NE(worker.Id(), CurrentThreadId());
    EXPECT_TRUE(worker.Running());
    // Nothing ever sets the event, so only the stop request below can end the body.
    EXPECT_FALSE(worker.Wait(20)) << "the body still waits";
    worker.RequestStop();
    EXPECT_TRUE(worker.Wait(INFINITE));
    EXPECT_FALSE(worker.Running());
    EXPECT_EQ(seen.load(), worker.Id());
  }
  EXPECT_TRUE(sawStop);

  // The destructor stops and joins a body that is still waiting.
  std::atomic<bool> ended{false};
  {
    Thread worker([&](StopToken stop) {
      SleepFor(INFINITE, stop);
      ended = true;
    });
  }
  EXPECT_TRUE(ended);
}

TEST(ThreadTest, StartsAgainOnlyAfterTheBodyReturned) {
  Thread worker;
  EXPECT_EQ(worker.Id(), 0u);
  EXPECT_TRUE(worker.Wait(0));
  auto release = CreateEvent(L"", true, false);
  std::atomic<int> runs{0};
  auto body = [&](StopToken) {
    release->Wait();
    ++runs;
  };
  ASSERT_TRUE(worker.Start(body));
  // The first body is still held by the unset event, so this start is sure to be refused.
  EXPECT_FALSE(worker.Start(body));
  // One Set serves both runs: the event stays signalled, and the second body passes straight
  // through.
  release->Set();
  worker.Join();
  ASSERT_TRUE(worker.Start(body));
  worker.Join();
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace zx

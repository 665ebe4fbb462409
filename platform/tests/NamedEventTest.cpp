#include "platform/NamedEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls `done` for up to `limit`; generous because tests run loaded and under ASan.
template <typename F>
bool Eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(EventTest, AutoResetWakesExactlyOneWaiterPerSet) {
  auto event = CreateEvent(L"", false, false);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (event->Wait(60000) == WAIT_OBJECT_0) ++woken;
    });

  for (int expected = 1; expected <= 3; ++expected) {
    event->Set();
    ASSERT_TRUE(Eventually([&] { return woken == expected; }));
    std::this_thread::sleep_for(50ms);  // nobody else may follow on the same signal
    EXPECT_EQ(woken, expected);
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(event->Wait(0), WAIT_TIMEOUT) << "the signal was taken";
}

TEST(EventTest, ManualResetWakesAllAndStaysSetUntilReset) {
  auto event = CreateEvent(L"", true, false);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (event->Wait(60000) == WAIT_OBJECT_0) ++woken;
    });
  event->Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 4);
  EXPECT_EQ(event->Wait(0), WAIT_OBJECT_0);
  event->Reset();
  EXPECT_EQ(event->Wait(0), WAIT_TIMEOUT);
}

TEST(EventTest, InitialStateAndTimeout) {
  EXPECT_EQ(CreateEvent(L"", false, true)->Wait(0), WAIT_OBJECT_0);
  auto unset = CreateEvent(L"", false, false);
  const auto start = Clock::now();
  EXPECT_EQ(unset->Wait(30), WAIT_TIMEOUT);
  EXPECT_GE(Clock::now() - start, 30ms);
}

TEST(EventTest, NamesLeadToTheSameEventWhileItIsHeld) {
  bool existed = true;
  auto first = CreateEvent(L"httpdownload_event_2009_07_08", false, false, &existed);
  EXPECT_FALSE(existed);
  EXPECT_EQ(first->name(), L"httpdownload_event_2009_07_08");

  // The second creation gets the first object; its own mode and state are ignored.
  auto second = CreateEvent(L"httpdownload_event_2009_07_08", true, true, &existed);
  EXPECT_TRUE(existed);
  EXPECT_EQ(second, first);
  EXPECT_FALSE(second->manualReset());
  EXPECT_EQ(OpenEvent(L"httpdownload_event_2009_07_08"), first);

  // Names are exact; unnamed events are always new.
  EXPECT_EQ(OpenEvent(L"HTTPDOWNLOAD_EVENT_2009_07_08"), nullptr);
  EXPECT_NE(CreateEvent(L"", false, false), CreateEvent(L"", false, false));
  EXPECT_EQ(OpenEvent(L""), nullptr);

  second->Set();
  EXPECT_EQ(first->Wait(0), WAIT_OBJECT_0);

  first.reset();
  second.reset();
  EXPECT_EQ(OpenEvent(L"httpdownload_event_2009_07_08"), nullptr);
  CreateEvent(L"httpdownload_event_2009_07_08", false, false, &existed);
  EXPECT_FALSE(existed);
}

TEST(EventTest, StopInterruptsAWaitPromptly) {
  auto event = CreateEvent(L"", false, false);
  StopSource stop;
  std::atomic<uint32_t> result{0};
  std::atomic<bool> ended{false};
  std::thread waiter([&] {
    result = event->Wait(INFINITE, stop.get_token());
    ended = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ended);
  const auto asked = Clock::now();
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(result, WAIT_STOPPED);
  EXPECT_LT(Clock::now() - asked, 2s);  // immediate in practice; the margin is for loaded machines

  // A stop already requested ends the wait at once; a signal still wins over it.
  EXPECT_EQ(event->Wait(60000, stop.get_token()), WAIT_STOPPED);
  event->Set();
  EXPECT_EQ(event->Wait(60000, stop.get_token()), WAIT_OBJECT_0);
}

// The waiter frees the event as soon as its Wait returns, while the setter may
// still be inside Set: a Set that touched the event after letting the waiter
// through would write to freed memory (the address sanitizer reports it within
// a few dozen rounds). The setter spins for its next event, so that Set and
// Wait meet as closely as the machine allows.
TEST(EventTest, WaiterMayDestroyTheEventOnceWaitReturns) {
  constexpr int kRounds = 100000;
  for (const bool manual : {false, true}) {
    std::atomic<Event*> next{nullptr};
    std::atomic<bool> finished{false};
    std::thread setter([&] {
      for (int idle = 0;;) {
        if (Event* event = next.exchange(nullptr, std::memory_order_acq_rel)) {
          event->Set();
          idle = 0;
        } else if (finished.load(std::memory_order_acquire)) {
          return;
        } else if (++idle > 1000) {
          std::this_thread::yield();  // a loaded machine: give the waiter the core
        }
      }
    });
    int round = 0;
    for (; round < kRounds; ++round) {
      auto* event = new Event(manual, false);
      next.store(event, std::memory_order_release);
      const uint32_t result = event->Wait(60000);
      delete event;
      if (result != WAIT_OBJECT_0) break;
    }
    finished.store(true, std::memory_order_release);
    setter.join();
    EXPECT_EQ(round, kRounds) << (manual ? "manual" : "auto") << "-reset event lost a Set";
  }
}

}  // namespace
}  // namespace zx

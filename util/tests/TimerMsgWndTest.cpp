// The stopwatch, timer objects on the message loop, message windows and
// moving work onto the thread that built a helper.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/Thread.h"
#include "util/MsgWnd.h"
#include "util/Pz4Timer.h"
#include "util/TimeCount.h"

using namespace std::chrono_literals;

namespace {

// Handles this thread's messages until `done` holds or `timeout` passes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  // The deadline is fixed once, so time spent inside handlers counts against it. `done` is tested
  // before the clock: a condition that already holds gives true even with a zero timeout.
  const auto end = std::chrono::steady_clock::now() + timeout;
  zx::Msg msg;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // One message is taken per pass, so `done` is asked again after each dispatch. The sleep is
    // reached only with an empty queue, which keeps a waiting test from spinning.
    if (zx::PeekMessage(&msg, nullptr, 0, 0, zx::PM_REMOVE))
      zx::DispatchMessage(msg);
    else
      std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Handles this thread's messages for `period`.
void PumpFor(std::chrono::milliseconds period) {
  // The condition never holds, so the pump runs to its deadline. Its false result is the expected
  // one and is dropped.
  PumpUntil([] { return false; }, period);
}

// ---- CTimeCount ----

TEST(TimeCountTest, MeasuresMilliseconds) {
  CTimeCount watch;
  watch.Start();
  std::this_thread::sleep_for(20ms);
  const double ms = watch.GetTime();
  // The lower bound leaves 1 ms of slack under the 20 ms sleep; the upper one is loose so that a
  // busy machine does not fail the test.
  EXPECT_GE(ms, 19.0);
  EXPECT_LT(ms, 2000.0);
  watch.Start();
  // Had the second Start not reset the watch, this reading would include the first one and could
  // not be smaller.
  EXPECT_LT(watch.GetTime(), ms);
}

// ---- CPz4Timer ----

class Ticks : public IPz4TimerCbk {
 public:
  void OnTimer(uint32_t id) override {
    // Both vectors grow together, so index i in each describes the same call.
    ids.push_back(id);
    threads.push_back(zx::CurrentThreadId());
  }
  std::vector<uint32_t> ids;
  std::vector<zx::ThreadId> threads;
};

TEST(TimerTest, ThreadTimerKeepsItsIdForTheSameElapseAndFiresOnItsThread) {
  Ticks ticks;
  CPz4Timer timer;
  timer.SetTimerCbk(&ticks);
  int data = 0;
  EXPECT_EQ(timer.GetTimerID(), 0u);
  ASSERT_EQ(timer.Start(10, 0, &data), 1);
  EXPECT_EQ(timer.GetUserAppendData(), &data);
  const uint32_t id = timer.GetTimerID();
  EXPECT_NE(id, 0u);
  // The same elapse of 10 keeps the running timer and its id, but the user data is still replaced,
  // here by null.
  EXPECT_EQ(timer.Start(10, 0, nullptr), 1);
  EXPECT_EQ(timer.GetTimerID(), id);
  EXPECT_EQ(timer.GetUserAppendData(), nullptr);

  // Two ticks rather than one show that the timer repeats.
  ASSERT_TRUE(PumpUntil([&] { return ticks.ids.size() >= 2; }));
  for (size_t i = 0; i < ticks.ids.size(); ++i) {
    EXPECT_EQ(ticks.ids[i], id);
    EXPECT_EQ(ticks.threads[i], zx::CurrentThreadId());
  }

  // Another elapse: a new timer; the old one is gone.
  ASSERT_EQ(timer.Start(20, 0, nullptr), 1);
  const uint32_t second = timer.GetTimerID();
  EXPECT_NE(second, id);
  // Only `ids` is emptied. `threads` keeps its older entries, so the two no longer match by index
  // and the loop below reads `ids` alone.
  ticks.ids.clear();
  ASSERT_TRUE(PumpUntil([&] { return ticks.ids.size() >= 2; }));
  for (uint32_t got : ticks.ids) EXPECT_EQ(got, second);
}

TEST(TimerTest, NoCallAfterStopNullSinkOrDestruction) {
  Ticks ticks;
  CPz4Timer stopped, unhooked;
  // This one is on the heap so that it can be destroyed in mid-test, while the sink it points to
  // still exists.
  auto destroyed = std::make_unique<CPz4Timer>();
  for (CPz4Timer* t : {&stopped, &unhooked, destroyed.get()}) {
    t->SetTimerCbk(&ticks);
    ASSERT_EQ(t->Start(10, 0, nullptr), 1);
  }
  // Let each of them have a WM_TIMER waiting, then end them.
  std::this_thread::sleep_for(30ms);
  stopped.Stop();
  unhooked.SetTimerCbk(nullptr);
  destroyed.reset();
  EXPECT_EQ(stopped.GetTimerID(), 0u);
  EXPECT_EQ(unhooked.GetTimerID(), 0u);
  // 60 ms spans six periods of 10 ms, so a timer still running would be caught as well as a
  // WM_TIMER left in the queue.
  PumpFor(60ms);
  EXPECT_TRUE(ticks.ids.empty());
}

TEST(TimerTest, WindowTimersOfTwoObjectsBothFire) {
  Ticks first, second;
  CPz4Timer a, b;
  a.SetTimerCbk(&first);
  b.SetTimerCbk(&second);
  ASSERT_EQ(a.Start(10, 1, nullptr), 1);
  ASSERT_EQ(b.Start(10, 1, nullptr), 1);
  EXPECT_EQ(a.GetTimerID(), 888888u);  // the only one there when it started
  EXPECT_NE(b.GetTimerID(), a.GetTimerID());
  ASSERT_TRUE(PumpUntil([&] { return first.ids.size() >= 2 && second.ids.size() >= 2; }));
  for (uint32_t id : first.ids) EXPECT_EQ(id, a.GetTimerID());
  for (uint32_t id : second.ids) EXPECT_EQ(id, b.GetTimerID());

  // Starting a running window timer again sets it anew under its own id.
  const uint32_t id = a.GetTimerID();
  // The elapse changes from 10 to 15, which gives a thread timer a new id (see the first timer
  // test); a window timer keeps the one it has.
  ASSERT_EQ(a.Start(15, 1, nullptr), 1);
  EXPECT_EQ(a.GetTimerID(), id);

  // Stopping one leaves the other running.
  a.Stop();
  first.ids.clear();
  second.ids.clear();
  // Three 10 ms ticks of `b` take longer than one 15 ms period of `a`, so a tick from `a` would
  // have had time to arrive.
  ASSERT_TRUE(PumpUntil([&] { return second.ids.size() >= 3; }));
  EXPECT_TRUE(first.ids.empty());

  // A window timer of another thread is that thread's own.
  std::thread other([] {
    // The sink, the timer and the pumping all belong to this thread, because PumpUntil handles
    // only the messages of the thread that calls it.
    Ticks ticks;
    CPz4Timer t;
    t.SetTimerCbk(&ticks);
    ASSERT_EQ(t.Start(10, 1, nullptr), 1);
    EXPECT_EQ(t.GetTimerID(), 888888u);
    ASSERT_TRUE(PumpUntil([&] { return !ticks.ids.empty(); }));
    EXPECT_EQ(ticks.threads[0], zx::CurrentThreadId());
  });
  other.join();
}

// ---- CMsgWnd ----

class Sink : public IMsgWndNotify {
 public:
  // WM_USER + 1 is answered with the sum of its parameters. Any other message gets 99 with
  // `handled` left alone, so a caller that sees 99 would show that the flag had been ignored.
  LRESULT OnMsgWndMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam, BOOL* handled) override {
    seen.push_back(message);
    if (message == zx::WM_USER + 1) {
      *handled = 1;
      return LRESULT(wParam + lParam);
    }
    return 99;  // not handled: ignored
  }
  std::vector<uint32_t> seen;
};

TEST(MsgWndTest, WindowExistsBetweenCreateAndDestroy) {
  CMsgWnd wnd;
  EXPECT_EQ(wnd.MSG_GetHWnd(), nullptr);
  wnd.MSG_Create();
  HWND hwnd = wnd.MSG_GetHWnd();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(zx::GetWindowClassName(hwnd), L"button");
  EXPECT_EQ(zx::GetWindowThreadId(hwnd), zx::CurrentThreadId());
  wnd.MSG_Create();  // attached already: nothing
  EXPECT_EQ(wnd.MSG_GetHWnd(), hwnd);
  wnd.MSG_Destroy();
  EXPECT_EQ(wnd.MSG_GetHWnd(), nullptr);
  EXPECT_FALSE(zx::IsWindow(hwnd));
  // Destroying again with no window attached must do no harm.
  wnd.MSG_Destroy();
}

TEST(MsgWndTest, SinkAnswersWhatItHandlesAndTheClassProcedureTheRest) {
  Sink sink;
  CMsgWnd wnd;
  wnd.MSG_Create();
  HWND hwnd = wnd.MSG_GetHWnd();
  // Without a sink nothing is handled.
  EXPECT_EQ(zx::SendMessage(hwnd, zx::WM_USER + 1, 2, 3), 0);
  wnd.SetNotify(&sink);
  EXPECT_EQ(zx::SendMessage(hwnd, zx::WM_USER + 1, 2, 3), 5);
  EXPECT_EQ(zx::SendMessage(hwnd, zx::WM_USER + 2, 2, 3), 0);
  // An unhandled close reaches the class procedure, which destroys the window.
  zx::SendMessage(hwnd, zx::WM_CLOSE, 0, 0);
  EXPECT_FALSE(zx::IsWindow(hwnd));
  // WM_DESTROY ends the list because the sink stays attached while the window is being destroyed.
  EXPECT_EQ(sink.seen, (std::vector<uint32_t>{zx::WM_USER + 1, zx::WM_USER + 2, zx::WM_CLOSE, zx::WM_DESTROY}));
}

// ---- CPz4ThreadSwithHelper ----

class Switcher : public CPz4ThreadSwithHelper {
 public:
  // Messages outside kFirst to kLast are left unhandled and unrecorded. The parameters are packed
  // into one number, so 1 and 2 become 12, and kLast also ends the message loop with exit code 0.
  LRESULT OnMsgWndMessage(HWND, uint32_t message, WPARAM wParam, LPARAM lParam, BOOL* handled) override {
    if (message < kFirst || message > kLast) return 0;
    *handled = 1;
    handledOn.push_back(zx::CurrentThreadId());
    values.push_back(int(wParam * 10 + lParam));
    if (message == kLast) zx::PostQuitMessage(0);
    return 0;
  }
  using CPz4ThreadSwithHelper::Destroy;

  static constexpr uint32_t kFirst = zx::WM_APP + 100, kLast = zx::WM_APP + 101;
  std::vector<zx::ThreadId> handledOn;
  std::vector<int> values;
};

TEST(ThreadSwitchTest, SendFromAWorkerRunsOnTheConstructingThreadBeforeItReturns) {
  Switcher helper;
  ASSERT_NE(helper.GetMsgWindow4Thread(), nullptr);
  std::atomic<size_t> handledWhenSendReturned{0};
  std::thread worker([&] {
    helper.Thread_SendMessage(Switcher::kFirst, 1, 2);
    // Reading `values` here does not race with the constructing thread: the send has returned, and
    // nothing more is appended until kLast is posted on the next line.
    handledWhenSendReturned = helper.values.size();
    helper.Thread_PostMessage(Switcher::kLast, 3, 4);
  });
  // The loop has to run before the join. Joining first would block the thread that must answer the
  // worker's send, and neither would ever finish.
  EXPECT_EQ(zx::RunMessageLoop(), 0);
  worker.join();
  EXPECT_EQ(handledWhenSendReturned.load(), 1u);
  EXPECT_EQ(helper.values, (std::vector<int>{12, 34}));
  EXPECT_EQ(helper.handledOn, (std::vector<zx::ThreadId>{zx::CurrentThreadId(), zx::CurrentThreadId()}));
}

TEST(ThreadSwitchTest, RemoveAllMsgFromWndDropsWhatWaits) {
  Switcher helper;
  for (int i = 0; i < 3; ++i) helper.Thread_PostMessage(Switcher::kFirst, 0, i);
  helper.RemoveAllMsgFromWnd();
  // This message ends the loop and records 9 * 10 + 9 = 99. Any of the three earlier posts still
  // queued would come ahead of it as 0, 1 or 2.
  helper.Thread_PostMessage(Switcher::kLast, 9, 9);
  EXPECT_EQ(zx::RunMessageLoop(), 0);
  EXPECT_EQ(helper.values, (std::vector<int>{99}));
}

TEST(ThreadSwitchTest, WithoutItsWindowNothingIsSentOrPosted) {
  Switcher helper;
  HWND hwnd = helper.GetMsgWindow4Thread();
  helper.Destroy();
  EXPECT_FALSE(zx::IsWindow(hwnd));
  EXPECT_EQ(helper.GetMsgWindow4Thread(), nullptr);
  helper.Thread_PostMessage(Switcher::kFirst, 1, 1);
  helper.Thread_SendMessage(Switcher::kFirst, 1, 1);
  helper.RemoveAllMsgFromWnd();
  zx::Msg msg;
  // The null window filter also shows messages posted to the thread itself, which is where a post
  // to a null window goes in Win32.
  EXPECT_FALSE(zx::PeekMessage(&msg, nullptr, 0, 0, zx::PM_NOREMOVE));
  EXPECT_TRUE(helper.values.empty());
}

TEST(ThreadSwitchTest, HelperDestroyedOnAnotherThreadHasItsWindowClosedByItsOwner) {
  auto helper = std::make_unique<Switcher>();
  HWND hwnd = helper->GetMsgWindow4Thread();
  // The join completes the destructor on the other thread before the checks below. The window is
  // still there then, and goes only once this thread handles its messages.
  std::thread([&] { helper.reset(); }).join();
  EXPECT_TRUE(zx::IsWindow(hwnd));  // only its own thread may destroy it
  EXPECT_TRUE(PumpUntil([&] { return !zx::IsWindow(hwnd); }));
}

}  // namespace

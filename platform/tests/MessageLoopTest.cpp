/*
 * Runs real message loops on the test thread and on workers, and checks what their windows, timers
 * and watched descriptors deliver. Typically a test makes windows whose procedures record into
 * captured locals, queues posts, sends or timers, runs RunLoopAtMost until a quit ends it, and
 * then compares the record. Queues, windows and timers belong to the thread that made them, so a
 * worker creates its own window and publishes the handle before the main thread uses it. A quit
 * left behind would end a later loop early, so the fixture empties the queue after each test.
 */
#include "platform/MessageLoop.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/NamedEvent.h"
#include "tests/RunLoopAtMost.h"

namespace zx {
namespace {

using testing::RunLoopAtMost;

using namespace std::chrono_literals;

// Drains whatever is queued for this thread, so that the next test starts clean.
void DrainQueue() {
  Msg msg;
  // A null window with the range 0, 0 matches everything queued for the thread, including messages
  // that belong to no window. They are removed without being dispatched.
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// Owns the windows made through MakeWindow and destroys them on the test thread, the only thread
// allowed to do so.
class MessageLoopTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Destroying a window drops its own messages; the drain that follows takes what is left, such
    // as thread messages. A test may already have destroyed one of these windows, and
    // DestroyWindow then just returns false.
    for (Hwnd w : windows_) DestroyWindow(w);
    DrainQueue();
  }
  // The fixture destroys the window after the test's locals are gone, so
  // the test's procedure does not see that WM_DESTROY.
  Hwnd MakeWindow(WindowProc proc, std::wstring_view cls = L"button", std::wstring_view caption = L"") {
    // A test that needs to see WM_DESTROY must call CreateMessageWindow itself and destroy the
    // window before its captured locals end.
    Hwnd w = CreateMessageWindow(cls, caption, [proc](Hwnd h, uint32_t m, uintptr_t wp, intptr_t lp) {
      return m == WM_DESTROY ? 0 : proc(h, m, wp, lp);
    });
    windows_.push_back(w);
    return w;
  }

 private:
  std::vector<Hwnd> windows_;
};

TEST_F(MessageLoopTest, SendFromAWorkerRunsOnTheOwnerThreadAndReturnsTheResult) {
  const ThreadId main = CurrentThreadId();
  std::vector<ThreadId> ranOn;
  Hwnd w = MakeWindow([&](Hwnd, uint32_t msg, uintptr_t wp, intptr_t lp) -> intptr_t {
    if (msg != WM_USER + 5) return 0;
    ranOn.push_back(CurrentThreadId());
    return intptr_t(wp) * 10 + lp;
  });
  EXPECT_EQ(GetWindowThreadId(w), main);

  std::future<intptr_t> worker = std::async(std::launch::async, [&] {
    // Blocks until the main thread's loop has run the procedure, which gives 4 * 10 + 2 = 42.
    const intptr_t result = SendMessage(w, WM_USER + 5, 4, 2);
    PostMessage(w, WM_NULL, 0, 0);
    // Posted only once the result is in hand, so the loop cannot end before the send was answered.
    PostThreadMessage(main, WM_QUIT, 0, 0);
    return result;
  });
  // The loop has to run before worker.get(): the worker's send waits for this thread to handle it,
  // so waiting for the worker first would block both.
  RunLoopAtMost();
  EXPECT_EQ(worker.get(), 42);
  ASSERT_EQ(ranOn.size(), 1u);
  EXPECT_EQ(ranOn[0], main);

  // From the owner thread itself the procedure runs inline.
  EXPECT_EQ(SendMessage(w, WM_USER + 5, 1, 1), 11);
  EXPECT_EQ(ranOn.size(), 2u);
}

TEST_F(MessageLoopTest, PostsArriveInOrderAndQuitEndsTheLoopWithItsCode) {
  std::vector<uintptr_t> seen;
  Hwnd w = MakeWindow([&](Hwnd, uint32_t msg, uintptr_t wp, intptr_t) -> intptr_t {
    if (msg == WM_USER) seen.push_back(wp);
    if (msg == WM_USER + 1) PostQuitMessage(int(wp));
    return 0;
  });
  std::thread poster([&] {
    for (uintptr_t i = 0; i < 200; ++i) ASSERT_TRUE(PostMessage(w, WM_USER, i, 0));
  });
  // After the join all 200 posts are queued, so the quit requested next is certain to come behind
  // them.
  poster.join();
  PostQuitMessage(3);  // a quit waits until the posted messages ahead of it are handled
  EXPECT_EQ(RunLoopAtMost(), 3);
  ASSERT_EQ(seen.size(), 200u);
  for (uintptr_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);

  // As an unsigned value -5 wraps to a huge number; int(wp) in the procedure brings it back to -5,
  // which shows that negative exit codes survive.
  PostMessage(w, WM_USER + 1, uintptr_t(-5), 0);
  EXPECT_EQ(RunLoopAtMost(), -5);
}

// The WM_USER handler runs a second loop inside the first. That inner loop takes the WM_USER + 1
// already queued and ends with 2; the handler then posts WM_USER + 2, which the outer loop handles
// before ending with 9.
TEST_F(MessageLoopTest, NestedLoopEndsOnItsOwnQuit) {
  std::vector<std::string> trace;
  // Declared ahead of the procedure because the procedure posts to this window through a reference
  // to the variable.
  Hwnd w = nullptr;
  w = MakeWindow([&](Hwnd, uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    switch (msg) {
      case WM_USER:
        trace.push_back("enter");
        // The loop runs while the argument is being built, so "in inner" enters the trace before
        // "inner 2".
        trace.push_back("inner " + std::to_string(RunMessageLoop()));
        PostMessage(w, WM_USER + 2, 0, 0);
        return 0;
      case WM_USER + 1:
        trace.push_back("in inner");
        // The inner loop must use up this quit. If it stayed pending, the outer loop would end
        // with 2 and never reach "outer again".
        PostQuitMessage(2);
        return 0;
      case WM_USER + 2:
        trace.push_back("outer again");
        PostQuitMessage(9);
        return 0;
    }
    return 0;
  });
  PostMessage(w, WM_USER, 0, 0);
  PostMessage(w, WM_USER + 1, 0, 0);
  EXPECT_EQ(RunLoopAtMost(), 9);
  EXPECT_EQ(trace, (std::vector<std::string>{"enter", "in inner", "inner 2", "outer again"}));
}

TEST_F(MessageLoopTest, ThreadTimerFiresRepeatedlyUntilKilled) {
  int fired = 0;
  std::atomic<int> afterKill{0};
  // A null window makes a thread timer. The returned id identifies it from then on, not the 0
  // passed in.
  const uintptr_t id = SetTimer(nullptr, 0, 10, [&](Hwnd hwnd, uint32_t msg, uintptr_t timerId, uint32_t) {
    EXPECT_EQ(hwnd, nullptr);
    EXPECT_EQ(msg, WM_TIMER);
    // `fired` stops at 3, so a tick after the kill shows up in afterKill instead of hiding in a
    // larger count.
    if (fired == 3) {
      ++afterKill;
      return;
    }
    if (++fired == 3) {
      EXPECT_TRUE(KillTimer(nullptr, timerId));
      // Wait a few periods to see that nothing follows the kill.
      SetTimer(nullptr, 0, 80, [](Hwnd, uint32_t, uintptr_t id, uint32_t) {
        // This `id` is the 80 ms timer's own and hides the outer one. Killing it here makes it
        // fire once, after about eight periods of the timer under test.
        KillTimer(nullptr, id);
        PostQuitMessage(0);
      });
    }
  });
  ASSERT_NE(id, 0u);
  EXPECT_EQ(RunLoopAtMost(), 0);
  EXPECT_EQ(fired, 3);
  EXPECT_EQ(afterKill, 0);
  // The callback already killed this timer, so a second kill finds nothing.
  EXPECT_FALSE(KillTimer(nullptr, id));
}

TEST_F(MessageLoopTest, ThreadTimerWithoutProcedureComesAsAMessage) {
  const uintptr_t id = SetTimer(nullptr, 0, 10);
  const uintptr_t other = SetTimer(nullptr, 0, 10);
  EXPECT_NE(id, other) << "thread timers get ids of their own";
  EXPECT_EQ(SetTimer(nullptr, id, 15), id) << "an existing thread timer's id replaces it";
  // With `other` gone, the message fetched next can only be the one for `id`.
  KillTimer(nullptr, other);
  Msg msg;
  ASSERT_EQ(GetMessage(&msg), 1);
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.wParam, id);
  // The kill falls between fetching the message and dispatching it, so DispatchMessage gets a
  // message whose timer no longer exists.
  EXPECT_TRUE(KillTimer(nullptr, id));
  EXPECT_EQ(DispatchMessage(msg), 0) << "a killed timer's message goes nowhere";
}

TEST_F(MessageLoopTest, TimersOfTwoWindowsWithTheSameIdKeepApart) {
  int firstCount = 0, secondCount = 0;
  Hwnd first = nullptr;
  Hwnd second = nullptr;
  // Both windows share this procedure and the same timer id, so only the window handle tells the
  // ticks apart.
  auto proc = [&](Hwnd hwnd, uint32_t msg, uintptr_t id, intptr_t) -> intptr_t {
    if (msg != WM_TIMER || id != 888888) return 0;
    // The first timer dies on its third tick while the second runs on to its eighth. A tick that
    // still reached the first window in those five further periods would push firstCount past 3.
    if (hwnd == first && ++firstCount == 3) KillTimer(first, 888888);
    if (hwnd == second && ++secondCount == 8) PostQuitMessage(0);
    return 0;
  };
  first = MakeWindow(proc);
  second = MakeWindow(proc);
  ASSERT_EQ(SetTimer(first, 888888, 10), 888888u);
  ASSERT_EQ(SetTimer(second, 888888, 10), 888888u);
  EXPECT_EQ(RunLoopAtMost(), 0);
  EXPECT_EQ(firstCount, 3) << "killing the first window's timer left it alone";
  EXPECT_EQ(secondCount, 8) << "the second window's timer was not disturbed by the first's kill";
  EXPECT_TRUE(KillTimer(second, 888888));
}

TEST_F(MessageLoopTest, SettingTheSameWindowTimerAgainReplacesIt) {
  int oldCalls = 0, newCalls = 0;
  Hwnd w = MakeWindow(DefWindowProc);
  SetTimer(w, 7, 10, [&](Hwnd, uint32_t, uintptr_t, uint32_t) { ++oldCalls; });
  // Same window and same id, so this call replaces the earlier timer together with its callback;
  // oldCalls staying 0 proves it.
  SetTimer(w, 7, 10, [&](Hwnd hwnd, uint32_t, uintptr_t id, uint32_t) {
    EXPECT_EQ(hwnd, w);
    EXPECT_EQ(id, 7u);
    if (++newCalls == 3) PostQuitMessage(0);
  });
  EXPECT_EQ(RunLoopAtMost(), 0);
  EXPECT_EQ(oldCalls, 0);
  EXPECT_EQ(newCalls, 3);

  // Only the owner thread may set or kill a window's timer.
  EXPECT_EQ(std::async(std::launch::async, [&] { return SetTimer(w, 8, 10); }).get(), 0u);
  // The refused kill must leave the timer running, which the owner's successful kill on the next
  // line confirms.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return KillTimer(w, 7); }).get());
  EXPECT_TRUE(KillTimer(w, 7));
}

TEST_F(MessageLoopTest, ASendAnsweredBySendingBackDoesNotDeadlock) {
  // The worker's procedure answers by sending to the main thread's window
  // while the main thread is itself waiting for that answer.
  Hwnd mainWindow = MakeWindow([](Hwnd, uint32_t msg, uintptr_t wp, intptr_t) -> intptr_t {
    // Runs on the main thread while that thread is blocked in its own SendMessage, so a waiting
    // sender has to keep answering incoming sends.
    return msg == WM_USER ? intptr_t(wp) + 1 : 0;
  });
  auto ready = CreateEvent(L"", true, false);
  std::atomic<Hwnd> workerWindow{nullptr};
  std::thread worker([&] {
    Hwnd mine = CreateMessageWindow(L"button", L"", [&](Hwnd, uint32_t msg, uintptr_t wp, intptr_t) -> intptr_t {
      return msg == WM_USER + 1 ? SendMessage(mainWindow, WM_USER, wp * 2, 0) : 0;
    });
    // The handle is stored before the event is set, so the main thread never reads a null window
    // once its wait succeeds.
    workerWindow = mine;
    ready->Set();
    RunLoopAtMost();
    DestroyWindow(mine);
  });
  ASSERT_EQ(ready->Wait(20000), WAIT_OBJECT_0);
  // The 5 goes to the worker, which sends back 5 * 2 = 10; the main window adds 1 and the worker
  // returns that 11 as its answer.
  EXPECT_EQ(SendMessage(workerWindow, WM_USER + 1, 5, 0), 11);
  PostThreadMessage(GetWindowThreadId(workerWindow), WM_QUIT, 0, 0);
  worker.join();
}

TEST_F(MessageLoopTest, SimultaneousSendsBetweenTwoThreadsComplete) {
  auto ready = CreateEvent(L"", true, false);
  auto go = CreateEvent(L"", true, false);
  const ThreadId main = CurrentThreadId();
  std::atomic<Hwnd> workerWindow{nullptr};
  Hwnd mainWindow = MakeWindow([](Hwnd, uint32_t msg, uintptr_t wp, intptr_t) -> intptr_t {
    return msg == WM_USER ? intptr_t(wp) + 100 : 0;
  });
  std::future<intptr_t> worker = std::async(std::launch::async, [&] {
    Hwnd mine = CreateMessageWindow(L"button", L"", [](Hwnd, uint32_t msg, uintptr_t wp, intptr_t) -> intptr_t {
      return msg == WM_USER ? intptr_t(wp) + 200 : 0;
    });
    workerWindow = mine;
    ready->Set();
    // Holds the worker until the main thread is about to send, so that the two sends cross as
    // nearly as possible.
    go->Wait(20000);
    const intptr_t r = SendMessage(mainWindow, WM_USER, 1, 0);
    // Sent after the worker has its answer, 1 + 100 = 101, so the main thread keeps pumping for as
    // long as it is needed.
    PostThreadMessage(main, WM_QUIT, 0, 0);
    // The main thread's send may still be waiting here. Destroying the window without pumping
    // first would make that send give 0 instead of 2 + 200 = 202.
    RunLoopAtMost();  // until the main thread is done with us
    DestroyWindow(mine);
    return r;
  });
  ASSERT_EQ(ready->Wait(20000), WAIT_OBJECT_0);
  go->Set();
  EXPECT_EQ(SendMessage(workerWindow, WM_USER, 2, 0), 202);
  EXPECT_EQ(RunLoopAtMost(), 0) << "the worker's send may still need us";
  PostThreadMessage(GetWindowThreadId(workerWindow), WM_QUIT, 0, 0);
  EXPECT_EQ(worker.get(), 101);
}

TEST_F(MessageLoopTest, DestroyingAWindowDropsItsMessagesAndTimers) {
  std::vector<uint32_t> seen;
  // Made without MakeWindow, whose wrapper would swallow the WM_DESTROY this test looks for.
  Hwnd w = CreateMessageWindow(L"button", L"", [&](Hwnd, uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    seen.push_back(msg);
    return 0;
  });
  Hwnd other = MakeWindow([&](Hwnd, uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    if (msg == WM_USER + 1) PostQuitMessage(0);
    return 0;
  });
  PostMessage(w, WM_USER, 0, 0);
  SetTimer(w, 1, 10);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_TRUE(DestroyWindow(w));
  // The posted WM_USER was still queued and is dropped, while WM_DESTROY reaches the procedure
  // before DestroyWindow returns.
  EXPECT_EQ(seen, std::vector<uint32_t>{WM_DESTROY});
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(DestroyWindow(w));
  EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
  EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), 0);
  EXPECT_FALSE(KillTimer(w, 1));

  // Let a few timer periods pass: nothing more reaches the destroyed window.
  SetTimer(other, 2, 60, [&](Hwnd, uint32_t, uintptr_t, uint32_t) { PostMessage(other, WM_USER + 1, 0, 0); });
  // The 60 ms timer spans about six periods of the destroyed window's 10 ms timer, time enough for
  // a stray tick to appear in `seen`.
  EXPECT_EQ(RunLoopAtMost(), 0);
  EXPECT_EQ(seen, std::vector<uint32_t>{WM_DESTROY});
  KillTimer(other, 2);
}

TEST_F(MessageLoopTest, OnlyTheOwnerThreadDestroysAWindow) {
  Hwnd w = MakeWindow(DefWindowProc);
  // The refusal comes back as false and leaves the window alive.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return DestroyWindow(w); }).get());
  EXPECT_TRUE(IsWindow(w));
  // DefWindowProc closes on WM_CLOSE.
  SendMessage(w, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(MessageLoopTest, SendToAWindowDestroyedWhileTheSendWaitsGivesZero) {
  Hwnd w = MakeWindow(
      [](Hwnd, uint32_t msg, uintptr_t, intptr_t) -> intptr_t { return msg == WM_USER ? 77 : 0; });
  std::future<std::pair<bool, intptr_t>> worker = std::async(std::launch::async, [&] {
    intptr_t result = -1;
    // With no time limit, only an answer or the end of the window can finish this call. `result`
    // starts at -1, so the 0 seen later was written by the call.
    const bool ok = SendMessageTimeout(w, WM_USER, 0, 0, INFINITE, &result);
    return std::make_pair(ok, result);
  });
  // The send waits in this thread's queue, not yet handled.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (PendingSendCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(PendingSendCount(), 1u);
  // Nothing before this may pump or peek on this thread: that would answer the waiting send with
  // 77 instead of leaving it to be cancelled.
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_EQ(PendingSendCount(), 0u);
  const auto [ok, result] = worker.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(result, 0);
}

TEST_F(MessageLoopTest, SendWithTimeoutGivesUpOnAThreadThatDoesNotAnswer) {
  auto release = CreateEvent(L"", true, false);
  std::atomic<Hwnd> busy{nullptr};
  std::atomic<int> handled{0};
  std::thread owner([&] {
    busy = CreateMessageWindow(L"button", L"", [&](Hwnd, uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
      if (msg == WM_USER) ++handled;
      return 5;
    });
    // Blocking on the event keeps this thread from handling messages, which is what lets the 30 ms
    // send run out.
    release->Wait(20000);  // not pumping messages
    Msg msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // handles the late send
  });
  while (!busy) std::this_thread::sleep_for(1ms);
  intptr_t result = -1;
  // The time limit ends only the sender's wait. The call fails and sets the result to 0, not to
  // the procedure's 5, but the message stays with the owner thread.
  EXPECT_FALSE(SendMessageTimeout(busy, WM_USER, 0, 0, 30, &result));
  EXPECT_EQ(result, 0);
  release->Set();
  // The owner peeks once before it ends, so after the join the late send has been handled.
  owner.join();
  EXPECT_EQ(handled, 1) << "the message given up on is still handled later";
  EXPECT_FALSE(IsWindow(busy)) << "a thread's windows end with it";
}

TEST_F(MessageLoopTest, RemovedMessagesAreNotHandled) {
  std::vector<uint32_t> seen;
  Hwnd a = MakeWindow([&](Hwnd, uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    seen.push_back(msg);
    return 0;
  });
  Hwnd b = MakeWindow([&](Hwnd, uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    // The offset of 1000 marks messages that reached `b`, since both windows record into one list.
    seen.push_back(msg + 1000);
    return 0;
  });
  for (uint32_t m : {WM_USER, WM_USER + 1, WM_USER + 2}) PostMessage(a, m, 0, 0);
  PostMessage(b, WM_USER, 0, 0);
  PostMessage(a, WM_APP, 0, 0);
  // Both ends of the range count, so WM_USER and WM_USER + 1 go. The WM_USER waiting for `b` is
  // untouched.
  EXPECT_EQ(RemovePendingMessages(a, WM_USER, WM_USER + 1), 2u);
  EXPECT_EQ(RemovePendingMessages(a, WM_USER, WM_USER + 1), 0u);
  Msg msg;
  ASSERT_TRUE(PeekMessage(&msg, a, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 2);
  // The peek did not remove WM_USER + 2, so that message and WM_APP are the two left for `a`.
  EXPECT_EQ(RemovePendingMessages(a), 2u);
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(msg);
  EXPECT_EQ(seen, std::vector<uint32_t>{WM_USER + 1000});
}

TEST_F(MessageLoopTest, ThreadMessagesNeedAThreadWithAQueue) {
  auto ready = CreateEvent(L"", true, false);
  std::atomic<ThreadId> id{0};
  std::future<Msg> worker = std::async(std::launch::async, [&] {
    // Stored before the event is set, so the main thread has a valid id when it posts.
    id = CurrentThreadId();
    Msg msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    ready->Set();
    GetMessage(&msg);
    return msg;
  });
  ASSERT_EQ(ready->Wait(20000), WAIT_OBJECT_0);
  EXPECT_TRUE(PostThreadMessage(id, WM_APP + 3, 9, -9));
  const Msg msg = worker.get();
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.message, WM_APP + 3);
  EXPECT_EQ(msg.wParam, 9u);
  EXPECT_EQ(msg.lParam, -9);
  EXPECT_FALSE(PostThreadMessage(id, WM_APP, 0, 0)) << "the thread has ended";

  std::thread plain([] {});
  plain.join();
  EXPECT_FALSE(PostThreadMessage(0, WM_APP, 0, 0));
}

TEST_F(MessageLoopTest, FiltersPickMessagesByWindowAndRange) {
  Hwnd a = MakeWindow(DefWindowProc);
  Hwnd b = MakeWindow(DefWindowProc);
  PostMessage(a, WM_USER, 1, 0);
  PostMessage(b, WM_USER, 2, 0);
  PostMessage(a, WM_APP, 3, 0);
  PostMessage(nullptr, WM_USER, 4, 0);
  Msg msg;
  ASSERT_TRUE(PeekMessage(&msg, b, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  // Takes message 3 although message 1 for the same window is older: the range filter skips what
  // does not match and leaves it queued.
  ASSERT_TRUE(PeekMessage(&msg, a, WM_APP, WM_APP, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessage(&msg, b, 0, 0, PM_REMOVE));
  // A null window accepts every window, so the oldest WM_USER comes first. That is message 1,
  // ahead of the thread message 4.
  ASSERT_EQ(GetMessage(&msg, nullptr, WM_USER, WM_USER), 1);
  EXPECT_EQ(msg.wParam, 1u);
  ASSERT_EQ(GetMessage(&msg), 1);
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.wParam, 4u);
  // A missing Msg gives -1, not 0. Since 0 means quit, a loop that only tests for nonzero would
  // carry on after this error.
  EXPECT_EQ(GetMessage(nullptr), -1);
}

}  // namespace
}  // namespace zx

namespace zx {
namespace {

// A watched descriptor's input is read inside the loop, in order with posts,
// and a writer on another thread wakes a loop that is waiting.
TEST(DescriptorWatchTest, ReadableDescriptorWakesTheLoopAndKeepsPostOrder) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::vector<int> seen;
  // There is no fixture here, so the test itself must remove the watch and destroy the window
  // while `seen` still exists.
  Hwnd w = CreateMessageWindow(L"watch", L"", [&](Hwnd, uint32_t m, uintptr_t wp, intptr_t) -> intptr_t {
    if (m == WM_USER) {
      seen.push_back(int(wp));
      if (wp == 2) PostQuitMessage(7);
    }
    return 0;
  });
  ASSERT_TRUE(WatchDescriptor(p[0], [&] {
    pollfd pfd{p[0], POLLIN, 0};
    // Polling with no wait before each one-byte read empties the pipe without blocking. A read on
    // an empty pipe would stall the loop, because the write end stays open.
    while (::poll(&pfd, 1, 0) > 0) {
      char c;
      if (::read(p[0], &c, 1) != 1) break;
      // Turns the digit into its number, '2' - '0' = 2, and posts it, so the input joins the same
      // queue as other messages.
      PostMessage(w, WM_USER, uintptr_t(c - '0'), 0);
    }
  }));
  // Queued before the writer thread exists, so 0 has to come out ahead of 1 and 2.
  PostMessage(w, WM_USER, 0, 0);
  std::thread writer([&] { [[maybe_unused]] auto r = ::write(p[1], "12", 2); });
  const int code = RunLoopAtMost();
  writer.join();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  // Unwatching comes before the close, so the loop never watches a closed descriptor or one whose
  // number has been reused.
  EXPECT_TRUE(UnwatchDescriptor(p[0]));
  EXPECT_FALSE(UnwatchDescriptor(p[0]));
  DestroyWindow(w);
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
}  // namespace zx

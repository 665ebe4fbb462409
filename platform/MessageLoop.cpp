/*
 * Runs window messages within one process: each thread has a Queue of posted messages, sent
 * messages and timers, and the Registry leads from a window handle to its thread's queue. Retrieve
 * serves GetMessage and PeekMessage, and DispatchMessage passes a result to the window's
 * procedure. A send to another thread is queued, and its sender handles sends to itself while it
 * waits. Sends, posts and IsWindow checks for handles not found here go to the detail::Remote
 * functions. Whoever needs both locks takes the registry's first, and window procedures and
 * callbacks run outside both.
 */
#include "platform/MessageLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/Clock.h"
#include "MessageLoopInternal.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"

namespace zx {
namespace {

using Clock = std::chrono::steady_clock;

// A message on its way to a window of another thread (or process). `done`
// runs exactly once.
struct SentMessage {
  Hwnd hwnd;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  std::function<void(bool, intptr_t)> done;
  std::shared_ptr<void> keep;

  void Finish(bool handled, intptr_t result) {
    // Taking `done` out first makes a second Finish do nothing, even one called from within
    // `done`.
    if (auto d = std::exchange(done, nullptr)) d(handled, result);
    keep.reset();
  }
};
using SentPtr = std::shared_ptr<SentMessage>;

struct Timer {
  Hwnd hwnd;
  uintptr_t id;
  std::chrono::milliseconds period;
  Clock::time_point due;
  TimerProc proc;
  intptr_t serial;  // tells a WM_TIMER of this timer from one of a replaced or killed one
};

// One thread's queue. Posted and sent messages arrive from any thread under
// `mu`; timers are set and fired by the owner thread only (also under `mu`).
// `wake` is an eventfd that every arrival bumps, so that the owner can wait
// for messages and a socket in one poll.
struct Queue {
  ThreadId tid = 0;
  UniqueFd wake;
  std::mutex mu;
  std::deque<Msg> posted;
  std::deque<SentPtr> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  bool dead = false;  // the thread has ended
  // Descriptor watches: the owner thread's alone, so not under `mu`.
  std::vector<std::pair<int, std::shared_ptr<std::function<void()>>>> watches;

  // Bumps the eventfd's counter. Several wakes before a read add up to one wake-up, and a write
  // refused on a full counter loses nothing, as the descriptor is readable already.
  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wake.get(), &one, sizeof one);
  }
  // One read sets the whole counter back to 0. The descriptor does not block, so a read with
  // nothing there just fails.
  void Drain() {
    uint64_t value;
    [[maybe_unused]] ssize_t r = ::read(wake.get(), &value, sizeof value);
  }
};

struct Window {
  Hwnd hwnd;
  std::shared_ptr<Queue> queue;
  std::wstring className, caption;
  WindowProc proc;  // fixed at creation; callers keep a reference while it runs
  // Set once, under the registry lock; from then on the window takes no new properties and
  // searches skip it, while its messages still arrive.
  bool destroying = false;
  // Named values by folded name: (value, may other processes match it). Under the registry lock.
  std::map<std::wstring, std::pair<intptr_t, bool>> properties;
};

// Every window and queue of the process. Lock order: registry, then a queue.
struct Registry {
  std::mutex mu;
  std::unordered_map<Hwnd, std::shared_ptr<Window>> windows;
  std::unordered_map<ThreadId, std::weak_ptr<Queue>> queues;
  uintptr_t nextHandle = 0x10000;
  uintptr_t nextThreadTimer = 0x1000000;
  intptr_t nextTimerSerial = 1;
};

Registry& Reg() {
  static auto* registry = new Registry;  // used by threads ending after main
  return *registry;
}

void EndQueue(const std::shared_ptr<Queue>& q);

// The calling thread's queue, made on first use and ended with the thread.
struct QueueOwner {
  std::shared_ptr<Queue> queue;
  ~QueueOwner() {
    if (queue) EndQueue(queue);
  }
};
thread_local QueueOwner tlsQueue;

Queue& CurrentQueue() {
  if (!tlsQueue.queue) {
    auto q = std::make_shared<Queue>();
    q->tid = CurrentThreadId();
    q->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    Registry& reg = Reg();
    std::lock_guard lock(reg.mu);
    reg.queues[q->tid] = q;
    tlsQueue.queue = std::move(q);
  }
  return *tlsQueue.queue;
}

// The window of this process, or null.
std::shared_ptr<Window> LookUp(Hwnd hwnd) {
  Registry& reg = Reg();
  std::lock_guard lock(reg.mu);
  auto it = reg.windows.find(hwnd);
  return it == reg.windows.end() ? nullptr : it->second;
}

// Reads tlsQueue directly, so a thread without a queue does not get one just by asking; its null
// matches no window.
bool OwnedHere(const Window& w) { return w.queue.get() == tlsQueue.queue.get(); }

// Both bounds 0 mean every message; otherwise both ends count, so 5 to 7 takes 5, 6 and 7.
bool InRange(uint32_t message, uint32_t first, uint32_t last) {
  return (first == 0 && last == 0) || (message >= first && message <= last);
}

bool Matches(const Msg& m, Hwnd filter, uint32_t first, uint32_t last) {
  return (!filter || m.hwnd == filter) && InRange(m.message, first, last);
}

// Takes the window's queued traffic away; the sends among it are answered
// with "not handled" by the caller, outside every lock.
std::vector<SentPtr> PurgeWindow(Queue& q, Hwnd hwnd) {
  std::vector<SentPtr> orphans;
  std::lock_guard lock(q.mu);
  std::erase_if(q.posted, [&](const Msg& m) { return m.hwnd == hwnd; });
  for (auto it = q.sent.begin(); it != q.sent.end();) {
    if ((*it)->hwnd == hwnd) {
      orphans.push_back(std::move(*it));
      it = q.sent.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
  return orphans;
}

// Runs as the thread ends. Its windows go without a WM_DESTROY, waiting senders get "not handled",
// and `dead` turns away later arrivals.
void EndQueue(const std::shared_ptr<Queue>& q) {
  std::vector<std::shared_ptr<Window>> gone;
  Registry& reg = Reg();
  {
    std::lock_guard lock(reg.mu);
    // A new thread may have got the same id and registered its own queue already; only this
    // queue's own entry is removed.
    if (auto it = reg.queues.find(q->tid); it != reg.queues.end() && it->second.lock() == q)
      reg.queues.erase(it);
    for (auto it = reg.windows.begin(); it != reg.windows.end();) {
      if (it->second->queue == q) {
        gone.push_back(it->second);
        it = reg.windows.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::deque<SentPtr> orphans;
  {
    std::lock_guard lock(q->mu);
    q->dead = true;
    orphans.swap(q->sent);
    q->posted.clear();
    q->timers.clear();
  }
  for (auto& s : orphans) s->Finish(false, 0);
  for (auto& w : gone) detail::OnWindowGone(w->hwnd);
}

// Adds a send to the owner's queue; false when the window or thread is gone.
bool Enqueue(Hwnd hwnd, const SentPtr& sent) {
  std::shared_ptr<Queue> q;
  {
    Registry& reg = Reg();
    std::lock_guard lock(reg.mu);
    auto it = reg.windows.find(hwnd);
    if (it == reg.windows.end()) return false;
    q = it->second->queue;
    std::lock_guard qlock(q->mu);
    if (q->dead) return false;
    q->sent.push_back(sent);
  }
  // The push comes before the wake: the owner reads the eventfd and then looks at the queue again,
  // so it cannot miss the message.
  q->Wake();
  return true;
}

// Handles the oldest message sent to this thread's windows; false when none
// is waiting.
bool HandleOneSent(Queue& q) {
  SentPtr s;
  {
    std::lock_guard lock(q.mu);
    if (q.sent.empty()) return false;
    // Taken off before the procedure runs, so that a nested wait inside it goes on with the next
    // send.
    s = std::move(q.sent.front());
    q.sent.pop_front();
  }
  // Answers "not handled" also when the procedure throws, so that the sender
  // never waits for good.
  struct Answer {
    SentPtr s;
    bool handled = false;
    intptr_t result = 0;
    ~Answer() { s->Finish(handled, result); }
  } answer{s};
  auto w = LookUp(s->hwnd);
  // The window may have gone after the send was queued; `answer` then reports "not handled".
  if (!w || w->queue.get() != &q) return true;
  answer.result = w->proc(s->hwnd, s->message, s->wParam, s->lParam);
  answer.handled = true;
  return true;
}

void HandleAllSent(Queue& q) {
  while (HandleOneSent(q)) {
  }
}

// Waits for the queue's eventfd and, when given, another descriptor.
// Returns the other descriptor's revents (0 when it was not ready).
// With `watched`, the thread's watched descriptors wake it too.
short WaitWake(Queue& q, int fd, short events, Clock::time_point deadline, bool forever, bool watched = false) {
  // The order matters: the queue's eventfd is entry 0 and `fd`, when given, entry 1, which the
  // return value reads; watches come after.
  std::vector<pollfd> fds = {{q.wake.get(), POLLIN, 0}};
  if (fd >= 0) fds.push_back({fd, events, 0});
  if (watched)
    for (auto& w : q.watches) fds.push_back({w.first, POLLIN, 0});
  int timeout = -1;
  if (!forever) {
    // Rounded up, since 0.4 ms left would become 0 and the caller would spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // At most 2^30 ms, about 12 days, fits poll's int; callers loop, so a longer wait starts
    // again.
    timeout = int(std::clamp<int64_t>(left, 0, 1 << 30));
  }
  const int r = ::poll(fds.data(), fds.size(), timeout);
  if (r > 0 && (fds[0].revents & POLLIN)) q.Drain();
  return r > 0 && fd >= 0 ? fds[1].revents : 0;
}

// Lets every watch read what has arrived; a callback may unwatch.
void RunWatches(Queue& q) {
  if (q.watches.empty()) return;
  // All watches run, whichever descriptor is ready, so each must cope with nothing to read. The
  // copy holds the functions, so a callback can change q.watches or replace itself while it runs.
  auto copy = q.watches;
  for (auto& [fd, proc] : copy) (*proc)();
}

// The heart of GetMessage and PeekMessage: sent messages are handled on the
// way; then posted messages, then quit, then due timers, in that order.
bool Retrieve(Msg* out, Hwnd filter, uint32_t first, uint32_t last, bool remove, bool wait) {
  // With `remove` false the message, quit flag or timer stays as it was, so the next call can find
  // it again. With `wait` the loop ends only with a message.
  Queue& q = CurrentQueue();
  for (;;) {
    HandleAllSent(q);
    RunWatches(q);
    Clock::time_point nextDue = Clock::time_point::max();
    {
      std::lock_guard lock(q.mu);
      // A send that came in since HandleAllSent goes first; `continue` frees the lock and handles
      // it.
      if (!q.sent.empty()) continue;
      for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!Matches(*it, filter, first, last)) continue;
        *out = *it;
        if (remove) q.posted.erase(it);
        return true;
      }
      // Quit is not filtered, but it waits until no posted message matches the filter.
      if (q.quit) {
        *out = Msg{nullptr, WM_QUIT, uintptr_t(intptr_t(q.quitCode)), 0};
        if (remove) q.quit = false;
        return true;
      }
      if (InRange(WM_TIMER, first, last)) {
        Timer* soonest = nullptr;
        for (Timer& t : q.timers)
          if ((!filter || t.hwnd == filter) && (!soonest || t.due < soonest->due)) soonest = &t;
        const auto now = Clock::now();
        if (soonest && soonest->due <= now) {
          *out = Msg{soonest->hwnd, WM_TIMER, soonest->id, soonest->serial};
          // The next due time counts from now, so a late timer does not catch up: with a period of
          // 100 ms, one due at 300 but taken at 450 is next due at 550, and the missed round is
          // dropped.
          if (remove) soonest->due = now + soonest->period;
          return true;
        }
        if (soonest) nextDue = soonest->due;
      }
    }
    if (!wait) return false;
    // Without a timer to come, nextDue stays at max and means waiting with no deadline.
    WaitWake(q, -1, 0, nextDue, nextDue == Clock::time_point::max(), true);
  }
}

intptr_t CallProc(const std::shared_ptr<Window>& w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return w->proc(w->hwnd, message, wParam, lParam);
}

}  // namespace

// ---- Windows ----

Hwnd CreateMessageWindow(std::wstring_view className, std::wstring_view caption, WindowProc proc) {
  if (!proc) return nullptr;
  CurrentQueue();
  auto w = std::make_shared<Window>();
  w->queue = tlsQueue.queue;
  w->className = std::wstring(className);
  w->caption = std::wstring(caption);
  w->proc = std::move(proc);
  // Comes before the lock, because AllocateHandle locks reg.mu itself and the mutex is not
  // recursive.
  w->hwnd = detail::AllocateHandle();
  Registry& reg = Reg();
  std::lock_guard lock(reg.mu);
  reg.windows[w->hwnd] = w;
  return w->hwnd;
}

// Only the window's own thread may destroy it. The WM_DESTROY handler can still look the window up
// and read its properties, as it leaves the registry afterwards.
bool DestroyWindow(Hwnd hwnd) {
  auto w = LookUp(hwnd);
  if (!w || !OwnedHere(*w)) return false;
  Registry& reg = Reg();
  {
    std::lock_guard lock(reg.mu);
    // A second call, say from the WM_DESTROY handler, finds the flag set and returns false, so the
    // message is sent once.
    if (w->destroying) return false;
    w->destroying = true;
  }
  // The window goes even when its WM_DESTROY handler throws.
  struct Remove {
    std::shared_ptr<Window> w;
    ~Remove() {
      Registry& reg = Reg();
      {
        std::lock_guard lock(reg.mu);
        // Erased from the registry first: after that nobody can queue to it, so the purge catches
        // everything and no sender is left waiting.
        reg.windows.erase(w->hwnd);
      }
      for (auto& s : PurgeWindow(*w->queue, w->hwnd)) s->Finish(false, 0);
      detail::OnWindowGone(w->hwnd);
    }
  } remove{w};
  CallProc(w, WM_DESTROY, 0, 0);
  return true;
}

bool IsWindow(Hwnd hwnd) {
  if (!hwnd) return false;
  if (LookUp(hwnd)) return true;
  return detail::RemoteIsWindow(hwnd);
}

ThreadId GetWindowThreadId(Hwnd hwnd) {
  auto w = LookUp(hwnd);
  return w ? w->queue->tid : 0;
}

std::wstring GetWindowClassName(Hwnd hwnd) {
  auto w = LookUp(hwnd);
  return w ? w->className : std::wstring();
}

std::wstring GetWindowCaption(Hwnd hwnd) {
  auto w = LookUp(hwnd);
  return w ? w->caption : std::wstring();
}

// ---- Window properties ----

namespace {

// A new value replaces the shared mark too, so SetWindowProperty on a name that was shared hides
// it from HasSharedProperty.
bool StoreProperty(Hwnd hwnd, std::wstring_view name, intptr_t value, bool shared) {
  if (name.empty()) return false;
  Registry& reg = Reg();
  std::lock_guard lock(reg.mu);
  auto it = reg.windows.find(hwnd);
  if (it == reg.windows.end() || it->second->destroying) return false;
  it->second->properties[FoldCase(name)] = {value, shared};
  return true;
}

}  // namespace

bool SetWindowProperty(Hwnd hwnd, std::wstring_view name, intptr_t value) {
  return StoreProperty(hwnd, name, value, false);
}

bool SetSharedWindowProperty(Hwnd hwnd, std::wstring_view name, int32_t value) {
  return StoreProperty(hwnd, name, value, true);
}

// 0 stands for a missing window, a missing name and a stored 0 alike.
intptr_t GetWindowProperty(Hwnd hwnd, std::wstring_view name) {
  Registry& reg = Reg();
  std::lock_guard lock(reg.mu);
  auto it = reg.windows.find(hwnd);
  if (it == reg.windows.end()) return 0;
  auto p = it->second->properties.find(FoldCase(name));
  return p == it->second->properties.end() ? 0 : p->second.first;
}

bool RemoveWindowProperty(Hwnd hwnd, std::wstring_view name) {
  Registry& reg = Reg();
  std::lock_guard lock(reg.mu);
  auto it = reg.windows.find(hwnd);
  return it != reg.windows.end() && it->second->properties.erase(FoldCase(name)) > 0;
}

intptr_t DefWindowProc(Hwnd hwnd, uint32_t message, uintptr_t, intptr_t) {
  if (message == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}

// ---- Sending and posting ----

bool PostMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (!hwnd) {
    Queue& q = CurrentQueue();
    std::lock_guard lock(q.mu);
    q.posted.push_back(Msg{nullptr, message, wParam, lParam});
    return true;  // our own thread: it will look before it waits
  }
  std::shared_ptr<Queue> q;
  {
    Registry& reg = Reg();
    std::lock_guard lock(reg.mu);
    auto it = reg.windows.find(hwnd);
    if (it != reg.windows.end()) {
      q = it->second->queue;
      std::lock_guard qlock(q->mu);
      if (q->dead) return false;
      q->posted.push_back(Msg{hwnd, message, wParam, lParam});
    }
  }
  if (!q) return detail::RemotePost(hwnd, message, wParam, lParam);
  q->Wake();
  return true;
}

bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::shared_ptr<Queue> q;
  {
    Registry& reg = Reg();
    std::lock_guard lock(reg.mu);
    auto it = reg.queues.find(thread);
    if (it == reg.queues.end() || !(q = it->second.lock())) return false;
    std::lock_guard qlock(q->mu);
    if (q->dead) return false;
    // A null handle marks a thread message; DispatchMessage has no window to give it to and drops
    // it, so the thread's own loop must look at it.
    q->posted.push_back(Msg{nullptr, message, wParam, lParam});
  }
  q->Wake();
  return true;
}

bool SendMessageTimeout(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                        uint32_t timeoutMs, intptr_t* result) {
  intptr_t ignored = 0;
  if (!result) result = &ignored;
  *result = 0;
  auto w = LookUp(hwnd);
  if (!w) return hwnd && detail::RemoteSend(hwnd, message, wParam, lParam, timeoutMs, result);
  // On the window's own thread the procedure is called directly, ahead of anything queued and
  // without regard to the timeout.
  if (OwnedHere(*w)) {
    *result = CallProc(w, message, wParam, lParam);
    return true;
  }

  // Shared with `done`, because a sender that times out returns while the send is still queued and
  // may be answered later.
  struct Reply {
    std::atomic<bool> done{false};
    bool handled = false;
    intptr_t result = 0;
  };
  Queue& me = CurrentQueue();
  auto reply = std::make_shared<Reply>();
  auto sent = std::make_shared<SentMessage>();
  sent->hwnd = hwnd;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  sent->done = [reply, waiter = tlsQueue.queue](bool handled, intptr_t r) {
    reply->handled = handled;
    reply->result = r;
    // Stored last with release, so that a sender that sees `done` also sees `handled` and
    // `result`.
    reply->done.store(true, std::memory_order_release);
    waiter->Wake();
  };
  if (!Enqueue(hwnd, sent)) return false;

  const bool forever = timeoutMs == INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
  for (;;) {
    if (reply->done.load(std::memory_order_acquire)) break;
    // Sends to this thread are handled while it waits: if A sends to B and B's procedure sends
    // back to A, waiting only for the reply would hang both.
    if (HandleOneSent(me)) continue;
    if (!forever && Clock::now() >= deadline) return false;
    // Re-check after arming: a reply that came between the checks above has
    // bumped the eventfd, so the wait returns at once.
    if (reply->done.load(std::memory_order_acquire)) break;
    WaitWake(me, -1, 0, deadline, forever);
  }
  if (!reply->handled) return false;
  *result = reply->result;
  return true;
}

// 0 can be the procedure's answer or a failed send; SendMessageTimeout tells them apart.
intptr_t SendMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  intptr_t result = 0;
  SendMessageTimeout(hwnd, message, wParam, lParam, INFINITE, &result);
  return result;
}

// ---- The calling thread's queue ----

void PostQuitMessage(int exitCode) {
  Queue& q = CurrentQueue();
  std::lock_guard lock(q.mu);
  // A flag and not a queued message, so matching posted messages still come first; a second call
  // before it is taken just replaces the code.
  q.quit = true;
  q.quitCode = exitCode;
}

int GetMessage(Msg* msg, Hwnd filter, uint32_t first, uint32_t last) {
  if (!msg) return -1;
  Retrieve(msg, filter, first, last, true, true);
  return msg->message == WM_QUIT ? 0 : 1;
}

bool PeekMessage(Msg* msg, Hwnd filter, uint32_t first, uint32_t last, uint32_t flags) {
  Msg ignored;
  return Retrieve(msg ? msg : &ignored, filter, first, last, (flags & PM_REMOVE) != 0, false);
}

intptr_t DispatchMessage(const Msg& msg) {
  // Serials start at 1, so a WM_TIMER with lParam 0 did not come from SetTimer and goes on as an
  // ordinary message.
  const bool fromTimer = msg.message == WM_TIMER && msg.lParam != 0;
  if (fromTimer) {
    // A timer's message: it counts only while that very timer still runs.
    Queue& q = CurrentQueue();
    TimerProc proc;
    {
      std::lock_guard lock(q.mu);
      auto it = std::find_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) {
        return t.hwnd == msg.hwnd && t.id == msg.wParam && t.serial == msg.lParam;
      });
      if (it == q.timers.end()) return 0;
      // Copied and called outside the lock, so that it can call SetTimer or KillTimer, which lock
      // q.mu, even for its own timer.
      proc = it->proc;
    }
    if (proc) {
      proc(msg.hwnd, WM_TIMER, msg.wParam, TickCount());
      return 0;
    }
  }
  if (!msg.hwnd) return 0;
  auto w = LookUp(msg.hwnd);
  if (!w || !OwnedHere(*w)) return 0;
  // The serial is ours; the window sees a timer's lParam as 0.
  return CallProc(w, msg.message, msg.wParam, fromTimer ? 0 : msg.lParam);
}

int RunMessageLoop() {
  Msg msg;
  while (GetMessage(&msg) > 0) DispatchMessage(msg);
  // The code went through intptr_t into wParam, so a negative one such as -1 comes back unchanged.
  return int(intptr_t(msg.wParam));
}

// Only posted messages go; sends, timers and a pending quit stay. A null window and a 0 to 0 range
// empty the posted queue.
size_t RemovePendingMessages(Hwnd hwnd, uint32_t first, uint32_t last) {
  Queue& q = CurrentQueue();
  std::lock_guard lock(q.mu);
  return std::erase_if(q.posted, [&](const Msg& m) { return Matches(m, hwnd, first, last); });
}

size_t PendingSendCount() {
  Queue& q = CurrentQueue();
  std::lock_guard lock(q.mu);
  return q.sent.size();
}

// ---- Descriptor watches ----

bool WatchDescriptor(int fd, std::function<void()> onReadable) {
  if (fd < 0 || !onReadable) return false;
  Queue& q = CurrentQueue();
  auto proc = std::make_shared<std::function<void()>>(std::move(onReadable));
  for (auto& w : q.watches)
    if (w.first == fd) {
      w.second = std::move(proc);
      return true;
    }
  q.watches.emplace_back(fd, std::move(proc));
  return true;
}

bool UnwatchDescriptor(int fd) {
  Queue& q = CurrentQueue();
  return std::erase_if(q.watches, [fd](const auto& w) { return w.first == fd; }) > 0;
}

// ---- Timers ----

uintptr_t SetTimer(Hwnd hwnd, uintptr_t id, uint32_t elapseMs, TimerProc proc) {
  Queue& q = CurrentQueue();
  if (hwnd) {
    auto w = LookUp(hwnd);
    if (!w || !OwnedHere(*w)) return 0;
  }
  const auto period = std::chrono::milliseconds(std::max(elapseMs, USER_TIMER_MINIMUM));
  intptr_t serial;
  uintptr_t newId = 0;
  {
    Registry& reg = Reg();
    std::lock_guard lock(reg.mu);
    serial = reg.nextTimerSerial++;
    if (!hwnd) newId = reg.nextThreadTimer++;
  }
  std::lock_guard lock(q.mu);
  auto it = std::find_if(q.timers.begin(), q.timers.end(),
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  // Without a window, a given id counts only when it names a running timer of this thread, which
  // is then replaced; otherwise the new number is used.
  if (!hwnd && it == q.timers.end()) id = newId;
  // A replaced timer gets a new serial, so a WM_TIMER already taken for the old one is ignored by
  // DispatchMessage.
  Timer timer{hwnd, id, period, Clock::now() + period, std::move(proc), serial};
  if (it != q.timers.end())
    *it = std::move(timer);
  else
    q.timers.push_back(std::move(timer));
  // 0 would mean failure, so a window timer with id 0 reports 1; it is still stored, and killed,
  // under 0.
  return id == 0 ? 1 : id;
}

bool KillTimer(Hwnd hwnd, uintptr_t id) {
  Queue& q = CurrentQueue();
  std::lock_guard lock(q.mu);
  return std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }) > 0;
}

// ---- The seam to the endpoints ----

namespace detail {

Hwnd AllocateHandle() {
  Registry& reg = Reg();
  std::lock_guard lock(reg.mu);
  return reinterpret_cast<Hwnd>(reg.nextHandle++);
}

bool IsLiveLocalWindow(Hwnd hwnd) {
  Registry& reg = Reg();
  std::lock_guard lock(reg.mu);
  auto it = reg.windows.find(hwnd);
  return it != reg.windows.end() && !it->second->destroying;
}

Hwnd FindLocalWindow(const wchar_t* className, const wchar_t* caption) {
  Registry& reg = Reg();
  std::lock_guard lock(reg.mu);
  Hwnd found = nullptr;
  for (const auto& [hwnd, w] : reg.windows) {
    if (w->destroying) continue;
    if (className && !EqualsNoCase(w->className, className)) continue;
    if (caption && !EqualsNoCase(w->caption, caption)) continue;
    // The map has no order, so the lowest handle, the first allocated, is chosen to give the same
    // answer every time.
    if (!found || reinterpret_cast<uintptr_t>(hwnd) < reinterpret_cast<uintptr_t>(found)) found = hwnd;
  }
  return found;
}

bool HasSharedProperty(Hwnd hwnd, std::wstring_view name, int32_t value) {
  Registry& reg = Reg();
  std::lock_guard lock(reg.mu);
  auto it = reg.windows.find(hwnd);
  if (it == reg.windows.end() || it->second->destroying) return false;
  auto p = it->second->properties.find(FoldCase(name));
  return p != it->second->properties.end() && p->second.second && p->second.first == value;
}

Hwnd FindLocalWindowByProperty(std::wstring_view name, int32_t value) {
  const std::wstring folded = FoldCase(name);
  Registry& reg = Reg();
  std::lock_guard lock(reg.mu);
  Hwnd found = nullptr;
  for (const auto& [hwnd, w] : reg.windows) {
    if (w->destroying) continue;
    auto p = w->properties.find(folded);
    if (p == w->properties.end() || !p->second.second || p->second.first != value) continue;
    if (!found || reinterpret_cast<uintptr_t>(hwnd) < reinterpret_cast<uintptr_t>(found)) found = hwnd;
  }
  return found;
}

bool QueueSend(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
               std::function<void(bool, intptr_t)> done, std::shared_ptr<void> keep) {
  auto sent = std::make_shared<SentMessage>();
  sent->hwnd = hwnd;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  sent->done = std::move(done);
  sent->keep = std::move(keep);
  if (Enqueue(hwnd, sent)) return true;
  sent->done = nullptr;  // not queued: the caller answers for itself
  return false;
}

bool WaitFdHandlingSends(int fd, short events, Clock::time_point deadline) {
  Queue& q = CurrentQueue();
  const bool forever = deadline == Clock::time_point::max();
  for (;;) {
    HandleAllSent(q);
    if (!forever && Clock::now() >= deadline) {
      // Past the deadline, one look without waiting still finds a descriptor that is ready by now,
      // so a deadline already gone works as a plain check.
      pollfd pfd{fd, events, 0};
      return ::poll(&pfd, 1, 0) > 0;
    }
    // 0 means a wake-up for the queue or a timeout, so the loop goes round again.
    if (WaitWake(q, fd, events, deadline, forever) != 0) return true;
  }
}

}  // namespace detail
}  // namespace zx

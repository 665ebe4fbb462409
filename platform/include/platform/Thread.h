// A worker thread that is stopped cooperatively and joined, never killed.
//
// The body receives a stop token; it checks it in its loop and passes it to
// every wait it makes (Event::Wait, SleepFor), so that RequestStop ends those
// waits at once. Ending "forcibly" means: RequestStop, interrupt whatever the
// body blocks on, then wait for it with a bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Wait.h"

namespace zx {

// Operating-system id of a thread (the value PostThreadMessage takes).
using ThreadId = uint32_t;
ThreadId CurrentThreadId();

class Event;

// Owned by one controlling thread: Start, RequestStop, Wait, Join and the
// destructor are called from it (RequestStop and the getters from any
// thread). The destructor requests the stop and joins, so the body's data
// (captured in the body) is never freed while the body runs.
class Thread {
 public:
  using Body = std::function<void(StopToken)>;

  Thread() = default;
  // Starts at once (see Start).
  explicit Thread(Body body);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the body on a new thread when none runs (a finished one is joined
  // first). Returns false when a thread still runs or none could be made.
  // On return Id() is the new thread's id.
  bool Start(Body body);

  // Asks the body to stop; it does not wait.
  void RequestStop();
  StopToken stopToken() const;

  // Waits up to `timeoutMs` (INFINITE: no limit) for the body to return.
  // True when it has (the thread is then joined); false on time-out, the
  // thread still running. True at once when no thread was started.
  bool Wait(uint32_t timeoutMs);
  // Wait(INFINITE).
  void Join() { Wait(INFINITE); }

  // True from Start until the body has returned.
  bool Running() const;
  // Id of the running or last thread; 0 before the first Start.
  ThreadId Id() const { return id_.load(); }

 private:
  std::shared_ptr<Event> Finished() const;

  std::thread thread_;  // the controlling thread's alone
  // What the other threads may read while Start replaces it.
  mutable std::mutex lock_;
  std::stop_source stop_{std::nostopstate};
  std::shared_ptr<Event> finished_;
  std::atomic<ThreadId> id_{0};
};

}  // namespace zx

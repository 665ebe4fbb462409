#include "platform/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/NamedEvent.h"

namespace zx {

ThreadId CurrentThreadId() {
  thread_local const ThreadId id = static_cast<ThreadId>(::syscall(SYS_gettid));
  return id;
}

Thread::Thread(Body body) { Start(std::move(body)); }

Thread::~Thread() {
  RequestStop();
  Join();
}

bool Thread::Start(Body body) {
  if (thread_.joinable()) {
    if (Running()) return false;
    thread_.join();
  }
  std::stop_source stop;
  auto finished = std::make_shared<Event>(true, false);
  auto started = std::make_shared<Event>(true, false);
  auto published = std::make_shared<Event>(true, false);
  auto id = std::make_shared<ThreadId>(0);
  try {
    thread_ = std::thread([body = std::move(body), token = stop.get_token(), finished, started, published, id] {
      *id = CurrentThreadId();
      started->Set();
      // The body may ask its own Thread for its id, stop or finished event:
      // it runs only once the starter has filled them in.
      published->Wait();
      // The body's exceptions end the thread, not the process; the owner
      // sees a finished thread either way.
      try {
        body(token);
      } catch (...) {
      }
      finished->Set();
    });
  } catch (const std::system_error&) {
    return false;
  }
  started->Wait();
  id_ = *id;
  {
    std::lock_guard guard(lock_);
    stop_ = std::move(stop);
    finished_ = std::move(finished);
  }
  published->Set();
  return true;
}

void Thread::RequestStop() {
  std::lock_guard guard(lock_);
  stop_.request_stop();
}

StopToken Thread::stopToken() const {
  std::lock_guard guard(lock_);
  return stop_.get_token();
}

std::shared_ptr<Event> Thread::Finished() const {
  std::lock_guard guard(lock_);
  return finished_;
}

bool Thread::Wait(uint32_t timeoutMs) {
  if (!thread_.joinable()) return true;
  if (Finished()->Wait(timeoutMs) != WAIT_OBJECT_0) return false;
  thread_.join();
  return true;
}

// Reads only the finished event, never the std::thread, so that any thread may ask.
bool Thread::Running() const {
  const std::shared_ptr<Event> finished = Finished();
  return finished && finished->Wait(0) != WAIT_OBJECT_0;
}

}  // namespace zx

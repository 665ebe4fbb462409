#include "platform/Wait.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zx {

uint32_t SleepFor(uint32_t milliseconds, StopToken stop) {
  if (stop.stop_requested()) return WAIT_STOPPED;
  if (milliseconds == 0) return WAIT_TIMEOUT;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  const auto never = [] { return false; };
  if (milliseconds == INFINITE) {
    // Without a stop that can ever come this sleeps for good, as asked.
    cv.wait(lock, stop, never);
  } else {
    cv.wait_for(lock, stop, std::chrono::milliseconds(milliseconds), never);
  }
  return stop.stop_requested() ? WAIT_STOPPED : WAIT_TIMEOUT;
}

}  // namespace zx

/*
 * Ends worker threads within a time limit and parks those that overrun in a process-wide list.
 * ReapEndedWorkers clears that list of threads that have finished, and EndWorker calls it before
 * parking another.
 */
#include "host/Workers.h"

#include <mutex>
#include <vector>

namespace novator {
namespace {

// Reachable to the end of the process and never destroyed: destroying a
// thread object would join it.
struct Abandoned {
  std::mutex lock;
  std::vector<std::unique_ptr<zx::Thread>> threads;
};
Abandoned& AbandonedWorkers() {
  static Abandoned* const abandoned = new Abandoned;
  return *abandoned;
}

}  // namespace

size_t ReapEndedWorkers() {
  Abandoned& abandoned = AbandonedWorkers();
  std::lock_guard guard(abandoned.lock);
  auto& threads = abandoned.threads;
  for (auto it = threads.begin(); it != threads.end();) {
    if ((*it)->Running()) {
      ++it;
    } else {
      (*it)->Join();
      it = threads.erase(it);
    }
  }
  return threads.size();
}

bool EndWorker(std::unique_ptr<zx::Thread>& worker, uint32_t timeoutMs) {
  if (!worker) return true;
  worker->RequestStop();
  if (worker->Wait(timeoutMs)) {
    worker.reset();
    return true;
  }
  // Takes the same non-recursive lock, so it has to return before the guard below is created.
  ReapEndedWorkers();
  Abandoned& abandoned = AbandonedWorkers();
  std::lock_guard guard(abandoned.lock);
  abandoned.threads.push_back(std::move(worker));
  return false;
}

}  // namespace novator

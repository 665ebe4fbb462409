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

bool EndWorker(std::unique_ptr<zx::Thread>& worker, uint32_t timeoutMs) {
  if (!worker) return true;
  worker->RequestStop();
  if (worker->Wait(timeoutMs)) {
    worker.reset();
    return true;
  }
  Abandoned& abandoned = AbandonedWorkers();
  std::lock_guard guard(abandoned.lock);
  abandoned.threads.push_back(std::move(worker));
  return false;
}

}  // namespace novator

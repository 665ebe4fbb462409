/*
 * Fires timer callbacks from one worker thread that sleeps until the nearest timer is due.
 * AddTimer and RemoveTimer edit the record list under listLock. The worker takes the same lock to
 * find the shortest delay and, after its wait, to subtract the elapsed seconds and copy out the
 * records that are due. Callbacks run from those copies, with `current` pointing at the running
 * one so that Stop can abort it. Service and worker share State, so a worker that is slow to end
 * still has its lists and locks after the service object is gone.
 */
#include "host/TimerService.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <new>
#include <vector>

#include "host/Workers.h"
#include "platform/Clock.h"
#include "platform/NamedEvent.h"

namespace {

struct TimerRecord {
  ITimerCallback* callback = nullptr;
  int32_t remaining = 0;
  int32_t period = 0;
  void* userData = nullptr;
};

// One second of the service in milliseconds of the platform clock.
uint32_t SecondMs() { return std::max<uint32_t>(1, static_cast<uint32_t>(zx::Period(1000).count())); }

}  // namespace

struct CTimerService::State {
  ~State() {
    for (TimerRecord* record : records) delete record;
  }
  void Work(zx::StopToken stop);

  std::recursive_mutex listLock;
  std::mutex currentLock;
  std::list<TimerRecord*> records;
  std::shared_ptr<zx::Event> event = zx::CreateEvent(L"", false, false);
  std::atomic<int32_t> stopping{0};
  TimerRecord* current = nullptr;
};

void CTimerService::State::Work(zx::StopToken stop) {
  // The start signal.
  event->Wait(zx::INFINITE, stop);
  while (!stopping) {
    uint32_t smallest = 0xFFFFFFFFu;
    {
      std::lock_guard guard(listLock);
      for (const TimerRecord* record : records) {
        smallest = std::min(smallest, static_cast<uint32_t>(record->remaining));
      }
    }
    const uint32_t second = SecondMs();
    uint32_t timeout = zx::INFINITE;
    if (smallest != 0xFFFFFFFFu) {
      // The product needs 64 bits: 5,000,000 seconds of 1000 ms exceed what a uint32_t holds. The
      // cap at INFINITE - 1 keeps a very long delay from being taken for an endless wait.
      const uint64_t ms = static_cast<uint64_t>(smallest) * second;
      timeout = static_cast<uint32_t>(std::min<uint64_t>(ms, zx::INFINITE - 1));
    }
    const uint32_t start = zx::TickCount();
    const uint32_t woken = event->Wait(timeout, stop);
    if (stopping || woken == zx::WAIT_STOPPED) break;
    // Whole seconds only: with a second of 1000 ms, a wait of 3020 ms counts as 3. The unsigned
    // subtraction stays right when the tick counter wraps.
    const int32_t elapsed = static_cast<int32_t>((zx::TickCount() - start) / second);

    std::vector<TimerRecord> due;
    std::vector<std::pair<int32_t, size_t>> order;  // how long each was due, its place in `due`
    {
      std::lock_guard guard(listLock);
      for (TimerRecord* record : records) {
        if (stopping) break;
        if (record->remaining - elapsed > 0) {
          record->remaining -= elapsed;
        } else {
          // Saved before the reset below overwrites it. After 5 elapsed seconds, records with 5
          // and 3 remaining are both due, and the one with 3 sorts first.
          order.emplace_back(record->remaining, due.size());
          // A period of 0 would fire at every pass without a wait.
          record->remaining = std::max(record->period, 1);
          due.push_back(*record);
        }
      }
    }
    // A late wake-up finds several timers due at once: the one that was due
    // first fires first.
    std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<TimerRecord> sorted;
    sorted.reserve(due.size());
    for (auto [remaining, index] : order) sorted.push_back(due[index]);
    due.swap(sorted);
    for (TimerRecord& copy : due) {
      if (stopping) break;
      {
        std::lock_guard guard(currentLock);
        // Points into `due`, which keeps its size during this loop, so the address holds until it
        // is cleared below.
        current = &copy;
      }
      if (copy.callback) copy.callback->OnTimer(copy.userData);
      {
        std::lock_guard guard(currentLock);
        current = nullptr;
      }
    }
  }
}

CTimerService::CTimerService() : m_state(std::make_shared<State>()) {}

CTimerService::~CTimerService() { Stop(); }

void CTimerService::Run() { m_state->event->Set(); }

NovatorTimer CTimerService::AddTimer(int32_t periodSeconds, int32_t firstDelaySeconds, ITimerCallback* callback,
                                     void* userData) {
  std::lock_guard guard(m_state->listLock);
  if (m_state->stopping) return nullptr;
  auto* record = new (std::nothrow) TimerRecord{callback, firstDelaySeconds, periodSeconds, userData};
  if (!record) return nullptr;
  m_state->records.push_back(record);
  if (!m_worker) {
    // A failed start is tried again by the next timer.
    auto worker = std::make_unique<zx::Thread>();
    if (worker->Start([state = m_state](zx::StopToken stop) { state->Work(stop); })) {
      m_worker = std::move(worker);
    }
  }
  return record;
}

int32_t CTimerService::RemoveTimer(NovatorTimer timer) {
  std::lock_guard guard(m_state->listLock);
  auto& records = m_state->records;
  const auto it = std::find(records.begin(), records.end(), static_cast<TimerRecord*>(timer));
  if (it == records.end()) return 0;
  delete *it;
  records.erase(it);
  return 1;
}

void CTimerService::Stop() {
  State& state = *m_state;
  if (state.stopping.exchange(1)) return;
  state.event->Set();
  {
    // The worker needs this lock to clear `current`, so the copy cannot go away while Abort is
    // called on it.
    std::lock_guard guard(state.currentLock);
    if (state.current && state.current->callback) state.current->callback->Abort();
  }
  std::unique_ptr<zx::Thread> worker;
  {
    // `stopping` is already set, so an AddTimer that gets the lock after this returns null and
    // starts no new worker.
    std::lock_guard guard(state.listLock);
    worker = std::move(m_worker);
  }
  // Waits without listLock, which the worker may still need to finish its pass.
  novator::EndWorker(worker, static_cast<uint32_t>(zx::Period(6000).count()));
}

// The timer service: periodic callbacks in whole seconds on one worker
// thread, started by the first timer and let go by Run (the services'
// start). A second here is Period(1000), so tests run on a scaled clock.
//
// Callbacks run without the list lock, through a copy of their record, so a
// callback may add or remove timers, its own included. Callbacks are not
// reference-counted: their owner keeps them alive until it has removed the
// timer or the service has stopped. Any thread may call every operation.
#pragma once

#include <memory>

#include "platform/Thread.h"
#include "update/NovatorInterfaces.h"

class CTimerService {
 public:
  CTimerService();
  // Stops (see Stop).
  ~CTimerService();
  CTimerService(const CTimerService&) = delete;
  CTimerService& operator=(const CTimerService&) = delete;

  // The start signal: the worker (now or when the first timer comes) begins.
  void Run();
  // A timer that fires after firstDelaySeconds and then every periodSeconds
  // (a period of 0 fires once a second); null when no worker can be had.
  NovatorTimer AddTimer(int32_t periodSeconds, int32_t firstDelaySeconds, ITimerCallback* callback,
                        void* userData);
  // 1 removed, 0 not found.
  int32_t RemoveTimer(NovatorTimer timer);
  // Aborts the callback that runs, waits for the worker at most 6000 ms
  // (scaled); a worker that has not ended keeps running on its own.
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> m_state;
  std::unique_ptr<zx::Thread> m_worker;  // guarded by the state's list lock
};

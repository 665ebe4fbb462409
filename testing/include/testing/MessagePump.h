// Running the calling thread's message loop from a test until a state is
// reached.
#pragma once

#include <chrono>
#include <functional>

#include "platform/MessageLoop.h"

namespace zx::testing {

// Runs messages until `done` holds or `bound` has passed (a safety bound
// only). The loop waits as a program's does, descriptors watched while it
// waits; a thread timer wakes it to look.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  const uintptr_t timer = SetTimer(nullptr, 0, 10);
  while (!done() && std::chrono::steady_clock::now() < end) {
    Msg msg;
    if (GetMessage(&msg) <= 0) break;
    DispatchMessage(msg);
  }
  KillTimer(nullptr, timer);
  return done();
}

}  // namespace zx::testing

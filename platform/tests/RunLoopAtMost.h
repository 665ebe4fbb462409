#pragma once

#include <chrono>

#include "platform/MessageLoop.h"

namespace zx::testing {

// Runs the calling thread's loop; a safety timer ends it with -1 should the
// test's own quit never come.
inline int RunLoopAtMost(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const uintptr_t guard =
      SetTimer(nullptr, 0, uint32_t(limit.count()), [](Hwnd, uint32_t, uintptr_t, uint32_t) { PostQuitMessage(-1); });
  const int code = RunMessageLoop();
  KillTimer(nullptr, guard);
  return code;
}

}  // namespace zx::testing

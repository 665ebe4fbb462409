// The test's own X clients (a window below, a tray, an embedded client, a
// settings manager). A first connection to a freshly started Xvfb is now and
// then dropped at once on a busy machine; they connect again until a bound.
#pragma once

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>

#include "testing/ChildProcess.h"

namespace zx::vortal::test {

inline xcb_connection_t* ConnectTestDisplay() {
  const auto bound = std::chrono::steady_clock::now() + zx::testing::OutputChild::kBound;
  for (;;) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c) || std::chrono::steady_clock::now() > bound) return c;
    xcb_disconnect(c);
    ::poll(nullptr, 0, 20);
  }
}

}  // namespace zx::vortal::test

// Starting a program on a private X display and waiting for what it shows:
// its top-level window mapped, a pixel of a window reaching a colour.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchXvfb.h"

extern char** environ;

namespace zx::bench {

using Clock = std::chrono::steady_clock;

inline pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

inline void End(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Waits for the next top-level window to be mapped; false after 30 s.
inline bool WaitForMap(xcb_connection_t* conn, xcb_window_t* window = nullptr) {
  const int fd = xcb_get_file_descriptor(conn);
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn)) {
      const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
      if (mapped && window) *window = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
      std::free(e);
      if (mapped) return true;
    }
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 50);
  }
  return false;
}

// Waits until the window's pixel at (x, y) has the colour (0xRRGGBB), each
// channel within `tolerance`; false after 30 s.
inline bool WaitForPixel(xcb_connection_t* conn, xcb_window_t window, int x, int y, uint32_t rgb, int tolerance = 0) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end) {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<int16_t>(x), static_cast<int16_t>(y),
                            1, 1, ~0u),
        nullptr);
    uint32_t pixel = 0;
    if (image && xcb_get_image_data_length(image) >= 4) std::memcpy(&pixel, xcb_get_image_data(image), 4);
    std::free(image);
    bool near = true;
    for (int shift = 0; shift < 24; shift += 8)
      near = near && std::abs(static_cast<int>((pixel >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) <= tolerance;
    if (near) return true;
  }
  return false;
}

// Points this process and the programs it starts at the display (the real
// X backend, not the headless one) and connects, watching the root for maps.
// Null when the connection fails.
inline xcb_connection_t* WatchDisplay(const std::string& display, xcb_screen_t** screen) {
  ::setenv("DISPLAY", display.c_str(), 1);
  ::unsetenv("ZENTRIX_UI");
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return nullptr;
  }
  *screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(conn, (*screen)->root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(conn);
  return conn;
}

// A private full-HD Xvfb, watched as above. Null, saying which step failed,
// when either does.
inline xcb_connection_t* StartAndWatchDisplay(Xvfb& xvfb, xcb_screen_t** screen) {
  if (!xvfb.Start("1920x1080x24")) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return nullptr;
  }
  xcb_connection_t* conn = WatchDisplay(xvfb.display, screen);
  if (!conn) std::fprintf(stderr, "no connection to the display\n");
  return conn;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace zx::bench

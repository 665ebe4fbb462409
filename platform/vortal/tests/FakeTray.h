// A system tray of the test's own for X11 tests: it owns the tray
// selection, announces itself and takes in every icon that asks to dock.
// With the XEmbed helpers that the engine's tests and the programs' tests share.
#pragma once

#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/TestDisplay.h"

namespace zx::vortal::test {

inline constexpr uint32_t kXEmbedEmbeddedNotify = 0, kXEmbedWindowActivate = 1, kXEmbedRequestFocus = 3,
                   kXEmbedFocusIn = 4;

inline xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : 0;
  std::free(r);
  return a;
}

inline void SendXEmbed(xcb_connection_t* c, xcb_window_t to, uint32_t message, uint32_t data1) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = to;
  ev.type = Intern(c, "_XEMBED");
  const uint32_t data[5] = {XCB_CURRENT_TIME, message, 0, data1, 0};
  std::memcpy(ev.data.data32, data, sizeof data);
  xcb_send_event(c, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  xcb_flush(c);
}

// A system tray of the test's own: owns _NET_SYSTEM_TRAY_S0, announces
// itself, and takes in every icon that asks to dock. One that keeps its
// icons puts them in its save-set, so they go back to the root when it dies;
// the other takes them with it. Ended as a killed process ends: the server
// drops the connection.
class FakeTray {
 public:
  explicit FakeTray(bool keepsIcons) : keeps_(keepsIcons) {}
  ~FakeTray() { Kill(); }

  // The tray's own window at (x, y) of the screen.
  bool Start(int x = 1600, int y = 1030) {
    c_ = ConnectTestDisplay();
    if (xcb_connection_has_error(c_)) return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window = xcb_generate_id(c_);
    const uint32_t values[] = {0x808080};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), 200, 44, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    xcb_map_window(c_, window);
    const xcb_atom_t selection = Intern(c_, "_NET_SYSTEM_TRAY_S0");
    opcode_ = Intern(c_, "_NET_SYSTEM_TRAY_OPCODE");
    xcb_set_selection_owner(c_, window, selection, XCB_CURRENT_TIME);
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = screen->root;
    ev.type = Intern(c_, "MANAGER");
    const uint32_t data[5] = {XCB_CURRENT_TIME, selection, window, 0, 0};
    std::memcpy(ev.data.data32, data, sizeof data);
    xcb_send_event(c_, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&ev));
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    started = std::chrono::steady_clock::now();
    serving_ = std::thread([this] { Serve(); });
    return true;
  }

  void Kill() {
    if (!c_) return;
    stop_ = true;
    serving_.join();
    xcb_disconnect(c_);
    c_ = nullptr;
  }

  // Waits until `count` icons have docked; their windows in order.
  bool WaitDocked(size_t count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return docked_.size() >= count; });
  }
  std::vector<xcb_window_t> Docked() {
    std::lock_guard lock(mutex_);
    return docked_;
  }
  std::chrono::steady_clock::time_point DockedAt() {
    std::lock_guard lock(mutex_);
    return dockedAt_;
  }

  xcb_window_t window = 0;
  std::chrono::steady_clock::time_point started;

 private:
  void Serve() {
    const int fd = xcb_get_file_descriptor(c_);
    while (!stop_ && !xcb_connection_has_error(c_)) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 20);  // a wake-up to see the stop flag, not a period
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        if ((ev->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
          auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev);
          if (e->type == opcode_ && e->data.data32[1] == 0) Dock(e->data.data32[2]);
        }
        std::free(ev);
      }
    }
  }

  void Dock(xcb_window_t icon) {
    if (keeps_) xcb_change_save_set(c_, XCB_SET_MODE_INSERT, icon);
    xcb_reparent_window(c_, icon, window, 4, 6);
    const uint32_t size[] = {32, 32};
    xcb_configure_window(c_, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_map_window(c_, icon);
    SendXEmbed(c_, icon, kXEmbedEmbeddedNotify, window);
    std::lock_guard lock(mutex_);
    docked_.push_back(icon);
    dockedAt_ = std::chrono::steady_clock::now();
    changed_.notify_all();
  }

  bool keeps_;
  xcb_connection_t* c_ = nullptr;
  xcb_atom_t opcode_ = 0;
  std::atomic<bool> stop_{false};
  std::thread serving_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<xcb_window_t> docked_;
  std::chrono::steady_clock::time_point dockedAt_;
};

}  // namespace zx::vortal::test

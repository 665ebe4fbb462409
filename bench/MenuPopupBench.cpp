// Time from a right click to the menu's window mapped on a private Xvfb: the
// skin engine's pop-up menu (vortal-tool --menu) beside a GtkMenu popped up
// the same way, in the same run. The click comes through XTest; the clock
// stops at the MapNotify of the new override-redirect window, seen on the
// root; Escape closes the menu before the next click. Each program has a
// server of its own and they take turns in rounds, so that the machine's
// load falls on both alike. Prints the medians and the ratio (engine / GTK).
//
//   menu_popup_bench [clicks]   (200 by default)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchXvfb.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr uint8_t kEscapeKeycode = 9;  // the server's default keymap
constexpr int kClickX = 200, kClickY = 150;

struct Child {
  pid_t pid = -1;
  bool Start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!getenv("MENU_BENCH_VERBOSE")) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

class Driver {
 public:
  bool Connect(const std::string& display) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(conn_)) return false;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(conn_);
    return true;
  }
  ~Driver() {
    if (conn_) xcb_disconnect(conn_);
  }
  // Waits for a map on the root: an override-redirect one (a menu) or not (the target's window).
  bool WaitMap(bool overrideRedirect, xcb_window_t* which = nullptr) {
    for (;;) {
      xcb_generic_event_t* ev = xcb_wait_for_event(conn_);
      if (!ev) return false;
      bool done = false;
      if ((ev->response_type & 0x7F) == XCB_MAP_NOTIFY) {
        auto* m = reinterpret_cast<xcb_map_notify_event_t*>(ev);
        if (static_cast<bool>(m->override_redirect) == overrideRedirect) {
          done = true;
          if (which) *which = m->window;
        }
      }
      std::free(ev);
      if (done) return true;
    }
  }
  bool WaitUnmap(xcb_window_t w) {
    for (;;) {
      xcb_generic_event_t* ev = xcb_wait_for_event(conn_);
      if (!ev) return false;
      const uint8_t type = ev->response_type & 0x7F;
      bool done = false;
      if (type == XCB_UNMAP_NOTIFY) done = reinterpret_cast<xcb_unmap_notify_event_t*>(ev)->window == w;
      if (type == XCB_DESTROY_NOTIFY) done = reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window == w;
      std::free(ev);
      if (done) return true;
    }
  }
  void Fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) {
    xcb_test_fake_input(conn_, type, detail, XCB_CURRENT_TIME, root_, x, y, 0);
  }
  void RightClick() {
    Fake(XCB_MOTION_NOTIFY, 0, kClickX, kClickY);
    Fake(XCB_BUTTON_PRESS, 3);
    Fake(XCB_BUTTON_RELEASE, 3);
    xcb_flush(conn_);
  }
  void Escape() {
    Fake(XCB_KEY_PRESS, kEscapeKeycode);
    Fake(XCB_KEY_RELEASE, kEscapeKeycode);
    xcb_flush(conn_);
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
};

// One program on a server of its own, and the times measured so far.
struct Side {
  zx::bench::Xvfb xvfb;
  Driver driver;
  Child child;
  std::vector<double> ms;

  bool Start(const std::vector<std::string>& target) {
    if (!xvfb.Start("1280x800x24") || !driver.Connect(xvfb.display)) return false;
    setenv("DISPLAY", xvfb.display.c_str(), 1);
    return child.Start(target) && driver.WaitMap(false);
  }
  // Clicks `clicks` times; `keep` false only warms up.
  bool Round(int clicks, bool keep) {
    for (int i = 0; i < clicks; ++i) {
      const auto t0 = Clock::now();
      driver.RightClick();
      xcb_window_t menu = 0;
      if (!driver.WaitMap(true, &menu)) return false;
      const auto t1 = Clock::now();
      if (keep) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      driver.Escape();
      if (!driver.WaitUnmap(menu)) return false;
    }
    return true;
  }
  double Median() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? -1 : ms[ms.size() / 2];
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int clicks = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  unsetenv("ZENTRIX_UI");
  setenv("NO_AT_BRIDGE", "1", 1);  // GTK would look for the accessibility bus
  const std::string layout = "/tmp/menu_popup_bench_" + std::to_string(::getpid()) + ".xml";
  if (FILE* f = std::fopen(layout.c_str(), "w")) {
    std::fputs(R"(<layout width="400" height="300"><panel left="0" top="0" width="400" height="300"/></layout>)", f);
    std::fclose(f);
  }
  Side engine, gtk;
  const bool started = engine.Start({MENU_BENCH_TOOL, layout, "--window", "--title", "bench", "--pos", "0,0",
                                     "--style", "0x80000000", "--menu", "Open|Print>Photo,Poster|-|Exit"}) &&
                       gtk.Start({MENU_BENCH_GTK});
  constexpr int kRounds = 10;
  bool ok = started && engine.Round(5, false) && gtk.Round(5, false);
  for (int r = 0; ok && r < kRounds; ++r)
    ok = engine.Round(clicks / kRounds, true) && gtk.Round(clicks / kRounds, true);
  std::remove(layout.c_str());
  if (!ok) {
    std::fprintf(stderr, "a program did not start or a menu did not show\n");
    return 1;
  }
  const double e = engine.Median(), g = gtk.Median();
  std::printf("right click to menu mapped, median of %zu clicks each, in %d alternating rounds\n", engine.ms.size(),
              kRounds);
  std::printf("engine %.3f ms, GtkMenu %.3f ms, ratio %.2f\n", e, g, e / g);
  return 0;
}

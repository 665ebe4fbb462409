// Start of the picture viewer (`Vistelle /p Nosuch`) to its frame window
// mapped and to its first painted frame (the frame's background colour read
// back from the window), on a private Xvfb, beside ImageMagick's
// `display` of a 1 x 1 picture to its window mapped, in the same run.
// Each start gets a fresh ZENTRIX_ROOT; the programs are ended once counted.
// Prints the median times and their ratio (viewer / display).
//
//   vistelle_start_bench [runs]   (9 by default)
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
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchXvfb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kOnePixelPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00"
    "\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xff\xff\x3f\x00\x05\xfe\x02\xfe\x0d"
    "\xef\x46\xb8\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

// The frame's background colour in the viewer's style.
constexpr uint32_t kFrameBackground = 0x2D3138;

pid_t Spawn(const std::vector<std::string>& args) {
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

void End(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Waits for the next top-level window to be mapped; false after 30 s.
bool WaitForMap(xcb_connection_t* conn, xcb_window_t* window = nullptr) {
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

// Waits until the window's pixel at (x, y) has the colour (0xRRGGBB): the
// frame's own background, which only its first painted frame puts there.
bool WaitForPixel(xcb_connection_t* conn, xcb_window_t window, int x, int y, uint32_t rgb) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end) {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<int16_t>(x), static_cast<int16_t>(y),
                            1, 1, ~0u),
        nullptr);
    uint32_t pixel = 0;
    if (image && xcb_get_image_data_length(image) >= 4) std::memcpy(&pixel, xcb_get_image_data(image), 4);
    std::free(image);
    if ((pixel & 0xFFFFFF) == rgb) return true;
  }
  return false;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  zx::bench::Xvfb xvfb;
  if (!xvfb.Start("1920x1080x24")) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  ::setenv("DISPLAY", xvfb.display.c_str(), 1);
  ::unsetenv("ZENTRIX_UI");
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(conn, screen->root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(conn);

  const fs::path work = fs::temp_directory_path() / ("vistelle_bench." + std::to_string(::getpid()));
  fs::create_directories(work);
  {
    std::ofstream(work / "pixel.png", std::ios::binary).write(kOnePixelPng, sizeof kOnePixelPng - 1);
  }

  std::vector<double> viewerMapped, viewerPainted, displayMapped;
  for (int run = 0; run < runs; ++run) {
    const fs::path root = work / ("root" + std::to_string(run));
    fs::create_directories(root);
    ::setenv("ZENTRIX_ROOT", root.c_str(), 1);
    auto start = Clock::now();
    pid_t pid = Spawn({VISTELLE_PROGRAM, "/p", "Nosuch"});
    xcb_window_t frame = 0;
    if (!WaitForMap(conn, &frame)) {
      std::fprintf(stderr, "the viewer's window was not mapped\n");
      End(pid);
      return 1;
    }
    viewerMapped.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!WaitForPixel(conn, frame, 2, 2, kFrameBackground)) {
      std::fprintf(stderr, "the viewer's frame was not painted\n");
      End(pid);
      return 1;
    }
    viewerPainted.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    End(pid);

    start = Clock::now();
    pid = Spawn({"display", "-geometry", "+0+0", (work / "pixel.png").string()});
    if (!WaitForMap(conn)) {
      std::fprintf(stderr, "display's window was not mapped\n");
      End(pid);
      return 1;
    }
    displayMapped.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    End(pid);
    // Later map events of the ended programs' windows are not counted.
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn)) std::free(e);
  }
  xcb_disconnect(conn);
  fs::remove_all(work);

  const double mapped = Median(viewerMapped), painted = Median(viewerPainted), shown = Median(displayMapped);
  std::printf("runs %d (medians)\n", runs);
  std::printf("Vistelle /p Nosuch: window mapped %.1f ms, first frame painted %.1f ms\n", mapped, painted);
  std::printf("display 1x1.png:    window mapped %.1f ms\n", shown);
  std::printf("ratio (first frame painted / display mapped): %.2f\n", shown > 0 ? painted / shown : 0);
  std::printf("ratio (mapped / display mapped): %.2f\n", shown > 0 ? mapped / shown : 0);
  return 0;
}

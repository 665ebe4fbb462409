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
#include "XcbWait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zx::bench::Clock;
using zx::bench::End;
using zx::bench::Median;
using zx::bench::Spawn;
using zx::bench::WaitForMap;
using zx::bench::WaitForPixel;

constexpr char kOnePixelPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00"
    "\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xff\xff\x3f\x00\x05\xfe\x02\xfe\x0d"
    "\xef\x46\xb8\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

// The frame's background colour in the viewer's style.
constexpr uint32_t kFrameBackground = 0x2D3138;

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  zx::bench::Xvfb xvfb;
  xcb_screen_t* screen = nullptr;
  xcb_connection_t* conn = zx::bench::StartAndWatchDisplay(xvfb, &screen);
  if (!conn) return 1;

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

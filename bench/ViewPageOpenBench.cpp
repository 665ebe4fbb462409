// Opening a 24-megapixel JPEG in the picture viewer (`Vistelle /p Vistelle
// -AssetFilePath photo.jpg`): the time from the start to the first painted
// full picture (its centre's colour read back from the screen), on a
// private Xvfb of 1920 x 1080, beside ImageMagick's `display` of the same
// file to its window mapped, in the same run. The viewer decodes the first
// picture at once, reduced to its view. Each start gets a fresh
// ZENTRIX_ROOT. Prints the medians and their ratio (viewer / display).
//
//   viewpage_open_bench [runs]   (5 by default)
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "BenchXvfb.h"
#include "XcbWait.h"

namespace {

namespace fs = std::filesystem;
using zx::bench::Clock;

// A photo-like 6000 x 4000 picture whose middle half is magenta: the viewer
// shows it fitted and centred, so the screen's centre turns magenta only
// when the picture is painted.
void WritePicture(const fs::path& ppm) {
  const int width = 6000, height = 4000;
  std::ofstream out(ppm, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  std::mt19937 random(5);
  std::string row(static_cast<size_t>(width) * 3, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool middle = x > width / 4 && x < 3 * width / 4 && y > height / 4 && y < 3 * height / 4;
      const int grain = static_cast<int>(random() % 9) - 4;
      row[3 * x] = static_cast<char>(middle ? 255 : std::clamp(x * 255 / width + grain, 0, 255));
      row[3 * x + 1] = static_cast<char>(middle ? 0 : std::clamp(y * 255 / height + grain, 0, 255));
      row[3 * x + 2] = static_cast<char>(middle ? 255 : std::clamp(128 + ((x / 97 + y / 83) % 7) * 15 + grain, 0, 255));
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

double Since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path work = fs::temp_directory_path() / ("viewpage_open_bench." + std::to_string(::getpid()));
  fs::create_directories(work);
  const fs::path ppm = work / "photo.ppm", jpeg = work / "photo.jpg";
  WritePicture(ppm);
  if (!zx::bench::Measure({"cjpeg", "-quality", "90", "-outfile", jpeg.string(), ppm.string()}).ok) {
    std::fprintf(stderr, "cjpeg failed\n");
    return 1;
  }
  fs::remove(ppm);
  std::printf("file: %.1f MB, 6000 x 4000\n", fs::file_size(jpeg) / 1e6);

  zx::bench::Xvfb xvfb;
  xcb_screen_t* screen = nullptr;
  xcb_connection_t* conn = zx::bench::StartAndWatchDisplay(xvfb, &screen);
  if (!conn) return 1;

  std::vector<double> viewer, display;
  for (int run = 0; run < runs; ++run) {
    const fs::path root = work / ("root" + std::to_string(run));
    fs::create_directories(root);
    ::setenv("ZENTRIX_ROOT", root.c_str(), 1);
    auto start = Clock::now();
    pid_t pid = zx::bench::Spawn({VISTELLE_PROGRAM, "/p", "Vistelle", "-AssetFilePath", jpeg.string()});
    if (!zx::bench::WaitForPixel(conn, screen->root, 960, 520, 0xFF00FF, 16)) {
      std::fprintf(stderr, "the viewer did not show the picture\n");
      zx::bench::End(pid);
      return 1;
    }
    viewer.push_back(Since(start));
    zx::bench::End(pid);
    // Map events the viewer's windows left behind are not display's.
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn)) std::free(e);

    start = Clock::now();
    pid = zx::bench::Spawn({"display", "-geometry", "+0+0", jpeg.string()});
    if (!zx::bench::WaitForMap(conn)) {
      std::fprintf(stderr, "display's window was not mapped\n");
      zx::bench::End(pid);
      return 1;
    }
    display.push_back(Since(start));
    zx::bench::End(pid);
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn)) std::free(e);
  }
  xcb_disconnect(conn);
  fs::remove_all(work);

  const double ours = zx::bench::Median(viewer), theirs = zx::bench::Median(display);
  std::printf("runs %d (medians)\n", runs);
  std::printf("Vistelle, first painted full picture: %.1f ms\n", ours);
  std::printf("display, window mapped:               %.1f ms\n", theirs);
  std::printf("ratio (viewer / display): %.2f (goal at most 1.0)\n", theirs > 0 ? ours / theirs : 0);
  return 0;
}

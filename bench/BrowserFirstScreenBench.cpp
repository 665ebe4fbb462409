// The picture viewer's browser page (`Vistelle`, its Pictures folder holding
// 200 JPEGs of 12 megapixels) from its start to the first screen of
// thumbnails drawn, beside `nsxiv -t -b` on the same files with an empty
// thumbnail cache, in the same run, on a private Xvfb of 1920 x 1080.
//
// "Drawn" is read the same way for both: the screen (its left 1680 pixels,
// see kGrabWidth) is grabbed from the X server over and over from the start
// until it has not changed for 3 s; the time is that of the first grab equal
// to the last one. Nothing else moves on
// either screen afterwards (our page goes on making the thumbnails further
// down, out of sight).
//
// Our page shows 35 thumbnails (7 x 5, the last row cut) in its 1920 x 1080
// window; nsxiv's 128-pixel cells fill a 1920 x 1080 window with 91 (13 x 7), of
// which the grab sees the first 12 columns.
// The goal is judged against nsxiv in a 994 x 740 window, which holds the
// same 7 x 5; nsxiv's full-screen time is printed beside it.
//
// Cold caches: the page cache is dropped before every start when this
// process may (root); the 200 files are separate copies, not links. nsxiv
// gets a fresh, empty XDG_CACHE_HOME each time; ours keeps no thumbnail
// files. Prints each run, the medians and their ratio (Vistelle / nsxiv).
//
//   browser_first_screen_bench [runs]   (3 by default)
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
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "BenchXvfb.h"
#include "XcbWait.h"

namespace {

namespace fs = std::filesystem;
using zx::bench::Clock;

constexpr int kFiles = 200;

// Our window's right edge holds the home panel's launch band, whose tiles
// change shade every few seconds: the grab stops short of it.
constexpr int kGrabWidth = 1680;

// A hash of the screen's pixels left of kGrabWidth; 0 when the grab failed.
uint64_t GrabScreen(xcb_connection_t* conn, xcb_screen_t* screen) {
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      conn,
      xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, kGrabWidth, screen->height_in_pixels, ~0u),
      nullptr);
  if (!image) return 0;
  const uint8_t* data = xcb_get_image_data(image);
  const int length = xcb_get_image_data_length(image);
  uint64_t hash = 1469598103934665603ull;
  // Eight bytes at a time: the hash only tells frames apart.
  for (int i = 0; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    hash = (hash ^ word) * 1099511628211ull;
  }
  std::free(image);
  return hash == 0 ? 1 : hash;
}

bool DropPageCache() {
  ::sync();
  std::ofstream drop("/proc/sys/vm/drop_caches");
  drop << "3\n";
  drop.flush();
  return static_cast<bool>(drop);
}

struct Shown {
  double ms = -1;  // to the first screen equal to the settled one
  bool ok = false;
};

// Starts the program and grabs the screen until it settles.
Shown Watch(xcb_connection_t* conn, xcb_screen_t* screen, const std::vector<std::string>& args) {
  const uint64_t blank = GrabScreen(conn, screen);
  const auto start = Clock::now();
  const pid_t pid = zx::bench::Spawn(args);
  std::vector<std::pair<double, uint64_t>> frames;
  auto lastChange = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(180)) {
    const uint64_t hash = GrabScreen(conn, screen);
    const double at = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (frames.empty() || frames.back().second != hash) {
      frames.emplace_back(at, hash);
      lastChange = Clock::now();
    } else if (hash != blank && Clock::now() - lastChange > std::chrono::seconds(3)) {
      break;
    }
    // Each grab is 8 MB the X server copies: not so often that it slows the drawing.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  zx::bench::End(pid);
  Shown shown;
  if (frames.empty() || frames.back().second == blank) return shown;
  for (const auto& [at, hash] : frames)
    if (hash == frames.back().second) {
      shown.ms = at;
      shown.ok = true;
      break;
    }
  return shown;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path work = fs::temp_directory_path() / ("browser_first_screen_bench." + std::to_string(::getpid()));
  const fs::path pictures = work / "root" / "Pictures";
  fs::create_directories(pictures);

  // The program folder: the viewer with the component's library beside it.
  const fs::path program = work / "program";
  fs::create_directories(program);
  fs::copy_file(VISTELLE_PROGRAM, program / "Vistelle");
  fs::copy_file(GALVISTA_LIBRARY, program / "libGalvista.so");
  fs::copy_file(PZ4DLL_LIBRARY, program / fs::path(PZ4DLL_LIBRARY).filename());
  for (const char* data : {"ui", "UI"}) fs::create_directory_symlink(fs::path(VISTELLE_PROGRAM).parent_path() / data, program / data);

  const fs::path ppm = work / "photo.ppm", jpeg = work / "photo.jpg";
  zx::bench::WritePhotoPpm(ppm, 4000, 3000);
  if (!zx::bench::Measure({"cjpeg", "-quality", "90", "-outfile", jpeg.string(), ppm.string()}).ok) {
    std::fprintf(stderr, "cjpeg failed\n");
    return 1;
  }
  fs::remove(ppm);
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
    fs::copy_file(jpeg, pictures / name);
    names.push_back((pictures / name).string());
  }
  std::printf("files: %d JPEGs of 4000 x 3000, %.1f MB each\n", kFiles, fs::file_size(jpeg) / 1e6);

  zx::bench::Xvfb xvfb;
  xcb_screen_t* screen = nullptr;
  xcb_connection_t* conn = zx::bench::StartAndWatchDisplay(xvfb, &screen);
  if (!conn) return 1;

  std::vector<double> ours, theirs, theirsFull;
  bool dropped = true;
  for (int run = 0; run < runs; ++run) {
    fs::remove_all(work / "root" / "AppData");
    fs::remove_all(work / "root" / "LocalAppData");
    ::setenv("ZENTRIX_ROOT", (work / "root").c_str(), 1);
    dropped = DropPageCache() && dropped;
    // The copy finds the libraries it links where the build left them.
    ::setenv("LD_LIBRARY_PATH", VISTELLE_LIBRARY_PATH, 1);
    const Shown vistelle = Watch(conn, screen, {(program / "Vistelle").string()});
    ::unsetenv("LD_LIBRARY_PATH");

    Shown other[2];
    const char* geometry[2] = {"994x740+0+0", "1920x1080+0+0"};
    for (int side = 0; side < 2; ++side) {
      const fs::path cache = work / ("cache" + std::to_string(run) + "-" + std::to_string(side));
      fs::create_directories(cache);
      ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
      // Without its status bar: the bar counts the thumbnails it goes on
      // caching for every file after the first screen is drawn.
      std::vector<std::string> nsxiv{"nsxiv", "-t", "-b", "-g", geometry[side]};
      nsxiv.insert(nsxiv.end(), names.begin(), names.end());
      dropped = DropPageCache() && dropped;
      other[side] = Watch(conn, screen, nsxiv);
      ::unsetenv("XDG_CACHE_HOME");
    }
    if (!vistelle.ok || !other[0].ok || !other[1].ok) {
      std::fprintf(stderr, "%s showed nothing\n", vistelle.ok ? "nsxiv" : "Vistelle");
      fs::remove_all(work);
      return 1;
    }
    ours.push_back(vistelle.ms);
    theirs.push_back(other[0].ms);
    theirsFull.push_back(other[1].ms);
    std::printf("run %d: Vistelle (35 shown) %.0f ms, nsxiv -t 7 x 5 %.0f ms, nsxiv -t full screen (91 shown) %.0f ms\n",
                run + 1, vistelle.ms, other[0].ms, other[1].ms);
    std::fflush(stdout);
  }
  xcb_disconnect(conn);
  fs::remove_all(work);

  const double a = zx::bench::Median(ours), b = zx::bench::Median(theirs), c = zx::bench::Median(theirsFull);
  std::printf("page cache: %s\n", dropped ? "dropped before every start" : "NOT dropped (no permission): warm files");
  std::printf("runs %d (medians): Vistelle %.0f ms, nsxiv -t 7 x 5 %.0f ms, nsxiv -t full screen %.0f ms\n", runs, a, b,
              c);
  std::printf("first screen of 35 ratio Vistelle / nsxiv: %.2f (goal <= 1.0)\n", b > 0 ? a / b : 0);
  std::printf("own first screens ratio Vistelle / nsxiv full screen: %.2f\n", c > 0 ? a / c : 0);
  std::fflush(stdout);
  return 0;
}

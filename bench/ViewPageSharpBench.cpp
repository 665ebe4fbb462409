// Opening a 12, 24 and 40 megapixel JPEG in the picture viewer (`Vistelle
// /p Vistelle -AssetFilePath photo.jpg`, what a double-click on the file
// runs), on a private Xvfb of 1920 x 1080:
//  - to the picture sharp at fit (a fine checkerboard at the view's centre
//    read back with its full contrast), beside `djpeg -scale M/8` to the
//    size the viewer decodes for its view plus the 500 ms the view page waits
//    after a choice before its full decode;
//  - to the first painted pixels of the picture (the view's centre in the
//    picture's colour), beside `feh` showing the same file to its window
//    mapped.
// Each pair runs back to back, so that both sides see the same load. Each
// start gets a fresh ZENTRIX_ROOT. Prints every run and the medians with
// their ratios (viewer / other side; goal at most 1.0).
//
//   viewpage_sharp_bench [runs]   (3 by default)
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "BenchXvfb.h"
#include "XcbWait.h"
#include "viewpage/ViewDecode.h"

namespace {

namespace fs = std::filesystem;
using zx::bench::Clock;

constexpr double kOpenDelayMs = 500;

struct Size {
  const char* name;
  int width, height;
};
constexpr Size kSizes[] = {{"12 MP", 4000, 3000}, {"24 MP", 6000, 4000}, {"40 MP", 8000, 5000}};

// Photo-like grain around a middle half that is a checkerboard of red and
// magenta cells, about nine screen pixels each at fit: red and no green
// everywhere in the middle as soon as anything of the picture shows, the
// blue of the cells apart only once it is sharp (a thumbnail blurs them to
// one purple).
void WritePicture(const fs::path& ppm, int width, int height) {
  std::ofstream out(ppm, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  std::mt19937 random(7);
  const int cell = std::max(8, height / 100);
  std::string row(static_cast<size_t>(width) * 3, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool middle = x > width / 4 && x < 3 * width / 4 && y > height / 4 && y < 3 * height / 4;
      const int grain = static_cast<int>(random() % 9) - 4;
      char* p = &row[3 * static_cast<size_t>(x)];
      if (middle) {
        p[0] = static_cast<char>(255);
        p[1] = 0;
        p[2] = static_cast<char>(((x / cell + y / cell) % 2) ? 255 : 0);
      } else {
        p[0] = static_cast<char>(std::clamp(60 + x * 120 / width + grain, 0, 255));
        p[1] = static_cast<char>(std::clamp(90 + y * 120 / height + grain, 0, 255));
        p[2] = static_cast<char>(std::clamp(80 + ((x / 97 + y / 83) % 7) * 15 + grain, 0, 255));
      }
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

double Since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The root's pixels of a square of side `side` around (x, y), 0xRRGGBB each.
std::vector<uint32_t> Patch(xcb_connection_t* conn, xcb_window_t root, int x, int y, int side) {
  std::vector<uint32_t> pixels;
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      conn,
      xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(x - side / 2),
                    static_cast<int16_t>(y - side / 2), static_cast<uint16_t>(side), static_cast<uint16_t>(side), ~0u),
      nullptr);
  if (image && xcb_get_image_data_length(image) >= side * side * 4) {
    pixels.resize(static_cast<size_t>(side) * side);
    std::memcpy(pixels.data(), xcb_get_image_data(image), pixels.size() * 4);
  }
  std::free(image);
  for (uint32_t& p : pixels) p &= 0xFFFFFF;
  return pixels;
}

int Red(uint32_t p) { return (p >> 16) & 0xFF; }
int Green(uint32_t p) { return (p >> 8) & 0xFF; }
int Blue(uint32_t p) { return p & 0xFF; }

// The picture's middle shows at the point.
bool Painted(const std::vector<uint32_t>& patch) {
  if (patch.empty()) return false;
  const uint32_t centre = patch[patch.size() / 2 + static_cast<size_t>(std::sqrt(patch.size())) / 2];
  return Red(centre) > 200 && Green(centre) < 60;
}

// The cells show apart: the patch holds both of their blues.
bool Sharp(const std::vector<uint32_t>& patch) {
  if (!Painted(patch)) return false;
  int low = 255, high = 0;
  for (uint32_t p : patch) {
    low = std::min(low, Blue(p));
    high = std::max(high, Blue(p));
  }
  return low < 50 && high > 205;
}

// Polls the patch at (x, y) until `done` holds; false after 30 s.
template <class Done>
bool WaitFor(xcb_connection_t* conn, xcb_window_t root, int x, int y, Done done) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end)
    if (done(Patch(conn, root, x, y, 16))) return true;
  return false;
}

// The edit view's rectangle on the screen from the engine's dump: x, y, w, h.
bool ViewOnScreen(const fs::path& dump, int box[4]) {
  std::ifstream in(dump);
  std::stringstream text;
  text << in.rdbuf();
  static const std::regex window("window 0x[0-9a-f]+ (-?\\d+) (-?\\d+) (\\d+) (\\d+).*");
  static const std::regex view("control photoviewerEDIT \\S+ (-?\\d+) (-?\\d+) (\\d+) (\\d+) 1");
  std::string line;
  int wx = 0, wy = 0;
  bool found = false;
  while (std::getline(text, line)) {
    std::smatch m;
    if (std::regex_match(line, m, window)) {
      wx = std::stoi(m[1]);
      wy = std::stoi(m[2]);
    } else if (std::regex_match(line, m, view)) {
      box[0] = wx + std::stoi(m[1]);
      box[1] = wy + std::stoi(m[2]);
      box[2] = std::stoi(m[3]);
      box[3] = std::stoi(m[4]);
      found = box[2] > 0 && box[3] > 0;
    }
  }
  return found;
}

void Drain(xcb_connection_t* conn) {
  std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  while (xcb_generic_event_t* e = xcb_poll_for_event(conn)) std::free(e);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path work = fs::temp_directory_path() / ("viewpage_sharp_bench." + std::to_string(::getpid()));
  std::vector<fs::path> files;
  for (const Size& size : kSizes) {
    // A folder each: the view page lists the picture's folder.
    const fs::path folder = work / std::to_string(size.width);
    fs::create_directories(folder);
    const fs::path ppm = folder / "photo.ppm", jpeg = folder / "photo.jpg";
    WritePicture(ppm, size.width, size.height);
    if (!zx::bench::Measure({"cjpeg", "-quality", "90", "-outfile", jpeg.string(), ppm.string()}).ok) {
      std::fprintf(stderr, "cjpeg failed\n");
      return 1;
    }
    fs::remove(ppm);
    files.push_back(jpeg);
  }

  zx::bench::Xvfb xvfb;
  xcb_screen_t* screen = nullptr;
  xcb_connection_t* conn = zx::bench::StartAndWatchDisplay(xvfb, &screen);
  if (!conn) return 1;
  const xcb_window_t root = screen->root;

  // Where the viewer's edit view lies, once, from its dump.
  int view[4] = {};
  {
    const fs::path rootFolder = work / "probe";
    fs::create_directories(rootFolder);
    ::setenv("ZENTRIX_ROOT", rootFolder.c_str(), 1);
    ::setenv("ZENTRIX_UI_DUMP", (work / "dump.txt").c_str(), 1);
    const pid_t pid = zx::bench::Spawn({VISTELLE_PROGRAM, "/p", "Vistelle", "-AssetFilePath", files[0].string()});
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end && !ViewOnScreen(work / "dump.txt", view)) ::usleep(50000);
    zx::bench::End(pid);
    ::unsetenv("ZENTRIX_UI_DUMP");
    Drain(conn);
    if (view[2] <= 0) {
      std::fprintf(stderr, "the viewer's edit view was not found in its dump\n");
      return 1;
    }
  }
  const int cx = view[0] + view[2] / 2, cy = view[1] + view[3] / 2;
  std::printf("edit view %d x %d at (%d, %d); runs %d\n", view[2], view[3], view[0], view[1], runs);

  struct Row {
    std::vector<double> sharp, djpeg, painted, feh;
  };
  std::vector<Row> rows(std::size(kSizes));
  int started = 0;
  for (int run = 0; run < runs; ++run) {
    for (size_t i = 0; i < std::size(kSizes); ++i) {
      const Size& size = kSizes[i];
      const fs::path& jpeg = files[i];
      const std::string scale =
          std::to_string(viewpage::SharpEighths(size.width, size.height, view[2], view[3])) + "/8";

      const fs::path rootFolder = work / ("root" + std::to_string(started++));
      fs::create_directories(rootFolder);
      ::setenv("ZENTRIX_ROOT", rootFolder.c_str(), 1);
      auto start = Clock::now();
      pid_t pid = zx::bench::Spawn({VISTELLE_PROGRAM, "/p", "Vistelle", "-AssetFilePath", jpeg.string()});
      const bool painted = WaitFor(conn, root, cx, cy, Painted);
      const double paintedMs = Since(start);
      const bool sharp = painted && WaitFor(conn, root, cx, cy, Sharp);
      const double sharpMs = Since(start);
      zx::bench::End(pid);
      Drain(conn);
      if (!sharp) {
        std::fprintf(stderr, "the viewer did not show the %s picture %s\n", size.name, painted ? "sharp" : "at all");
        return 1;
      }

      const zx::bench::Run d = zx::bench::Measure({"djpeg", "-scale", scale, "-outfile", "/dev/null", jpeg.string()});
      if (!d.ok) {
        std::fprintf(stderr, "djpeg failed\n");
        return 1;
      }
      const double djpegMs = d.seconds * 1000;

      start = Clock::now();
      pid = zx::bench::Spawn({"feh", jpeg.string()});
      if (!zx::bench::WaitForMap(conn)) {
        std::fprintf(stderr, "feh's window was not mapped\n");
        zx::bench::End(pid);
        return 1;
      }
      const double fehMs = Since(start);
      zx::bench::End(pid);
      Drain(conn);

      rows[i].sharp.push_back(sharpMs);
      rows[i].djpeg.push_back(djpegMs);
      rows[i].painted.push_back(paintedMs);
      rows[i].feh.push_back(fehMs);
      std::printf(
          "run %d %s: sharp at fit %.0f ms vs djpeg -scale %s %.0f + %.0f ms: %.2f | first painted %.0f ms vs feh "
          "mapped %.0f ms: %.2f\n",
          run + 1, size.name, sharpMs, scale.c_str(), djpegMs, kOpenDelayMs, sharpMs / (djpegMs + kOpenDelayMs),
          paintedMs, fehMs, paintedMs / fehMs);
      std::fflush(stdout);
    }
  }
  xcb_disconnect(conn);
  fs::remove_all(work);

  std::printf("medians of %d runs\n", runs);
  for (size_t i = 0; i < std::size(kSizes); ++i) {
    const double sharp = zx::bench::Median(rows[i].sharp), djpeg = zx::bench::Median(rows[i].djpeg);
    const double painted = zx::bench::Median(rows[i].painted), feh = zx::bench::Median(rows[i].feh);
    std::printf("%s sharp at fit: Vistelle %.0f ms, djpeg + open delay %.0f ms, ratio %.2f (goal at most 1.0)\n",
                kSizes[i].name, sharp, djpeg + kOpenDelayMs, sharp / (djpeg + kOpenDelayMs));
    std::printf("%s first painted: Vistelle %.0f ms, feh mapped %.0f ms, ratio %.2f (goal at most 1.0)\n",
                kSizes[i].name, painted, feh, painted / feh);
  }
  return 0;
}

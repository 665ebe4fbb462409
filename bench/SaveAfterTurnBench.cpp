// The viewer's save dialog after a quarter turn, beside the same dialog
// without the turn: a 12 megapixel JPEG opened in the picture viewer
// (`Vistelle /p Vistelle -AssetFilePath photo.jpg`) on a private Xvfb, its
// picture shown; then, with or without a click on the turn button first, a
// click on the save button, timed to the save dialog in the engine's dump.
// The two sides run back to back in every run, each in a fresh viewer, so
// that both see the same load. Prints every run and the medians with their
// ratio (with the turn / without; goal at most 1.5).
//
//   save_after_turn_bench [runs]   (5 by default)
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "BenchXvfb.h"
#include "XcbWait.h"

namespace {

namespace fs = std::filesystem;
using zx::bench::Clock;

constexpr int kWidth = 4000, kHeight = 3000;

double Since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

std::string ReadDump(const fs::path& dump) {
  std::ifstream in(dump);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The centre of a shown control on the screen, from the dump.
bool ControlCentre(const std::string& dump, const std::string& name, int* x, int* y) {
  static const std::regex window("window 0x[0-9a-f]+ (-?\\d+) (-?\\d+) (\\d+) (\\d+).*");
  const std::regex control("control " + name + " \\S+ (-?\\d+) (-?\\d+) (\\d+) (\\d+) 1");
  std::istringstream lines(dump);
  std::string line;
  int wx = 0, wy = 0;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, window)) {
      wx = std::stoi(m[1]);
      wy = std::stoi(m[2]);
    } else if (std::regex_match(line, m, control)) {
      *x = wx + std::stoi(m[1]) + std::stoi(m[3]) / 2;
      *y = wy + std::stoi(m[2]) + std::stoi(m[4]) / 2;
      return std::stoi(m[3]) > 0;
    }
  }
  return false;
}

bool SaveDialogShown(const std::string& dump) {
  static const std::regex dialog("(^|\\n)window 0x[0-9a-f]+ -?\\d+ -?\\d+ \\d+ \\d+ (Save As|另存为)\\n");
  return std::regex_search(dump, dialog);
}

// Polls the dump until `done` holds; false after 60 s.
template <class Done>
bool WaitDump(const fs::path& dump, Done done, int periodUs = 2000) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    if (done(ReadDump(dump))) return true;
    ::usleep(periodUs);
  }
  return false;
}

bool Click(int x, int y) {
  return zx::bench::Measure({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}).ok;
}

// One viewer: the picture shown, turned or not, then the save button; the
// milliseconds from the click to the save dialog, or a negative number.
double TimeSaveDialog(const fs::path& work, const fs::path& jpeg, int index, bool turn) {
  const fs::path root = work / ("root" + std::to_string(index)), dump = work / ("dump" + std::to_string(index));
  fs::create_directories(root);
  ::setenv("ZENTRIX_ROOT", root.c_str(), 1);
  ::setenv("ZENTRIX_UI_DUMP", dump.c_str(), 1);
  const pid_t pid = zx::bench::Spawn({VISTELLE_PROGRAM, "/p", "Vistelle", "-AssetFilePath", jpeg.string()});
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const std::string turned = std::to_string(kHeight) + "x" + std::to_string(kWidth);
  double ms = -1;
  int saveX = 0, saveY = 0, turnX = 0, turnY = 0;
  if (WaitDump(dump, [&](const std::string& d) {
        return d.find(size) != std::string::npos && ControlCentre(d, "_btn_save", &saveX, &saveY) &&
               ControlCentre(d, "_btn_rotate_right", &turnX, &turnY);
      }, 50000)) {
    // Past the view page's open delay: the picture as it is once settled.
    ::usleep(1500000);
    bool ready = true;
    if (turn) {
      ready = Click(turnX, turnY) &&
              WaitDump(dump, [&](const std::string& d) { return d.find(turned) != std::string::npos; }, 10000);
      ::usleep(300000);
    }
    if (ready) {
      const auto start = Clock::now();
      if (Click(saveX, saveY) && WaitDump(dump, SaveDialogShown)) ms = Since(start);
    }
  }
  zx::bench::End(pid);
  ::unsetenv("ZENTRIX_UI_DUMP");
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path work = fs::temp_directory_path() / ("save_after_turn_bench." + std::to_string(::getpid()));
  const fs::path folder = work / "photos";
  fs::create_directories(folder);
  const fs::path ppm = folder / "photo.ppm", jpeg = folder / "photo.jpg";
  zx::bench::WritePhotoPpm(ppm, kWidth, kHeight);
  if (!zx::bench::Measure({"cjpeg", "-quality", "90", "-outfile", jpeg.string(), ppm.string()}).ok) {
    std::fprintf(stderr, "cjpeg failed\n");
    return 1;
  }
  fs::remove(ppm);

  zx::bench::Xvfb xvfb;
  xcb_screen_t* screen = nullptr;
  xcb_connection_t* conn = zx::bench::StartAndWatchDisplay(xvfb, &screen);
  if (!conn) return 1;

  std::vector<double> plain, turned;
  int index = 0;
  for (int run = 0; run < runs; ++run) {
    const double without = TimeSaveDialog(work, jpeg, index++, false);
    const double with = TimeSaveDialog(work, jpeg, index++, true);
    if (without < 0 || with < 0) {
      std::fprintf(stderr, "the save dialog did not come (%s)\n", without < 0 ? "without the turn" : "after the turn");
      return 1;
    }
    plain.push_back(without);
    turned.push_back(with);
    std::printf("run %d: save dialog after a turn %.0f ms, without %.0f ms: %.2f\n", run + 1, with, without,
                with / without);
    std::fflush(stdout);
  }
  xcb_disconnect(conn);
  fs::remove_all(work);
  const double with = zx::bench::Median(turned), without = zx::bench::Median(plain);
  std::printf("12 MP save dialog, medians of %d runs: after a turn %.0f ms, without %.0f ms, ratio %.2f (goal at most 1.5)\n",
              runs, with, without, with / without);
  return 0;
}

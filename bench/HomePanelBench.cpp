// The home panel's cost, on a private Xvfb with the installed viewer:
// - the time from a click on "_btn_photoprints" to the host program's start
//   (a script that leaves a mark), beside the same script started straight
//   from a shell (what a user would otherwise do);
// - the viewer's CPU time per minute while the icons blink (home panel
//   shown), beside the same viewer with a picture open (panel hidden).
// Prints medians and the ratios.
//
//   home_panel_bench [runs] [cpu-seconds]   (7 and 10 by default)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchXvfb.h"
#include "XcbWait.h"
#include "platform/Folders.h"
#include "platform/Registry.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zx::bench::Clock;
using zx::bench::End;
using zx::bench::Median;
using zx::bench::Spawn;

// The bytes include zeros, so the length must come from the array's size less the closing
// terminator, as main does; strlen would stop early.
constexpr char kOnePixelPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00"
    "\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xff\xff\x3f\x00\x05\xfe\x02\xfe\x0d"
    "\xef\x46\xb8\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

// A file that does not exist yet gives an empty string, which matches no pattern, so a caller that
// polls simply tries again.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls until the condition holds or 30 seconds pass, and returns false on timeout. The condition
// is tested before the first sleep, so one already true costs no delay. The step bounds how late a
// change is noticed: about 1 ms for the timed marks, 20 ms for the dump.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds step = 1ms) {
  const auto end = Clock::now() + 30s;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return false;
}

// The shown control's centre from the engine's dump.
bool ControlCentre(const fs::path& dump, const std::string& name, int* x, int* y) {
  std::smatch m;
  // Both searches use this one reading, so the control and the window come from the same text.
  const std::string text = ReadAll(dump);
  // The four numbers are used as left, top, width and height, and the line must end in 1. "100 200
  // 60 40 1" gives the centre 130, 220. The name enters the pattern unescaped, so it must hold no
  // special characters.
  if (!std::regex_search(text, m, std::regex("control " + name + " \\S+ (-?\\d+) (-?\\d+) (\\d+) (\\d+) 1\n")))
    return false;
  *x = std::stoi(m[1]) + std::stoi(m[3]) / 2;
  *y = std::stoi(m[2]) + std::stoi(m[4]) / 2;
  // The window must also stand at 0 0 with a width of 1920, the screen's own, before the centre is
  // used for a click. x and y are already written when this fails, so they count only on true.
  return std::regex_search(text, std::regex("window 0x[0-9a-f]+ 0 0 1920 "));
}

double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name, in parentheses, may itself hold spaces or brackets, so counting starts after
  // the last ")". Skipping two characters makes the first word field 3, and fields 14 and 15 are
  // user and system time in clock ticks. With 100 ticks a second, 150 and 50 give 2.0 s.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  // Zero or text that is no number becomes 1, so the medians have at least one value and the CPU
  // scaling does not divide by zero.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int cpuSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  zx::bench::Xvfb xvfb;
  if (!xvfb.Start("1920x1080x24")) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  ::setenv("DISPLAY", xvfb.display.c_str(), 1);
  const fs::path work = fs::temp_directory_path() / ("home_bench." + std::to_string(::getpid()));
  const fs::path host = work / "host dir" / "Craftory", mark = work / "host dir" / "started";
  fs::create_directories(host.parent_path());
  // The script finds its own folder through $0, so the mark lands beside it whoever starts it. The
  // stream closes with this statement; a script still open for writing could not be executed.
  std::ofstream(host) << "#!/bin/sh\n: > \"$(dirname \"$0\")/started\"\n";
  fs::permissions(host, fs::perms(0755));
  std::ofstream(work / "pixel.png", std::ios::binary).write(kOnePixelPng, sizeof kOnePixelPng - 1);
  const fs::path dump = work / "dump.txt";
  ::setenv("ZENTRIX_UI_DUMP", dump.c_str(), 1);

  std::vector<double> viaViewer, viaShell;
  for (int run = 0; run < runs; ++run) {
    // Each run has its own root, set in the environment before the registry value is written and
    // the viewer is spawned, which inherits it.
    const fs::path root = work / ("root" + std::to_string(run));
    fs::create_directories(root);
    ::setenv("ZENTRIX_ROOT", root.c_str(), 1);
    zx::registry::WriteString(zx::registry::Hive::Machine, L"SOFTWARE\\Zentrix\\Craftory 2.0\\", L"AppName",
                              zx::FromPath(host));
    // A dump or mark left by the previous run would satisfy the waits below at once, with stale
    // coordinates or a false time.
    fs::remove(dump);
    fs::remove(mark);
    const pid_t viewer = Spawn({VISTELLE_PROGRAM, "/p", "Vistelle"});
    int x = 0, y = 0;
    if (!WaitFor([&] { return ControlCentre(dump, "_btn_photoprints", &x, &y); }, 20ms)) {
      std::fprintf(stderr, "the viewer's prints button did not show\n");
      End(viewer);
      return 1;
    }
    std::this_thread::sleep_for(300ms);  // let the start settle
    auto start = Clock::now();
    const pid_t click = Spawn({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    if (!WaitFor([&] { return fs::exists(mark); })) {
      std::fprintf(stderr, "the host program did not start\n");
      End(viewer);
      return 1;
    }
    viaViewer.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    End(click);
    End(viewer);

    // The click has just left this mark; without its removal the shell's time would end
    // immediately.
    fs::remove(mark);
    start = Clock::now();
    // After -c and its command, sh takes the next argument as $0. The quotes keep the path one
    // word despite the space in its folder name.
    const pid_t shell = Spawn({"sh", "-c", "\"$0\"", host.string()});
    if (!WaitFor([&] { return fs::exists(mark); })) return 1;
    viaShell.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    End(shell);
  }

  // CPU per minute: blinking home panel, then a picture open instead.
  double cpu[2] = {0, 0};
  // Mode 0 starts the viewer as above; mode 1 adds the picture's path. Everything else is the
  // same, so the difference in CPU time comes from what is shown.
  for (int mode = 0; mode < 2; ++mode) {
    const fs::path root = work / ("cpu" + std::to_string(mode));
    fs::create_directories(root);
    ::setenv("ZENTRIX_ROOT", root.c_str(), 1);
    fs::remove(dump);
    std::vector<std::string> args{VISTELLE_PROGRAM, "/p", "Vistelle"};
    if (mode == 1) args.insert(args.end(), {"-AssetFilePath", (work / "pixel.png").string()});
    const pid_t viewer = Spawn(args);
    int x = 0, y = 0;
    if (!WaitFor([&] { return ControlCentre(dump, "_btn_photoprints", &x, &y); }, 20ms)) return 1;
    // Leaves the start-up work out of the first CPU reading.
    std::this_thread::sleep_for(2s);
    const double before = CpuSeconds(viewer);
    std::this_thread::sleep_for(std::chrono::seconds(cpuSeconds));
    // Scales the measured span to a minute: 0.5 s used over 10 s becomes 3.0 s.
    cpu[mode] = (CpuSeconds(viewer) - before) * 60.0 / cpuSeconds;
    End(viewer);
  }
  fs::remove_all(work);

  const double viewerMs = Median(viaViewer), shellMs = Median(viaShell);
  std::printf("runs %d (medians)\n", runs);
  std::printf("click on _btn_photoprints to host start: %.1f ms (xdotool's own start included)\n", viewerMs);
  std::printf("sh -c host to host start:                %.1f ms\n", shellMs);
  std::printf("ratio (viewer click / shell): %.2f\n", shellMs > 0 ? viewerMs / shellMs : 0);
  std::printf("viewer CPU per minute, icons blinking: %.3f s; picture open, panel hidden: %.3f s\n", cpu[0], cpu[1]);
  // CPU time counts in whole ticks, so an idle viewer can measure zero; the ratio is then printed
  // as 0 instead of being divided.
  std::printf("ratio (blinking / hidden): %.2f\n", cpu[1] > 0 ? cpu[0] / cpu[1] : 0);
  return 0;
}

// Opening a 12-megapixel one-face photograph in the make-up page, in a real
// window (a private Xvfb): visagio-host stands in for the viewer and reports
// the time until the untouched view was painted, until the first result was
// painted, and the longest gap between two dispatched user-interface
// messages while the first render ran (goal under 50 ms). Beside it, in the
// same run, the engine alone on the same file (visagio-render render), as
// the ratio of the page's times to the engine's.
//
//   visagio_host_bench
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "BenchXvfb.h"
#include "VisagioHost.h"
#include "platform/Text.h"
#include "util/Pz4ImgFunc.h"

namespace {

namespace fs = std::filesystem;

// The photograph enlarged to 3000 x 3000 on a 4000 x 3000 grey canvas.
bool MakePhoto(const fs::path& out) {
  IPzDib* face = CPz4ImgFunc::OpenImg2PzDib(zx::Utf8ToWide(VISAGIO_BENCH_PHOTO).c_str(), 1, nullptr, nullptr);
  if (!face) return false;
  IPzDib* large = CPz4ImgFunc::ResamplePzDib(face, SIZE{3000, 3000});
  IPzDib* canvas = CPz4ImgFunc::CreatePzDib(4000, 3000, 24);
  bool ok = large && canvas;
  if (ok) {
    std::memset(canvas->GetBits(), 0x80, static_cast<size_t>(canvas->GetStride()) * 3000);
    for (int y = 0; y < 3000; ++y)
      std::memcpy(canvas->GetBits() + static_cast<size_t>(y) * canvas->GetStride() + 500 * 3,
                  large->GetBits() + static_cast<size_t>(y) * large->GetStride(), 3000 * 3);
    // The opened rows come top first; the writer takes them bottom up.
    CPz4ImgFunc::VFlipDib(canvas->GetBits(), canvas->GetStride(), 3000);
    ok = WriteDibPng(canvas, out.string());
  }
  for (IPzDib* d : {face, large, canvas})
    if (d) d->Release();
  return ok;
}

struct HostTimes {
  double shown = -1, firstResult = -1, longestGap = -1, handOver = -1, wall = -1;
};

// Runs the host until its first result, then ends its input.
HostTimes RunHost(const std::string& display, const fs::path& photo, const fs::path& root) {
  HostTimes t;
  int in[2], out[2], err[2];
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) return t;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  for (int fd : {in[1], out[0], err[0]}) posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<std::string> env = {"DISPLAY=" + display, "ZENTRIX_ROOT=" + root.string(), "ZENTRIX_UI="};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) && std::strncmp(*e, "ZENTRIX_", 8)) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string args[] = {VISAGIO_BENCH_HOST, "--input", "-", photo.string()};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) return t;
  std::string seen;
  char chunk[4096];
  ssize_t n;
  while (seen.find("message 2024") == std::string::npos && (n = ::read(out[0], chunk, sizeof chunk)) > 0)
    seen.append(chunk, static_cast<size_t>(n));
  ::close(in[1]);
  while ((n = ::read(out[0], chunk, sizeof chunk)) > 0) {
  }
  std::string errors;
  while ((n = ::read(err[0], chunk, sizeof chunk)) > 0) errors.append(chunk, static_cast<size_t>(n));
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  t.wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const size_t at = errors.find("visagio-host: shown ");
  if (at != std::string::npos)
    std::sscanf(errors.c_str() + at, "visagio-host: shown %lf ms, first result %lf ms, longest gap %lf ms, hand-over %lf ms",
                &t.shown, &t.firstResult, &t.longestGap, &t.handOver);
  return t;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("visagio-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "root");
  const fs::path photo = dir / "portrait-12mp.png";
  if (!MakePhoto(photo)) {
    std::fprintf(stderr, "the photograph could not be made\n");
    return 1;
  }
  zx::bench::Xvfb xvfb;
  if (!xvfb.Start("1280x1024x24")) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  std::ifstream load("/proc/loadavg");
  std::string loadavg;
  std::getline(load, loadavg);
  std::printf("load: %s\n", loadavg.c_str());

  constexpr int kRuns = 3;
  HostTimes best;
  double engineBest = 1e12, passBest = 1e12;
  for (int i = 0; i < kRuns; ++i) {
    HostTimes t = RunHost(xvfb.display, photo, dir / "root");
    if (t.firstResult < 0) {
      std::fprintf(stderr, "visagio-host gave no times\n");
      return 1;
    }
    if (best.firstResult < 0 || t.firstResult < best.firstResult) best = t;
    // The engine alone: read, detect, landmarks, one default pass, write.
    const auto start = std::chrono::steady_clock::now();
    FILE* p = ::popen((std::string(VISAGIO_BENCH_RENDER) + " render " + photo.string() + " " +
                       (dir / "engine.png").string()).c_str(), "r");
    std::string text;
    char line[256];
    while (p && std::fgets(line, sizeof line, p)) text += line;
    if (p) ::pclose(p);
    engineBest = std::min(engineBest,
                          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    long long pass = -1;
    if (const char* at = std::strstr(text.c_str(), "pass-ms ")) pass = std::atoll(at + 8);
    if (pass >= 0) passBest = std::min(passBest, static_cast<double>(pass));
  }
  std::printf("page: untouched view painted after %.0f ms, first result painted after %.0f ms (best of %d)\n",
              best.shown, best.firstResult, kRuns);
  std::printf("page: longest gap between two dispatched messages during the first render %.1f ms (goal < 50)\n",
              best.longestGap);
  std::printf("page: the first result's hand-over into the views took %.1f ms on the user-interface thread\n",
              best.handOver);
  std::printf("engine alone (visagio-render render): %.0f ms in all, pass %.0f ms\n", engineBest, passBest);
  std::printf("ratio untouched view / engine alone: %.2f\n", best.shown / engineBest);
  std::printf("ratio first result / engine alone: %.2f\n", best.firstResult / engineBest);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

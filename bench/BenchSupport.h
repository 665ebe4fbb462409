// What the benchmarks share: timing a child program with its peak memory,
// writing incompressible test files, comparing two files, and running the
// python3-opencv side of a comparison.
#pragma once

#include <spawn.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace zx::bench {

struct Run {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
  double cpuSeconds = 0;  // user and system time of the program
};

// Waits for a child started at `start`: its wall time, peak resident size and
// processor time.
inline Run Reap(pid_t pid, std::chrono::steady_clock::time_point start) {
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return run;
}

// Runs a program (looked up on PATH), with `extraEnv` ("NAME=value") before
// the inherited environment, and measures its wall time and peak resident size.
inline Run Measure(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env(extraEnv);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return {};
  return Reap(pid, start);
}

// `mib` MiB of varied bytes (xorshift), so that nothing could take a short cut.
inline void WriteRandomFile(const std::filesystem::path& path, uint64_t mib, uint32_t seed = 88172645u) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  uint32_t x = seed;
  for (uint64_t i = 0; i < mib; ++i) {
    for (char& c : block) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = char(x);
    }
    out.write(block.data(), std::streamsize(block.size()));
  }
}

inline bool SameFiles(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  for (;;) {
    x.read(p.data(), std::streamsize(p.size()));
    y.read(q.data(), std::streamsize(q.size()));
    if (x.gcount() != y.gcount()) return false;
    if (x.gcount() == 0) return true;
    if (std::memcmp(p.data(), q.data(), size_t(x.gcount())) != 0) return false;
  }
}

// Moves the process into a network namespace of its own with the loopback
// interface up, so that it may serve on fixed ports (needs root).
inline bool EnterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  up = up && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return up;
}

// Runs `script` with the system python3 (where python3-opencv lives) and
// gives what it printed; empty when it cannot run or fails. Its errors are
// dropped: a missing python3-opencv is reported by the caller.
inline std::string RunPython(const std::string& script) {
  char path[] = "/tmp/zx_bench_XXXXXX.py";
  const int fd = ::mkstemps(path, 3);
  if (fd < 0) return {};
  const bool written = ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  ::close(fd);
  std::string out;
  if (FILE* p = written ? ::popen(("/usr/bin/python3 " + std::string(path) + " 2>/dev/null").c_str(), "r") : nullptr) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (::pclose(p) != 0) out.clear();
  }
  std::remove(path);
  return out;
}

// The 512-wide grey portrait (a binary PGM of at least 480 rows) centred on
// a 640 x 480 canvas: its top 480 rows, the sides repeating its edge
// columns. Exits when the file does not read.
inline std::vector<unsigned char> PortraitCanvas640(const char* pgm) {
  std::ifstream in(pgm, std::ios::binary);
  std::string magic;
  int32_t w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  std::vector<unsigned char> src(static_cast<size_t>(w > 0 ? w : 0) * (h > 0 ? h : 0));
  in.read(reinterpret_cast<char*>(src.data()), static_cast<std::streamsize>(src.size()));
  if (!in || w != 512 || h < 480) {
    std::fprintf(stderr, "cannot read %s\n", pgm);
    std::exit(1);
  }
  std::vector<unsigned char> out(640 * 480);
  for (int32_t y = 0; y < 480; ++y)
    for (int32_t x = 0; x < 640; ++x)
      out[static_cast<size_t>(y) * 640 + x] = src[static_cast<size_t>(y) * 512 + std::min(511, std::max(0, x - 64))];
  return out;
}

// A photo-like PPM: smooth gradients with some grain, neither flat nor noise.
inline void WritePhotoPpm(const std::filesystem::path& ppm, int width, int height) {
  std::ofstream out(ppm, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  uint32_t x32 = 1;
  std::string row(static_cast<size_t>(width) * 3, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      x32 ^= x32 << 13;
      x32 ^= x32 >> 17;
      x32 ^= x32 << 5;
      const int grain = static_cast<int>(x32 % 9) - 4;
      row[3 * x] = static_cast<char>(std::clamp(x * 255 / width + grain, 0, 255));
      row[3 * x + 1] = static_cast<char>(std::clamp(y * 255 / height + grain, 0, 255));
      row[3 * x + 2] = static_cast<char>(std::clamp(128 + ((x / 97 + y / 83) % 7) * 15 + grain, 0, 255));
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

}  // namespace zx::bench

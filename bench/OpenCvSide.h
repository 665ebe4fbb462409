// The python3-opencv side of a comparison kept running beside ours, so that
// the two sides can take turns: each round times one of our runs, then asks
// the script for one of its own. The best of each side is robust to the load
// other programs put on the machine while it lasts.
//
// Both sides run on one processor: the caller's thread is held to the one it
// is on and the script inherits that, so a processor slowed for a while by
// load from outside this machine's view slows both sides alike.
//
// The script defines `cases`, a dict of name -> function; this header adds a
// loop that reads a case name per line and answers its time in seconds.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace zx::bench {

class OpenCvSide {
 public:
  explicit OpenCvSide(const std::string& script) {
    if (const int cpu = ::sched_getcpu(); cpu >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      ::sched_setaffinity(0, sizeof one, &one);
    }
    char path[] = "/tmp/zx_bench_side_XXXXXX.py";
    const int fd = ::mkstemps(path, 3);
    if (fd < 0) return;
    const std::string all = script +
                            "\nimport sys, time\n"
                            "for line in sys.stdin:\n"
                            "  f = cases[line.strip()]\n"
                            "  s = time.perf_counter(); f(); t = time.perf_counter() - s\n"
                            "  print(repr(t), flush=True)\n";
    const bool written = ::write(fd, all.data(), all.size()) == static_cast<ssize_t>(all.size());
    ::close(fd);
    path_ = path;
    int to[2], from[2];
    if (!written || ::pipe(to) != 0) return;
    if (::pipe(from) != 0) {
      ::close(to[0]);
      ::close(to[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    posix_spawn_file_actions_addclose(&fa, to[1]);
    posix_spawn_file_actions_addclose(&fa, from[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), path_.data(), nullptr};
    const bool spawned = posix_spawn(&pid_, argv[0], &fa, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    ::close(to[0]);
    ::close(from[1]);
    if (!spawned) {
      ::close(to[1]);
      ::close(from[0]);
      pid_ = 0;
      return;
    }
    in_ = ::fdopen(to[1], "w");
    out_ = ::fdopen(from[0], "r");
  }
  OpenCvSide(const OpenCvSide&) = delete;
  OpenCvSide& operator=(const OpenCvSide&) = delete;
  ~OpenCvSide() {
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (!path_.empty()) std::remove(path_.c_str());
  }

  // One run of the named case, in seconds; negative once the script has
  // failed (no OpenCV, an error in the script).
  double Time(const std::string& name) {
    if (!in_ || !out_ || std::fprintf(in_, "%s\n", name.c_str()) < 0 || std::fflush(in_) != 0) return -1;
    char line[128];
    if (!std::fgets(line, sizeof line, out_)) {
      std::fclose(in_);
      in_ = nullptr;
      return -1;
    }
    return std::strtod(line, nullptr);
  }

 private:
  std::string path_;
  pid_t pid_ = 0;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

// Best times of ours and theirs over `rounds` turns each, taken in turn.
struct Pair {
  double ours = 1e9, theirs = 1e9;
};
template <typename F>
Pair Interleaved(int rounds, F ours, OpenCvSide& side, const std::string& name) {
  Pair best;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ours();
    best.ours = std::min(best.ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const double t = side.Time(name);
    best.theirs = t < 0 ? -1 : std::min(best.theirs, t);
    if (t < 0) break;
  }
  return best;
}

}  // namespace zx::bench

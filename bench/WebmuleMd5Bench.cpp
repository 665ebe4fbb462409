// The file digest that checks downloads, beside `md5sum` on the same file in
// the same run. The file (1 GiB by default) is read once first so that both
// hash it from the page cache. Prints the time of each, best of 3, and the
// ratio (md5sum's time over ours; the goal is at least 0.9).
//
//   webmule_md5_bench [MiB]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "httpclient/Md5.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// md5sum's digest of the file and its wall time.
bool RunMd5sum(const fs::path& file, std::string* digest, double* seconds) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string path = file.string();
  char* argv[] = {const_cast<char*>("md5sum"), path.data(), nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return false;
  }
  char out[128] = {};
  ssize_t n = ::read(fds[0], out, sizeof out - 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  *seconds = Seconds(start);
  ::close(fds[0]);
  if (n < 32) return false;
  *digest = std::string(out, 32);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const fs::path folder = fs::temp_directory_path() / ("webmule-md5-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "data.bin";
  zx::bench::WriteRandomFile(file, mib, 2463534242u);
  // Into the page cache.
  std::string ours, theirs;
  double seconds = 0;
  RunMd5sum(file, &theirs, &seconds);

  double best = 1e9, bestTool = 1e9;
  const std::wstring wide = file.wstring();
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    char* digest = Md5FileDigest(wide.c_str());
    best = std::min(best, Seconds(start));
    ours = digest ? digest : "";
    std::free(digest);
    if (RunMd5sum(file, &theirs, &seconds)) bestTool = std::min(bestTool, seconds);
  }
  const double size = double(mib);
  std::printf("MD5 of a %llu MiB file from the page cache; best of 3 runs each\n", (unsigned long long)mib);
  std::printf("  Webmule  %7.3f s  %8.1f MiB/s  %s\n", best, size / best, ours.c_str());
  std::printf("  md5sum   %7.3f s  %8.1f MiB/s  %s\n", bestTool, size / bestTool, theirs.c_str());
  std::printf("  ratio md5sum/Webmule time %.2f (goal >= 0.90)%s\n", bestTool / best,
              ours == theirs ? "" : "  (DIGESTS DIFFER)");
  fs::remove_all(folder);
  return ours == theirs ? 0 : 1;
}

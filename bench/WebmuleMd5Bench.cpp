// The file digest that checks downloads, beside `md5sum` and `openssl md5` on
// the same file in the same run. The file (1 GiB by default) is read once
// first so that all three hash it from the page cache. The runs take turns,
// so that load from elsewhere falls on all of them alike. Prints the time of
// each, best of the runs, and the ratios (the tool's time over ours; the goals
// are at least 0.9 of md5sum and 0.95 of openssl).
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
#include "platform/Folders.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A tool's digest of the file (the first 32 characters it prints) and its
// wall time.
bool RunTool(const std::vector<std::string>& args, std::string* digest, double* seconds) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return false;
  }
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  int status = 0;
  ::waitpid(pid, &status, 0);
  *seconds = Seconds(start);
  ::close(fds[0]);
  if (out.size() < 32) return false;
  *digest = out.substr(0, 32);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const fs::path folder = fs::temp_directory_path() / ("webmule-md5-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "data.bin";
  zx::bench::WriteRandomFile(file, mib, 2463534242u);
  const std::vector<std::string> md5sum = {"md5sum", file.string()};
  const std::vector<std::string> openssl = {"openssl", "md5", "-r", file.string()};
  // Into the page cache.
  std::string ours, bySum, bySsl;
  double seconds = 0;
  RunTool(md5sum, &bySum, &seconds);

  constexpr int kRuns = 7;
  double best = 1e9, bestSum = 1e9, bestSsl = 1e9;
  const std::wstring wide = zx::FromPath(file);
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    char* digest = Md5FileDigest(wide.c_str());
    best = std::min(best, Seconds(start));
    ours = digest ? digest : "";
    std::free(digest);
    if (RunTool(md5sum, &bySum, &seconds)) bestSum = std::min(bestSum, seconds);
    if (RunTool(openssl, &bySsl, &seconds)) bestSsl = std::min(bestSsl, seconds);
  }
  const bool same = ours == bySum && ours == bySsl;
  const double size = double(mib);
  std::printf("MD5 of a %llu MiB file from the page cache; best of %d runs each, taking turns\n",
              (unsigned long long)mib, kRuns);
  std::printf("  Webmule      %7.3f s  %8.1f MiB/s  %s\n", best, size / best, ours.c_str());
  std::printf("  md5sum       %7.3f s  %8.1f MiB/s  %s\n", bestSum, size / bestSum, bySum.c_str());
  std::printf("  openssl md5  %7.3f s  %8.1f MiB/s  %s\n", bestSsl, size / bestSsl, bySsl.c_str());
  std::printf("  ratio md5sum/Webmule time %.2f (goal >= 0.90)%s\n", bestSum / best, same ? "" : "  (DIGESTS DIFFER)");
  std::printf("  ratio openssl/Webmule time %.2f (goal >= 0.95)%s\n", bestSsl / best, same ? "" : "  (DIGESTS DIFFER)");
  fs::remove_all(folder);
  return same ? 0 : 1;
}

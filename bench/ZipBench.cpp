// Packs and unpacks a 200 MiB folder of photos (incompressible bytes) with
// CZipUnit and UnzipToDir, and with the zip and unzip tools, in the same run.
// Prints the best time of each side (runs taken in turns) and the ratio tool
// time / our time (1.0: as fast).
//
//   zip_bench [files=40] [MiB per file=5]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "util/ZipUnit.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a tool found through PATH with `folder` as its working directory. Returns its exit code, or
// -1 when it cannot be spawned or does not exit normally. `words` is taken by value because argv
// holds writable pointers into these strings, which must live until the spawn returns.
int Run(std::vector<std::string> words, const fs::path& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Changes the directory in the child only; packing relies on it, since zip is given "." and so
  // stores names relative to the photos folder.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs `step` after `reset`, in seconds; exits when the step fails.
template <typename Reset, typename Step>
double Once(Reset reset, Step step) {
  // Clearing old output and flushing dirty pages happen before the clock starts, so neither is
  // charged to the step.
  reset();
  ::sync();
  const auto start = Clock::now();
  if (!step()) {
    std::fprintf(stderr, "a step failed\n");
    std::exit(1);
  }
  return Seconds(start);
}

// Best of `rounds` runs of each side, taken in turns, so that a change in
// the machine's load falls on both.
struct Pair {
  // Larger than a real run, so the first measured time replaces it.
  double ours = 1e30, tool = 1e30;
};
template <typename ResetA, typename StepA, typename ResetB, typename StepB>
Pair Best(int rounds, ResetA resetOurs, StepA ours, ResetB resetTool, StepB tool) {
  Pair best;
  for (int i = 0; i < rounds; ++i) {
    // Keeps the minimum: runs of 1.2, 1.0 and 1.1 s leave 1.0.
    best.ours = std::min(best.ours, Once(resetOurs, ours));
    best.tool = std::min(best.tool, Once(resetTool, tool));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 40;
  const int mib = argc > 2 ? std::atoi(argv[2]) : 5;
  const int rounds = 5;

  char pattern[] = "/tmp/zx-zip-bench-XXXXXX";
  // mkdtemp fills in the X characters in place, so `pattern` must be a writable array and is read
  // only afterwards.
  if (!::mkdtemp(pattern)) return 1;
  const fs::path work = pattern;
  const fs::path photos = work / "photos";
  fs::create_directories(photos / "album");

  // A fixed seed gives the same photo bytes on every run of the benchmark.
  std::mt19937_64 gen(42);
  // Counted in 8-byte words: 5 MiB gives 655360 values. The block is refilled for each file, so
  // the photos differ from one another.
  std::vector<uint64_t> block(static_cast<size_t>(mib) * 1024 * 1024 / 8);
  for (int i = 0; i < files; ++i) {
    for (auto& v : block) v = gen();
    std::ofstream out(photos / "album" / ("IMG_" + std::to_string(1000 + i) + ".jpg"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
  std::printf("folder: %d files of %d MiB (%d MiB)\n", files, mib, files * mib);

  const fs::path ours = work / "ours.zip", theirs = work / "theirs.zip";
  // Each round deletes the previous archive first; zip would otherwise update the existing one
  // instead of building it anew.
  const Pair pack = Best(
      rounds, [&] { fs::remove(ours); },
      [&] {
        // Created inside the step, so opening and closing the archive are timed too.
        CZipUnit zip;
        if (!zip.OpenZip(zx::FromPath(ours).c_str())) return false;
        zip.SetRootDir(zx::FromPath(photos).c_str());
        for (const auto& e : fs::recursive_directory_iterator(photos))
          if (e.is_regular_file() && !zip.AddFileToZip(zx::FromPath(e.path()).c_str())) return false;
        return zip.ZipClose();
      },
      [&] { fs::remove(theirs); }, [&] { return Run({"zip", "-qr", theirs.string(), "."}, photos) == 0; });
  const double packOurs = pack.ours, packTool = pack.tool;

  const fs::path outOurs = work / "out-ours", outTool = work / "out-tool";
  // Both sides unpack the archive left by the last zip round, so they read identical input.
  const Pair unpack = Best(
      rounds, [&] { fs::remove_all(outOurs); },
      [&] { return UnzipToDir(zx::FromPath(theirs).c_str(), zx::FromPath(outOurs).c_str(), nullptr) == 1; },
      [&] { fs::remove_all(outTool); },
      [&] { return Run({"unzip", "-qo", theirs.string(), "-d", outTool.string()}, work) == 0; });
  const double unpackOurs = unpack.ours, unpackTool = unpack.tool;

  // The factor 1.048576 turns MiB into MB: 40 files of 5 MiB are 209.7 MB, so 0.5 s prints 419
  // MB/s.
  std::printf("pack:   CZipUnit %.3f s (%.0f MB/s)  zip -r %.3f s  ratio %.2f  (archives %.1f / %.1f MiB)\n", packOurs,
              files * mib * 1.048576 / packOurs, packTool, packTool / packOurs, fs::file_size(ours) / 1048576.0,
              fs::file_size(theirs) / 1048576.0);
  std::printf("unpack: UnzipToDir %.3f s (%.0f MB/s)  unzip %.3f s  ratio %.2f\n", unpackOurs,
              files * mib * 1.048576 / unpackOurs, unpackTool, unpackTool / unpackOurs);
  // With an error code, a failed clean-up neither throws nor changes the exit status.
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}

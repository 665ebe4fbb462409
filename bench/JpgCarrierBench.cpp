// The JPEG segment carrier's insert and extract of a large file beside `cp`
// of the same file in the same run, and the peak memory of each of ours.
// Prints the best time of each side (runs taken in turns) and the ratio cp
// time / our time (1.0: as fast).
//
//   jpg_carrier_bench [MiB]   (default 200)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "contentdb/formats/JpgCarrier.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs `job` in a child; its seconds and peak resident KiB.
std::pair<double, long> Measure(const std::function<int()>& job) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(job());
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "a job failed\n");
  return {seconds, usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const fs::path root = fs::temp_directory_path() / ("jpg_carrier_bench." + std::to_string(::getpid()));
  fs::create_directories(root);
  const fs::path data = root / "data.bin", picture = root / "p.jpg", out = root / "out.bin";
  {
    std::ofstream f(data, std::ios::binary);
    std::mt19937_64 gen(1);
    std::string block(1 << 20, '\0');
    for (size_t m = 0; m < mib; ++m) {
      for (size_t i = 0; i < block.size(); i += 8) {
        const uint64_t v = gen();
        std::memcpy(block.data() + i, &v, 8);
      }
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    std::string jpeg = "\xFF\xD8\xFF\xFE";
    jpeg += static_cast<char>(1), jpeg += static_cast<char>(2);
    jpeg += std::string(256, 'c');
    jpeg += "\xFF\xD9";
    std::ofstream(picture, std::ios::binary).write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
  }
  const std::wstring wData = zx::FromPath(data), wPicture = zx::FromPath(picture), wOut = zx::FromPath(out);

  // Best of five of each, taken in turns, so that a change in the machine's
  // load falls on both sides; each insert starts from the bare picture.
  const fs::path barePicture = root / "bare.jpg";
  fs::copy_file(picture, barePicture);
  std::pair<double, long> cpIn{1e30, 0}, insert{1e30, 0}, cpOut{1e30, 0}, extract{1e30, 0};
  auto keep = [](std::pair<double, long>& best, std::pair<double, long> run) {
    if (run.first < best.first) best = run;
  };
  for (int round = 0; round < 5; ++round) {
    fs::copy_file(barePicture, picture, fs::copy_options::overwrite_existing);
    fs::remove(root / "copy1");
    keep(cpIn, Measure([&] {
      ::execlp("cp", "cp", data.c_str(), (root / "copy1").c_str(), static_cast<char*>(nullptr));
      return 127;
    }));
    keep(insert, Measure([&] { return InsertFileInJpg(wPicture.c_str(), wData.c_str(), nullptr) ? 0 : 1; }));
    fs::remove(root / "copy2");
    keep(cpOut, Measure([&] {
      ::execlp("cp", "cp", picture.c_str(), (root / "copy2").c_str(), static_cast<char*>(nullptr));
      return 127;
    }));
    keep(extract, Measure([&] { return ExtractFileFromJpg(wPicture.c_str(), wOut.c_str(), nullptr) ? 0 : 1; }));
  }
  std::printf("insert:  carrier %.3f s  cp %.3f s  ratio %.2f  peak %ld KiB  (%zu MiB)\n", insert.first, cpIn.first,
              cpIn.first / insert.first, insert.second, mib);
  std::printf("extract: carrier %.3f s  cp %.3f s  ratio %.2f  peak %ld KiB\n", extract.first, cpOut.first,
              cpOut.first / extract.first, extract.second);
  fs::remove_all(root);
  return 0;
}

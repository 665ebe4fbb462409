// Opening a 12-megapixel photo-like JPEG with CPz4ImgFunc, beside djpeg on the
// same file in the same run: the full open (OpenImgFile level 0) against
// `djpeg -outfile /dev/null`, and the thumbnails (GetFileThumb 160 × 160 and
// OpenImgFile level 3) against `djpeg -scale 1/8`. Goal: 0.9 of djpeg's
// throughput for each.
//
// Two ratios per pair:
//  - process: whole processes against each other, best of 25 each, taking
//    turns. Ours starts as an installed program does, from a copy of this
//    program beside its libraries (laid out at build time: CMakeLists.txt),
//    and loads Pz4Dll and all it links (libstdc++, the imaging layer with
//    libjpeg and libpng, minizip; libxml2, the Unicode library, exiv2,
//    libtiff and the drawing and network libraries only on first need), some
//    4–5 ms that djpeg does not pay, and that a program using Pz4Dll pays
//    once, not per picture.
//  - in-process: one open timed inside a process that has Pz4Dll loaded and
//    has opened the file once before (page cache warm, as for djpeg), against
//    djpeg's time less its own start-up (djpeg on an 8 × 8 file).
// The timed process only opens the picture: the memory figures come from a
// separate run, so that reading /proc and writing a result file (which ext4
// flushes on close when it replaces a truncated file) fall on neither side.
// Peak memory: ours is the process's high-water mark (VmHWM) beside its
// resident size just before the open; djpeg's is its rusage figure, which
// also counts this launcher's size at the spawn.
//
//   image_open_bench
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <chrono>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "platform/Folders.h"
#include "util/Pz4ImgFunc.h"

namespace fs = std::filesystem;

namespace {

// Smooth gradients with some grain, like a photo: neither flat nor noise.
void WritePhoto(const fs::path& ppm, int width, int height) {
  std::ofstream out(ppm, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  std::mt19937 random(1);
  std::string row(static_cast<size_t>(width) * 3, '\0');
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int grain = static_cast<int>(random() % 9) - 4;
      row[3 * x] = static_cast<char>(std::clamp(x * 255 / width + grain, 0, 255));
      row[3 * x + 1] = static_cast<char>(std::clamp(y * 255 / height + grain, 0, 255));
      row[3 * x + 2] = static_cast<char>(std::clamp(128 + ((x / 97 + y / 83) % 7) * 15 + grain, 0, 255));
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

// One open, as asked; true when it gave a picture.
bool OpenOnce(const char* what, const std::wstring& path) {
  if (!std::strcmp(what, "full") || !std::strcmp(what, "level3")) {
    void* picture = CPz4ImgFunc::OpenImgFile(path.c_str(), what[0] == 'f' ? DEFLATE_LEVEL_0 : DEFLATE_LEVEL_3);
    CPz4ImgFunc::DestroyLumoPicture(picture);
    return picture != nullptr;
  }
  SIZE size{160, 160};
  void* layer = CPz4ImgFunc::GetFileThumb(path.c_str(), size);
  CPz4ImgFunc::DestroyLayer(layer);
  return layer != nullptr;
}

// A line of /proc/self/status in KiB ("VmHWM:", "VmRSS:").
long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}

// The child side. `--open what file`: one open, nothing else.
// `--memory what file result`: one open, then the peak memory and the resident
// size before the open into `result`. `--steady what file result`: one open to
// warm up, then the best time of five into `result`.
int Child(const char* mode, const char* what, const char* file, const char* result) {
  // As our programs take a path from their command line: through UTF-8, not
  // the C locale's conversion.
  const std::wstring path = zx::FromPath(file);
  if (!std::strcmp(mode, "--open")) return OpenOnce(what, path) ? 0 : 1;
  const bool steady = !std::strcmp(mode, "--steady");
  const long before = StatusKiB("VmRSS:");
  double best = 0;
  for (int i = 0; i < (steady ? 6 : 1); ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!OpenOnce(what, path)) return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (i == 1 || (i > 1 && seconds < best)) best = seconds;
  }
  std::ofstream out(result);
  if (steady) out << best << "\n";
  else out << StatusKiB("VmHWM:") << " " << before << "\n";
  return 0;
}

double ReadNumber(const fs::path& file, int which = 0) {
  double value = 0;
  std::ifstream in(file);
  for (int i = 0; i <= which; ++i) in >> value;
  return value;
}

zx::bench::Run Best(const std::vector<std::string>& args) {
  zx::bench::Run best;
  for (int i = 0; i < 5; ++i) {
    zx::bench::Run run = zx::bench::Measure(args);
    if (!run.ok) return run;
    if (!best.ok || run.seconds < best.seconds) best = run;
  }
  return best;
}

// The best of each side over rounds taking turns, so that load from
// elsewhere falls on both alike.
std::pair<zx::bench::Run, zx::bench::Run> BestInTurns(const std::vector<std::string>& ours,
                                                      const std::vector<std::string>& theirs, int rounds) {
  zx::bench::Run best[2];
  for (int i = 0; i < rounds; ++i)
    for (int side = 0; side < 2; ++side) {
      zx::bench::Run run = zx::bench::Measure(side == 0 ? ours : theirs);
      if (!run.ok || !best[side].ok || run.seconds < best[side].seconds) best[side] = run;
      if (!run.ok) return {best[0], best[1]};
    }
  return {best[0], best[1]};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && !std::strcmp(argv[1], "--open")) return Child(argv[1], argv[2], argv[3], nullptr);
  if (argc == 5 && (!std::strcmp(argv[1], "--memory") || !std::strcmp(argv[1], "--steady")))
    return Child(argv[1], argv[2], argv[3], argv[4]);
  fs::path folder = fs::temp_directory_path() / ("image_open_bench." + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::path ppm = folder / "photo.ppm", jpeg = folder / "photo.jpg", tiny = folder / "tiny.jpg";
  WritePhoto(ppm, 8, 8);
  zx::bench::Measure({"cjpeg", "-outfile", tiny.string(), ppm.string()});
  WritePhoto(ppm, 4000, 3000);
  zx::bench::Measure({"cjpeg", "-quality", "90", "-outfile", jpeg.string(), ppm.string()});
  fs::remove(ppm);
  // The timed processes: this program as installed.
  const std::string self = IMAGE_OPEN_INSTALLED;
  const std::string result = (folder / "result").string();
  std::printf("file: %s, %.1f MB, 4000 x 3000\n", jpeg.c_str(), fs::file_size(jpeg) / 1e6);
  const zx::bench::Run djpegStart = Best({"djpeg", "-outfile", "/dev/null", tiny.string()});
  std::printf("djpeg start-up (8 x 8 file): %.4f s\n", djpegStart.seconds);

  struct Pair {
    const char* name;
    const char* what;
    std::vector<std::string> theirs;
    double goal;
  } pairs[] = {
      {"full open", "full", {"djpeg", "-outfile", "/dev/null", jpeg.string()}, 0.9},
      {"thumbnail 160x160", "thumb", {"djpeg", "-scale", "1/8", "-outfile", "/dev/null", jpeg.string()}, 0.9},
      {"level 3", "level3", {"djpeg", "-scale", "1/8", "-outfile", "/dev/null", jpeg.string()}, 0.9},
  };
  int status = 0;
  for (auto& p : pairs) {
    const auto [ours, theirs] = BestInTurns({self, "--open", p.what, jpeg.string()}, p.theirs, 25);
    const zx::bench::Run memory = zx::bench::Measure({self, "--memory", p.what, jpeg.string(), result});
    const double peakKiB = ReadNumber(result), beforeKiB = ReadNumber(result, 1);
    zx::bench::Run steady = zx::bench::Measure({self, "--steady", p.what, jpeg.string(), result});
    const double inProcess = ReadNumber(result);
    if (!ours.ok || !memory.ok || !steady.ok || !theirs.ok || !djpegStart.ok || inProcess <= 0) {
      std::printf("%s: a run failed\n", p.name);
      status = 1;
      continue;
    }
    const double theirWork = theirs.seconds - djpegStart.seconds;
    std::printf("%-18s process:    ours %.4f s  djpeg %.4f s  ratio %.2f (goal %.1f)\n", p.name, ours.seconds,
                theirs.seconds, theirs.seconds / ours.seconds, p.goal);
    std::printf("%-18s in-process: ours %.4f s  djpeg less start-up %.4f s  ratio %.2f (goal %.1f)\n", "",
                inProcess, theirWork, theirWork / inProcess, p.goal);
    std::printf("%-18s peak:       ours %.0f KiB (%.0f KiB before the open, libraries loaded)  djpeg %ld KiB\n", "",
                peakKiB, beforeKiB, theirs.peakKiB);
  }
  fs::remove_all(folder);
  return status;
}

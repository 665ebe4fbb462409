// Opening a 12-megapixel photo-like JPEG with CPz4ImgFunc, beside djpeg on the
// same file in the same run: the full open (OpenImgFile level 0) against
// `djpeg -outfile /dev/null`, and the thumbnails (GetFileThumb 160 × 160 and
// OpenImgFile level 3) against `djpeg -scale 1/8`. Each side runs as its own
// process, best of 3, so that peak memory is measured the same way. Prints
// the times, the ratios (djpeg's time over ours; goals 0.9 for the full
// open, 0.8 for the thumbnails) and the peak resident sizes.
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

#include "BenchSupport.h"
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

// The child side: one open, as asked.
int Open(const char* what, const char* file) {
  std::wstring path = fs::path(file).wstring();
  if (!std::strcmp(what, "full")) {
    void* picture = CPz4ImgFunc::OpenImgFile(path.c_str(), DEFLATE_LEVEL_0);
    CPz4ImgFunc::DestroyLumoPicture(picture);
    return picture ? 0 : 1;
  }
  if (!std::strcmp(what, "level3")) {
    void* picture = CPz4ImgFunc::OpenImgFile(path.c_str(), DEFLATE_LEVEL_3);
    CPz4ImgFunc::DestroyLumoPicture(picture);
    return picture ? 0 : 1;
  }
  SIZE size{160, 160};
  void* layer = CPz4ImgFunc::GetFileThumb(path.c_str(), size);
  CPz4ImgFunc::DestroyLayer(layer);
  return layer ? 0 : 1;
}

zx::bench::Run Best(const std::vector<std::string>& args) {
  zx::bench::Run best;
  for (int i = 0; i < 3; ++i) {
    zx::bench::Run run = zx::bench::Measure(args);
    if (!run.ok) return run;
    if (!best.ok || run.seconds < best.seconds) best = run;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && !std::strcmp(argv[1], "--open")) return Open(argv[2], argv[3]);
  fs::path folder = fs::temp_directory_path() / ("image_open_bench." + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::path ppm = folder / "photo.ppm", jpeg = folder / "photo.jpg";
  WritePhoto(ppm, 4000, 3000);
  zx::bench::Measure({"cjpeg", "-quality", "90", "-outfile", jpeg.string(), ppm.string()});
  fs::remove(ppm);
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::printf("file: %s, %.1f MB, 4000 x 3000\n", jpeg.c_str(), fs::file_size(jpeg) / 1e6);

  struct Pair {
    const char* name;
    std::vector<std::string> ours, theirs;
    double goal;
  } pairs[] = {
      {"full open", {self, "--open", "full", jpeg.string()}, {"djpeg", "-outfile", "/dev/null", jpeg.string()}, 0.9},
      {"thumbnail 160x160", {self, "--open", "thumb", jpeg.string()},
       {"djpeg", "-scale", "1/8", "-outfile", "/dev/null", jpeg.string()}, 0.8},
      {"level 3", {self, "--open", "level3", jpeg.string()},
       {"djpeg", "-scale", "1/8", "-outfile", "/dev/null", jpeg.string()}, 0.8},
  };
  int status = 0;
  for (auto& p : pairs) {
    zx::bench::Run ours = Best(p.ours), theirs = Best(p.theirs);
    if (!ours.ok || !theirs.ok) {
      std::printf("%s: a run failed\n", p.name);
      status = 1;
      continue;
    }
    std::printf("%-18s ours %.3f s (peak %ld KiB)  djpeg %.3f s (peak %ld KiB)  ratio %.2f (goal %.1f)\n", p.name,
                ours.seconds, ours.peakKiB, theirs.seconds, theirs.peakKiB, theirs.seconds / ours.seconds, p.goal);
  }
  fs::remove_all(folder);
  return status;
}

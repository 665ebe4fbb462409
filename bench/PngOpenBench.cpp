// Opening a 4000 × 3000 RGB PNG with CPz4ImgFunc::OpenImgFile (level 0),
// 16-bit and 8-bit, beside netpbm's pngtopam on the same file in the same
// run. Goal for the 16-bit file: no slower than pngtopam.
//
// pngtopam is timed as a process, less its own start-up (pngtopam on an
// 8 × 8 file); ours inside this process, after one open to warm up. Best of
// five each. For the 8-bit file the run also times libpng's simplified
// reader decoding into a BGR buffer, which is how the 8-bit open read PNGs
// before: the open now is to be no slower than that.
//
//   png_open_bench
#include <fcntl.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "util/Pz4ImgFunc.h"

namespace fs = std::filesystem;

namespace {

// Smooth gradients with some grain, like a photo, as a PPM of maxval 255 or
// 65535 (two bytes a sample, big-endian).
void WritePhoto(const fs::path& ppm, int width, int height, bool sixteen) {
  std::ofstream out(ppm, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n" << (sixteen ? 65535 : 255) << "\n";
  std::mt19937 random(1);
  const int top = sixteen ? 65535 : 255;
  std::string row;
  for (int y = 0; y < height; ++y) {
    row.clear();
    for (int x = 0; x < width; ++x) {
      const int grain = static_cast<int>(random() % 9) - 4;
      const int v[3] = {x * top / width, y * top / height, top / 2 + ((x / 97 + y / 83) % 7) * top / 17};
      for (int c : v) {
        const int s = std::clamp(c + grain * (top / 255), 0, top);
        if (sixteen) row += static_cast<char>(s >> 8);
        row += static_cast<char>(s);
      }
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

// Runs a program with standard output to `output` and returns its wall time,
// best of five; negative when a run fails.
double BestProcess(const std::vector<std::string>& args, const std::string& output) {
  double best = -1;
  for (int i = 0; i < 5; ++i) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    if (best < 0 || seconds < best) best = seconds;
  }
  return best;
}

// The best of five timed calls after one to warm up; negative when one fails.
double BestInProcess(const std::function<bool()>& once) {
  if (!once()) return -1;
  double best = -1;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!once()) return -1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (best < 0 || seconds < best) best = seconds;
  }
  return best;
}

bool OpenOnce(const fs::path& file) {
  void* picture = CPz4ImgFunc::OpenImgFile(file.wstring().c_str(), DEFLATE_LEVEL_0);
  CPz4ImgFunc::DestroyLumoPicture(picture);
  return picture != nullptr;
}

// What the 8-bit open did before: libpng's simplified reader into BGR rows.
bool SimplifiedOnce(const fs::path& file) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return false;
  image.format = PNG_FORMAT_BGR;
  std::vector<uint8_t> rows(PNG_IMAGE_SIZE(image));
  const bool ok = png_image_finish_read(&image, nullptr, rows.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

}  // namespace

int main() {
  fs::path folder = fs::temp_directory_path() / ("png_open_bench." + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path ppm = folder / "photo.ppm", tiny = folder / "tiny.png", sink = folder / "out.pam";
  const fs::path deep = folder / "photo16.png", plain = folder / "photo8.png";
  WritePhoto(ppm, 8, 8, false);
  BestProcess({"pnmtopng", ppm.string()}, tiny.string());
  WritePhoto(ppm, 4000, 3000, true);
  BestProcess({"pnmtopng", ppm.string()}, deep.string());
  WritePhoto(ppm, 4000, 3000, false);
  BestProcess({"pnmtopng", ppm.string()}, plain.string());
  fs::remove(ppm);
  const double start = BestProcess({"pngtopam", tiny.string()}, sink.string());
  std::printf("pngtopam start-up (8 x 8 file): %.4f s\n", start);
  int status = 0;
  for (const fs::path& file : {deep, plain}) {
    const double ours = BestInProcess([&] { return OpenOnce(file); });
    const double theirs = BestProcess({"pngtopam", file.string()}, sink.string());
    if (ours <= 0 || theirs <= 0 || start <= 0) {
      std::printf("%s: a run failed\n", file.filename().c_str());
      status = 1;
      continue;
    }
    std::printf("%-12s %.1f MB: ours %.4f s  pngtopam less start-up %.4f s  their time / ours %.2f (goal 1.0 or more)\n",
                file.filename().c_str(), fs::file_size(file) / 1e6, ours, theirs - start, (theirs - start) / ours);
    if (file == plain) {
      const double before = BestInProcess([&] { return SimplifiedOnce(file); });
      std::printf("%-12s the simplified reader, as the open read it before: %.4f s  before / now %.2f (goal 1.0 or "
                  "more)\n",
                  "", before, before / ours);
    }
  }
  fs::remove_all(folder);
  return status;
}

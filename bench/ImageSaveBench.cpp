// Saving a 12-megapixel photo-like picture with CPz4ImgFunc beside the tools a
// user would otherwise use, same pixels, same run: JPEG quality 90 against
// `cjpeg -quality 90`, LZW TIFF against `ppm2tiff -c lzw`, PNG against
// `pnmtopng`; and the 160 × 160 thumbnail of the JPEG (GetJPGThumbDib)
// against `djpeg -scale 1/8`. Goals: 0.9 for the saves, 0.8 for the
// thumbnail.
//
// Ours is timed inside this process (best of 3, the library loaded and the
// pixels in a platform layer, as for a program that saves); the tools are
// whole processes (best of 3), less their own start-up measured on an 8 × 8
// file. The ratio is the tool's time over ours: above 1 we are faster.
//
//   image_save_bench
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/lumo/Lumo.h"
#include "util/Pz4ImgFunc.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// Smooth gradients with some grain, like a photo; also kept as BGR rows.
void WritePhoto(const fs::path& ppm, int width, int height, std::vector<uint8_t>* bgr) {
  std::ofstream out(ppm, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  std::mt19937 random(1);
  std::string row(static_cast<size_t>(width) * 3, '\0');
  if (bgr) bgr->resize(static_cast<size_t>(width) * 3 * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int grain = static_cast<int>(random() % 9) - 4;
      row[3 * x] = static_cast<char>(std::clamp(x * 255 / width + grain, 0, 255));
      row[3 * x + 1] = static_cast<char>(std::clamp(y * 255 / height + grain, 0, 255));
      row[3 * x + 2] = static_cast<char>(std::clamp(128 + ((x / 97 + y / 83) % 7) * 15 + grain, 0, 255));
      if (bgr)
        for (int c = 0; c < 3; ++c) (*bgr)[(static_cast<size_t>(y) * width + x) * 3 + c] = row[3 * x + 2 - c];
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

// A tool's wall time with its output going to `out` (or /dev/null).
double Tool(std::vector<std::string> args, const std::string& out = "/dev/null") {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double Best(int runs, const std::function<double()>& once) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double t = once();
    if (t < 0) return -1;
    best = std::min(best, t);
  }
  return best;
}

double Timed(const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  if (!work()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(const char* what, double ours, double tool, double toolStart, double goal) {
  const double theirs = std::max(tool - toolStart, 1e-6);
  std::printf("%-34s ours %8.1f ms  tool %8.1f ms (start-up %.1f ms taken off)  ratio %.2f (goal %.1f)%s\n", what,
              ours * 1e3, tool * 1e3, toolStart * 1e3, theirs / ours, goal, theirs / ours >= goal ? "" : "  BELOW");
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("image_save_bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path ppm = folder / "photo.ppm", tiny = folder / "tiny.ppm";
  std::vector<uint8_t> bgr;
  WritePhoto(ppm, kWidth, kHeight, &bgr);
  WritePhoto(tiny, 8, 8, nullptr);
  void* layer = CPz4ImgFunc::BitMap2Layer(bgr.data(), kWidth, kHeight, 24);
  void* picture = layer ? CPz4ImgFunc::LumoLayer2LumoPic(layer) : nullptr;
  if (!picture) {
    std::fprintf(stderr, "no picture\n");
    return 1;
  }
  void* pictureLayer = lumoGetLayer(picture, 1, nullptr);
  const std::wstring jpg = (folder / "ours.jpg").wstring(), tif = (folder / "ours.tif").wstring(),
                     png = (folder / "ours.png").wstring();

  const double oursJpeg = Best(3, [&] { return Timed([&] { return CPz4ImgFunc::SaveHLumoLayer2JpgFile(pictureLayer, jpg.c_str()) == 1; }); });
  const double cjpeg = Best(3, [&] { return Tool({"cjpeg", "-quality", "90", ppm.string()}); });
  const double cjpegStart = Best(3, [&] { return Tool({"cjpeg", "-quality", "90", tiny.string()}); });
  Report("JPEG q90 vs cjpeg", oursJpeg, cjpeg, cjpegStart, 0.9);

  const double oursTiff = Best(3, [&] { return Timed([&] { return CPz4ImgFunc::SaveHLumoLayer2TiffFile(pictureLayer, tif.c_str()) == 1; }); });
  const std::string toolTif = (folder / "tool.tif").string();
  const double ppm2tiff = Best(3, [&] { return Tool({"ppm2tiff", "-c", "lzw", ppm.string(), toolTif}); });
  const double ppm2tiffStart = Best(3, [&] { return Tool({"ppm2tiff", "-c", "lzw", tiny.string(), toolTif}); });
  Report("LZW TIFF vs ppm2tiff -c lzw", oursTiff, ppm2tiff, ppm2tiffStart, 0.9);

  const double oursPng = Best(3, [&] { return Timed([&] { return CPz4ImgFunc::SaveLumoPic2File(png.c_str(), picture) == 1; }); });
  const std::string toolPng = (folder / "tool.png").string();
  const double pnmtopng = Best(3, [&] { return Tool({"pnmtopng", ppm.string()}, toolPng); });
  const double pnmtopngStart = Best(3, [&] { return Tool({"pnmtopng", tiny.string()}, toolPng); });
  Report("PNG vs pnmtopng", oursPng, pnmtopng, pnmtopngStart, 0.9);

  // The thumbnail of a cjpeg-made JPEG of the same pixels.
  const std::string photoJpg = (folder / "photo.jpg").string();
  Tool({"cjpeg", "-quality", "90", ppm.string()}, photoJpg);
  const std::string tinyJpg = (folder / "tiny.jpg").string();
  Tool({"cjpeg", "-quality", "90", tiny.string()}, tinyJpg);
  const std::wstring photo = fs::path(photoJpg).wstring();
  const double oursThumb = Best(5, [&] {
    return Timed([&] {
      unsigned char* out = nullptr;
      const int n = CPz4ImgFunc::GetJPGThumbDib(photo.c_str(), SIZE{160, 160}, &out);
      delete[] out;
      return n > 0;
    });
  });
  const double djpeg = Best(5, [&] { return Tool({"djpeg", "-scale", "1/8", photoJpg}); });
  const double djpegStart = Best(5, [&] { return Tool({"djpeg", "-scale", "1/8", tinyJpg}); });
  Report("GetJPGThumbDib 160 vs djpeg 1/8", oursThumb, djpeg, djpegStart, 0.8);

  CPz4ImgFunc::DestroyLumoPicture(picture);
  fs::remove_all(folder);
  return 0;
}

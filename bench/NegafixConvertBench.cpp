// One adjustment of a 6000 x 4000 photo-like picture through the adjustment
// library (brightness 20, contrast 10, saturation 20, sharpness 30, in the
// edit panel's call order), beside ImageMagick's convert doing the same four
// steps (-brightness-contrast 20x10 -modulate 100,120 -unsharp 0x1+0.6+0) in
// the same run. Goal: at most 1.0 x convert's time.
//
// Ours is timed in-process (the rows in memory, the library loaded); convert
// is a whole process reading and writing PPM, so its plain copy (convert
// in.ppm out.ppm) is timed too and a second ratio sets ours against
// convert's time less that copy. Best of 3 each.
//
//   negafix_convert_bench [width height]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/Folders.h"
#include "platform/Module.h"
#include "platform/negafix/Negafix.h"

namespace fs = std::filesystem;

namespace {

// Smooth gradients with some grain, like a photo; also gives the rows as a
// packed picture keeps them (bottom row first, stride padded to 4).
std::vector<uint8_t> WritePhoto(const fs::path& ppm, int width, int height, int stride) {
  std::ofstream out(ppm, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  std::mt19937 random(1);
  std::vector<uint8_t> rows(static_cast<size_t>(stride) * height);
  std::string row(static_cast<size_t>(width) * 3, '\0');
  for (int y = 0; y < height; ++y) {
    uint8_t* packed = &rows[static_cast<size_t>(stride) * (height - 1 - y)];
    for (int x = 0; x < width; ++x) {
      int grain = static_cast<int>(random() % 9) - 4;
      const uint8_t r = static_cast<uint8_t>(std::clamp(x * 255 / width + grain, 0, 255));
      const uint8_t g = static_cast<uint8_t>(std::clamp(y * 255 / height + grain, 0, 255));
      const uint8_t b = static_cast<uint8_t>(std::clamp(128 + ((x / 97 + y / 83) % 7) * 15 + grain, 0, 255));
      row[3 * x] = static_cast<char>(r);
      row[3 * x + 1] = static_cast<char>(g);
      row[3 * x + 2] = static_cast<char>(b);
      packed[3 * x] = b;
      packed[3 * x + 1] = g;
      packed[3 * x + 2] = r;
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
  return rows;
}

template <class F>
F* Entry(const zx::Module& m, const char* name) {
  auto* f = m.function<F*>(name);
  if (!f) {
    std::fprintf(stderr, "missing %s\n", name);
    std::exit(1);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc > 2 ? std::atoi(argv[1]) : 6000, height = argc > 2 ? std::atoi(argv[2]) : 4000;
  const int stride = (width * 24 + 31) / 32 * 4;
  const fs::path dir = fs::temp_directory_path() / ("negafix_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::vector<uint8_t> rows = WritePhoto(dir / "in.ppm", width, height, stride);

  zx::Module m(zx::FromPath(fs::path(NEGAFIX_LIBRARY)));
  if (!m.loaded()) {
    std::fprintf(stderr, "cannot load the library: %s\n", m.error().c_str());
    return 1;
  }
#define E(name) auto name = Entry<decltype(::name)>(m, #name)
  E(ispStartSDK); E(ispFinishSDK); E(ispSetParamGlobalSetting); E(ispSetParamIsFilllight); E(ispDisposeRawImage);
  E(ispSetBGR24ImageColorSpace); E(ispSetParamDefault); E(ispSetParamCurrentIndex); E(ispSetParamBackGroundColor);
  E(ispSetParamWorkColorSpace); E(ispSetParamOutputColorSpace); E(ispSetAbortFunctionForParam);
  E(ispSetParamBrightness); E(ispSetParamContrast); E(ispSetParamSaturation); E(ispSetParamSharpness);
  E(ispGetInnerRectByParam); E(ispSetRectRegion); E(ispConvertImageByParam);
#undef E
  ispStartSDK();
  const IspGlobalSetting global{{1, 1, 0}};
  ispSetParamGlobalSetting(&global);
  ispSetParamIsFilllight(1);
  double ours = 1e9;
  std::vector<uint8_t> copy(rows.size());
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    IspRawImage raw{};
    ispDisposeRawImage(&raw);
    ispSetBGR24ImageColorSpace(&raw, rows.data(), width, height, 0, 0);
    ispSetParamDefault(&raw);
    ispSetParamCurrentIndex(&raw, 0);
    ispSetParamBackGroundColor(0, 0, 0);
    ispSetParamWorkColorSpace(&raw, 0);
    ispSetParamOutputColorSpace(&raw, 0);
    ispSetAbortFunctionForParam(&raw, nullptr, nullptr);
    ispSetParamBrightness(&raw, 20, 0);
    ispSetParamContrast(&raw, 10, 0);
    ispSetParamSaturation(&raw, 20);
    ispSetParamSharpness(&raw, 30);
    IspPictureRect whole{width, height, {0, 0}};
    int32_t l, t, r, b, word, outStride, outHeight;
    IspRegion region{};
    uint8_t* out = nullptr;
    ispGetInnerRectByParam(&whole, &l, &t, &r, &b);
    ispSetRectRegion(&raw, l, t, r, b, &region, &word);
    const int32_t result = ispConvertImageByParam(&raw, 0, &out, &region, &outStride, &outHeight);
    if (result != 0 || !out) {
      std::fprintf(stderr, "conversion failed: %d\n", result);
      return 1;
    }
    std::memcpy(copy.data(), out, copy.size());  // the edit panel copies the result out
    ispDisposeRawImage(&raw);
    ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  ispFinishSDK();

  const std::string in = (dir / "in.ppm").string(), out = (dir / "out.ppm").string();
  double convert = 1e9, plain = 1e9;
  for (int round = 0; round < 3; ++round) {
    zx::bench::Run a = zx::bench::Measure({"/usr/bin/convert", in, "-brightness-contrast", "20x10", "-modulate",
                                           "100,120", "-unsharp", "0x1+0.6+0", out});
    zx::bench::Run p = zx::bench::Measure({"/usr/bin/convert", in, out});
    if (!a.ok || !p.ok) {
      std::fprintf(stderr, "convert failed\n");
      return 1;
    }
    convert = std::min(convert, a.seconds);
    plain = std::min(plain, p.seconds);
  }
  fs::remove_all(dir);
  std::printf("adjustment of %d x %d: ours %.3f s, convert %.3f s (its plain copy %.3f s)\n", width, height, ours,
              convert, plain);
  std::printf("ratio ours / convert: %.3f (goal <= 1.0)\n", ours / convert);
  std::printf("ratio ours / convert less its copy: %.3f\n", ours / std::max(1e-6, convert - plain));
  return 0;
}

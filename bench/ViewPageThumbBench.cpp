// The view page's strip thumbnails of a folder of 12-megapixel photo-like
// JPEGs (each carrying a camera-style EXIF thumbnail), made one after the
// other on one thread through CVistelleThumbItem::LoadContent, beside
// `djpeg -scale 1/8` of the same files (one run per file, as a user would)
// and `exiftool -b -ThumbnailImage` over the folder in one run. Prints the
// times, the throughput ratios (ours / theirs) and the peak memory.
//
// The folder holds eight distinct pictures, copied to `count` names (1000
// by default): decoding cost does not depend on the name, and the page
// cache serves every side alike.
//
//   viewpage_thumb_bench [count]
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
#include "viewpage/VistelleThumb.h"

namespace fs = std::filesystem;

namespace {

void WritePhoto(const fs::path& ppm, int width, int height, uint32_t seed) {
  std::ofstream out(ppm, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  std::mt19937 random(seed);
  std::string row(static_cast<size_t>(width) * 3, '\0');
  const int shift = static_cast<int>(seed % 64);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int grain = static_cast<int>(random() % 9) - 4;
      row[3 * x] = static_cast<char>(std::clamp((x + shift) * 255 / width + grain, 0, 255));
      row[3 * x + 1] = static_cast<char>(std::clamp(y * 255 / height + grain, 0, 255));
      row[3 * x + 2] = static_cast<char>(std::clamp(128 + ((x / (97 + shift) + y / 83) % 7) * 15 + grain, 0, 255));
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

std::vector<fs::path> Pictures(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".jpg") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The child: every thumbnail of the folder, one after the other.
int Ours(const char* folder) {
  int empty = 0;
  for (const fs::path& file : Pictures(folder)) {
    auto* item = new CVistelleThumbItem(zx::FromPath(file), nullptr);
    item->LoadContent();
    if (!item->GetThumbnail() || item->GetThumbnail()->GetSize() == 0) ++empty;
    item->Release();
  }
  return empty == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && !std::strcmp(argv[1], "--ours")) return Ours(argv[2]);
  const int count = argc > 1 ? std::max(8, std::atoi(argv[1])) : 1000;
  const fs::path work = fs::temp_directory_path() / ("viewpage_thumb_bench." + std::to_string(::getpid()));
  const fs::path folder = work / "photos";
  fs::create_directories(folder);

  // Eight distinct 4000 x 3000 pictures with a 160 x 120 EXIF thumbnail.
  std::vector<fs::path> bases;
  for (uint32_t i = 0; i < 8; ++i) {
    const fs::path ppm = work / "base.ppm", jpeg = work / ("base" + std::to_string(i) + ".jpg");
    const fs::path small = work / "small.jpg";
    WritePhoto(ppm, 4000, 3000, 11 + i);
    if (!zx::bench::Measure({"cjpeg", "-quality", "90", "-outfile", jpeg.string(), ppm.string()}).ok ||
        !zx::bench::Measure({"sh", "-c", "djpeg -scale 1/25 " + jpeg.string() + " | cjpeg -outfile " + small.string()}).ok ||
        !zx::bench::Measure({"exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + small.string(),
                             jpeg.string()}).ok) {
      std::fprintf(stderr, "could not make the pictures (cjpeg, djpeg, exiftool)\n");
      return 1;
    }
    bases.push_back(jpeg);
  }
  fs::remove(work / "base.ppm");
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
    fs::copy_file(bases[i % 8], folder / name, fs::copy_options::overwrite_existing);
  }
  const std::vector<fs::path> files = Pictures(folder);
  std::printf("folder: %zu JPEGs of 4000 x 3000, %.1f MB each\n", files.size(), fs::file_size(files[0]) / 1e6);

  // Warm the page cache for every side.
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), buffer.size())) {
    }
  }

  const zx::bench::Run ours = zx::bench::Measure({argv[0], "--ours", folder.string()});
  const auto djpegStart = std::chrono::steady_clock::now();
  zx::bench::Run djpeg;
  long djpegPeak = 0;
  bool djpegOk = true;
  for (const fs::path& f : files) {
    const zx::bench::Run one = zx::bench::Measure({"djpeg", "-scale", "1/8", "-outfile", "/dev/null", f.string()});
    djpegOk = djpegOk && one.ok;
    djpegPeak = std::max(djpegPeak, one.peakKiB);
  }
  djpeg.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - djpegStart).count();
  std::vector<std::string> exifArgs{"sh", "-c", "exiftool -b -ThumbnailImage " + folder.string() + "/*.jpg > /dev/null"};
  const zx::bench::Run exif = zx::bench::Measure(exifArgs);
  // djpeg's own start-up, paid once per file: the best of 20 runs on an 8 x 8 picture.
  const fs::path tinyPpm = work / "tiny.ppm", tiny = work / "tiny.jpg";
  WritePhoto(tinyPpm, 8, 8, 1);
  zx::bench::Measure({"cjpeg", "-outfile", tiny.string(), tinyPpm.string()});
  double startup = 1e9;
  for (int i = 0; i < 20; ++i)
    startup = std::min(startup, zx::bench::Measure({"djpeg", "-outfile", "/dev/null", tiny.string()}).seconds);

  if (!ours.ok || !djpegOk || !exif.ok) {
    std::fprintf(stderr, "a side failed: ours %d, djpeg %d, exiftool %d\n", ours.ok, djpegOk, exif.ok);
    return 1;
  }
  const double n = static_cast<double>(files.size());
  std::printf("ours (LoadContent, one thread):   %.2f s, %.1f files/s, peak %ld KiB\n", ours.seconds, n / ours.seconds,
              ours.peakKiB);
  std::printf("djpeg -scale 1/8 (one per file):  %.2f s, %.1f files/s, peak %ld KiB\n", djpeg.seconds,
              n / djpeg.seconds, djpegPeak);
  std::printf("exiftool -b -ThumbnailImage:      %.2f s, %.1f files/s, peak %ld KiB\n", exif.seconds, n / exif.seconds,
              exif.peakKiB);
  std::printf("throughput ratio ours/djpeg: %.2f (goal at least 0.9)\n", djpeg.seconds / ours.seconds);
  std::printf("djpeg less its start-up (%.4f s per run): %.2f s; ratio ours/that: %.2f\n", startup,
              djpeg.seconds - n * startup, (djpeg.seconds - n * startup) / ours.seconds);
  std::printf("throughput ratio ours/exiftool: %.2f\n", exif.seconds / ours.seconds);
  fs::remove_all(work);
  return 0;
}

// Saving the viewer's result picture, 24 megapixels, photo-like, beside the
// tools a user would otherwise use on the same pixels in the same run:
// - the quality-90 save with the source's metadata (the viewer's bottom-up
//   picture in, the file written and flushed) against `cjpeg -quality 90`;
// - the lossless turned save against `jpegtran -rotate 90 -perfect -copy all`.
// Goal 0.9 for both. Every run is a process of its own (ours forked with the
// picture already in memory, as the viewer holds it), best of 3; the ratio
// is the tool's time over ours (above 1 we are faster). Peak resident sizes
// are printed; ours includes the picture the viewer already holds.
//
//   picture_save_bench
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/Folders.h"
#include "save/PictureSave.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// Smooth gradients with some grain; the same pixels as a PPM file and as the
// viewer's bottom-up picture.
IPzDib* WritePhoto(const fs::path& ppm) {
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(kWidth, kHeight, 24);
  if (!dib) return nullptr;
  std::FILE* out = std::fopen(ppm.c_str(), "wb");
  std::fprintf(out, "P6\n%d %d\n255\n", kWidth, kHeight);
  std::mt19937 random(1);
  std::vector<unsigned char> row(static_cast<size_t>(kWidth) * 3);
  for (int y = 0; y < kHeight; ++y) {
    unsigned char* bgr = dib->GetBits() + static_cast<size_t>(kHeight - 1 - y) * dib->GetStride();
    for (int x = 0; x < kWidth; ++x) {
      const int grain = static_cast<int>(random() % 9) - 4;
      row[3 * x] = static_cast<unsigned char>(std::clamp(x * 255 / kWidth + grain, 0, 255));
      row[3 * x + 1] = static_cast<unsigned char>(std::clamp(y * 255 / kHeight + grain, 0, 255));
      row[3 * x + 2] = static_cast<unsigned char>(std::clamp(128 + ((x / 97 + y / 83) % 7) * 15 + grain, 0, 255));
      for (int c = 0; c < 3; ++c) bgr[3 * x + c] = row[3 * x + 2 - c];
    }
    std::fwrite(row.data(), 1, row.size(), out);
  }
  std::fclose(out);
  return dib;
}

// Ours in a forked child: its wall time and peak.
zx::bench::Run Forked(const std::function<bool()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work() ? 0 : 1);
  return zx::bench::Reap(pid, start);
}

zx::bench::Run Best(const std::function<zx::bench::Run()>& once) {
  zx::bench::Run best;
  best.seconds = 1e9;
  for (int i = 0; i < 3; ++i) {
    const zx::bench::Run r = once();
    if (!r.ok) return r;
    if (r.seconds < best.seconds) best = r;
  }
  return best;
}

void Report(const char* what, const zx::bench::Run& ours, const zx::bench::Run& tool, double toolStart) {
  const double theirs = std::max(tool.seconds - toolStart, 1e-6), ratio = theirs / ours.seconds;
  std::printf("%-32s ours %8.1f ms, peak %ld KiB; tool %8.1f ms (start-up %.1f ms taken off), peak %ld KiB; "
              "ratio %.2f (goal 0.9)%s\n",
              what, ours.seconds * 1e3, ours.peakKiB, tool.seconds * 1e3, toolStart * 1e3, tool.peakKiB, ratio,
              ratio >= 0.9 ? "" : "  BELOW");
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("picture_save_bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path ppm = folder / "photo.ppm", tiny = folder / "tiny.ppm", source = folder / "IMG_1.JPG";
  IPzDib* dib = WritePhoto(ppm);
  { std::FILE* t = std::fopen(tiny.c_str(), "wb"); std::fprintf(t, "P6\n16 16\n255\n"); for (int i = 0; i < 16 * 16 * 3; ++i) std::fputc(i & 0xFF, t); std::fclose(t); }
  const zx::bench::Run made = zx::bench::Measure({"cjpeg", "-quality", "90", "-outfile", source.string(), ppm.string()});
  const zx::bench::Run tagged = zx::bench::Measure({"exiftool", "-q", "-overwrite_original", "-Make=Probe",
                                                    "-DateTimeOriginal=2010:12:31 23:59:58", "-GPSLatitude=48.5",
                                                    "-GPSLatitudeRef=N", source.string()});
  if (!dib || !made.ok || !tagged.ok) {
    std::fprintf(stderr, "no source picture (cjpeg and exiftool are needed)\n");
    return 1;
  }
  const std::wstring src = zx::FromPath(source), ours = zx::FromPath(folder / "ours.jpg");
  const fs::path theirs = folder / "theirs.jpg", tinyOut = folder / "tiny.jpg";

  const zx::bench::Run save = Best([&] { return Forked([&] { return save::WritePictureJpeg(dib, src, ours) == 1; }); });
  const zx::bench::Run cjpeg = Best([&] {
    return zx::bench::Measure({"cjpeg", "-quality", "90", "-outfile", theirs.string(), ppm.string()});
  });
  const zx::bench::Run cjpegStart = Best([&] {
    return zx::bench::Measure({"cjpeg", "-quality", "90", "-outfile", tinyOut.string(), tiny.string()});
  });
  const zx::bench::Run turn = Best([&] {
    return Forked([&] { return save::WriteTurnedJpeg(src, 1, kHeight, kWidth, ours) == save::TurnResult::kWritten; });
  });
  const zx::bench::Run jpegtran = Best([&] {
    return zx::bench::Measure(
        {"jpegtran", "-rotate", "90", "-perfect", "-copy", "all", "-outfile", theirs.string(), source.string()});
  });
  const zx::bench::Run jpegtranStart = Best([&] {
    return zx::bench::Measure({"jpegtran", "-rotate", "90", "-perfect", "-copy", "all", "-outfile", (folder / "tiny2.jpg").string(),
                               tinyOut.string()});
  });
  dib->Release();
  fs::remove_all(folder);
  if (!save.ok || !cjpeg.ok || !cjpegStart.ok || !turn.ok || !jpegtran.ok || !jpegtranStart.ok) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  std::printf("24 MP (%d x %d)\n", kWidth, kHeight);
  Report("save with metadata vs cjpeg", save, cjpeg, cjpegStart.seconds);
  Report("lossless turn vs jpegtran", turn, jpegtran, jpegtranStart.seconds);
  return 0;
}

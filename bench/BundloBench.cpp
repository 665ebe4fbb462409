// The print package builder's steps on a ready folder and the opening of the
// package, beside the tools a user would otherwise use, in the same run:
//   bundlo-tool package PREVIEW FOLDER OUT   beside  tar -cf ARCHIVE -C FOLDER .
//                                                    then cat PREVIEW ARCHIVE > OUT
//   bundlo-tool open OUT BACK                beside  tar -xf ARCHIVE -C BACK
// Prints each time, the ratio (their time / ours; 1.0: as fast), our peak
// resident memory and, beside it, the peak of the tool doing nothing (the
// libraries it maps at start-up). The folder holds `files` files of 1 MiB of
// varied bytes. Our package is written durably (flushed before it replaces
// the old one); tar and cat leave theirs in the page cache.
//
//   bundlo_bench [files] [work folder]   (default 1000 files under the temporary folder)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "BenchSupport.h"

namespace fs = std::filesystem;
using zx::bench::Measure;
using zx::bench::Run;

namespace {

// The better of two runs, so that one disturbance does not decide.
Run Best(const std::vector<std::string>& args, const std::vector<std::string>& env,
         const std::function<void()>& before) {
  Run best;
  for (int i = 0; i < 2; ++i) {
    before();
    const Run run = Measure(args, env);
    if (!run.ok) std::fprintf(stderr, "failed: %s\n", args[0].c_str());
    if (i == 0 || run.seconds < best.seconds) best = run;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  const fs::path root = base / ("bundlo_bench." + std::to_string(::getpid()));
  const fs::path folder = root / "folder", preview = root / "preview.jpg";
  fs::create_directories(folder);
  for (int i = 0; i < files; ++i) {
    const fs::path sub = folder / ("page" + std::to_string(i % 10));
    fs::create_directories(sub);
    zx::bench::WriteRandomFile(sub / ("CON" + std::to_string(i) + ".jpg"), 1, 2463534242u + i);
  }
  {
    std::ofstream ppm(root / "preview.ppm", std::ios::binary);
    ppm << "P6\n64 48\n255\n";
    for (int i = 0; i < 64 * 48; ++i) ppm << char(i) << char(i * 3) << char(i * 7);
  }
  Measure({"cjpeg", "-outfile", preview.string(), (root / "preview.ppm").string()});
  // The tool's temporary folder on the same disk as the folder.
  const std::vector<std::string> env{"ZENTRIX_ROOT=" + (root / "zroot").string()};
  const fs::path ours = root / "ours.jpg", theirs = root / "theirs.jpg", archive = root / "folder.tar";

  const Run idle = Measure({BUNDLO_TOOL, "pack", (root / "none").string(), (root / "none.psk").string()});
  const Run package = Best({BUNDLO_TOOL, "package", preview.string(), folder.string(), ours.string()}, env,
                           [&] { fs::remove(ours); });
  Run tar, cat;
  for (int i = 0; i < 2; ++i) {
    fs::remove(archive);
    fs::remove(theirs);
    const Run t = Measure({"tar", "-cf", archive.string(), "-C", folder.string(), "."});
    const Run c = Measure({"sh", "-c", "cat \"$0\" \"$1\" > \"$2\"", preview.string(), archive.string(),
                           theirs.string()});
    if (i == 0 || t.seconds + c.seconds < tar.seconds + cat.seconds) tar = t, cat = c;
  }
  const double theirPack = tar.seconds + cat.seconds;
  std::printf("package: bundlo-tool %.3f s  tar -cf + cat %.3f s  ratio %.2f  peak %ld KiB (start-up alone %ld KiB)"
              "  (%d files, %d MiB)\n",
              package.seconds, theirPack, theirPack / package.seconds, package.peakKiB, idle.peakKiB, files, files);

  const fs::path back = root / "back", tarBack = root / "tarback";
  const Run open = Best({BUNDLO_TOOL, "open", ours.string(), back.string()}, env, [&] { fs::remove_all(back); });
  const Run untar = Best({"tar", "-xf", archive.string(), "-C", tarBack.string()}, {}, [&] {
    fs::remove_all(tarBack);
    fs::create_directories(tarBack);
  });
  std::printf("open:    bundlo-tool %.3f s  tar -xf %.3f s  ratio %.2f  peak %ld KiB (start-up alone %ld KiB)\n",
              open.seconds, untar.seconds, untar.seconds / open.seconds, open.peakKiB, idle.peakKiB);
  fs::remove_all(root);
  return package.ok && open.ok ? 0 : 1;
}

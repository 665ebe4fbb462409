// Thumbnails of 200 JPEGs of 12 megapixels through the media browser's
// thumbnailer (GetThumbnail, 160 x 160, the library loaded by name),
// beside `convert FILE -thumbnail 160x160 OUT.ppm` per file, in the same run.
// Goal: at most 0.5 x convert's time.
//
// The files are hard links of one photo-like JPEG under 200 names: every
// name is a thumbnail the thumbnailer has not seen (it keeps them per path),
// and the page cache is warm for both sides alike. Ours runs in-process one
// file after the other; convert is one process per file, as a user would
// run it over a folder.
//
//   galvista_thumb_bench [count]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/Folders.h"
#include "platform/Module.h"
#include "platform/Text.h"
#include "platform/galvista/GXComponent.h"

namespace fs = std::filesystem;

namespace {

std::u16string U16(const fs::path& p) {
  std::string bytes = zx::WideToUtf16Le(zx::FromPath(p));
  std::u16string out(bytes.size() / 2, u'\0');
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const fs::path dir = fs::temp_directory_path() / ("galvista_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  zx::bench::WritePhotoPpm(dir / "photo.ppm", 4000, 3000);
  if (!zx::bench::Measure({"/usr/bin/convert", (dir / "photo.ppm").string(), "-quality", "90",
                           (dir / "photo.jpg").string()})
           .ok) {
    std::fprintf(stderr, "convert failed\n");
    return 1;
  }
  fs::remove(dir / "photo.ppm");
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    std::string name = "p";
    name += std::to_string(i);
    name += ".jpg";
    files.push_back(dir / name);
    fs::create_hard_link(dir / "photo.jpg", files.back());
  }

  zx::Module m(zx::FromPath(fs::path(GALVISTA_LIBRARY)));
  auto entry = m.function<GXGetClassObjectProc>("MyDllGetClassObject");
  void* object = nullptr;
  if (!entry || entry(&CLSID_GXBrowser, &IID_IGXBrowser, &object) != S_OK) {
    std::fprintf(stderr, "cannot load the component: %s\n", m.error().c_str());
    return 1;
  }
  auto* browser = static_cast<IGXBrowser*>(object);
  IGXServices* services = nullptr;
  IGXThumbnailer* thumbnailer = nullptr;
  browser->GetServices(&services);
  services->GetThumbnailer(&thumbnailer);
  services->Release();
  // One file first, so that both sides start with the libraries loaded and the file cached.
  zx::bench::Measure({"/usr/bin/convert", files[0].string(), "-thumbnail", "160x160", (dir / "t.ppm").string()});
  const auto start = std::chrono::steady_clock::now();
  int made = 0;
  for (const fs::path& f : files) {
    IGXThumbnail* thumb = nullptr;
    if (thumbnailer->GetThumbnail(0, U16(f).c_str(), kGXThumbRequest, 0, &thumb) == S_OK && thumb) {
      ++made;
      thumb->Release();
    }
  }
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  thumbnailer->Release();
  browser->Release();

  double convert = 0;
  for (const fs::path& f : files) {
    zx::bench::Run r = zx::bench::Measure({"/usr/bin/convert", f.string(), "-thumbnail", "160x160",
                                           (dir / "t.ppm").string()});
    if (!r.ok) {
      std::fprintf(stderr, "convert failed on %s\n", f.string().c_str());
      return 1;
    }
    convert += r.seconds;
  }
  fs::remove_all(dir);
  if (made != count) {
    std::fprintf(stderr, "only %d of %d thumbnails\n", made, count);
    return 1;
  }
  std::printf("%d thumbnails of 4000 x 3000 JPEGs: ours %.3f s, convert %.3f s\n", count, ours, convert);
  std::printf("ratio ours / convert: %.3f (goal <= 0.5)\n", ours / convert);
  return 0;
}

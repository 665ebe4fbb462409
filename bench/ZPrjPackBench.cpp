// Packs a working folder of photos (500 MiB of incompressible bytes) into a
// packed project with the folder manager's PackProject and unpacks it with
// UnpackProject, beside `zip -r -6` and `unzip` of the same folder, in the
// same run. Each side runs as a process of its own, so that its peak memory
// is measured. Prints the times, the ratios tool time / our time (1.0: as
// fast) and the peak resident sizes.
//
//   zprj_pack_bench [files=100] [MiB per file=5] [rounds=3]
//   zprj_pack_bench pack WORKFILE TARGET     (one side, run by the benchmark)
//   zprj_pack_bench unpack PACKED
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "project/Pz4PrjLib.h"
#include "project/Pz4ZPrjMgr.h"

namespace fs = std::filesystem;

namespace {

// One side inside a process of its own: 0 when the manager did its work.
int Side(const char* what, const char* a, const char* b) {
  IPz4PrjLib* lib = nullptr;
  if (fnPz4PrjInit(nullptr, &lib) != 0 || lib == nullptr) return 3;
  CPZ4ZPrjMgr* mgr = lib->GetPz4ZPrjMgr();
  int rc = 4;
  if (std::strcmp(what, "pack") == 0 && b != nullptr) {
    rc = mgr->PackProject(zx::Utf8ToWide(a).c_str(), zx::Utf8ToWide(b).c_str()) == 1 ? 0 : 1;
  } else if (std::strcmp(what, "unpack") == 0) {
    std::wstring out, templateOut;
    mgr->UnpackProject(out, zx::Utf8ToWide(a).c_str(), templateOut);
    rc = out.empty() ? 1 : 0;
  }
  // The working folder stays for the comparison; the root's end would
  // remove the temporary root, so the manager's folders are kept by
  // leaving without releasing.
  std::fflush(stdout);
  _exit(rc);
}

struct Best {
  double seconds = 1e30;
  long peakKiB = 0;
  void Add(const zx::bench::Run& run) {
    if (!run.ok) {
      std::fprintf(stderr, "a step failed\n");
      std::exit(1);
    }
    seconds = std::min(seconds, run.seconds);
    peakKiB = std::max(peakKiB, run.peakKiB);
  }
};

bool SameTree(const fs::path& a, const fs::path& b) {
  for (const auto& e : fs::recursive_directory_iterator(a)) {
    if (!e.is_regular_file()) continue;
    const fs::path other = b / fs::relative(e.path(), a);
    if (!fs::exists(other) || !zx::bench::SameFiles(e.path(), other)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && (std::strcmp(argv[1], "pack") == 0 || std::strcmp(argv[1], "unpack") == 0))
    return Side(argv[1], argv[2], argc > 3 ? argv[3] : nullptr);
  const int files = argc > 1 ? std::atoi(argv[1]) : 100;
  const int mib = argc > 2 ? std::atoi(argv[2]) : 5;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

  char pattern[] = "/tmp/zx-zprj-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path work = pattern;
  // The manager's temporary folders live under the benchmark's own root.
  const std::string rootEnv = "ZENTRIX_ROOT=" + (work / "root").string();
  const fs::path folder = work / "project";
  fs::create_directories(folder / "photos");
  for (int i = 0; i < files; ++i)
    zx::bench::WriteRandomFile(folder / "photos" / ("IMG_" + std::to_string(1000 + i) + ".jpg"), mib, 1000u + i);
  {
    // What the carrier needs of a preview: a start of image and some bytes.
    std::ofstream preview(folder / "preview.jpg", std::ios::binary);
    std::string bytes(4096, '\x55');
    bytes[0] = '\xFF', bytes[1] = '\xD8', bytes[4094] = '\xFF', bytes[4095] = '\xD9';
    preview << bytes;
    std::ofstream(folder / "x.cft") << "project";
  }
  std::printf("working folder: %d photos of %d MiB (%d MiB)\n", files, mib, files * mib);

  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path ours = work / "x.cftz", theirs = work / "theirs.zip";
  Best packOurs, packTool, unpackOurs, unpackTool;
  for (int i = 0; i < rounds; ++i) {
    fs::remove(ours);
    ::sync();
    packOurs.Add(zx::bench::Measure({self, "pack", (folder / "x.cft").string(), ours.string()}, {rootEnv}));
    fs::remove(theirs);
    ::sync();
    packTool.Add(zx::bench::Measure({"sh", "-c", "cd '" + folder.string() + "' && exec zip -q -r -6 '" +
                                                      theirs.string() + "' ."}));
  }
  for (int i = 0; i < rounds; ++i) {
    fs::remove_all(work / "root");
    ::sync();
    unpackOurs.Add(zx::bench::Measure({self, "unpack", ours.string()}, {rootEnv}));
    fs::remove_all(work / "out-tool");
    ::sync();
    unpackTool.Add(zx::bench::Measure({"unzip", "-q", theirs.string(), "-d", (work / "out-tool").string()}));
  }
  // The last unpacking is the packed folder (without anything hidden).
  fs::path unpacked;
  for (const auto& e : fs::recursive_directory_iterator(work / "root"))
    if (e.path().filename() == "x.cft") unpacked = e.path().parent_path();
  const bool same = !unpacked.empty() && SameTree(folder, unpacked);

  std::printf("pack:   PackProject %.3f s (%.0f MB/s, peak %.1f MiB)  zip -r -6 %.3f s (peak %.1f MiB)  ratio %.2f\n",
              packOurs.seconds, files * mib * 1.048576 / packOurs.seconds, packOurs.peakKiB / 1024.0,
              packTool.seconds, packTool.peakKiB / 1024.0, packTool.seconds / packOurs.seconds);
  std::printf("unpack: UnpackProject %.3f s (%.0f MB/s, peak %.1f MiB)  unzip %.3f s (peak %.1f MiB)  ratio %.2f\n",
              unpackOurs.seconds, files * mib * 1.048576 / unpackOurs.seconds, unpackOurs.peakKiB / 1024.0,
              unpackTool.seconds, unpackTool.peakKiB / 1024.0, unpackTool.seconds / unpackOurs.seconds);
  std::printf("packed %.1f MiB, zip %.1f MiB; unpacked folder %s\n", fs::file_size(ours) / 1048576.0,
              fs::file_size(theirs) / 1048576.0, same ? "identical" : "DIFFERENT");
  std::error_code ec;
  fs::remove_all(work, ec);
  return same ? 0 : 1;
}

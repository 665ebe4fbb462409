// One product resource that is a 200 MiB zip of photos, fetched and unpacked
// by the print-service manager's resource download from the print-service
// simulator, beside `curl -o` and `unzip` of the same file from the same
// server in the same run. Prints each time and the ratio of speeds (theirs
// time / ours; goal at least 0.8).
//
// The simulator answers on 127.0.0.1 port 80: run it in a network namespace
// of its own, as the tests do:
//   testing/netns-run build/release/bench/resource_download_bench [photos=40] [MiB per photo=5]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "BenchSupport.h"
#include "manager/CorvelManager.h"
#include "onlineprint/Corvel.h"
#include "onlineprint/Network.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "settings/OPRSettings.h"
#include "testing/PrintServiceOrders.h"
#include "testing/PrintServiceSim.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Guards g_reports, which the progress callback fills while main waits; g_changed is signalled
// after each new entry.
std::mutex g_lock;
std::condition_variable g_changed;
// Pairs of result and step in order of arrival. Entries are never removed, so an index taken
// earlier stays valid as a starting point for WaitFor.
std::vector<std::pair<int32_t, int32_t>> g_reports;

void OnProgress(int32_t result, int32_t step, intptr_t) {
  std::lock_guard hold(g_lock);
  g_reports.emplace_back(result, step);
  g_changed.notify_all();
}

// Returns the result of the first report of this step at or after index from, also when it came in
// before the call. After ten minutes without one it returns -99, which the callers treat as a
// failure like any other nonzero result.
int32_t WaitFor(int32_t step, size_t from) {
  std::unique_lock hold(g_lock);
  int32_t result = -99;
  g_changed.wait_for(hold, std::chrono::minutes(10), [&] {
    for (size_t i = from; i < g_reports.size(); ++i)
      if (g_reports[i].second == step) return result = g_reports[i].first, true;
    return false;
  });
  return result;
}

// Gives the index of the next report. Take it before starting an action: taken afterwards, it
// could skip a report that had already arrived, and WaitFor would run into its time limit.
size_t Reports() {
  std::lock_guard hold(g_lock);
  return g_reports.size();
}

int32_t KeepAll(int32_t, int32_t, intptr_t) { return 0; }

// Creates missing parent folders and replaces an existing file. If the file cannot be opened it
// returns without telling the caller.
void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The store code S1, the /res/ path and product 10 have to agree with the file given to the
// simulator and with the store code passed to Start.
std::string Catalogue() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog><vendors><vendor id=\"3\" name=\"V\"/></vendors>"
         "<setting><retailercode>S1</retailercode><resourceserver>127.0.0.1</resourceserver>"
         "<customresource>/res/</customresource><serverversion>1</serverversion></setting><regions/>"
         "<billingregions/><iccs/><catalogs><catalog id=\"1\" code=\"Prints\"><product id=\"10\" vid=\"3\"/>"
         "</catalog></catalogs></catalog>\n";
}

// Only the resversion of product 10 varies; main raises it from round to round.
std::string Versions(int version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sales><catalog serverversion=\"1\" site=\"127.0.0.1\"/>"
         "<region>eu</region><resource><product id=\"10\" resversion=\"" + std::to_string(version) +
         "\"/></resource></sales>\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int photos = argc > 1 ? std::atoi(argv[1]) : 40;
  const int mib = argc > 2 ? std::atoi(argv[2]) : 5;
  const fs::path work = fs::temp_directory_path() / ("resource_download_bench." + std::to_string(::getpid()));
  fs::create_directories(work / "root");
  // Set before KnownFolder is asked for the data folder below, so that the manager's files land
  // under the work folder.
  setenv("ZENTRIX_ROOT", (work / "root").c_str(), 1);

  // The archive: photos are incompressible, so they are stored.
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < photos; ++i) {
    const fs::path photo = work / "photo.bin";
    // The last argument differs for each photo. The buffer below must match the file size exactly:
    // 5 MiB is 5 << 20 = 5242880 bytes, and a shorter read ends the benchmark.
    zx::bench::WriteRandomFile(photo, static_cast<uint64_t>(mib), 88172645u + static_cast<uint32_t>(i));
    std::string bytes(static_cast<size_t>(mib) << 20, '\0');
    std::FILE* f = std::fopen(photo.c_str(), "rb");
    if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
    std::fclose(f);
    entries.emplace_back("photos/IMG_" + std::to_string(1000 + i) + ".jpg", std::move(bytes));
  }
  const std::string zip = zx::testing::MakeZip(entries);
  // Frees the separate copies of the photos, about 200 MiB by default, now that the archive holds
  // their bytes.
  entries.clear();
  std::printf("Archive: %d photos, %.1f MiB\n", photos, static_cast<double>(zip.size()) / (1 << 20));

  zx::testing::PrintServiceSim sim(work / "store", {.httpPort = 80, .https = false});
  sim.ServeCatalogue("/onlineprint/catalog.aspx");
  sim.ServeResVersions("/onlineprint/cataversion.aspx");
  // Together these arguments make up the address /res/10/photos.zip, which curl fetches below.
  zx::testing::SetResourceFile(sim, "/res/", 10, "photos.zip", zip);

  const fs::path program = work / "program";
  // The two addresses must equal the paths served by the simulator above, and resfilelist must
  // name the file stored there.
  Write(program / "ZirarOrire.set",
        "[ZozezevUzozu]\nport=80\nhostsite=127.0.0.1\ncatalogsite=127.0.0.1\ncatalogurl=/onlineprint/catalog.aspx\n"
        "cataversionurl=/onlineprint/cataversion.aspx\nresfilelist=photos.zip;\n");
  COPRSettings::SetLibraryFolderForTests(program);
  // Only loopback exists in the namespace: the manager is told it is online.
  ScopedNetworkState online(true);
  const fs::path data = zx::KnownFolder(zx::Folder::CommonAppData) / "Zentrix/OnlinePrint/Bench/Res";
  // The catalogue is in place before Start; its folder and file name use the same Bench, Res, S1
  // and en that are passed there.
  Write(data / "S1_encatalog.xml", Catalogue());

  void* out = nullptr;
  if (CreateOPRObject(&CLSID_CorvelManager, &out) != 0) return 1;
  auto* manager = static_cast<ICorvelManager*>(out);
  // Taken before Start, so a ready report sent while Start is still running is found too.
  size_t from = Reports();
  if (manager->Start(L"gm", L"Bench", L"1.0", L"en", L"Bench", L"Res", &OnProgress, 0, nullptr, nullptr, &KeepAll, 0,
                     nullptr, L"S1", nullptr, nullptr, nullptr, 0) != 0 ||
      WaitFor(eSSDReady, from) != 0)
    return 1;
  wchar_t res[260] = {};
  // Passes the capacity of res in characters; the other two folders are not asked for.
  unsigned length = 260;
  manager->GetFolders(nullptr, nullptr, res, &length);
  const fs::path ours = zx::ToPath(res) / "10";

  double best = 1e9, bestTool = 1e9;
  for (int round = 0; round < 3; ++round) {
    std::error_code ec;
    // Removes the unpacked product and the stored version list, so that a round cannot lean on the
    // files of the one before. The version served rises as well, 1, 2 and 3 over the three rounds.
    fs::remove_all(ours, ec);
    fs::remove_all(data / "S1_enresversion.xml", ec);
    sim.SetStore({.storeId = "S1", .serverVersion = 1, .retailerCode = "S1", .catalog = Catalogue(),
                  .resVersions = Versions(round + 1)});
    // Without a new starting index, the second round would match the finished report of the first
    // and stop the clock too early.
    from = Reports();
    const auto start = Clock::now();
    manager->UpdateNow();
    if (WaitFor(eSSDResDownloadsOver, from) != 0) {
      std::fprintf(stderr, "resource_download_bench: the resource download failed\n");
      return 1;
    }
    // The clock stops only after this call returns, and the check for unpacked files comes after
    // it as well.
    CCorvelManager::From(manager)->JoinResourceWork();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    // Looks for the last photo of the archive: with 40 photos that is 1000 + 40 - 1, IMG_1039.jpg.
    if (!fs::exists(ours / "photos" / ("IMG_" + std::to_string(1000 + photos - 1) + ".jpg"))) {
      std::fprintf(stderr, "resource_download_bench: the archive was not unpacked\n");
      return 1;
    }

    const fs::path tool = work / "tool";
    fs::remove_all(tool, ec);
    fs::create_directories(tool);
    // This time spans both tools one after the other, including the start of each process;
    // emptying the folder is left out.
    const auto t0 = Clock::now();
    const zx::bench::Run get = zx::bench::Measure(
        {"curl", "-s", "-o", (tool / "photos.zip").string(), "http://127.0.0.1/res/10/photos.zip"});
    const zx::bench::Run unzip =
        zx::bench::Measure({"unzip", "-q", "-o", (tool / "photos.zip").string(), "-d", tool.string()});
    if (!get.ok || !unzip.ok) {
      std::fprintf(stderr, "resource_download_bench: curl or unzip failed\n");
      return 1;
    }
    bestTool = std::min(bestTool, std::chrono::duration<double>(Clock::now() - t0).count());
    // Compares the contents of the first photo from both sides, outside either timing, so that a
    // fast but wrong unpacking does not count.
    if (!zx::bench::SameFiles(tool / "photos" / "IMG_1000.jpg", ours / "photos" / "IMG_1000.jpg")) {
      std::fprintf(stderr, "resource_download_bench: the unpacked photos differ\n");
      return 1;
    }
  }
  manager->Stop();
  manager->Release();
  // The ratio is the tools' best time over ours: 2.0 s against 2.5 s gives 0.80, just at the goal.
  std::printf("Resource download and unpack: %.3f s, curl -o and unzip: %.3f s, speed ratio %.2f (goal at least 0.8)\n",
              best, bestTool, bestTool / best);
  std::error_code ec;
  // With an error code, a failed cleanup does not throw after the results are printed.
  fs::remove_all(work, ec);
  return 0;
}

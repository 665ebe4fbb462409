// The order upload's resumable transfer of one large package (DoUpload: a
// size query before every block, MD5 on the fly and the final comparison)
// against the print-service simulator, beside `curl --data-binary @file` to
// the same simulator in the same run. Prints the throughput of both, their
// ratio and the peak memory of each, for block sizes 1,000,000 and 100,000,
// and the peak memory of a package an eighth of the size.
//
// The simulator answers on port 80: run it in a private network namespace,
//   testing/netns-run build/release/bench/ordova_upload_bench [MiB]
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchSupport.h"
#include "app/AppConfig.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "client/OPHistClient.h"
#include "util/ServerContactAgent.h"
#include "upload/UploadContext.h"

namespace {

namespace fs = std::filesystem;

// One transfer in this process: prints 0 on success.
int OneTransfer(const char* file, const char* block, const char* order) {
  AppConfig& c = AppSettings();
  ReadAppConfigFrom(c, "/nonexistent/ZirarOrire.set");
  c.blockSize = std::atoi(block);
  OrderAgent().SetPort2(80);
  COPHistClient client(nullptr);
  COrderResource r;
  r.orderId = zx::Utf8ToWide(order);
  r.bundleId = 1;
  r.resourceId = 1;
  r.random = L"R";
  r.path = zx::Utf8ToWide(file);
  const int32_t result = client.DoUpload(r, L"127.0.0.1", L"/onlineprint/fileuploader.aspx", L"/onlineprint/filesize.aspx");
  return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--one") return OneTransfer(argv[2], argv[3], argv[4]);
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const fs::path work = fs::temp_directory_path() / ("ordova_upload_bench." + std::to_string(::getpid()));
  fs::create_directories(work / "store");
  ::setenv("ZENTRIX_ROOT", (work / "root").c_str(), 1);
  const fs::path big = work / "package.jpg", small = work / "small.jpg";
  zx::bench::WriteRandomFile(big, mib);
  zx::bench::WriteRandomFile(small, std::max<uint64_t>(1, mib / 8), 7);

  // The simulator in a process of its own, so that its memory is not ours.
  pid_t sim = 0;
  {
    std::string prog = ZX_PRINTSIM, store = (work / "store").string(), held = (work / "held").string();
    std::vector<char*> args = {prog.data(), store.data(), const_cast<char*>("--https-port"), const_cast<char*>("0"),
                               const_cast<char*>("--uploads"), held.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&sim, prog.c_str(), &actions, nullptr, args.data(), environ) != 0) {
      std::fprintf(stderr, "cannot start the simulator\n");
      return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // Ready once a size query is answered.
  for (int i = 0; i < 200; ++i) {
    if (zx::bench::Measure({"curl", "-sf", "-o", "/dev/null", "-X", "POST",
                            "http://127.0.0.1/onlineprint/filesize.aspx?orderid=W&imageid=1&bundleid=1"})
            .ok)
      break;
    usleep(50000);
  }

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const double mb = double(mib) * 1048576.0 / 1e6;
  const std::string size = std::to_string(fs::file_size(big));
  const auto curl = zx::bench::Measure(
      {"curl", "-sf", "-o", "/dev/null", "--data-binary", "@" + big.string(),
       "http://127.0.0.1/onlineprint/fileuploader.aspx?orderid=C1&imageid=1&bundleid=1&randomnum=R&totalbytes=" +
           size + "&PackageSize=" + size});
  std::printf("package: %llu MiB\n", static_cast<unsigned long long>(mib));
  std::printf("curl --data-binary: %.2f s, %.1f MB/s, peak %ld KiB%s\n", curl.seconds, mb / curl.seconds,
              curl.peakKiB, curl.ok ? "" : " (FAILED)");
  int order = 0;
  for (const char* block : {"1000000", "100000"}) {
    const auto ours = zx::bench::Measure({self, "--one", big.string(), block, "B" + std::to_string(++order)});
    std::printf("DoUpload, blocks of %s: %.2f s, %.1f MB/s, peak %ld KiB%s; throughput ratio (ours/curl) %.2f\n",
                block, ours.seconds, mb / ours.seconds, ours.peakKiB, ours.ok ? "" : " (FAILED)",
                curl.seconds / ours.seconds);
  }
  const auto eighth = zx::bench::Measure({self, "--one", small.string(), "1000000", "S1"});
  std::printf("DoUpload of an eighth of the size, blocks of 1000000: peak %ld KiB%s\n", eighth.peakKiB,
              eighth.ok ? "" : " (FAILED)");

  ::kill(sim, SIGTERM);
  int status = 0;
  ::waitpid(sim, &status, 0);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}

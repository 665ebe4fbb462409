// The order upload's resumable transfer of one large package (DoUpload: a
// size query before every block, MD5 on the fly and the final comparison)
// against the print-service simulator, beside `curl --data-binary @file` to
// the same simulator in the same run, and beside curl sending the same
// 100,000-byte blocks one request each on one connection. The runs take
// turns, each round starting with the next side, best of three. Prints the
// throughput of each, the ratios and the peak memory of each, for block
// sizes 1,000,000 and 100,000, and the peak memory of a package an eighth of
// the size.
//
// The simulator answers on port 80: run it in a private network namespace,
//   testing/netns-run build/release/bench/ordova_upload_bench [MiB]
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>
#include <algorithm>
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
  const uint64_t bytes = fs::file_size(big);
  const std::string size = std::to_string(bytes);
  const std::string uploader = "http://127.0.0.1/onlineprint/fileuploader.aspx?imageid=1&bundleid=1&randomnum=R";

  // curl sending the same 100,000-byte blocks as a transfer in blocks does
  // (without its size queries), one request each on one connection: a
  // config file of one group per block.
  constexpr uint64_t kBlock = 100000;
  const fs::path blocks = work / "blocks";
  fs::create_directories(blocks);
  {
    std::ifstream in(big, std::ios::binary);
    std::vector<char> block(kBlock);
    for (uint64_t at = 0, i = 0; at < bytes; at += kBlock, ++i) {
      const size_t n = size_t(std::min<uint64_t>(kBlock, bytes - at));
      in.read(block.data(), std::streamsize(n));
      std::ofstream(blocks / std::to_string(i), std::ios::binary).write(block.data(), std::streamsize(n));
    }
  }
  auto blockConfig = [&](const std::string& order) {
    const fs::path config = work / ("blocks-" + order + ".cfg");
    std::ofstream out(config);
    for (uint64_t at = 0, i = 0; at < bytes; at += kBlock, ++i) {
      if (i) out << "next\n";
      out << "url = \"" << uploader << "&orderid=" << order << "&totalbytes=" << size << (at ? "&UploadType=1" : "")
          << "&PackageSize=" << std::min<uint64_t>(kBlock, bytes - at) << "\"\n"
          << "data-binary = \"@" << (blocks / std::to_string(i)).string() << "\"\n"
          << "output = \"/dev/null\"\nfail\nsilent\n";
    }
    return config.string();
  };

  // Taking turns, best of the rounds: load from elsewhere falls on all alike.
  constexpr int kRounds = 3;
  using zx::bench::Run;
  Run curl{1e9, 0, true}, curlBlocks = curl, ours1m = curl, ours100k = curl;
  auto keep = [](Run& best, const Run& r) {
    best = {std::min(best.seconds, r.seconds), std::max(best.peakKiB, r.peakKiB), best.ok && r.ok};
  };
  // Each run's held file goes once it is measured: the kernel would
  // otherwise still be writing one side's hundreds of megabytes back while
  // the next side runs. Each round starts with the next side, so that none
  // always runs after the others.
  const fs::path held = work / "held";
  auto clearHeld = [&] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(held, ec)) fs::remove(entry.path(), ec);
  };
  for (int round = 1; round <= kRounds; ++round) {
    const std::string n = std::to_string(round);
    const std::pair<Run*, std::vector<std::string>> sides[] = {
        {&curl, {"curl", "-sf", "-o", "/dev/null", "--data-binary", "@" + big.string(),
                 uploader + "&orderid=C" + n + "&totalbytes=" + size + "&PackageSize=" + size}},
        {&curlBlocks, {"curl", "-K", blockConfig("K" + n)}},
        {&ours1m, {self, "--one", big.string(), "1000000", "B" + n}},
        {&ours100k, {self, "--one", big.string(), "100000", "b" + n}},
    };
    for (size_t i = 0; i < std::size(sides); ++i) {
      const auto& [best, args] = sides[(i + static_cast<size_t>(round) - 1) % std::size(sides)];
      keep(*best, zx::bench::Measure(args));
      clearHeld();
    }
  }
  std::printf("package: %llu MiB; best of %d rounds, taking turns\n", static_cast<unsigned long long>(mib), kRounds);
  std::printf("curl --data-binary: %.2f s, %.1f MB/s, peak %ld KiB%s\n", curl.seconds, mb / curl.seconds,
              curl.peakKiB, curl.ok ? "" : " (FAILED)");
  std::printf("curl --data-binary of the same 100000-byte blocks, one connection: %.2f s, %.1f MB/s%s\n",
              curlBlocks.seconds, mb / curlBlocks.seconds, curlBlocks.ok ? "" : " (FAILED)");
  for (const auto& [block, ours] : {std::pair<const char*, const Run&>{"1000000", ours1m}, {"100000", ours100k}}) {
    std::printf("DoUpload, blocks of %s: %.2f s, %.1f MB/s, peak %ld KiB%s; throughput ratio (ours/curl) %.2f\n",
                block, ours.seconds, mb / ours.seconds, ours.peakKiB, ours.ok ? "" : " (FAILED)",
                curl.seconds / ours.seconds);
  }
  std::printf("DoUpload, blocks of 100000: throughput ratio (ours/curl of the same blocks) %.2f\n",
              curlBlocks.seconds / ours100k.seconds);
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

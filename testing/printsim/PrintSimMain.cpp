// zx-printsim STORE-FOLDER [--http-port N] [--https-port N] [--uploads FOLDER] [--orders]
// Runs the print-service simulator on the store folder until SIGINT or
// SIGTERM and prints one line per exchange. --orders adds the order pages
// (submissions enter the order book that the status path answers from; the
// cart's cancellation is taken at /onlineprint/deleteorder.aspx, the history
// manager's, by query, at the cancel path);
// with --uploads, each completed order's held files are named with their
// size and MD5 digest.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "testing/HttpServer.h"
#include "testing/PrintServiceOrders.h"
#include "testing/PrintServiceSim.h"

namespace {

// The MD5 digest of a file in hex, read as the print service would check it.
std::string FileMd5(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_md5(), nullptr);
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    EVP_DigestUpdate(md, buffer, static_cast<size_t>(in.gcount()));
  unsigned char sum[16];
  unsigned int length = 0;
  EVP_DigestFinal_ex(md, sum, &length);
  EVP_MD_CTX_free(md);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", sum[i]);
    hex += two;
  }
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: zx-printsim STORE-FOLDER [--http-port N] [--https-port N] [--uploads FOLDER] [--orders]\n");
    return 2;
  }
  zx::testing::PrintServiceSim::Options options;
  const char* uploads = nullptr;
  bool orders = false;
  for (int i = 2; i < argc; i += 2) {
    if (std::strcmp(argv[i], "--orders") == 0) {
      orders = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) return 2;
    if (std::strcmp(argv[i], "--uploads") == 0) {
      uploads = argv[i + 1];
      continue;
    }
    const int port = std::atoi(argv[i + 1]);
    if (port < 0 || port > 65535) return 2;
    if (std::strcmp(argv[i], "--http-port") == 0)
      options.httpPort = static_cast<uint16_t>(port);
    else if (std::strcmp(argv[i], "--https-port") == 0)
      options.httpsPort = static_cast<uint16_t>(port);
    else
      return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit it
  try {
    zx::testing::PrintServiceSim sim(argv[1], options);
    if (uploads) sim.ServeUploads(uploads);
    std::unique_ptr<zx::testing::SimOrderPages> pages;
    if (orders)
      pages = std::make_unique<zx::testing::SimOrderPages>(sim, zx::testing::SimSubmissionAnswer{},
                                                           zx::testing::SimOrderPages::kDeletePath);
    std::printf("zx-printsim: http %u https %u\n", sim.httpPort(), sim.httpsPort());
    std::fflush(stdout);
    size_t shown = 0;
    for (;;) {
      timespec wait{0, 100 * 1000 * 1000};
      siginfo_t info;
      if (sigtimedwait(&signals, &info, &wait) > 0) break;
      const auto log = sim.exchanges();
      for (; shown < log.size(); ++shown) {
        const zx::testing::SimExchange& ex = log[shown];
        std::printf("%s %s %d %s\n", ex.method.c_str(), ex.path.c_str(), ex.status, ex.operation.c_str());
        if (!uploads || ex.path != zx::testing::PrintServiceSim::kCompletePath) continue;
        // What the print service holds of the order that completed.
        const std::string::size_type from = ex.request.find("<orderid>");
        const std::string::size_type to = ex.request.find("</orderid>");
        if (from == std::string::npos || to == std::string::npos || to < from) continue;
        const std::string order = ex.request.substr(from + 9, to - from - 9);
        std::error_code ec;
        for (const auto& held : std::filesystem::directory_iterator(uploads, ec)) {
          const std::string name = held.path().filename().string();
          if (name.rfind(order + "_", 0) != 0 || !held.is_regular_file(ec)) continue;
          std::printf("held %s: %ju bytes, MD5 %s\n", name.c_str(), static_cast<uintmax_t>(held.file_size(ec)),
                      FileMd5(held.path()).c_str());
        }
      }
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zx-printsim: %s\n", e.what());
    return 1;
  }
  return 0;
}

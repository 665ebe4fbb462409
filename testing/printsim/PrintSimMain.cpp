// zx-printsim STORE-FOLDER [--http-port N] [--https-port N] [--uploads FOLDER]
// Runs the print-service simulator on the store folder until SIGINT or
// SIGTERM and prints one line per exchange.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/HttpServer.h"
#include "testing/PrintServiceSim.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zx-printsim STORE-FOLDER [--http-port N] [--https-port N] [--uploads FOLDER]\n");
    return 2;
  }
  zx::testing::PrintServiceSim::Options options;
  const char* uploads = nullptr;
  for (int i = 2; i + 1 < argc; i += 2) {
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
    std::printf("zx-printsim: http %u https %u\n", sim.httpPort(), sim.httpsPort());
    std::fflush(stdout);
    size_t shown = 0;
    for (;;) {
      timespec wait{0, 100 * 1000 * 1000};
      siginfo_t info;
      if (sigtimedwait(&signals, &info, &wait) > 0) break;
      const auto log = sim.exchanges();
      for (; shown < log.size(); ++shown)
        std::printf("%s %s %d %s\n", log[shown].method.c_str(), log[shown].path.c_str(), log[shown].status,
                    log[shown].operation.c_str());
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zx-printsim: %s\n", e.what());
    return 1;
  }
  return 0;
}

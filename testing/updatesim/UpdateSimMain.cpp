// zx-updatesim FOLDER [--port N] [--plain] [--ca DIR]
// Runs the update-server simulator on the folder until SIGINT or SIGTERM. It
// prints where it serves, the CA file that its certificate chains to (with
// TLS), and then one line per check. With --ca the certificates are kept in
// DIR: made there once, the same CA is trusted across runs.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/HttpServer.h"
#include "testing/UpdateServerSim.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zx-updatesim FOLDER [--port N] [--plain] [--ca DIR]\n");
    return 2;
  }
  zx::testing::UpdateServerSim::Options options;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plain") == 0) {
      options.tls = false;
    } else if (std::strcmp(argv[i], "--ca") == 0 && i + 1 < argc) {
      zx::testing::TestCertificates::KeepIn(argv[++i]);
    } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      const int port = std::atoi(argv[++i]);
      if (port < 0 || port > 65535) return 2;
      options.port = static_cast<uint16_t>(port);
    } else {
      return 2;
    }
  }
  options.onLog = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit it
  try {
    zx::testing::UpdateServerSim sim(options);
    sim.ServeFolder(argv[1]);
    std::printf("zx-updatesim: %s\n", sim.url("/").c_str());
    // Clients trust the certificate through this CA file.
    if (options.tls) std::printf("zx-updatesim: trust %s\n", zx::testing::TestCertificates::Get().caFile.c_str());
    std::fflush(stdout);
    siginfo_t info;
    while (sigwaitinfo(&signals, &info) < 0) {
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zx-updatesim: %s\n", e.what());
    return 1;
  }
  return 0;
}

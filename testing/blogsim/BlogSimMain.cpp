// zx-blogsim [--port N] [--tls] [--account ACCOUNT PASSWORD USERID NAME]...
//            [--knob ROUTE STATUS DELAY_MS [BODY]]... [--save FOLDER]
// Runs the micro-blog service simulator until SIGINT or SIGTERM. It prints
// the address to configure as ServiceURL (and, with TLS, the CA file to
// trust), then one line per request. With --save, the bytes of every
// uploaded file part go to FOLDER/<n>-<part name>.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/PathCheck.h"
#include "platform/Text.h"
#include "testing/BlogServiceSim.h"
#include "testing/HttpServer.h"

int main(int argc, char** argv) {
  zx::testing::BlogServiceSim::Options options;
  std::vector<zx::testing::BlogAccount> accounts;
  std::vector<std::pair<std::string, zx::testing::BlogKnobs>> knobs;
  std::string save;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--tls") {
      options.tls = true;
    } else if (arg == "--port" && i + 1 < argc) {
      const int port = std::atoi(argv[++i]);
      if (port < 0 || port > 65535) return 2;
      options.port = static_cast<uint16_t>(port);
    } else if (arg == "--account" && i + 4 < argc) {
      accounts.push_back({argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4]});
      i += 4;
    } else if (arg == "--knob" && i + 3 < argc) {
      zx::testing::BlogKnobs knob;
      knob.status = std::atoi(argv[i + 2]);
      knob.delay = std::chrono::milliseconds(std::atoi(argv[i + 3]));
      std::string route = argv[i + 1];
      i += 3;
      if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) knob.body = argv[++i];
      knobs.emplace_back(route, knob);
    } else if (arg == "--save" && i + 1 < argc) {
      save = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: zx-blogsim [--port N] [--tls] [--account A P UID NAME]... "
                   "[--knob ROUTE STATUS DELAY_MS [BODY]]... [--save FOLDER]\n");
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
    zx::testing::BlogServiceSim sim(options);
    for (auto& account : accounts) sim.AddAccount(account);
    for (auto& [route, knob] : knobs) sim.SetKnobs(route, knob);
    std::printf("zx-blogsim: %s\n", sim.base().c_str());
    if (options.tls) std::printf("zx-blogsim: trust %s\n", zx::testing::TestCertificates::Get().caFile.c_str());
    std::fflush(stdout);
    size_t saved = 0;
    while (true) {
      timespec wait{0, 100 * 1000 * 1000};
      siginfo_t info;
      if (sigtimedwait(&signals, &info, &wait) >= 0) break;
      if (save.empty()) continue;
      const auto all = sim.requests();
      for (; saved < all.size(); ++saved) {
        for (const auto& part : all[saved].parts) {
          if (part.fileName.empty()) continue;
          // The part's name is the client's: it names one file in FOLDER or none.
          const std::string name = std::to_string(saved + 1) + "-" + part.name;
          if (!zx::IsPlainName(zx::Utf8ToWide(name))) continue;
          std::ofstream out(save + "/" + name, std::ios::binary);
          out << part.bytes;
        }
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zx-blogsim: %s\n", e.what());
    return 1;
  }
  return 0;
}

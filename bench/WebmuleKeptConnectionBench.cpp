// 200 small GETs in a row over TLS from a loopback nginx: ProcessRequest one
// after the other (on the connection it keeps), beside curl given the 200
// addresses on one command line (one connection). Prints both rates and the
// ratio (goal: at least 0.9 of curl's). Each side runs as a program of its
// own.
//
//   webmule_kept_connection_bench [COUNT]     default 200
//   webmule_kept_connection_bench --client PORT CAFILE COUNT   (used by the benchmark itself)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <algorithm>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "httpclient/Webmule.h"
#include "platform/TlsSettings.h"
#include "testing/Fixtures.h"
#include "testing/HttpServer.h"
#include "testing/NginxServer.h"

namespace {

constexpr int kRequests = 200;
constexpr size_t kFileBytes = 1024;

std::string NameOf(int i) {
  std::string name = std::to_string(i);
  name.insert(0, 1, 'f');
  name += ".txt";
  return name;
}
std::wstring PathOf(int i) { return L"/f" + std::to_wstring(i) + L".txt"; }

int Client(uint16_t port, const char* caFile, int count) {
  zx::SetTlsSettings({caFile, false});
  for (int i = 0; i < count; ++i) {
    HttpHandle h = CreatRequestWithPort(L"localhost", PathOf(i).c_str(), 1, port, eHttpGet, eHttpContentNone,
                                        eHttpReceiverMemory, nullptr, nullptr, nullptr, 0);
    HttpHandle response = ProcessRequest(h);
    uint32_t length = 0;
    const bool ok = response && GetMemContentPtr(response, &length) && length == kFileBytes;
    CloseHandle(response);
    CloseHandle(h);
    if (!ok) return 1;
  }
  return 0;
}

std::string SelfPath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--client") == 0)
    return Client(uint16_t(std::atoi(argv[2])), argv[3], std::atoi(argv[4]));
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : kRequests;
  if (!zx::testing::TestNginx::Available()) {
    std::fprintf(stderr, "needs nginx (/usr/sbin/nginx)\n");
    return 2;
  }
  zx::testing::TestNginx nginx(zx::testing::TestNginx::Options{.tls = true, .httpLines = "access_log off;"});
  for (int i = 0; i <= count; ++i)
    zx::testing::WriteBytes(nginx.www() / NameOf(i), std::string(kFileBytes, char('a' + i % 26)));
  const std::string ca = zx::testing::TestCertificates::Get().caFile.string();
  const std::string port = std::to_string(nginx.port());

  // Each side runs once with one request and once with count + 1 on the
  // same connection; the difference is the requests in a row alone, without
  // the program's start, the library's set-up, the connection and the TLS
  // handshake (with trust stores of different sizes). The two runs of a pair
  // follow each other, so that they meet the same load; the median pair counts.
  auto curl = [&](int n) {
    std::vector<std::string> args = {"curl", "-s", "-f", "--cacert", ca};
    for (int i = 0; i < n; ++i)
      args.insert(args.end(), {"-o", "/dev/null", "https://localhost:" + port + "/" + NameOf(i)});
    return args;
  };
  auto ours = [&](int n) {
    return std::vector<std::string>{SelfPath(), "--client", port, ca, std::to_string(n)};
  };
  struct Side {
    std::vector<double> wall, cpu;
    bool ok = true;
    void Add(const zx::bench::Run& one, const zx::bench::Run& all) {
      wall.push_back(all.seconds - one.seconds);
      cpu.push_back(all.cpuSeconds - one.cpuSeconds);
      ok = ok && one.ok && all.ok;
    }
    static double Median(std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    }
  } a, b;
  constexpr int kPairs = 21;
  for (int i = 0; i < kPairs; ++i) {
    a.Add(zx::bench::Measure(ours(1)), zx::bench::Measure(ours(count + 1)));
    b.Add(zx::bench::Measure(curl(1)), zx::bench::Measure(curl(count + 1)));
  }
  const bool ok = a.ok && b.ok;
  const double mine = Side::Median(a.wall), theirs = Side::Median(b.wall);
  std::printf("%d GETs of %zu bytes in a row over TLS from nginx on 127.0.0.1 (median of %d pairs of runs each)\n",
              count, kFileBytes, kPairs);
  // The processor time a request takes on the client's side, which a busy
  // machine disturbs less than the rate.
  std::printf("Webmule ProcessRequest %8.0f requests/s  %6.1f us of processor time a request\n", count / mine,
              Side::Median(a.cpu) / count * 1e6);
  std::printf("curl, one command line %8.0f requests/s  %6.1f us of processor time a request\n", count / theirs,
              Side::Median(b.cpu) / count * 1e6);
  std::printf("ratio Webmule/curl %.2f (goal >= 0.90)%s\n", theirs / mine, ok ? "" : "  (A RUN FAILED)");
  return ok ? 0 : 1;
}

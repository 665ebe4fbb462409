// 200 small GETs in a row over TLS from a loopback nginx: ProcessRequest one
// after the other (on the connection it keeps), beside curl given the 200
// addresses on one command line (one connection). Prints both rates and the
// ratio (goal: at least 0.9 of curl's). Each side runs as a program of its
// own, started, timed and ended the same way; best of 5 runs each.
//
//   webmule_kept_connection_bench
//   webmule_kept_connection_bench --client PORT CAFILE COUNT   (used by the benchmark itself)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "httpclient/Webmule.h"
#include "platform/TlsSettings.h"
#include "testing/HttpServer.h"
#include "testing/NginxServer.h"

namespace {

constexpr int kRequests = 200;
constexpr size_t kFileBytes = 1024;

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
  if (!zx::testing::TestNginx::Available()) {
    std::fprintf(stderr, "needs nginx (/usr/sbin/nginx)\n");
    return 2;
  }
  zx::testing::TestNginx nginx(zx::testing::TestNginx::Options{.tls = true, .httpLines = "access_log off;"});
  for (int i = 0; i < kRequests; ++i) {
    std::string name(PathOf(i).begin() + 1, PathOf(i).end());
    zx::testing::WriteBytes(nginx.www() / name, std::string(kFileBytes, char('a' + i % 26)));
  }
  const std::string ca = zx::testing::TestCertificates::Get().caFile.string();
  const std::string port = std::to_string(nginx.port());

  std::vector<std::string> curl = {"curl", "-s", "-f", "--cacert", ca};
  for (int i = 0; i < kRequests; ++i) {
    std::string path(PathOf(i).begin(), PathOf(i).end());
    curl.insert(curl.end(), {"-o", "/dev/null", "https://localhost:" + port + path});
  }
  const std::vector<std::string> ours = {SelfPath(), "--client", port, ca, std::to_string(kRequests)};

  zx::bench::Run a{1e9, 0, true}, b = a;
  for (int i = 0; i < 5; ++i) {
    zx::bench::Run x = zx::bench::Measure(ours);
    zx::bench::Run y = zx::bench::Measure(curl);
    a = {std::min(a.seconds, x.seconds), 0, a.ok && x.ok};
    b = {std::min(b.seconds, y.seconds), 0, b.ok && y.ok};
  }
  std::printf("%d GETs of %zu bytes over TLS from nginx on 127.0.0.1, best of 5 runs each\n", kRequests, kFileBytes);
  std::printf("Webmule ProcessRequest %8.0f requests/s%s\n", kRequests / a.seconds, a.ok ? "" : "  (FAILED)");
  std::printf("curl, one command line %8.0f requests/s%s\n", kRequests / b.seconds, b.ok ? "" : "  (FAILED)");
  std::printf("ratio Webmule/curl %.2f (goal >= 0.90)\n", b.seconds / a.seconds);
  return a.ok && b.ok ? 0 : 1;
}

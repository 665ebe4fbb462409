// A large body from a loopback server into Webmule's file receiver, beside
// `curl -o` fetching the same body from the same server in the same run.
// Prints the throughput of both, their ratio and the peak memory of each
// client, for two body sizes (the peak should not follow the size).
//
//   webmule_download_bench [MiB]          default 256
//   webmule_download_bench --client PORT FILE   (used by the benchmark itself)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "httpclient/Webmule.h"

// Plays both server and client: main serves bodies from detached threads and has Measure start
// this same program again with --client, so that the receiver is a process of its own, as curl is,
// and the server's memory stays out of its peak. Both clients are given the same port and size,
// and main keeps the best of their runs and compares the sizes of the files they wrote.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Serves "/body?size=N": N bytes of a pattern with a Content-Length, one
// thread per connection, until the process ends.
class BodyServer {
 public:
  BodyServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is 0, so the system picks a free one, which getsockname reads back below.
    // Once listen has succeeded connections queue, so a client may connect before the accept
    // thread runs.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
      std::perror("bind");
      std::exit(2);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Filled before the first thread starts and not changed after that, so the connection threads
    // share it without a lock.
    pattern_.resize(1 << 20);
    for (size_t i = 0; i < pattern_.size(); ++i) pattern_[i] = char('a' + i % 26);
    std::thread([this] { Accept(); }).detach();
  }
  uint16_t port() const { return port_; }

 private:
  void Accept() {
    for (;;) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::thread([this, client] { Serve(client); }).detach();
    }
  }

  void Serve(int client) {
    std::string head;
    char buffer[4096];
    // The blank line that ends the head can arrive split over two reads, so the search covers all
    // that has come so far.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ::close(client);
        return;
      }
      head.append(buffer, size_t(n));
    }
    size_t at = head.find("size=");
    // The number ends at the blank after the digits: "size=1048576 HTTP/1.1" gives 1048576. A
    // request without a size gets an empty body.
    uint64_t size = at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 5, nullptr, 10);
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    while (size > 0) {
      size_t n = size_t(std::min<uint64_t>(size, pattern_.size()));
      // After a short send the next one starts at the beginning of the pattern again; main
      // compares lengths, not contents. MSG_NOSIGNAL turns a client that hung up into an error
      // here, where SIGPIPE would by default end the whole benchmark.
      ssize_t sent = ::send(client, pattern_.data(), n, MSG_NOSIGNAL);
      if (sent <= 0) break;
      size -= uint64_t(sent);
    }
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::string pattern_;
};

using zx::bench::Measure;
using zx::bench::Run;

int Client(const char* port, const char* size, const char* file) {
  std::wstring path = L"/body?size=" + std::wstring(size, size + std::strlen(size));
  std::wstring target(file, file + std::strlen(file));
  HttpHandle request = CreatRequestWithPort(L"127.0.0.1", path.c_str(), 0, uint16_t(std::atoi(port)), eHttpGet,
                                            eHttpContentNone, eHttpReceiverFile, target.c_str(), nullptr, nullptr, 0);
  HttpHandle response = ProcessRequest(request);
  int rc = response ? 0 : 1;
  CloseHandle(response);
  CloseHandle(request);
  return rc;
}

std::string SelfPath() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the server is made, so a client process starts none of its own.
  if (argc == 5 && std::strcmp(argv[1], "--client") == 0) return Client(argv[2], argv[3], argv[4]);

  uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  BodyServer server;
  fs::path folder = fs::temp_directory_path() / ("webmule-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string self = SelfPath();
  const std::string port = std::to_string(server.port());

  std::printf("body from 127.0.0.1:%s into a file; best of 3 runs each\n", port.c_str());
  // The shift turns MiB into bytes: 256 gives 67108864 and 268435456. The smaller size is held at
  // 1 MiB or more, since 3 / 4 would be 0.
  for (uint64_t size : {std::max<uint64_t>(mib / 4, 1) << 20, mib << 20}) {
    const std::string bytes = std::to_string(size);
    const std::string url = "http://127.0.0.1:" + port + "/body?size=" + bytes;
    // Starting values that give way to the first real run. The fastest time and the highest peak
    // are kept, and one failed run marks the result as failed.
    Run ours{1e9, 0, true}, curl{1e9, 0, true};
    for (int i = 0; i < 3; ++i) {
      Run a = Measure({self, "--client", port, bytes, (folder / "webmule.bin").string()});
      Run b = Measure({"curl", "-s", "-o", (folder / "curl.bin").string(), url});
      ours = {std::min(ours.seconds, a.seconds), std::max(ours.peakKiB, a.peakKiB), ours.ok && a.ok};
      curl = {std::min(curl.seconds, b.seconds), std::max(curl.peakKiB, b.peakKiB), curl.ok && b.ok};
    }
    bool same = fs::file_size(folder / "webmule.bin") == size && fs::file_size(folder / "curl.bin") == size;
    double mb = double(size) / (1 << 20);
    std::printf("%6.0f MiB  Webmule %8.1f MiB/s  peak %7ld KiB%s\n", mb, mb / ours.seconds, ours.peakKiB,
                ours.ok ? "" : "  (FAILED)");
    std::printf("%6.0f MiB  curl -o %8.1f MiB/s  peak %7ld KiB%s\n", mb, mb / curl.seconds, curl.peakKiB,
                curl.ok ? "" : "  (FAILED)");
    // The size is the same on both sides, so the ratio of speeds is the inverse ratio of times:
    // curl at 2.0 s and Webmule at 2.5 s give 0.80.
    std::printf("%6.0f MiB  ratio Webmule/curl %.2f (goal >= 0.80)%s\n", mb, curl.seconds / ours.seconds,
                same ? "" : "  (sizes differ)");
  }
  fs::remove_all(folder);
  return 0;
}

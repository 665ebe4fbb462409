// The Debian nginx, started by a test on 127.0.0.1 with a configuration the
// test writes: plain or TLS (the test CA's certificate for localhost), a
// document root of its own, and an access log that names the connection of
// each request, so that tests see how clients use connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zx::testing {

class TestNginx {
 public:
  struct Options {
    bool tls = false;
    uint16_t port = 0;       // 0: a free port the kernel picked
    std::string locations{};  // nginx text inside the server block
    std::string httpLines{};  // nginx text inside the http block, before the server
  };

  // One line of the access log.
  struct LogLine {
    uint64_t connection = 0;  // nginx's serial number of the connection
    std::string method{};
    std::string uri{};  // as requested, query included
    int status = 0;
    std::string contentLength{};  // the request's Content-Length header, empty when none
    std::string body{};           // the request body nginx read (proxied locations only)
  };

  // Whether nginx is installed; tests skip without it.
  static bool Available();

  // Writes the configuration and starts nginx; throws std::runtime_error when
  // it does not answer on its port.
  explicit TestNginx(Options options);
  ~TestNginx();  // stops nginx and removes its folder
  TestNginx(const TestNginx&) = delete;
  TestNginx& operator=(const TestNginx&) = delete;

  // Ends nginx (every connection it holds closes), or starts it again on the
  // same port with a fresh process; Start answers whether it listens.
  void Stop();
  bool Start();

  uint16_t port() const { return port_; }
  // The document root.
  std::filesystem::path www() const { return folder_ / "www"; }

  // The log as written so far. nginx writes a line once it has answered, so
  // a client may see the reply before its line: wait for the count first.
  std::vector<LogLine> Log() const;
  bool WaitForLog(size_t lines, std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

 private:
  void WriteConfiguration();

  Options options_;
  std::filesystem::path folder_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace zx::testing

// A scripted HTTP/1.1 server on loopback for tests: plain or TLS, a port the
// kernel picks (or a fixed one inside a private network namespace), per-path
// replies, and a log of every request that tests read back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zx::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived on the wire.
struct LoggedRequest {
  std::string method;   // "GET"
  std::string target;   // "/a?x=1", exactly as sent
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // in order, names as sent
  std::string body;     // de-chunked when sent chunked
  std::string rawHead;  // request line and headers, byte for byte, with the empty line that ends them

  // First header of that name (case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // Target without the query.
  std::string path() const;
};

// What the server answers on a path. Every member has a default, so designated
// initializers may name only what a test needs.
struct Reply {
  int status = 200;
  std::string reason{};      // empty: the usual phrase for the status
  HeaderList headers{};      // sent as given, after the status line
  std::string body{};
  bool contentLength = true;  // false: no Content-Length, the body ends when the connection closes
  // Honour "Range: bytes=a-b" / "a-" with 206 and Content-Range (and 416 when outside).
  // Also announces "Accept-Ranges: bytes". A list of ranges gets the whole body.
  bool ranges = false;
  // Answer 304 (no body) when the request's If-Modified-Since equals this text.
  // Also sent as Last-Modified, unless `headers` already hold one.
  std::optional<std::string> lastModified{};
  // Close the connection after this many body bytes (the head still promises them all).
  size_t dropAfter = std::numeric_limits<size_t>::max();
  // Send this many body bytes, then nothing more until the server stops: a
  // transfer a test can catch midway however slowly it gets there.
  size_t holdAfter = std::numeric_limits<size_t>::max();
  // Send the body in pieces of trickleBytes with trickleDelay between them.
  size_t trickleBytes = 0;
  std::chrono::milliseconds trickleDelay{0};
  // Wait this long before answering at all.
  std::chrono::milliseconds delay{0};
  // When set, these bytes are the whole response (status line included): for lies and garbage.
  std::optional<std::string> raw{};
  // Filler header lines of about this many bytes in all, sent after the status
  // line and before the reply's own headers: a head no client should accept.
  size_t headerFlood = 0;
  // End the connection with a reset (RST) instead of a close, once whatever
  // else the reply asks for has been sent (nothing, with an empty raw reply).
  bool reset = false;
  // When set, the body sent instead of `body`: bytes that many replies share,
  // so that serving a large body copies nothing per request.
  std::shared_ptr<const std::string> sharedBody{};
};

// Runs on the connection's own thread; one that throws answers 500.
using Handler = std::function<Reply(const LoggedRequest&)>;

// Certificates made with OpenSSL when first asked for, once per process, in a
// private temporary folder: a CA, a server certificate for "localhost" and
// 127.0.0.1 signed by it, and one for another host name signed by it too.
struct TestCertificates {
  std::filesystem::path caFile;          // PEM, the CA to trust
  std::filesystem::path serverCert, serverKey;        // CN/SAN localhost, IP 127.0.0.1
  std::filesystem::path otherHostCert, otherHostKey;  // SAN "other.invalid" only
  static const TestCertificates& Get();
  // Before the first Get: keep the certificates in `folder` (made there
  // when it holds none yet, read from there afterwards) instead of a fresh
  // temporary folder, so that a client may trust one CA across runs.
  static void KeepIn(const std::filesystem::path& folder);
};

// Listens from construction on; a thread per connection. Connections stay
// open between requests unless the reply or the request says otherwise.
// Replies carry only the headers given plus the framing ones (Content-Length,
// Connection: close, Content-Range, ...). Any thread may call the methods.
// Construction throws std::runtime_error when the address cannot be bound.
// Makes our HTTP clients trust the test CA (and nothing relaxed) for its
// lifetime; the settings override is cleared afterwards.
class ScopedTestCaTrust {
 public:
  ScopedTestCaTrust();
  ~ScopedTestCaTrust();
  ScopedTestCaTrust(const ScopedTestCaTrust&) = delete;
  ScopedTestCaTrust& operator=(const ScopedTestCaTrust&) = delete;
};

class TestHttpServer {
 public:
  struct Options {
    bool tls = false;
    bool otherHostCertificate = false;  // serve the certificate for another host name
    uint16_t port = 0;                  // 0: the kernel picks
    std::string address = "127.0.0.1";
    // A slow reader: every read of a request takes at most readBytes (0: any
    // number), after readPause. The receive buffer is made small as well, so
    // that a client's upload stalls instead of filling the kernel's buffers.
    size_t readBytes = 0;
    std::chrono::milliseconds readPause{0};
    // TLS only: accept the connection but never answer the client's hello
    // (until the server stops).
    bool stallTlsHandshake = false;
  };

  TestHttpServer();  // plain HTTP, kernel-picked port
  explicit TestHttpServer(Options options);
  ~TestHttpServer();  // stops, closes every connection, joins its threads
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Exact path match (the target without its query); later routes replace earlier ones.
  // A path with no route answers 404.
  void Route(const std::string& path, Reply reply);
  void Route(const std::string& path, Handler handler);

  uint16_t port() const;
  // "http://127.0.0.1:<port><path>" or "https://localhost:<port><path>" for TLS.
  std::string url(std::string_view path) const;

  // A request is logged once it has been read in full, before its reply goes out.
  std::vector<LoggedRequest> requests() const;
  void clearLog();
  // Waits until at least n requests have been logged.
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zx::testing

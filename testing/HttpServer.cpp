// The scripted loopback server: raw sockets and a thread per connection, so a
// test controls every byte, every pause and every hang-up of a reply.
#include "testing/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zx::testing {
namespace {

// A request head larger than this is not a test's request; the connection is dropped.
constexpr size_t kMaxHead = 1 << 20;
// How long a closing connection waits for the client's own close, so that
// bytes still in flight from it do not turn our close into a reset.
constexpr int kLingerMs = 1000;
// A body up to this size is sent in one piece with its head.
constexpr size_t kCopiedBody = 64 * 1024;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IContains(std::string_view hay, std::string_view needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                     [](char x, char y) { return Lower(x) == Lower(y); }) != hay.end();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> ParseUnsigned(std::string_view s, int base = 10) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

const HeaderList::value_type* FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& h : headers)
    if (IEquals(h.first, name)) return &h;
  return nullptr;
}

std::string ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

bool StatusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

// A "Range" header against a body of `total` bytes. One range only: a list of
// ranges (or anything unreadable) is ignored and the whole body is sent, as a
// server is allowed to do.
struct RangeAnswer {
  enum Kind { kWhole, kPart, kUnsatisfiable } kind = kWhole;
  uint64_t first = 0, last = 0;
};

RangeAnswer ParseRange(std::string_view value, uint64_t total) {
  value = Trim(value);
  constexpr std::string_view kUnit = "bytes=";
  if (value.size() < kUnit.size() || !IEquals(value.substr(0, kUnit.size()), kUnit)) return {};
  std::string_view range = value.substr(kUnit.size());
  if (range.find(',') != std::string_view::npos) return {};
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view from = Trim(range.substr(0, dash)), to = Trim(range.substr(dash + 1));
  RangeAnswer r;
  if (from.empty()) {  // "-n": the last n bytes
    auto n = ParseUnsigned(to);
    if (!n) return {};
    if (*n == 0 || total == 0) return {RangeAnswer::kUnsatisfiable};
    r.first = total - std::min(*n, total);
    r.last = total - 1;
  } else {
    auto a = ParseUnsigned(from);
    if (!a) return {};
    auto b = to.empty() ? std::optional<uint64_t>(UINT64_MAX) : ParseUnsigned(to);
    if (!b || *b < *a) return {};
    if (*a >= total) return {RangeAnswer::kUnsatisfiable};
    r.first = *a;
    r.last = std::min(*b, total - 1);
  }
  r.kind = RangeAnswer::kPart;
  return r;
}

// One accepted socket, plain or TLS. Used by its connection thread only; the
// socket itself is closed by the owner after the Link is gone.
class Link {
 public:
  Link(int fd, SSL_CTX* ctx) : fd_(fd) {
    if (ctx) {
      ssl_ = SSL_new(ctx);
      if (ssl_ && !SSL_set_fd(ssl_, fd)) {
        SSL_free(ssl_);
        ssl_ = nullptr;
      }
      failed_ = !ssl_;
    }
  }
  ~Link() {
    if (ssl_) SSL_free(ssl_);
    ERR_clear_error();  // a failed handshake leaves its reasons in this thread's queue
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  bool Handshake() {
    if (failed_) return false;
    return !ssl_ || SSL_accept(ssl_) == 1;
  }

  // Appends what arrives next, at most `most` bytes; false at the end of the
  // stream or on an error.
  bool ReadMore(std::string& into, size_t most = SIZE_MAX) {
    char buf[16384];
    const size_t want = std::min(sizeof buf, std::max<size_t>(most, 1));
    if (ssl_) {
      const int n = SSL_read(ssl_, buf, int(want));
      if (n <= 0) return Failed(n);
      into.append(buf, size_t(n));
      return true;
    }
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, want, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      into.append(buf, size_t(n));
      return true;
    }
  }

  // `more`: further bytes follow at once, so a plain socket holds these back
  // to share packets with them.
  bool Write(std::string_view bytes, bool more = false) {
    while (!bytes.empty()) {
      const size_t piece = std::min<size_t>(bytes.size(), 1 << 20);
      ssize_t n;
      if (ssl_) {
        n = SSL_write(ssl_, bytes.data(), int(piece));
        if (n <= 0) return Failed(int(n));
      } else {
        n = ::send(fd_, bytes.data(), piece, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
      }
      bytes.remove_prefix(size_t(n));
    }
    return true;
  }

  // A reset: with a zero linger time the owner's close() sends RST and drops
  // whatever is still unsent.
  void Reset() {
    const linger now{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }

  // An orderly end: close_notify for TLS, then our FIN, then wait (bounded)
  // for the client to hang up. `abrupt` skips close_notify so that a TLS
  // client sees the stream cut short.
  void Close(bool abrupt) {
    if (ssl_ && !abrupt && !failed_) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
    char scratch[4096];
    for (int left = kLingerMs; left > 0;) {
      pollfd p{fd_, POLLIN, 0};
      const auto start = std::chrono::steady_clock::now();
      const int r = ::poll(&p, 1, left);
      if (r < 0 && errno != EINTR) break;
      if (r > 0 && ::recv(fd_, scratch, sizeof scratch, 0) <= 0) break;
      left -= int(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count());
      if (r == 0) break;
    }
  }

 private:
  // After a fatal TLS error the session may not even be shut down.
  bool Failed(int result) {
    const int e = SSL_get_error(ssl_, result);
    if (e == SSL_ERROR_SYSCALL || e == SSL_ERROR_SSL) failed_ = true;
    return false;
  }

  int fd_;
  SSL* ssl_ = nullptr;
  bool failed_ = false;
};

// A failing write to a client that has hung up must not end the test program.
void BlockSigpipeInThisThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

// ---- Requests ----

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  if (const auto* h = FindHeader(headers, name)) return h->second;
  return std::nullopt;
}

std::string LoggedRequest::path() const { return target.substr(0, target.find('?')); }

// ---- The server ----

// The listener thread accepts and starts a thread per connection. Each
// connection thread owns its socket and closes it only after giving it up
// under `mu`; Stop() merely shuts the live ones down, which wakes every
// blocked read, write and handshake, then joins all threads.
struct TestHttpServer::Impl {
  struct Connection {
    int fd = -1;  // -1 once its thread has let go of it; guarded by mu
    std::thread thread;
    std::atomic<bool> done{false};
  };

  explicit Impl(Options o) : options(std::move(o)) {}
  ~Impl() { Stop(); }

  void Start();
  void Stop();
  void Listen();
  void Serve(Connection& conn);
  bool ReadRequest(Link& link, std::string& buffer, LoggedRequest& request, bool& complete);
  bool Respond(Link& link, const LoggedRequest& request, const Reply& reply, bool& abrupt, bool& reset);
  // Link::ReadMore at the pace the options ask for.
  bool ReadMore(Link& link, std::string& buffer);
  // Waits out a pause; false when the server is stopping.
  bool Pause(std::chrono::milliseconds ms);

  Options options;
  int listenFd = -1;
  int wakeFd = -1;
  uint16_t boundPort = 0;
  SSL_CTX* ctx = nullptr;
  std::thread listener;

  mutable std::mutex mu;
  bool stopping = false;
  std::condition_variable stopCv;
  mutable std::condition_variable logCv;
  // Shared, so that serving a big reply does not copy it under the lock.
  std::map<std::string, std::shared_ptr<const Handler>> routes;
  std::vector<LoggedRequest> log;
  std::list<Connection> connections;
};

void TestHttpServer::Impl::Start() {
  if (options.tls) {
    const TestCertificates& certs = TestCertificates::Get();
    ctx = SSL_CTX_new(TLS_server_method());
    const auto& cert = options.otherHostCertificate ? certs.otherHostCert : certs.serverCert;
    const auto& key = options.otherHostCertificate ? certs.otherHostKey : certs.serverKey;
    if (!ctx || SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      ERR_clear_error();
      throw std::runtime_error("test server: cannot load the TLS certificate");
    }
  }

  const bool v6 = options.address.find(':') != std::string::npos;
  sockaddr_storage addr{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(options.port);
    if (inet_pton(AF_INET6, options.address.c_str(), &a->sin6_addr) != 1)
      throw std::runtime_error("test server: bad address " + options.address);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.address.c_str(), &a->sin_addr) != 1)
      throw std::runtime_error("test server: bad address " + options.address);
    len = sizeof *a;
  }
  listenFd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd < 0) throw std::system_error(errno, std::generic_category(), "test server: socket");
  const int one = 1;
  ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), len) != 0)
    throw std::system_error(errno, std::generic_category(),
                            "test server: bind " + options.address + ":" + std::to_string(options.port));
  if (options.readBytes > 0) {
    // Set before listening, so that accepted sockets start with it.
    const int small = 4096;
    ::setsockopt(listenFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  if (::listen(listenFd, SOMAXCONN) != 0)
    throw std::system_error(errno, std::generic_category(), "test server: listen");
  len = sizeof addr;
  ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  boundPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);

  wakeFd = ::eventfd(0, EFD_CLOEXEC);
  if (wakeFd < 0) throw std::system_error(errno, std::generic_category(), "test server: eventfd");
  listener = std::thread([this] { Listen(); });
}

void TestHttpServer::Impl::Stop() {
  {
    std::lock_guard lock(mu);
    stopping = true;
    for (Connection& c : connections)
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
  }
  stopCv.notify_all();
  if (wakeFd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
  }
  if (listener.joinable()) listener.join();
  // No new connection can appear now; the list is only read from here on.
  for (Connection& c : connections)
    if (c.thread.joinable()) c.thread.join();
  connections.clear();
  if (listenFd >= 0) ::close(listenFd);
  if (wakeFd >= 0) ::close(wakeFd);
  if (ctx) SSL_CTX_free(ctx);
  listenFd = wakeFd = -1;
  ctx = nullptr;
}

void TestHttpServer::Impl::Listen() {
  BlockSigpipeInThisThread();  // inherited by the connection threads
  pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Small writes (a head, a trickled piece) go out at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::list<Connection> finished;
    {
      std::lock_guard lock(mu);
      if (stopping) {
        ::close(fd);
        return;
      }
      for (auto it = connections.begin(); it != connections.end();) {
        auto next = std::next(it);
        if (it->done) finished.splice(finished.end(), connections, it);
        it = next;
      }
      Connection& c = connections.emplace_back();
      c.fd = fd;
      c.thread = std::thread([this, &c] { Serve(c); });
    }
    for (Connection& c : finished) c.thread.join();
  }
}

bool TestHttpServer::Impl::Pause(std::chrono::milliseconds ms) {
  if (ms.count() <= 0) return true;
  std::unique_lock lock(mu);
  return !stopCv.wait_for(lock, ms, [this] { return stopping; });
}

void TestHttpServer::Impl::Serve(Connection& conn) {
  const int fd = conn.fd;  // set before this thread started, under mu
  bool abrupt = false, reset = false;
  {
    Link link(fd, ctx);
    if (ctx && options.stallTlsHandshake) {
      Pause(std::chrono::hours(1));  // the client's hello stays unanswered until Stop()
    } else if (link.Handshake()) {
      std::string buffer;
      for (;;) {
        LoggedRequest request;
        bool complete = false;
        const bool readable = ReadRequest(link, buffer, request, complete);
        if (!complete) break;  // the client went away, or the server is stopping
        {
          std::lock_guard lock(mu);
          log.push_back(request);
        }
        logCv.notify_all();

        Reply reply;
        if (!readable) {
          reply.status = 400;
          reply.headers = {{"Connection", "close"}};
        } else {
          std::shared_ptr<const Handler> handler;
          {
            std::lock_guard lock(mu);
            if (auto it = routes.find(request.path()); it != routes.end()) handler = it->second;
          }
          if (!handler) {
            reply.status = 404;
            reply.body = "Not Found\n";
          } else {
            try {
              reply = (*handler)(request);
            } catch (const std::exception& e) {
              reply = Reply{};
              reply.status = 500;
              reply.body = e.what();
            }
          }
        }
        if (!Respond(link, request, reply, abrupt, reset) || !readable) break;
      }
      if (reset)
        link.Reset();
      else
        link.Close(abrupt);
    }
  }
  {
    std::lock_guard lock(mu);
    conn.fd = -1;
  }
  ::close(fd);
  conn.done = true;
}

bool TestHttpServer::Impl::ReadMore(Link& link, std::string& buffer) {
  if (options.readBytes == 0) return link.ReadMore(buffer);
  return Pause(options.readPause) && link.ReadMore(buffer, options.readBytes);
}

// Reads one request off the connection. `complete` is false when the stream
// ended before a whole request arrived; the return value is false when what
// arrived is not a request we can read (answered with 400).
bool TestHttpServer::Impl::ReadRequest(Link& link, std::string& buffer, LoggedRequest& request,
                                       bool& complete) {
  complete = false;
  size_t headEnd;
  for (;;) {
    const size_t crlf = buffer.find("\r\n\r\n"), lf = buffer.find("\n\n");
    headEnd = std::min(crlf == std::string::npos ? crlf : crlf + 4, lf == std::string::npos ? lf : lf + 2);
    if (headEnd != std::string::npos) break;
    if (buffer.size() > kMaxHead || !ReadMore(link, buffer)) return false;
  }
  request.rawHead = buffer.substr(0, headEnd);
  buffer.erase(0, headEnd);

  // Request line and header lines; CR before LF is optional, as servers allow.
  std::vector<std::string_view> lines;
  std::string_view head = request.rawHead;
  while (!head.empty()) {
    const size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
  }
  bool valid = !lines.empty();
  if (valid) {
    std::string_view first = lines[0];
    const size_t s1 = first.find(' '), s2 = first.rfind(' ');
    valid = s1 != std::string_view::npos && s2 > s1;
    if (valid) {
      request.method = first.substr(0, s1);
      request.target = first.substr(s1 + 1, s2 - s1 - 1);
      request.version = first.substr(s2 + 1);
    } else {
      request.method = first;
    }
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if ((line.front() == ' ' || line.front() == '\t') && !request.headers.empty()) {
      request.headers.back().second += " " + std::string(Trim(line));  // folded continuation
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      valid = false;
      continue;
    }
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
  }

  const auto te = request.header("Transfer-Encoding");
  const bool chunked = te && IContains(*te, "chunked");
  std::optional<uint64_t> length;
  if (!chunked) {
    if (const auto cl = request.header("Content-Length")) {
      length = ParseUnsigned(Trim(*cl));
      if (!length) {
        complete = true;
        return false;
      }
    }
  }
  if (!valid) {
    complete = true;
    return false;
  }

  const auto expect = request.header("Expect");
  if (expect && IEquals(Trim(*expect), "100-continue") && (chunked || length.value_or(0) > 0) &&
      !link.Write("HTTP/1.1 100 Continue\r\n\r\n"))
    return false;

  const auto need = [&](size_t n) {
    while (buffer.size() < n)
      if (!ReadMore(link, buffer)) return false;
    return true;
  };
  const auto line = [&](std::string& out) {
    size_t nl;
    while ((nl = buffer.find('\n')) == std::string::npos)
      if (buffer.size() > kMaxHead || !ReadMore(link, buffer)) return false;
    out.assign(buffer, 0, nl);
    if (!out.empty() && out.back() == '\r') out.pop_back();
    buffer.erase(0, nl + 1);
    return true;
  };

  if (chunked) {
    std::string sizeLine;
    for (;;) {
      if (!line(sizeLine)) return false;
      const auto size = ParseUnsigned(Trim(std::string_view(sizeLine).substr(0, sizeLine.find(';'))), 16);
      if (!size) {
        complete = true;
        return false;
      }
      if (*size == 0) break;
      if (!need(*size)) return false;
      request.body.append(buffer, 0, *size);
      buffer.erase(0, *size);
      std::string end;
      if (!line(end)) return false;
    }
    std::string trailer;  // trailers are read and dropped
    do {
      if (!line(trailer)) return false;
    } while (!trailer.empty());
  } else if (length) {
    if (!need(*length)) return false;
    request.body.assign(buffer, 0, *length);
    buffer.erase(0, *length);
  }
  complete = true;
  return true;
}

// Sends one reply. Returns whether the connection stays open for another
// request; `abrupt` says the close must look like a cut.
bool TestHttpServer::Impl::Respond(Link& link, const LoggedRequest& request, const Reply& reply,
                                   bool& abrupt, bool& reset) {
  if (!Pause(reply.delay)) return false;
  reset = reply.reset;
  if (reply.raw) {
    link.Write(*reply.raw);
    return false;
  }

  int status = reply.status;
  std::string_view body = reply.sharedBody ? std::string_view(*reply.sharedBody) : std::string_view(reply.body);
  HeaderList extra;
  const auto has = [&](std::string_view name) { return FindHeader(reply.headers, name) != nullptr; };

  if (reply.lastModified) {
    if (!has("Last-Modified")) extra.emplace_back("Last-Modified", *reply.lastModified);
    if (request.header("If-Modified-Since") == reply.lastModified) status = 304;
  }
  if (reply.ranges && status == reply.status) {
    if (!has("Accept-Ranges")) extra.emplace_back("Accept-Ranges", "bytes");
    const auto range = request.header("Range");
    if (range && status == 200) {
      const RangeAnswer r = ParseRange(*range, body.size());
      const std::string total = std::to_string(body.size());
      if (r.kind == RangeAnswer::kPart) {
        status = 206;
        extra.emplace_back("Content-Range",
                           "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + total);
        body = body.substr(r.first, r.last - r.first + 1);
      } else if (r.kind == RangeAnswer::kUnsatisfiable) {
        status = 416;
        extra.emplace_back("Content-Range", "bytes */" + total);
        body = {};
      }
    }
  }
  if (!StatusHasBody(status)) body = {};

  const bool head = request.method == "HEAD";
  const auto connection = request.header("Connection");
  bool keepAlive = request.version == "HTTP/1.0" ? connection && IEquals(Trim(*connection), "keep-alive")
                                                 : !(connection && IContains(*connection, "close"));
  if (const auto* c = FindHeader(reply.headers, "Connection"); c && IContains(c->second, "close"))
    keepAlive = false;
  // A length the test wrote itself may be a lie; the connection cannot be reused after it.
  if (const auto* cl = FindHeader(reply.headers, "Content-Length");
      cl && ParseUnsigned(Trim(cl->second)) != body.size())
    keepAlive = false;
  if (const auto* te = FindHeader(reply.headers, "Transfer-Encoding"); te && !IContains(te->second, "chunked"))
    keepAlive = false;
  if (!reply.contentLength && StatusHasBody(status)) keepAlive = false;
  if (body.size() > reply.dropAfter && !head) keepAlive = false;
  if (!keepAlive && !has("Connection")) extra.emplace_back("Connection", "close");
  if (reply.contentLength && StatusHasBody(status) && !has("Content-Length") && !has("Transfer-Encoding"))
    extra.emplace_back("Content-Length", std::to_string(body.size()));

  std::string out = "HTTP/1.1 " + std::to_string(status) + " " +
                    (status == reply.status && !reply.reason.empty() ? reply.reason : ReasonPhrase(status)) +
                    "\r\n";
  if (reply.headerFlood > 0) {
    // Filler lines of 100 bytes each, written as they are made: the client
    // may well hang up before the end.
    const std::string value(81, 'f');
    for (size_t n = 0; n * 100 < reply.headerFlood; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "X-Flood-%07zu", n % 10000000);
      out += std::string(name) + ": " + value + "\r\n";
      if (out.size() >= 64 * 1024 && !link.Write(std::exchange(out, {}))) return false;
    }
  }
  for (const HeaderList* list : {&reply.headers, static_cast<const HeaderList*>(&extra)})
    for (const auto& [name, value] : *list) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (head) return link.Write(out) && keepAlive;

  const size_t whole = std::min(body.size(), reply.dropAfter);
  const size_t sent = std::min(whole, reply.holdAfter);
  if (reply.trickleBytes == 0) {
    // A large body goes out from where it lies instead of behind a copy of itself.
    if (sent <= kCopiedBody) {
      out.append(body.substr(0, sent));
      if (!link.Write(out)) return false;
    } else if (!link.Write(out, true) || !link.Write(body.substr(0, sent))) {
      return false;
    }
  } else {
    if (!link.Write(out)) return false;
    for (size_t at = 0; at < sent;) {
      if (at > 0 && !Pause(reply.trickleDelay)) return false;
      const size_t n = std::min(reply.trickleBytes, sent - at);
      if (!link.Write(body.substr(at, n))) return false;
      at += n;
    }
  }
  if (sent < whole) {
    std::unique_lock lock(mu);
    stopCv.wait(lock, [this] { return stopping; });
    return false;
  }
  if (sent < body.size()) {
    abrupt = true;
    return false;
  }
  return keepAlive;
}

// ---- Public face ----

TestHttpServer::TestHttpServer() : TestHttpServer(Options{}) {}

TestHttpServer::TestHttpServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->Start();
}

TestHttpServer::~TestHttpServer() = default;

void TestHttpServer::Route(const std::string& path, Reply reply) {
  // Every request gets a copy of the reply; its body is shared, not copied.
  if (!reply.sharedBody) reply.sharedBody = std::make_shared<const std::string>(std::exchange(reply.body, {}));
  Route(path, Handler([reply = std::move(reply)](const LoggedRequest&) { return reply; }));
}

void TestHttpServer::Route(const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[path] = std::make_shared<const Handler>(std::move(handler));
}

uint16_t TestHttpServer::port() const { return impl_->boundPort; }

std::string TestHttpServer::url(std::string_view path) const {
  const std::string port = std::to_string(impl_->boundPort);
  if (impl_->options.tls) return "https://localhost:" + port + std::string(path);
  const std::string& a = impl_->options.address;
  const std::string host = a.find(':') != std::string::npos ? "[" + a + "]" : a;
  return "http://" + host + ":" + port + std::string(path);
}

std::vector<LoggedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

void TestHttpServer::clearLog() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

bool TestHttpServer::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->logCv.wait_for(lock, timeout, [&] { return impl_->log.size() >= n; });
}

}  // namespace zx::testing

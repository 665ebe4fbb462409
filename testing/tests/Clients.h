// The two clients the server's own tests talk through: libcurl, as a real
// client would, and a raw socket, for byte-exact requests and replies.
#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zx::testing {

struct FetchResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string responseHead;  // every response head, interim ones included
  std::string sentHead;      // the request head exactly as curl sent it
  long newConnections = 0;
  // When each piece of the body arrived and how much had arrived by then.
  std::vector<std::pair<std::chrono::steady_clock::time_point, size_t>> pieces;

  // First value of a header in the last response head (name without regard to case).
  std::optional<std::string> header(std::string_view name) const {
    std::string_view head = responseHead;
    if (const size_t last = head.rfind("HTTP/"); last != std::string_view::npos) head.remove_prefix(last);
    while (!head.empty()) {
      const size_t nl = head.find('\n');
      std::string_view line = head.substr(0, nl);
      head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
      if (line.size() <= name.size() || line[name.size()] != ':' ||
          !std::equal(name.begin(), name.end(), line.begin(),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        continue;
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
      return std::string(value);
    }
    return std::nullopt;
  }
};

// One easy handle; successive fetches reuse its connections like a real client.
class CurlClient {
 public:
  CurlClient() : curl_(curl_easy_init()) {
    if (!curl_) throw std::runtime_error("curl_easy_init");
  }
  ~CurlClient() {
    curl_easy_cleanup(curl_);
    curl_slist_free_all(headers_);
  }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // `configure` sets whatever else the fetch needs; `headers` are extra request headers.
  FetchResult Fetch(const std::string& url, std::vector<std::string> headers = {},
                    const std::function<void(CURL*)>& configure = {}) {
    curl_easy_reset(curl_);  // keeps the connection cache
    curl_slist_free_all(headers_);
    headers_ = nullptr;
    for (const std::string& h : headers) headers_ = curl_slist_append(headers_, h.c_str());

    FetchResult r;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, 20000L);  // a broken server fails the test, never hangs it
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &CurlClient::OnBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &r);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &CurlClient::OnHead);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);  // only to get the debug callback
    curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, &CurlClient::OnDebug);
    curl_easy_setopt(curl_, CURLOPT_DEBUGDATA, &r);
    if (configure) configure(curl_);
    r.code = curl_easy_perform(curl_);
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &r.newConnections);
    return r;
  }

 private:
  static size_t OnBody(char* data, size_t, size_t n, void* user) {
    auto* r = static_cast<FetchResult*>(user);
    r->body.append(data, n);
    r->pieces.emplace_back(std::chrono::steady_clock::now(), r->body.size());
    return n;
  }
  static size_t OnHead(char* data, size_t, size_t n, void* user) {
    static_cast<FetchResult*>(user)->responseHead.append(data, n);
    return n;
  }
  static int OnDebug(CURL*, curl_infotype type, char* data, size_t n, void* user) {
    if (type == CURLINFO_HEADER_OUT) static_cast<FetchResult*>(user)->sentHead.append(data, n);
    return 0;
  }

  CURL* curl_;
  curl_slist* headers_ = nullptr;
};

// A plain TCP connection to 127.0.0.1 with a read timeout, so a broken server
// fails the test instead of hanging it.
class RawClient {
 public:
  explicit RawClient(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket");
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect");
    }
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      bytes.remove_prefix(size_t(n));
    }
  }

  // Everything up to and including `delimiter`; what follows stays buffered.
  std::string ReadThrough(std::string_view delimiter) {
    size_t at;
    while ((at = buffer_.find(delimiter)) == std::string::npos)
      if (!Fill()) return Take(buffer_.size());
    return Take(at + delimiter.size());
  }
  std::string ReadExactly(size_t n) {
    while (buffer_.size() < n)
      if (!Fill()) break;
    return Take(std::min(n, buffer_.size()));
  }
  // Until the server closes.
  std::string ReadToEnd() {
    while (Fill()) {
    }
    return Take(buffer_.size());
  }
  // One response framed by its Content-Length (head and body).
  std::string ReadResponse() {
    std::string head = ReadThrough("\r\n\r\n");
    std::string lower = head;
    for (char& c : lower) c = char(std::tolower(c));
    size_t length = 0;
    if (const size_t at = lower.find("\ncontent-length:"); at != std::string::npos)
      length = std::stoul(lower.substr(at + 16));
    return head + ReadExactly(length);
  }

 private:
  bool Fill() {
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffer_.append(buf, size_t(n));
    return true;
  }
  std::string Take(size_t n) {
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

  int fd_;
  std::string buffer_;
};

}  // namespace zx::testing

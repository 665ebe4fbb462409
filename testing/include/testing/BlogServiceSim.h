// A micro-blog service simulator for tests and demonstrations: the loopback
// test server answering log-in, log-out, user information, posts and follows
// for a set of accounts. Every request is logged with its form fields or
// multipart parts; per-route knobs make faults.
//
// Routes: POST /login (form account, password) answers
// "user_id=<id>&token=<token>&screen=<name>" or, for a wrong password or an
// unknown account, 403 "error_code=20101&error_CN=<the password message,
// URL-encoded UTF-8>"; POST /logout; GET /user?uid=<id> answers
// "<user><id>..</id><screen_name>..</screen_name></user>"; POST /post
// (multipart text, pic) and POST /follow (form uid) need
// "Authorization: Bearer <token>" of a logged-in account, else 401.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/HttpServer.h"

namespace zx::testing {

struct BlogAccount {
  std::string account, password, userId, screenName;
};

// One part of a multipart body.
struct BlogPart {
  std::string name, fileName, contentType, bytes;
};

// One request as the simulator saw it.
struct BlogRequest {
  std::string method, path, query;
  std::string authorization;  // the header's value, empty when absent
  std::vector<std::pair<std::string, std::string>> form;  // decoded form fields, in order
  std::vector<BlogPart> parts;                             // multipart parts, in order
  int status = 0;  // what was answered

  // The first form field or part of that name (a part's bytes), or nullopt.
  std::optional<std::string> field(const std::string& name) const;
  const BlogPart* part(const std::string& name) const;
};

// Faults of one route.
struct BlogKnobs {
  int status = 0;                      // non-zero: answer this status ...
  std::optional<std::string> body{};   // ... with this body (else the route's own or empty)
  std::chrono::milliseconds delay{0};  // wait before answering
};

class BlogServiceSim {
 public:
  struct Options {
    bool tls = false;
    uint16_t port = 0;  // 0: the kernel picks
    // Gets one line per request (method, path, fields; passwords masked).
    std::function<void(const std::string&)> onLog{};
  };

  BlogServiceSim();
  explicit BlogServiceSim(Options options);
  ~BlogServiceSim();
  BlogServiceSim(const BlogServiceSim&) = delete;
  BlogServiceSim& operator=(const BlogServiceSim&) = delete;

  void AddAccount(BlogAccount account);
  // Route is "/login", "/logout", "/user", "/post" or "/follow".
  void SetKnobs(const std::string& route, BlogKnobs knobs);
  void ClearKnobs();
  // A held route's requests are logged as they come and answered only once
  // it is released (or the simulator goes), as a service that keeps a
  // client waiting.
  void Hold(const std::string& route);
  void Release(const std::string& route);

  std::vector<BlogRequest> requests() const;
  // The requests on one route, in order.
  std::vector<BlogRequest> requests(const std::string& path) const;
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;
  void clearLog();

  // "http://127.0.0.1:<port>" (or https://localhost:<port>): the ServiceURL.
  std::string base() const;

  // The refusal's error item as the service sends it.
  static constexpr const char* kPasswordError =
      "error_CN=%E9%94%99%E8%AF%AF%3A%E5%AF%86%E7%A0%81%E4%B8%8D%E6%AD%A3%E7%A1%AE";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A multipart/form-data body split into its parts; false when the content
// type has no boundary or the body does not follow it.
bool ParseMultipart(const std::string& contentType, const std::string& body, std::vector<BlogPart>* parts);

}  // namespace zx::testing

// An update-server simulator for tests and benchmarks: the loopback test
// server answering the update check, the packages with their digest files
// and the information pages. The check request's ReqInfo document is parsed
// and logged with its four values; each product gets the answer its script
// names (unscripted products get a reply without an item). Per-path knobs
// make faults.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/HttpServer.h"
#include "testing/PrintServiceSim.h"  // SimKnobs

namespace zx::testing {

// One check exchange as the simulator saw it.
struct UpdateCheckExchange {
  std::string method;
  std::string contentType;  // empty when the request had none
  std::string body;         // the request body as received
  bool parsed = false;      // a document whose root is "ReqInfo"
  std::vector<std::string> fields;  // the names of ReqInfo's elements, in order
  std::string prodId, storeId, buildVersion, lang;
  int status = 0;       // what was answered
  std::string answer;   // the answer body as meant
};

// What the check answers for one product.
struct UpdateAnswer {
  enum class Kind { Item, NoItem, NoUpdate, Body, Status };
  Kind kind = Kind::NoItem;
  std::vector<std::pair<std::string, std::string>> attributes{};  // the item's, in order
  std::string body{};  // Kind::Body: sent as it stands
  int status = 200;    // Kind::Status: this status with an empty body

  // An item of this type ("0".."5", "-1", "NULL") with further attributes.
  static UpdateAnswer Item(std::string type, std::vector<std::pair<std::string, std::string>> more = {});
  static UpdateAnswer NoItem() { return {}; }
  static UpdateAnswer NoUpdate() { return {.kind = Kind::NoUpdate}; }
  static UpdateAnswer Canned(std::string body) { return {.kind = Kind::Body, .body = std::move(body)}; }
  static UpdateAnswer Garbage() { return Canned("<Info><Update><item type=\"1\"></Info"); }
  static UpdateAnswer Status(int status) { return {.kind = Kind::Status, .status = status}; }
};

// How a package's digest file is served.
enum class DigestMode { Right, Wrong, Missing, Short };

class UpdateServerSim {
 public:
  struct Options {
    uint16_t port = 443;  // 0: the kernel picks
    bool tls = true;
    bool otherHostCertificate = false;  // serve the certificate for another host name
    std::string address = "127.0.0.1";
    // Gets one line per check exchange (product, the four values, status).
    std::function<void(const std::string&)> onLog{};
  };
  static constexpr const char* kCheckPath = "/tovo4/GetDownLoadInfo.aspx";

  UpdateServerSim();
  explicit UpdateServerSim(Options options);
  ~UpdateServerSim();
  UpdateServerSim(const UpdateServerSim&) = delete;
  UpdateServerSim& operator=(const UpdateServerSim&) = delete;

  void Script(const std::string& product, UpdateAnswer answer);
  void ClearScripts();

  // Serves the package on `path` with ranges, and its digest file beside it
  // (DigestPath). A tampered package is served with one byte changed, its
  // digest still that of the bytes given.
  void AddPackage(const std::string& path, std::string bytes, DigestMode digest = DigestMode::Right,
                  bool tampered = false);
  // "/a/Patch.exe" -> "/a/Patch.MD5.txt".
  static std::string DigestPath(const std::string& packagePath);
  static std::string Md5Hex(const std::string& bytes);
  // An information page; its requests (and queries) stay in requests().
  void AddPage(const std::string& path, std::string body);
  // Serves the files of a folder by their relative paths: "check/<product>.xml"
  // is that product's canned check answer, other files are packages (with a
  // computed digest unless the folder holds the digest file itself).
  void ServeFolder(const std::filesystem::path& folder);

  // Delay, trickle, cut after N bytes and status of a path (the check path included).
  void SetKnobs(const std::string& path, SimKnobs knobs);
  void ClearKnobs();

  std::vector<UpdateCheckExchange> checks() const;
  bool waitForChecks(size_t n, std::chrono::milliseconds timeout) const;
  // Every request on every path, as the server logged it.
  std::vector<LoggedRequest> requests() const;
  void clearLog();

  uint16_t port() const;
  std::string url(const std::string& path) const;
  // "localhost" (TLS) or "127.0.0.1" with ":port" unless the port is the scheme's own.
  std::string site() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zx::testing

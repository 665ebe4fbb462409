// A print-service simulator for tests and benchmarks: the loopback test
// server answering on the print service's address paths, plain and TLS.
// Every request envelope is parsed (one that does not parse, or whose root
// is not "request", gets an "error" answer) and each exchange is logged with
// both documents. A path is answered by its handler when one is set, else by
// the file of the same path in the store folder ("/onlineprint/hosts.aspx"
// -> STORE/onlineprint/hosts.aspx), else 404. Per-path knobs make faults.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zx::testing {

// One exchange as the simulator saw it.
struct SimExchange {
  std::string method;
  std::string path;           // without the query
  std::string query;          // after '?', as sent
  std::string request;        // the request body as received
  std::string ifModifiedSince;  // the request's header, when sent
  bool envelopeOk = false;    // parsed, with the root "request"
  std::string operation;      // name of the first element under "request"
  int status = 0;             // what was answered
  std::string answer;         // the answer body as meant (before cuts)
  size_t bodySize = 0;        // bytes of the request body (block uploads keep no copy in `request`)
};

// Faults of one path. Every member has a default.
struct SimKnobs {
  int status = 0;                           // non-zero: answer this status (5xx) with an empty body
  std::chrono::milliseconds delay{0};       // wait before answering
  size_t trickleBytes = 0;                  // send in pieces of this size ...
  std::chrono::milliseconds trickleDelay{0};  // ... with this pause between them
  size_t cutAfter = std::numeric_limits<size_t>::max();  // close after this many body bytes
  size_t holdAfter = std::numeric_limits<size_t>::max();  // send no more after these until the sim ends
  bool badXml = false;                      // answer a document that does not parse
  std::optional<int> errorCode{};           // answer <error code=... message=.../>
  std::string errorMessage{};
  std::string contentType{};                // non-empty: the answer's Content-Type
  std::vector<std::string> setCookies{};    // each sent as a Set-Cookie header
};

// The order book behind the order-status and cancel exchanges.
struct SimBundleStatus {
  int id = 0;  // the order bundle id
  std::string packageId{}, packageComp{};
  int isShare = 0, canShare = 0, enOrder = 0, haveSwf = 0;
  std::string shipMethod{}, shippingMethodName{}, trackingUrl{};  // sent when not empty
};
struct SimOrderStatus {
  std::string orderId{};
  std::string random{};  // a cancel must name it (any random when empty)
  int status = 1;        // the print service's status code
  std::string statusName{};
  // Further attributes of the answer's "orderlist", in order (amounts,
  // retailercode, estshipped, CanCancel, ...).
  std::vector<std::pair<std::string, std::string>> attributes{};
  std::vector<SimBundleStatus> bundles{};
  // A cancel is accepted (and sets status 9); the status answer says so in
  // "CanCancel" unless `attributes` give it.
  bool cancellable = true;
};

// One store of the print service, found by the "StoreId" a catalogue request
// carries (any depth, name without regard to case).
struct SimStore {
  std::string storeId{};
  int serverVersion = 0;
  std::string retailerCode{}, region{};
  // The hosts answer: "webhost" (left out when empty, so that nothing of the
  // answer applies), "webdir", and the "Appini" paths that are not empty.
  std::string webHost{"127.0.0.1"}, uploadHost{}, webDir{};
  std::string cataVersionUrl{}, catalogUrl{};
  std::string catalog{};      // the catalogue document, as sent
  std::string resVersions{};  // the resource-version list, as sent
};

// A picture served by GET with its Last-Modified text; a request whose
// If-Modified-Since equals it is answered 304.
struct SimPicture {
  std::string bytes{};
  std::string lastModified{"Sat, 12 Dec 2026 10:00:00 GMT"};
};

// One gift module the module-support exchange lists.
struct SimGiftModule {
  std::string name{}, title{}, interfaceUrl{};
};

// Faults of the order uploads. Block requests are counted from 1 over the
// simulator's life (or since ResetUploadStats).
struct SimUploadKnobs {
  int canUpload = 1;                   // the can-upload answer's CanUpload
  std::set<int> failBlocks{};          // answered 500, nothing stored
  std::set<int> dropAfterStoring{};    // stored, then the connection closes without an answer
  std::set<int> cutAfterStoring{};     // stored, then the answer's body is cut short
  std::set<int> otherAnswer{};         // answered by a document that is neither fileupload nor error
  std::chrono::milliseconds blockDelay{0};  // stored, then the answer waits this long
  std::set<std::string> wrongDigest{};  // orders whose file-size answers name an MD5 that never matches
};

struct SimUploadStats {
  int canUploads = 0, sizeQueries = 0, blockRequests = 0, firstBlocks = 0, laterBlocks = 0, completions = 0;
  uint64_t bytesStored = 0;  // bytes written to held files, every block counted
};

class PrintServiceSim {
 public:
  struct Options {
    uint16_t httpPort = 80;  // 0: the kernel picks
    uint16_t httpsPort = 443;
    bool https = true;
    std::string address = "127.0.0.1";  // another loopback address gives a second host
  };
  // The answer of a handler: nullopt falls through to the store file.
  using Handler = std::function<std::optional<std::string>(const SimExchange&)>;

  explicit PrintServiceSim(std::filesystem::path store);
  PrintServiceSim(std::filesystem::path store, Options options);
  ~PrintServiceSim();
  PrintServiceSim(const PrintServiceSim&) = delete;
  PrintServiceSim& operator=(const PrintServiceSim&) = delete;

  // Makes the simulator answer on `path` as well (the address table's
  // default paths and the store's files are served from the start).
  void Serve(const std::string& path);
  void Handle(const std::string& path, Handler handler);
  // The same for a path whose bodies are files or other documents, not
  // request envelopes: they reach the handler unchecked.
  void HandleAnyBody(const std::string& path, Handler handler);
  void SetKnobs(const std::string& path, SimKnobs knobs);
  void ClearKnobs();

  // The order book. Without a handler or store file for the path, the
  // order-status path answers every listed order that the book holds
  // ("orderstatus" with one "orderlist" each, in the request's order; others
  // are left out), and the cancel path answers "1" for a cancellable order
  // of the book whose random matches, else "0".
  void SetOrder(SimOrderStatus order);  // adds or replaces by id
  void ClearOrders();
  std::optional<SimOrderStatus> Order(const std::string& orderId) const;
  static constexpr const char* kOrderStatusPath = "/onlineprint/orderstatus.aspx";
  static constexpr const char* kCancelPath = "/ZenOnlinePrint/v4/CancelPay.aspx";

  // The stores. The hosts path answers the store's hosts document; the paths
  // given to ServeCatalogue and ServeResVersions answer its catalogue and
  // resource-version list. A request naming no known store gets an "error"
  // answer (code 2).
  void SetStore(SimStore store);  // adds or replaces by id
  void ServeCatalogue(const std::string& path);
  void ServeResVersions(const std::string& path);
  static constexpr const char* kHostsPath = "/onlineprint/hosts.aspx";
  // Pictures by path; any other path without a handler or file answers 404.
  void SetPicture(const std::string& path, SimPicture picture);
  void RemovePicture(const std::string& path);

  // ---- Order uploads ----
  // Serves the can-upload, file-size, block and completion exchanges. The
  // files are held in `folder`, one per (order, image, bundle), so that they
  // survive a restart of the simulator. A first block replaces the file; a
  // later one ("UploadType=1") is appended whole or not at all; a block whose
  // size is not its PackageSize is refused. Per-path knobs apply as well
  // (status, delay, errorCode: nothing is stored then; cutAfter cuts the
  // answer, after what it answers for is done).
  void ServeUploads(std::filesystem::path folder);
  void SetUploadKnobs(SimUploadKnobs knobs);
  SimUploadStats UploadStats() const;
  void ResetUploadStats();
  // The file held for an upload (empty when none), and a preset one.
  std::string Held(const std::string& orderId, int imageId, int bundleId) const;
  void SetHeld(const std::string& orderId, int imageId, int bundleId, const std::string& bytes);
  static constexpr const char* kCanUploadPath = "/ZenOnlinePrint/v4/CanUpload.aspx";
  static constexpr const char* kFileSizePath = "/onlineprint/filesize.aspx";
  static constexpr const char* kUploadPath = "/onlineprint/fileuploader.aspx";
  static constexpr const char* kCompletePath = "/onlineprint/completeorder.aspx";

  // ---- Gift modules ----
  // Answers the module-support path with one "modules" list of these (an
  // empty list when none); a later call replaces the list.
  void ServeModuleSupport(std::vector<SimGiftModule> modules);
  static constexpr const char* kModuleSupportPath = "/Web_Share/req-modulesupport.aspx";

  std::vector<SimExchange> exchanges() const;
  void clearLog();
  bool waitForExchanges(size_t n, std::chrono::milliseconds timeout) const;
  uint16_t httpPort() const;
  uint16_t httpsPort() const;  // 0 without TLS

  // The paths of the print service's address table, as served by default.
  static const std::vector<std::string>& DefaultPaths();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zx::testing

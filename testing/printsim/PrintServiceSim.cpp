/*
 * Serves a simulated print service over HTTP and, if asked, HTTPS, and logs each exchange it
 * answers. A request on a routed path is answered by knobs that force a result, or else by the
 * first source that has one: handler, picture, store table, file in the store folder, order book.
 * Once an upload folder is set, the upload paths take their own route, which keeps the received
 * files and their running MD5 digests. The server threads and the test share the tables under mu;
 * heldLock covers the held files and, where both are needed, is taken first.
 */
#include "testing/WebText.h"
#include "testing/PrintServiceSim.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>

#include "testing/Fixtures.h"
#include "testing/HttpServer.h"

namespace fs = std::filesystem;

namespace zx::testing {

namespace {

// The error is told in the body alone; callers leave the reply's status as it is.
std::string ErrorDocument(int code, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<error code=\"" + std::to_string(code) + "\" message=\"" +
         XmlEscape(message) + "\" language=\"en\"/>\n";
}

// Parses the envelope without network or entities.
void ReadEnvelope(SimExchange& ex) {
  // An empty body, one that does not parse or one with another root leaves envelopeOk untouched;
  // Answer refuses such a body unless it is empty or the path takes any body.
  if (ex.request.empty()) return;
  xmlDoc* doc = xmlReadMemory(ex.request.data(), static_cast<int>(ex.request.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return;
  xmlNode* root = xmlDocGetRootElement(doc);
  if (root && xmlStrcmp(root->name, BAD_CAST "request") == 0) {
    ex.envelopeOk = true;
    // The first element under the root names the operation: <request><completeorder/></request>
    // gives "completeorder". Text before it is skipped, and a root without elements still counts
    // as an envelope.
    for (xmlNode* c = root->children; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) {
        ex.operation = reinterpret_cast<const char*>(c->name);
        break;
      }
    }
  }
  xmlFreeDoc(doc);
}

void Attribute(std::string& out, const std::string& name, const std::string& value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += XmlEscape(value);
  out += '"';
}

// The first pair of that name wins. Names are compared as written, case included, and only the
// value is decoded. A missing name and a pair without '=' both give "".
std::string QueryValue(const std::string& query, const std::string& name) {
  size_t at = 0;
  while (at <= query.size()) {
    const size_t end = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, end - at);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == name) return PercentDecode(pair.substr(eq + 1));
    // In "orderid=A1&imageid=7" the first pair ends at 10, so the next starts at 11. After the
    // last pair this passes the query's size, which ends the loop.
    at = end + 1;
  }
  return {};
}

// The order ids an order-status request lists, in order.
std::vector<std::string> RequestedOrders(const std::string& request) {
  std::vector<std::string> ids;
  // The HUGE option lifts libxml2's built-in size limits, so a long order list still parses.
  xmlDoc* doc = xmlReadMemory(request.data(), static_cast<int>(request.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  if (!doc) return ids;
  xmlNode* root = xmlDocGetRootElement(doc);
  for (xmlNode* op = root ? root->children : nullptr; op; op = op->next) {
    if (op->type != XML_ELEMENT_NODE) continue;
    for (xmlNode* line = op->children; line; line = line->next) {
      if (line->type != XML_ELEMENT_NODE || xmlStrcmp(line->name, BAD_CAST "orderlist") != 0) continue;
      xmlChar* id = xmlGetProp(line, BAD_CAST "orderid");
      if (id) ids.emplace_back(reinterpret_cast<const char*>(id));
      xmlFree(id);
    }
    // Only the first element under the root is searched. An id listed twice is returned twice.
    break;
  }
  xmlFreeDoc(doc);
  return ids;
}

// The text of the first element called `name` (without regard to case).
std::optional<std::string> FirstText(const std::string& request, const char* name) {
  xmlDoc* doc = xmlReadMemory(request.data(), static_cast<int>(request.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return std::nullopt;
  std::optional<std::string> found;
  // Each entry is the first node of a level, and the loop below walks its siblings before going
  // deeper. In <request><a><orderid>1</orderid></a><orderid>2</orderid></request> the answer is
  // therefore "2". No match gives nullopt, while an empty element gives "".
  std::vector<xmlNode*> pending{xmlDocGetRootElement(doc)};
  while (!pending.empty() && !found) {
    xmlNode* node = pending.back();
    pending.pop_back();
    for (; node && !found; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      if (xmlStrcasecmp(node->name, BAD_CAST name) == 0) {
        xmlChar* text = xmlNodeGetContent(node);
        found = text ? reinterpret_cast<const char*>(text) : "";
        xmlFree(text);
      } else if (node->children) {
        pending.push_back(node->children);
      }
    }
  }
  xmlFreeDoc(doc);
  return found;
}

void Element(std::string& out, const char* name, const std::string& text) {
  out += '<';
  out += name;
  out += '>';
  out += XmlEscape(text);
  out += "</";
  out += name;
  out += ">\n";
}

// Empty hosts and URLs are left out, and the Appini group appears only when one of its two URLs is
// set. Region, server version and retailer code are written even when empty.
std::string HostsDocument(const SimStore& s) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hosts>\n";
  if (!s.webHost.empty()) Element(out, "webhost", s.webHost);
  if (!s.cataVersionUrl.empty() || !s.catalogUrl.empty()) {
    out += "<Appini>\n";
    if (!s.cataVersionUrl.empty()) Element(out, "cataversionurl", s.cataVersionUrl);
    if (!s.catalogUrl.empty()) Element(out, "catalogurl", s.catalogUrl);
    out += "</Appini>\n";
  }
  if (!s.uploadHost.empty()) Element(out, "uploadhost", s.uploadHost);
  if (!s.webDir.empty()) Element(out, "webdir", s.webDir);
  Element(out, "region", s.region);
  Element(out, "serverversion", std::to_string(s.serverVersion));
  Element(out, "retailercode", s.retailerCode);
  out += "</hosts>\n";
  return out;
}

// Which text of a store a path gives. The hosts path is not kept in storePaths; FromStores picks
// kHosts for it.
enum class StoreAnswer { kHosts, kCatalogue, kResVersions };

// A held upload's digest, kept up to date as blocks are appended so that a
// size query never hashes the whole file again.
struct HeldDigest {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Bytes hashed so far. StoreBlock cuts the file back to this size after a failed append, so it
  // must match what the file holds.
  uint64_t size = 0;
  HeldDigest() { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
  ~HeldDigest() { EVP_MD_CTX_free(ctx); }
  // The destructor frees the context, so a copy would free it twice.
  HeldDigest(const HeldDigest&) = delete;
  HeldDigest& operator=(const HeldDigest&) = delete;
  void Add(const std::string& bytes) {
    EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
    size += bytes.size();
  }
  // Finishing a digest ends its context, so a copy is finished and the running one can take
  // further blocks.
  std::string Hex() const {
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(copy, ctx);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(copy, digest, &length);
    EVP_MD_CTX_free(copy);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
      // High half first: 0xA7 becomes "a7". An MD5 gives 32 characters.
      out += hex[digest[i] >> 4];
      out += hex[digest[i] & 15];
    }
    return out;
  }
};

// Ids that name a held file: nothing that could leave the folder.
bool SafeId(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  // Both consist only of dots and so pass the character test above.
  return id != "." && id != "..";
}

// A write may take only part of the bytes, so it goes on from where it stopped, and an interrupted
// call is repeated. On false some bytes may already be in the file, and the caller has to discard
// them.
bool WriteAllBytes(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Lock mu guards the log, the tables and the upload counters, and heldLock guards the digests.
// Neither is recursive, so code holding one must not call a function that takes it again.
struct PrintServiceSim::Impl {
  fs::path store;
  std::unique_ptr<TestHttpServer> plain;
  std::unique_ptr<TestHttpServer> tls;
  mutable std::mutex mu;
  // Notified after each logged exchange; waitForExchanges sleeps on it.
  mutable std::condition_variable cv;
  std::vector<SimExchange> log;
  std::map<std::string, Handler> handlers;
  std::set<std::string> anyBody;  // handled paths whose bodies are not envelopes
  std::map<std::string, SimKnobs> knobs;
  std::map<std::string, SimOrderStatus> book;
  std::map<std::string, SimStore> stores;
  std::map<std::string, StoreAnswer> storePaths;
  std::map<std::string, SimPicture> pictures;
  // Order uploads: the folder of held files (empty: not served), knobs,
  // statistics and the digests of the held files.
  fs::path uploads;
  SimUploadKnobs uploadKnobs;
  SimUploadStats uploadStats;
  std::map<std::string, std::unique_ptr<HeldDigest>> digests;
  std::mutex heldLock;  // one block or size query at a time touches the held files

  // Order "A1", image 7 and bundle 2 are held as "A1_7_2" in the upload folder.
  fs::path HeldPath(const std::string& order, const std::string& image, const std::string& bundle) const {
    return uploads / (order + "_" + image + "_" + bundle);
  }

  // The digest of a held file, read from disk once after a restart.
  HeldDigest& Digest(const fs::path& file) {
    // Callers hold heldLock, and the reference is good only while they do, since a first block or
    // SetHeld replaces or drops the entry. A file that is not there gets an empty digest, so a
    // size query for it answers 0 and the MD5 of no bytes.
    auto& slot = digests[file.string()];
    if (!slot) {
      slot = std::make_unique<HeldDigest>();
      std::error_code ec;
      if (fs::is_regular_file(file, ec)) slot->Add(ReadBytes(file));
    }
    return *slot;
  }

  bool IsUploadPath(const std::string& path) const {
    return path == kCanUploadPath || path == kFileSizePath || path == kUploadPath || path == kCompletePath;
  }

  // Of the path's knobs, only the forced status, the error, the delay, the cut and the hold apply
  // here, and handlers are not asked. A forced status comes before an error code, and both before
  // the path's own answer.
  Reply AnswerUpload(const LoggedRequest& request, SimExchange ex) {
    SimKnobs k;
    SimUploadKnobs u;
    {
      // Copied, so the request works with one set of knobs throughout and the lock is free during
      // file work.
      std::lock_guard lock(mu);
      if (auto it = knobs.find(ex.path); it != knobs.end()) k = it->second;
      u = uploadKnobs;
    }
    ex.bodySize = request.body.size();
    // A block's bytes stay out of the log, which records only their count; the other upload
    // requests are logged with their body.
    const bool block = ex.path == kUploadPath;
    if (!block) {
      ex.request = request.body;
      ReadEnvelope(ex);
    }
    Reply reply;
    reply.headers = {{"Content-Type", "text/xml; charset=utf-8"}};
    reply.delay = k.delay;
    reply.dropAfter = k.cutAfter;
    reply.holdAfter = k.holdAfter;
    int number = 0;
    if (block) {
      std::lock_guard lock(mu);
      // Counts from 1 and includes blocks that are refused later. The knobs that pick single
      // blocks, such as failBlocks, go by this number.
      number = ++uploadStats.blockRequests;
    }
    const std::string order = QueryValue(ex.query, "orderid"), image = QueryValue(ex.query, "imageid"),
                      bundle = QueryValue(ex.query, "bundleid");
    // As the service does, a completion moves its order on: a refused one
    // to failed (-1), a taken one to completed (3).
    const auto completed = [&](int status) {
      // The error branch below serves all the upload paths, so other paths are turned away here.
      // An order that is not in the book is passed over.
      if (ex.path != kCompletePath) return;
      const std::optional<std::string> id = FirstText(ex.request, "orderid");
      std::lock_guard lock(mu);
      if (auto it = id ? book.find(*id) : book.end(); it != book.end()) it->second.status = status;
    };
    // A forced status leaves the order as it was; only an error document moves it to failed.
    if (k.status) {
      reply.status = k.status;
    } else if (k.errorCode) {
      reply.body = ErrorDocument(*k.errorCode, k.errorMessage);
      completed(-1);
    } else if (ex.path == kCanUploadPath) {
      std::lock_guard lock(mu);
      ++uploadStats.canUploads;
      reply.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<canupload CanUpload=\"" +
                   std::to_string(u.canUpload) + "\"/>\n";
    } else if (ex.path == kCompletePath) {
      // Another operation, or a body that is no envelope, gets an error document and leaves the
      // order's status alone.
      const bool taken = ex.envelopeOk && ex.operation == "completeorder";
      {
        std::lock_guard lock(mu);
        ++uploadStats.completions;
      }
      // The fixed amounts add up: 10.5 for products, 2 for shipping and 0.5 tax make 13.
      reply.body = taken ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<completeorder><coupontotal>0</coupontotal>"
                           "<discounttotal>0</discounttotal><producttotal>10.5</producttotal><shippingtotal>2</shippingtotal>"
                           "<taxtotal>0.5</taxtotal><total>13</total></completeorder>\n"
                         : ErrorDocument(1, "unreadable request");
      if (taken) completed(3);
    } else if (!SafeId(order) || !SafeId(image) || !SafeId(bundle)) {
      // Only size queries and blocks need the three ids, so they are checked after the other two
      // paths. An id missing from the query is empty and ends here.
      reply.body = ErrorDocument(1, "unknown upload");
    } else if (ex.path == kFileSizePath) {
      // Held until the answer is built, so no block can change the digest between reading its size
      // and its MD5.
      std::lock_guard held(heldLock);
      {
        std::lock_guard lock(mu);
        ++uploadStats.sizeQueries;
      }
      const HeldDigest& d = Digest(HeldPath(order, image, bundle));
      // "X" is no hex digit: this digest matches no file.
      const std::string md5 = u.wrongDigest.count(order) ? std::string(32, 'X') : d.Hex();
      reply.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filesize><size>" + std::to_string(d.size) +
                   "</size><MD5>" + md5 + "</MD5></filesize>\n";
    } else if (u.failBlocks.count(number)) {
      // This case and the next come before StoreBlock, so nothing of the block is kept and a
      // client may send it again.
      reply.status = 500;
    } else if (u.otherAnswer.count(number)) {
      reply.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<answer><code>0</code></answer>\n";
    } else {
      reply.body = StoreBlock(request, ex, order, image, bundle);
      // StoreBlock's refusals are error documents, so this element marks a stored block. The knobs
      // below apply only then, with the bytes already held.
      if (reply.body.find("<fileupload>") != std::string::npos) {
        if (u.dropAfterStoring.count(number)) reply.raw = std::string();
        if (u.cutAfterStoring.count(number)) reply.dropAfter = 10;
        if (u.blockDelay.count()) reply.delay = u.blockDelay;
      }
    }
    return Logged(std::move(ex), std::move(reply));
  }

  // Logs the exchange with what is answered.
  Reply Logged(SimExchange ex, Reply reply) {
    // The exchange is in the log before the reply goes back to the server, so a client that has
    // its answer can count on finding it there.
    ex.status = reply.status;
    ex.answer = reply.body;
    {
      std::lock_guard lock(mu);
      log.push_back(std::move(ex));
    }
    cv.notify_all();
    return reply;
  }

  // Stores one block and returns the answer's body. Blocks carry no position that is checked: a
  // later block sent twice is appended twice.
  std::string StoreBlock(const LoggedRequest& request, const SimExchange& ex, const std::string& order,
                         const std::string& image, const std::string& bundle) {
    const std::string size = QueryValue(ex.query, "PackageSize");
    // PackageSize must be the body's length exactly as to_string writes it: for 100 bytes "100"
    // passes and "0100" does not. Empty blocks are refused.
    if (size.empty() || size != std::to_string(request.body.size()) || request.body.empty())
      return ErrorDocument(1, "block size");
    // Any other value, or none, starts the file afresh.
    const bool later = QueryValue(ex.query, "UploadType") == "1";
    const fs::path file = HeldPath(order, image, bundle);
    std::lock_guard held(heldLock);
    std::error_code ec;
    if (later) {
      if (!fs::is_regular_file(file, ec)) return ErrorDocument(1, "nothing held");
      // Fetched before the write on purpose. After a restart this reads the file from disk; done
      // after the write it would already include the block, and Add would count it a second time.
      HeldDigest& d = Digest(file);
      const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0) return ErrorDocument(1, "cannot store");
      bool ok = WriteAllBytes(fd, request.body);
      // Whole or not at all: a short write takes the file back to its size.
      if (!ok && ::ftruncate(fd, static_cast<off_t>(d.size)) != 0) ok = false;
      ::close(fd);
      // The digest has not been advanced yet, so it still describes the earlier content.
      if (!ok) return ErrorDocument(1, "cannot store");
      d.Add(request.body);
    } else {
      // The first block is written beside the held file and then renamed over it, so a failure
      // leaves the earlier file and its digest in place. A leftover ".part" is emptied on the next
      // try.
      const fs::path temp = file.string() + ".part";
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) return ErrorDocument(1, "cannot store");
      const bool ok = WriteAllBytes(fd, request.body);
      ::close(fd);
      if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) return ErrorDocument(1, "cannot store");
      // The old digest covers the replaced content, so a new one starts with this block.
      auto fresh = std::make_unique<HeldDigest>();
      fresh->Add(request.body);
      digests[file.string()] = std::move(fresh);
    }
    {
      std::lock_guard lock(mu);
      ++(later ? uploadStats.laterBlocks : uploadStats.firstBlocks);
      uploadStats.bytesStored += request.body.size();
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fileupload><code>0</code></fileupload>\n";
  }

  // nullopt: the path is not a store path (or, for the hosts path, no store is set).
  std::optional<std::string> FromStores(const SimExchange& ex) {
    StoreAnswer kind;
    {
      std::lock_guard lock(mu);
      // The hosts path counts as a store path only once a store is set; before that, a hosts file
      // in the store folder can answer it.
      auto it = storePaths.find(ex.path);
      if (it != storePaths.end()) {
        kind = it->second;
      } else if (ex.path == kHostsPath && !stores.empty()) {
        kind = StoreAnswer::kHosts;
      } else {
        return std::nullopt;
      }
    }
    // Parsed between the two locked sections, so other requests do not wait for it.
    const std::optional<std::string> id = FirstText(ex.request, "StoreId");
    std::lock_guard lock(mu);
    auto it = id ? stores.find(*id) : stores.end();
    // A missing or unknown id gets an error document rather than nullopt, so no later source is
    // tried.
    if (it == stores.end()) return ErrorDocument(2, "unknown store");
    switch (kind) {
      case StoreAnswer::kHosts: return HostsDocument(it->second);
      case StoreAnswer::kCatalogue: return it->second.catalog;
      case StoreAnswer::kResVersions: return it->second.resVersions;
    }
    return std::nullopt;
  }

  // The servers' threads use the lock, the log and the tables above: stop
  // them before those go (members are destroyed in reverse order).
  ~Impl() {
    tls.reset();
    plain.reset();
  }

  // The last source asked: order status from the book, and cancellation by query string.
  std::optional<std::string> FromBook(const SimExchange& ex) {
    if (ex.path == kOrderStatusPath) {
      const auto ids = RequestedOrders(ex.request);
      std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orderstatus>\n";
      std::lock_guard lock(mu);
      for (const std::string& id : ids) {
        auto it = book.find(id);
        // Unknown ids are left out of the list without an error. The rest keep the order of the
        // request.
        if (it == book.end()) continue;
        const SimOrderStatus& o = it->second;
        out += "  <orderlist";
        Attribute(out, "orderid", o.orderId);
        Attribute(out, "status", std::to_string(o.status));
        Attribute(out, "statusname", o.statusName);
        // An order may bring its own CanCancel in any letter case. The computed one is then left
        // out, so the attribute does not appear twice.
        bool canCancelGiven = false;
        for (const auto& [name, value] : o.attributes) {
          Attribute(out, name, value);
          canCancelGiven = canCancelGiven || strcasecmp(name.c_str(), "CanCancel") == 0;
        }
        // Whether the order may still be canceled, as the cancel exchange would answer.
        if (!canCancelGiven) Attribute(out, "CanCancel", o.cancellable && o.status != 9 ? "1" : "0");
        if (o.bundles.empty()) {
          out += "/>\n";
          continue;
        }
        out += "><bundles>";
        for (const SimBundleStatus& b : o.bundles) {
          out += "<bundle";
          Attribute(out, "id", std::to_string(b.id));
          Attribute(out, "packageid", b.packageId);
          Attribute(out, "packagecomp", b.packageComp);
          Attribute(out, "isShare", std::to_string(b.isShare));
          Attribute(out, "CanShare", std::to_string(b.canShare));
          Attribute(out, "enorder", std::to_string(b.enOrder));
          Attribute(out, "HaveSWF", std::to_string(b.haveSwf));
          if (!b.shipMethod.empty()) Attribute(out, "shipmethod", b.shipMethod);
          if (!b.shippingMethodName.empty()) Attribute(out, "ShippingMethodName", b.shippingMethodName);
          if (!b.trackingUrl.empty()) Attribute(out, "TrackingURL", b.trackingUrl);
          out += "/>";
        }
        out += "</bundles></orderlist>\n";
      }
      out += "</orderstatus>\n";
      return out;
    }
    if (ex.path == kCancelPath) {
      const std::string id = QueryValue(ex.query, "InvoiceNo");
      const std::string random = QueryValue(ex.query, "RandomNum");
      std::lock_guard lock(mu);
      auto it = book.find(id);
      // The random number is compared only if the order has one; an order booked without it can be
      // canceled by its id alone.
      if (it == book.end() || !it->second.cancellable || (!it->second.random.empty() && it->second.random != random))
        return std::string("0");
      it->second.status = 9;
      return std::string("1");
    }
    return std::nullopt;
  }

  // Runs on the servers' threads. The order of the checks below decides which knob or source wins.
  Reply Answer(const LoggedRequest& request) {
    SimExchange ex;
    ex.method = request.method;
    ex.path = request.path();
    // Everything after the first '?': "/a.aspx?x=1" gives "x=1".
    if (const size_t q = request.target.find('?'); q != std::string::npos) ex.query = request.target.substr(q + 1);
    ex.ifModifiedSince = request.header("If-Modified-Since").value_or("");
    bool uploadsServed;
    {
      std::lock_guard lock(mu);
      uploadsServed = !uploads.empty();
    }
    // From here on, handlers, pictures and files set for the four upload paths are not asked.
    if (uploadsServed && IsUploadPath(ex.path)) return AnswerUpload(request, std::move(ex));
    ex.request = request.body;
    ex.bodySize = request.body.size();
    ReadEnvelope(ex);
    // Copied under the lock and called without it. Handlers call back into the simulator, for
    // example SetOrder, which locks mu and would otherwise wait forever.
    Handler handler;
    SimKnobs k;
    bool raw = false;
    {
      std::lock_guard lock(mu);
      raw = anyBody.count(ex.path) != 0;
      if (auto it = handlers.find(ex.path); it != handlers.end()) handler = it->second;
      if (auto it = knobs.find(ex.path); it != knobs.end()) k = it->second;
    }
    Reply reply;
    reply.headers = {{"Content-Type", "text/xml; charset=utf-8"}};
    if (k.status) {
      // A forced status goes out with an empty body and wins over everything below. Next, a body
      // that is no envelope is refused before any handler sees it, unless the path was set with
      // HandleAnyBody; an empty body passes.
      reply.status = k.status;
    } else if (!request.body.empty() && !ex.envelopeOk && !raw) {
      reply.body = ErrorDocument(1, "unreadable request");
    } else if (k.errorCode) {
      reply.body = ErrorDocument(*k.errorCode, k.errorMessage);
    } else if (k.badXml) {
      // The unclosed element makes this fail in any XML parser that checks well-formedness.
      reply.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<answer><unclosed></answer>\n";
    } else {
      std::optional<std::string> body;
      // A handler may return nullopt to leave a request to the sources below.
      if (handler) body = handler(ex);
      if (!body) {
        std::lock_guard lock(mu);
        if (auto it = pictures.find(ex.path); it != pictures.end()) {
          body = it->second.bytes;
          reply.lastModified = it->second.lastModified;
          reply.headers = {{"Content-Type", "application/octet-stream"}};
          if (ex.ifModifiedSince == it->second.lastModified) {
            reply.status = 304;
            // Empty but set, so the sources below are not tried and the 304 stands.
            body = std::string();
          }
        }
      }
      // The order matters: a store's hosts answer wins over a hosts file in the folder, and a file
      // at the order-status path hides the book.
      if (!body) body = FromStores(ex);
      if (!body) {
        std::error_code ec;
        // Joining an absolute path would replace the store folder altogether, so the leading slash
        // is taken off.
        const fs::path file = store / fs::path(ex.path).relative_path();
        if (fs::is_regular_file(file, ec)) body = ReadBytes(file);
      }
      if (!body) body = FromBook(ex);
      if (body)
        reply.body = std::move(*body);
      else
        reply.status = 404;
    }
    // Replaces the whole header list, so it must come before the cookies are added.
    if (!k.contentType.empty()) reply.headers = {{"Content-Type", k.contentType}};
    for (const std::string& cookie : k.setCookies) reply.headers.emplace_back("Set-Cookie", cookie);
    reply.delay = k.delay;
    reply.trickleBytes = k.trickleBytes;
    reply.trickleDelay = k.trickleDelay;
    reply.dropAfter = k.cutAfter;
    reply.holdAfter = k.holdAfter;
    // Read once the reply is settled, so the log shows the final status, 404 included.
    ex.status = reply.status;
    ex.answer = reply.body;
    {
      std::lock_guard lock(mu);
      log.push_back(std::move(ex));
    }
    cv.notify_all();
    return reply;
  }

  // Both servers get the same function, which looks the path up anew for each request, so changes
  // to the tables need no new route. It holds a bare pointer to this object, so the servers must
  // stop before the object goes.
  void Route(const std::string& path) {
    auto handler = [this](const LoggedRequest& r) { return Answer(r); };
    plain->Route(path, handler);
    if (tls) tls->Route(path, handler);
  }
};

// Routed from the start, so a request to one of them is logged even when nothing is set up to
// answer it.
const std::vector<std::string>& PrintServiceSim::DefaultPaths() {
  static const std::vector<std::string> paths = {
      "/onlineprint/hosts.aspx",          "/onlineprint/submitcart.aspx",
      "/onlineprint/completeorder.aspx",  "/onlineprint/orderstatus.aspx",
      "/onlineprint/fileuploader.aspx",   "/onlineprint/CheckOut_Signin.aspx",
      "/onlineprint/QDRM/webbilling.aspx", "/onlineprint/filesize.aspx",
      "/onlineprint/tracking.aspx",       "/WebOnlinePrint/GetAccount.aspx",
      "/webonlineprint/GetAccountPrice.aspx", "/onlineprint/TrackOrder.aspx",
      "/ZenOnlinePrint/v4/CancelPay.aspx", "/ZenOnlinePrint/v4/RePay.aspx",
  };
  return paths;
}

PrintServiceSim::PrintServiceSim(fs::path store) : PrintServiceSim(std::move(store), Options{}) {}

PrintServiceSim::PrintServiceSim(fs::path store, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->store = std::move(store);
  impl_->plain = std::make_unique<TestHttpServer>(TestHttpServer::Options{.port = options.httpPort, .address = options.address});
  if (options.https)
    impl_->tls = std::make_unique<TestHttpServer>(TestHttpServer::Options{.tls = true, .port = options.httpsPort, .address = options.address});
  for (const std::string& path : DefaultPaths()) impl_->Route(path);
  std::error_code ec;
  if (fs::is_directory(impl_->store, ec)) {
    // Only files present now are routed, "a/b.xml" as "/a/b.xml"; later ones need Serve. Their
    // content is read at each request, so edits show at once. An error while walking ends the walk
    // without throwing.
    for (auto it = fs::recursive_directory_iterator(impl_->store, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::string path = "/";  // built in steps: GCC 12 warns falsely on "/" + string
      path += fs::relative(it->path(), impl_->store, ec).generic_string();
      impl_->Route(path);
    }
  }
}

// Defined here because the unique_ptr can delete Impl only where its definition is known.
PrintServiceSim::~PrintServiceSim() = default;

void PrintServiceSim::Serve(const std::string& path) { impl_->Route(path); }

void PrintServiceSim::Handle(const std::string& path, Handler handler) {
  {
    // The handler is stored before the path is routed, so on a new path the first request already
    // finds it.
    std::lock_guard lock(impl_->mu);
    impl_->handlers[path] = std::move(handler);
  }
  impl_->Route(path);
}

void PrintServiceSim::HandleAnyBody(const std::string& path, Handler handler) {
  {
    std::lock_guard lock(impl_->mu);
    // The mark stays: a later plain Handle on the same path still takes any body.
    impl_->anyBody.insert(path);
  }
  Handle(path, std::move(handler));
}

void PrintServiceSim::SetKnobs(const std::string& path, SimKnobs knobs) {
  {
    std::lock_guard lock(impl_->mu);
    // Replaces all of the path's knobs; those not set in the new value go back to their defaults.
    impl_->knobs[path] = std::move(knobs);
  }
  impl_->Route(path);
}

void PrintServiceSim::ClearKnobs() {
  std::lock_guard lock(impl_->mu);
  impl_->knobs.clear();
}

void PrintServiceSim::SetOrder(SimOrderStatus order) {
  std::lock_guard lock(impl_->mu);
  // Copied first, because the order that holds the id is moved away on the next line. An order
  // with the same id is replaced.
  const std::string id = order.orderId;
  impl_->book[id] = std::move(order);
}

void PrintServiceSim::ClearOrders() {
  std::lock_guard lock(impl_->mu);
  impl_->book.clear();
}

// Gives a copy; a change takes effect only when passed back through SetOrder.
std::optional<SimOrderStatus> PrintServiceSim::Order(const std::string& orderId) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->book.find(orderId);
  if (it == impl_->book.end()) return std::nullopt;
  return it->second;
}

void PrintServiceSim::SetStore(SimStore store) {
  {
    std::lock_guard lock(impl_->mu);
    const std::string id = store.storeId;
    impl_->stores[id] = std::move(store);
  }
  impl_->Route(kHostsPath);
}

// The text comes from the store named by the request's StoreId, so one path serves all stores.
void PrintServiceSim::ServeCatalogue(const std::string& path) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->storePaths[path] = StoreAnswer::kCatalogue;
  }
  impl_->Route(path);
}

void PrintServiceSim::ServeResVersions(const std::string& path) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->storePaths[path] = StoreAnswer::kResVersions;
  }
  impl_->Route(path);
}

void PrintServiceSim::ServeModuleSupport(std::vector<SimGiftModule> modules) {
  std::string answer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response><modules>";
  for (const SimGiftModule& m : modules)
    answer += "<module name=\"" + XmlEscape(m.name) + "\" title=\"" + XmlEscape(m.title) + "\" interface=\"" +
              XmlEscape(m.interfaceUrl) + "\"/>";
  answer += "</modules></response>\n";
  // The answer is built once and captured by copy; a changed module list needs another call.
  Handle(kModuleSupportPath, [answer](const SimExchange&) { return std::optional<std::string>(answer); });
}

void PrintServiceSim::SetPicture(const std::string& path, SimPicture picture) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->pictures[path] = std::move(picture);
  }
  impl_->Route(path);
}

// The path stays routed, so later requests go on to the other sources and end in 404 if none
// answers.
void PrintServiceSim::RemovePicture(const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->pictures.erase(path);
}

// A folder that cannot be made is not reported here; blocks sent to it are answered with "cannot
// store".
void PrintServiceSim::ServeUploads(fs::path folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  {
    std::lock_guard lock(impl_->mu);
    impl_->uploads = std::move(folder);
  }
  for (const char* path : {kCanUploadPath, kFileSizePath, kUploadPath, kCompletePath}) impl_->Route(path);
}

void PrintServiceSim::SetUploadKnobs(SimUploadKnobs knobs) {
  std::lock_guard lock(impl_->mu);
  impl_->uploadKnobs = std::move(knobs);
}

SimUploadStats PrintServiceSim::UploadStats() const {
  std::lock_guard lock(impl_->mu);
  return impl_->uploadStats;
}

// Block numbering starts again at 1 too, which matters to knobs that name blocks by number.
void PrintServiceSim::ResetUploadStats() {
  std::lock_guard lock(impl_->mu);
  impl_->uploadStats = SimUploadStats{};
}

// A file that is not held and an empty one both give "".
std::string PrintServiceSim::Held(const std::string& orderId, int imageId, int bundleId) const {
  const fs::path file = impl_->HeldPath(orderId, std::to_string(imageId), std::to_string(bundleId));
  std::error_code ec;
  return fs::is_regular_file(file, ec) ? ReadBytes(file) : std::string();
}

void PrintServiceSim::SetHeld(const std::string& orderId, int imageId, int bundleId, const std::string& bytes) {
  const fs::path file = impl_->HeldPath(orderId, std::to_string(imageId), std::to_string(bundleId));
  std::lock_guard held(impl_->heldLock);
  WriteBytes(file, bytes);
  // Drops the digest of the old content; the next size query or later block reads the new file
  // from disk.
  impl_->digests.erase(file.string());
}

std::vector<SimExchange> PrintServiceSim::exchanges() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

void PrintServiceSim::clearLog() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

// Counts from the last clearLog. Returns at once if the log is already long enough, and false if
// the time runs out first.
bool PrintServiceSim::waitForExchanges(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->log.size() >= n; });
}

uint16_t PrintServiceSim::httpPort() const { return impl_->plain->port(); }

// 0 means that no TLS server was asked for.
uint16_t PrintServiceSim::httpsPort() const { return impl_->tls ? impl_->tls->port() : 0; }

}  // namespace zx::testing

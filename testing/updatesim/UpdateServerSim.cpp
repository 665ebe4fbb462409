/*
 * Plays an update server over HTTP or TLS: it answers posted version checks and serves packages,
 * their MD5 files and pages. A check is parsed, matched to a script by its product, bent by the
 * knobs of its path, logged and only then answered. Packages, pages and whole folders all end as
 * fixed replies, stored and routed in one place, and pass through the same knobs. Scripts, knobs,
 * replies and the log share one lock, because the server's threads read them while a test changes
 * them.
 */
#include "testing/WebText.h"
#include "testing/UpdateServerSim.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>

#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>

#include "testing/Fixtures.h"

namespace fs = std::filesystem;

namespace zx::testing {

namespace {

// libxml2 hands over an allocated copy, which is freed here once the string has its own. A null
// result becomes an empty string.
std::string NodeText(xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

// Parses the ReqInfo document without network or entities.
void ReadRequest(UpdateCheckExchange& ex) {
  // Leaves parsed false, as does a body that is not XML or has another root; AnswerCheck turns
  // each of these into a 400.
  if (ex.body.empty()) return;
  xmlDoc* doc = xmlReadMemory(ex.body.data(), static_cast<int>(ex.body.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return;
  xmlNode* root = xmlDocGetRootElement(doc);
  if (root && xmlStrcmp(root->name, BAD_CAST "ReqInfo") == 0) {
    ex.parsed = true;
    for (xmlNode* c = root->children; c; c = c->next) {
      // The line breaks between elements are text nodes of their own and must not be taken for
      // fields.
      if (c->type != XML_ELEMENT_NODE) continue;
      const std::string name = reinterpret_cast<const char*>(c->name);
      // Every element is listed in document order, unknown and repeated ones too. For a repeated
      // known name the last value stays.
      ex.fields.push_back(name);
      if (name == "ProdID") ex.prodId = NodeText(c);
      else if (name == "StoreID") ex.storeId = NodeText(c);
      else if (name == "BuildVersion") ex.buildVersion = NodeText(c);
      else if (name == "lang") ex.lang = NodeText(c);
    }
  }
  xmlFreeDoc(doc);
}

// Builds the document for a scripted answer. Only Item leaves the switch: type 1 and Lang a&b give
// <item type="1" Lang="a&amp;b"/> inside Info and Update.
std::string AnswerBody(const UpdateAnswer& answer) {
  static const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  switch (answer.kind) {
    case UpdateAnswer::Kind::Body: return answer.body;
    case UpdateAnswer::Kind::Status: return {};
    case UpdateAnswer::Kind::NoUpdate: return head + "<Info>\n</Info>\n";
    case UpdateAnswer::Kind::NoItem: return head + "<Info>\n<Update>\n</Update>\n</Info>\n";
    case UpdateAnswer::Kind::Item: break;
  }
  std::string item = "<item";
  // Values are escaped but names are written as given, so a name must already be valid XML.
  for (const auto& [name, value] : answer.attributes) item += " " + name + "=\"" + XmlEscape(value) + "\"";
  return head + "<Info>\n<Update>\n" + item + "/>\n</Update>\n</Info>\n";
}

}  // namespace

// The type goes in first and the rest follow in the caller's order, which is also the order in the
// answer.
UpdateAnswer UpdateAnswer::Item(std::string type, std::vector<std::pair<std::string, std::string>> more) {
  UpdateAnswer answer{.kind = Kind::Item};
  answer.attributes.emplace_back("type", std::move(type));
  for (auto& attribute : more) answer.attributes.push_back(std::move(attribute));
  return answer;
}

struct UpdateServerSim::Impl {
  // Set before the server is started and not changed afterwards, so the handlers read it without
  // the lock.
  Options options;
  std::unique_ptr<TestHttpServer> server;
  // Guards log, scripts, knobs and fixed. It is not recursive: ApplyKnobs takes it, so callers
  // must have let go of it by then.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<UpdateCheckExchange> log;
  std::map<std::string, UpdateAnswer> scripts;
  std::map<std::string, SimKnobs> knobs;
  std::map<std::string, Reply> fixed;  // packages, digests and pages, before knobs

  // Works on a copy of the path's knobs and on the caller's own reply. A path without knobs gets
  // the defaults, with a status of 0 that leaves the reply's status alone.
  void ApplyKnobs(const std::string& path, Reply& reply) {
    SimKnobs k;
    {
      std::lock_guard lock(mu);
      if (auto it = knobs.find(path); it != knobs.end()) k = it->second;
    }
    // A forced status sends no content: both forms of the body go, and ranges are turned off so
    // that a Range request sees the 503 rather than a 206.
    if (k.status) {
      reply.status = k.status;
      reply.body.clear();
      reply.sharedBody.reset();
      reply.ranges = false;
    }
    // Written over without a condition, so timing or cut values that a caller had put into the
    // reply do not survive.
    reply.delay = k.delay;
    reply.trickleBytes = k.trickleBytes;
    reply.trickleDelay = k.trickleDelay;
    reply.dropAfter = k.cutAfter;
    reply.holdAfter = k.holdAfter;
  }

  // Runs on a server thread for each check. The entry is logged before the reply is returned, so a
  // client that has its answer will find its check in the log.
  Reply AnswerCheck(const LoggedRequest& request) {
    UpdateCheckExchange ex;
    ex.method = request.method;
    ex.contentType = request.header("Content-Type").value_or("");
    ex.body = request.body;
    ReadRequest(ex);
    UpdateAnswer answer;
    {
      std::lock_guard lock(mu);
      // A product without a script keeps the default answer, which is a document without an item.
      if (auto it = scripts.find(ex.prodId); it != scripts.end()) answer = it->second;
    }
    Reply reply;
    reply.headers = {{"Content-Type", "text/xml; charset=utf-8"}};
    // An unreadable request gets 400 even if a script would have matched.
    if (!ex.parsed) {
      reply.status = 400;
    } else if (answer.kind == UpdateAnswer::Kind::Status) {
      reply.status = answer.status;
    } else {
      reply.body = AnswerBody(answer);
    }
    // Knobs come before the log entry is filled, so status and answer record what the knobs made
    // of the reply, not what the script asked for.
    ApplyKnobs(kCheckPath, reply);
    ex.status = reply.status;
    ex.answer = reply.body;
    // Called without the lock, on the server's thread, so the callback must do its own locking. It
    // runs before the entry is added, so whoever waitForChecks wakes finds the line already
    // written.
    if (options.onLog)
      options.onLog("check " + ex.method + " ProdID=" + ex.prodId + " StoreID=" + ex.storeId +
                    " BuildVersion=" + ex.buildVersion + " lang=" + ex.lang + " -> " + std::to_string(ex.status));
    {
      std::lock_guard lock(mu);
      log.push_back(std::move(ex));
    }
    cv.notify_all();
    return reply;
  }

  void Fixed(const std::string& path, Reply reply) {
    // Each request copies the reply, but shares its body.
    if (!reply.sharedBody) reply.sharedBody = std::make_shared<const std::string>(std::exchange(reply.body, {}));
    {
      // Stored before the path is routed, and entries are not erased, so the handler's fixed.at
      // always finds one. A second call for a path replaces its reply.
      std::lock_guard lock(mu);
      fixed[path] = std::move(reply);
    }
    server->Route(path, [this, path](const LoggedRequest&) {
      Reply reply;
      {
        std::lock_guard lock(mu);
        reply = fixed.at(path);
      }
      // Bends only this request's copy; the stored reply stays whole for the time after
      // ClearKnobs.
      ApplyKnobs(path, reply);
      return reply;
    });
  }
};

UpdateServerSim::UpdateServerSim() : UpdateServerSim(Options{}) {}

UpdateServerSim::UpdateServerSim(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->server = std::make_unique<TestHttpServer>(
      TestHttpServer::Options{.tls = impl_->options.tls,
                              .otherHostCertificate = impl_->options.otherHostCertificate,
                              .port = impl_->options.port,
                              .address = impl_->options.address});
  impl_->server->Route(kCheckPath, [this](const LoggedRequest& r) { return impl_->AnswerCheck(r); });
}

UpdateServerSim::~UpdateServerSim() {
  // The server's threads use the log and its lock: they end first.
  impl_->server.reset();
}

// Matches the text of ProdID exactly and replaces an earlier script for the same product, from the
// next check on.
void UpdateServerSim::Script(const std::string& product, UpdateAnswer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[product] = std::move(answer);
}

void UpdateServerSim::ClearScripts() {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.clear();
}

std::string UpdateServerSim::Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    // High half first, then low: 0x90, the first byte of the MD5 of abc, becomes 9 and 0. The
    // result has 32 lower-case digits.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string UpdateServerSim::DigestPath(const std::string& packagePath) {
  const size_t slash = packagePath.rfind('/');
  const size_t dot = packagePath.rfind('.');
  // A dot counts only after the last slash: /1.0_2.0/Patch.exe loses .exe, but in /a.b/Patch the
  // dot belongs to the folder, and the name is kept whole.
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? packagePath.substr(0, dot) : packagePath) + ".MD5.txt";
}

void UpdateServerSim::AddPackage(const std::string& path, std::string bytes, DigestMode digest, bool tampered) {
  // Taken before the bytes are tampered with, so a tampered package disagrees with its Right
  // digest.
  std::string md5 = Md5Hex(bytes);
  // Changes one byte in the middle and keeps the length, so only the digest can tell. An empty
  // package has no byte to change.
  if (tampered && !bytes.empty()) bytes[bytes.size() / 2] ^= 0x5a;
  Reply package{.body = std::move(bytes), .ranges = true};
  package.headers = {{"Content-Type", "application/octet-stream"}};
  impl_->Fixed(path, std::move(package));
  switch (digest) {
    case DigestMode::Right: break;
    // The digest of the digest's text: well formed, 32 digits, but not the package's.
    case DigestMode::Wrong: md5 = Md5Hex(md5); break;
    case DigestMode::Short: md5.pop_back(); break;
    // Routes a 404 of its own, which also replaces a digest that was served at this path before.
    case DigestMode::Missing: impl_->Fixed(DigestPath(path), Reply{.status = 404}); return;
  }
  impl_->Fixed(DigestPath(path), Reply{.headers = {{"Content-Type", "text/plain"}}, .body = md5});
}

void UpdateServerSim::AddPage(const std::string& path, std::string body) {
  impl_->Fixed(path, Reply{.headers = {{"Content-Type", "text/html; charset=utf-8"}}, .body = std::move(body)});
}

namespace {

// The usual type of a file a page is made of, by its extension; null for others.
const char* PageType(std::string extension) {
  // Makes .HTM match .htm. The cast matters, as tolower is undefined for negative values.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> kTypes[] = {
      {".htm", "text/html; charset=utf-8"}, {".html", "text/html; charset=utf-8"},
      {".css", "text/css"},                 {".js", "text/javascript"},
      {".json", "application/json"},        {".xml", "application/xml"},
      {".txt", "text/plain; charset=utf-8"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},               {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"}};
  for (const auto& [ext, type] : kTypes)
    if (extension == ext) return type;
  return nullptr;
}

}  // namespace

// Walks the folder first and adds packages afterwards, because the walk has no fixed order and may
// meet a package before its digest. Contents are read now, so later changes to the files are not
// seen. A folder that cannot be opened serves nothing and throws nothing.
void UpdateServerSim::ServeFolder(const fs::path& folder) {
  std::error_code ec;
  std::vector<std::pair<std::string, fs::path>> packages;
  std::vector<std::string> digests;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const fs::path relative = fs::relative(it->path(), folder, ec);
    // check/Sample.xml is not served as a file: it becomes the script of product Sample, answered
    // word for word.
    if (relative.begin() != relative.end() && *relative.begin() == "check" && relative.extension() == ".xml") {
      Script(relative.stem().string(), UpdateAnswer::Canned(ReadBytes(it->path())));
      continue;
    }
    std::string path = "/";
    path += relative.generic_string();
    if (path.size() > 8 && path.ends_with(".MD5.txt")) {
      digests.push_back(path);
      impl_->Fixed(path, Reply{.headers = {{"Content-Type", "text/plain"}}, .body = ReadBytes(it->path())});
    } else {
      packages.emplace_back(path, it->path());
    }
  }
  for (const auto& [path, file] : packages) {
    // Pages and what they show go out with their usual types; anything else
    // is a package, with its digest beside it.
    if (const char* type = PageType(fs::path(path).extension().string())) {
      impl_->Fixed(path, Reply{.headers = {{"Content-Type", type}}, .body = ReadBytes(file)});
      continue;
    }
    bool own = false;
    for (const std::string& d : digests) own = own || d == DigestPath(path);
    // A digest lying in the folder is kept as it is; AddPackage would overwrite it with a computed
    // one.
    if (own)
      impl_->Fixed(path, Reply{.headers = {{"Content-Type", "application/octet-stream"}},
                               .body = ReadBytes(file), .ranges = true});
    else
      AddPackage(path, ReadBytes(file));
  }
}

// Replaces the path's whole set, so a knob left out returns to its default. The path need not be
// routed yet.
void UpdateServerSim::SetKnobs(const std::string& path, SimKnobs knobs) {
  std::lock_guard lock(impl_->mu);
  impl_->knobs[path] = std::move(knobs);
}

void UpdateServerSim::ClearKnobs() {
  std::lock_guard lock(impl_->mu);
  impl_->knobs.clear();
}

std::vector<UpdateCheckExchange> UpdateServerSim::checks() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

// Counts checks since the last clearLog and returns at once if enough are there. False means the
// time ran out.
bool UpdateServerSim::waitForChecks(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->log.size() >= n; });
}

std::vector<LoggedRequest> UpdateServerSim::requests() const { return impl_->server->requests(); }

void UpdateServerSim::clearLog() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->log.clear();
  }
  impl_->server->clearLog();
}

uint16_t UpdateServerSim::port() const { return impl_->server->port(); }

std::string UpdateServerSim::url(const std::string& path) const { return impl_->server->url(path); }

// Leaves out the port when it is the scheme's own: TLS on 443 gives localhost, on 8443
// localhost:8443. With TLS the name is localhost whatever address is bound.
std::string UpdateServerSim::site() const {
  std::string host = impl_->options.tls ? "localhost" : impl_->options.address;
  const uint16_t own = impl_->options.tls ? 443 : 80;
  if (port() != own) {
    host += ':';  // in steps: GCC 12 warns falsely on ":" + string
    host += std::to_string(port());
  }
  return host;
}

}  // namespace zx::testing

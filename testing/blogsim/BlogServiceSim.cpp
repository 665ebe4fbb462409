// The micro-blog service simulator on the loopback test server.
#include "testing/BlogServiceSim.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "testing/WebText.h"

namespace zx::testing {

namespace {

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which bytes above 127 can be when char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Splits before decoding, so an encoded "%26" or "%3D" stays inside its value. Order and
// duplicates are kept, empty items are dropped, and an item without "=" becomes a key with an
// empty value.
std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('&', at), text.size());
    const std::string item = text.substr(at, end - at);
    const size_t eq = item.find('=');
    if (!item.empty()) {
      fields.emplace_back(PercentDecode(item.substr(0, eq)),
                          eq == std::string::npos ? std::string() : PercentDecode(item.substr(eq + 1)));
    }
    at = end + 1;
  }
  return fields;
}

// The value of a header parameter such as boundary="x" or name=x.
std::string Parameter(const std::string& header, const std::string& name) {
  // Only the search uses the lower-cased copy. The value is cut from the original header, because
  // a multipart boundary is case-sensitive; the name passed in must itself be lower case.
  const std::string lower = Lower(header);
  size_t at = 0;
  while ((at = lower.find(name + "=", at)) != std::string::npos) {
    // A match counts only at the start or after a semicolon or space, so looking for "name" skips
    // the tail of "filename=".
    if (at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ') break;
    ++at;
  }
  if (at == std::string::npos) return {};
  at += name.size() + 1;
  // A quoted value may contain semicolons and ends at the next quote; if that quote is absent, the
  // rest of the header is taken.
  if (at < header.size() && header[at] == '"') {
    const size_t end = header.find('"', at + 1);
    return header.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  }
  const size_t end = header.find(';', at);
  return header.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string Hex(uint64_t value) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Takes four bits at a time from the top (shifts 60, 56, down to 0), so leading zeros are kept
  // and the result is 16 digits long.
  for (int i = 0; i < 16; ++i) out += kHex[(value >> (60 - 4 * i)) & 15];
  return out;
}

}  // namespace

// Returns true only once the closing delimiter is reached. On a later failure, the parts completed
// before it stay in the output, and Answer, which ignores the result, still logs them.
bool ParseMultipart(const std::string& contentType, const std::string& body, std::vector<BlogPart>* parts) {
  parts->clear();
  if (Lower(contentType).rfind("multipart/form-data", 0) != 0) return false;
  const std::string boundary = Parameter(contentType, "boundary");
  if (boundary.empty()) return false;
  const std::string delimiter = "--" + boundary;
  size_t at = body.find(delimiter);
  if (at == std::string::npos) return false;
  while (true) {
    at += delimiter.size();
    if (body.compare(at, 2, "--") == 0) return true;
    if (body.compare(at, 2, "\r\n") != 0) return false;
    at += 2;
    const size_t headEnd = body.find("\r\n\r\n", at);
    if (headEnd == std::string::npos) return false;
    BlogPart part;
    size_t line = at;
    while (line < headEnd) {
      const size_t end = std::min(body.find("\r\n", line), headEnd);
      const std::string header = body.substr(line, end - line);
      const size_t colon = header.find(':');
      if (colon != std::string::npos) {
        const std::string name = Lower(header.substr(0, colon));
        std::string value = header.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "content-disposition") {
          part.name = Parameter(value, "name");
          part.fileName = Parameter(value, "filename");
        } else if (name == "content-type") {
          part.contentType = value;
        }
      }
      line = end + 2;
    }
    const size_t dataStart = headEnd + 4;
    // The line break before a delimiter belongs to the delimiter, so it is searched for together
    // with it and left out of the part's bytes.
    const size_t next = body.find("\r\n" + delimiter, dataStart);
    if (next == std::string::npos) return false;
    part.bytes = body.substr(dataStart, next - dataStart);
    parts->push_back(std::move(part));
    // Steps over that line break to the delimiter itself, which the top of the loop then skips.
    at = next + 2;
  }
}

// Looks in the URL-encoded form first and then in the multipart parts, so routes can read a field
// the same way from either encoding. The first of several equal names wins.
std::optional<std::string> BlogRequest::field(const std::string& name) const {
  for (const auto& [key, value] : form)
    if (key == name) return value;
  if (const BlogPart* p = part(name)) return p->bytes;
  return std::nullopt;
}

// The pointer refers into this request's own parts, so it must not outlive the request or a change
// to that vector.
const BlogPart* BlogRequest::part(const std::string& name) const {
  for (const BlogPart& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

// One mutex guards the accounts, tokens, knobs, held routes, stop flag, log and random generator.
// The condition "logged" signals a longer log, and "released" signals a change to the held routes
// or the stop flag.
struct BlogServiceSim::Impl {
  Options options;
  std::unique_ptr<TestHttpServer> server;
  mutable std::mutex lock;
  mutable std::condition_variable logged;
  std::vector<BlogAccount> accounts;
  std::map<std::string, std::string> tokens;  // token -> user id
  std::map<std::string, BlogKnobs> knobs;
  std::set<std::string> held;
  std::condition_variable released;
  bool stopping = false;
  std::vector<BlogRequest> log;
  std::mt19937_64 random{std::random_device{}()};

  Reply Answer(const LoggedRequest& request);
  Reply Serve(const std::string& path, BlogRequest& entry, const std::string& bearer);
};

// Takes the lock itself, so the caller must not hold it: std::mutex is not recursive.
Reply BlogServiceSim::Impl::Serve(const std::string& path, BlogRequest& entry, const std::string& bearer) {
  std::lock_guard guard(lock);
  if (path == "/login") {
    if (entry.method != "POST") return {.status = 405};
    const std::string account = entry.field("account").value_or("");
    const std::string password = entry.field("password").value_or("");
    for (const BlogAccount& a : accounts) {
      if (a.account == account && a.password == password) {
        // Two 64-bit draws make a 32-digit token. A further login adds another token and leaves
        // earlier ones valid until each is logged out.
        const std::string token = Hex(random()) + Hex(random());
        tokens[token] = a.userId;
        return {.body = "user_id=" + a.userId + "&token=" + token + "&screen=" + a.screenName};
      }
    }
    return {.status = 403, .body = std::string("error_code=20101&") + kPasswordError};
  }
  if (path == "/user") {
    if (entry.method != "GET") return {.status = 405};
    std::string uid;
    for (const auto& [key, value] : ParseForm(entry.query))
      if (key == "uid") uid = value;
    for (const BlogAccount& a : accounts) {
      if (a.userId == uid) {
        return {.headers = {{"Content-Type", "text/xml; charset=utf-8"}},
                .body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><user><id>" + XmlEscape(a.userId) +
                        "</id><screen_name>" + XmlEscape(a.screenName) + "</screen_name></user>"};
      }
    }
    return {.status = 404};
  }
  const auto session = tokens.find(bearer);
  if (path == "/logout") {
    if (entry.method != "POST") return {.status = 405};
    // Logging out with an unknown or already erased token still succeeds, so a client can repeat
    // it.
    if (session != tokens.end()) tokens.erase(session);
    return {.body = "result=true"};
  }
  if (path == "/post" || path == "/follow") {
    if (entry.method != "POST") return {.status = 405};
    if (bearer.empty() || session == tokens.end()) return {.status = 401, .body = "error_code=21301"};
    if (path == "/follow") {
      if (!entry.field("uid")) return {.status = 400};
      return {.body = "result=true"};
    }
    // Both must be multipart parts; a URL-encoded "text" field does not count here.
    if (!entry.part("text") || !entry.part("pic")) return {.status = 400};
    // The current request is not logged yet, hence the + 1: with four requests of any route in the
    // log, the id is 5. Clearing the log restarts the numbering.
    return {.body = "id=" + std::to_string(log.size() + 1)};
  }
  return {.status = 404};
}

// Parses the request, picks the reply, logs both, and only then blocks if the route is held. A
// test can therefore Hold a route, see the request through waitForRequests while its client is
// still waiting, and then Release it.
Reply BlogServiceSim::Impl::Answer(const LoggedRequest& request) {
  BlogRequest entry;
  entry.method = request.method;
  entry.path = request.path();
  const size_t q = request.target.find('?');
  if (q != std::string::npos) entry.query = request.target.substr(q + 1);
  entry.authorization = request.header("Authorization").value_or("");
  const std::string contentType = request.header("Content-Type").value_or("");
  if (Lower(contentType).rfind("application/x-www-form-urlencoded", 0) == 0) {
    entry.form = ParseForm(request.body);
  } else if (!contentType.empty()) {
    ParseMultipart(contentType, request.body, &entry.parts);
  }
  std::string bearer;
  if (entry.authorization.rfind("Bearer ", 0) == 0) bearer = entry.authorization.substr(7);

  // The knob is copied out in its own scope, so the lock is free again when Serve takes it, and a
  // later SetKnobs does not alter this request.
  BlogKnobs knob;
  {
    std::lock_guard guard(lock);
    const auto found = knobs.find(entry.path);
    if (found != knobs.end()) knob = found->second;
  }
  Reply reply;
  // A nonzero status bypasses Serve and its side effects: a forced reply to "/login" issues no
  // token. With status 0 the route runs normally, and a knob body then replaces only the reply's
  // text.
  if (knob.status != 0) {
    reply.status = knob.status;
  } else {
    reply = Serve(entry.path, entry, bearer);
  }
  if (knob.body) reply.body = *knob.body;
  reply.delay = knob.delay;
  entry.status = reply.status;

  std::string line = entry.method + " " + entry.path;
  if (!entry.query.empty()) line += "?" + entry.query;
  // The password is masked only in this printed line; the stored entry keeps the value that was
  // sent.
  for (const auto& [key, value] : entry.form) line += " " + key + "=" + (key == "password" ? "***" : value);
  for (const BlogPart& p : entry.parts) {
    line += " part:" + p.name;
    if (!p.fileName.empty()) line += "(" + p.fileName + ", " + std::to_string(p.bytes.size()) + " bytes)";
    else line += "=" + p.bytes;
  }
  line += " -> " + std::to_string(reply.status);
  // Copied because the entry is moved into the log below, while the wait at the end still needs
  // the path.
  const std::string path = entry.path;
  {
    std::lock_guard guard(lock);
    log.push_back(std::move(entry));
  }
  logged.notify_all();
  // Called without the lock, so the callback may itself call requests() or SetKnobs().
  if (options.onLog) options.onLog(line);
  std::unique_lock guard(lock);
  released.wait(guard, [&] { return stopping || !held.count(path); });
  return reply;
}

BlogServiceSim::BlogServiceSim() : BlogServiceSim(Options{}) {}

BlogServiceSim::BlogServiceSim(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  TestHttpServer::Options serverOptions;
  serverOptions.tls = impl_->options.tls;
  serverOptions.port = impl_->options.port;
  impl_->server = std::make_unique<TestHttpServer>(serverOptions);
  // The handlers capture the heap-allocated Impl rather than "this", so its address stays fixed;
  // the destructor must end the server before Impl goes away.
  Impl* impl = impl_.get();
  for (const char* path : {"/login", "/logout", "/user", "/post", "/follow"}) {
    impl_->server->Route(path, [impl](const LoggedRequest& request) { return impl->Answer(request); });
  }
}

// Blocked handlers are woken first, then the server is destroyed while the rest of Impl still
// exists. Leaving this to member destruction would be wrong: members die in reverse order, so the
// log and mutex would go before the server.
BlogServiceSim::~BlogServiceSim() {
  {
    std::lock_guard guard(impl_->lock);
    impl_->stopping = true;
  }
  impl_->released.notify_all();
  impl_->server.reset();
}

// Held routes form a set, so holding a route twice still takes just one Release.
void BlogServiceSim::Hold(const std::string& route) {
  std::lock_guard guard(impl_->lock);
  impl_->held.insert(route);
}

void BlogServiceSim::Release(const std::string& route) {
  {
    std::lock_guard guard(impl_->lock);
    impl_->held.erase(route);
  }
  impl_->released.notify_all();
}

void BlogServiceSim::AddAccount(BlogAccount account) {
  std::lock_guard guard(impl_->lock);
  impl_->accounts.push_back(std::move(account));
}

// Replaces the route's earlier knobs as a whole; they are not merged.
void BlogServiceSim::SetKnobs(const std::string& route, BlogKnobs knobs) {
  std::lock_guard guard(impl_->lock);
  impl_->knobs[route] = std::move(knobs);
}

void BlogServiceSim::ClearKnobs() {
  std::lock_guard guard(impl_->lock);
  impl_->knobs.clear();
}

std::vector<BlogRequest> BlogServiceSim::requests() const {
  std::lock_guard guard(impl_->lock);
  return impl_->log;
}

std::vector<BlogRequest> BlogServiceSim::requests(const std::string& path) const {
  std::vector<BlogRequest> out;
  // requests() returns a copy that lives for the whole loop, so moving entries out of it leaves
  // the real log intact.
  for (BlogRequest& r : requests())
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

// Waits for a total of n entries across all routes since the last clearLog, not for n more, and
// returns false if the timeout passes first.
bool BlogServiceSim::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(impl_->lock);
  return impl_->logged.wait_for(guard, timeout, [&] { return impl_->log.size() >= n; });
}

void BlogServiceSim::clearLog() {
  std::lock_guard guard(impl_->lock);
  impl_->log.clear();
}

std::string BlogServiceSim::base() const {
  std::string url = impl_->server->url("/");
  // Drops the final slash, so a route such as "/login" can be appended directly.
  url.pop_back();
  return url;
}

}  // namespace zx::testing

// The micro-blog client over libcurl: one exchange at a time, run through a
// multi handle so that Abort from another thread ends it at once.
#include "Postwire.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/TlsSettings.h"
#include "platform/curl/CurlSupport.h"

namespace {

constexpr long kConnectTimeoutSeconds = 15;
constexpr long kTransferTimeoutSeconds = 120;
// Callers read a few kilobytes of a reply; a service that sends more is cut
// here instead of filling memory for two minutes.
constexpr size_t kMaxReplyBytes = size_t{1} << 20;

void Wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

// A reply's body, at most kMaxReplyBytes. It may hold a credential: every
// buffer it leaves behind is overwritten first.
struct Body {
  std::string bytes;
  bool capped = false;  // the service sent more; the transfer was ended at the cap
  Body() = default;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body() { Wipe(bytes); }
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  const size_t take = std::min(n, kMaxReplyBytes - body->bytes.size());
  if (body->bytes.size() + take > body->bytes.capacity()) {
    std::string grown;
    grown.reserve(std::min(kMaxReplyBytes, std::max(body->bytes.size() + take, 2 * body->bytes.capacity())));
    grown.append(body->bytes);
    Wipe(body->bytes);
    body->bytes.swap(grown);
  }
  body->bytes.append(data, take);
  if (take == n) return n;
  body->capped = true;
  return 0;  // ends the transfer; Run takes what came as the reply
}

void CopyReply(const std::string& body, char* reply, int size) {
  if (!reply || size <= 0) return;
  const size_t n = std::min(body.size(), static_cast<size_t>(size - 1));
  std::memcpy(reply, body.data(), n);
  reply[n] = '\0';
}

// Form values are percent-encoded by hand: only unreserved bytes stay.
std::string FormEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool IsLoopbackHost(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "::1" || host == "localhost") return true;
  if (host.rfind("127.", 0) != 0) return false;
  // Only a dotted address of digits counts; "127.example" is a name.
  return host.find_first_not_of("0123456789.") == std::string::npos;
}

// The configured base address without a trailing slash, or empty when it
// may not be used: https anywhere, plain http only to this machine.
std::string ServiceBase() {
  std::wstring configured;
  if (zx::registry::ReadString(zx::registry::Hive::Machine, kPostwireKey, L"ServiceURL", configured) !=
      zx::registry::Result::Ok)
    return {};
  std::string url = zx::WideToUtf8(configured);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (url.empty()) return {};
  CURLU* parsed = curl_url();
  if (!parsed) return {};
  std::string base;
  char* scheme = nullptr;
  char* host = nullptr;
  char* query = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_QUERY, &query, 0) == CURLUE_NO_QUERY) {
    const std::string s = scheme;
    if (zx::curl::ValidHost(host) && (s == "https" || (s == "http" && IsLoopbackHost(host)))) base = url;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(query);
  curl_url_cleanup(parsed);
  return base;
}

}  // namespace

struct CPostwire::Impl {
  std::string token;  // never logged

  std::mutex lock;  // guards multi and aborted against Abort
  CURLM* multi = nullptr;
  bool aborted = false;

  ~Impl() { Forget(); }

  // Overwrite before freeing: the token is a credential.
  void Forget() { Wipe(token); }

  // Runs one exchange on `easy`; the status, or 0 when it did not complete.
  // A reply cut at the cap has completed.
  int Run(CURL* easy, const std::string& path, curl_slist* headers, Body* body) {
    const std::string base = ServiceBase();
    if (base.empty() || !zx::curl::GlobalInit()) return 0;
    const std::string url = base + path;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    const auto bundle = zx::curl::VerifyPeer(easy, zx::CurrentTlsSettings());
    if (!token.empty()) {
      std::string authorization = "Authorization: Bearer " + token;
      headers = curl_slist_append(headers, authorization.c_str());
      Wipe(authorization);
    }
    // The list's copy of the token is overwritten before the list goes.
    struct WipedList {
      curl_slist* list;
      ~WipedList() {
        for (curl_slist* item = list; item; item = item->next)
          if (item->data) std::memset(item->data, 0, std::strlen(item->data));
        curl_slist_free_all(list);
      }
    } owned{headers};
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    zx::curl::Multi running(curl_multi_init());
    if (!running) return 0;
    {
      std::lock_guard guard(lock);
      if (aborted) return 0;
      multi = running.get();
    }
    curl_multi_add_handle(running.get(), easy);
    int active = 1;
    CURLcode done = CURLE_ABORTED_BY_CALLBACK;
    while (true) {
      if (curl_multi_perform(running.get(), &active) != CURLM_OK) break;
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(running.get(), &left)) {
        if (message->msg == CURLMSG_DONE) done = message->data.result;
      }
      if (!active) break;
      {
        std::lock_guard guard(lock);
        if (aborted) break;
      }
      curl_multi_poll(running.get(), nullptr, 0, 1000, nullptr);
      std::lock_guard guard(lock);
      if (aborted) break;
    }
    curl_multi_remove_handle(running.get(), easy);
    {
      std::lock_guard guard(lock);
      multi = nullptr;
      if (aborted) return 0;
    }
    if (active || (done != CURLE_OK && !(done == CURLE_WRITE_ERROR && body->capped))) return 0;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
  }

  int Post(const std::string& path, const std::string& form, char* reply, int size) {
    zx::curl::Easy easy(curl_easy_init());
    if (!easy) return 0;
    curl_easy_setopt(easy.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
    Body body;
    const int status = Run(easy.get(), path, nullptr, &body);
    CopyReply(body.bytes, reply, size);
    return status;
  }
};

CPostwire::CPostwire() : impl_(std::make_unique<Impl>()) {}
CPostwire::~CPostwire() = default;

int CPostwire::LoginIn(const char* account, const char* password, char* reply, int size) {
  CopyReply({}, reply, size);
  if (!account || !password) return 0;
  impl_->Forget();
  std::string form = "account=" + FormEncode(account) + "&password=" + FormEncode(password);
  Body body;
  zx::curl::Easy easy(curl_easy_init());
  int status = 0;
  if (easy) {
    curl_easy_setopt(easy.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
    status = impl_->Run(easy.get(), "/login", nullptr, &body);
  }
  Wipe(form);
  // The token is the value of the reply's "token=" item. It stays here: the
  // caller gets the other items only.
  Body handed;
  handed.bytes.reserve(body.bytes.size());
  size_t at = 0;
  while (at <= body.bytes.size()) {
    const size_t end = std::min(body.bytes.find('&', at), body.bytes.size());
    const std::string_view item(body.bytes.data() + at, end - at);
    if (item.rfind("token=", 0) == 0) {
      if (status == 200 && impl_->token.empty()) impl_->token.assign(item.substr(6));
    } else {
      if (!handed.bytes.empty()) handed.bytes += '&';
      handed.bytes.append(item);
    }
    at = end + 1;
  }
  CopyReply(handed.bytes, reply, size);
  return status;
}

int CPostwire::LoginOut() {
  if (impl_->token.empty()) return 0;
  const int status = impl_->Post("/logout", {}, nullptr, 0);
  impl_->Forget();
  return status;
}

int CPostwire::GetUserInfo(const char* userId, char* reply, int size) {
  CopyReply({}, reply, size);
  if (!userId) return 0;
  zx::curl::Easy easy(curl_easy_init());
  if (!easy) return 0;
  curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
  Body body;
  const int status = impl_->Run(easy.get(), "/user?uid=" + FormEncode(userId), nullptr, &body);
  CopyReply(body.bytes, reply, size);
  return status;
}

int CPostwire::SendTxtAndPic(const char* text, const char* picturePath, char* reply, int size) {
  CopyReply({}, reply, size);
  if (!text || !picturePath || !*picturePath) return 0;
  zx::curl::Easy easy(curl_easy_init());
  if (!easy) return 0;
  curl_mime* mime = curl_mime_init(easy.get());
  if (!mime) return 0;
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, "text");
  curl_mime_data(part, text, CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(mime);
  curl_mime_name(part, "pic");
  int status = 0;
  Body body;
  // A picture that cannot be read is not sent at all.
  if (curl_mime_filedata(part, picturePath) == CURLE_OK) {
    curl_easy_setopt(easy.get(), CURLOPT_MIMEPOST, mime);
    status = impl_->Run(easy.get(), "/post", nullptr, &body);
  }
  curl_mime_free(mime);
  CopyReply(body.bytes, reply, size);
  return status;
}

int CPostwire::AttchUserWithUID(const char* userId, char* reply, int size) {
  CopyReply({}, reply, size);
  if (!userId) return 0;
  return impl_->Post("/follow", "uid=" + FormEncode(userId), reply, size);
}

void CPostwire::Abort() {
  std::lock_guard guard(impl_->lock);
  impl_->aborted = true;
  if (impl_->multi) curl_multi_wakeup(impl_->multi);
}

void CPostwire::ResetAbort() {
  std::lock_guard guard(impl_->lock);
  impl_->aborted = false;
}

extern "C" int fnPostwire(CPostwire** client) {
  if (!client) return 0;
  *client = new CPostwire();
  return 1;
}

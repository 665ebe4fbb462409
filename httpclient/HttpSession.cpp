#include "HttpSession.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/curl/CurlSupport.h"
#include "ConnectionCache.h"
#include "HttpHeaderList.h"
#include "platform/DebugOutput.h"
#include "platform/Text.h"
#include "platform/TlsSettings.h"

namespace webmule {
namespace {

constexpr char kUserAgent[] = "ZenHttpClient";
constexpr size_t kBlock = 4096;                   // the engine's transfer block
constexpr long kReceiveBuffer = 64 * 1024;        // what curl reads from the socket at once
constexpr long kSendBuffer = 64 * 1024;           // what curl sends at once, in blocks of kBlock
constexpr long kDefaultConnectTimeoutMs = 60000;  // the platform's connect time-out
constexpr int kPollMs = 1000;

// Security flags of option 31 that ask to skip a check.
constexpr uint32_t kIgnoreUnknownCa = 0x100;
constexpr uint32_t kIgnoreCertName = 0x1000;
constexpr uint32_t kIgnoreCertDate = 0x2000;

using zx::curl::GlobalInit;
using zx::curl::RequestTarget;
using zx::curl::ValidHost;

// A string that holds a secret: wiped when it goes.
struct Secret {
  std::string text;
  ~Secret() {
    if (!text.empty()) ::explicit_bzero(text.data(), text.size());
  }
};

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A header name or value ends at a line break: what follows one would be a
// header of its own on the wire.
std::string HeaderText(const std::wstring& text) {
  std::string utf8 = zx::WideToAnsi(text);
  size_t cut = utf8.find_first_of("\r\n");
  if (cut != std::string::npos) utf8.resize(cut);
  return utf8;
}


// A proxy server text as the system's settings write it: "host:port", or a
// list such as "http=host:port;https=host:port". Empty when none applies.
std::string PickProxy(const std::wstring& server, bool secure) {
  std::string text = zx::WideToUtf8(server);
  std::string generic, scheme;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("; ", pos);
    if (end == std::string::npos) end = text.size();
    std::string token = text.substr(pos, end - pos);
    pos = end + 1;
    if (token.empty()) continue;
    size_t eq = token.find('=');
    if (eq == std::string::npos) {
      if (generic.empty()) generic = token;
    } else if (EqualsAsciiNoCase(token.substr(0, eq), secure ? "https" : "http")) {
      scheme = token.substr(eq + 1);
    }
  }
  return scheme.empty() ? generic : scheme;
}

std::optional<uint64_t> ParseLength(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint64_t(c - '0');
  }
  return value;
}

// The first Content-Length of a raw header block.
std::optional<uint64_t> ContentLength(std::string_view block) {
  size_t pos = block.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < block.size()) {
    pos += 2;
    size_t end = block.find("\r\n", pos);
    std::string_view line = block.substr(pos, end == std::string_view::npos ? block.size() - pos : end - pos);
    auto field = SplitField(line);
    if (field && EqualsAsciiNoCase(field->name, "Content-Length")) return ParseLength(field->value);
    pos = end;
  }
  return std::nullopt;
}

// The certificates of a CA bundle, parsed once for every connection that
// trusts them. curl parses a bundle it is given again for each new
// connection: the ranges of a download open theirs at once, and parsing the
// system's whole store (on OpenSSL's locks) then costs more than fetching
// megabytes from a nearby server. Each connection's own store gets the
// parsed certificates instead.
struct ParsedCas {
  std::vector<X509*> certs;
  std::vector<X509_CRL*> crls;
  ParsedCas() = default;
  ParsedCas(const ParsedCas&) = delete;
  ParsedCas& operator=(const ParsedCas&) = delete;
  ~ParsedCas() {
    for (X509* x : certs) X509_free(x);
    for (X509_CRL* c : crls) X509_CRL_free(c);
  }

  // Every certificate and revocation list of a PEM bundle; null when it holds none.
  static std::shared_ptr<const ParsedCas> Of(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    STACK_OF(X509_INFO)* infos = bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!infos) return nullptr;
    auto parsed = std::make_shared<ParsedCas>();
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      if (info->x509 && X509_up_ref(info->x509)) parsed->certs.push_back(info->x509);
      if (info->crl && X509_CRL_up_ref(info->crl)) parsed->crls.push_back(info->crl);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    if (parsed->certs.empty() && parsed->crls.empty()) return nullptr;
    return parsed;
  }

  // Adds them to a connection's store, with partial chains accepted as curl
  // does by default; false when the store refused one.
  bool AddTo(X509_STORE* store) const {
    if (!store) return false;
    for (X509* x : certs)
      if (!X509_STORE_add_cert(store, x)) return false;
    for (X509_CRL* c : crls)
      if (!X509_STORE_add_crl(store, c)) return false;
    return X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) == 1;
  }
};

// The parsed certificates of the bundle in use, kept until it changes.
class ParsedCaCache {
 public:
  // Null when the bundle holds no certificate.
  std::shared_ptr<const ParsedCas> Get(const std::shared_ptr<const std::string>& bundle) {
    std::lock_guard guard(mutex_);
    return Hold(bundle) ? parsed_ : nullptr;
  }
  // A name for the bundle's certificates, the same for as long as they stay
  // the same; empty when the bundle holds none. curl tells the connections
  // it may reuse by the CA it was given, which it no longer sees.
  std::string Identity(const std::shared_ptr<const std::string>& bundle) {
    std::lock_guard guard(mutex_);
    return Hold(bundle) ? "ca" + std::to_string(generation_) : std::string();
  }

 private:
  bool Hold(const std::shared_ptr<const std::string>& bundle) {
    if (parsed_ && bundle_ && (bundle_ == bundle || *bundle_ == *bundle)) return true;
    auto parsed = ParsedCas::Of(*bundle);
    if (!parsed) return false;
    parsed_ = std::move(parsed);
    bundle_ = bundle;
    ++generation_;
    return true;
  }

  std::mutex mutex_;
  std::shared_ptr<const std::string> bundle_;
  std::shared_ptr<const ParsedCas> parsed_;
  uint64_t generation_ = 0;
};

ParsedCaCache& CaCache() {
  static auto* cache = new ParsedCaCache;  // used by connections until the process ends
  return *cache;
}

// Only an OpenSSL context takes the parsed certificates.
bool TlsIsOpenSsl() {
  static const bool openssl = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->ssl_version && std::strncmp(info->ssl_version, "OpenSSL/", 8) == 0;
  }();
  return openssl;
}

// curl's call as it sets up a TLS connection: the context's store gets the
// parsed certificates of the bundle that `user` (a shared_ptr) holds.
CURLcode UseParsedCas(CURL*, void* context, void* user) {
  const auto& bundle = *static_cast<const std::shared_ptr<const std::string>*>(user);
  auto parsed = bundle ? CaCache().Get(bundle) : nullptr;
  if (!parsed || !parsed->AddTo(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context))))
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// The multi handle of the thread's last run, kept for its next one: a new
// one costs a socket pair, and its clean-up the signal handling around it,
// which is much of a small request on a kept connection.
thread_local zx::curl::Multi t_spareMulti;

}  // namespace

bool HttpAvailable() { return GlobalInit(); }

// Members go in the reverse order of their use: the easy handle points into
// the header list and the CA bundle, and is attached to the cache's share.
struct CHttpSession::Curl {
  std::shared_ptr<CConnectionCache> cache;
  std::shared_ptr<const std::string> caBundle;
  zx::curl::Slist headers;
  zx::curl::Easy easy;
  zx::curl::Multi multi;
  zx::TlsSettings tls;
  bool relaxedRetry = false;
  std::chrono::milliseconds idleTimeout{0};
  char error[CURL_ERROR_SIZE] = {};
};

CHttpSession::CHttpSession(CHttpRequest& request) : request_(request), receiver_(*request.receiver) {}

CHttpSession::~CHttpSession() {
  zx::curl::Multi multi;
  {
    std::lock_guard guard(wakeGuard_);
    if (curl_) multi = std::move(curl_->multi);
  }
  // Transfer takes the easy handle out before it ends: the handle is empty.
  if (multi && !t_spareMulti) t_spareMulti = std::move(multi);
}

bool CHttpSession::Report(int32_t stage, int32_t value) {
  if (!request_.progress) return true;
  return request_.progress(request_.user, stage, value) != 0;
}

int32_t CHttpSession::Fail() {
  Report(eHttpProgressFailed, 0);
  return 0;
}

void CHttpSession::Stop() {
  stop_ = true;
  std::lock_guard guard(wakeGuard_);
  if (curl_ && curl_->multi) curl_multi_wakeup(curl_->multi.get());
}

void CHttpSession::Touch() { lastActivity_ = std::chrono::steady_clock::now(); }

int32_t CHttpSession::Run() {
  int32_t share = 80, headersOnly = 0;
  uint32_t timeout = 0;
  receiver_.GetDefaults(&share, &timeout, &headersOnly);
  share_ = share;
  headersOnly_ = headersOnly != 0;
  timeoutMs_ = request_.timeoutMs ? request_.timeoutMs : timeout;

  if (!Report(eHttpProgressStart, 0)) return Fail();
  // The stop flag is not cleared here: a StopProcess that came in between
  // the session's recording and this point still ends the run.
  if (stop_ || !Setup()) return Fail();
  return Transfer();
}

bool CHttpSession::Setup() {
  if (!GlobalInit()) return false;
  auto c = std::make_unique<Curl>();
  c->easy.reset(curl_easy_init());
  c->multi = t_spareMulti ? std::move(t_spareMulti) : zx::curl::Multi(curl_multi_init());
  if (!c->easy || !c->multi) return false;
  CURL* e = c->easy.get();

  std::string host = zx::WideToUtf8(request_.host);
  if (!ValidHost(host)) {
    zx::DebugOutput(L"Webmule: refused a request to an invalid host name");
    return false;
  }
  bool secure = request_.secure != 0;
  uint16_t port = request_.port ? request_.port : (secure ? 443 : 80);
  std::string url =
      std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) + RequestTarget(request_.path);

  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed (curl's default, kept on purpose): a 3xx
  // reply is a status like any other and fails the run, so a server cannot
  // send the request, its headers or its body on to another host.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, c->error);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kSendBuffer);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kDefaultConnectTimeoutMs);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // Certificates are always verified, against the system store and the
  // extra CA of the settings.
  c->tls = zx::CurrentTlsSettings();
  c->caBundle = zx::curl::VerifyPeer(e, c->tls);
  if (!c->caBundle && !c->tls.extraCaFile.empty()) {
    zx::DebugOutput(L"Webmule: the extra CA file cannot be read; only the system store is trusted");
  }
  // The same certificates, parsed once per process instead of per
  // connection; the connections they verified are kept apart from others.
  // curl's own cache of CA stores is off: it would hand a later connection
  // the store an earlier one filled.
  std::string trust;
  if (c->caBundle && TlsIsOpenSsl() && !(trust = CaCache().Identity(c->caBundle)).empty() &&
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &UseParsedCas) == CURLE_OK) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &c->caBundle);
    curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, static_cast<curl_blob*>(nullptr));
    curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  } else {
    trust.clear();
  }

  // Connections are kept per server and shared by every request to it. curl
  // reuses one only where everything that shaped it (TLS checks, CA, proxy)
  // is the same, and sends again on a new one when a kept connection turns
  // out closed before any reply: the pre-request hook limits that.
  c->cache = ConnectionCacheFor(secure, host, port, trust);
  if (c->cache) {
    curl_easy_setopt(e, CURLOPT_SHARE, c->cache->share());
    curl_multi_setopt(c->multi.get(), CURLMOPT_MAXCONNECTS, kKeptConnectionsPerServer);
  }
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &CHttpSession::OnPrereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, this);


  // Proxy: without a per-connection list the environment's proxy applies.
  if (auto proxy = request_.options.Proxy()) {
    std::string server = proxy->type == kProxyNamed ? PickProxy(proxy->server, secure) : std::string();
    curl_easy_setopt(e, CURLOPT_PROXY, server.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  }

  // The caller's options.
  long connectTimeout = kDefaultConnectTimeoutMs;
  uint32_t idle = timeoutMs_;
  for (const HttpOptionList::Entry& o : request_.options.entries()) {
    if (o.option == kOptionPerConnection || o.data.empty() || o.length == 0) continue;
    switch (o.option) {
      case kOptionConnectTimeout: connectTimeout = long(HttpOptionList::Number(o)); break;
      case kOptionSendTimeout:
      case kOptionReceiveTimeout:
      case kOptionDataSendTimeout:
      case kOptionDataReceiveTimeout: idle = HttpOptionList::Number(o); break;
      case kOptionUserName:
      case kOptionPassword:
      case kOptionProxyUserName:
      case kOptionProxyPassword: {
        Secret text{zx::WideToUtf8(HttpOptionList::Text(o))};
        CURLoption which = o.option == kOptionUserName        ? CURLOPT_USERNAME
                           : o.option == kOptionPassword      ? CURLOPT_PASSWORD
                           : o.option == kOptionProxyUserName ? CURLOPT_PROXYUSERNAME
                                                              : CURLOPT_PROXYPASSWORD;
        curl_easy_setopt(e, which, text.text.c_str());
        if (o.option == kOptionUserName || o.option == kOptionPassword) {
          curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
          serverAuth_ = true;
        } else {
          curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
          proxyAuth_ = true;
        }
        break;
      }
      case kOptionUserAgent: {
        std::string agent = zx::WideToUtf8(HttpOptionList::Text(o));
        curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
        break;
      }
      case kOptionSecurityFlags: {
        // Skipping a check is only ever honoured where the settings allow it.
        uint32_t flags = HttpOptionList::Number(o);
        if (!c->tls.allowRelaxedTls) break;
        if (flags & (kIgnoreUnknownCa | kIgnoreCertDate)) curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
        if (flags & kIgnoreCertName) curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
        break;
      }
      default: zx::DebugOutput(L"Webmule: option " + std::to_wstring(o.option) + L" has no effect here"); break;
    }
  }
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectTimeout);
  // The receive time-out is the caller's (or the receiver's) in real
  // milliseconds; it is not a period that tests shorten.
  c->idleTimeout = std::chrono::milliseconds(idle);

  // Verb and body.
  bodySize_ = request_.content ? request_.content->GetSize() : 0;
  bool curlSetsLength = true;
  if (bodySize_ > 0) {
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &CHttpSession::OnRead);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &CHttpSession::OnSeek);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, this);
    if (request_.method == eHttpGet || request_.method == eHttpPost) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodySize_));
      if (request_.method == eHttpGet) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
    } else {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(bodySize_));
    }
  } else if (request_.method == eHttpGet) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curlSetsLength = false;
  } else if (request_.method == eHttpPost) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
  } else {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(0));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &CHttpSession::OnRead);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
  }

  // The header block. Where curl frames a body it writes Content-Length
  // itself, so that a repeated send (authentication) stays consistent.
  bool hasAccept = false, hasExpect = false, hasContentType = false, hasPragma = false;
  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  };
  for (const HttpHeaderList::Entry& h : request_.headers.entries()) {
    std::string name = HeaderText(h.name), value = HeaderText(h.value);
    if (name.empty()) continue;
    if (curlSetsLength && EqualsAsciiNoCase(name, "Content-Length")) continue;
    hasAccept |= EqualsAsciiNoCase(name, "Accept");
    hasExpect |= EqualsAsciiNoCase(name, "Expect");
    hasContentType |= EqualsAsciiNoCase(name, "Content-Type");
    hasPragma |= EqualsAsciiNoCase(name, "Pragma");
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // Only what the caller asked for, plus the no-cache request the client has
  // always made; no Accept, Expect or default Content-Type of curl's own.
  if (!hasAccept) append("Accept:");
  if (!hasExpect) append("Expect:");
  if (!hasContentType) append("Content-Type:");
  if (!hasPragma) append("Pragma: no-cache");
  c->headers.reset(list);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CHttpSession::OnHeaderLine);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CHttpSession::OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  // The debug hook tells when the request head has gone out.
  curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &CHttpSession::OnDebug);
  curl_easy_setopt(e, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);

  std::lock_guard guard(wakeGuard_);
  curl_ = std::move(c);
  return true;
}

int32_t CHttpSession::Transfer() {
  CURL* e = curl_->easy.get();
  CURLM* m = curl_->multi.get();
  CURLcode result = CURLE_OK;
  for (;;) {
    Touch();
    bool timedOut = false;
    bool done = false;
    if (curl_multi_add_handle(m, e) != CURLM_OK) return Fail();
    for (;;) {
      int running = 0;
      if (curl_multi_perform(m, &running) != CURLM_OK) break;
      if (stop_ || outcome_ != Outcome::Running || !running) break;
      int waitMs = kPollMs;
      // The receive time-out runs once the request head is out; before
      // that the connect time-out bounds the wait.
      if (headSent_ && curl_->idleTimeout.count() > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lastActivity_ + curl_->idleTimeout -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          timedOut = true;
          break;
        }
        waitMs = int(std::min<int64_t>(waitMs, left.count()));
      }
      curl_multi_poll(m, nullptr, 0, waitMs, nullptr);
    }
    int pending = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &pending)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        result = msg->data.result;
        done = true;
      }
    }
    curl_multi_remove_handle(m, e);

    // A body that ended early still hands over its last, short block, as a
    // read at the end of the stream would.
    if (done && readingBody_ && blockFill_ > 0 && !stop_ && outcome_ == Outcome::Running) {
      size_t fill = blockFill_;
      blockFill_ = 0;
      HandOver(block_, fill);
    }
    if (stop_ || outcome_ == Outcome::Cancelled || outcome_ == Outcome::Failed) return Fail();
    if (outcome_ == Outcome::HeadersOnlyDone) return 1;
    if (timedOut || !done) {
      zx::DebugOutput(L"Webmule: the server did not answer within the time-out");
      return Fail();
    }
    if (result == CURLE_PEER_FAILED_VERIFICATION && (request_.flags & kHttpFlagRetryCertificate) &&
        curl_->tls.allowRelaxedTls && !curl_->relaxedRetry) {
      // One more try without verification, only because the settings allow it.
      curl_->relaxedRetry = true;
      unanswered_ = 0;
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
      continue;
    }
    break;
  }

  if (result != CURLE_OK) {
    zx::DebugOutput(L"Webmule: " + zx::Utf8ToWide(curl_->error[0] ? curl_->error : curl_easy_strerror(result)));
    return Fail();
  }
  if (!finalHeaders_) {
    // The exchange ended on a reply that curl answered itself (an
    // authentication it could not complete): that reply is the final one.
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (status) Report(eHttpProgressStatus, int32_t(status));
    return Fail();
  }
  if (notModified_) {
    Report(eHttpProgressDone, 0);
    return 1;
  }
  if (!readingBody_ || received_ != contentLength_) return Fail();
  if (!receiver_.End(request_.filePath.c_str())) return Fail();
  Report(eHttpProgressDone, 100);
  return 1;
}

// ---- Sending ----

void CHttpSession::HeadSent() {
  Touch();
  if (headSent_) return;
  headSent_ = true;
  if (!Report(eHttpProgressSend, 5)) outcome_ = Outcome::Cancelled;
}

int CHttpSession::OnPrereq(void* self, char*, char*, int, int) {
  auto* s = static_cast<CHttpSession*>(self);
  // A request may go out again without a reply in between only when curl
  // retries after a kept connection was found closed: once, and only for a
  // request that may be repeated; a POST could have been acted on already.
  const int allowed = s->request_.method == eHttpPost ? 1 : 2;
  return ++s->unanswered_ > allowed ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

int CHttpSession::OnDebug(CURL*, int type, char*, size_t, void* self) {
  auto* s = static_cast<CHttpSession*>(self);
  if (type == CURLINFO_HEADER_OUT) s->HeadSent();
  return 0;
}

size_t CHttpSession::OnRead(char* buffer, size_t size, size_t count, void* self) {
  auto* s = static_cast<CHttpSession*>(self);
  if (!s->headSent_) s->HeadSent();
  if (s->stop_ || s->outcome_ != Outcome::Running) return CURL_READFUNC_ABORT;
  if (!s->request_.content || s->sent_ >= s->bodySize_) return 0;
  // The body is read and reported in blocks of 4096 bytes, as many as curl
  // has room for: one send for them all, not one per block.
  const size_t room = size * count;
  size_t filled = 0;
  while (filled < room && s->sent_ < s->bodySize_) {
    const uint32_t capacity = uint32_t(std::min<size_t>({room - filled, kBlock, size_t(s->bodySize_ - s->sent_)}));
    uint32_t n = 0;
    for (;;) {
      if (!s->request_.content->Read(buffer + filled, capacity, &n)) {
        s->outcome_ = Outcome::Failed;
        return CURL_READFUNC_ABORT;
      }
      if (n > 0 || filled > 0) break;  // nothing yet: wait only for the first block
      if (s->stop_) return CURL_READFUNC_ABORT;
    }
    if (n == 0) break;
    n = std::min(n, capacity);
    filled += n;
    s->sent_ += n;
    s->Touch();
    if (s->sent_ < s->bodySize_) {
      double value = double(s->sent_) * s->share_ / s->bodySize_ + 5;
      if (!s->Report(eHttpProgressSend, int32_t(value))) {
        s->outcome_ = Outcome::Cancelled;
        return CURL_READFUNC_ABORT;
      }
    }
  }
  return filled;
}

int CHttpSession::OnSeek(void* self, int64_t offset, int origin) {
  auto* s = static_cast<CHttpSession*>(self);
  if (offset != 0 || origin != SEEK_SET || !s->request_.content) return CURL_SEEKFUNC_CANTSEEK;
  s->request_.content->Rewind(0);
  s->sent_ = 0;
  return CURL_SEEKFUNC_OK;
}

// ---- Receiving ----

size_t CHttpSession::OnHeaderLine(char* data, size_t size, size_t count, void* self) {
  auto* s = static_cast<CHttpSession*>(self);
  size_t length = size * count;
  s->Touch();
  s->unanswered_ = 0;
  if (s->stop_ || s->outcome_ != Outcome::Running) return 0;
  if (s->finalHeaders_) return length;  // trailers: the head has been handed on
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto malformed = [s](const wchar_t* why) -> size_t {
    zx::DebugOutput(std::wstring(L"Webmule: ") + why);
    s->outcome_ = Outcome::Failed;
    return 0;
  };
  s->headerBytes_ += line.size() + 2;
  if (s->headerBytes_ > kMaxHeaderBlock) return malformed(L"the reply head is larger than allowed");
  const bool statusLine = s->headerBlock_.empty();
  if (statusLine) {
    const std::optional<int> status = StatusCodeOf(line);
    if (!status) return malformed(L"the reply's status line is malformed");
    s->status_ = *status;
  } else if (IsFoldedLine(line)) {
    if (s->headerBlock_.find("\r\n") + 2 == s->headerBlock_.size())
      return malformed(L"the reply head folds its status line");
  } else if (!line.empty() && !SplitField(line)) {
    return malformed(L"the reply head holds a malformed field");
  }
  s->headerBlock_.append(line);
  s->headerBlock_.append("\r\n");
  if (!line.empty()) return length;

  const long status = s->status_;
  if (status / 100 == 1) {
    s->headerBlock_.clear();  // an interim reply; the real one follows
    return length;
  }
  // A challenge that curl answers with the credentials it was given is not
  // the final reply; if curl gives up, the end of the transfer says so.
  if ((status == 401 && s->serverAuth_) || (status == 407 && s->proxyAuth_)) {
    s->headerBlock_.clear();
    return length;
  }
  return s->HeadersComplete(status) ? length : 0;
}

bool CHttpSession::HeadersComplete(long status) {
  finalHeaders_ = true;
  receiver_.OnHeaders(headerBlock_.data(), uint32_t(headerBlock_.size()));

  if (status == 200 || status == 206) {
    Report(eHttpProgressStatus, int32_t(status));
    if (!Report(eHttpProgressSend, share_ + 7)) {
      outcome_ = Outcome::Cancelled;
      return false;
    }
    if (!receiver_.Begin(request_.filePath.c_str())) {
      outcome_ = Outcome::Failed;
      return false;
    }
    auto length = ContentLength(headerBlock_);
    if (!length) {
      outcome_ = Outcome::Failed;
      return false;
    }
    contentLength_ = *length;
    if (headersOnly_) {
      if (!receiver_.OnData(nullptr, uint32_t(std::min<uint64_t>(contentLength_, UINT32_MAX)))) {
        outcome_ = Outcome::Failed;
        return false;
      }
      receiver_.End(request_.filePath.c_str());
      outcome_ = Outcome::HeadersOnlyDone;
      return false;  // the body is not wanted: end the transfer here
    }
    percent_ = share_ ? share_ + 8 : 0;
    step_ = contentLength_ ? double(kBlock) / double(contentLength_) * (99 - percent_) : 2;
    lastPercent_ = 0;
    readingBody_ = true;
    return true;
  }
  Report(eHttpProgressStatus, int32_t(status));
  if (status == 304) {
    notModified_ = true;
    return true;
  }
  outcome_ = Outcome::Failed;
  return false;
}

size_t CHttpSession::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* s = static_cast<CHttpSession*>(self);
  size_t length = size * count;
  s->Touch();
  if (s->stop_ || s->outcome_ != Outcome::Running) return 0;
  if (!s->readingBody_) return length;  // the body of a reply that is not the final one
  return s->Deliver(data, length) ? length : 0;
}

// Blocks of 4096 bytes go to the receiver, as a blocking read of a full
// block would hand them; only the last block of a body is shorter.
bool CHttpSession::Deliver(const char* data, size_t length) {
  while (length > 0) {
    if (stop_) return false;
    if (blockFill_ == 0 && length >= kBlock) {
      if (!HandOver(data, kBlock)) return false;
      data += kBlock;
      length -= kBlock;
      continue;
    }
    size_t n = std::min(kBlock - blockFill_, length);
    std::memcpy(block_ + blockFill_, data, n);
    blockFill_ += n;
    data += n;
    length -= n;
    if (blockFill_ == kBlock || received_ + blockFill_ >= contentLength_) {
      size_t fill = blockFill_;
      blockFill_ = 0;
      if (!HandOver(block_, fill)) return false;
    }
  }
  return true;
}

bool CHttpSession::HandOver(const char* data, size_t length) {
  received_ += length;
  if (!receiver_.OnData(data, uint32_t(length))) {
    outcome_ = Outcome::Failed;
    return false;
  }
  if (request_.progress) {
    percent_ = std::min(percent_ + step_, 99.0);
    int32_t whole = int32_t(percent_);
    if (whole > lastPercent_) {
      lastPercent_ = whole;
      if (!Report(eHttpProgressReceive, whole)) {
        outcome_ = Outcome::Cancelled;
        return false;
      }
    }
  }
  return true;
}

}  // namespace webmule

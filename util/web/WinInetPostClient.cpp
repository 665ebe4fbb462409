#include "web/WinInetPostClient.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/curl/CurlSupport.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Text.h"
#include "platform/TlsSettings.h"

namespace {

constexpr char kAgent[] = "Web Service Client";
// The connection's own limits, which the watchdog does not replace: the
// time to connect, and how long the exchange may stand still.
constexpr int64_t kConnectTimeoutMs = 60000;
constexpr int64_t kStallTimeoutMs = 60 * 60 * 1000;
constexpr int kPollMs = 1000;

using zx::curl::GlobalInit;
using zx::curl::RequestTarget;
using zx::curl::ValidHost;
}  // namespace

// Members in reverse order of use: the easy handle points into the header
// list and the CA bundle.
struct CWinInetPostClient::Curl {
  std::shared_ptr<const std::string> caBundle;
  zx::curl::Slist headers;
  zx::curl::Easy easy;
  zx::curl::Multi multi;
};

CWinInetPostClient::CWinInetPostClient() = default;

CWinInetPostClient::~CWinInetPostClient() {
  std::lock_guard guard(m_handleGuard);
  m_curl.reset();
}

void CWinInetPostClient::SetRequest(const std::wstring& server, const std::wstring& objectPath, int port,
                                    int secure) {
  m_server = server;
  m_objectPath = objectPath;
  m_port = port;
  m_scheme = secure == 1 ? 3 : 2;
}

void CWinInetPostClient::SetPostData(const std::wstring& xml) {
  m_postData = zx::WideToUtf8(std::wstring_view(xml.c_str()));
}

bool CWinInetPostClient::Open() {
  if (!GlobalInit()) return false;
  auto c = std::make_unique<Curl>();
  c->easy.reset(curl_easy_init());
  c->multi.reset(curl_multi_init());
  if (!c->easy || !c->multi) return false;
  const std::string host = zx::WideToUtf8(m_server);
  if (!ValidHost(host)) return false;
  if (m_port == 0) m_port = 80;
  const bool secure = m_scheme == 3;
  const std::string url =
      std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(m_port) + RequestTarget(m_objectPath);

  CURL* e = c->easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, secure ? "https" : "http");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(e, CURLOPT_USERAGENT, kAgent);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(zx::Period(kConnectTimeoutMs).count()));
  // Plain posts never follow a redirect; secure ones do, but only to
  // secure addresses.
  if (secure) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  }

  // Certificates are verified; a server whose certificate the user trusted
  // must present exactly that one. Either way the presented certificate is
  // kept, so that a refused one can be shown to the user.
  const zx::TlsSettings tls = zx::CurrentTlsSettings();
  c->caBundle = zx::curl::VerifyPeer(e, tls);
  if (secure) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &CWinInetPostClient::OnSslContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this);
  }
  if (secure && !m_trusted.empty()) {
    // The pinned certificate stands in for the name check; a redirect would
    // leave the trusted server, so nothing is followed.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  }

  // The form head as the service expects it, and nothing more. curl writes
  // Content-Type and Content-Length itself from the body it sends, so a
  // redirect that turns the post into a GET sends neither (a length without
  // a body would keep the server waiting for it).
  curl_slist* list = nullptr;
  for (const char* line : {"Accept:", "Expect:"}) {
    curl_slist* grown = curl_slist_append(list, line);
    if (!grown) {
      curl_slist_free_all(list);
      return false;
    }
    list = grown;
  }
  c->headers.reset(list);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, m_postData.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_postData.size()));

  // A reply that announces more than we take fails before its body is read.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxWebXmlReplyBytes));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CWinInetPostClient::OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CWinInetPostClient::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &CWinInetPostClient::OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);

  std::lock_guard guard(m_handleGuard);
  m_curl = std::move(c);
  return true;
}

CURLcode CWinInetPostClient::OnSslContext(CURL*, void* context, void* self) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(context), &CWinInetPostClient::VerifyCertificate, self);
  return CURLE_OK;
}

int CWinInetPostClient::VerifyCertificate(x509_store_ctx_st* store, void* self) {
  auto* client = static_cast<CWinInetPostClient*>(self);
  client->m_presentedFingerprint.clear();
  client->m_presentedSubject.clear();
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (!leaf) return 0;
  unsigned char* der = nullptr;
  const int size = i2d_X509(leaf, &der);
  if (size <= 0) return 0;
  client->m_presentedFingerprint = CertificateFingerprint(der, static_cast<size_t>(size));
  OPENSSL_free(der);
  if (BIO* out = BIO_new(BIO_s_mem())) {
    if (X509_NAME_print_ex(out, X509_get_subject_name(leaf), 0, (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT) >= 0) {
      char* text = nullptr;
      const long length = BIO_get_mem_data(out, &text);
      if (text && length > 0) client->m_presentedSubject.assign(text, static_cast<size_t>(length));
    }
    BIO_free(out);
  }
  if (client->m_trusted.empty()) return X509_verify_cert(store);
  if (client->m_trusted.count(client->m_presentedFingerprint)) return 1;
  // Not the trusted one: it must verify as usual, its name included (the
  // name check is ours here, since the pinned one may bear another name).
  const std::string host = zx::WideToUtf8(client->m_server);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(store);
  if (!X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) && !X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0))
    return 0;
  return X509_verify_cert(store);
}

size_t CWinInetPostClient::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* client = static_cast<CWinInetPostClient*>(self);
  if (client->m_aborted) return 0;
  client->m_lastActivity = std::chrono::steady_clock::now();
  // Also for a reply that announced no length, or a false one: fewer bytes
  // taken than given fail the transfer.
  const size_t held = client->m_reply->size();
  if (held > kMaxWebXmlReplyBytes || size * count > kMaxWebXmlReplyBytes - held) return 0;
  client->m_reply->append(data, size * count);
  return size * count;
}

size_t CWinInetPostClient::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* client = static_cast<CWinInetPostClient*>(self);
  if (client->m_aborted) return 0;
  client->m_lastActivity = std::chrono::steady_clock::now();
  std::string_view line(data, size * count);
  if (client->m_headDone) return size * count;  // trailers
  if (line == "\r\n" || line == "\n") {
    // The empty line that ends a head: the final reply's, unless it is a 1xx
    // or a redirect that curl follows (any 3xx with a Location), after which
    // the time-out still guards the next exchange.
    long status = 0;
    curl_easy_getinfo(client->m_curl->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    const bool followed = client->m_scheme == 3 && client->m_location && status >= 300 && status < 400;
    client->m_location = false;
    if (status >= 200 && !followed) {
      client->m_headDone = true;
      if (client->m_headArrived && *client->m_headArrived) (*client->m_headArrived)();
    }
  } else if (line.size() > 9 && ::strncasecmp(line.data(), "Location:", 9) == 0) {
    line.remove_prefix(9);
    client->m_location = line.find_first_not_of(" \t\r\n") != std::string_view::npos;
  }
  return size * count;
}

int CWinInetPostClient::OnProgress(void* self, int64_t, int64_t now, int64_t, int64_t sent) {
  auto* client = static_cast<CWinInetPostClient*>(self);
  if (now != client->m_seenDown || sent != client->m_seenUp) {
    client->m_seenDown = now;
    client->m_seenUp = sent;
    client->m_lastActivity = std::chrono::steady_clock::now();
  }
  return client->m_aborted ? 1 : 0;
}

bool CWinInetPostClient::Send(std::string& reply, const std::function<void()>& headArrived) {
  if (!m_curl) return false;
  CURL* e = m_curl->easy.get();
  CURLM* m = m_curl->multi.get();
  m_reply = &reply;
  m_headArrived = &headArrived;
  m_headDone = false;
  m_location = false;
  m_lastActivity = std::chrono::steady_clock::now();
  if (curl_multi_add_handle(m, e) != CURLM_OK) return false;
  bool stalled = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK || m_aborted || !running) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_lastActivity + zx::Period(kStallTimeoutMs) - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      stalled = true;
      break;
    }
    curl_multi_poll(m, nullptr, 0, static_cast<int>(std::min<int64_t>(kPollMs, left.count())), nullptr);
  }
  CURLcode result = CURLE_FAILED_INIT;
  int pending = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &pending))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
  curl_multi_remove_handle(m, e);
  m_result = result;
  m_reply = nullptr;
  m_headArrived = nullptr;
  return result == CURLE_OK && !stalled && !m_aborted && m_headDone;
}

bool CWinInetPostClient::CertificateRefused() const {
  return m_scheme == 3 && !m_aborted && !m_presentedFingerprint.empty() &&
         (m_result == CURLE_PEER_FAILED_VERIFICATION || m_result == CURLE_SSL_ISSUER_ERROR);
}

std::string CertificateFingerprint(const unsigned char* der, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(der, size, digest, &length, EVP_sha256(), nullptr)) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    if (i) out += ':';
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

std::string CWinInetPostClient::ErrorText() const { return curl_easy_strerror(static_cast<CURLcode>(m_result)); }

void CWinInetPostClient::Abort() {
  m_aborted = true;
  std::lock_guard guard(m_handleGuard);
  if (m_curl && m_curl->multi) curl_multi_wakeup(m_curl->multi.get());
}

// ---- Watchdog ----

CWebRequestWatchdog::CWebRequestWatchdog(CWinInetPostClient* client, uint32_t timeoutMs)
    : m_done(zx::CreateEvent(L"", false, false)), m_client(client), m_timeout(timeoutMs) {}

CWebRequestWatchdog::~CWebRequestWatchdog() { Finish(); }

void CWebRequestWatchdog::Start() {
  if (m_timeout > 0) BeginThread(THREAD_PRIORITY_NORMAL);
}

void CWebRequestWatchdog::Disarm() { m_done->Set(); }

void CWebRequestWatchdog::Finish() {
  m_done->Set();
  EndThread();
}

void CWebRequestWatchdog::Run() {
  if (m_done->Wait(m_timeout) == zx::WAIT_TIMEOUT) {
    m_timedOut = 1;
    m_client->Abort();
  }
}

// ---- One post ----

namespace {

// Certificates the user trusted, by host and port, for this run only.
std::mutex g_trustedGuard;
std::map<std::string, std::set<std::string>>& TrustedCertificates() {
  static std::map<std::string, std::set<std::string>> trusted;
  return trusted;
}
std::string ServerKey(const std::wstring& server, int port) {
  return zx::WideToUtf8(server) + ":" + std::to_string(port == 0 ? 80 : port);
}
std::set<std::string> TrustedFor(const std::string& key) {
  std::lock_guard hold(g_trustedGuard);
  auto it = TrustedCertificates().find(key);
  return it == TrustedCertificates().end() ? std::set<std::string>() : it->second;
}

// MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2: a key pressed without reading
// the question must not trust a server.
constexpr uint32_t kYesNoWarningNoDefault = 0x4 | 0x30 | 0x100;

// Asks whether to send again after the server's certificate was refused,
// then whether to trust that certificate on that server for this run.
// False: do not send again. In the user's language.
bool AskAboutCertificate(const std::string& key, const CWinInetPostClient& client) {
  const bool zh = zx::ChineseUserLanguage();
  const std::wstring server = zx::Utf8ToWide(key);
  const std::wstring certificate =
      (zh ? L"证书 SHA-256 指纹：" : L"Certificate SHA-256 fingerprint: ") +
      zx::Utf8ToWide(client.PresentedFingerprint()) + (zh ? L"\n证书主题：" : L"\nCertificate subject: ") +
      zx::Utf8ToWide(client.PresentedSubject());
  const std::wstring caption = zh ? L"服务器证书" : L"Server certificate";
  zx::MessageBoxRequest again;
  again.caption = caption;
  // The transfer library's reason is English only: a Chinese question goes without it.
  again.text = zh ? L"服务器 " + server + L" 的证书未被接受。\n\n" + certificate + L"\n\n是否重新发送请求？"
                  : L"The certificate of the server " + server + L" was refused (" +
                        zx::Utf8ToWide(client.ErrorText()) + L").\n\n" + certificate +
                        L"\n\nSend the request again?";
  again.style = kYesNoWarningNoDefault;
  if (zx::ShowMessageBox(again) != zx::kIdYes) return false;
  zx::MessageBoxRequest trust;
  trust.caption = caption;
  trust.text = zh ? L"在程序结束前信任服务器 " + server + L" 的这个证书吗？\n\n" + certificate +
                        L"\n\n仅在您确认该指纹属于该服务器时才这样做。"
                  : L"Trust this certificate of the server " + server + L" until the program ends?\n\n" +
                        certificate + L"\n\nOnly do so when you know the fingerprint is the server's.";
  trust.style = kYesNoWarningNoDefault;
  if (zx::ShowMessageBox(trust) == zx::kIdYes) {
    std::lock_guard hold(g_trustedGuard);
    TrustedCertificates()[key].insert(client.PresentedFingerprint());
  }
  return true;
}

}  // namespace

int PostWebXml(const std::wstring& xml, const std::wstring& server, const std::wstring& objectPath, int port,
               int secure, uint32_t timeoutMs, std::wstring& reply) {
  reply.clear();
  const std::string key = ServerKey(server, port);
  for (;;) {
    CWinInetPostClient client;
    client.SetRequest(server, objectPath, port, secure);
    client.SetPostData(xml);
    client.SetTrustedCertificates(TrustedFor(key));
    if (!client.Open()) return 0;
    std::string bytes;
    bool ok, timedOut;
    {
      CWebRequestWatchdog watchdog(&client, timeoutMs);
      watchdog.Start();
      ok = client.Send(bytes, [&watchdog] { watchdog.Disarm(); });
      watchdog.Finish();
      timedOut = watchdog.TimedOut();
      // A time-out is a failure, also when it came just as the head arrived.
      ok = ok && !timedOut;
    }
    if (ok) {
      // One conversion of the whole reply: no character is split.
      reply = zx::Utf8ToWide(bytes);
      return 1;
    }
    if (timedOut || !client.CertificateRefused() || !AskAboutCertificate(key, client)) return 0;
  }
}

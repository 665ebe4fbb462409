// The transport of the web XML requests: one UTF-8 text posted to a web
// server as a form (HTTP/1.0, on libcurl), the whole reply read back as
// text, and a watchdog that ends a post that takes longer than its time-out.
// Internal to the library.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <curl/curl.h>

#include "platform/NamedEvent.h"
#include "util/MySimpleThread.h"

// ---- One post ----

// The longest reply a post takes, in bytes. Replies are short XML texts held
// whole in memory (and again as wide text): a longer one fails the post
// rather than being cut off or exhausting memory.
inline constexpr size_t kMaxWebXmlReplyBytes = size_t{8} << 20;

// Posts `xml` (up to its first zero character) to server:port (0: 80) at
// `objectPath`, over HTTPS when `secure` is exactly 1 (then redirects to
// HTTPS addresses are followed: 301, 302 and 303 as a GET without a body,
// 307 and 308 as the same post). `timeoutMs` bounds the exchange, redirects
// included, until the final reply's head has arrived (0: no bound beyond the
// connection's own). Returns 1 with the reply as text, whatever its HTTP
// status; 0 with an empty text when the server cannot be reached, a
// certificate does not verify, the time-out passes, the reply breaks off or
// it is longer than kMaxWebXmlReplyBytes.
// When the server's certificate is refused, the user is asked (a message box
// through the platform's dialog service, owned by no window, No the default)
// whether to send again, and then whether to trust that certificate, named by
// its SHA-256 fingerprint and subject, on that host and port until the
// program ends; the post is sent again as often as the user confirms. Another
// certificate on the same host and port is refused and asked about again.
// Without a dialog service that shows message boxes the answer is no.
int PostWebXml(const std::wstring& xml, const std::wstring& server, const std::wstring& objectPath, int port,
               int secure, uint32_t timeoutMs, std::wstring& reply);

// ---- The pieces ----

struct x509_store_ctx_st;

// A DER certificate's SHA-256 fingerprint as `openssl x509 -fingerprint
// -sha256` writes it: upper-case hexadecimal pairs joined by ':'.
std::string CertificateFingerprint(const unsigned char* der, size_t size);

// The client of one post, on the calling thread. Abort may come from any
// thread (the watchdog) and ends the exchange within milliseconds.
class CWinInetPostClient {
 public:
  CWinInetPostClient();
  ~CWinInetPostClient();
  CWinInetPostClient(const CWinInetPostClient&) = delete;
  CWinInetPostClient& operator=(const CWinInetPostClient&) = delete;

  void SetRequest(const std::wstring& server, const std::wstring& objectPath, int port, int secure);
  // Certificates the user trusted for this server (SHA-256 fingerprints as
  // CertificateFingerprint writes them), before Open. When there are any,
  // the server must present one of these and nothing else is accepted,
  // whatever signed it; its host name is not checked.
  void SetTrustedCertificates(std::set<std::string> fingerprints) { m_trusted = std::move(fingerprints); }
  // The UTF-8 form of the text, up to its first zero character.
  void SetPostData(const std::wstring& xml);
  // Prepares the connection; false when the server's name cannot be used or
  // nothing could be set up.
  bool Open();
  // Sends the post and reads the whole reply into `reply` (UTF-8 bytes).
  // `headArrived` runs once, when the reply's head is complete. False on any
  // failure, an abort or a reply longer than kMaxWebXmlReplyBytes included.
  bool Send(std::string& reply, const std::function<void()>& headArrived);
  // Ends the exchange from any thread; Send then fails.
  void Abort();

  int port() const { return m_port; }
  int scheme() const { return m_scheme; }
  // After a failed Send: the server's certificate was refused, and why.
  // The certificate is known only when the server presented one.
  bool CertificateRefused() const;
  std::string ErrorText() const;
  // The server certificate of the last handshake: its SHA-256 fingerprint
  // ("AB:01:…", upper-case hexadecimal pairs) and its subject ("CN = host").
  const std::string& PresentedFingerprint() const { return m_presentedFingerprint; }
  const std::string& PresentedSubject() const { return m_presentedSubject; }

 private:
  struct Curl;
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, int64_t, int64_t, int64_t, int64_t);
  static CURLcode OnSslContext(CURL* easy, void* context, void* self);
  static int VerifyCertificate(x509_store_ctx_st* store, void* self);

  std::unique_ptr<Curl> m_curl;  // session, connection and request
  std::wstring m_objectPath, m_server;
  std::string m_postData;
  int m_port = 0;
  int m_scheme = 2;  // 2 plain HTTP, 3 HTTPS
  std::set<std::string> m_trusted;  // pinned fingerprints; empty: the usual verification
  std::string m_presentedFingerprint, m_presentedSubject;
  int m_result = 0;  // the transfer's CURLcode

  std::mutex m_handleGuard;  // Abort against the handles going away
  std::atomic<bool> m_aborted{false};
  std::string* m_reply = nullptr;
  const std::function<void()>* m_headArrived = nullptr;
  bool m_headDone = false;
  bool m_location = false;  // the head being read has a Location
  std::chrono::steady_clock::time_point m_lastActivity;
  int64_t m_seenUp = 0, m_seenDown = 0;
};

// Ends a post that takes longer than its time-out: a thread that waits for
// the done signal and, when the time passes first, marks the post timed out
// and aborts its client. Owned by the thread that posts; the client must
// outlive it.
class CWebRequestWatchdog final : public CMySimpleThread {
 public:
  CWebRequestWatchdog(CWinInetPostClient* client, uint32_t timeoutMs);
  ~CWebRequestWatchdog();

  // Starts the thread (none for a time-out of 0).
  void Start();
  // Tells the thread the bounded part is over; any thread.
  void Disarm();
  // Disarms and waits for the thread to end.
  void Finish();
  // The time-out passed before Finish.
  bool TimedOut() const { return m_timedOut.load() != 0; }

 protected:
  void Run() override;

 private:
  std::shared_ptr<zx::Event> m_done;  // auto-reset
  CWinInetPostClient* m_client;
  std::atomic<int> m_timedOut{0};
  uint32_t m_timeout;
};

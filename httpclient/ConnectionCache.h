// Kept connections of the request engine: a curl share per scheme, host and
// port holds that server's open connections, TLS sessions and resolved
// names, so that requests in a row and the download manager's pieces reuse
// them instead of connecting and shaking hands for every request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

namespace webmule {

// One server's cache. Any thread may use it at once: curl takes its locks.
// A session holds it while its easy handle is attached, so the share is
// cleaned up (closing the idle connections) only after the last user let go.
class CConnectionCache {
 public:
  CConnectionCache();
  ~CConnectionCache();
  CConnectionCache(const CConnectionCache&) = delete;
  CConnectionCache& operator=(const CConnectionCache&) = delete;

  // Null when curl could not make the share.
  CURLSH* share() const { return share_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);

  std::recursive_mutex locks_[CURL_LOCK_DATA_LAST];
  CURLSH* share_ = nullptr;
};

// Connections kept per server; more are closed as they are given back.
inline constexpr long kKeptConnectionsPerServer = 16;

// The cache of that server, made on first use; null when none can be made.
// `trust` names the certificates that verify its connections where curl does
// not see them (empty: curl's own CA settings); other certificates get a
// cache of their own. Call after curl's global initialisation.
std::shared_ptr<CConnectionCache> ConnectionCacheFor(bool secure, const std::string& host, uint16_t port,
                                                     const std::string& trust = {});

// Forgets every cache: their idle connections close now, or when the last
// running request that uses one ends. Later requests start new caches.
void CloseConnectionCaches();

}  // namespace webmule

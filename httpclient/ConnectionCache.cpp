#include "ConnectionCache.h"

#include <cstdlib>
#include <list>
#include <utility>

namespace webmule {
namespace {

// Servers with a cache at once; the one used longest ago goes first.
constexpr size_t kMaxServers = 16;

struct Registry {
  std::mutex lock;
  std::list<std::pair<std::string, std::shared_ptr<CConnectionCache>>> caches;  // latest use first
};

// Never freed: a request still ending on another thread at exit may ask for it.
Registry& Caches() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

CConnectionCache::CConnectionCache() {
  share_ = curl_share_init();
  if (!share_) return;
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CConnectionCache::Lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CConnectionCache::Unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    if (curl_share_setopt(share_, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
      curl_share_cleanup(share_);
      share_ = nullptr;
      return;
    }
  }
}

CConnectionCache::~CConnectionCache() {
  if (share_) curl_share_cleanup(share_);
}

void CConnectionCache::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CConnectionCache*>(self)->locks_[data].lock();
}

void CConnectionCache::Unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CConnectionCache*>(self)->locks_[data].unlock();
}

std::shared_ptr<CConnectionCache> ConnectionCacheFor(bool secure, const std::string& host, uint16_t port,
                                                     const std::string& trust) {
  // Closing at the library's end (or the process's) must come before the
  // TLS library's own clean-up, which curl's initialisation registered
  // earlier: handlers run in reverse order.
  static const bool closedAtEnd = std::atexit(&CloseConnectionCaches) == 0;
  (void)closedAtEnd;

  std::string key = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port);
  if (!trust.empty()) key += " " + trust;
  Registry& r = Caches();
  std::shared_ptr<CConnectionCache> dropped;  // cleaned up outside the lock
  std::lock_guard guard(r.lock);
  for (auto it = r.caches.begin(); it != r.caches.end(); ++it) {
    if (it->first != key) continue;
    r.caches.splice(r.caches.begin(), r.caches, it);
    return it->second;
  }
  auto cache = std::make_shared<CConnectionCache>();
  if (!cache->share()) return nullptr;
  if (r.caches.size() >= kMaxServers) {
    dropped = std::move(r.caches.back().second);
    r.caches.pop_back();
  }
  r.caches.emplace_front(key, cache);
  return cache;
}

void CloseConnectionCaches() {
  Registry& r = Caches();
  std::list<std::pair<std::string, std::shared_ptr<CConnectionCache>>> closing;
  {
    std::lock_guard guard(r.lock);
    closing.swap(r.caches);
  }
}

}  // namespace webmule

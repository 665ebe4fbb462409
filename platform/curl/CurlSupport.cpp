/*
 * Prepares libcurl requests: initialises the library, checks host names, encodes request paths and
 * turns on certificate checks. The helpers are independent of each other, but GlobalInit should
 * succeed before a handle is created.
 */
#include "platform/curl/CurlSupport.h"

#include <algorithm>
#include <cctype>

#include "platform/Text.h"

namespace zx::curl {

bool GlobalInit() {
  // A function-local static, so concurrent first callers wait for one initialisation; a failure is
  // remembered, not retried.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

bool ValidHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    return std::all_of(host.begin() + 1, host.end() - 1,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
  }
  return std::all_of(host.begin(), host.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '-' || c == '.' || c == '_' || u >= 0x80;
  });
}

std::string RequestTarget(const std::wstring& path) {
  static const char hex[] = "0123456789ABCDEF";
  const std::string utf8 = WideToUtf8(path);
  std::string out;
  if (utf8.empty() || utf8.front() != '/') out.push_back('/');
  for (char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    // The path "a b#c" becomes "/a%20b%23c"; a non-ASCII character becomes one escape per UTF-8
    // byte.
    if (u <= 0x20 || u >= 0x7F || c == '#') {
      out.push_back('%');
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::shared_ptr<const std::string> VerifyPeer(CURL* easy, const TlsSettings& tls) {
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  auto bundle = CombinedCaBundle(tls);
  if (bundle) {
    // With NOCOPY curl keeps a pointer into the bundle's text, which is why the bundle is returned
    // to the caller.
    curl_blob blob{const_cast<char*>(bundle->data()), bundle->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }
  return bundle;
}

}  // namespace zx::curl

// What every libcurl user of the suite shares: handle ownership, one-time
// initialisation, the checks that keep outside text from changing what an
// address means, and certificate verification against our trust store.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/TlsSettings.h"

namespace zx::curl {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_global_init once per process; false when it failed.
bool GlobalInit();

// Host names are letters, digits, '-', '.', '_' (and non-ASCII for
// international names), or an IPv6 literal in brackets: nothing that could
// change what the rest of the URL means.
bool ValidHost(std::string_view host);

// The object path as it goes on the request line, with a leading '/': bytes
// that cannot stand there (controls, space, non-ASCII, '#') are
// percent-encoded; everything else, '%' included, is sent as written.
std::string RequestTarget(const std::wstring& path);

// Turns on verification of peer and host name, trusting the system store
// and the settings' extra CA. The returned bundle must outlive the transfer
// (curl reads it in place); null when only the system store is used.
std::shared_ptr<const std::string> VerifyPeer(CURL* easy, const TlsSettings& tls);

}  // namespace zx::curl

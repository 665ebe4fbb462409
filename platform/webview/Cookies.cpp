// The views' one cookie store, read without a running view. The browser
// engine keeps it as an SQLite file (table moz_cookies: name, value, host,
// path, expiry in seconds since 1970, isSecure); a running browser may hold
// it, so it is opened read-only and a reader waits out a writer's lock.
#include <ctime>

#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/sql/Sqlite.h"
#include "platform/webview/WebView.h"

namespace zx::webview {

namespace {

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

struct CookieTarget {
  bool secure = false;
  std::string host;  // lower case, no port
  std::string path;  // without query
};

// The host and path a request to `address` carries cookies for.
std::optional<CookieTarget> TargetOf(std::wstring_view address) {
  if (!IsWebAddress(address)) return std::nullopt;
  const std::string url = WideToUtf8(address);
  CookieTarget t;
  t.secure = url.size() > 5 && (url[4] == 's' || url[4] == 'S');
  const size_t start = url.find("://") + 3;
  const size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  if (authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    authority = authority.substr(1, close - 1);
  } else if (const size_t colon = authority.rfind(':'); colon != std::string::npos) {
    authority.resize(colon);
  }
  t.host = Lower(authority);
  t.path = end == std::string::npos || url[end] != '/' ? "/" : url.substr(end, url.find_first_of("?#", end) - end);
  return t;
}

// A cookie's domain: exactly the host, or with a leading dot the host and
// every name below it.
bool DomainMatches(const std::string& domain, const std::string& host) {
  if (domain.empty()) return false;
  if (domain[0] != '.') return domain == host;
  const std::string bare = domain.substr(1);
  if (host == bare) return true;
  return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0;
}

bool PathMatches(const std::string& cookiePath, const std::string& path) {
  if (cookiePath.empty() || path.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return path.size() == cookiePath.size() || cookiePath.back() == '/' || path[cookiePath.size()] == '/';
}

}  // namespace

std::filesystem::path WebDataFolder() { return KnownFolder(Folder::LocalAppData) / "Zentrix" / "WebView"; }

std::filesystem::path CookieStoreFile() { return WebDataFolder() / "cookies.sqlite"; }

std::optional<std::wstring> GetCookie(std::wstring_view address, std::wstring_view name) {
  const std::optional<CookieTarget> target = TargetOf(address);
  if (!target || name.empty()) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(CookieStoreFile(), ec)) return std::nullopt;
  sql::Connection db;
  if (db.OpenReadOnly(CookieStoreFile()) != sql::kOk) return std::nullopt;
  sql::Statement st;
  // The most specific path first, as a request would list them.
  if (db.Prepare("select value, host, path, isSecure from moz_cookies where name = ? and expiry > ? "
                 "order by length(path) desc, id",
                 st) != sql::kOk)
    return std::nullopt;
  st.BindText(0, WideToUtf8(name));
  st.BindInt(1, static_cast<int64_t>(std::time(nullptr)));
  for (int rc; (rc = st.Step()) == sql::kRow;) {
    if (st.ColumnInt(3) != 0 && !target->secure) continue;
    if (!DomainMatches(Lower(std::string(st.ColumnText(1))), target->host)) continue;
    if (!PathMatches(std::string(st.ColumnText(2)), target->path)) continue;
    return Utf8ToWide(st.ColumnText(0));
  }
  return std::nullopt;
}

}  // namespace zx::webview

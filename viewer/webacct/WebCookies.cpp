/*
 * Builds a reader for one site's cookies that gives an empty text for a missing one.
 */
#include "webacct/WebCookies.h"

#include "platform/webview/Cookies.h"

namespace webacct {

CookieReader SiteCookies(std::wstring site) {
  return [site = std::move(site)](const std::wstring& name) {
    return zx::webview::GetCookie(site + L"/", name).value_or(std::wstring());
  };
}

}  // namespace webacct

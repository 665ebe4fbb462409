// The account's cookies as the views' browser keeps them: a cookie reader
// over the one persistent store, for the service's site. Needs no running
// browser; a missing store or cookie reads as empty.
#pragma once

#include <string>

#include "webacct/WebAccount.h"
#include "webacct/WebAccountRules.h"

namespace webacct {

CookieReader SiteCookies(std::wstring site = kSiteRoot);

}  // namespace webacct

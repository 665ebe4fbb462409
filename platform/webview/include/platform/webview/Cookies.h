// The views' cookies read without a running view (library zxwebcookies).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zx::webview {

// The value of the cookie `name` that the views' store would send to
// `address` (host, path, secure only over https, not expired); nothing when
// there is none or the store cannot be read.
std::optional<std::wstring> GetCookie(std::wstring_view address, std::wstring_view name);

}  // namespace zx::webview

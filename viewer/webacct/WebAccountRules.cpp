/*
 * Holds the rules of the account page as functions without state: cutting texts, reading the
 * page's address, building the posted document, comparing origins, sizing the window and working
 * out the zoom. PageHost supplies both the start of the address and the trusted origin, so the two
 * agree. The window functions only calculate; the caller places and resizes the real window.
 */
#include "webacct/WebAccountRules.h"

#include <algorithm>
#include <cwctype>

#include "platform/Profile.h"
#include "platform/Text.h"

namespace webacct {

std::wstring CutField(std::wstring value) {
  if (value.size() > kFieldChars) value.resize(kFieldChars);
  return value;
}

std::string CutUtf8(std::string text, size_t bytes) {
  if (text.size() <= bytes) return text;
  // The byte at end is the first to go, and it exists because the text is longer than the limit.
  // With a three-byte character at 4 to 6 and a limit of 6, the cut moves back to 4 and drops the
  // character whole.
  size_t end = bytes;
  // Step back over continuation bytes so that no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

const wchar_t* PageSection(int mode) {
  if (mode == kModeLogin) return L"WebLoginPage";
  if (mode == kModeRegister) return L"WebRegisterPage";
  return L"";
}

std::wstring PageHost(const std::filesystem::path& settings, int mode) {
  wchar_t host[260] = {};
  zx::GetProfileString(settings, PageSection(mode), L"PODHOST", kSiteRoot, host, 260);
  return host;
}

// Host and path are looked up separately, each with its own default, so the settings can replace
// one and keep the other.
std::wstring PageAddress(const std::filesystem::path& settings, int mode) {
  wchar_t url[260] = {};
  zx::GetProfileString(settings, PageSection(mode), L"URL", kFeedbackPath, url, 260);
  return PageHost(settings, mode) + url;
}

// Works character by character, so the ampersands it writes are not escaped again. The apostrophe
// matters because FeedbackDocument puts its attributes in single quotes.
std::wstring XmlEscapeAttribute(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'\'': out += L"&apos;"; break;
      case L'"': out += L"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string FeedbackDocument(std::wstring_view version, std::wstring_view uiStyle, std::wstring_view userName,
                             std::wstring_view email) {
  std::wstring text = L"<?xml version='1.0' encoding='UTF-8' ?><Feedback><clientscreen retailercode='' version='";
  text += XmlEscapeAttribute(version);
  text += L"' uistyle='";
  text += XmlEscapeAttribute(uiStyle);
  text += L"' username='";
  text += XmlEscapeAttribute(userName);
  text += L"' email='";
  text += XmlEscapeAttribute(email);
  text += L"'/></Feedback>";
  std::string bytes = zx::WideToUtf8(text);
  bytes.push_back('\0');  // the service reads the document up to its terminator
  return bytes;
}

namespace {
struct Origin {
  std::wstring scheme, host;
  int port = 0;
  bool ok = false;
};

// Splits an address into scheme, host and port; ok stays false unless all three are usable. An @
// is refused because the text before it can look like the host.
Origin OriginOf(std::wstring_view url) {
  Origin o;
  const size_t colon = url.find(L"://");
  if (colon == std::wstring_view::npos) return o;
  o.scheme = zx::FoldCase(url.substr(0, colon));
  std::wstring_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of(L"/?#"));
  if (rest.empty() || rest.find(L'@') != std::wstring_view::npos) return o;
  std::wstring_view host = rest;
  // A scheme without a known default starts at 0 and passes only if the address names its port.
  int port = o.scheme == L"https" ? 443 : o.scheme == L"http" ? 80 : 0;
  const size_t close = rest.rfind(L']');
  const size_t portColon = rest.rfind(L':');
  // A bracketed IPv6 host has colons of its own, so only one after the closing bracket starts a
  // port.
  if (portColon != std::wstring_view::npos && (close == std::wstring_view::npos || portColon > close)) {
    host = rest.substr(0, portColon);
    std::wstring_view digits = rest.substr(portColon + 1);
    // Five digits reach 99999 at most, which fits an int before the range is checked.
    if (digits.empty() || digits.size() > 5) return o;
    port = 0;
    for (wchar_t c : digits) {
      if (c < L'0' || c > L'9') return o;
      port = port * 10 + (c - L'0');
    }
    if (port == 0 || port > 65535) return o;
  }
  if (host.empty() || port == 0) return o;
  o.host = zx::FoldCase(host);
  o.port = port;
  o.ok = true;
  return o;
}
}  // namespace

// An address that cannot be split matches nothing, not even itself. Default ports are filled in,
// so an https address matches the same one with port 443 written out.
bool IsSameOrigin(std::wstring_view document, std::wstring_view podHost) {
  const Origin a = OriginOf(document);
  const Origin b = OriginOf(podHost);
  return a.ok && b.ok && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

WindowBox PlaceLoginWindow(int screenWidth, int screenHeight, int workWidth, int workHeight, double storedWidth,
                           double storedHeight, int autoHideBar) {
  // The stored size counts only if both sides reach the minimum. A size too big for the screen
  // becomes the screen's, and on a screen no larger than the minimum the minimum wins, being
  // applied last.
  int w = kLoginMinWidth, h = kLoginMinHeight;
  if (storedWidth >= kLoginMinWidth && storedHeight >= kLoginMinHeight) {
    w = static_cast<int>(storedWidth);
    h = static_cast<int>(storedHeight);
  }
  if (w > screenWidth || h > screenHeight) {
    w = screenWidth;
    h = screenHeight;
  }
  if (screenWidth <= kLoginMinWidth || screenHeight <= kLoginMinHeight) {
    w = kLoginMinWidth;
    h = kLoginMinHeight;
  }
  // A bar that hides itself still keeps one pixel of its edge.
  if (autoHideBar == 1 || autoHideBar == 3) --workHeight;
  if (autoHideBar == 0 || autoHideBar == 2) --workWidth;
  return WindowBox{static_cast<int>((workWidth - w) * 0.5), static_cast<int>((workHeight - h) * 0.5), w, h};
}

// The minimum is applied last, so it wins over a smaller screen. Only the size is meant; the
// position is a plain 0.
WindowBox ResizeLoginWindow(int keptWidth, int keptHeight, int dx, int dy, int screenWidth, int screenHeight) {
  const int w = std::max(kLoginMinWidth, std::min(keptWidth + dx, screenWidth));
  const int h = std::max(kLoginMinHeight, std::min(keptHeight + dy, screenHeight));
  return WindowBox{0, 0, w, h};
}

// Values up to 50 and multiples of 25 pass unchanged. Between them, remainders 1 to 24 are spread
// from the number below: 101 gives 100 and 110 gives 109.375.
double IeZoomSnap(int percent) {
  if (percent <= 50 || percent % 25 == 0) return percent;
  return (percent % 25 - 1) / 24.0 + (percent - 1);
}

// Plain and full-width colons are taken out of the account word before it replaces the first %s; a
// format without one is kept as it is.
std::wstring LoadingText(std::wstring_view format, std::wstring_view account) {
  std::wstring name;
  for (wchar_t c : account)
    if (c != L':' && c != L'\uFF1A') name += c;
  std::wstring text(format);
  if (const size_t at = text.find(L"%s"); at != std::wstring::npos) text.replace(at, 2, name);
  return CutField(text);
}

}  // namespace webacct

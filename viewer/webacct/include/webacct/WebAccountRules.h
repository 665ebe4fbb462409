// The pure rules behind the print service's account pages in the viewer:
// the page address, the posted client document, the login window's
// placement and resize limits, which pages may call the program, and the
// zoom snap of the style background. No windows, no files written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace webacct {

// Every stored, read or decoded value lives in a 260-character field.
inline constexpr size_t kFieldChars = 259;
// A Base64 text of the e-mail or password lives in a 260-byte field, so at
// most 194 bytes of text encode within it.
inline constexpr size_t kEncodableBytes = 194;

// Page modes.
inline constexpr int kModeAfterLogout = 2;
inline constexpr int kModeLogin = 3;
inline constexpr int kModeRegister = 4;
inline constexpr int kModeLogout = 6;

// The product web site, where no settings name another one.
inline constexpr wchar_t kSiteRoot[] = L"https://www.craftory.com";
inline constexpr wchar_t kFeedbackPath[] = L"/ZenOnlinePrint/v4/userfeedback.aspx";

// Cuts a value to its field (never longer than kFieldChars characters).
std::wstring CutField(std::wstring value);
// Cuts UTF-8 text to at most `bytes` bytes without splitting a character.
std::string CutUtf8(std::string text, size_t bytes);

// ---- Page address and posted document ----

// The settings section that names the page of `mode`.
const wchar_t* PageSection(int mode);
// PODHOST + URL of the mode's section of the settings file `settings`.
std::wstring PageAddress(const std::filesystem::path& settings, int mode);
// PODHOST alone (the origin the page must come from).
std::wstring PageHost(const std::filesystem::path& settings, int mode);
// The text of an XML attribute value quoted with '.
std::wstring XmlEscapeAttribute(std::wstring_view text);
// The client document as posted: UTF-8 with its terminating NUL included.
std::string FeedbackDocument(std::wstring_view version, std::wstring_view uiStyle, std::wstring_view userName,
                             std::wstring_view email);

// The loading line: the first "%s" of `format` filled with `account` less
// every colon (":" and the full-width one); the format is text, never a
// printf format.
std::wstring LoadingText(std::wstring_view format, std::wstring_view account);

// ---- Which page may call the program ----

// True when `document` has the origin (scheme, host, port) of `podHost`.
bool IsSameOrigin(std::wstring_view document, std::wstring_view podHost);

// ---- The login window ----

struct WindowBox {
  int x = 0, y = 0, width = 0, height = 0;
};
inline constexpr int kLoginMinWidth = 800;
inline constexpr int kLoginMinHeight = 540;
// Task bar positions as the desktop reports them; -1 when the bar does not hide itself.
inline constexpr int kNoAutoHideBar = -1;
// Size and place of a new login window; only the work area's size enters,
// never its origin or a stored position.
WindowBox PlaceLoginWindow(int screenWidth, int screenHeight, int workWidth, int workHeight, double storedWidth,
                           double storedHeight, int autoHideBar);
// The size while the resize grip is dragged by (dx, dy) from (keptWidth, keptHeight).
WindowBox ResizeLoginWindow(int keptWidth, int keptHeight, int dx, int dy, int screenWidth, int screenHeight);

// ---- Zoom ----

// The zoom percent the page renders best at for `percent`.
double IeZoomSnap(int percent);

}  // namespace webacct

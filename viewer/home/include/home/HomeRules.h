// The rules of the home panel and of the hand-over to the sibling products
// that need no window: where a product's program is recorded, whether it can
// be started, which links may be opened, the host program's arguments and
// the recent-picture file it reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CPz4SettingsIni;

namespace home {

// The machine key that records a product's program, by product or page name
// (any case); null for a name no product answers to.
const wchar_t* ProductKey(std::wstring_view name);
// The program recorded under that key (value "AppName"); without a key or a
// value, the product this program folder itself carries (OwnProductPath);
// empty for a value of 260 characters or more.
std::wstring ProductPath(std::wstring_view name);
// The viewer's program folder is a complete installation: the viewer (and its
// browser page) is its "Vistelle", and the make-up page is that same program
// when "VistellePlug/Visagio" holds the make-up plug-in. Empty when the folder
// does not carry the product.
std::wstring OwnProductPath(std::wstring_view name, const std::filesystem::path& programFolder);
// The recorded path as a file of ours ('\' to '/', a ".exe" of a Windows
// writer dropped).
std::filesystem::path ProgramFile(std::wstring_view recorded);
// True only for an executable regular file: a folder, a missing file or one
// without execute permission cannot be started.
bool IsStartableProgram(const std::filesystem::path& program);

// The panel's links, section "HomePage" of the program settings.
inline constexpr wchar_t kHomeSection[] = L"HomePage";
inline constexpr wchar_t kKeyHostMissing[] = L"crfnotinstall";
inline constexpr wchar_t kKeyViewerMissing[] = L"vistellenotinstall";
inline constexpr wchar_t kKeyMicroBlog[] = L"officialmicroblog";
inline constexpr wchar_t kKeyHelp[] = L"defaulthelp";
inline constexpr wchar_t kKeyMore[] = L"defaultmore";
// The built-in address of one of the keys above; empty for another key.
const wchar_t* DefaultLink(std::wstring_view key);
// The key's value (260 characters at most) when it is a web address, else
// the key's default address and a debug line. A null settings object gives
// the default.
std::wstring LinkSetting(CPz4SettingsIni* settings, const wchar_t* key);

// "PicPath.xml" in the per-user data folder.
std::filesystem::path PicPathFile();
// Rewrites the file whole: root "PICTURESPATHS" with one "FilePath" holding
// the picture (empty text without one). False when it could not be written.
bool WritePicPathFile(const std::filesystem::path& file, const std::wstring& picture);
// The host program's arguments after the program itself, one element each.
std::vector<std::wstring> HostArguments(const std::filesystem::path& picPathFile);

// Where the panel's tip goes: its left at the anchor's left and its bottom at
// the anchor's top, both truncated and never negative.
struct TipSpot {
  int left = 0, top = 0;
};
TipSpot TipAboveAnchor(double anchorLeft, double anchorTop, double tipHeight);

// The engine gives every quick click its event: a second click on the same
// button within a second is refused, so a double-click starts one program.
class RepeatGuard {
 public:
  using Clock = std::function<uint32_t()>;
  // The window is the documented second, shortened with the other periods,
  // unless given.
  explicit RepeatGuard(Clock clock = nullptr, uint32_t windowMs = 0);
  // True when `button` may act now; remembers the time when it may.
  bool Allow(const void* button);

 private:
  Clock clock_;
  uint32_t windowMs_;
  const void* last_ = nullptr;
  uint32_t lastTick_ = 0;
};
inline constexpr uint32_t kRepeatWindowMs = 1000;

}  // namespace home

/*
 * Answers the questions the home panel asks before it acts: which program a product has, whether
 * it can run, and which address a link may open. A product name goes through ProductKey to the
 * registry, then to OwnProductPath when nothing is recorded; ProgramFile turns the text into a
 * path and IsStartableProgram has the last word. The functions keep no state between calls;
 * RepeatGuard alone does, and each owner has its own.
 */
#include "home/HomeRules.h"

#include <unistd.h>

#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/Module.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Clock.h"
#include "uilayer/SettingsIni.h"
#include "util/PZ4StrTool.h"
#include "util/PzPath.h"
#include "viewpage/ViewPageRules.h"

namespace home {

namespace {

constexpr size_t kValueChars = 260;
constexpr char kViewerProgram[] = "Vistelle";

struct ProductKeyEntry {
  const wchar_t* name;
  const wchar_t* key;
};
constexpr ProductKeyEntry kProductKeys[] = {
    {L"Craftory", L"SOFTWARE\\Zentrix\\Craftory 2.0\\"},
    {L"Vistelle", L"SOFTWARE\\Zentrix\\Craftory图片查看\\2.0\\"},
    {L"Folioview", L"SOFTWARE\\Zentrix\\Craftory图片查看\\2.0\\"},
    {L"Lustra", L"SOFTWARE\\Zentrix\\Craftory一键美容\\2.0\\"},
};

struct LinkDefault {
  const wchar_t* key;
  const wchar_t* address;
};
// LinkSetting returns these without a further check when it refuses a setting, so a key that has
// no row here would end up with an empty address.
constexpr LinkDefault kLinkDefaults[] = {
    {kKeyHostMissing, L"https://www.craftory.com/download.aspx"},
    {kKeyViewerMissing, L"https://www.craftory.com/picview.aspx"},
    {kKeyMicroBlog, L"https://www.craftory.com/microblog.aspx"},
    {kKeyHelp, L"https://www.craftory.com/help.aspx"},
    {kKeyMore, L"https://www.craftory.com/help.aspx"},
};

}  // namespace

const wchar_t* ProductKey(std::wstring_view name) {
  const std::wstring wanted(name);
  for (const ProductKeyEntry& e : kProductKeys)
    if (CPZ4StrTool::EqualI(wanted, e.name)) return e.key;
  return nullptr;
}

std::wstring OwnProductPath(std::wstring_view name, const std::filesystem::path& programFolder) {
  const std::wstring wanted(name);
  const bool viewer = CPZ4StrTool::EqualI(wanted, L"Vistelle") || CPZ4StrTool::EqualI(wanted, L"Folioview");
  const bool makeup = CPZ4StrTool::EqualI(wanted, L"Lustra");
  // "Craftory" is neither of the two, so without a recorded value it has no path and counts as not
  // installed.
  if (programFolder.empty() || (!viewer && !makeup)) return {};
  const std::filesystem::path program = programFolder / kViewerProgram;
  if (!IsStartableProgram(program)) return {};
  if (makeup) {
    const std::filesystem::path plugIn =
        programFolder / "VistellePlug" / "Visagio" / zx::ToPath(zx::LinuxModuleName(L"Visagio.dll"));
    // The error_code form reports a failed check as "not there" instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(plugIn, ec)) return {};
  }
  return zx::FromPath(program);
}

// Only a missing or empty value falls back to this folder's own program. An overlong one gives an
// empty path: 259 characters pass, 260 do not.
std::wstring ProductPath(std::wstring_view name) {
  const wchar_t* key = ProductKey(name);
  if (!key) return {};
  std::wstring value;
  if (zx::registry::ReadString(zx::registry::Hive::Machine, key, L"AppName", value) != zx::registry::Result::Ok ||
      value.empty())
    return OwnProductPath(name, zx::ProgramFolder());
  // The value's buffer holds 259 characters and the terminator.
  if (value.size() >= kValueChars) return {};
  return value;
}

std::filesystem::path ProgramFile(std::wstring_view recorded) {
  if (recorded.empty()) return {};
  return zx::ProgramPath(recorded);
}

bool IsStartableProgram(const std::filesystem::path& program) {
  if (program.empty()) return false;
  std::error_code ec;
  // Folders usually carry execute permission too, so access alone would accept one.
  if (!std::filesystem::is_regular_file(program, ec)) return false;
  return ::access(program.c_str(), X_OK) == 0;
}

// Compares exactly, case included, unlike ProductKey.
const wchar_t* DefaultLink(std::wstring_view key) {
  for (const LinkDefault& d : kLinkDefaults)
    if (key == d.key) return d.address;
  return L"";
}

std::wstring LinkSetting(CPz4SettingsIni* settings, const wchar_t* key) {
  const wchar_t* fallback = DefaultLink(key);
  std::wstring value = fallback;
  if (settings) {
    wchar_t buffer[kValueChars] = {};
    settings->ReadString(kHomeSection, key, fallback, buffer, static_cast<int32_t>(kValueChars));
    value = buffer;
  }
  // The settings file is anyone's to edit: only web pages are opened, never
  // a file or a program it names.
  if (zx::IsWebAddress(value)) return value;
  zx::DebugOutput(std::wstring(L"HomePage link is not a web address, using the default: ") + key);
  return fallback;
}

std::filesystem::path PicPathFile() { return zx::ToPath(CPzPath::GetPz4AppDataFolder()) / "PicPath.xml"; }

bool WritePicPathFile(const std::filesystem::path& file, const std::wstring& picture) {
  return viewpage::WritePictureListFile(zx::FromPath(file), {picture});
}

std::vector<std::wstring> HostArguments(const std::filesystem::path& picPathFile) {
  return {L"/m", L"90", L"/p", L"-1", L"-AssetFilePath", zx::FromPath(picPathFile)};
}

TipSpot TipAboveAnchor(double anchorLeft, double anchorTop, double tipHeight) {
  TipSpot spot;
  spot.left = std::max(0, static_cast<int>(anchorLeft));
  // Both numbers are truncated before the subtraction: 500.2 and 80.9 give 500 - 80 = 420, not
  // 419.
  spot.top = std::max(0, static_cast<int>(anchorTop) - static_cast<int>(tipHeight));
  return spot;
}

// A window of 0 stands for the default period. The scaled period is kept at 1 or more, because
// with 0 the comparison in Allow could never refuse a click.
RepeatGuard::RepeatGuard(Clock clock, uint32_t windowMs)
    : clock_(clock ? std::move(clock) : Clock(&zx::TickCount)),
      windowMs_(windowMs ? windowMs : static_cast<uint32_t>(std::max<int64_t>(1, zx::Period(kRepeatWindowMs).count()))) {}

// Only the last button allowed is remembered, so another button passes at once. A refused click
// does not renew the time: with a window of 1000, clicks at 0, 600 and 1200 are allowed, refused
// and allowed. The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to
// 0x100 is 512.
bool RepeatGuard::Allow(const void* button) {
  const uint32_t now = clock_();
  if (button == last_ && now - lastTick_ < windowMs_) return false;
  last_ = button;
  lastTick_ = now;
  return true;
}

}  // namespace home

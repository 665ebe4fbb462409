/*
 * Sends log lines to the debugger or to a file, or drops them, by one process-wide mode that
 * SetLogPath chooses. Mode and path are guarded by one mutex, and the file is opened anew for each
 * line, so no handle stays open in between. Until SetLogPath has run, logging is off.
 */
#include "core/PackLog.h"

#include <cstdarg>
#include <cwchar>
#include <mutex>
#include <string>

#include "platform/DebugOutput.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace bundlo {
namespace {

enum class Mode { Off, Debugger, File };

// The path is kept as 8-bit text of at most 259 bytes, as the log has always
// kept it; a longer one cannot be held and turns logging off.
constexpr size_t kMaxLogPathBytes = 259;
constexpr size_t kLineChars = 2048;

std::mutex g_mutex;
Mode g_mode = Mode::Off;
std::string g_path;

bool OpenForAppend(const std::string& path, zx::UniqueFd& fd) {
  return zx::Files().Open(path, O_WRONLY | O_APPEND | O_CREAT, 0644, fd) == 0;
}

// Called with the lock held.
void Append(std::string_view utf8) {
  zx::UniqueFd fd;
  if (!OpenForAppend(g_path, fd)) return;  // the line is lost, as it always was
  std::string line(utf8);
  line += '\n';
  zx::WriteAll(fd.get(), line);
}

void Write(std::wstring_view text) {
  if (text.empty()) return;
  std::lock_guard lock(g_mutex);
  if (g_mode == Mode::Debugger) {
    zx::DebugOutput(text);
  } else if (g_mode == Mode::File) {
    std::string bytes = zx::WideToAnsi(text);
    if (bytes.size() > kLineChars) bytes.resize(kLineChars);
    Append(bytes);
  }
}

}  // namespace

void SetLogOff() {
  std::lock_guard lock(g_mutex);
  g_mode = Mode::Off;
  g_path.clear();
}

void SetLogPath(const wchar_t* path) {
  SetLogOff();
  if (!path) return;
  if (path[0] == L'1') {
    std::lock_guard lock(g_mutex);
    g_mode = Mode::Debugger;
    return;
  }
  // The 1 is tested before the length, so that single character can pick the debugger; other texts
  // of up to four characters leave logging off.
  if (std::wcslen(path) <= 4) return;
  std::string bytes = zx::WideToAnsi(zx::PathFromStored(path));
  if (bytes.size() > kMaxLogPathBytes) return;
  zx::UniqueFd fd;
  // A trial open, which also creates the file; a path that cannot be opened leaves logging off.
  if (!OpenForAppend(bytes, fd)) return;
  std::lock_guard lock(g_mutex);
  g_path = std::move(bytes);
  g_mode = Mode::File;
}

bool IsLogOn() {
  std::lock_guard lock(g_mutex);
  return g_mode != Mode::Off;
}

void LogFormat(const wchar_t* format, ...) {
  if (!format || !IsLogOn()) return;
  wchar_t line[kLineChars];
  va_list args;
  va_start(args, format);
  const int n = std::vswprintf(line, kLineChars, format, args);
  va_end(args);
  // A text of 2048 characters or more does not fit with its terminator; vswprintf then returns a
  // negative number and the whole line is dropped, not cut.
  if (n <= 0) return;
  Write(std::wstring_view(line, static_cast<size_t>(n)));
}

void LogText(std::wstring_view text) { Write(text); }

void LogText(std::string_view utf8) {
  if (utf8.empty()) return;
  {
    // The inner scope ends before Write, which takes the same mutex and would otherwise block on
    // itself. In file mode the bytes go in as they came, without conversion or the 2048-byte cut.
    std::lock_guard lock(g_mutex);
    if (g_mode == Mode::File) {
      Append(utf8);
      return;
    }
  }
  Write(zx::AnsiToWide(utf8));
}

}  // namespace bundlo

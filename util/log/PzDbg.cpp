#include "util/PzDbg.h"

#include <fcntl.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "log/LogFormat.h"
#include "log/LogState.h"
#include "util/Pz4Lock.h"

namespace fs = std::filesystem;

namespace {

// Longest message, without its terminator.
constexpr size_t kMaxMessage = 2047;
// A log file above this size is emptied when it is set.
constexpr uintmax_t kMaxAppendSize = 0xA00000;

// Kept outside the lock so that an off output costs two loads.
std::atomic<bool> g_fileOpen{false};
std::atomic<int> g_switch{-1};  // -1 not looked up yet, else 0 or 1

// The log file and its lock; the file is closed when the library unloads.
struct DebugState {
  // Re-entrant, so that formatting an argument that prints itself does not block.
  CMyCri lock;
  zx::UniqueFd file;  // under the lock
  ~DebugState() { g_fileOpen = false; }
} g_state;

CRITICAL_SECTION* Lock() { return g_state.lock.GetCri(); }

bool OutputOn() {
  if (g_fileOpen.load(std::memory_order_acquire)) return true;
  int on = g_switch.load(std::memory_order_relaxed);
  if (on < 0) {
    // Two first callers may both look; they find the same.
    std::error_code ec;
    on = fs::exists(pz4::DebugSwitchPath(), ec) ? 1 : 0;
    g_switch.store(on, std::memory_order_relaxed);
  }
  return on == 1;
}

void CloseFileLocked() {
  g_state.file.Reset();
  g_fileOpen = false;
}

}  // namespace

namespace pz4 {

fs::path DebugSwitchPath() { return zx::KnownFolder(zx::Folder::Logs) / "zenpz.log"; }

void CloseDebugLogFile() {
  CLockCri lock(Lock());
  CloseFileLocked();
}

void ResetDebugOutput() {
  CloseDebugLogFile();
  g_switch = -1;
}

}  // namespace pz4

namespace PZDBG {

void SetLogFile(const wchar_t* path) {
  if (!path) return;
  const fs::path file = zx::ToPath(path);
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  if (ec) return;  // missing (or not a file): the current log file stays
  CLockCri lock(Lock());
  CloseFileLocked();
  const int flags = O_WRONLY | O_CREAT | (size <= kMaxAppendSize ? O_APPEND : O_TRUNC);
  zx::Files().Open(file, flags, 0666, g_state.file);
  g_fileOpen = static_cast<bool>(g_state.file);
}

void MyOutPutPrintW(const wchar_t* format, ...) {
  if (!OutputOn()) return;
  CLockCri lock(Lock());
  va_list args;
  va_start(args, format);
  const std::wstring message = pz4::FormatLogW(format, args, kMaxMessage);
  va_end(args);
  if (g_state.file) {
    const zx::SystemTime t = zx::LocalTime();
    pz4::AppendLogLine(g_state.file.get(),
                       pz4::PrintfLine("%d-%d-%d %d:%d:%d.%d\t%s", t.year, t.month, t.day, t.hour, t.minute,
                                       t.second, t.milliseconds, zx::WideToUtf8(message).c_str()));
  }
  zx::DebugOutput(message);
}

void MyOutPutPrintA(const char* format, ...) {
  if (!OutputOn()) return;
  CLockCri lock(Lock());
  va_list args;
  va_start(args, format);
  const std::string message = pz4::FormatLogA(format, args, kMaxMessage);
  va_end(args);
  if (g_state.file) {
    const zx::SystemTime t = zx::LocalTime();
    pz4::AppendLogLine(g_state.file.get(), pz4::PrintfLine("%d-%d-%d %d:%d:%d\t%s", t.year, t.month, t.day, t.hour,
                                                           t.minute, t.second, message.c_str()));
  }
  zx::DebugOutput(std::string_view(message));
}

// ---- Pair counters ----

void CheckPair() {}
void IncreasePair(const wchar_t*) {}
void DecreasePair(const wchar_t*) {}
void PrintStr(const std::wstring&) {}
void PrintLineStr(const std::wstring&) {}

CAutoPair::CAutoPair(const std::wstring&) {}
CAutoPair::~CAutoPair() = default;

// ---- Scope timer ----

CDbg3::CDbg3(const wchar_t* name, const wchar_t* extra) : m_name(name ? name : L""), m_extra(extra ? extra : L"") {
  if (OutputOn()) m_timer.Start();
}

CDbg3::~CDbg3() {
  if (!OutputOn()) return;
  const double used = m_timer.GetTime();
  if (!m_extra.empty())
    MyOutPutPrintW(L"%s used time %f  (%s)\n", m_name.c_str(), used, m_extra.c_str());
  else
    MyOutPutPrintW(L"used time %f\t 0x%x (%s)\n", used, unsigned(zx::CurrentThreadId()), m_name.c_str());
}

}  // namespace PZDBG

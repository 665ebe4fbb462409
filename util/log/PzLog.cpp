#include "util/PzLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "log/LogFormat.h"
#include "log/LogState.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxMessage = 1023;
constexpr size_t kMaxField = 259;

// Milliseconds between two counter readings; tick counts without a counter.
double Elapsed(int64_t frequency, int64_t start) {
  if (frequency) return double(zx::PerfCounter() - start) * 1000.0 / double(frequency);
  return double(uint32_t(zx::TickCount() - uint32_t(start)));
}

int64_t Now(int64_t frequency) { return frequency ? zx::PerfCounter() : int64_t(zx::TickCount()); }

// The open file and the stopwatch of plain lines. Lines are written whole
// under the lock, so that they never mix; it also keeps two threads from
// reopening the file at once.
struct FileLog {
  std::mutex mu;
  zx::UniqueFd file;
  int64_t frequency = zx::PerfFrequency();
  int64_t lastPlain = Now(zx::PerfFrequency());
};

// Made by the first line (at load, by the load line), so it goes after the
// unload line at unload.
FileLog& Log() {
  static FileLog log;
  return log;
}

bool OpenLocked(FileLog& log) {
  if (log.file) return true;
  const fs::path path = pz4::FileLogPath();
  constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND;
  // The folder is there on every start but the first: it is made only when
  // the open finds it missing.
  int rc = zx::Files().Open(path, kFlags, 0666, log.file);
  if (rc == ENOENT) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    rc = zx::Files().Open(path, kFlags, 0666, log.file);
  }
  return rc == 0;
}

// The source file's name after its last separator.
const char* BaseName(const char* path) {
  if (!path) return "";
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}

// `text` cut to the field size, copied with its terminator.
void CopyField(char (&field)[260], const std::string& text) {
  const std::string cut = pz4::CutUtf8(text, kMaxField);
  std::memcpy(field, cut.c_str(), cut.size() + 1);
}

std::string Narrow(const char* text) { return text ? std::string(text) : std::string(); }
std::string FromWide(const wchar_t* text) { return text ? zx::WideToAnsi(text) : std::string(); }

}  // namespace

namespace pz4 {

fs::path FileLogPath() { return zx::KnownFolder(zx::Folder::Logs) / "PZLog.log"; }

void OpenFileLog() {
  FileLog& log = Log();
  std::lock_guard lock(log.mu);
  OpenLocked(log);
  log.lastPlain = Now(log.frequency);
}

void CloseFileLog() {
  FileLog& log = Log();
  std::lock_guard lock(log.mu);
  log.file.Reset();
}

void WriteFileLogLine(const char* sourceFile, int line, const std::string& text, double elapsed) {
  FileLog& log = Log();
  std::lock_guard lock(log.mu);
  const char* marker = "***";
  if (elapsed < -0.05) {
    marker = "---";
    const int64_t now = Now(log.frequency);
    elapsed = log.frequency ? double(now - log.lastPlain) * 1000.0 / double(log.frequency)
                            : double(uint32_t(uint32_t(now) - uint32_t(log.lastPlain)));
    log.lastPlain = now;
  }
  const zx::SystemTime t = zx::LocalTime();
  if (!OpenLocked(log)) return;
  const pz4::FileLogFields fields{int(::getpid()), int(zx::CurrentThreadId()), BaseName(sourceFile), line, t.hour,
                                  t.minute, t.second, t.milliseconds, marker, elapsed, text.c_str()};
  pz4::AppendLogLine(log.file.get(), pz4::FileLogLine(fields));
}

}  // namespace pz4

// ---- Plain lines ----

void VarLog(const char* sourceFile, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = pz4::FormatLogA(format, args, kMaxMessage);
  va_end(args);
  pz4::WriteFileLogLine(sourceFile, line, message, -1);
}

void VarLog(const char* sourceFile, int line, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring message = pz4::FormatLogW(format, args, kMaxMessage);
  va_end(args);
  pz4::WriteFileLogLine(sourceFile, line, pz4::CutUtf8(zx::WideToAnsi(message), kMaxMessage), -1);
}

extern "C" void _WriteLog2File(const char* sourceFile, int line, const char* text) {
  pz4::WriteFileLogLine(sourceFile, line, Narrow(text), -1);
}

// ---- CPZLog ----

CPZLog::CPZLog(const char* sourceFile, int line, const char* name, const char* extra) {
  CopyField(m_szName, Narrow(name));
  CopyField(m_szExtra, Narrow(extra));
  Begin(sourceFile, line);
}

CPZLog::CPZLog(const char* sourceFile, int line, const wchar_t* name, const wchar_t* extra) {
  CopyField(m_szName, FromWide(name));
  CopyField(m_szExtra, FromWide(extra));
  Begin(sourceFile, line);
}

void CPZLog::Begin(const char* sourceFile, int line) {
  CopyField(m_szFile, Narrow(sourceFile));
  m_nLine = line;
  m_nFrequency = zx::PerfFrequency();
  m_nStart = Now(m_nFrequency);
}

CPZLog::~CPZLog() { OutputTimeCurrent(m_szFile, m_nLine, m_szExtra, 0); }

void CPZLog::OutputTimeCurrent(const char* sourceFile, int line, const char* extra, int restart) {
  std::string text = m_szName;
  if (extra && *extra) text += std::string(":") + extra;
  pz4::WriteFileLogLine(sourceFile, line, text, Elapsed(m_nFrequency, m_nStart));
  if (restart) m_nStart = Now(m_nFrequency);
}

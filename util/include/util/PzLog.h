// The file log "PZLog.log" in the log folder: one line per call with process
// and thread, the caller's source file and line, the time and a number of
// milliseconds. The library writes a line when it loads and when it unloads.
//
// A line reads
//   [  pid-tid   |source file (32 wide)           | line|hh:mm:ss:mmm***    elapsed] - text
// where "***" marks a timed line (a CPZLog scope, the load and unload lines)
// with its own elapsed milliseconds, and "---" a plain line (VarLog,
// _WriteLog2File) with the milliseconds since the previous plain line. The
// source file is shown by its name after the last '/' or '\'. A line that
// cannot be written (the file cannot be opened) is lost.
#pragma once

#include <cstdint>

#include "pz4dll_export.h"

// ---- Plain lines (any thread; formats as for PZDBG::MyOutPutPrintW/A) ----
// The message is cut to 1023 bytes.
PZ4DLL_EXPORT void VarLog(const char* sourceFile, int line, const char* format, ...);
// A wide format ("%s" takes a wide string); the message is cut to 1023 bytes of UTF-8.
PZ4DLL_EXPORT void VarLog(const char* sourceFile, int line, const wchar_t* format, ...);
extern "C" PZ4DLL_EXPORT void _WriteLog2File(const char* sourceFile, int line, const char* text);

// A timed scope: its destructor writes a line with its name, its extra text
// and the milliseconds since construction. Name, extra text and source file
// are kept cut to 259 bytes. Copies copy everything, the start included.
class PZ4DLL_EXPORT CPZLog {
 public:
  // `extra` may be null.
  CPZLog(const char* sourceFile, int line, const char* name, const char* extra);
  CPZLog(const char* sourceFile, int line, const wchar_t* name, const wchar_t* extra);
  ~CPZLog();
  CPZLog(const CPZLog&) = default;
  CPZLog& operator=(const CPZLog&) = default;

  // Writes a timed line "<name>:<extra>" (just the name for an empty extra)
  // with the milliseconds since the start; a non-zero `restart` starts again.
  void OutputTimeCurrent(const char* sourceFile, int line, const char* extra, int restart);

 private:
  void Begin(const char* sourceFile, int line);

  int64_t m_nFrequency = 0;
  int64_t m_nStart = 0;
  char m_szName[260] = {};
  char m_szExtra[260] = {};
  char m_szFile[260] = {};
  int m_nLine = 0;
};

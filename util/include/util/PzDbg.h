// The debug output: trace lines for the debugger and, once a log file is set,
// for that file. It is off unless the switch file "zenpz.log" exists in the
// log folder or SetLogFile opened a file, so that shipped programs pay one
// test of a kept flag per trace call.
//
// Formats are printf's, read as the callers have always written them: in a
// wide format "%s" and "%c" take wide arguments ("%hs", "%S" narrow ones); in
// a narrow format "%S" and "%ls" take wide ones. Narrow text is UTF-8; "%ld"
// and "%lu" are 32-bit numbers and "%I64d" a 64-bit one.
#pragma once

#include <string>

#include "util/TimeCount.h"
#include "pz4dll_export.h"

namespace PZDBG {

// ---- Log file ----
// Opens an existing file as the log file (the current one is closed): for
// appending while it holds at most 10 MiB, else emptied first. Nothing for
// null or a missing file.
PZ4DLL_EXPORT void SetLogFile(const wchar_t* path);

// ---- Trace lines (callers end their format with "\n") ----
// When the output is on: the message (at most 2047 characters) goes to the
// log file, when one is open, after the local time "y-m-d h:m:s.ms\t", and
// then alone to the debugger output. Any thread may call them.
PZ4DLL_EXPORT void MyOutPutPrintW(const wchar_t* format, ...);
// The same for narrow text (at most 2047 bytes); the time has no milliseconds.
PZ4DLL_EXPORT void MyOutPutPrintA(const char* format, ...);

// ---- Object pair counters (they count nothing) ----
PZ4DLL_EXPORT void CheckPair();
PZ4DLL_EXPORT void IncreasePair(const wchar_t* name);
PZ4DLL_EXPORT void DecreasePair(const wchar_t* name);
PZ4DLL_EXPORT void PrintStr(const std::wstring& text);
PZ4DLL_EXPORT void PrintLineStr(const std::wstring& text);

class PZ4DLL_EXPORT CAutoPair {
 public:
  explicit CAutoPair(const std::wstring& name);
  ~CAutoPair();
};

// Scope timer: while the output is on, prints at its end how long the scope
// took: "<name> used time <ms>  (<extra>)" or, without an extra text, "used
// time <ms>\t 0x<thread id> (<name>)". Used on one thread.
class PZ4DLL_EXPORT CDbg3 {
 public:
  CDbg3(const wchar_t* name, const wchar_t* extra = nullptr);
  ~CDbg3();
  CDbg3(const CDbg3&) = delete;
  CDbg3& operator=(const CDbg3&) = delete;

 private:
  CTimeCount m_timer;
  std::wstring m_name;
  std::wstring m_extra;
};

}  // namespace PZDBG

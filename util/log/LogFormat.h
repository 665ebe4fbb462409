// printf-style formatting for the two logs, with the conventions their
// callers write formats in: in a wide format "%s" and "%c" take wide
// arguments and "%hs", "%S" narrow ones; in a narrow format "%s" is narrow and
// "%ls", "%S" wide. Narrow text is UTF-8 both ways. "%ld", "%lu", "%lx" take
// 32-bit numbers (LONG, DWORD), "%I64d" a 64-bit one; "%n" writes nothing.
// Internal to the library.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace pz4 {

// The formatted text, cut to at most `maxChars` characters (wide) or bytes
// (narrow; never inside a UTF-8 sequence).
std::wstring FormatLogW(const wchar_t* format, va_list args, size_t maxChars);
std::string FormatLogA(const char* format, va_list args, size_t maxBytes);

// `text` cut to at most `maxBytes` bytes, never inside a UTF-8 sequence.
std::string CutUtf8(std::string text, size_t maxBytes);

// Plain printf (the C library's rules) into a string: the line layouts of the logs.
std::string PrintfLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A file-log line, byte for byte what printf makes of
// "[%6d-%06d|%-32.32s|%5d|%02d:%02d:%02d:%03d%3.3s%12.4lf] - %s\n" with these
// arguments, without printf: every process writes one as the library loads,
// and printf's first use (its code and its floating-point conversion) costs
// a process more than the rest of the line.
struct FileLogFields {
  int pid, tid;
  const char* source;
  int line, hour, minute, second, millisecond;
  const char* marker;
  double elapsed;
  const char* text;
};
std::string FileLogLine(const FileLogFields& f);

// Appends a whole line to a log file (through the file seam); false when it
// could not be written.
bool AppendLogLine(int fd, const std::string& line);

}  // namespace pz4

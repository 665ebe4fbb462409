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

// Appends a whole line to a log file (through the file seam); false when it
// could not be written.
bool AppendLogLine(int fd, const std::string& line);

}  // namespace pz4

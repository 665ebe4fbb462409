// The packer's own log. Its state is module-wide and lasts from one
// Export4UploadPrint to the next: off, the debugger output, or a file that
// every line is appended to. Lines written while the log is off are dropped.
#pragma once

#include <string_view>

namespace bundlo {

// Off for a null path, a path of four characters or fewer, a path whose
// UTF-8 form takes more than 259 bytes, and a file that cannot be opened
// for appending; the debugger output for a path beginning with "1"; else
// the file.
void SetLogPath(const wchar_t* path);
void SetLogOff();
bool IsLogOn();

// A formatted line (printf rules of the wide functions: "%ls" for a wide
// text). A line that comes out empty or longer than 2,047 characters is
// dropped.
void LogFormat(const wchar_t* format, ...);
// A text written as it stands (never read as a format); empty texts are skipped.
void LogText(std::wstring_view text);
void LogText(std::string_view utf8);

}  // namespace bundlo

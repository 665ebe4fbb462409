// Process-wide state of the two logs behind PZDBG and CPZLog: the library's
// load and unload open and close them, and tests start them afresh.
// Internal to the library.
#pragma once

#include <filesystem>
#include <string>

namespace pz4 {

// ---- Debug output ----
// The switch file and where it is looked for.
std::filesystem::path DebugSwitchPath();
// Closes the log file that SetLogFile opened, if any.
void CloseDebugLogFile();
// As at load: no log file, the switch not yet looked up.
void ResetDebugOutput();

// ---- File log ----
std::filesystem::path FileLogPath();
// Opens the file for appending (its folder is made) and starts the stopwatch
// of plain lines; a failure leaves it closed for the next line to retry.
void OpenFileLog();
void CloseFileLog();
// Writes one line. `elapsed` below -0.05 makes a plain line ("---" and the
// milliseconds since the previous plain line); otherwise a timed one ("***"
// and `elapsed`).
void WriteFileLogLine(const char* sourceFile, int line, const std::string& text, double elapsed);

}  // namespace pz4

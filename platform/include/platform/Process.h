// Starting other programs, handing files and addresses to the desktop, and
// looking at the programs that run.
//
// Programs are started with posix_spawn and an argument vector, never
// through a shell. Command lines written the Windows way are split here with
// the Windows rules, in one place. Tests replace every launch with a
// recorder (ScopedLaunchRecorder) and the process list with a table of their
// own (ScopedProcessTable).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zx {

// ---- Command lines ----

// Splits a command line as Windows programs see it. The program name runs
// to its closing quote or to the first blank, without escapes. Arguments are
// separated by blanks; quotes group; 2n backslashes and a quote give n
// backslashes and toggle quoting, 2n+1 backslashes and a quote give n
// backslashes and a literal quote; other backslashes are literal; "" inside
// quotes is a literal quote. Leading blanks are skipped (Windows would give
// an empty program name); an empty line gives no words.
std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);
// The argument quoted so that SplitCommandLine gives it back unchanged.
std::wstring QuoteArgument(std::wstring_view argument);
// The inverse of SplitCommandLine: the program in quotes when it holds a
// blank, the arguments through QuoteArgument.
std::wstring BuildCommandLine(const std::vector<std::wstring>& argv);

// A program path as stored by Windows-minded callers made ours: '\' becomes
// '/', and a ".exe" at the end is dropped ("Ordaxis\Ordova.exe" is the
// program "Ordaxis/Ordova") unless the path names an existing file as it
// stands: that file is the program. A bare name always drops it.
std::filesystem::path ProgramPath(std::wstring_view stored);

// ---- Started programs ----

// A started program that its starter may wait for. Move-only; owned by the
// thread that started it. Destroying it never stops the program: one that
// still runs is reaped in the background when it ends.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool valid() const { return pid_ >= 0; }
  // The process id; 0 for a launch that a recorder answered.
  int pid() const { return pid_; }
  // Waits up to `timeout` for the program to end. True when it has ended;
  // `exitCode` then holds its exit status (128 + the signal number when a
  // signal ended it). A recorded launch has ended at once with status 0.
  bool Wait(std::chrono::milliseconds timeout, int* exitCode = nullptr);
  // Waits without a limit.
  bool Wait(int* exitCode = nullptr);

 private:
  friend bool LaunchProgram(std::vector<std::wstring> argv, const std::filesystem::path& folder,
                            ChildProcess* child, const std::vector<int>& inherit);
  friend bool WatchProcessEnd(ChildProcess child, std::function<void(int exitCode)> onEnded);
  void Release();

  int pid_ = -1;
  int pidfd_ = -1;
  bool ended_ = false;
  int exitCode_ = 0;
};

// Starts argv[0] (through ProgramPath; a name without '/' is looked up in
// ProgramSearchPath) with the arguments, in `workingFolder` (empty: ours).
// The program gets our environment with PATH set to ProgramSearchPath, none
// of our open files besides standard input and output, default signal
// handling, and a session of its own, so that it outlives us. Returns false
// when it could not be started; does not wait.
bool StartProcess(const std::vector<std::wstring>& argv, const std::filesystem::path& workingFolder,
                  int* pid = nullptr);
bool StartProcess(const std::vector<std::wstring>& argv, const std::filesystem::path& workingFolder,
                  ChildProcess& child);

// As above, and the program gets the descriptors of `inherit` as its
// descriptors 3, 4, ... in that order: locks it must go on holding when we
// are gone. A recorder records such a launch like any other.
bool StartProcessKeeping(const std::vector<std::wstring>& argv, const std::filesystem::path& workingFolder,
                         const std::vector<int>& inherit, ChildProcess& child);

// Takes the program over and calls `onEnded` with its exit status (as
// Wait gives it) from the calling thread's message loop once it has ended,
// as a message of its own, so that it may open windows and run nested
// loops. Never waits. A program that has ended already (a recorded launch)
// reports in the same way. False, and no call, when the end cannot be
// watched; the program is then reaped in the background.
bool WatchProcessEnd(ChildProcess child, std::function<void(int exitCode)> onEnded);

// Splits the command line (SplitCommandLine) and starts it. As on Windows,
// an unquoted program path may hold blanks: the longest run of leading
// words that names an existing program file is the program (Windows tries
// the shortest first); when none does, the first word is.
bool StartProcessCommandLine(std::wstring_view commandLine, const std::filesystem::path& workingFolder,
                             int* pid = nullptr);
bool StartProcessCommandLine(std::wstring_view commandLine, const std::filesystem::path& workingFolder,
                             ChildProcess& child);

// ---- The program search path ----
// Our own copy of the program search path: the environment's PATH followed
// by the folders added here (an unset or empty PATH gives the folders alone).
// Started programs get it as their PATH and bare program names are looked up
// in it; our own environment is never changed, since other threads may be
// reading it. Both may be called from any thread.
void AddProgramSearchFolder(const std::filesystem::path& folder);
std::string ProgramSearchPath();

// ---- The desktop ----

// Opens a file, folder or address ("https://...", "mailto:...") with the
// user's preferred program: xdg-open. Does not wait for it.
bool ShellOpen(std::wstring_view fileOrAddress);
// The same, telling of a failure: `onNotOpened` runs (from the calling
// thread's message loop, or at once when the opener cannot start) when no
// program took the file or address, as where no web browser is installed.
bool ShellOpen(std::wstring_view fileOrAddress, std::function<void()> onNotOpened);

// The web-address check for every address a link or a tip opens that came
// from a settings file or a server: "http://" or "https://" (either case), a
// host after it, and no blank or control character anywhere. Anything else
// (a file, a program, "javascript:", nothing) is not a web address.
bool IsWebAddress(std::wstring_view address);
// Opens `address` through ShellOpen when it is a web address, else the
// built-in `fallback` when that is one; false, and nothing opened, otherwise.
// Never starts a program, whatever the address names.
bool OpenWebAddress(std::wstring_view address, std::wstring_view fallback = {});

// The shell's "open" with parameters: a program file (ProgramPath, or a name
// found in ProgramSearchPath) is started with the parameters split as a command line's
// arguments, in `workingFolder`; anything else goes to ShellOpen and the
// parameters are not used.
bool ShellRun(std::wstring_view file, std::wstring_view parameters,
              const std::filesystem::path& workingFolder);
bool ShellRun(std::wstring_view file, std::wstring_view parameters,
              const std::filesystem::path& workingFolder, ChildProcess& child);

// Opens the user's mail composer with the files attached (xdg-email) and
// waits until xdg-email returns. True when it reported success.
bool SendMailWithAttachments(const std::vector<std::filesystem::path>& files, std::wstring_view subject,
                             std::wstring_view body);

// ---- Recording launches (tests) ----

struct Launch {
  std::vector<std::wstring> argv;  // argv[0] as it would be run ("xdg-open" for ShellOpen)
  std::filesystem::path workingFolder;
};

// While one exists, nothing is started in this process: every launch from
// any thread is recorded and answered by `answer` (all succeed without one).
// A recorded launch that a caller waits for has ended with status 0.
// Recorders nest; the newest one answers.
class ScopedLaunchRecorder {
 public:
  using Answer = std::function<bool(const Launch&)>;
  explicit ScopedLaunchRecorder(Answer answer = nullptr);
  ~ScopedLaunchRecorder();
  ScopedLaunchRecorder(const ScopedLaunchRecorder&) = delete;
  ScopedLaunchRecorder& operator=(const ScopedLaunchRecorder&) = delete;

  std::vector<Launch> launches() const;

 private:
  friend bool LaunchProgram(std::vector<std::wstring> argv, const std::filesystem::path& folder,
                            ChildProcess* child, const std::vector<int>& inherit);
  Answer answer_;
  std::vector<Launch> launches_;
  ScopedLaunchRecorder* previous_;
};

// ---- Running programs ----

struct ProcessEntry {
  int pid = 0;
  std::filesystem::path program;  // full path of its executable
};

int CurrentProcessId();
// The processes whose executable we can see (other users' are left out).
std::vector<ProcessEntry> ListProcesses();
// Processes running `program`: a path (either slash, ".exe" dropped) is
// compared with the executable's full path, a bare name with its file name;
// both without regard to case, as Windows compares them.
std::vector<int> FindProcesses(std::wstring_view program);
bool IsProcessRunning(std::wstring_view program);
// Ends the process at once (SIGKILL). False for pid <= 0 or when it failed.
// A program we started is signalled only while it runs: once it has ended
// the call is false, also after its number has gone to another process.
bool EndProcess(int pid);

// While one exists, ListProcesses answers with `entries`, and EndProcess
// removes an entry instead of signalling anything. Tables nest.
class ScopedProcessTable {
 public:
  explicit ScopedProcessTable(std::vector<ProcessEntry> entries);
  ~ScopedProcessTable();
  ScopedProcessTable(const ScopedProcessTable&) = delete;
  ScopedProcessTable& operator=(const ScopedProcessTable&) = delete;

  // The pids that EndProcess ended, in order.
  std::vector<int> ended() const;

 private:
  friend std::vector<ProcessEntry> ListProcesses();
  friend bool EndProcess(int pid);
  std::vector<ProcessEntry> entries_;
  std::vector<int> ended_;
  ScopedProcessTable* previous_;
};

}  // namespace zx

#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"

extern char** environ;

namespace fs = std::filesystem;

namespace zx {
namespace {

constexpr size_t npos = std::wstring_view::npos;

bool IsSeparator(wchar_t c) { return c == L' ' || c == L'\t'; }

void SkipBlanks(std::wstring_view s, size_t& i) {
  while (i < s.size() && IsSeparator(s[i])) ++i;
}

// The program name: to the closing quote or the first blank, no escapes.
std::wstring ReadProgram(std::wstring_view s, size_t& i) {
  std::wstring out;
  if (i < s.size() && s[i] == L'"') {
    const size_t close = s.find(L'"', i + 1);
    const size_t end = close == npos ? s.size() : close;
    out = s.substr(i + 1, end - i - 1);
    i = close == npos ? s.size() : close + 1;
  } else {
    while (i < s.size() && !IsSeparator(s[i])) out.push_back(s[i++]);
  }
  return out;
}

void ReadArguments(std::wstring_view s, size_t i, std::vector<std::wstring>& out) {
  for (;;) {
    SkipBlanks(s, i);
    if (i >= s.size()) return;
    std::wstring arg;
    bool quoted = false;
    while (i < s.size() && (quoted || !IsSeparator(s[i]))) {
      const wchar_t c = s[i];
      if (c == L'\\') {
        size_t n = 0;
        while (i < s.size() && s[i] == L'\\') ++n, ++i;
        if (i < s.size() && s[i] == L'"') {
          arg.append(n / 2, L'\\');
          if (n % 2) {
            arg.push_back(L'"');
            ++i;
          }
        } else {
          arg.append(n, L'\\');
        }
      } else if (c == L'"') {
        if (quoted && i + 1 < s.size() && s[i + 1] == L'"') {
          arg.push_back(L'"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.push_back(c);
        ++i;
      }
    }
    out.push_back(std::move(arg));
  }
}

std::vector<std::wstring> SplitArguments(std::wstring_view s) {
  std::vector<std::wstring> out;
  ReadArguments(s, 0, out);
  return out;
}

bool EndsWithNoCase(std::wstring_view s, std::wstring_view suffix) {
  return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// "https:", "mailto:" and the like; a drive letter ("C:") is not a scheme.
bool IsAddress(std::wstring_view s) {
  size_t i = 0;
  auto alpha = [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); };
  while (i < s.size() && (alpha(s[i]) || (i > 0 && ((s[i] >= L'0' && s[i] <= L'9') || s[i] == L'+' ||
                                                     s[i] == L'-' || s[i] == L'.'))))
    ++i;
  return i >= 2 && i < s.size() && s[i] == L':';
}

bool IsProgramFile(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// ---- The program search path ----

// Folders added to the search path. The process environment is never
// written: setenv while another thread reads the environment is undefined.
struct AddedFolders {
  std::mutex mu;
  std::string joined;  // ':'-separated, empty when none
};

AddedFolders& Added() {
  static auto* added = new AddedFolders;  // used by threads ending after main
  return *added;
}

// Where a bare program name is looked for; empty entries (the current
// folder) are skipped.
std::string SearchPathForLookUp() {
  std::string path = ProgramSearchPath();
  return path.empty() ? "/usr/local/bin:/usr/bin:/bin" : path;
}

// The program file a bare name stands for, or empty.
fs::path FindInSearchPath(const fs::path& name) {
  const std::string path = SearchPathForLookUp();
  std::string_view dirs = path;
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && IsProgramFile(fs::path(dir) / name)) return fs::path(dir) / name;
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return {};
}

bool Runnable(const fs::path& program) {
  return program.native().find('/') == std::string::npos ? !FindInSearchPath(program).empty()
                                                         : IsProgramFile(program);
}

// Our environment for a started program: PATH replaced by the search path
// when folders were added. `storage` owns the replaced entry.
std::vector<char*> ChildEnvironment(std::string& storage) {
  std::vector<char*> env;
  {
    std::lock_guard lock(Added().mu);
    if (Added().joined.empty()) return env;  // empty: pass environ as it is
  }
  storage = "PATH=" + ProgramSearchPath();
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PATH=", 5) != 0) env.push_back(*e);
  env.push_back(storage.data());
  env.push_back(nullptr);
  return env;
}

// ---- Reaping ----

int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Every child we started, and whether it has been reaped. An unreaped child
// keeps its number (as a zombie once it has ended), so while the entry says
// "not reaped" the number is still our child's; reaping happens only under
// the lock. Entries stay for the rest of our life (a few bytes each): a
// finished child's number may go to another process, and ending our child
// then must not signal that one. A later child with the same number takes
// the entry over.
struct ChildTable {
  std::mutex mu;
  std::unordered_map<int, bool> reaped;
};

ChildTable& Children() {
  static auto* table = new ChildTable;  // used by reapers ending after main
  return *table;
}

void AddChild(int pid) {
  ChildTable& t = Children();
  std::lock_guard lock(t.mu);
  t.reaped[pid] = false;
}

// Reaps our child when it has ended: 1 (with its status), 0 while it runs,
// -1 when it cannot be waited for (then it counts as reaped).
int TryReap(int pid, int* exitCode) {
  ChildTable& t = Children();
  std::lock_guard lock(t.mu);
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return 0;
  t.reaped[pid] = true;
  if (r != pid) return -1;
  if (exitCode) *exitCode = ExitStatus(status);
  return 1;
}

// A child nobody waits for is still collected when it ends, so that it does
// not linger as a zombie for the rest of our life. It waits for the end
// without reaping, then reaps under the table's lock.
void ReapInBackground(int pid) {
  try {
    std::thread([pid] {
      siginfo_t info{};
      while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      TryReap(pid, nullptr);
    }).detach();
  } catch (...) {
    // No thread to spare: the child stays a zombie until we end.
  }
}

// True when our child `pid` has ended, reaped or not.
bool ChildEnded(int pid) {
  siginfo_t info{};
  info.si_pid = 0;
  int r;
  do r = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  while (r < 0 && errno == EINTR);
  return r < 0 || info.si_pid == pid;
}

// ---- Test seams ----

std::mutex& SeamMutex() {
  static std::mutex m;
  return m;
}
ScopedLaunchRecorder* g_recorder = nullptr;
ScopedProcessTable* g_table = nullptr;

std::wstring DesktopArgument(std::wstring_view fileOrAddress) {
  if (IsAddress(fileOrAddress)) return std::wstring(fileOrAddress);
  std::wstring file = PathFromStored(fileOrAddress);
  // Not to be mistaken for an option of the opener.
  if (!file.empty() && file.front() == L'-') file.insert(0, L"./");
  return file;
}

}  // namespace

// ---- Command lines ----

std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine) {
  std::vector<std::wstring> out;
  size_t i = 0;
  SkipBlanks(commandLine, i);
  if (i >= commandLine.size()) return out;
  out.push_back(ReadProgram(commandLine, i));
  ReadArguments(commandLine, i, out);
  return out;
}

std::wstring QuoteArgument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == npos) return std::wstring(argument);
  std::wstring out = L"\"";
  for (size_t i = 0; i < argument.size();) {
    size_t n = 0;
    while (i < argument.size() && argument[i] == L'\\') ++n, ++i;
    if (i == argument.size()) {
      out.append(2 * n, L'\\');  // the closing quote follows
    } else if (argument[i] == L'"') {
      out.append(2 * n + 1, L'\\');
      out.push_back(L'"');
      ++i;
    } else {
      out.append(n, L'\\');
      out.push_back(argument[i++]);
    }
  }
  out.push_back(L'"');
  return out;
}

std::wstring BuildCommandLine(const std::vector<std::wstring>& argv) {
  std::wstring out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i == 0) {
      const bool quote = argv[0].empty() || argv[0].find_first_of(L" \t") != npos;
      out = quote ? L"\"" + argv[0] + L"\"" : argv[0];
    } else {
      out += L' ';
      out += QuoteArgument(argv[i]);
    }
  }
  return out;
}

fs::path ProgramPath(std::wstring_view stored) {
  std::wstring text = PathFromStored(stored);
  if (text.size() > 4 && EndsWithNoCase(text, L".exe") && text[text.size() - 5] != L'/') {
    // A file that exists under that very name (a downloaded package) is
    // that file; only our own programs named the Windows way lose ".exe".
    std::error_code ec;
    if (text.find(L'/') == std::wstring::npos || !fs::is_regular_file(ToPath(text), ec)) text.resize(text.size() - 4);
  }
  return ToPath(text);
}

// ---- ChildProcess ----

ChildProcess::~ChildProcess() { Release(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    ended_ = other.ended_;
    exitCode_ = other.exitCode_;
    other.pid_ = -1;
    other.pidfd_ = -1;
    other.ended_ = false;
  }
  return *this;
}

void ChildProcess::Release() {
  if (pid_ > 0 && !ended_) ReapInBackground(pid_);
  if (pidfd_ >= 0) ::close(pidfd_);
  pid_ = -1;
  pidfd_ = -1;
  ended_ = false;
}

bool ChildProcess::Wait(std::chrono::milliseconds timeout, int* exitCode) {
  if (pid_ < 0) return false;
  if (!ended_) {
    const bool forever = timeout.count() < 0;
    const auto deadline = std::chrono::steady_clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
    for (;;) {
      const int r = TryReap(pid_, &exitCode_);
      if (r > 0) {
        ended_ = true;
        break;
      }
      if (r < 0) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!forever && left.count() <= 0) return false;
      if (pidfd_ >= 0) {
        // Readable once the child has ended.
        pollfd p{pidfd_, POLLIN, 0};
        ::poll(&p, 1, forever ? -1 : static_cast<int>(left.count()) + 1);
      } else {
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
      }
    }
  }
  if (exitCode) *exitCode = exitCode_;
  return true;
}

bool ChildProcess::Wait(int* exitCode) { return Wait(std::chrono::milliseconds(-1), exitCode); }

namespace {

// Hands the status to the loop as a one-time thread timer: the watch that
// saw the end runs inside the loop's wait, where no window should open.
bool ReportEnd(std::function<void(int)> onEnded, int exitCode) {
  return SetTimer(nullptr, 0, 0, [onEnded = std::move(onEnded), exitCode](Hwnd, uint32_t, uintptr_t id, uint32_t) {
           KillTimer(nullptr, id);
           onEnded(exitCode);
         }) != 0;
}

}  // namespace

bool WatchProcessEnd(ChildProcess child, std::function<void(int exitCode)> onEnded) {
  if (!child.valid() || !onEnded) return false;
  int exitCode = 0;
  if (child.Wait(std::chrono::milliseconds(0), &exitCode)) return ReportEnd(std::move(onEnded), exitCode);
  const int fd = child.pidfd_;
  if (fd < 0) return false;
  // The watch owns the child, and with it the descriptor it watches.
  auto held = std::make_shared<ChildProcess>(std::move(child));
  return WatchDescriptor(fd, [held, fd, onEnded = std::move(onEnded)] {
    // Also called before every wait of the loop: only a readable pidfd
    // tells of the end. Reaped elsewhere, the status is unknown (-1); the
    // watch goes all the same, or the loop would spin on it.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    int status = -1;
    if (!held->Wait(std::chrono::milliseconds(0), &status)) status = -1;
    auto report = onEnded;
    UnwatchDescriptor(fd);
    ReportEnd(std::move(report), status);
  });
}

// ---- Starting ----

// The one place where programs start (or a recorder takes the launch).
bool LaunchProgram(std::vector<std::wstring> argv, const fs::path& folder, ChildProcess* child,
                   const std::vector<int>& inherit) {
  if (argv.empty() || argv[0].empty()) return false;
  const fs::path program = ProgramPath(argv[0]);
  argv[0] = FromPath(program);

  {
    std::unique_lock lock(SeamMutex());
    if (ScopedLaunchRecorder* recorder = g_recorder) {
      Launch launch{argv, folder};
      recorder->launches_.push_back(launch);
      ScopedLaunchRecorder::Answer answer = recorder->answer_;
      lock.unlock();
      const bool ok = answer ? answer(launch) : true;
      if (ok && child) {
        *child = ChildProcess();
        child->pid_ = 0;
        child->ended_ = true;
      }
      return ok;
    }
  }

  std::vector<std::string> args;
  for (const auto& a : argv) args.push_back(WideToUtf8(a));
  // posix_spawn changes folder before exec: a relative program path is
  // ours, not the new folder's.
  if (args[0].find('/') != std::string::npos && args[0][0] != '/') {
    std::error_code ec;
    args[0] = (fs::current_path(ec) / args[0]).string();
  }
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Handed descriptors go through copies above the targets, so that a
  // descriptor already at its target number is handed all the same.
  std::vector<UniqueFd> copies;
  for (size_t i = 0; i < inherit.size(); ++i) {
    copies.emplace_back(::fcntl(inherit[i], F_DUPFD_CLOEXEC, static_cast<int>(3 + inherit.size())));
    if (!copies.back()) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      return false;
    }
  }
  for (size_t i = 0; i < copies.size(); ++i)
    posix_spawn_file_actions_adddup2(&actions, copies[i].get(), static_cast<int>(3 + i));
  posix_spawn_file_actions_addclosefrom_np(&actions, static_cast<int>(3 + inherit.size()));
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  // A bare name is looked up in our search path, not in the environment's.
  fs::path file = args[0];
  if (args[0].find('/') == std::string::npos) file = FindInSearchPath(args[0]);
  std::string pathEntry;
  std::vector<char*> env = ChildEnvironment(pathEntry);
  pid_t pid = -1;
  const int rc = file.empty() ? ENOENT
                              : ::posix_spawn(&pid, file.c_str(), &actions, &attr, cargs.data(),
                                              env.empty() ? environ : env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  AddChild(pid);
  if (child) {
    *child = ChildProcess();
    child->pid_ = pid;
    child->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  } else {
    ReapInBackground(pid);
  }
  return true;
}

namespace {

bool RunCommandLine(std::wstring_view commandLine, const fs::path& folder, ChildProcess* child) {
  std::vector<std::wstring> argv = SplitCommandLine(commandLine);
  if (argv.empty()) return false;
  size_t i = 0;
  SkipBlanks(commandLine, i);
  const std::wstring_view line = commandLine.substr(i);
  if (line.front() != L'"' && line.find_first_of(L" \t") != npos) {
    // An unquoted path may hold blanks. The longest run of words that names a
    // program file wins; Windows tries the shortest first, which lets a
    // planted "/opt/My" stand in for "/opt/My Programs/x". Without any match
    // the first word is the program.
    std::vector<size_t> ends{line.size()};
    for (size_t p = line.size(); p-- > 0;)
      if (IsSeparator(line[p])) ends.push_back(p);
    for (size_t end : ends) {
      const std::wstring_view candidate = line.substr(0, end);
      if (candidate.empty() || IsSeparator(candidate.back()) || candidate.find(L'"') != npos ||
          candidate.find_first_of(L" \t") == npos)
        continue;
      if (IsProgramFile(ProgramPath(candidate))) {
        argv = SplitArguments(line.substr(end));
        argv.insert(argv.begin(), std::wstring(candidate));
        break;
      }
    }
  }
  return LaunchProgram(std::move(argv), folder, child, {});
}

}  // namespace

bool StartProcess(const std::vector<std::wstring>& argv, const fs::path& workingFolder, int* pid) {
  ChildProcess child;
  if (!LaunchProgram(argv, workingFolder, &child, {})) return false;
  if (pid) *pid = child.pid();
  return true;  // `child` hands the program to the background reaper
}

bool StartProcess(const std::vector<std::wstring>& argv, const fs::path& workingFolder, ChildProcess& child) {
  return LaunchProgram(argv, workingFolder, &child, {});
}

bool StartProcessKeeping(const std::vector<std::wstring>& argv, const fs::path& workingFolder,
                         const std::vector<int>& inherit, ChildProcess& child) {
  return LaunchProgram(argv, workingFolder, &child, inherit);
}

bool StartProcessCommandLine(std::wstring_view commandLine, const fs::path& workingFolder, int* pid) {
  ChildProcess child;
  if (!RunCommandLine(commandLine, workingFolder, &child)) return false;
  if (pid) *pid = child.pid();
  return true;
}

bool StartProcessCommandLine(std::wstring_view commandLine, const fs::path& workingFolder,
                             ChildProcess& child) {
  return RunCommandLine(commandLine, workingFolder, &child);
}

// ---- The desktop ----

bool ShellOpen(std::wstring_view fileOrAddress) {
  if (fileOrAddress.empty()) return false;
  return LaunchProgram({L"xdg-open", DesktopArgument(fileOrAddress)}, {}, nullptr, {});
}

bool ShellOpen(std::wstring_view fileOrAddress, std::function<void()> onNotOpened) {
  if (fileOrAddress.empty()) return false;
  ChildProcess opener;
  if (!LaunchProgram({L"xdg-open", DesktopArgument(fileOrAddress)}, {}, &opener, {})) {
    if (onNotOpened) onNotOpened();
    return false;
  }
  if (!onNotOpened) return true;
  // xdg-open: 3 no program for it, 4 the program failed; 127 no xdg-open.
  WatchProcessEnd(std::move(opener), [onNotOpened = std::move(onNotOpened)](int exitCode) {
    if (exitCode == 3 || exitCode == 4 || exitCode == 127) onNotOpened();
  });
  return true;
}

bool IsWebAddress(std::wstring_view address) {
  std::wstring_view rest;
  for (std::wstring_view scheme : {std::wstring_view(L"http://"), std::wstring_view(L"https://")})
    if (address.size() > scheme.size() && EqualsNoCase(address.substr(0, scheme.size()), scheme))
      rest = address.substr(scheme.size());
  if (rest.empty() || rest.front() == L'/' || rest.front() == L'?' || rest.front() == L'#') return false;
  for (wchar_t c : rest)
    if (c <= L' ' || c == 0x7F) return false;
  return true;
}

bool OpenWebAddress(std::wstring_view address, std::wstring_view fallback) {
  if (IsWebAddress(address)) return ShellOpen(address);
  if (!address.empty()) DebugOutput(L"not a web address, not opened: " + std::wstring(address));
  return IsWebAddress(fallback) && ShellOpen(fallback);
}

namespace {

bool RunShell(std::wstring_view file, std::wstring_view parameters, const fs::path& folder,
              ChildProcess* child) {
  if (file.empty()) return false;
  if (!IsAddress(file)) {
    const fs::path program = ProgramPath(file);
    if (Runnable(program)) {
      std::vector<std::wstring> argv = SplitArguments(parameters);
      argv.insert(argv.begin(), FromPath(program));
      return LaunchProgram(std::move(argv), folder, child, {});
    }
  }
  return LaunchProgram({L"xdg-open", DesktopArgument(file)}, {}, child, {});
}

}  // namespace

bool ShellRun(std::wstring_view file, std::wstring_view parameters, const fs::path& workingFolder) {
  return RunShell(file, parameters, workingFolder, nullptr);
}

bool ShellRun(std::wstring_view file, std::wstring_view parameters, const fs::path& workingFolder,
              ChildProcess& child) {
  return RunShell(file, parameters, workingFolder, &child);
}

bool SendMailWithAttachments(const std::vector<fs::path>& files, std::wstring_view subject,
                             std::wstring_view body) {
  std::vector<std::wstring> argv{L"xdg-email", L"--utf8"};
  if (!subject.empty()) argv.insert(argv.end(), {L"--subject", std::wstring(subject)});
  if (!body.empty()) argv.insert(argv.end(), {L"--body", std::wstring(body)});
  for (const auto& f : files) argv.insert(argv.end(), {L"--attach", FromPath(f)});
  ChildProcess child;
  int status = -1;
  return LaunchProgram(std::move(argv), {}, &child, {}) && child.Wait(&status) && status == 0;
}

// ---- Recorders ----

ScopedLaunchRecorder::ScopedLaunchRecorder(Answer answer) : answer_(std::move(answer)) {
  std::lock_guard lock(SeamMutex());
  previous_ = g_recorder;
  g_recorder = this;
}

ScopedLaunchRecorder::~ScopedLaunchRecorder() {
  std::lock_guard lock(SeamMutex());
  g_recorder = previous_;
}

std::vector<Launch> ScopedLaunchRecorder::launches() const {
  std::lock_guard lock(SeamMutex());
  return launches_;
}

ScopedProcessTable::ScopedProcessTable(std::vector<ProcessEntry> entries) : entries_(std::move(entries)) {
  std::lock_guard lock(SeamMutex());
  previous_ = g_table;
  g_table = this;
}

ScopedProcessTable::~ScopedProcessTable() {
  std::lock_guard lock(SeamMutex());
  g_table = previous_;
}

std::vector<int> ScopedProcessTable::ended() const {
  std::lock_guard lock(SeamMutex());
  return ended_;
}

// ---- Running programs ----

int CurrentProcessId() { return static_cast<int>(::getpid()); }

std::vector<ProcessEntry> ListProcesses() {
  {
    std::lock_guard lock(SeamMutex());
    if (g_table) return g_table->entries_;
  }
  std::vector<ProcessEntry> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    std::error_code ec;
    std::string exe = fs::read_symlink(fs::path("/proc") / e->d_name / "exe", ec).string();
    if (ec || exe.empty()) continue;  // another user's process, or a kernel thread
    // A program replaced on disk (an update) still runs under its old path.
    static const std::string kDeleted = " (deleted)";
    if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
      exe.resize(exe.size() - kDeleted.size());
    out.push_back({static_cast<int>(pid), exe});
  }
  ::closedir(proc);
  return out;
}

std::vector<int> FindProcesses(std::wstring_view program) {
  std::vector<int> out;
  if (program.empty()) return out;
  const std::wstring wanted = FromPath(ProgramPath(program));
  const bool fullPath = wanted.find(L'/') != npos;
  for (const auto& p : ListProcesses()) {
    const std::wstring have = FromPath(fullPath ? p.program : p.program.filename());
    if (EqualsNoCase(have, wanted)) out.push_back(p.pid);
  }
  return out;
}

bool IsProcessRunning(std::wstring_view program) { return !FindProcesses(program).empty(); }

bool EndProcess(int pid) {
  // 0 and negative ids would signal whole process groups.
  if (pid <= 0) return false;
  {
    std::lock_guard lock(SeamMutex());
    if (ScopedProcessTable* table = g_table) {
      for (auto it = table->entries_.begin(); it != table->entries_.end(); ++it) {
        if (it->pid != pid) continue;
        table->entries_.erase(it);
        table->ended_.push_back(pid);
        return true;
      }
      return false;
    }
  }
  {
    ChildTable& t = Children();
    std::lock_guard lock(t.mu);
    if (auto it = t.reaped.find(pid); it != t.reaped.end()) {
      // Our child: finished (its number may be another process's by now),
      // or still ours to signal, since nothing reaps it while we hold the lock.
      if (it->second || ChildEnded(pid)) return false;
      return ::kill(pid, SIGKILL) == 0;
    }
  }
  return ::kill(pid, SIGKILL) == 0;
}

// ---- The program search path ----

void AddProgramSearchFolder(const fs::path& folder) {
  if (folder.empty()) return;
  AddedFolders& added = Added();
  std::lock_guard lock(added.mu);
  if (!added.joined.empty()) added.joined += ':';
  added.joined += folder.native();
}

std::string ProgramSearchPath() {
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "";
  AddedFolders& added = Added();
  std::lock_guard lock(added.mu);
  if (!added.joined.empty()) {
    // An empty PATH gets the folders alone: an empty entry would mean the
    // current folder.
    if (!path.empty()) path += ':';
    path += added.joined;
  }
  return path;
}

}  // namespace zx

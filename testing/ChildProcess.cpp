#include "testing/ChildProcess.h"

#include "testing/Fixtures.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdlib>

extern char** environ;

namespace zx::testing {

OutputChild::~OutputChild() {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

bool OutputChild::Start(const std::vector<std::string>& args, bool withStderr) {
  // A child started again reads only its new output.
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  seen.clear();
  int fds[2];
  if (args.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (withStderr) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_ = fds[0];
  if (rc != 0) pid = -1;
  return rc == 0;
}

bool OutputChild::WaitFor(const std::string& text, std::chrono::milliseconds bound) {
  if (out_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (seen.find(text) == std::string::npos) {
    pollfd p{out_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, size_t(n));
  }
  return true;
}

size_t OutputChild::Count(const std::string& text) const {
  size_t n = 0;
  for (size_t at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1)) ++n;
  return n;
}

void OutputChild::Kill(int sig) {
  if (pid > 0) ::kill(pid, sig);
}

int OutputChild::Wait() {
  // Text no child writes: reads until the output ends.
  while (WaitFor("\x01never")) {
  }
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool PrivateXvfb::Have(const std::vector<const char*>& tools) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) return false;
  for (const char* tool : tools)
    if (::access(tool, X_OK) != 0) return false;
  return true;
}

PrivateXvfb::~PrivateXvfb() {
  if (!lock_.empty()) ::unlink(lock_.c_str());
}

bool PrivateXvfb::Start(const std::string& geometry, Reset reset) {
  // The display is claimed through its lock file first: with -displayfd the
  // server takes no lock, and in a private network namespace every server
  // finds display 0 free, so they would share its socket path and compiled
  // keymap file. Numbers from 100 keep clear of servers that pick the lowest.
  for (int number = 100; number < 1000; ++number) {
    const std::string name = std::to_string(number);
    const std::string lock = "/tmp/.X" + name + "-lock";
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0) continue;
    // The servers' own format: a live process id keeps the display taken.
    char pid[16];
    const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
    const bool written = ::write(fd, pid, size_t(length)) == length;
    ::close(fd);
    lock_ = lock;
    // The number on the descriptor says the server is ready.
    std::vector<std::string> command = {"Xvfb", ":" + name, "-displayfd", "1", "-screen", "0", geometry, "-nolisten", "tcp"};
    if (reset == Reset::Never) command.push_back("-noreset");
    if (written && server_.Start(command) &&
        server_.WaitFor("\n")) {
      display_ = ":" + name;
      ::setenv("DISPLAY", display_.c_str(), 1);
      ::unsetenv("ZENTRIX_UI");
      return true;
    }
    // Taken by a server that holds no lock: the next number.
    server_.Kill(SIGKILL);
    server_.Wait();
    ::unlink(lock_.c_str());
    lock_.clear();
  }
  return false;
}

void PrivateXvfb::Stop(int sig) {
  server_.Kill(sig);
  server_.Wait();
  ::unsetenv("DISPLAY");
  if (!lock_.empty()) ::unlink(lock_.c_str());
  lock_.clear();
}

bool OpenboxReady() {
  return RunProgram("/usr/bin/wmctrl", {"-m"}).find("Name: Openbox") != std::string::npos &&
         RunProgram("/usr/bin/xprop", {"-root", "_NET_CLIENT_LIST"}).find("(WINDOW)") != std::string::npos;
}

bool StartOpenbox(OutputChild& wm) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!wm.Start({"/usr/bin/openbox", "--sm-disable"}, true)) return false;
    const auto end = std::chrono::steady_clock::now() + OutputChild::kBound;
    for (;;) {
      if (OpenboxReady()) return true;
      // Ended (left unreaped, for Wait): its connection was dropped.
      siginfo_t info{};
      if (::waitid(P_PID, id_t(wm.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == wm.pid) break;
      if (std::chrono::steady_clock::now() > end) return false;
      ::poll(nullptr, 0, 20);
    }
    wm.Wait();
  }
  return false;
}

std::vector<pid_t> OwnChildren(const std::string& name) { return ChildrenOf(getpid(), name); }

std::vector<ProcessEntry> ChildrenOf(pid_t parent) {
  std::vector<ProcessEntry> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ProcessEntry p;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &p.state, &ppid) != 2 || ppid != parent) continue;
    p.pid = static_cast<pid_t>(std::stoi(id));
    p.name = line.substr(open + 1, close - open - 1);
    found.push_back(std::move(p));
  }
  return found;
}

std::vector<pid_t> ChildrenOf(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  for (const ProcessEntry& p : ChildrenOf(parent))
    if (p.name == name && p.state != 'Z') found.push_back(p.pid);
  return found;
}

}  // namespace zx::testing

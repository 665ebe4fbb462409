/*
 * Gives tests captured debug text, a throwaway root folder, a forced time zone, file helpers and
 * the output of a child program. The fixtures change state that the whole process shares:
 * environment variables, the debug sink and the period scale. What they replace is put back or
 * cleared at the end, so two of a kind must be nested, not interleaved.
 */
#include "testing/Fixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

extern char** environ;

namespace zx::testing {

DebugNotes::DebugNotes() {
  // The sink holds a bare `this`, so the destructor has to unhook it before the members go. The
  // lock lets lines arrive from another thread.
  SetDebugSink([this](std::wstring_view line) {
    std::lock_guard lock(mutex_);
    text_ += WideToUtf8(line) + "\n";
  });
  ::testing::internal::CaptureStdout();
}

DebugNotes::~DebugNotes() { SetDebugSink(nullptr); }

std::string DebugNotes::Take() {
  // Fetching the captured output also ends the capture, so Take() is good for one call per object.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "nothing on standard output";
  std::lock_guard lock(mutex_);
  return text_;
}

fs::path MakeTempFolder(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. Prefix "zxroot" then gives "/tmp/zxroot-XXXXXX", whose X's
  // mkdtemp overwrites in place.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void RootedTest::SetUp() {
  if (const char* v = std::getenv("ZENTRIX_ROOT")) {
    hadRoot_ = true;
    // Copied, because the setenv below may invalidate the pointer from getenv.
    savedRoot_ = v;
  }
  root_ = MakeTempFolder("zxroot");
  ::setenv("ZENTRIX_ROOT", root_.c_str(), 1);
  savedScale_ = PeriodScale();
  SetPeriodScale(periodScale);
}

void RootedTest::TearDown() {
  SetPeriodScale(savedScale_);
  if (hadRoot_)
    ::setenv("ZENTRIX_ROOT", savedRoot_.c_str(), 1);
  else
    ::unsetenv("ZENTRIX_ROOT");
  // With an error code, a failed removal does not throw out of the teardown.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  if (const char* v = std::getenv("TZ")) {
    had_ = true;
    saved_ = v;
  }
  ::setenv("TZ", zone, 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (had_)
    ::setenv("TZ", saved_.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// Creates the parent folders but not the file. An absolute argument would replace `root_`
// altogether.
fs::path RootedTest::File(std::string_view relative) const {
  fs::path p = root_ / relative;
  fs::create_directories(p.parent_path());
  return p;
}

void WriteBytes(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string RunProgram(const fs::path& program, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on descriptor 1 loses close-on-exec, so the child keeps that one alone of the
  // pipe.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  // Our write end must close before the loop below, or read() would never report the end of the
  // output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while (rc == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  // Waiting comes after draining: a child blocked on a full pipe would never exit. The exit status
  // is dropped, and a failed start gives an empty string.
  if (rc == 0) ::waitpid(pid, &status, 0);
  return out;
}

uint16_t FreeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  // Port 0 asks the kernel to choose one, which getsockname then reports; a result of 0 means
  // failure.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  uint16_t port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    port = ntohs(addr.sin_port);
  ::close(s);
  return port;
}

}  // namespace zx::testing

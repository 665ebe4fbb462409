// Programs a test starts and reads as they write: a child whose standard
// output is watched for expected text, and a private X server for tests that
// need real windows.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zx::testing {

// A child process whose standard output (and optionally its error output)
// is read as it comes. Killed and reaped when it goes.
class OutputChild {
 public:
  // A safety bound for a child to answer; tests wait on output, not on time.
  static constexpr std::chrono::seconds kBound{20};

  OutputChild() = default;
  OutputChild(const OutputChild&) = delete;
  OutputChild& operator=(const OutputChild&) = delete;
  ~OutputChild();

  // args[0] is looked up on PATH when it holds no slash.
  bool Start(const std::vector<std::string>& args, bool withStderr = false);
  // Reads until `text` has been seen (true), or the output ends or the bound passes.
  bool WaitFor(const std::string& text, std::chrono::milliseconds bound = kBound);
  // How often `text` stands in what was read so far.
  size_t Count(const std::string& text) const;
  void Kill(int sig);
  // Reads to the end of the output, then reaps: the exit code, or 128 + signal.
  int Wait();

  pid_t pid = -1;
  std::string seen;

 private:
  int out_ = -1;
};

// Starts Openbox on the current display in `wm` (its error output read too)
// and waits until it is ready (OpenboxReady below). A first
// connection to a freshly started Xvfb is now and then dropped on a busy
// machine and Openbox then ends at once: it is started again.
bool StartOpenbox(OutputChild& wm);
// Whether Openbox runs on this DISPLAY and has finished its start: it names
// itself on the root window first and publishes its client list last; a
// window mapped in between may never be managed.
bool OpenboxReady();

// A process as /proc lists it: its name and state ('Z' a zombie).
struct ProcessEntry {
  pid_t pid = 0;
  std::string name;
  char state = 0;
};
// Every process whose parent is `parent`, zombies included.
std::vector<ProcessEntry> ChildrenOf(pid_t parent);
// The live processes named `name` whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent, const std::string& name);
// The same for this process: what a test started, directly or through the
// code it tests, and may end.
std::vector<pid_t> OwnChildren(const std::string& name);

// An Xvfb on a free display of its own, with DISPLAY pointing at it (and the
// headless switch cleared) until Stop.
class PrivateXvfb {
 public:
  PrivateXvfb() = default;
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;
  ~PrivateXvfb();
  // True when Xvfb and every named tool (full paths) are installed.
  static bool Have(const std::vector<const char*>& tools);
  // By default the server resets whenever its last client leaves (keys
  // left pressed, focus and root properties cleared). A desktop whose tools
  // connect and leave while its window manager is still connecting asks for
  // Never: a connection that comes during a reset is dropped.
  enum class Reset { WhenIdle, Never };
  // Starts a server with one screen of `geometry` ("1280x1024x24").
  bool Start(const std::string& geometry, Reset reset = Reset::WhenIdle);
  // Ends the server with `sig` (SIGKILL: a display lost under its clients).
  void Stop(int sig = SIGTERM);
  const std::string& display() const { return display_; }

 private:
  OutputChild server_;
  std::string display_;
  std::string lock_;  // the display's lock file while this object holds it
};

}  // namespace zx::testing

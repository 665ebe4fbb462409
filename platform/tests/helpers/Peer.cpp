// The other process of the cross-process tests. It inherits ZENTRIX_ROOT
// from the test, reports on stdout one line per event, and does one job:
//
//   hold-mutex NAME                 take the named mutex, say "held", wait to be killed
//   serve CLASS CAPTION             publish a window, say "ready", run its loop
//   serve-named NAME                the same under a plain name
//   serve-property CLASS CAPTION NAME VALUE
//                                   serve as above with the shared number
//                                   NAME = VALUE and a process-only property
//                                   "main" holding an address; say
//                                   "address N" (N as a 32-bit number) first
//   send-copydata CLASS CAPTION DWDATA SIZE
//                                   find the window, send it SIZE pattern bytes;
//                                   say "result N" (or "failed"), exit 0 on a send
//   post CLASS CAPTION MSG WPARAM LPARAM
//                                   find the window and post; exit 0 on success
//   end-reused-pid waited|released  in user and pid namespaces of its own:
//                                   start a child that ends at once, let it
//                                   be reaped (by waiting for it, or in the
//                                   background), give its number to another
//                                   process and EndProcess the number; say
//                                   "ended E survived S", exit 0 when the
//                                   other process was left alone; 42 when
//                                   namespaces are not available here
//
// The served window answers WM_COPYDATA with the FNV-1a (32-bit) hash of the
// bytes plus dwData, WM_USER+2 with wParam + lParam, reports WM_USER+1 posts as
// "post W L", and ends its loop with exit code 7 on WM_CLOSE.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/Endpoint.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace {

using namespace zx;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

uint32_t Fnv32(const unsigned char* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

intptr_t ServeProc(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_COPYDATA: {
      const auto* cds = reinterpret_cast<const CopyDataStruct*>(lParam);
      const auto* bytes = static_cast<const unsigned char*>(cds->lpData);
      Say("copydata " + std::to_string(cds->dwData) + " " + std::to_string(cds->cbData));
      return intptr_t(Fnv32(bytes, cds->cbData)) + intptr_t(cds->dwData);
    }
    case WM_USER + 1:
      Say("post " + std::to_string(wParam) + " " + std::to_string(lParam));
      return 0;
    case WM_USER + 2:
      return intptr_t(wParam) + lParam;
    case WM_CLOSE:
      PostQuitMessage(7);
      return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

int Serve(const std::wstring& cls, const std::wstring& caption, const std::wstring* name,
          const std::wstring* property = nullptr, int32_t value = 0) {
  Hwnd hwnd = CreateMessageWindow(cls, caption, ServeProc);
  if (property) {
    static int object;
    const intptr_t address = reinterpret_cast<intptr_t>(&object);
    SetWindowProperty(hwnd, L"main", address);
    SetSharedWindowProperty(hwnd, *property, value);
    Say("address " + std::to_string(int32_t(uint32_t(uintptr_t(address)))));
  }
  const bool published = name ? PublishWindowAs(hwnd, *name) : PublishWindow(hwnd);
  if (!published) {
    Say("publish failed");
    return 2;
  }
  Say("ready");
  const int code = RunMessageLoop();
  DestroyWindow(hwnd);
  return code;
}

constexpr int kNoNamespaces = 42;

// Makes the next process of our pid namespace get `pid`.
bool NextPidIs(int pid) {
  const int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string last = std::to_string(pid - 1);
  const bool ok = ::write(fd, last.data(), last.size()) == ssize_t(last.size());
  ::close(fd);
  return ok;
}

int EndReusedPid(bool waited) {
  int pid = 0;
  ChildProcess child;
  if (waited) {
    if (!StartProcess({L"/bin/true"}, {}, child) || !child.Wait()) return 3;
    pid = child.pid();
  } else {
    if (!StartProcess({L"/bin/true"}, {}, &pid)) return 3;
    // The background reaper frees the number.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (::kill(pid, 0) == 0) return 4;
  }
  if (!NextPidIs(pid)) return kNoNamespaces;
  const pid_t other = ::fork();
  if (other == 0) {
    for (;;) ::pause();
  }
  if (other != pid) {
    Say("the number went elsewhere");
    ::kill(other, SIGKILL);
    return 5;
  }
  const bool ended = EndProcess(pid);
  ::kill(other, SIGTERM);
  int status = 0;
  while (::waitpid(other, &status, 0) < 0 && errno == EINTR) {
  }
  const bool survived = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
  Say(std::string("ended ") + (ended ? "1" : "0") + " survived " + (survived ? "1" : "0"));
  return !ended && survived ? 0 : 1;
}

// Runs EndReusedPid as the first process of new user and pid namespaces,
// where we may choose the next pid, and exits with its code. Needs a
// single-threaded caller.
int InOwnNamespaces(bool waited) {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) return kNoNamespaces;
  const pid_t first = ::fork();
  if (first < 0) return kNoNamespaces;
  if (first == 0) ::_exit(EndReusedPid(waited));
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  // Ended at once: with its namespace gone, this process can start no thread,
  // which the leak check at a normal exit would need.
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string job = argv[1];
  auto arg = [&](int i) { return Utf8ToWide(i < argc ? argv[i] : ""); };

  if (job == "hold-mutex" && argc == 3) {
    auto mutex = NamedMutex::Create(arg(2));
    if (!mutex || mutex->Wait() != WAIT_OBJECT_0) return 3;
    Say("held");
    for (;;) ::pause();
  }
  if (job == "serve" && argc == 4) return Serve(arg(2), arg(3), nullptr);
  if (job == "serve-property" && argc == 6) {
    const std::wstring name = arg(4);
    return Serve(arg(2), arg(3), nullptr, &name, int32_t(std::stol(argv[5])));
  }
  if (job == "serve-named" && argc == 3) {
    const std::wstring name = arg(2);
    return Serve(L"PeerNamed", L"", &name);
  }
  if (job == "send-copydata" && argc == 6) {
    Hwnd hwnd = FindWindow(arg(2).c_str(), arg(3).c_str());
    if (!hwnd) {
      Say("not found");
      return 4;
    }
    std::string bytes(std::strtoul(argv[5], nullptr, 10), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 31 + 7) & 0xFF);
    CopyDataStruct cds{std::strtoul(argv[4], nullptr, 10), uint32_t(bytes.size()), bytes.data()};
    intptr_t result = 0;
    if (!SendMessageTimeout(hwnd, WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&cds), INFINITE, &result)) {
      Say("failed");
      return 5;
    }
    Say("result " + std::to_string(result));
    return 0;
  }
  if (job == "post" && argc == 7) {
    Hwnd hwnd = FindWindow(arg(2).c_str(), arg(3).c_str());
    if (!hwnd) return 4;
    return PostMessage(hwnd, uint32_t(std::strtoul(argv[4], nullptr, 10)), std::strtoul(argv[5], nullptr, 10),
                       std::strtol(argv[6], nullptr, 10))
               ? 0
               : 5;
  }
  if (job == "end-reused-pid" && argc == 3) return InOwnNamespaces(std::string(argv[2]) == "waited");
  return 64;
}

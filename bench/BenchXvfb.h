// A private Xvfb for the benchmarks that need a real display.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// Spawns an X server that chooses its own display number and ties its life to an object. The
// server writes the number to a pipe placed on its standard output, Start blocks until it arrives,
// and the destructor terminates and reaps the child, also when Start gave up waiting.
extern char** environ;

namespace zx::bench {

// A private Xvfb; its display name once it is up.
struct Xvfb {
  pid_t pid = -1;
  std::string display;
  bool Start(const std::string& geometry = "2080x800x24") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::string args[] = {"Xvfb", "-displayfd", "1", "-screen", "0", geometry, "-nolisten", "tcp"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(),
                    args[5].data(), args[6].data(), args[7].data(), nullptr};
    const int rc = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string seen;
    char c;
    // Reads up to the newline, so "99\n" becomes ":99". A 20 s silence ends the loop too, as does
    // end of file, which a dying server causes because the parent's write end is already closed.
    while (rc == 0) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0 || ::read(fds[0], &c, 1) != 1 || c == '\n') break;
      seen += c;
    }
    ::close(fds[0]);
    if (rc != 0 || seen.empty()) return false;
    display = ":" + seen;
    return true;
  }
  ~Xvfb() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace zx::bench

// Is the network there: an interface other than loopback that is up and
// running, and a TCP connection to a host's port 80.
#pragma once

#include <optional>

// 1 when an interface other than loopback is up and running, else 0.
int IsNetConnected();
// 0 when IsNetConnected is 0 or `host` is null; else 1 when a TCP
// connection to the host's port 80 opens within a bounded wait.
int CheckConnection(const wchar_t* host);

// Tests: while one exists, IsNetConnected answers `connected` in every
// thread. Nest; the newest wins.
class ScopedNetworkState {
 public:
  explicit ScopedNetworkState(bool connected);
  ~ScopedNetworkState();
  ScopedNetworkState(const ScopedNetworkState&) = delete;
  ScopedNetworkState& operator=(const ScopedNetworkState&) = delete;

 private:
  std::optional<bool> m_previous;
};

/*
 * Answers whether a network is present and whether a host accepts TCP connections on port 80.
 * IsNetConnected looks at the interfaces unless a ScopedNetworkState has put a fixed answer into
 * g_answer; CheckConnection asks it first and then tries the resolved addresses until one accepts.
 * Nested ScopedNetworkState objects must end in reverse order, since each puts back the answer it
 * found.
 */
#include "onlineprint/Network.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"

namespace {

std::mutex g_answerLock;
std::optional<bool> g_answer;  // set by ScopedNetworkState

// How long CheckConnection waits for one address to accept.
constexpr int64_t kConnectWaitMs = 5000;

bool InterfaceUp() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    zx::DebugOutput(L"getifaddrs failed: no network state");
    return false;
  }
  bool up = false;
  for (ifaddrs* i = list; i && !up; i = i->ifa_next) {
    const unsigned flags = i->ifa_flags;
    // Loopback is left out because it is up even on a machine without a network.
    up = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
  }
  ::freeifaddrs(list);
  return up;
}

bool ConnectWithin(const addrinfo* ai, std::chrono::milliseconds wait) {
  // Non-blocking, so that connect returns at once with EINPROGRESS and poll can limit the wait.
  zx::UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
  if (!fd) return false;
  if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd.get(), POLLOUT, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(wait.count()));
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  int error = 0;
  socklen_t len = sizeof error;
  // A writable socket only says that the attempt has ended; SO_ERROR tells an accepted connection
  // from a refused one.
  return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

}  // namespace

int IsNetConnected() {
  {
    // The lock ends with this block, so the interface scan runs without it.
    std::lock_guard lock(g_answerLock);
    if (g_answer) return *g_answer ? 1 : 0;
  }
  return InterfaceUp() ? 1 : 0;
}

int CheckConnection(const wchar_t* host) {
  if (!host || !IsNetConnected()) return 0;
  const std::string name = zx::WideToUtf8(host);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), "80", &hints, &found) != 0) return 0;
  bool ok = false;
  // The limit holds for each address: three silent ones can take 15 seconds, the name lookup not
  // included.
  for (addrinfo* ai = found; ai && !ok; ai = ai->ai_next) ok = ConnectWithin(ai, zx::Period(kConnectWaitMs));
  ::freeaddrinfo(found);
  return ok ? 1 : 0;
}

ScopedNetworkState::ScopedNetworkState(bool connected) {
  std::lock_guard lock(g_answerLock);
  m_previous = g_answer;
  g_answer = connected;
}

ScopedNetworkState::~ScopedNetworkState() {
  std::lock_guard lock(g_answerLock);
  g_answer = m_previous;
}

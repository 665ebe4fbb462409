#include "platform/Endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/Folders.h"
#include "MessageLoopInternal.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace zx {
namespace {

using Clock = std::chrono::steady_clock;

// A post or a probe is answered by the peer's I/O thread at once; this only
// bounds a peer that is stopped or wedged.
constexpr uint32_t kRemotePostTimeoutMs = 5000;
constexpr uint32_t kMaxNameBytes = 64 * 1024;
constexpr uint32_t kMagic = 0x3145585A;  // "ZXE1"

// kMatch asks whether the window carries a shared number property (the name,
// the value in wParam); the answer is only yes or no.
enum Kind : uint8_t { kProbe = 1, kPost = 2, kSend = 3, kMatch = 4 };
enum Flags : uint8_t { kNamed = 1, kHasClass = 2, kHasCaption = 4, kHasCopyData = 8 };

// What a window is published or looked for as. For a plain name, `caption`
// holds the name.
struct Identity {
  bool named = false;
  std::optional<std::wstring> className, caption;
};

bool Accepts(const Identity& published, const Identity& wanted) {
  if (published.named != wanted.named) return false;
  if (wanted.className && !EqualsNoCase(*wanted.className, published.className.value_or(L""))) return false;
  if (wanted.caption && !EqualsNoCase(*wanted.caption, published.caption.value_or(L""))) return false;
  return true;
}

// ---- File names ----
// Names are hashed: captions can be long paths, and a socket path has to fit
// in 108 bytes. Hashing the folded text keeps look-ups case-blind; the peer
// re-checks the real names, so a collision cannot mislead.

std::string HashText(std::wstring_view text) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : WideToUtf8(FoldCase(text))) h = (h ^ c) * 1099511628211ULL;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

std::string Stem(const Identity& id) {
  if (id.named) return "name-" + HashText(id.caption.value_or(L""));
  return "win-" + HashText(id.className.value_or(L"")) + "-" + HashText(id.caption.value_or(L""));
}

// ---- Socket addresses ----

struct SocketAddress {
  sockaddr_un addr{};
  socklen_t length = 0;
  UniqueFd folder;  // keeps /proc/self/fd/N valid for a long folder path
};

bool MakeAddress(const fs::path& path, SocketAddress& out) {
  std::string text = path.native();
  if (text.size() >= sizeof out.addr.sun_path) {
    // Too long for sun_path: go through a descriptor of the folder instead.
    out.folder = UniqueFd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out.folder) return false;
    text = "/proc/self/fd/" + std::to_string(out.folder.get()) + "/" + path.filename().native();
    if (text.size() >= sizeof out.addr.sun_path) return false;
  }
  out.addr.sun_family = AF_UNIX;
  std::memcpy(out.addr.sun_path, text.c_str(), text.size() + 1);
  out.length = socklen_t(offsetof(sockaddr_un, sun_path) + text.size() + 1);
  return true;
}

bool PeerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// ---- Wire format (little-endian) ----
// Request: magic u32, kind u8, flags u8, class (u32 length + UTF-8),
// caption (the same), message u32, wParam u64, lParam u64, and with
// kHasCopyData: dwData u64, length u32, bytes; for kMatch: the property
// name (u32 length + UTF-8).
// Reply: handled u8, result u64.

struct Request {
  Kind kind = kProbe;
  Identity target;
  uint32_t message = 0;
  uint64_t wParam = 0, lParam = 0;
  bool copyData = false;
  uint64_t dwData = 0;
  std::string bytes;
  std::wstring property;  // kMatch
};

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
}
void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += char(v >> (8 * i));
}
void PutText(std::string& out, const std::optional<std::wstring>& text) {
  const std::string utf8 = text ? WideToUtf8(*text) : std::string();
  PutU32(out, uint32_t(utf8.size()));
  out += utf8;
}

std::string Encode(const Request& r) {
  std::string out;
  PutU32(out, kMagic);
  out += char(r.kind);
  out += char((r.target.named ? kNamed : 0) | (r.target.className ? kHasClass : 0) |
              (r.target.caption ? kHasCaption : 0) | (r.copyData ? kHasCopyData : 0));
  PutText(out, r.target.className);
  PutText(out, r.target.caption);
  PutU32(out, r.message);
  PutU64(out, r.wParam);
  PutU64(out, r.lParam);
  if (r.copyData) {
    PutU64(out, r.dwData);
    PutU32(out, uint32_t(r.bytes.size()));
    out += r.bytes;
  }
  if (r.kind == kMatch) PutText(out, r.property);
  return out;
}

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool U8(uint8_t& v) { return Take(1, [&](const unsigned char* p) { v = p[0]; }); }
  bool U32(uint32_t& v) {
    return Take(4, [&](const unsigned char* p) {
      v = 0;
      for (int i = 0; i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
    });
  }
  bool U64(uint64_t& v) {
    return Take(8, [&](const unsigned char* p) {
      v = 0;
      for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
    });
  }
  bool Bytes(size_t n, std::string& v) {
    return Take(n, [&](const unsigned char* p) { v.assign(reinterpret_cast<const char*>(p), n); });
  }

 private:
  template <typename F>
  bool Take(size_t n, F f) {
    if (in_.size() - pos_ < n) return false;
    f(reinterpret_cast<const unsigned char*>(in_.data() + pos_));
    pos_ += n;
    return true;
  }
  std::string_view in_;
  size_t pos_ = 0;
};

enum class Parse { kNeedMore, kBad, kDone };

// Parses a whole request from what has arrived so far.
Parse Decode(std::string_view in, Request& r) {
  Reader rd(in);
  uint32_t magic, classLen, captionLen;
  uint8_t kind, flags;
  std::string cls, caption;
  if (!rd.U32(magic)) return Parse::kNeedMore;
  if (magic != kMagic) return Parse::kBad;
  if (!rd.U8(kind) || !rd.U8(flags) || !rd.U32(classLen)) return Parse::kNeedMore;
  if (kind < kProbe || kind > kMatch || classLen > kMaxNameBytes) return Parse::kBad;
  if (!rd.Bytes(classLen, cls) || !rd.U32(captionLen)) return Parse::kNeedMore;
  if (captionLen > kMaxNameBytes) return Parse::kBad;
  if (!rd.Bytes(captionLen, caption) || !rd.U32(r.message) || !rd.U64(r.wParam) || !rd.U64(r.lParam))
    return Parse::kNeedMore;
  r.kind = Kind(kind);
  r.target.named = flags & kNamed;
  if (flags & kHasClass) r.target.className = Utf8ToWide(cls);
  if (flags & kHasCaption) r.target.caption = Utf8ToWide(caption);
  r.copyData = flags & kHasCopyData;
  if (r.copyData) {
    uint32_t length;
    if (!rd.U64(r.dwData) || !rd.U32(length)) return Parse::kNeedMore;
    if (length > kMaxCopyDataBytes) return Parse::kBad;
    if (!rd.Bytes(length, r.bytes)) return Parse::kNeedMore;
  }
  if (r.kind == kMatch) {
    uint32_t length;
    std::string name;
    if (!rd.U32(length)) return Parse::kNeedMore;
    if (length > kMaxNameBytes) return Parse::kBad;
    if (!rd.Bytes(length, name)) return Parse::kNeedMore;
    r.property = Utf8ToWide(name);
  }
  return Parse::kDone;
}

std::string EncodeReply(bool handled, intptr_t result) {
  std::string out(1, char(handled ? 1 : 0));
  PutU64(out, uint64_t(result));
  return out;
}

void SendReply(int fd, bool handled, intptr_t result) {
  // Nine bytes into an empty socket buffer: this never blocks. A peer that
  // has gone is no error of ours.
  const std::string reply = EncodeReply(handled, result);
  [[maybe_unused]] ssize_t r = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// ---- The serving side: one I/O thread per process ----

struct Publication {
  Hwnd hwnd;
  Identity identity;
  fs::path socketPath;
  UniqueFd lock;    // exclusive flock: this publication is alive
  UniqueFd listen;  // polled and finally closed by the I/O thread only
};

struct Connection {
  UniqueFd fd;
  Hwnd hwnd;
  Identity identity;
  std::string in;
};

// Owns the publications of this process. The I/O thread accepts, reads
// requests and answers probes and posts itself; a send is queued to the
// window's thread, which answers when its procedure has run. Never calls the
// message loop while holding `mu_`.
class Server {
 public:
  static Server& Get() {
    static auto* server = new Server;  // its thread runs until the process ends
    return *server;
  }

  bool Add(std::unique_ptr<Publication> pub) {
    std::lock_guard lock(mu_);
    if (!wake_) {
      wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      if (!wake_) return false;
      try {
        std::thread([this] { Run(); }).detach();
      } catch (const std::system_error&) {
        wake_.Reset();
        return false;
      }
    }
    pubs_.push_back(std::move(pub));
    Wake();
    return true;
  }

  void Withdraw(Hwnd hwnd) {
    std::lock_guard lock(mu_);
    for (auto it = pubs_.begin(); it != pubs_.end();) {
      Publication& p = **it;
      if (p.hwnd != hwnd) {
        ++it;
        continue;
      }
      // Remove the socket before giving up the lock, so that no new owner's
      // socket can be the one removed.
      ::unlink(p.socketPath.c_str());
      p.lock.Reset();
      closing_.push_back(std::move(p.listen));
      it = pubs_.erase(it);
    }
    Wake();
  }

  // A window of this process published under a plain name.
  Hwnd FindNamed(std::wstring_view name) {
    std::lock_guard lock(mu_);
    for (const auto& p : pubs_)
      if (p->identity.named && EqualsNoCase(p->identity.caption.value_or(L""), name)) return p->hwnd;
    return nullptr;
  }

 private:
  struct Listener {
    int fd;
    Hwnd hwnd;
    Identity identity;
  };

  void Wake() {
    if (!wake_) return;  // no thread yet, nothing to tell
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wake_.get(), &one, sizeof one);
  }

  bool StillListening(int fd) {
    std::lock_guard lock(mu_);
    return std::any_of(pubs_.begin(), pubs_.end(), [&](const auto& p) { return p->listen.get() == fd; });
  }

  void Run() {
    std::vector<Connection> conns;
    for (;;) {
      std::vector<Listener> listeners;
      int wakeFd;
      {
        std::lock_guard lock(mu_);
        closing_.clear();
        for (const auto& p : pubs_) listeners.push_back({p->listen.get(), p->hwnd, p->identity});
        wakeFd = wake_.get();
      }
      std::vector<pollfd> fds;
      fds.push_back({wakeFd, POLLIN, 0});
      for (const auto& l : listeners) fds.push_back({l.fd, POLLIN, 0});
      for (const auto& c : conns) fds.push_back({c.fd.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;

      if (fds[0].revents & POLLIN) {
        uint64_t value;
        [[maybe_unused]] ssize_t r = ::read(wakeFd, &value, sizeof value);
      }
      for (size_t i = 0; i < listeners.size(); ++i) {
        if (!(fds[1 + i].revents & POLLIN) || !StillListening(listeners[i].fd)) continue;
        for (;;) {
          UniqueFd fd(::accept4(listeners[i].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
          if (!fd) break;
          if (!PeerIsUs(fd.get())) continue;
          conns.push_back(Connection{std::move(fd), listeners[i].hwnd, listeners[i].identity, {}});
        }
      }
      // Connections accepted just now have no poll entry yet; they are read next round.
      const size_t polled = fds.size() - 1 - listeners.size();
      std::vector<bool> finished(conns.size(), false);
      for (size_t i = 0; i < polled; ++i) {
        if (fds[1 + listeners.size() + i].revents) finished[i] = Read(conns[i]);
      }
      size_t k = 0;
      for (size_t i = 0; i < conns.size(); ++i) {
        if (finished[i]) continue;
        if (k != i) conns[k] = std::move(conns[i]);
        ++k;
      }
      conns.resize(k);
    }
  }

  // Reads what has arrived; true when the connection is done with here
  // (answered, handed to a window's thread, or broken).
  bool Read(Connection& c) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
      if (n > 0) {
        c.in.append(buf, size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return true;  // closed or failed before a whole request arrived
    }
    Request r;
    switch (Decode(c.in, r)) {
      case Parse::kNeedMore: return false;
      case Parse::kBad: return true;
      case Parse::kDone: break;
    }
    Deliver(c, std::move(r));
    return true;
  }

  void Deliver(Connection& c, Request r) {
    const bool mine = Accepts(c.identity, r.target);
    switch (r.kind) {
      case kProbe:
        SendReply(c.fd.get(), mine && detail::IsLiveLocalWindow(c.hwnd), 0);
        return;
      case kPost: {
        // Answer before queuing: once queued, the message may end the
        // receiver's process before a later answer could go out. A window
        // that goes in between loses the message, as it would a moment later.
        const bool accepted = mine && !r.copyData && detail::IsLiveLocalWindow(c.hwnd);
        SendReply(c.fd.get(), accepted, 0);
        if (accepted) PostMessage(c.hwnd, r.message, r.wParam, intptr_t(r.lParam));
        return;
      }
      case kMatch:
        // Only numbers set as shared are compared; nothing is read back.
        SendReply(c.fd.get(),
                  mine && detail::HasSharedProperty(c.hwnd, r.property, int32_t(uint32_t(r.wParam))), 0);
        return;
      case kSend:
        break;
    }
    if (!mine) {
      SendReply(c.fd.get(), false, 0);
      return;
    }
    // The receiver reads the block through its own CopyDataStruct, which
    // lives (with the bytes) until the procedure has returned.
    struct Carried {
      std::string bytes;
      CopyDataStruct cds;
    };
    auto carried = std::make_shared<Carried>();
    uintptr_t wParam = uintptr_t(r.wParam);
    intptr_t lParam = intptr_t(r.lParam);
    if (r.copyData) {
      carried->bytes = std::move(r.bytes);
      carried->cds.dwData = uintptr_t(r.dwData);
      carried->cds.cbData = uint32_t(carried->bytes.size());
      carried->cds.lpData = carried->bytes.empty() ? nullptr : carried->bytes.data();
      wParam = 0;  // the sender's window means nothing here
      lParam = reinterpret_cast<intptr_t>(&carried->cds);
    }
    auto fd = std::make_shared<UniqueFd>(std::move(c.fd));
    const int raw = fd->get();
    if (!detail::QueueSend(
            c.hwnd, r.message, wParam, lParam,
            [fd](bool handled, intptr_t result) { SendReply(fd->get(), handled, result); }, carried))
      SendReply(raw, false, 0);
  }

  std::mutex mu_;
  std::vector<std::unique_ptr<Publication>> pubs_;
  std::vector<UniqueFd> closing_;  // listeners withdrawn, closed by the I/O thread
  UniqueFd wake_;
};

bool Publish(Hwnd hwnd, Identity identity) {
  if (!detail::IsLiveLocalWindow(hwnd)) return false;
  const fs::path folder = KnownFolder(Folder::Runtime);
  const std::string stem = Stem(identity);
  auto pub = std::make_unique<Publication>();
  pub->hwnd = hwnd;
  pub->identity = std::move(identity);
  pub->socketPath = folder / (stem + ".sock");
  pub->lock = UniqueFd(::open((folder / (stem + ".lock")).c_str(),
                              O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!pub->lock || ::flock(pub->lock.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // We hold the lock, so a socket still there was left by a process that died.
  ::unlink(pub->socketPath.c_str());
  SocketAddress address;
  pub->listen = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!pub->listen || !MakeAddress(pub->socketPath, address)) return false;
  if (::bind(pub->listen.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0)
    return false;
  ::chmod(pub->socketPath.c_str(), 0600);
  if (::listen(pub->listen.get(), SOMAXCONN) != 0 || !Server::Get().Add(std::move(pub))) {
    ::unlink((folder / (stem + ".sock")).c_str());
    return false;
  }
  // The window may have gone while we published; then so does the publication.
  if (!detail::IsLiveLocalWindow(hwnd)) {
    Server::Get().Withdraw(hwnd);
    return false;
  }
  return true;
}

// ---- The asking side ----

struct RemoteWindow {
  fs::path socketPath;
  Identity identity;
};

struct RemoteTable {
  std::mutex mu;
  std::unordered_map<Hwnd, RemoteWindow> byHandle;
  std::unordered_map<std::string, Hwnd> byPath;
};

RemoteTable& Remotes() {
  static auto* table = new RemoteTable;
  return *table;
}

// The handle for a socket: the same one each time it is found again.
Hwnd RemoteHandle(const fs::path& socketPath, const Identity& identity) {
  RemoteTable& t = Remotes();
  std::lock_guard lock(t.mu);
  if (auto it = t.byPath.find(socketPath.native()); it != t.byPath.end()) return it->second;
  Hwnd hwnd = detail::AllocateHandle();
  t.byHandle[hwnd] = RemoteWindow{socketPath, identity};
  t.byPath[socketPath.native()] = hwnd;
  return hwnd;
}

std::optional<RemoteWindow> LookUpRemote(Hwnd hwnd) {
  RemoteTable& t = Remotes();
  std::lock_guard lock(t.mu);
  auto it = t.byHandle.find(hwnd);
  if (it == t.byHandle.end()) return std::nullopt;
  return it->second;
}

// Waits for the socket; a sender also handles what is sent to its own
// windows meanwhile.
bool WaitFd(int fd, short events, Clock::time_point deadline, bool handleSends) {
  if (handleSends) return detail::WaitFdHandlingSends(fd, events, deadline);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd pfd{fd, events, 0};
    const int r = ::poll(&pfd, 1, int(std::clamp<int64_t>(left, 0, 1 << 30)));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

// One request, one reply, one connection. Nullopt when the window did not
// answer in time (or there is none).
std::optional<std::pair<bool, intptr_t>> Exchange(const fs::path& socketPath, const Request& request,
                                                   Clock::time_point deadline, bool handleSends) {
  SocketAddress address;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd || !MakeAddress(socketPath, address)) return std::nullopt;
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN && Clock::now() < deadline) {  // the listener's backlog is full
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (errno != EINPROGRESS) return std::nullopt;
    int error = 0;
    socklen_t len = sizeof error;
    if (!WaitFd(fd.get(), POLLOUT, deadline, false) ||
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
      return std::nullopt;
    break;
  }
  if (!PeerIsUs(fd.get())) return std::nullopt;

  const std::string out = Encode(request);
  for (size_t sent = 0; sent < out.size();) {
    const ssize_t n = ::send(fd.get(), out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += size_t(n);
    } else if (n < 0 && errno == EINTR) {
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFd(fd.get(), POLLOUT, deadline, handleSends)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  std::string in;
  while (in.size() < 9) {
    char buf[16];
    const ssize_t n = ::recv(fd.get(), buf, 9 - in.size(), 0);
    if (n > 0) {
      in.append(buf, size_t(n));
    } else if (n < 0 && errno == EINTR) {
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFd(fd.get(), POLLIN, deadline, handleSends)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  Reader rd(in);
  uint8_t handled;
  uint64_t result;
  rd.U8(handled);
  rd.U64(result);
  return std::make_pair(handled != 0, intptr_t(result));
}

Clock::time_point DeadlineAfter(uint32_t ms) { return Clock::now() + std::chrono::milliseconds(ms); }

bool Probe(const fs::path& socketPath, const Identity& identity) {
  Request r;
  r.kind = kProbe;
  r.target = identity;
  auto reply = Exchange(socketPath, r, DeadlineAfter(kRemotePostTimeoutMs), false);
  return reply && reply->first;
}

// Published windows (under class and caption) of any process, oldest first.
std::vector<fs::path> WindowSockets() {
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(KnownFolder(Folder::Runtime), ec)) {
    const std::string name = entry.path().filename().native();
    if (name.size() != 4 + 16 + 1 + 16 + 5 || name.rfind("win-", 0) != 0 || !name.ends_with(".sock")) continue;
    std::error_code tec;
    found.emplace_back(fs::last_write_time(entry.path(), tec), entry.path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

Hwnd FindRemote(const Identity& wanted) {
  const fs::path folder = KnownFolder(Folder::Runtime);
  std::vector<fs::path> candidates;
  if (wanted.named || (wanted.className && wanted.caption)) {
    candidates.push_back(folder / (Stem(wanted) + ".sock"));
  } else {
    const std::string classPart = wanted.className ? HashText(*wanted.className) : "";
    const std::string captionPart = wanted.caption ? HashText(*wanted.caption) : "";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().native();
      // win-<16 hex>-<16 hex>.sock
      if (name.size() != 4 + 16 + 1 + 16 + 5 || name.rfind("win-", 0) != 0 || !name.ends_with(".sock"))
        continue;
      if (!classPart.empty() && name.compare(4, 16, classPart) != 0) continue;
      if (!captionPart.empty() && name.compare(21, 16, captionPart) != 0) continue;
      candidates.push_back(entry.path());
    }
    std::sort(candidates.begin(), candidates.end());
  }
  for (const auto& path : candidates) {
    if (!fs::exists(path)) continue;
    if (Probe(path, wanted)) return RemoteHandle(path, wanted);
  }
  return nullptr;
}

}  // namespace

// ---- Publishing ----

bool PublishWindow(Hwnd hwnd) {
  if (!detail::IsLiveLocalWindow(hwnd)) return false;
  Identity id;
  id.className = GetWindowClassName(hwnd);
  id.caption = GetWindowCaption(hwnd);
  return Publish(hwnd, std::move(id));
}

bool PublishWindowAs(Hwnd hwnd, std::wstring_view name) {
  Identity id;
  id.named = true;
  id.caption = std::wstring(name);
  return Publish(hwnd, std::move(id));
}

// ---- Finding ----

Hwnd FindWindow(const wchar_t* className, const wchar_t* caption) {
  if (Hwnd local = detail::FindLocalWindow(className, caption)) return local;
  Identity wanted;
  if (className) wanted.className = className;
  if (caption) wanted.caption = caption;
  return FindRemote(wanted);
}

Hwnd FindNamedWindow(std::wstring_view name) {
  if (Hwnd local = Server::Get().FindNamed(name); local && detail::IsLiveLocalWindow(local)) return local;
  Identity wanted;
  wanted.named = true;
  wanted.caption = std::wstring(name);
  return FindRemote(wanted);
}

Hwnd FindWindowByProperty(std::wstring_view name, int32_t value) {
  if (name.empty()) return nullptr;
  if (Hwnd local = detail::FindLocalWindowByProperty(name, value)) return local;
  Request r;
  r.kind = kMatch;  // any window published under class and caption
  r.wParam = uint32_t(value);
  r.property = std::wstring(name);
  for (const fs::path& path : WindowSockets()) {
    auto reply = Exchange(path, r, DeadlineAfter(kRemotePostTimeoutMs), false);
    // The handle answers to whatever class and caption the window has.
    if (reply && reply->first) return RemoteHandle(path, Identity{});
  }
  return nullptr;
}

// ---- The seam to the message loop ----

namespace detail {

bool RemotePost(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto remote = LookUpRemote(hwnd);
  if (!remote || message == WM_COPYDATA) return false;  // a block is only ever sent
  Request r;
  r.kind = kPost;
  r.target = remote->identity;
  r.message = message;
  r.wParam = wParam;
  r.lParam = uint64_t(lParam);
  auto reply = Exchange(remote->socketPath, r, DeadlineAfter(kRemotePostTimeoutMs), false);
  return reply && reply->first;
}

bool RemoteSend(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t timeoutMs,
                intptr_t* result) {
  auto remote = LookUpRemote(hwnd);
  if (!remote) return false;
  Request r;
  r.kind = kSend;
  r.target = remote->identity;
  r.message = message;
  r.wParam = wParam;
  r.lParam = uint64_t(lParam);
  if (message == WM_COPYDATA && lParam != 0) {
    const auto* cds = reinterpret_cast<const CopyDataStruct*>(lParam);
    if (cds->cbData > kMaxCopyDataBytes || (cds->cbData > 0 && !cds->lpData)) return false;
    r.copyData = true;
    r.dwData = cds->dwData;
    if (cds->cbData > 0) r.bytes.assign(static_cast<const char*>(cds->lpData), cds->cbData);
    r.wParam = 0;
    r.lParam = 0;
  }
  auto reply = Exchange(remote->socketPath, r, DeadlineAfter(std::min(timeoutMs, kRemoteSendTimeoutMs)), true);
  if (!reply || !reply->first) return false;
  *result = reply->second;
  return true;
}

bool RemoteIsWindow(Hwnd hwnd) {
  auto remote = LookUpRemote(hwnd);
  return remote && Probe(remote->socketPath, remote->identity);
}

void OnWindowGone(Hwnd hwnd) { Server::Get().Withdraw(hwnd); }

}  // namespace detail
}  // namespace zx

#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace zx {

// What every handle of one mutex in this process shares: the process's one
// presence lock and one ownership descriptor, and the owning thread.
struct NamedMutexState {
  std::wstring name;
  fs::path lockPath, usersPath;  // empty for an unnamed mutex
  UniqueFd lockFd, usersFd;

  std::mutex mu;
  std::condition_variable cv;
  ThreadId owner = 0;     // owning (or acquiring) thread, 0 when free in this process
  uint32_t count = 0;     // recursion depth of the owner
  bool acquiring = false;  // owner is set but still waits for the file lock

  ~NamedMutexState();
};

namespace {

constexpr size_t kMaxStem = 180;

bool SafeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == '{' || c == '}' || c == '~';
}

uint64_t Fnv1a(std::string_view bytes) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
  return h;
}

int FlockRetry(int fd, int op) {
  int r;
  do r = ::flock(fd, op);
  while (r != 0 && errno == EINTR);
  return r;
}

UniqueFd OpenFile(const fs::path& path, bool create) {
  return UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600));
}

// Serialises opening and last closing of mutexes across processes, so that
// the presence test and the presence lock form one step.
class GuardLock {
 public:
  explicit GuardLock(const fs::path& folder) : fd_(OpenFile(folder / "mutex.guard", true)) {
    if (fd_ && FlockRetry(fd_.get(), LOCK_EX) != 0) fd_.Reset();
  }
  bool held() const { return bool(fd_); }

 private:
  UniqueFd fd_;  // closing it releases the lock
};

// True when a description other than ours holds a presence lock on the file.
bool OthersPresent(int usersFd) {
  if (FlockRetry(usersFd, LOCK_EX | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK;
}

struct StateTable {
  std::mutex mu;
  std::map<fs::path, std::weak_ptr<NamedMutexState>> byPath;
};

StateTable& States() {
  static auto* table = new StateTable;
  return *table;
}

}  // namespace

NamedMutexState::~NamedMutexState() {
  if (usersPath.empty()) return;
  GuardLock guard(usersPath.parent_path());
  lockFd.Reset();
  usersFd.Reset();
  if (!guard.held()) return;
  // Nobody else has the mutex open: take its files away with it, as the last
  // handle's close ends the object. Openers hold the guard, so none can be
  // half-way through opening these files now.
  UniqueFd probe = OpenFile(usersPath, false);
  if (probe && !OthersPresent(probe.get())) {
    ::unlink(lockPath.c_str());
    ::unlink(usersPath.c_str());
  }
}

std::string MutexFileStem(std::wstring_view name) {
  const std::string utf8 = WideToUtf8(name);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : utf8) {
    if (SafeChar(char(c))) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (out.size() > kMaxStem) {
    char hash[24];
    std::snprintf(hash, sizeof hash, "#%016llx", static_cast<unsigned long long>(Fnv1a(utf8)));
    out.resize(kMaxStem - 17);
    // Do not leave half an escape at the cut.
    if (size_t pct = out.rfind('%'); pct != std::string::npos && pct + 3 > out.size()) out.resize(pct);
    out += hash;
  }
  return out;
}

NamedMutex::NamedMutex(std::shared_ptr<NamedMutexState> state) : state_(std::move(state)) {}
NamedMutex::~NamedMutex() = default;

const std::wstring& NamedMutex::name() const { return state_->name; }

namespace {

// Shared open path of Create and Open.
std::unique_ptr<NamedMutex> OpenOrCreate(std::wstring_view name, bool create, bool initialOwner,
                                         bool* alreadyExisted, std::unique_ptr<NamedMutex> (*make)(
                                                                   std::shared_ptr<NamedMutexState>)) {
  if (alreadyExisted) *alreadyExisted = false;
  if (name.empty()) {
    if (!create) return nullptr;
    auto state = std::make_shared<NamedMutexState>();
    if (initialOwner) state->owner = CurrentThreadId(), state->count = 1;
    return make(std::move(state));
  }

  const fs::path folder = KnownFolder(Folder::Runtime);
  const std::string stem = "mutex-" + MutexFileStem(name);
  const fs::path lockPath = folder / (stem + ".lock");

  StateTable& table = States();
  std::lock_guard tableLock(table.mu);
  if (auto it = table.byPath.find(lockPath); it != table.byPath.end()) {
    if (auto state = it->second.lock()) {
      if (alreadyExisted) *alreadyExisted = true;
      return make(std::move(state));
    }
  }

  auto state = std::make_shared<NamedMutexState>();
  state->name = std::wstring(name);
  {
    GuardLock guard(folder);
    if (!guard.held()) return nullptr;
    const fs::path usersPath = folder / (stem + ".users");
    UniqueFd users = OpenFile(usersPath, create);
    if (!users) return nullptr;
    const bool others = OthersPresent(users.get());
    if (!others && !create) return nullptr;
    // Under the guard nobody holds the users file exclusively, so this
    // (possibly a conversion from our own exclusive test lock) cannot block.
    if (FlockRetry(users.get(), LOCK_SH) != 0) return nullptr;
    UniqueFd lock = OpenFile(lockPath, true);
    if (!lock) return nullptr;
    state->lockPath = lockPath;
    state->usersPath = usersPath;
    state->lockFd = std::move(lock);
    state->usersFd = std::move(users);
    if (alreadyExisted) *alreadyExisted = others;
    if (initialOwner && !others && FlockRetry(state->lockFd.get(), LOCK_EX | LOCK_NB) == 0) {
      state->owner = CurrentThreadId();
      state->count = 1;
    }
  }
  std::erase_if(table.byPath, [](const auto& entry) { return entry.second.expired(); });
  table.byPath[lockPath] = state;
  return make(std::move(state));
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::Create(std::wstring_view name, bool initialOwner,
                                               bool* alreadyExisted) {
  return OpenOrCreate(name, true, initialOwner, alreadyExisted, [](std::shared_ptr<NamedMutexState> s) {
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(s)));
  });
}

std::unique_ptr<NamedMutex> NamedMutex::Open(std::wstring_view name) {
  return OpenOrCreate(name, false, false, nullptr, [](std::shared_ptr<NamedMutexState> s) {
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(s)));
  });
}

uint32_t NamedMutex::Wait(uint32_t timeoutMs) {
  NamedMutexState& s = *state_;
  const ThreadId me = CurrentThreadId();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const bool forever = timeoutMs == INFINITE;

  std::unique_lock lock(s.mu);
  if (s.owner == me && !s.acquiring) {
    ++s.count;
    return WAIT_OBJECT_0;
  }
  // First win the mutex among this process's threads...
  const auto free = [&] { return s.owner == 0; };
  if (forever)
    s.cv.wait(lock, free);
  else if (!s.cv.wait_until(lock, deadline, free))
    return WAIT_TIMEOUT;
  s.owner = me;
  s.count = 0;
  if (!s.lockFd) {  // unnamed: nothing more to win
    s.count = 1;
    return WAIT_OBJECT_0;
  }
  s.acquiring = true;
  lock.unlock();

  // ...then among processes. flock has no time-out: a bounded wait polls,
  // briefly at first, so that a release (or a holder's death) is seen within
  // a few milliseconds.
  uint32_t result = WAIT_OBJECT_0;
  if (forever) {
    if (FlockRetry(s.lockFd.get(), LOCK_EX) != 0) result = WAIT_FAILED;
  } else {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      if (::flock(s.lockFd.get(), LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) {
        result = WAIT_FAILED;
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        result = WAIT_TIMEOUT;
        break;
      }
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(8));
    }
  }

  lock.lock();
  s.acquiring = false;
  if (result == WAIT_OBJECT_0) {
    s.count = 1;
  } else {
    s.owner = 0;
    s.count = 0;
    s.cv.notify_one();  // under the lock, as in Release
  }
  return result;
}

bool NamedMutex::Release() {
  NamedMutexState& s = *state_;
  std::unique_lock lock(s.mu);
  if (s.owner != CurrentThreadId() || s.acquiring || s.count == 0) return false;
  if (--s.count > 0) return true;
  if (s.lockFd) FlockRetry(s.lockFd.get(), LOCK_UN);
  s.owner = 0;
  // Notified under the lock: the thread that wins the mutex may close the
  // last handle as soon as its Wait returns.
  s.cv.notify_one();
  return true;
}

std::vector<int> NamedMutex::HolderDescriptors() const {
  if (!state_->lockFd) return {};
  return {state_->lockFd.get(), state_->usersFd.get()};
}

}  // namespace zx

// Mutexes that several processes share by name: the order-history files, the
// single-instance checks, the install lock.
//
// A mutex is a pair of lock files in the Runtime folder. Ownership is an
// exclusive flock on "<name>.lock", so when a holder dies the kernel lets go
// and the next waiter simply acquires it. Every process that has the mutex
// open also keeps a shared flock on "<name>.users"; that is what "already
// existed" means: some other handle (in this process or another live one) has
// the mutex open right now. Left-over files of dead processes do not count, so
// a crashed first instance never blocks a single-instance check. Opening and
// the last close are serialised across processes, so exactly one of several
// simultaneous creators is told that it created the mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Wait.h"

namespace zx {

struct NamedMutexState;

// One open handle. Ownership belongs to a thread, as with any mutex here it
// is recursive: the owner may Wait again and then Releases as often.
// Threads of one process exclude each other whether they share a handle or
// open their own. Handles may be used from any thread; closing the last
// handle of the process while owning it releases the mutex.
class NamedMutex {
 public:
  // Creates the mutex or opens the existing one; null only when the Runtime
  // folder cannot be used. An empty name makes a mutex of this process alone. `initialOwner` makes the calling thread the owner
  // when the mutex was created (an existing one is not taken).
  // *alreadyExisted tells whether another handle had it open.
  static std::unique_ptr<NamedMutex> Create(std::wstring_view name, bool initialOwner = false,
                                            bool* alreadyExisted = nullptr);
  // Opens the mutex only when some handle (any process) has it open; else null.
  static std::unique_ptr<NamedMutex> Open(std::wstring_view name);

  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Waits for ownership: WAIT_OBJECT_0 (also when the previous holder died
  // holding it), WAIT_TIMEOUT, or WAIT_FAILED on an I/O error.
  uint32_t Wait(uint32_t timeoutMs = INFINITE);
  // Gives up one level of ownership; false when the calling thread does not own it.
  bool Release();

  const std::wstring& name() const;
  // The descriptors that carry this process's ownership and presence. A
  // program started with them (StartProcessKeeping) keeps the mutex owned
  // and open until it ends, also when we end first. Empty for an unnamed
  // mutex.
  std::vector<int> HolderDescriptors() const;

 private:
  explicit NamedMutex(std::shared_ptr<NamedMutexState> state);
  std::shared_ptr<NamedMutexState> state_;
};

// The file name (without folder and suffix) a mutex name maps to: safe
// characters kept, others %-escaped as UTF-8, long names shortened with a hash.
std::string MutexFileStem(std::wstring_view name);

}  // namespace zx

// The locks the print-service, upload and update code share: a critical
// section and a mutex shared by name between processes (the order-history
// files, the product resources).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zx {
class NamedMutex;
}

// Recursive, like the critical section it stands for.
class CCritSection {
 public:
  int Lock();  // 0
  void Unlock();

 private:
  std::recursive_mutex m_mutex;
};

// Created or opened by name, not owned at first. A holder that dies lets go
// of it; the next waiter simply acquires it.
class CNamedMutex {
 public:
  explicit CNamedMutex(const wchar_t* name);
  ~CNamedMutex();  // releases it when this thread owns it, closes it
  CNamedMutex(const CNamedMutex&) = delete;
  CNamedMutex& operator=(const CNamedMutex&) = delete;

  // 0 when acquired; -1 on time-out, failure or without a mutex.
  int Wait(uint32_t milliseconds);
  void Release();

 private:
  std::unique_ptr<zx::NamedMutex> m_mutex;
  std::atomic<int> m_owned{0};  // levels this object acquired; threads share the object
};

// The locks the print-service, upload and update code share: a critical
// section and a mutex shared by name between processes (the order-history
// files, the product resources).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Wait.h"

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

// Holds a named mutex for a scope: waits without limit and releases it only
// when it was acquired.
class HeldMutex {
 public:
  explicit HeldMutex(CNamedMutex& mutex) : m_mutex(mutex), m_held(mutex.Wait(zx::INFINITE) == 0) {}
  ~HeldMutex() {
    if (m_held) m_mutex.Release();
  }
  HeldMutex(const HeldMutex&) = delete;
  HeldMutex& operator=(const HeldMutex&) = delete;

 private:
  CNamedMutex& m_mutex;
  bool m_held;
};

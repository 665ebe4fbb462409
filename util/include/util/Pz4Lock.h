// Locks shared by every deliverable: the critical-section calls, a lazily
// made critical section (CMyCri), its scope lock (CLockCri) and the one
// process-wide lock around the outside project engine (CPeOperateCri).
// A critical section here is a recursive mutex: the thread that holds it may
// enter it again and leaves it as often.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "pz4dll_export.h"

// A critical section in the caller's storage. Zero-filled storage is not yet
// a lock: Zen_InitializeCriticalSection makes it one, Zen_DeleteCriticalSection
// ends it.
struct CRITICAL_SECTION {
  alignas(std::recursive_mutex) unsigned char opaque[sizeof(std::recursive_mutex)];
};

// A thread as Zen_CreateThread reports it: null when none was started.
typedef void* HANDLE;
// A thread's start routine: runs with the parameter; its result is dropped.
typedef uint32_t (*LPTHREAD_START_ROUTINE)(void* parameter);

extern "C" {

// ---- Critical sections (every call ignores a null pointer) ----
PZ4DLL_EXPORT void Zen_InitializeCriticalSection(CRITICAL_SECTION* section);
PZ4DLL_EXPORT void Zen_EnterCriticalSection(CRITICAL_SECTION* section);
PZ4DLL_EXPORT void Zen_LeaveCriticalSection(CRITICAL_SECTION* section);
PZ4DLL_EXPORT void Zen_DeleteCriticalSection(CRITICAL_SECTION* section);

// ---- Threads ----
// Starts a thread that runs `routine(parameter)` at once and stores a
// non-null handle through `thread` (null when no thread could be made). The
// thread is not joined by anyone: it ends when the routine returns. Always 1.
PZ4DLL_EXPORT int Zen_CreateThread(LPTHREAD_START_ROUTINE routine, void* parameter, HANDLE* thread);

}  // extern "C"

// Owns one critical section, made by the first GetCri (from whichever thread
// comes first: concurrent first calls get the same one) and deleted with the
// object. The object must outlive every CLockCri on its section.
class PZ4DLL_EXPORT CMyCri {
 public:
  CMyCri();
  ~CMyCri();
  CMyCri(const CMyCri&) = delete;
  CMyCri& operator=(const CMyCri&) = delete;

  // The section; null only when no memory could be had.
  CRITICAL_SECTION* GetCri();

 private:
  std::atomic<CRITICAL_SECTION*> m_pCri{nullptr};
};

// Enters the section for the scope's lifetime; a null section locks nothing.
class PZ4DLL_EXPORT CLockCri {
 public:
  explicit CLockCri(CRITICAL_SECTION* section);
  ~CLockCri();
  CLockCri(const CLockCri&) = delete;
  CLockCri& operator=(const CLockCri&) = delete;

 private:
  CRITICAL_SECTION* m_pCri;
};

// The process-wide lock that serialises work in the outside project engine.
// Init and UnInit nest and are called from the thread that loads and unloads
// the print package builder; GetCri may be called from any thread and is
// null while the lock is not set up, so that a CLockCri on it locks nothing.
class PZ4DLL_EXPORT CPeOperateCri {
 public:
  static void Init();
  static void UnInit();
  static CRITICAL_SECTION* GetCri();

 private:
  static CRITICAL_SECTION s_cri;
  static std::atomic<int32_t> s_count;
};

// The worker-thread base class of the deliverables: a subclass puts its work
// in Run, loops while m_bRunning is non-zero, and its owner starts it with
// BeginThread and ends it with EndThread or ThreadTerminate.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "util/Pz4Lock.h"
#include "pz4dll_export.h"

// Win32 thread priorities, as BeginThread takes them. Only the ones below
// normal change anything here (an ordinary process may lower a thread's
// priority but not raise it).
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// States: idle (no handle) -> BeginThread -> running -> Run returns (the
// thread clears the fields itself) or the owner calls EndThread /
// ThreadTerminate -> idle; BeginThread may be called again from idle.
//
// The owner calls BeginThread, EndThread and ThreadTerminate from one thread;
// Run runs on the new thread. m_bRunning is the stop request that Run reads.
// m_hThread and m_dwThreadID change under a lock of the object (the thread
// clears them itself when Run returns) and may be read from any thread.
// No thread is ever killed: ThreadTerminate asks the thread to stop and, when
// it has not ended in time, reports 1 and leaves it to finish on its own; it
// then releases itself.
//
// Subclasses own the object. Its four virtual functions keep their slot order
// for subclasses built elsewhere, so the destructor is not virtual; it is
// protected instead, so that nobody deletes a subclass through this base. It
// does not stop the thread: a subclass ends it before it is destroyed, since
// Run uses the subclass's members.
class PZ4DLL_EXPORT CMySimpleThread {
 public:
  CMySimpleThread(const CMySimpleThread&) = delete;
  CMySimpleThread& operator=(const CMySimpleThread&) = delete;

 protected:
  CMySimpleThread();
  ~CMySimpleThread();

  // Starts a thread that runs Run with the given priority; sets m_bRunning to
  // 1 even when no thread could be made (m_hThread then stays null).
  virtual void BeginThread(int priority);
  // Asks the thread to stop (m_bRunning 0) and waits for it without limit;
  // nothing when there is no thread.
  virtual void EndThread();
  // The thread's work; the base's is empty.
  virtual void Run();
  // Asks the thread to stop and waits up to `milliseconds`. 0 when it ended in
  // time or there was no thread; 1 when it still runs (the object is idle all
  // the same and the thread finishes by itself).
  virtual int ThreadTerminate(int32_t milliseconds);

  std::atomic<int> m_bRunning{0};
  std::atomic<HANDLE> m_hThread{nullptr};
  std::atomic<uint32_t> m_dwThreadID{0};

 private:
  struct Control;
  struct ThreadRecord;
  static uint32_t ThreadProc(ThreadRecord* record);
  // Takes the running thread away from its own end, or null when none.
  ThreadRecord* ClaimThread();
  void ClearFields(ThreadRecord* record);

  // Outlives the object while a thread of it still ends.
  std::shared_ptr<Control> m_control;
};

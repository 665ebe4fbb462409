#include "util/MySimpleThread.h"

#include <sys/resource.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/NamedEvent.h"
#include "platform/Thread.h"

// What the object and its threads share; a thread keeps it alive, so that a
// thread that ends after the object has gone touches only this.
struct CMySimpleThread::Control {
  std::mutex mu;
  bool alive = true;  // false once the object is destroyed
};

// One started thread: what m_hThread points at.
struct CMySimpleThread::ThreadRecord {
  CMySimpleThread* owner = nullptr;
  std::shared_ptr<Control> control;
  std::thread thread;
  int priority = 0;
  zx::ThreadId id = 0;
  zx::Event started{true, false};   // the thread knows its id
  zx::Event resumed{true, false};   // the owner has stored handle and id
  zx::Event finished{true, false};  // past its end, about to return
  // Under control->mu: an owner waits for this thread and will join it; and
  // the thread has passed its end.
  bool claimed = false;
  bool done = false;
};

namespace {

// Lowers the calling thread's scheduling priority for the below-normal
// priorities; the others keep the process's.
void ApplyPriority(int priority) {
  int raise = 0;
  if (priority <= THREAD_PRIORITY_IDLE)
    raise = 19;
  else if (priority <= THREAD_PRIORITY_LOWEST)
    raise = 10;
  else if (priority < THREAD_PRIORITY_NORMAL)
    raise = 5;
  if (raise == 0) return;
  const id_t tid = zx::CurrentThreadId();
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (errno != 0) return;
  const int nice = current + raise > 19 ? 19 : current + raise;
  ::setpriority(PRIO_PROCESS, tid, nice);
}

}  // namespace

CMySimpleThread::CMySimpleThread() : m_control(std::make_shared<Control>()) {}

CMySimpleThread::~CMySimpleThread() {
  std::lock_guard lock(m_control->mu);
  m_control->alive = false;
}

void CMySimpleThread::Run() {}

void CMySimpleThread::BeginThread(int priority) {
  auto* record = new ThreadRecord;
  record->owner = this;
  record->control = m_control;
  record->priority = priority;
  try {
    record->thread = std::thread(&CMySimpleThread::ThreadProc, record);
  } catch (const std::system_error&) {
    delete record;
    record = nullptr;
  }
  if (record) record->started.Wait();
  std::lock_guard lock(m_control->mu);
  m_hThread = record;
  m_dwThreadID = record ? record->id : 0;
  m_bRunning = 1;
  // The thread runs Run only now, so that it finds its handle stored. Set
  // under the lock: a thread whose Run returns at once frees its own record,
  // and it takes this lock first.
  if (record) record->resumed.Set();
}

uint32_t CMySimpleThread::ThreadProc(ThreadRecord* record) {
  record->id = zx::CurrentThreadId();
  record->started.Set();
  record->resumed.Wait();
  ApplyPriority(record->priority);
  record->owner->Run();

  std::shared_ptr<Control> control = record->control;
  bool releaseSelf = false;
  {
    std::lock_guard lock(control->mu);
    // A newer thread of the same object keeps its own fields.
    if (control->alive && record->owner->m_hThread == record) {
      record->owner->m_bRunning = 0;
      record->owner->m_hThread = nullptr;
      record->owner->m_dwThreadID = 0;
    }
    record->done = true;
    releaseSelf = !record->claimed;
  }
  // Nobody waits for this thread: its handle is closed here.
  if (releaseSelf) {
    record->thread.detach();
    delete record;
    return 0;
  }
  record->finished.Set();
  return 0;
}

CMySimpleThread::ThreadRecord* CMySimpleThread::ClaimThread() {
  std::lock_guard lock(m_control->mu);
  auto* record = static_cast<ThreadRecord*>(m_hThread.load());
  if (!record) return nullptr;
  m_bRunning = 0;
  // Run ending its own thread cannot wait for itself: the stop request is
  // all it gets, and the thread closes its handle when Run returns.
  if (record->thread.get_id() == std::this_thread::get_id()) return nullptr;
  record->claimed = true;
  return record;
}

void CMySimpleThread::ClearFields(ThreadRecord* record) {
  std::lock_guard lock(m_control->mu);
  if (m_hThread == record) {
    m_hThread = nullptr;
    m_dwThreadID = 0;
  }
}

void CMySimpleThread::EndThread() {
  ThreadRecord* record = ClaimThread();
  if (!record) return;
  record->thread.join();
  ClearFields(record);
  delete record;
}

int CMySimpleThread::ThreadTerminate(int32_t milliseconds) {
  ThreadRecord* record = ClaimThread();
  if (!record) return 0;
  const uint32_t wait = milliseconds < 0 ? zx::INFINITE : uint32_t(milliseconds);
  if (record->finished.Wait(wait) != zx::WAIT_OBJECT_0) {
    std::lock_guard lock(m_control->mu);
    if (!record->done) {
      // Still in Run: it has been asked to stop; it closes its own handle
      // when it gets there.
      record->claimed = false;
      if (m_hThread == record) {
        m_hThread = nullptr;
        m_dwThreadID = 0;
      }
      return 1;
    }
  }
  record->thread.join();
  ClearFields(record);
  delete record;
  return 0;
}

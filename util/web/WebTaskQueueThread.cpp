/*
 * Runs web tasks one after another on a lazily started thread and reports each outcome through the
 * task's OnResult. Queue puts a task on the pending list and wakes Run, which takes one task per
 * turn and hands it to the sink, the worker that posts the request. The queue lock guards both
 * lists, and the sink lock is held while a task runs, so the sink can't be detached halfway
 * through one. Each listed task carries one reference, given up after it has run or been refused.
 */
#include "web/WebTaskQueueThread.h"

#include <cstdio>
#include <mutex>
#include <random>
#include <utility>

#include "platform/Clock.h"
#include "platform/Text.h"
#include "net/NetApi.h"

namespace {

// The 15-bit values of the C library's rand, from its default seed: one
// generator for the process, so that no two queue threads draw the same one.
int NextRand() {
  static std::mutex mutex;
  static std::minstd_rand generator;
  std::lock_guard lock(mutex);
  // The remainder keeps results in 0 to 32767; the first draw, 48271, gives 15503.
  return static_cast<int>(generator() % 32768);
}

std::wstring WakeEventName() {
  char name[96];
  std::snprintf(name, sizeof name, "%s_%d_%d", "{3FD0443B-68E6-4b40-A07C-4EE2A544CD7E}",
                static_cast<int>(zx::TickCount()), NextRand());
  return zx::Utf8ToWide(name);
}

}  // namespace

void RefuseWebTask(IPz4WebTaskCommunication* task, bool release) {
  if (!task) return;
  task->OnResult(0, std::wstring());
  if (release) task->Release();
}

// ---- Queue thread ----

CWebTaskQueueThread::CWebTaskQueueThread() : m_wake(zx::CreateEvent(WakeEventName(), true, false)) {}

CWebTaskQueueThread::~CWebTaskQueueThread() { Stop(); }

void CWebTaskQueueThread::SetSink(CPz4WebXmlCommunicationThreadImp* sink) {
  // Waits for a task in progress, since Run holds this lock across RunTask.
  CLockCri lock(m_sinkCri.GetCri());
  m_sink = sink;
}

void CWebTaskQueueThread::Queue(IPz4WebTaskCommunication* task) {
  if (!task) return;
  {
    CLockCri lock(m_queueCri.GetCri());
    task->AddRef();
    m_pending.push_back(task);
    // Pushed out, not dropped: the queue thread refuses it before it runs
    // the next task, so that its owner hears of it.
    while (m_pending.size() > static_cast<size_t>(m_pendingLimit)) {
      // With a limit of 2 and A, B waiting, adding C moves A here, its reference with it; with a
      // limit of 0 the new task itself is pushed out.
      m_refused.push_back(m_pending.front());
      m_pending.pop_front();
    }
  }
  Signal();
}

void CWebTaskQueueThread::Signal() {
  bool start = false;
  {
    CLockCri lock(m_queueCri.GetCri());
    if (m_pending.empty() && m_refused.empty()) return;
    m_active = 1;
    m_wake->Set();
    // Decided under the lock, so that two callers at once start the thread a single time.
    start = !m_started;
    m_started = true;
  }
  if (start) BeginThread(THREAD_PRIORITY_LOWEST);
}

void CWebTaskQueueThread::Run() {
  while (m_active == 1) {
    m_wake->Wait(zx::INFINITE);
    if (m_active == 0) break;

    IPz4WebTaskCommunication* task = nullptr;
    std::vector<IPz4WebTaskCommunication*> refused;
    {
      // The empty test and the reset go together under the queue lock, so
      // that a task queued between them is not left waiting.
      CLockCri lock(m_queueCri.GetCri());
      refused.swap(m_refused);
      if (!m_pending.empty()) {
        task = m_pending.front();
        m_pending.pop_front();
      } else if (refused.empty()) {
        // The event stays set while work remains, so a lone task takes two turns: one runs it, the
        // next finds nothing, resets the event and lets the worker drop its current task.
        m_wake->Reset();
      }
    }
    // Refused outside the queue lock, so OnResult may queue another task.
    for (IPz4WebTaskCommunication* r : refused) RefuseWebTask(r, true);
    if (task) {
      {
        CLockCri lock(m_sinkCri.GetCri());
        if (m_sink)
          m_sink->RunTask(task);
        else
          task->OnResult(0, std::wstring());
      }
      task->Release();
    } else if (refused.empty()) {
      CLockCri lock(m_sinkCri.GetCri());
      if (m_sink) m_sink->ReleaseCurrentTask();
    }
  }
}

void CWebTaskQueueThread::Stop() {
  // Cleared before the event is set, so that the woken thread sees 0 and leaves its loop.
  m_active = 0;
  m_wake->Set();
  EndThread();
  SetSink(nullptr);
  std::vector<IPz4WebTaskCommunication*> left;
  {
    CLockCri lock(m_queueCri.GetCri());
    left.swap(m_refused);
    // Pushed-out tasks are older than the pending ones, so this order keeps arrival order.
    left.insert(left.end(), m_pending.begin(), m_pending.end());
    m_pending.clear();
  }
  for (IPz4WebTaskCommunication* task : left) RefuseWebTask(task, true);
}

// ---- Request worker ----

CPz4WebXmlCommunicationThreadImp::CPz4WebXmlCommunicationThreadImp() { m_queueThread.SetSink(this); }

CPz4WebXmlCommunicationThreadImp::~CPz4WebXmlCommunicationThreadImp() {
  // The queue thread uses m_current without a lock, so it must end before the release below.
  m_queueThread.Stop();
  ReleaseCurrentTask();
}

void CPz4WebXmlCommunicationThreadImp::RunTask(IPz4WebTaskCommunication* task) {
  if (!task) return;
  ReleaseCurrentTask();
  m_current = task;
  task->AddRef();
  task->OnRunning(1);
  const std::wstring objectPath = task->GetObjectPath();
  const std::wstring server = task->GetServer();
  const std::wstring xml = task->GetRequestXml();
  const int secure = task->IsSecure();
  const int port = task->GetPort();
  std::wstring reply;
  const Pz4NetApi* net = pz4::Net();
  // Without a net interface the task still gets its OnResult, with 0 and an empty reply.
  const int ok = net ? net->postWebXml(xml, server, objectPath, port, secure, m_timeout, reply) : 0;
  task->OnResult(ok, ok ? reply : std::wstring());
  task->OnRunning(0);
}

void CPz4WebXmlCommunicationThreadImp::ReleaseCurrentTask() {
  // The member is emptied before Release, so a nested call finds nothing to release twice.
  if (IPz4WebTaskCommunication* task = std::exchange(m_current, nullptr)) task->Release();
}

uint32_t CPz4WebXmlCommunicationThreadImp::AddRef() { return ++m_refCount; }

uint32_t CPz4WebXmlCommunicationThreadImp::Release() {
  const uint32_t left = --m_refCount;
  if (left == 0) delete this;
  return left;
}

HRESULT CPz4WebXmlCommunicationThreadImp::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    *object = this;
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

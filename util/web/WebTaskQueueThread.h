// The request workers of the web XML manager: a reference-counted worker
// that runs tasks, and its queue thread that feeds it in arrival order.
// Internal to the library.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/NamedEvent.h"
#include "util/MySimpleThread.h"
#include "util/Pz4Unknown.h"
#include "util/Pz4WebXmlCommunicationMgr.h"

class CPz4WebXmlCommunicationThreadImp;

// Feeds tasks to its sink one at a time on a thread of its own, started by
// the first Queue. Owned by its worker, which stops it before it goes.
// Queue may be called from any thread.
class CWebTaskQueueThread final : public CMySimpleThread {
 public:
  CWebTaskQueueThread();
  ~CWebTaskQueueThread();

  // At most `limit` tasks wait; the oldest beyond it are refused.
  void SetPendingLimit(int32_t limit) { m_pendingLimit = limit; }
  void SetSink(CPz4WebXmlCommunicationThreadImp* sink);
  // Adds a reference to the task and queues it; starts the thread when it
  // has not run yet.
  void Queue(IPz4WebTaskCommunication* task);
  // Ends the thread (a task in progress finishes first), detaches the sink
  // and refuses every task still waiting, on the calling thread.
  void Stop();

 protected:
  void Run() override;

 private:
  void Signal();

  int32_t m_pendingLimit = 2147483647;
  std::deque<IPz4WebTaskCommunication*> m_pending;  // one reference each
  // Tasks pushed out by newer ones: refused on the queue thread, in order.
  std::vector<IPz4WebTaskCommunication*> m_refused;
  CPz4WebXmlCommunicationThreadImp* m_sink = nullptr;
  std::atomic<int32_t> m_active{0};
  bool m_started = false;
  std::shared_ptr<zx::Event> m_wake;  // manual reset
  CMyCri m_queueCri, m_sinkCri;
};

// A request worker: runs a task (on its queue thread, or on the caller's
// thread for a synchronous request). Reference counted from 1; the last
// Release stops the queue thread and deletes the worker.
class CPz4WebXmlCommunicationThreadImp {
 public:
  CPz4WebXmlCommunicationThreadImp();
  virtual ~CPz4WebXmlCommunicationThreadImp();
  CPz4WebXmlCommunicationThreadImp(const CPz4WebXmlCommunicationThreadImp&) = delete;
  CPz4WebXmlCommunicationThreadImp& operator=(const CPz4WebXmlCommunicationThreadImp&) = delete;

  // Makes the task current and runs it: OnRunning(1), the post, OnResult,
  // OnRunning(0).
  virtual void RunTask(IPz4WebTaskCommunication* task);
  virtual void ReleaseCurrentTask();
  virtual uint32_t AddRef();
  virtual uint32_t Release();
  virtual HRESULT QueryInterface(const IID& iid, void** object);

  void SetTimeout(uint32_t milliseconds) { m_timeout = milliseconds; }
  void SetPendingLimit(int32_t limit) { m_queueThread.SetPendingLimit(limit); }
  void Queue(IPz4WebTaskCommunication* task) { m_queueThread.Queue(task); }

 private:
  CWebTaskQueueThread m_queueThread;
  IPz4WebTaskCommunication* m_current = nullptr;  // one reference
  std::atomic<uint32_t> m_timeout{0};
  std::atomic<uint32_t> m_refCount{1};
};

// The end of a task that is not run: OnResult(0, "") and, with `release`,
// the reference the queue held.
void RefuseWebTask(IPz4WebTaskCommunication* task, bool release);

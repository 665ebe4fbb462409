// Web XML requests: a caller describes a request through a task object of
// its own; the manager posts the task's XML to its server as a form and
// hands the reply text back to the task, on the caller's thread or on a
// background worker.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "util/Pz4Unknown.h"
#include "pz4dll_export.h"

// A request, implemented by the caller; reference counted (slots after
// IUnknown's in this order). The manager holds a reference while the task
// waits or runs. Every queued task gets OnResult exactly once.
class IPz4WebTaskCommunication : public IUnknown {
 public:
  // An empty text stands for none.
  virtual std::wstring GetRequestXml() = 0;
  virtual std::wstring GetServer() = 0;
  virtual std::wstring GetObjectPath() = 0;
  // 0 means 80.
  virtual int GetPort() = 0;
  // Exactly 1 selects HTTPS.
  virtual int IsSecure() = 0;
  // 1 with the reply text (whatever its HTTP status), or 0 with an empty
  // text: the post failed, or the task was refused without being run.
  virtual void OnResult(int ok, std::wstring reply) = 0;
  // 1 before the request, 0 after its result; a refused task gets neither.
  virtual void OnRunning(int running) = 0;

 protected:
  ~IPz4WebTaskCommunication() = default;
};

class CPz4WebXmlCommunicationThreadImp;

// Runs tasks synchronously or on workers. The process uses the one instance
// s_inst, whose shared worker serves from the first shared request to UnInit
// and keeps at most one task waiting: a waiting task that a newer one replaces is
// refused (OnResult with 0 on the worker's thread). Any thread may call.
class PZ4DLL_EXPORT CPz4WebXmlCommunicationMgr {
 public:
  // The process's instance is s_inst; others serve tests.
  CPz4WebXmlCommunicationMgr();
  // UnInit.
  ~CPz4WebXmlCommunicationMgr();
  CPz4WebXmlCommunicationMgr(const CPz4WebXmlCommunicationMgr&) = delete;
  CPz4WebXmlCommunicationMgr& operator=(const CPz4WebXmlCommunicationMgr&) = delete;

  static CPz4WebXmlCommunicationMgr& Inst();

  // Runs the task on the calling thread: OnRunning(1), OnResult,
  // OnRunning(0), all before it returns. `timeoutMs` bounds the post until
  // the reply's head (0: no bound). A null task makes no call.
  void SyncWebXmlCommunication(IPz4WebTaskCommunication* task, uint32_t timeoutMs);
  // Queues the task and returns at once; the callbacks come on the worker's
  // thread. `dedicated` 0 uses the shared worker, anything else a new worker
  // of its own that runs every task it is given, in order. After UnInit the
  // shared worker is gone: the task is refused at once, on this thread.
  void AsynWebXmlCommunication(IPz4WebTaskCommunication* task, int dedicated);
  // Releases every worker (a request in progress finishes first; tasks still
  // waiting are refused).
  void UnInit();

  static CPz4WebXmlCommunicationMgr s_inst;

 private:
  std::recursive_mutex m_lock;  // guards both fields
  CPz4WebXmlCommunicationThreadImp* m_pSharedWorker;
  std::vector<CPz4WebXmlCommunicationThreadImp*> m_dedicatedWorkers;
};

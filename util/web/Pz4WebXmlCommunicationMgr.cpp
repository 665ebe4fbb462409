#include "util/Pz4WebXmlCommunicationMgr.h"

#include <string_view>
#include <utility>

#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "web/WebTaskQueueThread.h"

namespace {

// The watchdog of every queued request.
constexpr int64_t kAsyncTimeoutMs = 60000;

uint32_t AsyncTimeout() { return static_cast<uint32_t>(zx::Period(kAsyncTimeoutMs).count()); }

// The shared worker is built by the first request that needs it, so that a
// process that never posts does not pay for a worker, its event and its
// locks as the library loads. Until then m_pSharedWorker holds this mark;
// null means UnInit has let it go.
const char g_sharedWorkerMark = 0;
CPz4WebXmlCommunicationThreadImp* SharedWorkerNotBuilt() {
  return reinterpret_cast<CPz4WebXmlCommunicationThreadImp*>(const_cast<char*>(&g_sharedWorkerMark));
}

}  // namespace

CPz4WebXmlCommunicationMgr CPz4WebXmlCommunicationMgr::s_inst;

CPz4WebXmlCommunicationMgr::CPz4WebXmlCommunicationMgr() : m_pSharedWorker(SharedWorkerNotBuilt()) {}

CPz4WebXmlCommunicationMgr::~CPz4WebXmlCommunicationMgr() {
  UnInit();
  std::lock_guard lock(m_lock);
  m_dedicatedWorkers.clear();
}

CPz4WebXmlCommunicationMgr& CPz4WebXmlCommunicationMgr::Inst() { return s_inst; }

void CPz4WebXmlCommunicationMgr::SyncWebXmlCommunication(IPz4WebTaskCommunication* task, uint32_t timeoutMs) {
  if (!task) return;
  auto* worker = new CPz4WebXmlCommunicationThreadImp;
  worker->SetTimeout(timeoutMs);
  worker->RunTask(task);
  worker->Release();
}

void CPz4WebXmlCommunicationMgr::AsynWebXmlCommunication(IPz4WebTaskCommunication* task, int dedicated) {
  if (!task) return;
  std::unique_lock lock(m_lock);
  if (!dedicated) {
    if (!m_pSharedWorker) {
      lock.unlock();
      RefuseWebTask(task, false);
      return;
    }
    if (m_pSharedWorker == SharedWorkerNotBuilt()) {
      m_pSharedWorker = new CPz4WebXmlCommunicationThreadImp;
      // One task waits at most: a newer request replaces a waiting one.
      m_pSharedWorker->SetPendingLimit(1);
    }
    m_pSharedWorker->SetTimeout(AsyncTimeout());
    m_pSharedWorker->Queue(task);
    return;
  }
  auto* worker = new CPz4WebXmlCommunicationThreadImp;
  worker->SetTimeout(AsyncTimeout());
  worker->Queue(task);
  m_dedicatedWorkers.push_back(worker);
}

void CPz4WebXmlCommunicationMgr::UnInit() {
  std::vector<CPz4WebXmlCommunicationThreadImp*> workers;
  {
    std::lock_guard lock(m_lock);
    CPz4WebXmlCommunicationThreadImp* shared = std::exchange(m_pSharedWorker, nullptr);
    if (shared && shared != SharedWorkerNotBuilt()) workers.push_back(shared);
    for (auto& worker : m_dedicatedWorkers)
      if (worker) workers.push_back(std::exchange(worker, nullptr));
  }
  // Outside the lock: each release waits for its worker's request to end.
  for (auto* worker : workers) worker->Release();
  zx::DebugOutput(std::string_view("CPz4WebXmlCommunicationMgr::UnInit()\n"));
}

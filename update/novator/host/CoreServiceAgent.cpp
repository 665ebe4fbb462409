/*
 * Joins the plug-in manager, the timers and the message pool behind one reference-counted object
 * and forwards calls to them. LoadPlugins comes first and StartServices second: the first reads
 * the list and starts the pool's worker idle, the second opens the plug-in manager's window thread
 * and then lets messages and timers flow. A message for a plug-in name travels from the pool
 * through the look-up given in the constructor to the manager, which yields the plug-in's factory.
 */
#include "host/CoreServiceAgent.h"

#include <string>

#include "NovatorEnv.h"

namespace {

// An unlisted plug-in gives 1 and leaves the out pointer untouched; otherwise the answer is
// GetFactory's own, so callers test for 0.
int32_t FactoryOf(CPluginEntry* entry, IPluginFactory** out) { return entry ? entry->GetFactory(out) : 1; }

}  // namespace

CCoreServiceAgent::CCoreServiceAgent()
    : m_plugins(std::make_shared<CPluginManager>()), m_timers(std::make_unique<CTimerService>()) {
  // The pool keeps a weak pointer, so a worker that outlives the agent does not keep the manager
  // alive; once the manager is gone, lock() gives null and the look-up answers 1.
  std::weak_ptr<CPluginManager> plugins = m_plugins;
  m_pool = std::make_unique<CMessagePool>([plugins](const wchar_t* name, IPluginFactory** out) -> int32_t {
    const std::shared_ptr<CPluginManager> manager = plugins.lock();
    return manager ? FactoryOf(manager->FindByName(name), out) : 1;
  });
}

CCoreServiceAgent::~CCoreServiceAgent() {
  m_pool.reset();
  m_timers.reset();
  m_plugins->Unload();
}

int CCoreServiceAgent::LoadPlugins(const wchar_t* programFolder) {
  if (!programFolder) return 0;
  wchar_t path[1024];
  CopyToField(path, std::wstring(programFolder) + L"/plugins.xml");
  if (!m_plugins->Load(path)) return 0;
  return m_pool->Start();
}

int CCoreServiceAgent::StartServices() {
  // The window thread has to exist first, since a delivery or a timer callback may ask for a
  // plug-in factory and libraries are loaded through that window.
  if (!m_plugins->StartThread()) return 0;
  m_pool->Run();
  m_timers->Run();
  return 1;
}

// The count starts at 0, so a new agent needs an AddRef before its first Release.
uint32_t CCoreServiceAgent::AddRef() {
  std::lock_guard guard(m_countLock);
  return ++m_refCount;
}

uint32_t CCoreServiceAgent::Release() {
  uint32_t count;
  {
    std::lock_guard guard(m_countLock);
    count = --m_refCount;
  }
  // Deleted outside the guarded block: the mutex is a member, and destroying it while it is held
  // is undefined behaviour.
  if (count == 0) delete this;
  return count;
}

int32_t CCoreServiceAgent::QueryInterface(const GUID* iid, void** out) {
  if (!out) return BASE_E_POINTER;
  if (!iid || (*iid != IID_ICoreServiceAgent && *iid != IID_IBaseUnknown)) return BASE_E_NOINTERFACE;
  *out = static_cast<ICoreServiceAgent*>(this);
  AddRef();
  return 0;
}

int32_t CCoreServiceAgent::GetPluginFactoryById(const GUID* iid, IPluginFactory** out) {
  return FactoryOf(m_plugins->FindById(iid), out);
}

int32_t CCoreServiceAgent::GetPluginFactoryByName(const wchar_t* name, IPluginFactory** out) {
  return FactoryOf(m_plugins->FindByName(name), out);
}

NovatorTimer CCoreServiceAgent::AddTimer(int32_t periodSeconds, int32_t firstDelaySeconds,
                                         ITimerCallback* callback, void* userData) {
  return m_timers->AddTimer(periodSeconds, firstDelaySeconds, callback, userData);
}

int32_t CCoreServiceAgent::RemoveTimer(NovatorTimer timer) { return m_timers->RemoveTimer(timer); }

PoolMessage* CCoreServiceAgent::NewMessage(int32_t id, const wchar_t* name, const GUID* guid, int32_t size,
                                           const void* data) {
  return CMessagePool::NewMessage(id, name, guid, size, data);
}

void CCoreServiceAgent::FreeMessage(PoolMessage* message) { CMessagePool::FreeMessage(message); }

int32_t CCoreServiceAgent::SendMessage(PoolMessage* message) { return m_pool->SendMessage(message); }

int32_t CCoreServiceAgent::PostMessage(PoolMessage* message) { return m_pool->PostMessage(message); }

int32_t CCoreServiceAgent::RegisterPluginReceiver(const wchar_t* pluginName) {
  return m_pool->RegisterPluginReceiver(0, pluginName);
}

int32_t CCoreServiceAgent::RegisterReceiver(IMessageReceiver* receiver) {
  return m_pool->RegisterReceiver(0, receiver);
}

int32_t CCoreServiceAgent::RegisterPluginReceiver(int32_t id, const wchar_t* pluginName) {
  return m_pool->RegisterPluginReceiver(id, pluginName);
}

int32_t CCoreServiceAgent::RegisterReceiver(int32_t id, IMessageReceiver* receiver) {
  return m_pool->RegisterReceiver(id, receiver);
}

int32_t CCoreServiceAgent::UnregisterPluginReceiver(const wchar_t* pluginName) {
  return m_pool->UnregisterPluginReceiver(0, pluginName);
}

int32_t CCoreServiceAgent::UnregisterReceiver(IMessageReceiver* receiver) {
  return m_pool->UnregisterReceiver(0, receiver);
}

int32_t CCoreServiceAgent::UnregisterPluginReceiver(int32_t id, const wchar_t* pluginName) {
  return m_pool->UnregisterPluginReceiver(id, pluginName);
}

int32_t CCoreServiceAgent::UnregisterReceiver(int32_t id, IMessageReceiver* receiver) {
  return m_pool->UnregisterReceiver(id, receiver);
}

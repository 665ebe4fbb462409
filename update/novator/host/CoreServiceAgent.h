// The service agent: the host services a plug-in reaches through
// GetCoreServiceAgent: the plug-in manager, the timer service and the
// message pool. Destroying it stops the pool, then the timers, then unloads
// the plug-in manager.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "host/MessagePool.h"
#include "host/PluginManager.h"
#include "host/TimerService.h"
#include "update/NovatorInterfaces.h"

class CCoreServiceAgent final : public ICoreServiceAgent {
 public:
  CCoreServiceAgent();

  // Reads "plugins.xml" from the program folder and starts the message
  // pool's worker. 1 ok, 0 failed.
  int LoadPlugins(const wchar_t* programFolder);
  // Starts the plug-in manager's thread and lets the pool and the timers
  // run. 1 ok, 0 failed.
  int StartServices();

  CPluginManager& PluginManager() { return *m_plugins; }

  // IBaseUnknown (counted under a lock)
  uint32_t AddRef() override;
  uint32_t Release() override;
  int32_t QueryInterface(const GUID* iid, void** out) override;
  // ICoreServiceAgent
  int32_t GetPluginFactoryById(const GUID* iid, IPluginFactory** out) override;
  int32_t GetPluginFactoryByName(const wchar_t* name, IPluginFactory** out) override;
  NovatorTimer AddTimer(int32_t periodSeconds, int32_t firstDelaySeconds, ITimerCallback* callback,
                        void* userData) override;
  int32_t RemoveTimer(NovatorTimer timer) override;
  PoolMessage* NewMessage(int32_t id, const wchar_t* name, const GUID* guid, int32_t size,
                          const void* data) override;
  void FreeMessage(PoolMessage* message) override;
  int32_t SendMessage(PoolMessage* message) override;
  int32_t PostMessage(PoolMessage* message) override;
  int32_t RegisterPluginReceiver(const wchar_t* pluginName) override;
  int32_t RegisterReceiver(IMessageReceiver* receiver) override;
  int32_t RegisterPluginReceiver(int32_t id, const wchar_t* pluginName) override;
  int32_t RegisterReceiver(int32_t id, IMessageReceiver* receiver) override;
  int32_t UnregisterPluginReceiver(const wchar_t* pluginName) override;
  int32_t UnregisterReceiver(IMessageReceiver* receiver) override;
  int32_t UnregisterPluginReceiver(int32_t id, const wchar_t* pluginName) override;
  int32_t UnregisterReceiver(int32_t id, IMessageReceiver* receiver) override;

 private:
  ~CCoreServiceAgent();

  std::mutex m_countLock;
  uint32_t m_refCount = 0;
  // Shared with the pool's look-ups, which a pool worker left running may
  // still make after the agent is gone.
  std::shared_ptr<CPluginManager> m_plugins;
  std::unique_ptr<CTimerService> m_timers;
  std::unique_ptr<CMessagePool> m_pool;
};

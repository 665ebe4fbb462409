// The message pool: messages identified by a number, delivered to the
// receivers registered for that number in registration order, either at once
// on the sender's thread (Send) or later on the pool's worker (Post). A
// receiver is an object or the name of a plug-in, which is asked for a fresh
// receiver at every delivery.
//
// Deliveries never overlap: the receivers lock is held for a whole delivery.
// A receiver may register or unregister from inside OnMessage; that takes
// effect from the next message. Any thread may call every operation.
#pragma once

#include <functional>
#include <memory>

#include "platform/Thread.h"
#include "update/NovatorInterfaces.h"

// Looks a plug-in up by name: 0 and its factory, or a non-zero answer.
using PluginFactoryLookup = std::function<int32_t(const wchar_t* name, IPluginFactory** out)>;

class CMessagePool {
 public:
  explicit CMessagePool(PluginFactoryLookup lookup);
  // Stops (see Stop).
  ~CMessagePool();
  CMessagePool(const CMessagePool&) = delete;
  CMessagePool& operator=(const CMessagePool&) = delete;

  // Starts the worker once; posts then wait in the queue. 1 ok, 0 failed.
  int Start();
  // Lets the worker deliver what was posted and what comes.
  void Run();
  // Refuses registrations from now on, aborts a plug-in receiver being
  // served, and waits for the worker at most 6000 ms (scaled). A worker that
  // has not ended keeps running on its own and frees what is left when it
  // ends; otherwise the receivers and the queue are released here.
  void Stop();

  static PoolMessage* NewMessage(int32_t id, const wchar_t* name, const GUID* guid, int32_t size,
                                 const void* data);
  static void FreeMessage(PoolMessage* message);
  int32_t SendMessage(PoolMessage* message);
  int32_t PostMessage(PoolMessage* message);
  int32_t RegisterPluginReceiver(int32_t id, const wchar_t* pluginName);
  int32_t RegisterReceiver(int32_t id, IMessageReceiver* receiver);
  int32_t UnregisterPluginReceiver(int32_t id, const wchar_t* pluginName);
  int32_t UnregisterReceiver(int32_t id, IMessageReceiver* receiver);

 private:
  struct State;
  // The state goes with its last holder: the pool, or a worker left running.
  std::shared_ptr<State> m_state;
  std::unique_ptr<zx::Thread> m_worker;
};

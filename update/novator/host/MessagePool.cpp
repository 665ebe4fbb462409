/*
 * Carries messages to registered receivers, on the sender's thread or through a queue drained by
 * one worker; either way a delivery runs through Deliver, which frees the message. The
 * registrations, the queue and the stop flag sit in a State shared by the pool and the worker, so
 * it lasts as long as either. Start makes the worker, Run opens the queue to it, and Stop is
 * final: the flag it sets is never cleared. A message handed to SendMessage or PostMessage belongs
 * to the pool from then on.
 */
#include "host/MessagePool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "host/Workers.h"
#include "platform/Clock.h"
#include "platform/NamedEvent.h"
#include "platform/Text.h"
#include "platform/Thread.h"

namespace {

// A registration. An object receiver's reference is given back when the last
// holder of the entry lets go, so a delivery that is walking it keeps it.
struct ReceiverEntry {
  int32_t kind = 0;  // 0 object, 1 plug-in name
  IMessageReceiver* receiver = nullptr;
  wchar_t pluginName[128] = {};

  ReceiverEntry() = default;
  ReceiverEntry(const ReceiverEntry&) = delete;
  ReceiverEntry& operator=(const ReceiverEntry&) = delete;
  ~ReceiverEntry() {
    if (receiver) receiver->Release();
  }
};

void CopyName(wchar_t (&field)[128], const wchar_t* name) {
  const size_t n = std::min(std::wcslen(name), std::size(field) - 1);
  std::wmemcpy(field, name, n);
  field[n] = L'\0';
}

}  // namespace

struct CMessagePool::State {
  explicit State(PluginFactoryLookup l) : lookup(std::move(l)) {}
  ~State() {
    if (current) current->Release();
    receivers.clear();
    for (PoolMessage* m : queue) FreeMessage(m);
  }

  int32_t Deliver(PoolMessage* message);
  void Work(zx::StopToken stop);

  PluginFactoryLookup lookup;
  // Recursive because a receiver may register or unregister from inside OnMessage, on the thread
  // that already holds it.
  std::recursive_mutex receiversLock;
  std::mutex queueLock;
  // Separate from receiversLock, which a delivery holds throughout: Stop takes only this one and
  // can reach a busy plug-in receiver without waiting for its OnMessage to return.
  std::mutex currentLock;
  // A multimap keeps equal keys in the order they were inserted, which gives delivery its
  // registration order.
  std::multimap<int32_t, std::shared_ptr<ReceiverEntry>> receivers;
  std::deque<PoolMessage*> queue;
  std::shared_ptr<zx::Event> event = zx::CreateEvent(L"", false, false);
  std::atomic<int32_t> stopping{0};
  IMessageReceiver* current = nullptr;
  std::atomic<int32_t> running{0};
};

int32_t CMessagePool::State::Deliver(PoolMessage* message) {
  {
    std::lock_guard receiversGuard(receiversLock);
    // What is registered now receives this message; changes made while it is
    // delivered count from the next one.
    std::vector<std::shared_ptr<ReceiverEntry>> entries;
    const auto range = receivers.equal_range(message->id);
    for (auto it = range.first; it != range.second; ++it) entries.push_back(it->second);
    for (const std::shared_ptr<ReceiverEntry>& entry : entries) {
      // Starts at 1, so a plug-in that cannot be found or created passes the message on to the
      // next receiver; a 0 from OnMessage ends the delivery.
      int32_t result = 1;
      if (entry->kind == 0) {
        result = entry->receiver->OnMessage(message);
      } else if (entry->kind == 1 && entry->pluginName[0] && lookup) {
        IPluginFactory* factory = nullptr;
        if (lookup(entry->pluginName, &factory) == 0 && factory) {
          IMessageReceiver* receiver = nullptr;
          int32_t created;
          {
            // Creation and the store into current happen under one lock. Stop sets stopping before
            // taking it, so either Stop finds the receiver and aborts it, or the receiver is made
            // later and the check below skips its OnMessage.
            std::lock_guard currentGuard(currentLock);
            void* object = nullptr;
            created = factory->CreateInstance(&IID_IMessageReceiver, &object);
            receiver = created == 0 ? static_cast<IMessageReceiver*>(object) : nullptr;
            current = receiver;
          }
          if (receiver && !stopping) result = receiver->OnMessage(message);
          {
            std::lock_guard currentGuard(currentLock);
            // Released under the lock, so Stop cannot call Abort on a receiver that is being
            // destroyed.
            if (current) current->Release();
            current = nullptr;
          }
          factory->Release();
        }
      }
      if (result == 0) break;
    }
  }
  FreeMessage(message);
  return 1;
}

void CMessagePool::State::Work(zx::StopToken stop) {
  while (!stopping) {
    event->Wait(zx::INFINITE, stop);
    if (stopping) break;
    // The queue is emptied at each wake-up, so several posts that raise the event before the
    // worker wakes lose nothing.
    for (;;) {
      PoolMessage* message = nullptr;
      {
        std::lock_guard guard(queueLock);
        if (queue.empty()) break;
        message = queue.front();
        queue.pop_front();
      }
      Deliver(message);
      if (stopping) break;
      // Bursts go out at about 200 a second.
      zx::SleepFor(static_cast<uint32_t>(zx::Period(5).count()), stop);
    }
  }
}

CMessagePool::CMessagePool(PluginFactoryLookup lookup) : m_state(std::make_shared<State>(std::move(lookup))) {}

CMessagePool::~CMessagePool() { Stop(); }

int CMessagePool::Start() {
  if (m_worker) return 1;
  m_worker = std::make_unique<zx::Thread>();
  // The worker holds the state, so a worker left running by Stop keeps it.
  if (!m_worker->Start([state = m_state](zx::StopToken stop) { state->Work(stop); })) {
    m_worker.reset();
    return 0;
  }
  return 1;
}

void CMessagePool::Run() {
  // This is the lock PostMessage uses: a message is either queued before this Set or sees running
  // and sets the event itself.
  std::lock_guard guard(m_state->queueLock);
  m_state->running = 1;
  m_state->event->Set();
}

void CMessagePool::Stop() {
  State& state = *m_state;
  // The first caller does the work; a later one, such as the destructor after an explicit Stop,
  // returns at once.
  if (state.stopping.exchange(1)) return;
  state.running = 0;
  state.event->Set();
  {
    std::lock_guard guard(state.currentLock);
    if (state.current) state.current->Abort();
  }
  novator::EndWorker(m_worker, static_cast<uint32_t>(zx::Period(6000).count()));
}

PoolMessage* CMessagePool::NewMessage(int32_t id, const wchar_t* name, const GUID* guid, int32_t size,
                                      const void* data) {
  if (id == 0 || !name || !guid) return nullptr;
  auto* message = new (std::nothrow) PoolMessage;
  if (!message) return nullptr;
  message->id = id;
  CopyName(message->name, name);
  message->guid = *guid;
  // The data is copied, so the caller keeps its own buffer; with a size but no data the block is
  // zeroed, and a size of 0 or less allocates none.
  if (size > 0) {
    message->data = std::malloc(static_cast<size_t>(size));
    if (!message->data) {
      delete message;
      return nullptr;
    }
    if (data) {
      std::memcpy(message->data, data, static_cast<size_t>(size));
    } else {
      std::memset(message->data, 0, static_cast<size_t>(size));
    }
    message->size = size;
  }
  return message;
}

void CMessagePool::FreeMessage(PoolMessage* message) {
  if (!message) return;
  std::free(message->data);
  delete message;
}

int32_t CMessagePool::SendMessage(PoolMessage* message) {
  if (!message) return 0;
  return m_state->Deliver(message);
}

int32_t CMessagePool::PostMessage(PoolMessage* message) {
  if (!message) return 0;
  std::lock_guard guard(m_state->queueLock);
  m_state->queue.push_back(message);
  if (m_state->running) m_state->event->Set();
  return 1;
}

int32_t CMessagePool::RegisterPluginReceiver(int32_t id, const wchar_t* pluginName) {
  if (m_state->stopping || !pluginName) return 0;
  auto entry = std::make_shared<ReceiverEntry>();
  entry->kind = 1;
  CopyName(entry->pluginName, pluginName);
  std::lock_guard guard(m_state->receiversLock);
  m_state->receivers.emplace(id, std::move(entry));
  return 1;
}

int32_t CMessagePool::RegisterReceiver(int32_t id, IMessageReceiver* receiver) {
  if (m_state->stopping || !receiver) return 0;
  auto entry = std::make_shared<ReceiverEntry>();
  entry->kind = 0;
  receiver->AddRef();
  entry->receiver = receiver;
  std::lock_guard guard(m_state->receiversLock);
  m_state->receivers.emplace(id, std::move(entry));
  return 1;
}

int32_t CMessagePool::UnregisterPluginReceiver(int32_t id, const wchar_t* pluginName) {
  if (!pluginName) return 0;
  std::lock_guard guard(m_state->receiversLock);
  const auto range = m_state->receivers.equal_range(id);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second->kind == 1 && zx::EqualsNoCase(it->second->pluginName, pluginName)) {
      // Only the first match goes, so a name registered twice needs two calls. Returning at once
      // also matters because erase invalidates the iterator.
      m_state->receivers.erase(it);
      return 1;
    }
  }
  return 0;
}

int32_t CMessagePool::UnregisterReceiver(int32_t id, IMessageReceiver* receiver) {
  if (!receiver) return 0;
  std::lock_guard guard(m_state->receiversLock);
  const auto range = m_state->receivers.equal_range(id);
  for (auto it = range.first; it != range.second; ++it) {
    // Compared by address: the caller must pass the same interface pointer it registered.
    if (it->second->kind == 0 && it->second->receiver == receiver) {
      m_state->receivers.erase(it);
      return 1;
    }
  }
  return 0;
}

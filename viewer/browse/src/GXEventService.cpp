/*
 * Routes typed events to observers registered per type, at once through SendEvent or later through
 * PostEvent. A sent event goes straight to Invoke and is refused off the owner thread; a posted
 * one waits in a bounded list until a WM_GX_EVENT message makes the owner dispatch it. One variant
 * is woken through a message window, the other through thread messages and its own loop. Observers
 * and pending events have separate locks, and a queued event holds a reference on its object until
 * it is handled or dropped.
 */
#include "browse/GXEventService.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace Galvista {

// ---- Queue ----

CGXThreadEventQueue::~CGXThreadEventQueue() {
  // Listed observers are not released: the component unregisters its own.
  Clear();
}

namespace {
uint32_t TypeOf(IGXEventObserver* observer) {
  uint32_t type = 0;
  observer->GetEventType(&type);
  int32_t info = 0;
  observer->QueryInfo(&info);
  return type;
}
// Identity is the listed observer's own judgement, not pointer equality; a failing call counts as
// different.
bool Same(IGXEventObserver* listed, IGXEventObserver* other) {
  int32_t same = 0;
  return listed->IsSameObserver(other, &same) >= 0 && same != 0;
}
}  // namespace

HRESULT CGXThreadEventQueue::Register(IGXEventObserver* observer) {
  if (!observer) return kGXFail;
  const uint32_t type = TypeOf(observer);
  std::lock_guard lock(observersLock_);
  // Creates the entry on first use. An empty list holds no duplicate to return on, so the entry is
  // filled at once and a type in the map has at least one observer.
  auto& list = observers_[type];
  for (IGXEventObserver* listed : list)
    if (Same(listed, observer)) return S_OK;
  observer->AddRef();
  list.push_back(observer);
  return S_OK;
}

HRESULT CGXThreadEventQueue::Unregister(IGXEventObserver* observer) {
  if (!observer) return kGXFail;
  const uint32_t type = TypeOf(observer);
  bool emptied = false;
  {
    std::lock_guard lock(observersLock_);
    auto entry = observers_.find(type);
    if (entry == observers_.end()) {
      std::printf("CGXThreadEventQueue::UnregisterObserver, szType=%d has been unregistered before.\n",
                  static_cast<int>(type));
      return S_OK;
    }
    auto& list = entry->second;
    auto it = std::find_if(list.begin(), list.end(), [&](IGXEventObserver* l) { return Same(l, observer); });
    if (it != list.end()) {
      // The listed pointer holds the reference taken in Register; observer may be another object
      // that compares as the same.
      IGXEventObserver* listed = *it;
      list.erase(it);
      listed->Release();
      if (list.empty()) {
        observers_.erase(entry);
        emptied = true;
      }
    }
  }
  // Waiting events of a type without observers would reach nobody, so they are dropped. The block
  // above has let go of observersLock_ before Remove takes eventsLock_.
  if (emptied) Remove(&type, 1);
  return S_OK;
}

// False means the queue is full and no reference was taken, so the caller has nothing to undo.
bool CGXThreadEventQueue::Enqueue(const GXEvent& event) {
  std::lock_guard lock(eventsLock_);
  if (pending_.size() >= kGXEventCapacity) return false;
  if (event.object) event.object->AddRef();
  pending_.push_back(event);
  return true;
}

// True means an event was consumed, even when Invoke found no observer. eventsLock_ is released
// before observers run, so a handler can post more events.
bool CGXThreadEventQueue::DispatchOne() {
  GXEvent event{};
  {
    std::lock_guard lock(eventsLock_);
    if (pending_.empty()) return false;
    event = pending_.front();  // the list's reference moves to this copy
    pending_.pop_front();
  }
  Invoke(event.type, event.param1, event.param2, event.object);
  if (event.object) event.object->Release();
  return true;
}

HRESULT CGXThreadEventQueue::Invoke(uint32_t type, int32_t param1, int32_t param2, IUnknown* object) {
  std::lock_guard lock(observersLock_);
  auto entry = observers_.find(type);
  if (entry == observers_.end()) {
    std::printf("CGXThreadEventQueue::Invoke, %d observer not found!\n", static_cast<int>(type));
    return GX_E_NOOBSERVER;
  }
  // An observer may change the list it is called from: walk a copy that
  // holds its own references.
  std::vector<IGXEventObserver*> list = entry->second;
  for (IGXEventObserver* o : list) o->AddRef();
  HRESULT result = S_OK;
  for (IGXEventObserver* o : list) {
    // The last observer called decides the result. If the second of three answers GX_S_STOPEVENT,
    // the third is skipped, yet all three references are given back below.
    result = o->OnEvent(param1, param2, object);
    if (result == GX_S_STOPEVENT) break;
  }
  for (IGXEventObserver* o : list) o->Release();
  return result;
}

void CGXThreadEventQueue::Remove(const uint32_t* types, int32_t count) {
  std::vector<IUnknown*> drop;
  {
    std::lock_guard lock(eventsLock_);
    auto match = [&](const GXEvent& e) { return std::find(types, types + count, e.type) != types + count; };
    // Collected before the erase, because remove_if overwrites matching entries. With pending
    // types 3, 5, 3 and a request for 3, two events go and 5 stays.
    for (const auto& e : pending_)
      if (match(e) && e.object) drop.push_back(e.object);
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), match), pending_.end());
  }
  // Released outside the lock, since a last release can run a destructor that calls back into the
  // queue.
  for (IUnknown* o : drop) o->Release();
}

void CGXThreadEventQueue::Clear() {
  std::deque<GXEvent> drop;
  {
    std::lock_guard lock(eventsLock_);
    drop.swap(pending_);
  }
  for (auto& e : drop)
    if (e.object) e.object->Release();
}

size_t CGXThreadEventQueue::PendingCount() {
  std::lock_guard lock(eventsLock_);
  return pending_.size();
}

// ---- Shared service part ----

HRESULT CGXEventServiceBase::RemoveEvents(const uint32_t* types, int32_t count) {
  if (!types || count <= 0) return kGXFail;
  queue_.Remove(types, count);
  return S_OK;
}

HRESULT CGXEventServiceBase::ClearEvents() {
  queue_.Clear();
  return S_OK;
}

HRESULT CGXEventServiceBase::Deliver(uint32_t type, int32_t param1, int32_t param2, IUnknown* object) {
  // Observers run inside this call, so another thread is turned away rather than switched to the
  // owner.
  if (zx::CurrentThreadId() != owner_) return GX_E_NOINTERFACE;
  return queue_.Invoke(type, param1, param2, object);
}

void CGXEventServiceBase::Queue(uint32_t type, int32_t param1, int32_t param2, IUnknown* object) {
  if (object) object->AddRef();
  if (!queue_.Enqueue(GXEvent{type, param1, param2, object}))
    std::fputs("Event queue overflow, please check your logic!\n", stdout);
  if (object) object->Release();
}

HRESULT CGXEventServiceBase::Query(const IID& iid, void** out, IGXThread* thread) {
  if (!out) return GX_E_POINTER;
  if (iid == IID_IGXThread || iid == IID_IUnknown) {
    *out = thread;
  } else if (iid == IID_IGXEventService) {
    *out = static_cast<IGXEventService*>(this);
  } else {
    return GX_E_NOINTERFACE;
  }
  AddRefImpl();
  return S_OK;
}

// ---- Window variant ----

CGXFrameWndThread::CGXFrameWndThread(const void* module)
    : CGXEventServiceBase(zx::CurrentThreadId()), module_(module) {
  // The handler captures this, so the destructor destroys the window. Each message takes one
  // event, matching the one message per PostEvent.
  hwnd_ = zx::CreateMessageWindow(kClassName, L"", [this](zx::Hwnd h, uint32_t m, uintptr_t w, intptr_t l) {
    if (m == WM_GX_EVENT) queue_.DispatchOne();
    return zx::DefWindowProc(h, m, w, l);
  });
}

CGXFrameWndThread::~CGXFrameWndThread() {
  if (hwnd_ && zx::IsWindow(hwnd_)) zx::DestroyWindow(hwnd_);
}

HRESULT CGXFrameWndThread::SendEvent(uint32_t type, int32_t param1, int32_t param2, IUnknown* object) {
  return Deliver(type, param1, param2, object);
}

HRESULT CGXFrameWndThread::PostEvent(uint32_t type, int32_t param1, int32_t param2, IUnknown* object) {
  Queue(type, param1, param2, object);
  // Posted after queueing, so the event is in place when the message is handled.
  zx::PostMessage(hwnd_, WM_GX_EVENT, 0, 0);
  return S_OK;
}

// ---- Thread variant ----

CGXMainThread::CGXMainThread() : CGXEventServiceBase(zx::CurrentThreadId()) {
  zx::Msg msg;
  zx::PeekMessage(&msg, nullptr, 0, 0, zx::PM_NOREMOVE);  // gives the owner its queue for posts
}

HRESULT CGXMainThread::SendEvent(uint32_t type, int32_t param1, int32_t param2, IUnknown* object) {
  return Deliver(type, param1, param2, object);
}

HRESULT CGXMainThread::PostEvent(uint32_t type, int32_t param1, int32_t param2, IUnknown* object) {
  // Type 0 is not queued here: it becomes WM_QUIT with param1 as exit code and ends RunLoop. The
  // window variant queues type 0 like the others.
  if (type == 0) {
    zx::PostThreadMessage(owner_, zx::WM_QUIT, static_cast<uintptr_t>(param1), 0);
    return S_OK;
  }
  Queue(type, param1, param2, object);
  zx::PostThreadMessage(owner_, WM_GX_EVENT, 0, 0);
  return S_OK;
}

// Also takes events that handlers post meanwhile. If three posts precede the first message, it
// delivers all three and the next two messages find nothing.
HRESULT CGXMainThread::DispatchPending() {
  while (queue_.DispatchOne()) {
  }
  return S_OK;
}

HRESULT CGXMainThread::RunLoop() {
  zx::Msg msg;
  while (zx::GetMessage(&msg) > 0 && msg.message != zx::WM_QUIT) {
    if (msg.message == WM_GX_EVENT) DispatchPending();
    zx::DispatchMessage(msg);
  }
  return S_OK;
}

HRESULT GXCreateEventService(const void* module, IGXEventService** service) {
  if (!service) return kGXFail;
  IGXThread* made = nullptr;
  if (module)
    made = new (std::nothrow) CGXFrameWndThread(module);
  else
    made = new (std::nothrow) CGXMainThread();
  if (!made) return kGXFail;
  // Holds the object across the query; the Release below gives this reference back and leaves the
  // caller the one from QueryInterface.
  made->AddRef();
  HRESULT result = made->QueryInterface(IID_IGXEventService, reinterpret_cast<void**>(service));
  made->Release();
  return result;
}

// ---- Event host ----

CGXEventHost::~CGXEventHost() {
  if (service_) service_->Release();
}

// Makes the service on first use and keeps a reference of its own. Returns 1 when a service is
// handed out; S_OK means none could be made and *service was not written.
HRESULT CGXEventHost::GetEventService(IGXEventService** service) {
  if (!service) return kGXFail;
  if (!service_ && GXCreateEventService(module_, &service_) != S_OK) service_ = nullptr;
  if (!service_) return S_OK;
  service_->AddRef();
  *service = service_;
  return 1;
}

}  // namespace Galvista

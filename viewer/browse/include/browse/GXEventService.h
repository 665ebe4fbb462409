// The per-thread event service lent to the media browser: observers per
// event type, events posted from any thread and delivered one after the
// other on the thread that made the service.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "browse/GXHostServices.h"
#include "platform/MessageLoop.h"
#include "platform/galvista/GXComponent.h"

namespace Galvista {

inline constexpr uint32_t WM_GX_EVENT = 3412;
inline constexpr size_t kGXEventCapacity = 0xFFFF;

// Observers per type and the pending events. The observers lock is held while
// observers run; the events lock is never held while it is taken.
class CGXThreadEventQueue {
 public:
  CGXThreadEventQueue() = default;
  CGXThreadEventQueue(const CGXThreadEventQueue&) = delete;
  CGXThreadEventQueue& operator=(const CGXThreadEventQueue&) = delete;
  virtual ~CGXThreadEventQueue();

  HRESULT Register(IGXEventObserver* observer);
  HRESULT Unregister(IGXEventObserver* observer);
  // Appends a copy with its own reference; false when full (dropped).
  bool Enqueue(const GXEvent& event);
  // True when an event was taken and delivered.
  bool DispatchOne();
  HRESULT Invoke(uint32_t type, int32_t param1, int32_t param2, IUnknown* object);
  void Remove(const uint32_t* types, int32_t count);
  void Clear();
  size_t PendingCount();

 private:
  std::recursive_mutex eventsLock_;
  std::recursive_mutex observersLock_;
  std::map<uint32_t, std::vector<IGXEventObserver*>> observers_;
  std::deque<GXEvent> pending_;
};

class CGXEventServiceBase : public IGXEventService, public CGXUnknown {
 public:
  HRESULT RegisterObserver(IGXEventObserver* observer) override { return queue_.Register(observer); }
  HRESULT UnregisterObserver(IGXEventObserver* observer) override { return queue_.Unregister(observer); }
  HRESULT RemoveEvents(const uint32_t* types, int32_t count) override;
  HRESULT ClearEvents() override;
  size_t PendingCount() { return queue_.PendingCount(); }

 protected:
  explicit CGXEventServiceBase(zx::ThreadId owner) : owner_(owner) {}
  HRESULT Deliver(uint32_t type, int32_t param1, int32_t param2, IUnknown* object);
  // Queues (dropping it with the overflow text when full).
  void Queue(uint32_t type, int32_t param1, int32_t param2, IUnknown* object);
  HRESULT Query(const IID& iid, void** out, IGXThread* thread);
  CGXThreadEventQueue queue_;
  zx::ThreadId owner_;
};

// Woken through a hidden window of whatever loop runs on the owner thread:
// one pending event per wake-up.
class CGXFrameWndThread final : public IGXThread, public CGXEventServiceBase {
 public:
  static inline const wchar_t kClassName[] = L"rutil_galvista3_event_wnd";
  CGXFrameWndThread(const void* module);
  HRESULT QueryInterface(const IID& iid, void** out) override { return Query(iid, out, this); }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT SendEvent(uint32_t type, int32_t param1, int32_t param2, IUnknown* object) override;
  HRESULT PostEvent(uint32_t type, int32_t param1, int32_t param2, IUnknown* object) override;
  uint32_t GetThreadId() override { return owner_; }
  HRESULT Reserved1(intptr_t) override { return GX_E_NOINTERFACE; }
  HRESULT Reserved2() override { return S_OK; }
  HRESULT RunLoop() override { return S_OK; }
  HRESULT Reserved3(intptr_t) override { return GX_E_NOINTERFACE; }
  zx::Hwnd Window() const { return hwnd_; }

 private:
  ~CGXFrameWndThread() override;
  zx::Hwnd hwnd_ = nullptr;
  const void* module_;
};

// Runs a loop of its own on the owner thread; empties the list per wake-up.
class CGXMainThread final : public IGXThread, public CGXEventServiceBase {
 public:
  CGXMainThread();
  HRESULT QueryInterface(const IID& iid, void** out) override { return Query(iid, out, this); }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT SendEvent(uint32_t type, int32_t param1, int32_t param2, IUnknown* object) override;
  HRESULT PostEvent(uint32_t type, int32_t param1, int32_t param2, IUnknown* object) override;
  uint32_t GetThreadId() override { return owner_; }
  HRESULT Reserved1(intptr_t) override { return GX_E_NOINTERFACE; }
  HRESULT Reserved2() override { return GX_E_NOINTERFACE; }
  HRESULT RunLoop() override;
  HRESULT Reserved3(intptr_t) override { return GX_E_NOINTERFACE; }
  virtual HRESULT DispatchPending();

 private:
  ~CGXMainThread() override = default;
};

// The window variant with a module handle, else the thread variant; the
// caller gets the only reference.
HRESULT GXCreateEventService(const void* module, IGXEventService** service);

// Hands the component the viewer's event service, made on first request.
class CGXEventHost final : public IGXEventHost, public CGXUnknown {
 public:
  explicit CGXEventHost(const void* module) : module_(module) {}
  HRESULT QueryInterface(const IID&, void**) override { return GX_E_NOINTERFACE; }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT Reserved(intptr_t) override { return 1; }
  HRESULT GetEventService(IGXEventService** service) override;

 private:
  ~CGXEventHost() override;
  const void* module_;
  IGXEventService* service_ = nullptr;
};

}  // namespace Galvista

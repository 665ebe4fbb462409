// The services the viewer lends the media browser component: timers on the
// UI thread, pulses for groups of the component's objects, an overlay area
// above the pictures, and the site that makes them on request.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/galvista/GXComponent.h"

namespace zx::vortal {
class Application;
class Control;
class Ui;
}  // namespace zx::vortal

namespace Galvista {

inline constexpr HRESULT kGXFail = static_cast<HRESULT>(0x80004005u);

// The reference count every lent object shares; the count changes atomically
// and the object deletes itself at 0.
class CGXUnknown {
 public:
  CGXUnknown() = default;
  CGXUnknown(const CGXUnknown&) = delete;
  CGXUnknown& operator=(const CGXUnknown&) = delete;
  uint32_t AddRefImpl() { return ++refs_; }
  uint32_t ReleaseImpl() {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~CGXUnknown() = default;

 private:
  std::atomic<uint32_t> refs_{0};
};

// Answers IUnknown and `Own` with `I`; any other id is not offered.
HRESULT AnswerQuery(const IID& iid, void** out, const IID* own, IUnknown* self);

// One window timer at the loop's minimum interval drives every component
// timer; each timer's own interval is measured on the steady counter.
class CGXTimerManager final : public IGXTimerManager, public CGXUnknown {
 public:
  static inline const wchar_t kClassName[] = L"TimerManagerWnd_Tovo";
  static constexpr uintptr_t kTimerId = 120;

  CGXTimerManager();
  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT AddTimer(const GXTimerRec* timer, uint32_t intervalMs) override;
  HRESULT RemoveTimer(const GXTimerRec* timer) override;

  zx::Hwnd Window() const { return hwnd_; }
  void DestroyHiddenWindow();
  bool Running() const { return running_; }
  size_t Count() const { return timers_.size(); }
  // One pass over the list: due timers restart their interval and are called.
  void Tick();

 private:
  ~CGXTimerManager() override;
  intptr_t OnMessage(zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);

  struct Entry {
    GXTimerRec rec;
    uint32_t intervalMs;
    int64_t start;
    uint64_t serial;
  };
  std::vector<Entry> timers_;
  uint64_t nextSerial_ = 1;
  zx::Hwnd hwnd_ = nullptr;
  bool running_ = false;
  bool hasTimers_ = false;
};

class CGXPulseGroups;
class CGXMenuService;

// Ticks the pulse groups through the timer manager.
class CGXPulseTicker final : public IUnknown, public CGXUnknown {
 public:
  static constexpr uint32_t kDefaultIntervalMs = 3000;
  CGXPulseTicker(IGXTimerManager* manager, CGXPulseGroups* groups);
  HRESULT QueryInterface(const IID&, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  GXTimerRec Record() { return GXTimerRec{this, &CGXPulseTicker::Pulse, 1}; }
  IGXTimerManager* Manager() const { return manager_; }
  uint32_t interval = kDefaultIntervalMs;

 private:
  ~CGXPulseTicker() override;
  static void Pulse(IUnknown* object, int32_t argument, int32_t* result);
  IGXTimerManager* manager_;
  CGXPulseGroups* groups_;
};

class CGXPulseGroups final : public IGXPulseGroups, public CGXUnknown {
 public:
  static constexpr uint32_t kNoInterval = 0xFFFFF;
  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT Register(uint32_t group, int32_t tag, IGXPulseMember* object) override;
  HRESULT Unregister(uint32_t group, int32_t tag, IGXPulseMember* object) override;
  HRESULT Get(uint32_t group, int32_t tag, IGXPulseMember** object) override;
  HRESULT Activate(uint32_t group, int32_t tag) override;
  HRESULT Start(IGXTimerManager* manager, uint32_t intervalMs) override;
  HRESULT Stop() override;
  HRESULT Restart() override;
  void SetInterval(uint32_t intervalMs) override;
  uint32_t GetInterval() override;

  void Pulse();
  // Releases every member (site teardown).
  void Clear();

 private:
  ~CGXPulseGroups() override;
  struct Member {
    int32_t tag;
    IGXPulseMember* object;
  };
  std::map<uint32_t, std::vector<Member>> groups_;
  CGXPulseTicker* ticker_ = nullptr;
};

class CGXExtrasArea final : public IGXExtrasArea, public CGXUnknown {
 public:
  static constexpr uint32_t kDim = 0x88000000u;
  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT Reserved() override { return 1; }
  HRESULT GetRect(GXRect* rect) override;
  HRESULT AddControl(zx::vortal::Control* control, int32_t placement, double first, double second,
                     int32_t dim) override;
  HRESULT RemoveControl(zx::vortal::Control* control) override;
  HRESULT MoveControl(zx::vortal::Control* control, double dx, double dy) override;

  // Takes a reference on `area` (may be null), dropping any earlier one.
  void SetArea(zx::vortal::Control* area);
  zx::vortal::Control* Area() const { return area_; }

 private:
  ~CGXExtrasArea() override;
  bool Placed(zx::vortal::Control* control) const;
  zx::vortal::Control* area_ = nullptr;
  std::vector<zx::vortal::Control*> placed_;
};

// Hands out the services, each made on its first request and held once.
class CGXHostSite final : public IGXHostSite, public CGXUnknown {
 public:
  CGXHostSite(IGXBrowser* component, zx::vortal::Ui* frameLayout);
  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT GetTimerManager(IGXTimerManager** manager) override;
  HRESULT GetPulseGroups(IGXPulseGroups** groups) override;
  HRESULT Reserved1(intptr_t) override { return kGXFail; }
  HRESULT GetExtrasArea(IGXExtrasArea** area) override;
  HRESULT Reserved2(intptr_t) override { return kGXFail; }
  HRESULT GetPopupMenu(IGXMenuService** service) override;
  HRESULT Reserved3(intptr_t) override { return 1; }

  // Stops and drops every service in the order the component can bear.
  void Teardown();

 private:
  ~CGXHostSite() override;
  IGXBrowser* component_;
  zx::vortal::Ui* frame_;
  CGXTimerManager* timers_ = nullptr;
  CGXPulseGroups* pulses_ = nullptr;
  CGXExtrasArea* extras_ = nullptr;
  CGXMenuService* menus_ = nullptr;
};

}  // namespace Galvista

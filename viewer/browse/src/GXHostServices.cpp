/*
 * Supplies the services a host site offers: timers, pulse groups, an area for extra controls and
 * popup menus, each made on first request. Timers run from messages of a hidden window; the pulse
 * groups add a ticker there, and its timer calls OnPulse on enabled, active members. The loops
 * that call back work from snapshots, since a callback can change the lists. Teardown stops the
 * callbacks and releases the services in a fixed order, and the site's destructor runs it too.
 */
#include "browse/GXHostServices.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "browse/GXMenuService.h"
#include "platform/Clock.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Window.h"

namespace vt = zx::vortal;

namespace Galvista {

HRESULT AnswerQuery(const IID& iid, void** out, const IID* own, IUnknown* self) {
  if (!out) return GX_E_POINTER;
  // With own null, IUnknown is the one id answered. The same pointer serves both ids, so self must
  // also be valid as the address of the own interface.
  if (!(iid == IID_IUnknown) && !(own && iid == *own)) return GX_E_NOINTERFACE;
  *out = self;
  self->AddRef();
  return S_OK;
}

namespace {
// The interval is not part of a timer's identity: the same three fields with a new interval are
// still a duplicate.
bool SameTimer(const GXTimerRec& a, const GXTimerRec& b) {
  return a.object == b.object && a.method == b.method && a.argument == b.argument;
}
}  // namespace

// ---- Timer manager ----

CGXTimerManager::CGXTimerManager() {
  hwnd_ = zx::CreateMessageWindow(kClassName, L"", [this](zx::Hwnd h, uint32_t m, uintptr_t w, intptr_t l) {
    return OnMessage(h, m, w, l);
  });
}

CGXTimerManager::~CGXTimerManager() {
  DestroyHiddenWindow();
  for (auto& e : timers_) e.rec.object->Release();
}

void CGXTimerManager::DestroyHiddenWindow() {
  if (hwnd_ && zx::IsWindow(hwnd_)) zx::DestroyWindow(hwnd_);
  hwnd_ = nullptr;
  running_ = false;
}

HRESULT CGXTimerManager::QueryInterface(const IID& iid, void** out) {
  return AnswerQuery(iid, out, &IID_IGXTimerManager, this);
}

HRESULT CGXTimerManager::AddTimer(const GXTimerRec* timer, uint32_t intervalMs) {
  if (!timer) return kGXFail;
  for (const auto& e : timers_)
    if (SameTimer(e.rec, *timer)) return 1;
  if (timer->object) timer->object->AddRef();
  // The first timer has to wake the window: its WM_USER message makes OnMessage start the window
  // timer, which then serves later additions too.
  bool wasEmpty = timers_.empty();
  timers_.push_back(Entry{*timer, intervalMs, zx::PerfCounter(), nextSerial_++});
  if (wasEmpty) {
    hasTimers_ = true;
    if (hwnd_) zx::PostMessage(hwnd_, zx::WM_USER, 0, 0);
  }
  return S_OK;
}

HRESULT CGXTimerManager::RemoveTimer(const GXTimerRec* timer) {
  if (!timer) return 1;
  auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Entry& e) { return SameTimer(e.rec, *timer); });
  if (it == timers_.end()) return S_OK;
  IUnknown* object = it->rec.object;
  // Erased before the release, so code run by the object's destructor sees the list without it.
  // The window timer is stopped by a later message, not here.
  timers_.erase(it);
  if (timers_.empty()) hasTimers_ = false;
  if (object) object->Release();
  return S_OK;
}

void CGXTimerManager::Tick() {
  if (!hasTimers_ || timers_.empty()) return;
  const double toMs = 1000.0 / static_cast<double>(zx::PerfFrequency());
  std::vector<uint64_t> due;
  for (auto& e : timers_) {
    int64_t now = zx::PerfCounter();
    double elapsed = static_cast<double>(now - e.start) * toMs;
    // At 10,000,000 counts per second, 570,000 counts are 57 ms, so a 50 ms timer is due. start
    // becomes now, so the 7 ms of delay are not made up and the next call comes at 107 ms or
    // later.
    if (static_cast<double>(e.intervalMs) <= elapsed) {
      due.push_back(e.serial);
      e.start = now;
    }
  }
  // A timer an earlier callback removed is not called: its object may be gone.
  for (uint64_t serial : due) {
    // Looked up anew by serial, because a callback can invalidate iterators, and a timer removed
    // and added again has equal fields but a new serial.
    auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Entry& e) { return e.serial == serial; });
    if (it == timers_.end()) continue;
    GXTimerRec rec = it->rec;
    if (!rec.method) continue;
    // The copied record and this reference keep the object usable if the callback removes its own
    // timer.
    if (rec.object) rec.object->AddRef();
    int32_t result = 0;
    rec.method(rec.object, rec.argument, &result);
    if (rec.object) rec.object->Release();
  }
}

intptr_t CGXTimerManager::OnMessage(zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == zx::WM_TIMER || message == zx::WM_USER) {
    AddRef();  // a callback may drop the last outside reference
    Tick();
    // Tested after Tick, since callbacks may have changed the timers or destroyed the window.
    // Interval 0 leaves the timing to Tick, which checks each entry's own interval.
    if (hasTimers_ && !running_ && hwnd_) {
      running_ = true;
      zx::SetTimer(hwnd_, kTimerId, 0);
    } else if (!hasTimers_ && running_) {
      running_ = false;
      if (hwnd_) zx::KillTimer(hwnd_, kTimerId);
    }
    // This may destroy the manager, so no member is touched from here on.
    Release();
  } else if (message == zx::WM_USER + 1 && !running_ && hwnd_) {
    running_ = true;
    zx::SetTimer(hwnd_, kTimerId, 0);
  }
  return zx::DefWindowProc(hwnd, message, wParam, lParam);
}

// ---- Pulse ticker and groups ----

CGXPulseTicker::CGXPulseTicker(IGXTimerManager* manager, CGXPulseGroups* groups) : manager_(manager), groups_(groups) {
  // groups_ gets no reference, so CGXPulseGroups must remove the timer before it goes; its
  // destructor does so through Stop.
  manager_->AddRef();
}

CGXPulseTicker::~CGXPulseTicker() { manager_->Release(); }

HRESULT CGXPulseTicker::QueryInterface(const IID&, void** out) {
  return GX_E_NOINTERFACE;
}

void CGXPulseTicker::Pulse(IUnknown* object, int32_t, int32_t*) {
  static_cast<CGXPulseTicker*>(object)->groups_->Pulse();
}

CGXPulseGroups::~CGXPulseGroups() {
  Stop();
  Clear();
}

HRESULT CGXPulseGroups::QueryInterface(const IID& iid, void** out) {
  return AnswerQuery(iid, out, &IID_IGXPulseGroups, this);
}

// Tag and object together are the key: one object may join under two tags and is then pulsed twice
// per tick. A null object gives 1, a duplicate kGXFail.
HRESULT CGXPulseGroups::Register(uint32_t group, int32_t tag, IGXPulseMember* object) {
  if (!object) return 1;
  auto& members = groups_[group];
  for (const auto& m : members)
    if (m.tag == tag && m.object == object) return kGXFail;
  object->AddRef();
  members.push_back(Member{tag, object});
  return S_OK;
}

HRESULT CGXPulseGroups::Unregister(uint32_t group, int32_t tag, IGXPulseMember* object) {
  if (!object) return 1;
  auto g = groups_.find(group);
  if (g == groups_.end()) return 1;
  auto& members = g->second;
  auto it = std::find_if(members.begin(), members.end(),
                         [&](const Member& m) { return m.tag == tag && m.object == object; });
  if (it == members.end()) return 1;
  members.erase(it);
  if (members.empty()) groups_.erase(g);
  object->Release();
  return S_OK;
}

HRESULT CGXPulseGroups::Get(uint32_t group, int32_t tag, IGXPulseMember** object) {
  if (!object) return 1;
  auto g = groups_.find(group);
  if (g == groups_.end()) return 1;
  for (const auto& m : g->second)
    if (m.tag == tag && m.object) {
      m.object->AddRef();
      *object = m.object;
      return S_OK;
    }
  return 1;
}

HRESULT CGXPulseGroups::Activate(uint32_t group, int32_t tag) {
  auto g = groups_.find(group);
  if (g == groups_.end()) return 1;
  std::vector<Member> members = g->second;  // OnPulse may change the group
  for (auto& m : members) m.object->AddRef();
  // With tags 1, 2 and 3 and a call for 2, members 1 and 3 get OnPulse(0) if active; 2 is not
  // called.
  for (auto& m : members)
    if (m.tag != tag && m.object->IsActive()) m.object->OnPulse(0);
  for (auto& m : members) m.object->Release();
  return S_OK;
}

HRESULT CGXPulseGroups::Start(IGXTimerManager* manager, uint32_t intervalMs) {
  if (!manager) return 1;
  // A further Start keeps the existing ticker and its manager; the manager passed in then serves
  // just the null test.
  if (!ticker_) {
    ticker_ = new CGXPulseTicker(manager, this);
    ticker_->AddRef();
  }
  SetInterval(intervalMs);
  GXTimerRec rec = ticker_->Record();
  return ticker_->Manager()->AddTimer(&rec, ticker_->interval);
}

HRESULT CGXPulseGroups::Stop() {
  if (ticker_) {
    GXTimerRec rec = ticker_->Record();
    ticker_->Manager()->RemoveTimer(&rec);
    ticker_->Release();
    ticker_ = nullptr;
  }
  return 1;
}

HRESULT CGXPulseGroups::Restart() {
  if (!ticker_) return 1;
  GXTimerRec rec = ticker_->Record();
  ticker_->Manager()->RemoveTimer(&rec);
  ticker_->Manager()->AddTimer(&rec, ticker_->interval);
  return S_OK;
}

// Without a ticker the value is not kept. The timer is removed first because AddTimer refuses a
// known record and leaves its old interval; the new entry counts from now.
void CGXPulseGroups::SetInterval(uint32_t intervalMs) {
  if (!ticker_) return;
  ticker_->interval = intervalMs;
  GXTimerRec rec = ticker_->Record();
  ticker_->Manager()->RemoveTimer(&rec);
  ticker_->Manager()->AddTimer(&rec, intervalMs);
}

uint32_t CGXPulseGroups::GetInterval() { return ticker_ ? ticker_->interval : kNoInterval; }

void CGXPulseGroups::Pulse() {
  std::vector<IGXPulseMember*> due;
  for (auto& [key, members] : groups_)
    for (auto& m : members)
      if (m.object) {
        m.object->AddRef();
        due.push_back(m.object);
      }
  for (IGXPulseMember* object : due) {
    // Both states are read just before the call, so one member's OnPulse can still switch off a
    // later one.
    if (object->IsPulseEnabled() && object->IsActive()) object->OnPulse(1);
    object->Release();
  }
}

void CGXPulseGroups::Clear() {
  // Moved out first, so a release that leads back into Unregister finds no group instead of
  // changing the map being walked.
  auto groups = std::move(groups_);
  groups_.clear();
  for (auto& [key, members] : groups)
    for (auto& m : members) m.object->Release();
}

// ---- Extras area ----

CGXExtrasArea::~CGXExtrasArea() {
  for (vt::Control* c : placed_) c->Release();
  SetArea(nullptr);
}

HRESULT CGXExtrasArea::QueryInterface(const IID& iid, void** out) {
  return AnswerQuery(iid, out, &IID_IGXExtrasArea, this);
}

void CGXExtrasArea::SetArea(vt::Control* area) {
  // New before old, so setting the area already held cannot drop its last reference.
  if (area) area->AddRef();
  if (area_) area_->Release();
  area_ = area;
}

bool CGXExtrasArea::Placed(vt::Control* control) const {
  return std::find(placed_.begin(), placed_.end(), control) != placed_.end();
}

HRESULT CGXExtrasArea::GetRect(GXRect* rect) {
  if (!area_ || !rect) return 1;
  rect->left = area_->Left();
  rect->top = area_->Top();
  rect->right = rect->left + area_->Width();
  rect->bottom = rect->top + area_->Height();
  return S_OK;
}

// first is the top and second the left offset; placement 1 ignores both and centres. A 200 by 100
// control in an 800 by 600 area lands at left 300, top 250. Without an area the control is just
// listed.
HRESULT CGXExtrasArea::AddControl(vt::Control* control, int32_t placement, double first, double second,
                                  int32_t dim) {
  if (!control || Placed(control)) return 1;
  double w = control->Width(), h = control->Height();
  if (!(w > 0) || !(h > 0) || std::isnan(w) || std::isnan(h)) return 1;
  control->AddRef();
  placed_.push_back(control);
  if (!area_) return S_OK;
  area_->InsertChild(control);
  double left = second, top = first;
  if (placement == 1) {
    left = (area_->Width() - w) * 0.5;
    top = (area_->Height() - h) * 0.5;
  }
  control->SetLeft(left);
  control->SetTop(top);
  if (dim) area_->SetBackground(kDim);
  area_->Show();
  return S_OK;
}

HRESULT CGXExtrasArea::RemoveControl(vt::Control* control) {
  if (!control || !Placed(control)) return 1;
  if (area_) area_->RemoveChild(control);
  placed_.erase(std::find(placed_.begin(), placed_.end(), control));
  control->Release();
  if (area_) {
    area_->SetBackground(0);
    if (placed_.empty()) area_->Hide();
  }
  return S_OK;
}

HRESULT CGXExtrasArea::MoveControl(vt::Control* control, double dx, double dy) {
  if (!control || !Placed(control)) return 1;
  // For an area 800 wide and a control 200 wide, room is 600: 650 becomes 600 and -20 becomes 0.
  // NaN also ends at room, and without an area room is 0.
  auto clamp = [](double v, double room) {
    if (v < 0) v = 0;
    if (!(v < room)) v = room;
    return v;
  };
  double roomX = area_ ? area_->Width() - control->Width() : 0;
  double roomY = area_ ? area_->Height() - control->Height() : 0;
  control->SetLeft(clamp(control->Left() + dx, roomX));
  control->SetTop(clamp(control->Top() + dy, roomY));
  return S_OK;
}

// ---- Host site ----

CGXHostSite::CGXHostSite(IGXBrowser* component, vt::Ui* frameLayout) : component_(component), frame_(frameLayout) {}

CGXHostSite::~CGXHostSite() { Teardown(); }

HRESULT CGXHostSite::QueryInterface(const IID& iid, void** out) {
  return AnswerQuery(iid, out, &IID_IGXHostSite, this);
}

HRESULT CGXHostSite::GetTimerManager(IGXTimerManager** manager) {
  if (!manager) return 1;
  if (!timers_) {
    timers_ = new CGXTimerManager();
    timers_->AddRef();
  }
  timers_->AddRef();
  *manager = timers_;
  return S_OK;
}

HRESULT CGXHostSite::GetPulseGroups(IGXPulseGroups** groups) {
  if (!groups) return kGXFail;
  if (!pulses_) {
    pulses_ = new CGXPulseGroups();
    pulses_->AddRef();
    IGXTimerManager* made = nullptr;
    // Makes the timer manager exist as well; the extra reference goes back at once, since the site
    // keeps its own.
    if (GetTimerManager(&made) == S_OK) made->Release();
  }
  pulses_->AddRef();
  *groups = pulses_;
  return S_OK;
}

HRESULT CGXHostSite::GetExtrasArea(IGXExtrasArea** area) {
  if (!area) return kGXFail;
  if (!extras_) {
    extras_ = new CGXExtrasArea();
    extras_->AddRef();
    if (frame_) {
      vt::Ref<vt::Control> root = vt::Ref<vt::Control>::Adopt(frame_->Root());
      // Searched once, when the object is made. If the control is not found, the service is still
      // handed out, but GetRect answers 1.
      vt::Ref<vt::Control> found =
          root ? vt::Ref<vt::Control>::Adopt(root->Find(L"cvs_ExtrasArea")) : vt::Ref<vt::Control>();
      extras_->SetArea(found.get());
    }
  }
  extras_->AddRef();
  *area = extras_;
  return S_OK;
}

HRESULT CGXHostSite::GetPopupMenu(IGXMenuService** service) {
  if (!service) return kGXFail;
  if (!menus_) {
    // The menus go into the extras area only if the component asked for it first.
    menus_ = new CGXMenuService(vt::Application::Current(), extras_);
    menus_->AddRef();
    menus_->InstallHook();
  }
  menus_->AddRef();
  *service = menus_;
  return S_OK;
}

// Each pointer is cleared before its release, so a nested or second call skips what is already
// gone.
void CGXHostSite::Teardown() {
  if (pulses_) {
    // Pulses go first: Stop takes the ticker out of the manager while its window still exists.
    pulses_->Stop();
    pulses_->Clear();
    std::exchange(pulses_, nullptr)->Release();
  }
  if (timers_) {
    // Outside references may keep the manager alive, so its window is closed explicitly to end the
    // ticks.
    timers_->DestroyHiddenWindow();
    std::exchange(timers_, nullptr)->Release();
  }
  if (menus_) {
    // The menus were built with the extras_ pointer, so they are detached before the extras area
    // is emptied and released.
    menus_->RemoveHook();
    menus_->ForgetHost();
    std::exchange(menus_, nullptr)->Release();
  }
  if (extras_) {
    extras_->SetArea(nullptr);
    std::exchange(extras_, nullptr)->Release();
  }
  component_ = nullptr;
}

}  // namespace Galvista

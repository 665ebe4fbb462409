// What menus and tooltips share: their windows, the work area they keep
// inside, and the observers that watch them.
#include <algorithm>
#include <vector>

#include "core/Backend.h"
#include "core/ControlData.h"
#include "core/ObserverList.h"
#include "core/PopupService.h"
#include "platform/Desktop.h"

namespace zx::vortal {

namespace {
detail::ObserverList<PopupObserver>& Observers() {
  // Built on first use, so registering an observer does not depend on the order in which static
  // objects are set up.
  static detail::ObserverList<PopupObserver> observers;
  return observers;
}
}  // namespace

void AddPopupObserver(PopupObserver* observer) { Observers().Add(observer); }

void RemovePopupObserver(PopupObserver* observer) { Observers().Remove(observer); }

namespace detail {

namespace {
constexpr uint32_t kStylePopup = 0x80000000, kExTopmost = 0x8, kExToolWindow = 0x80;
}  // namespace

std::optional<int> ReportPopupShown(const PopupInfo& info) {
  return Observers().Ask([&](PopupObserver& o) { return o.Shown(info); });
}

void ReportPopupHidden(const PopupInfo& info) {
  Observers().Tell([&](PopupObserver& o) { o.Hidden(info); });
}

// The right and bottom limits apply first, the left and top ones last. In a work area from 0 to
// 100, an x of 90 with width 30 becomes 70, and with width 120 it becomes 0.
void KeepInWorkArea(const ScreenRect& work, int* x, int* y, int width, int height) {
  // Too big for the work area: its top-left corner stays inside.
  *x = std::max(work.left, std::min(*x, work.right - width));
  *y = std::max(work.top, std::min(*y, work.bottom - height));
}

Window* MakePopupWindow(Window* owner, const std::wstring& caption, int x, int y, int width, int height) {
  Application* app = owner ? owner->Data()->app : Application::Current();
  if (!app) return nullptr;
  // Window::Create reads this flag to make the window override-redirect, so it is set only around
  // that one call.
  t_makingPopup = true;
  Window* w = Window::Create(app, kExTopmost | kExToolWindow, kStylePopup, caption.c_str(), x, y, width, height,
                             owner);
  t_makingPopup = false;
  if (!w) return nullptr;
  // Create gives a pop-up scale 1, which the owner's scale replaces here.
  if (owner) w->SetScale(owner->Scale());
  return w;
}

void PopupOwnerGone(WindowData& w) {
  ComboListOwnerGone(w);
  MenusOwnerGone(w);
  TipOwnerGone(w);
}

bool PopupInput(WindowData& w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The tooltip sees the input first but takes nothing; an open combo list then comes before the
  // menus.
  TipInput(w, message, lParam);
  if (ComboListTakesInput(w, message, wParam, lParam)) return true;
  return MenuTakesInput(w, message, wParam, lParam);
}

}  // namespace detail
}  // namespace zx::vortal

// What menus and tooltips share: their windows, the work area they keep
// inside, and the observers that watch them.
#include <algorithm>
#include <vector>

#include "core/Backend.h"
#include "core/ControlData.h"
#include "core/PopupService.h"
#include "platform/Desktop.h"

namespace zx::vortal {

namespace {
std::vector<PopupObserver*>& Observers() {
  static std::vector<PopupObserver*> observers;
  return observers;
}
}  // namespace

void AddPopupObserver(PopupObserver* observer) {
  if (observer) Observers().push_back(observer);
}

void RemovePopupObserver(PopupObserver* observer) {
  auto& v = Observers();
  v.erase(std::remove(v.begin(), v.end(), observer), v.end());
}

namespace detail {

namespace {
constexpr uint32_t kStylePopup = 0x80000000, kExTopmost = 0x8, kExToolWindow = 0x80;
}  // namespace

std::optional<int> ReportPopupShown(const PopupInfo& info) {
  std::optional<int> answer;
  const auto copy = Observers();
  for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
    std::optional<int> a = (*it)->Shown(info);
    if (a && !answer) answer = a;
  }
  return answer;
}

void ReportPopupHidden(const PopupInfo& info) {
  const auto copy = Observers();
  for (auto it = copy.rbegin(); it != copy.rend(); ++it) (*it)->Hidden(info);
}

void KeepInWorkArea(const ScreenRect& work, int* x, int* y, int width, int height) {
  // Too big for the work area: its top-left corner stays inside.
  *x = std::max(work.left, std::min(*x, work.right - width));
  *y = std::max(work.top, std::min(*y, work.bottom - height));
}

Window* MakePopupWindow(Window* owner, const std::wstring& caption, int x, int y, int width, int height) {
  Application* app = owner ? owner->Data()->app : Application::Current();
  if (!app) return nullptr;
  t_makingPopup = true;
  Window* w = Window::Create(app, kExTopmost | kExToolWindow, kStylePopup, caption.c_str(), x, y, width, height,
                             owner);
  t_makingPopup = false;
  if (!w) return nullptr;
  if (owner) w->SetScale(owner->Scale());
  return w;
}

void PopupOwnerGone(WindowData& w) {
  MenusOwnerGone(w);
  TipOwnerGone(w);
}

bool PopupInput(WindowData& w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  TipInput(w, message, lParam);
  return MenuTakesInput(w, message, wParam, lParam);
}

}  // namespace detail
}  // namespace zx::vortal

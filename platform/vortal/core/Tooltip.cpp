// Tooltips: a control's tip shown in a small window of its own beside the
// pointer once the pointer rests on the control; gone when it leaves, on a
// press or on a key.
#include <algorithm>
#include <cmath>

#include "core/ControlData.h"
#include "core/PopupService.h"
#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "render/Text.h"

namespace zx::vortal {

using detail::ControlData;

namespace detail {

namespace {

// Below the pointer's arrow, as far as a pointer is tall.
constexpr int kBelowPointer = 20, kBorder = 1;

struct Tip {
  Ref<Window> window;
  Ref<Control> label;  // the text as the window shows it
  Ref<Control> owner;  // the control whose tip it is
  const void* icon = nullptr;  // or the tray icon's
  int pointerX = 0, pointerY = 0;
};

// The pointer on a tray icon, waiting for the rest.
struct TrayRest {
  const void* icon = nullptr;
  std::wstring text;
  int x = 0, y = 0;
  uintptr_t timer = 0;
  bool pressed = false;  // no tip again until the pointer leaves
};

TrayRest& R() {
  static TrayRest r;
  return r;
}

Tip& T() {
  static Tip t;
  return t;
}

// The control itself or the nearest ancestor with a tip; menu items carry
// their caption as tip and show none.
Control* TipHolder(Control* c) {
  for (; c; c = c->Data()->parent) {
    if (c->GetKind() == Kind::Menu || MenuItemOf(c)) return nullptr;
    if (!c->Data()->tip.empty()) return c;
  }
  return nullptr;
}

PopupInfo Describe() {
  Tip& t = T();
  WindowData& w = *t.window->Data();
  PopupInfo info;
  info.kind = PopupKind::Tip;
  info.window = t.window.get();
  info.x = w.x;
  info.y = w.y;
  info.width = w.width;
  info.height = w.height;
  info.text = t.label->Data()->text;
  return info;
}

}  // namespace

void HideTip() {
  Tip& t = T();
  if (!t.window) return;
  PopupInfo info = Describe();
  Ref<Window> w = std::move(t.window);
  // Observers still see the window as it was.
  ReportPopupHidden(info);
  w->Data()->ClosePopups();
  w->Destroy();
  t.label.Reset();
  t.owner.Reset();
  t.icon = nullptr;
}

void TipOwnerGone(WindowData& w) {
  Tip& t = T();
  if (t.window && t.window->Data()->owner == w.self) HideTip();
}

void TipHoverChanged(Control* now) {
  Tip& t = T();
  if (t.window && (!now || (now != t.owner.get() && !now->IsChildOf(t.owner.get())))) HideTip();
}

void TipInput(WindowData& w, uint32_t message, intptr_t lParam) {
  Tip& t = T();
  if (t.window && t.window->Data() == &w) return;
  if (message == WM_MOUSEMOVE) {
    t.pointerX = w.x + PointParamX(lParam);
    t.pointerY = w.y + PointParamY(lParam);
    return;
  }
  if (message != WM_KEYUP && message != WM_SYSKEYUP) HideTip();
}

namespace {

// Shows `text` beside the pointer's screen point, at `owner`'s scale (the
// display's without one).
bool ShowTip(Window* owner, const std::wstring& text, int pointerX, int pointerY) {
  HideTip();
  Tip& t = T();
  const double scale = owner ? owner->Scale() : GetDesktopFacts().displayScale;
  Ref<Control> label = Ref<Control>::Adopt(ControlData::Make(Kind::Label));
  ControlData& d = *label->Data();
  d.text = text;
  d.fontSize = 12;
  d.color = 0xFF000000;
  d.background.normal = 0xFFFFFFE1;
  d.margin = Margins{5, 3, 5, 3};
  d.wrap = kWrapNone;
  int tw = 0, th = 0;
  MeasureControlText(label.get(), nullptr, 1.0, &tw, &th);
  const double lw = tw + 10, lh = th + 6;
  const int width = static_cast<int>(std::ceil(lw * scale)) + 2 * kBorder;
  const int height = static_cast<int>(std::ceil(lh * scale)) + 2 * kBorder;
  const ScreenRect work = GetDesktopFacts().workArea;
  int x = pointerX, y = pointerY + kBelowPointer;
  // No room below the pointer: above it.
  if (y + height > work.bottom) y = pointerY - height - 2;
  KeepInWorkArea(work, &x, &y, width, height);
  Ref<Window> win = Ref<Window>::Adopt(MakePopupWindow(owner, d.text, x, y, width, height));
  if (!win) return false;
  WindowData& wd = *win->Data();
  d.popupX = d.popupY = kBorder / wd.scale;
  d.popupW = lw;
  d.popupH = lh;
  d.popupHost = win.get();
  label->AddRef();
  wd.popups.push_back(label.get());
  wd.painter = [data = &wd](cairo_t* cr) {
    cairo_set_source_rgb(cr, 0.46, 0.46, 0.46);
    cairo_set_line_width(cr, kBorder);
    cairo_rectangle(cr, kBorder / 2.0, kBorder / 2.0, data->width - kBorder, data->height - kBorder);
    cairo_stroke(cr);
  };
  t.window = win;
  t.label = label;
  win->Show(kShowNormal);
  win->Paint();
  ReportPopupShown(Describe());
  return true;
}

void TrayRested(Hwnd, uint32_t, uintptr_t, uint32_t) {
  TrayRest& r = R();
  KillTimer(nullptr, r.timer);
  r.timer = 0;
  if (r.icon && ShowTip(nullptr, r.text, r.x, r.y)) T().icon = r.icon;
}

}  // namespace

void TipRest(WindowData& w, Control* hover) {
  if (w.overrideRedirect) return;  // no tips over menus and tips
  Control* holder = TipHolder(hover);
  Tip& t = T();
  if (!holder || (t.window && t.owner.get() == holder)) return;
  if (ShowTip(w.self, holder->Data()->tip, t.pointerX, t.pointerY)) t.owner = Ref<Control>::Share(holder);
}

void TrayTipPointer(const void* icon, const std::wstring& tip, uint32_t mouseMessage, int x, int y) {
  TrayRest& r = R();
  Tip& t = T();
  if (mouseMessage != WM_MOUSEMOVE) {
    // A press or release on the icon: its tip goes and stays away while the pointer is there.
    if (t.window && t.icon == icon) HideTip();
    if (r.icon == icon) {
      KillTimer(nullptr, r.timer);
      r.timer = 0;
    }
    r.icon = icon;
    r.pressed = true;
    return;
  }
  if (r.icon != icon) {
    // On another icon now: the last one's tip and rest are over.
    if (t.window && t.icon) HideTip();
    KillTimer(nullptr, r.timer);
    r.timer = 0;
    r.pressed = false;
  }
  r.icon = icon;
  r.text = tip;
  r.x = x;
  r.y = y;
  // Shown already, or none wanted: nothing to wait for.
  if (tip.empty() || r.pressed || (t.window && t.icon == icon)) return;
  r.timer = SetTimer(nullptr, r.timer, static_cast<uint32_t>(Period(400).count()), TrayRested);
}

void TrayTipLeft(const void* icon) {
  TrayRest& r = R();
  if (T().window && T().icon == icon) HideTip();
  if (r.icon != icon) return;
  KillTimer(nullptr, r.timer);
  r = TrayRest{};
}

}  // namespace detail

void Control::SetTip(const wchar_t* tip) {
  d_->tip = tip ? tip : L"";
  // A shown tip of this control goes; the next rest shows the new text.
  if (detail::T().owner.get() == this) detail::HideTip();
}

}  // namespace zx::vortal

/*
 * Implements the engine's top-level windows: their creation, messages, input, painting and a text
 * description of what is shown. Messages enter at WindowData::Proc, which offers them to pop-ups,
 * the application's observers and the window's callback before Engine; Engine passes pointer and
 * key messages to Mouse and Key, which fire events on controls. SchedulePaint marks a window dirty
 * and posts WM_PAINT, and Paint then lays out and draws the control tree into a cairo surface for
 * the backend to present. The list of windows, the active window and the current modifiers are
 * shared by all windows. Handlers may change nearly anything, so controls are held by reference
 * across events.
 */
#include "platform/vortal/Window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/Backend.h"
#include "core/ControlData.h"
#include "core/EditClipboard.h"
#include "core/PopupService.h"
#include "core/WindowData.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/FrameCopy.h"
#include "platform/Endpoint.h"
#include "platform/FileIo.h"
#include "platform/Text.h"
#include "render/Paint.h"

namespace zx::vortal {

using detail::ControlData;
using detail::WindowData;
using detail::Backend;

namespace {

constexpr uintptr_t kRestTimer = 0x7A01, kCaretTimer = 0x7A02;
// WM_SYSCOMMAND and the window-state commands it carries.
constexpr uint32_t kWmSysCommand = 0x0112;
constexpr uintptr_t kScMinimize = 0xF020, kScMaximize = 0xF030, kScRestore = 0xF120;

// The modifiers of the input message being handled (the last one after it).
uint32_t g_modifiers = 0;
// The engine's windows in creation order; not referenced.
std::vector<Window*>& AllWindows() {
  static std::vector<Window*> windows;
  return windows;
}

// Whether the program has a window besides `window` that a person may still
// come back to: not a menu or tip, and not one being destroyed.
bool HasOtherTopLevelWindow(Window* window) {
  for (Window* w : AllWindows()) {
    const detail::WindowData& d = *w->Data();
    // A hidden or minimised window counts as well, since showState is not looked at.
    if (w != window && d.hwnd && !d.dying && !d.overrideRedirect) return true;
  }
  return false;
}

// The control whose focus mark the paint under way draws.
const Control* g_focusMarked = nullptr;
// The window the desktop activated last; cleared when it goes.
Window* g_active = nullptr;

bool ShownNow(const detail::WindowData& d) {
  return d.hwnd && d.showState != kShowHide && d.showState != kShowMinimized;
}

// A modal window goes: the keyboard returns to its owner, to the control
// that had it before.
void ReturnFromModal(detail::WindowData& d) {
  // The reference leaves the slot at once, so it is dropped on each way out of here, also when the
  // focus is not given back.
  Ref<Control> back = Ref<Control>::Adopt(std::exchange(d.returnFocus, nullptr));
  if (!d.modal || !d.owner || !ShownNow(*d.owner->Data()) || !d.owner->Data()->enabled) return;
  detail::WindowData& o = *d.owner->Data();
  // The focus returns only if the control still belongs to the owner window and can be used; the
  // owner is activated in either case.
  if (back && detail::WindowOf(back.get()) == d.owner && back->IsVisible() && back->IsEnabled())
    if (Application* a = Application::Current()) a->SetFocusControl(back.get());
  if (Backend* b = detail::CurrentBackend(); b && o.native) b->Activate(o);
}

uint32_t MouseModifiers(uintptr_t wParam) {
  // Shift and Control keep their bits from wParam, so kModShift and kModControl must have the
  // values of MK_SHIFT and MK_CONTROL. Alt has a bit of its own and is translated.
  return static_cast<uint32_t>(wParam & (MK_SHIFT | MK_CONTROL)) | ((wParam & kMouseAltBit) ? kModAlt : 0);
}

uint32_t KeyModifiers(uint32_t message, uintptr_t key, intptr_t lParam) {
  uint32_t m = 0;
  if (lParam & kKeyShiftBit) m |= kModShift;
  if (lParam & kKeyControlBit) m |= kModControl;
  if ((lParam & kKeyAltBit) || message == WM_SYSKEYDOWN || message == WM_SYSKEYUP) m |= kModAlt;
  // A modifier key's own message counts it down on press and up on release.
  const uint32_t own = key == VK_SHIFT ? kModShift : key == VK_CONTROL ? kModControl : key == VK_MENU ? kModAlt : 0;
  if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) m |= own;
  // Releasing Shift while Control is held leaves just kModControl, even if lParam still reports
  // Shift as down.
  if (message == WM_KEYUP || message == WM_SYSKEYUP) m &= ~own;
  return m;
}

// A press inside a grid's cell gives the grid the keys (the cell may be
// gone once the keys scroll it away), unless what was pressed takes keys itself.
Control* FocusOnPress(Control* hit) {
  switch (hit->GetKind()) {
    case Kind::Edit: case Kind::Combo: case Kind::Button: case Kind::CheckBox: case Kind::Slider: return hit;
    default: break;
  }
  Control* grid = nullptr;
  return detail::GridCellOf(hit, &grid) ? grid : hit;
}

struct Point32 {
  int32_t x, y;
};
// What WM_GETMINMAXINFO's lParam points at.
struct MinMaxInfo {
  // The members are in the order of the platform's MINMAXINFO, because window procedures read and
  // write the structure through lParam.
  Point32 reserved, maxSize, maxPosition, minTrackSize, maxTrackSize;
};

// Largest window side the display takes.
constexpr int32_t kMaxSide = 32767;

// What a window is offered before its procedure answers: maximised over the
// work area, no tracking limit but the display's.
MinMaxInfo DefaultMinMaxInfo() {
  const ScreenRect work = GetDesktopFacts().workArea;
  MinMaxInfo info{};
  info.maxSize = {work.right - work.left, work.bottom - work.top};
  info.maxPosition = {work.left, work.top};
  info.maxTrackSize = {kMaxSide, kMaxSide};
  return info;
}

// Whether the root's own background hides the whole frame in every state,
// so the frame need not be cleared first.
bool CoversOpaquely(const ControlData& d, int width, int height, double scale) {
  if (!d.visible || d.opacity < 1 || !d.background.normal) return false;
  // A state without a colour of its own is passed over; one that has a colour needs full alpha, or
  // the old frame would show through it.
  for (const auto& bg : {d.background.normal, d.background.hover, d.background.pressed, d.background.disabled,
                         d.background.checked})
    if (bg && (*bg >> 24) != 0xFF) return false;
  // Compared in whole pixels, as a fraction at the edge does not matter: a root 100.3 units wide
  // at scale 1.5 ends at 150.45, which covers a window 150 pixels wide.
  return std::round(d.wx * scale) <= 0 && std::round(d.wy * scale) <= 0 &&
         std::round((d.wx + d.rw) * scale) >= width && std::round((d.wy + d.rh) * scale) >= height;
}

bool Contains(ControlData& d, double x, double y) {
  // The left and top edges belong to the control, the right and bottom ones do not, so a point on
  // the border of two neighbours hits one of them.
  return x >= d.wx && y >= d.wy && x < d.wx + d.rw && y < d.wy + d.rh;
}

Control* HitTest(Control* c, double x, double y) {
  ControlData& d = *c->Data();
  if (!d.visible || !Contains(d, x, y)) return nullptr;
  // The last child is tried first. A child's part outside its parent's rectangle cannot be hit,
  // since the parent was checked above.
  for (auto it = d.children.rbegin(); it != d.children.rend(); ++it) {
    // Menus take the pointer only while popped up, on top of everything.
    if ((*it)->GetKind() == Kind::Menu) continue;
    if (Control* h = HitTest(*it, x, y)) return h;
  }
  // Null for a control that does not take the pointer, so that the caller goes on to the siblings
  // beneath it.
  return d.TakesPointer() ? c : nullptr;
}

bool Binds(const Control* c, uint32_t id) {
  for (const auto& b : c->Data()->bindings)
    if (b->alive && b->id == id) return true;
  return false;
}

// Whether a second quick press on `c` is a double click for it: it binds the
// event (or its grid does, or it is an edit, which selects a word). Others
// take the press as a press, so quick clicks are all clicks.
bool WantsDoubleClick(Control* c, bool right) {
  if (Binds(c, right ? kEvRightDoubleClick : kEvDoubleClick)) return true;
  if (right) return false;
  if (c->GetKind() == Kind::Edit) return true;
  Control* grid = nullptr;
  return detail::GridCellOf(c, &grid) && grid && Binds(grid, kEvGridDoubleClick);
}

// Focusable controls under `c` in document order. A grid's cells are its own.
void CollectFocusable(Control* c, std::vector<Control*>* out) {
  ControlData& d = *c->Data();
  if (!d.visible || !d.enabled || d.kind == Kind::Menu) return;
  if (detail::TakesFocus(d.kind)) out->push_back(c);
  if (d.kind == Kind::Grid) return;
  for (Control* k : d.children) CollectFocusable(k, out);
}

// What a click does once the press and release are on the control: a check
// box toggles, then the click.
void ClickControl(Control* c, const EventParam& base) {
  ControlData& d = *c->Data();
  // The new state is stored before either event fires, so handlers of the check event and of the
  // click both read it.
  if (d.checkable) {
    d.checked = !d.checked;
    detail::Invalidate(c, false);
    EventParam p = base;
    p.id = d.checked ? kEvChecked : kEvUnchecked;
    detail::Fire(c, p);
  }
  EventParam p = base;
  p.id = kEvClick;
  p.code = 0;
  detail::Fire(c, p);
}

// Puts `c`, or null, into a slot that owns a reference. The new control is referenced before the
// old one is released, so storing the same control again cannot free it.
void Hold(Control*& slot, Control* c) {
  if (c) c->AddRef();
  if (slot) slot->Release();
  slot = c;
}

bool InSubtree(Control* c, Control* root) { return c && (c == root || c->IsChildOf(root)); }

// The slider value at a window x, rounded to the step.
double SliderValueAt(Control* c, double x) {
  ControlData& d = *c->Data();
  double cx = d.wx + d.margin.left, cw = d.rw - d.margin.left - d.margin.right;
  // A track with no width gives the minimum instead of a division by zero.
  double f = cw > 0 ? std::clamp((x - cx) / cw, 0.0, 1.0) : 0;
  double v = d.minimum + f * (d.maximum - d.minimum);
  // Steps count from the minimum. From 0 to 10 with step 3, 5.2 becomes 6, and the far end becomes
  // 9, as 10 is not a whole step. From 0 to 11 the far end rounds up to 12, which the clamp below
  // brings back to 11.
  if (d.step > 0) v = d.minimum + std::round((v - d.minimum) / d.step) * d.step;
  return std::clamp(v, d.minimum, d.maximum);
}

void SliderSet(Control* c, double x) {
  double v = SliderValueAt(c, x);
  // A drag that stays within one step changes nothing and fires no event.
  if (v == c->Data()->value) return;
  c->SetValue(v);
  detail::FireSimple(c, kEvSlider, kSliderChanged);
}

}  // namespace

namespace detail {

void WindowData::RootSize(double* w, double* h) const {
  *w = width / scale;
  *h = height / scale;
}

void WindowData::SchedulePaint() {
  // One WM_PAINT is waiting at a time: until Engine handles it, further calls set only the dirty
  // flag. If posting fails, paintPosted stays false and the next call tries again.
  paintDirty = true;
  if (!paintPosted && hwnd) paintPosted = PostMessage(hwnd, WM_PAINT, 0, 0);
}

void WindowData::SetSize(int w, int h) {
  width = std::max(0, w);
  height = std::max(0, h);
  if (Backend* b = CurrentBackend(); b && native) b->Place(*this);
  // The surface still has the old size; Paint makes a new one when it finds none.
  if (surface) cairo_surface_destroy(surface);
  surface = nullptr;
  if (ui) {
    Ref<Control> root = Ref<Control>::Adopt(ui->Root());
    root->Data()->layoutDirty = true;
    EnsureLayout(root.get());
  }
  SchedulePaint();
}

void WindowData::ClosePopups() {
  // The list is emptied before the menus are touched, so code reached from this loop finds none of
  // them still listed. Each entry owns a reference, released at the end of its turn.
  auto shown = std::move(popups);
  popups.clear();
  for (Control* m : shown) {
    Forget(m);
    m->Data()->popupHost = nullptr;
    Invalidate(m, true);
    m->Release();
  }
  SchedulePaint();
}

// Lets go of the hover, the pressed control and a held grid scroll bar where they are `c` or lie
// below it. It fires no events, so the control gets no leave or release.
void WindowData::Forget(Control* c) {
  if (InSubtree(hover, c)) {
    hover->Data()->hover = false;
    Hold(hover, nullptr);
  }
  if (InSubtree(captured, c)) {
    captured->Data()->pressed = false;
    Hold(captured, nullptr);
  }
  if (barGrid && InSubtree(barGrid.get(), c)) barGrid.Reset();
}

void WindowData::SetHover(Control* c, const EventParam& base) {
  if (c == hover) return;
  // Held here because a handler of the leave events may move the hover on, which releases the
  // reference kept in `hover`.
  Ref<Control> old = Ref<Control>::Share(hover);
  Hold(hover, c);
  TipHoverChanged(c);
  if (old) {
    old->Data()->hover = false;
    EventParam p = base;
    p.id = kEvLeave;
    Fire(old.get(), p);
    EventParam n = base;
    n.id = kEvNotify;
    n.code = kNotifyHover;
    Fire(old.get(), n);
  }
  if (Ref<Control> now = Ref<Control>::Share(c)) {
    now->Data()->hover = true;
    EventParam p = base;
    p.id = kEvEnter;
    Fire(now.get(), p);
    EventParam n = base;
    n.id = kEvNotify;
    n.code = kNotifyHover;
    Fire(now.get(), n);
  }
  SchedulePaint();
}

bool WindowData::MoveFocus(bool back, Control* scope) {
  if (!ui) return false;
  Ref<Control> root = scope ? Ref<Control>::Share(scope) : Ref<Control>::Adopt(ui->Root());
  std::vector<Control*> order;
  CollectFocusable(root.get(), &order);
  if (order.empty()) return false;
  Ref<Control> now;
  if (Application* a = Application::Current()) now = Ref<Control>::Adopt(a->Focus());
  auto at = std::find(order.begin(), order.end(), now.get());
  size_t next;
  // A focus outside the list starts at the first control, or at the last when going back.
  // Otherwise the index wraps: with 3 controls, back from 0 is (0 + 3 - 1) % 3 = 2. Adding the
  // size first keeps the unsigned sum from going below zero.
  if (at == order.end()) next = back ? order.size() - 1 : 0;
  else if (back) next = (static_cast<size_t>(at - order.begin()) + order.size() - 1) % order.size();
  else next = (static_cast<size_t>(at - order.begin()) + 1) % order.size();
  showFocus = true;
  if (Application* a = Application::Current()) a->SetFocusControl(order[next]);
  SchedulePaint();
  return true;
}

// Turns a pointer message into events on controls. It first finds the control under the point,
// pop-ups before the root, then lets a held or pressed grid scroll bar take the message, and only
// then acts on the message itself. Everything here uses the same `base` event with layout
// coordinates.
void WindowData::Mouse(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // A pop-up window holds its menu only.
  if ((!ui && popups.empty()) || !enabled) return;
  Ref<Control> root = ui ? Ref<Control>::Adopt(ui->Root()) : Ref<Control>();
  // Hit testing reads the rectangles of the last layout, so the root and the pop-ups are laid out
  // before it.
  if (root) EnsureLayout(root.get());
  for (Control* m : std::vector<Control*>(popups)) EnsureLayout(m);
  EventParam base;
  base.message = Msg{hwnd, message, wParam, lParam};
  base.modifiers = g_modifiers = MouseModifiers(wParam);
  // The message counts in window pixels and the controls in layout units: pixel 300 at scale 1.5
  // is 200.
  base.x = PointParamX(lParam) / scale;
  base.y = PointParamY(lParam) / scale;
  Ref<Control> hit;
  bool inPopup = false;
  for (auto it = popups.rbegin(); it != popups.rend() && !hit; ++it) {
    hit = Ref<Control>::Share(HitTest(*it, base.x, base.y));
    // True also where a pop-up has nothing that takes the pointer, such as a gap between items.
    // The press then neither closes the menu nor reaches the control beneath.
    inPopup = inPopup || Contains(*(*it)->Data(), base.x, base.y);
  }
  // A press outside the shown menus closes them and goes on to its target.
  if (!popups.empty() && !inPopup &&
      (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_LBUTTONDBLCLK))
    ClosePopups();
  if (!hit && !inPopup && root) hit = Ref<Control>::Share(HitTest(root.get(), base.x, base.y));
  // A disabled control takes the pointer from whatever lies below and passes nothing on.
  if (hit && !hit->IsEnabled()) hit.Reset();
  if ((message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK) && hit &&
      !WantsDoubleClick(hit.get(), message == WM_RBUTTONDBLCLK)) {
    // Changed before the press handling below, so the second press runs the whole of it; the copy
    // in the event is kept in step.
    message = message == WM_LBUTTONDBLCLK ? WM_LBUTTONDOWN : WM_RBUTTONDOWN;
    base.message.message = message;
  }
  auto fire = [&](Control* c, uint32_t id, uint32_t code = 0) {
    EventParam p = base;
    p.id = id;
    p.code = code;
    return Fire(c, p);
  };
  // A grid's scroll bar takes the press on it and the pointer until let go.
  if (barGrid) {
    // Held apart from barGrid, which a handler or the release below may clear.
    Ref<Control> grid = barGrid;
    GridBar bar;
    if (message == WM_MOUSEMOVE && GridScrollBar(grid.get(), &bar))
      GridScrollToThumb(grid.get(), bar.Along(base.x, base.y) - barGrab, base);
    if (message == WM_LBUTTONUP) barGrid.Reset();
    SchedulePaint();
    // While the bar is held, no message of this kind reaches a control, the wheel and the other
    // button included.
    return;
  }
  if (message == WM_LBUTTONDOWN && hit) {
    // The press may have hit a cell or something inside it, so this climbs to the nearest grid.
    // Off that grid's bar the press goes on as an ordinary one, and grids further out are not
    // tried.
    for (Control* g = hit.get(); g; g = g->Data()->parent) {
      if (g->GetKind() != Kind::Grid) continue;
      GridBar bar;
      if (!GridScrollBar(g, &bar) || !bar.Contains(base.x, base.y)) break;
      // On the thumb it keeps its hold; on the track the thumb's middle comes to the pointer.
      const double along = bar.Along(base.x, base.y);
      const bool onThumb = along >= bar.thumbAt && along < bar.thumbAt + bar.thumbLength;
      // For a thumb 40 long, a press 8 units into it gives 8, and a press on the track gives 20.
      // Later moves subtract this from the pointer's place to get the thumb's start.
      barGrab = onThumb ? along - bar.thumbAt : bar.thumbLength / 2;
      barGrid = Ref<Control>::Share(g);
      if (!onThumb) GridScrollToThumb(g, along - barGrab, base);
      SchedulePaint();
      return;
    }
  }
  switch (message) {
    case WM_MOUSEMOVE: {
      // While the left button is held, moves go to the pressed control wherever the pointer is,
      // and the hover does not change.
      if (captured) {
        Ref<Control> c = Ref<Control>::Share(captured);
        // There is no threshold: the first move off the press point begins the drag, which then
        // lasts until the release, even back at that point.
        if (base.x != pressX || base.y != pressY) dragging = true;
        if (dragging) {
          EventParam p = base;
          p.id = kEvDrag;
          p.flag = pressFlag;
          Fire(c.get(), p);
          // A handler of the drag event may have ended the capture, for example by closing a
          // pop-up, so it is checked again before each built-in drag.
          if (c->GetKind() == Kind::Slider && captured == c.get()) SliderSet(c.get(), base.x);
          if (c->GetKind() == Kind::PicView && captured == c.get()) PicDrag(c.get(), base.x - pressX, base.y - pressY);
          if (c->GetKind() == Kind::Edit && captured == c.get()) EditDrag(c.get(), base.x, base.y);
          Control* grid = nullptr;
          if (GridCellOf(c.get(), &grid) && grid) GridMove(grid, base, pressX, pressY);
        }
        break;
      }
      SetHover(hit.get(), base);
      if (hit) {
        EventParam q = base;
        q.id = kEvCursorQuery;
        Fire(hit.get(), q);
        // Handlers answer through `flag`; zero leaves the choice to the control's own cursor.
        cursor = q.flag ? static_cast<int>(q.flag) : hit->GetCursor();
        if (Backend* b = CurrentBackend(); b && native) b->ApplyCursor(*this);
        fire(hit.get(), kEvMove);
        // Engine stops this timer at its first tick, so a resting pointer is reported once until
        // it moves again.
        SetTimer(hwnd, kRestTimer, static_cast<uint32_t>(Period(400).count()));
      }
      break;
    }
    case WM_LBUTTONDOWN: {
      if (!hit) break;
      // The focus moves before the press events, so their handlers find it in its new place.
      if (Application* app = Application::Current()) app->SetFocusControl(FocusOnPress(hit.get()));
      EventParam q = base;
      q.id = kEvPressQuery;
      Fire(hit.get(), q);
      // The answer is kept for the whole gesture and goes along with the press, drag and release
      // events.
      pressFlag = q.flag;
      Hold(captured, hit.get());
      hit->Data()->pressed = true;
      pressX = base.x;
      pressY = base.y;
      dragging = false;
      EventParam p = base;
      p.id = kEvLeftDown;
      p.flag = pressFlag;
      Fire(hit.get(), p);
      if (hit->GetKind() == Kind::Slider && captured == hit.get()) SliderSet(hit.get(), base.x);
      if (hit->GetKind() == Kind::PicView && captured == hit.get()) PicPress(hit.get());
      if (hit->GetKind() == Kind::Combo && captured == hit.get()) ComboPressed(hit.get());
      if (hit->GetKind() == Kind::Edit && captured == hit.get())
        EditPress(hit.get(), base.x, base.y, (base.modifiers & kModShift) != 0);
      Control* grid = nullptr;
      if (Control* cell = GridCellOf(hit.get(), &grid)) GridPress(grid, cell, base);
      SchedulePaint();
      break;
    }
    case WM_LBUTTONUP: {
      if (!captured) break;
      Ref<Control> c = Ref<Control>::Share(captured);
      // The capture ends before the release event fires, so a handler that brings in new input
      // does not find it; `c` keeps the control alive for the steps below.
      Hold(captured, nullptr);
      c->Data()->pressed = false;
      dragging = false;
      EventParam p = base;
      p.id = kEvLeftUp;
      p.flag = pressFlag;
      Fire(c.get(), p);
      // Asked after the release event, whose handler may have hidden or disabled the control;
      // that, or a release elsewhere, makes it no click.
      bool clicked = hit.get() == c.get() && c->IsVisible() && c->IsEnabled();
      if (clicked) ClickControl(c.get(), base);
      Control* grid = nullptr;
      // The grid hears of the release also when it was no click, with the control now under the
      // pointer, so that it can end a drag.
      if (Control* cell = GridCellOf(c.get(), &grid)) GridRelease(grid, cell, hit.get(), base);
      // Comes after the item's own click event, and only if PopupOf still finds its pop-up by
      // then.
      if (clicked && PopupOf(c.get()))
        if (Control* item = MenuItemOf(c.get())) MenuChosen(item);
      SchedulePaint();
      break;
    }
    case WM_LBUTTONDBLCLK:
      if (hit) {
        if (hit->GetKind() == Kind::Edit) EditSelectWord(hit.get(), base.x, base.y);
        fire(hit.get(), kEvDoubleClick);
        Control* grid = nullptr;
        if (Control* cell = GridCellOf(hit.get(), &grid)) GridDoubleClick(grid, cell, base);
      }
      break;
    case WM_RBUTTONDOWN:
      if (hit) fire(hit.get(), kEvRightDown);
      break;
    case WM_RBUTTONUP:
      if (hit) fire(hit.get(), kEvRightUp);
      break;
    case WM_RBUTTONDBLCLK:
      if (hit) fire(hit.get(), kEvRightDoubleClick);
      break;
    case WM_MOUSEWHEEL:
      if (hit) {
        // The wheel's distance is the signed high word: 0xFF88 is -120.
        int delta = static_cast<int16_t>((wParam >> 16) & 0xFFFF);
        // A handler that takes the event keeps the grid from scrolling.
        if (!fire(hit.get(), kEvWheel, static_cast<uint32_t>(delta))) {
          // The nearest grid holding the pointer scrolls.
          for (Control* g = hit.get(); g; g = g->Data()->parent)
            if (g->GetKind() == Kind::Grid) {
              GridWheel(g, delta, base);
              break;
            }
        }
      }
      break;
  }
}

void WindowData::Key(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // A WM_CHAR leaves the modifiers of the key message before it in place.
  if (message != WM_CHAR) g_modifiers = KeyModifiers(message, wParam, lParam);
  if (!ui || !enabled) return;
  Ref<Control> target;
  if (Application* app = Application::Current()) target = Ref<Control>::Adopt(app->Focus());
  // The focus is the application's and may be in another window; this window's root then gets the
  // key.
  if (target && WindowOf(target.get()) != self) target.Reset();
  if (!target) target = Ref<Control>::Adopt(ui->Root());
  if (!target->IsEnabled() || !target->IsVisible()) return;
  EventParam p;
  p.message = Msg{hwnd, message, wParam, lParam};
  p.keyCode = static_cast<uint32_t>(wParam);
  p.modifiers = g_modifiers;
  if (message == WM_KEYUP || message == WM_SYSKEYUP) {
    p.id = kEvKeyUp;
    Fire(target.get(), p);
    return;
  }
  if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
    p.id = kEvKeyDown;
    // The keyboard is in use: the focus mark shows, also where a hook moved the focus.
    showFocus = true;
    Fire(target.get(), p);
    // A key has three stages: kEvKeyDown, kEvKey and the built-in handling. The first is stopped
    // by either flag, the second by `handled` alone.
    if (p.handled || p.handledDefault) return;
    EventParam k;
    k.message = p.message;
    k.keyCode = p.keyCode;
    k.modifiers = p.modifiers;
    k.id = kEvKey;
    Fire(target.get(), k);
    if (k.handled) return;
    showFocus = true;
    // Shift is left out on purpose here, since Shift+Tab moves the focus back.
    const bool plain = !(p.modifiers & (kModControl | kModAlt));
    if (p.keyCode == VK_TAB && plain) {
      MoveFocus((p.modifiers & kModShift) != 0);
      return;
    }
    const Kind kind = target->GetKind();
    if (kind == Kind::Grid) GridKey(target.get(), p.keyCode);
    if (kind == Kind::Edit) EditKey(target.get(), p.keyCode, p.modifiers);
    // The keyboard's click: Return on a button, Space on a check box.
    if (plain && ((p.keyCode == VK_RETURN && kind == Kind::Button) || (p.keyCode == VK_SPACE && kind == Kind::CheckBox)))
      ClickControl(target.get(), p);
    SchedulePaint();
    return;
  }
  // WM_CHAR: typing into an edit or a combo.
  ControlData& d = *target->Data();
  // An edit does its own typing, clipboard characters included; the code after this block is for
  // combos.
  if (d.kind == Kind::Edit) {
    if (EditChar(target.get(), static_cast<wchar_t>(wParam))) {
      Invalidate(target.get(), d.autosize != 0);
      FireSimple(target.get(), kEvTextChanged);
    }
    return;
  }
  if (d.kind != Kind::Combo) return;
  wchar_t ch = static_cast<wchar_t>(wParam);
  // The clipboard keys arrive as control characters and must be caught before the test for
  // printable ones, which would drop them.
  if (ch == detail::kCtrlC) {
    if (!d.password) SetClipboardText(d.text);  // a password never leaves its box
    return;
  }
  if (ch == detail::kCtrlV) {
    std::optional<std::wstring> pasted = GetClipboardText();
    const std::wstring line = pasted ? detail::PastableLine(*pasted) : std::wstring();
    // With nothing to paste the text is unchanged, so no text event fires.
    if (line.empty()) return;
    d.text += line;
  } else if (ch == 8) {
    if (d.text.empty()) return;
    d.text.pop_back();
  } else if (ch >= 0x20 && ch != 0x7F) {
    // Codes below 0x20 and 0x7F are control characters and do not become text.
    d.text.push_back(ch);
  } else {
    return;
  }
  Invalidate(target.get(), d.autosize != 0);
  FireSimple(target.get(), kEvTextChanged);
}

// The engine's own answer to a message, reached when no pop-up and no callback has taken it. What
// is not handled here goes to DefWindowProc.
intptr_t WindowData::Engine(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_PAINT:
      // Cleared before painting, so that a change made during the paint can post the next
      // WM_PAINT.
      paintPosted = false;
      self->Paint();
      return 0;
    case WM_SIZE:
      // Each half is an unsigned 16-bit size: the mask keeps 40000 from turning negative when read
      // as a signed coordinate.
      SetSize(PointParamX(lParam) & 0xFFFF, PointParamY(lParam) & 0xFFFF);
      return 0;
    case kMsgCopyFrame: {
      // Another library asks for the drawn pixels (a window copy).
      auto* request = reinterpret_cast<FrameCopyRequest*>(lParam);
      if (!request) return 0;
      self->Paint();
      // The request gets the surface's own memory, not a copy, so the pixels last only until the
      // surface is replaced, as SetSize does.
      request->pixels = self->Pixels(&request->width, &request->height, &request->stride);
      return request->pixels ? 1 : 0;
    }
    case kMsgDisplaySize: {
      // The user (through the display) sized the window: as the platform
      // does then, the window is asked its tracking limits and held to them.
      // An older report handled after a newer one would size the window back
      // (and the display after it): the newest size is the one that counts.
      int w = PointParamX(lParam) & 0xFFFF, h = PointParamY(lParam) & 0xFFFF;
      if (displayW >= 0 && displayH >= 0) w = displayW, h = displayH;
      MinMaxInfo info = DefaultMinMaxInfo();
      info.minTrackSize = {minTrackW, minTrackH};
      info.maxTrackSize = {maxTrackW, maxTrackH};
      SendMessage(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<intptr_t>(&info));
      // The inner maximum keeps the clamp's bounds in order if the answer is contradictory: a
      // minimum of 300 with a maximum of 200 gives 300.
      w = std::clamp(w, info.minTrackSize.x, std::max(info.minTrackSize.x, info.maxTrackSize.x));
      h = std::clamp(h, info.minTrackSize.y, std::max(info.minTrackSize.y, info.maxTrackSize.y));
      // Sent as a message instead of calling SetSize, so that observers and the callback learn of
      // the size too.
      SendMessage(hwnd, WM_SIZE, 0, MakePointParam(w, h));
      return 0;
    }
    case WM_MOUSEMOVE: case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK: case WM_MOUSEWHEEL:
      Mouse(message, wParam, lParam);
      return 0;
    case WM_KEYDOWN: case WM_KEYUP: case WM_SYSKEYDOWN: case WM_SYSKEYUP: case WM_CHAR:
      Key(message, wParam, lParam);
      return 0;
    case kMsgLater: {
      // Taken out of the member first, because a report may add new ones to `later` while this
      // loop runs.
      auto reports = std::move(later);
      later.clear();
      for (auto& [c, id] : reports) c->WebReport(id, nullptr);
      return 0;
    }
    case kMsgDisplayClose: {
      // The window manager's close (Alt+F4, its title bar, a task bar) is
      // the window's own: a modal box over it answers first.
      if (!enabled) return 0;
      // Handling WM_CLOSE may drop the last other reference; this one keeps the members readable
      // for the test below.
      Ref<Window> keep = Ref<Window>::Share(self);
      SendMessage(hwnd, WM_CLOSE, 0, 0);
      // Closed for good and nothing else of the program's left to show: its
      // loop ends as on a normal exit.
      if (!hwnd && !HasOtherTopLevelWindow(self)) PostQuitMessage(0);
      return 0;
    }
    case kMsgDisplayState: {
      // The manager maximised or restored the window: the window hears it as
      // from its own command.
      const bool maximized = wParam != 0;
      // Nothing to do if the state already agrees. A hidden or minimised window keeps its state,
      // whatever the manager reports.
      if (maximized == (showState == kShowMaximized) || showState == kShowHide || showState == kShowMinimized)
        return 0;
      showState = maximized ? kShowMaximized : kShowNormal;
      // At the size the display has now: the manager may have sized the
      // window already, and the engine's own size would put the old one back.
      const int w = displayW >= 0 ? displayW : width, h = displayH >= 0 ? displayH : height;
      SendMessage(hwnd, WM_SIZE, maximized ? 2 : 0, MakePointParam(w, h));
      return 0;
    }
    // The low four bits of wParam are for the system's own use and are masked off, so 0xF032 still
    // counts as kScMaximize.
    case kWmSysCommand:
      // Another program asks for the window's state (its own buttons do it here).
      if ((wParam & 0xFFF0) == kScMaximize) self->Show(kShowMaximized);
      else if ((wParam & 0xFFF0) == kScMinimize) self->Show(kShowMinimized);
      else if ((wParam & 0xFFF0) == kScRestore) self->Show(kShowRestore);
      return 0;
    case WM_TIMER:
      if (wParam == kRestTimer) {
        KillTimer(hwnd, kRestTimer);
        if (Ref<Control> h = Ref<Control>::Share(hover)) {
          FireSimple(h.get(), kEvRest);
          // The event's handler may have moved the hover; a tip is wanted only if the same control
          // is still under the pointer.
          if (hover == h.get()) TipRest(*this, h.get());
        }
        return 0;
      }
      if (wParam == kCaretTimer) {
        Ref<Control> f;
        if (Application* a = Application::Current()) f = Ref<Control>::Adopt(a->Focus());
        if (f && f->GetKind() == Kind::Edit && WindowOf(f.get()) == self) {
          f->Data()->edit.caretOn = !f->Data()->edit.caretOn;
          Invalidate(f.get(), false);
        } else {
          // No edit in this window has the focus, so the blinking stops; clearing caretTimer lets
          // Paint start it again later.
          KillTimer(hwnd, kCaretTimer);
          caretTimer = false;
        }
        return 0;
      }
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

namespace {
bool IsInputMessage(uint32_t m) {
  // Relies on the platform's numbering: WM_CHAR lies between WM_KEYDOWN and WM_SYSKEYUP, and the
  // button messages lie between WM_MOUSEMOVE and WM_MOUSEWHEEL.
  return (m >= WM_KEYDOWN && m <= WM_SYSKEYUP) || (m >= WM_MOUSEMOVE && m <= WM_MOUSEWHEEL);
}
}  // namespace

intptr_t WindowData::Proc(Hwnd h, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // A disabled window (an owner under its modal box) takes no input at all,
  // not even through its message callback.
  if (!enabled && IsInputMessage(message)) return 0;
  // A window released without Destroy() ends here from its destructor.
  Ref<Window> keep = dying ? Ref<Window>() : Ref<Window>::Share(self);
  if (message == 0x0006 /* WM_ACTIVATE */ && wParam && !overrideRedirect) g_active = self;
  // An open menu takes every press and key first; a tooltip goes on any.
  if (IsInputMessage(message) && PopupInput(*this, message, wParam, lParam)) return 0;
  // Observers see the message before the callback does and cannot stop it here.
  if (app) app->DispatchObservers(h, message, wParam, lParam);
  // A callback that sets `handled` ends the message here. The engine's part below, the closing
  // work for WM_DESTROY included, runs only if it stays false.
  if (callback) {
    bool handled = false;
    intptr_t r = callback(callbackContext, h, message, wParam, lParam, &handled);
    if (handled) return r;
  }
  if (message == WM_DESTROY) {
    // Pop-ups go first, while the native window they belong to still exists. The keyboard returns
    // to the owner last, once this window has been closed.
    PopupOwnerGone(*this);
    if (g_active == self) g_active = nullptr;
    if (Backend* b = CurrentBackend(); b && native) b->Close(*this);
    hwnd = nullptr;
    ReturnFromModal(*this);
    return 0;
  }
  return Engine(message, wParam, lParam);
}

void OfferClose(Window* window, bool offered) {
  WindowData& d = *window->Data();
  // noClose is the reverse of `offered`, so equality with its negation means no change, and the
  // backend is not bothered.
  if (d.noClose == !offered) return;
  d.noClose = !offered;
  if (Backend* b = CurrentBackend(); b && d.native) b->FrameActionsChanged(d);
}

}  // namespace detail

Window::Window() : d_(std::make_unique<WindowData>()) { d_->self = this; }

// Makes a window that is not yet shown and hands the caller its reference. Null without an
// application, or when the message window or the backend's window cannot be made.
Window* Window::Create(Application* app, uint32_t exStyle, uint32_t style, const wchar_t* caption, int x, int y,
                       int width, int height, Window* owner) {
  if (!app) return nullptr;
  auto* w = new Window();
  AllWindows().push_back(w);
  WindowData& d = *w->d_;
  d.app = app;
  app->AddRef();
  d.exStyle = exStyle;
  d.style = style;
  d.caption = caption ? caption : L"";
  d.x = x;
  d.y = y;
  d.width = std::max(0, width);
  d.height = std::max(0, height);
  d.restoreW = d.width;
  d.restoreH = d.height;
  // The procedure keeps the bare address of the window's data, so the handle must be gone before
  // the data is; the destructor sees to that by calling Destroy first.
  d.hwnd = CreateMessageWindow(kWindowClass, d.caption, [data = &d](Hwnd h, uint32_t m, uintptr_t wp, intptr_t lp) {
    return data->Proc(h, m, wp, lp);
  });
  if (!d.hwnd) {
    // The destructor takes the window off the list and gives back the application's reference.
    w->Release();
    return nullptr;
  }
  d.owner = owner;
  // Set by MakePopupWindow around its call, and read before the scale and the limits, which both
  // depend on it.
  d.overrideRedirect = detail::t_makingPopup;
  // A menu or tip takes its owner's scale and its size as the engine gives it.
  d.scale = d.overrideRedirect ? 1 : GetDesktopFacts().displayScale;
  // As at any window's creation, the size asked for is held to the tracking
  // limits; observers see the question (the callback comes later).
  MinMaxInfo info = d.overrideRedirect ? MinMaxInfo{{0, 0}, {kMaxSide, kMaxSide}, {0, 0}, {0, 0}, {kMaxSide, kMaxSide}}
                                       : DefaultMinMaxInfo();
  SendMessage(d.hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<intptr_t>(&info));
  // The maximum is raised to the minimum where it is lower, as the clamps below need: 400 and 300
  // become 400 and 400.
  d.minTrackW = std::max(0, info.minTrackSize.x);
  d.minTrackH = std::max(0, info.minTrackSize.y);
  d.maxTrackW = std::max(d.minTrackW, info.maxTrackSize.x);
  d.maxTrackH = std::max(d.minTrackH, info.maxTrackSize.y);
  d.width = std::clamp(d.width, d.minTrackW, d.maxTrackW);
  d.height = std::clamp(d.height, d.minTrackH, d.maxTrackH);
  d.restoreW = d.width;
  d.restoreH = d.height;
  // Without a backend the window still works: it has no native window, and Paint draws into a
  // plain image surface.
  if (Backend* b = detail::CurrentBackend()) {
    if (!b->Open(d)) {
      w->Destroy();
      w->Release();
      return nullptr;
    }
    // Other processes find real windows by class and caption; menus and
    // tips are the engine's own.
    if (!d.overrideRedirect) PublishWindow(d.hwnd);
  }
  return w;
}

Window::~Window() {
  // Must come before Destroy: it tells Proc to take no reference while WM_DESTROY is handled.
  d_->dying = true;
  Destroy();
  if (g_active == this) g_active = nullptr;
  if (d_->returnFocus) d_->returnFocus->Release();
  auto& all = AllWindows();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  if (d_->ui) {
    Ref<Control> root = Ref<Control>::Adopt(d_->ui->Root());
    // Others may hold references to the controls beyond this point, so the root must stop naming a
    // window that is going.
    root->Data()->window = nullptr;
    d_->ui->Release();
  }
  if (d_->hover) d_->hover->Release();
  if (d_->captured) d_->captured->Release();
  for (Control* m : d_->popups) {
    m->Data()->popupHost = nullptr;
    m->Release();
  }
  if (d_->surface) cairo_surface_destroy(d_->surface);
  if (d_->app) d_->app->Release();
}

void Window::Destroy() {
  if (Hwnd h = d_->hwnd) {
    // Cleared before the call, so that a Destroy made while WM_DESTROY is handled finds nothing
    // left to do.
    d_->hwnd = nullptr;
    DestroyWindow(h);
    detail::RefreshUiDump();
  }
}

Hwnd Window::Handle() const { return d_->hwnd; }
uint32_t Window::NativeId() const { return d_->native; }

// Gives the window a new control tree and takes a reference to it; null just takes the old one
// away. The old tree goes first, so when the new root is refused, for having a parent or a window
// already, the window is left without one.
bool Window::AttachUi(Ui* ui) {
  if (d_->ui) {
    Ref<Control> old = Ref<Control>::Adopt(d_->ui->Root());
    // The hover and the pressed control may lie in the old tree and must not outlast its place
    // here.
    d_->Forget(old.get());
    old->Data()->window = nullptr;
    d_->ui->Release();
    d_->ui = nullptr;
  }
  if (ui) {
    Ref<Control> root = Ref<Control>::Adopt(ui->Root());
    if (root->Data()->parent || root->Data()->window) return false;
    ui->AddRef();
    d_->ui = ui;
    root->Data()->window = this;
    root->Data()->layoutDirty = true;
    detail::EnsureLayout(root.get());
  }
  d_->SchedulePaint();
  return true;
}

// The pointer comes with a reference that the caller must release; null when no tree is attached.
Ui* Window::GetUi() {
  if (d_->ui) d_->ui->AddRef();
  return d_->ui;
}

void Window::SetMessageCallback(MessageCallback callback, void* context) {
  d_->callback = callback;
  d_->callbackContext = context;
}

// Applies a show command in a fixed order: the new state, the size through WM_SIZE, the backend,
// the focus to return to and last the shown or hidden event. The state before it is read first,
// since later steps depend on what changed.
void Window::Show(int command) {
  WindowData& d = *d_;
  bool wasShown = d.showState != kShowHide && d.showState != kShowMinimized;
  bool wasMaximized = d.showState == kShowMaximized;
  d.showState = command;
  // `kind` is WM_SIZE's wParam: 0 for restored, 1 for minimised, 2 for maximised. The size must be
  // in `d` before this is called.
  auto sendSize = [&](uintptr_t kind) {
    if (d.hwnd) SendMessage(d.hwnd, WM_SIZE, kind, MakePointParam(d.width, d.height));
  };
  switch (command) {
    case kShowMaximized: {
      const ScreenRect work = GetDesktopFacts().workArea;
      MinMaxInfo info{};
      info.maxSize = {work.right - work.left, work.bottom - work.top};
      info.maxPosition = {work.left, work.top};
      info.maxTrackSize = info.maxSize;
      if (d.hwnd) SendMessage(d.hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<intptr_t>(&info));
      // A window already at the maximised size keeps the saved rectangle, so maximising twice does
      // not lose the size to restore.
      if (d.width != info.maxSize.x || d.height != info.maxSize.y) {
        d.restoreW = d.width;
        d.restoreH = d.height;
        d.restoreX = d.x;
        d.restoreY = d.y;
      }
      d.width = info.maxSize.x;
      d.height = info.maxSize.y;
      d.x = info.maxPosition.x;
      d.y = info.maxPosition.y;
      sendSize(2);
      break;
    }
    case kShowMinimized:
      sendSize(1);
      break;
    case kShowNormal:
    case kShowRestore:
      // kShowNormal keeps the present size. kShowRestore brings back the saved one, and the saved
      // place only from the maximised state, as only maximising saves it.
      if (command == kShowRestore && d.restoreW > 0) {
        d.width = d.restoreW;
        d.height = d.restoreH;
        if (wasMaximized) {
          d.x = d.restoreX;
          d.y = d.restoreY;
        }
      }
      sendSize(0);
      break;
    default:
      break;
  }
  if (Backend* b = detail::CurrentBackend(); b && d.native) {
    // The rectangle is set before showing, so the window does not first appear at its old place.
    b->Place(d);
    b->Show(d, command);
  }
  bool shown = command != kShowHide && command != kShowMinimized;
  if (shown && !wasShown && d.modal && d.owner && !d.returnFocus) {
    // Where the keyboard goes back to when the box is gone.
    Ref<Control> f = d.app ? Ref<Control>::Adopt(d.app->Focus()) : Ref<Control>();
    // The reference passes to returnFocus, which ReturnFromModal or the destructor gives back.
    // Since a set returnFocus is left alone, hiding and showing the box again keeps the first
    // control.
    if (f && detail::WindowOf(f.get()) == d.owner) d.returnFocus = f.Detach();
  }
  if (!shown) detail::RefreshUiDump();
  // Fires only when the window goes from not shown to shown or back: maximising a visible window
  // gives no event, minimising it gives kEvHidden.
  if (shown != wasShown && d.ui) {
    Ref<Control> root = Ref<Control>::Adopt(d.ui->Root());
    detail::FireSimple(root.get(), shown ? kEvShown : kEvHidden);
  }
}

int Window::ShowState() const { return d_->showState; }
void Window::Move(int x, int y) {
  d_->x = x;
  d_->y = y;
  if (Backend* b = detail::CurrentBackend(); b && d_->native) b->Place(*d_);
}

void Window::Resize(int width, int height) {
  d_->restoreW = width;
  d_->restoreH = height;
  // With a handle the size travels as WM_SIZE, so observers and the callback hear of it; without
  // one there is nobody to tell.
  if (d_->hwnd) SendMessage(d_->hwnd, WM_SIZE, 0, MakePointParam(width, height));
  else d_->SetSize(width, height);
}

void Window::SetZOrder(int where) {
  d_->zorder = where;
  if (Backend* b = detail::CurrentBackend(); b && d_->native) b->Restack(*d_);
}
int Window::ZOrder() const { return d_->zorder; }
void Window::SetExStyle(uint32_t exStyle) {
  d_->exStyle = exStyle;
  if (Backend* b = detail::CurrentBackend(); b && d_->native) b->Restack(*d_);
}
uint32_t Window::ExStyle() const { return d_->exStyle; }
void Window::SetProperty(const std::wstring& name, intptr_t value) { SetWindowProperty(d_->hwnd, name, value); }
void Window::SetSharedProperty(const std::wstring& name, int32_t value) {
  SetSharedWindowProperty(d_->hwnd, name, value);
}
intptr_t Window::GetProperty(const std::wstring& name) const { return GetWindowProperty(d_->hwnd, name); }
void Window::Activate() {
  // Noted also for a window that is not shown yet; only a shown one is activated right here.
  d_->activateOnMap = true;
  if (Backend* b = detail::CurrentBackend(); b && d_->native && ShownNow(*d_)) b->Activate(*d_);
}

void Window::Enable(bool enabled) { d_->enabled = enabled; }
bool Window::IsEnabled() const { return d_->enabled; }
// Storing and comparing are one atomic step, so setting the same cursor again makes no call to the
// display.
void Window::SetCursor(int cursor) {
  // Shown at once: a dialog's controls set it while the pointer moves over them.
  if (d_->cursor.exchange(cursor) == cursor) return;
  if (Backend* b = detail::CurrentBackend(); b && d_->native) b->ApplyCursor(*d_);
}
int Window::GetCursor() const { return d_->cursor.load(); }

void Window::GetRect(int* x, int* y, int* width, int* height) const {
  if (x) *x = d_->x;
  if (y) *y = d_->y;
  if (width) *width = d_->width;
  if (height) *height = d_->height;
}

void Window::SetScale(double scale) {
  // Written as a negation so that it also refuses a NaN, for which every comparison is false; the
  // second test refuses infinity.
  if (!(scale > 0) || !std::isfinite(scale)) return;
  d_->scale = scale;
  if (d_->ui) {
    Ref<Control> root = Ref<Control>::Adopt(d_->ui->Root());
    root->Data()->layoutDirty = true;
    detail::EnsureLayout(root.get());
  }
  d_->SchedulePaint();
}

double Window::Scale() const { return d_->scale; }
void Window::LayoutToWindow(double* x, double* y) const {
  if (x) *x *= d_->scale;
  if (y) *y *= d_->scale;
}
void Window::WindowToLayout(double* x, double* y) const {
  if (x) *x /= d_->scale;
  if (y) *y /= d_->scale;
}

// Brings the surface up to date and presents it. Layout runs first, as it may itself mark the
// window dirty, and a clean window returns before any drawing.
void Window::Paint() {
  WindowData& d = *d_;
  Ref<Control> root;
  if (d.ui) {
    root = Ref<Control>::Adopt(d.ui->Root());
    detail::EnsureLayout(root.get());
  }
  // There is none at first and after each SetSize. A side of at least 1 keeps cairo able to make
  // one for an empty window, and the new surface has no picture yet, so it counts as dirty.
  if (!d.surface) {
    if (Backend* b = detail::CurrentBackend(); b && d.native)
      d.surface = b->CreateSurface(d, std::max(1, d.width), std::max(1, d.height));
    if (!d.surface)
      d.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, d.width), std::max(1, d.height));
    d.paintDirty = true;
  }
  if (!d.paintDirty) return;
  // Cleared before drawing, so that a change made by the drawing itself is not lost and brings
  // another paint.
  d.paintDirty = false;
  cairo_t* cr = cairo_create(d.surface);
  if (!root || !CoversOpaquely(*root->Data(), d.width, d.height, d.scale)) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }
  // The focus mark shows once the keyboard has been used in the window.
  Ref<Control> marked;
  if (Application* a = Application::Current(); a && d.showFocus) {
    marked = Ref<Control>::Adopt(a->Focus());
    if (marked && detail::WindowOf(marked.get()) != this) marked.Reset();
  }
  // Stands only for the drawing below and is cleared after it, since `marked` holds the control no
  // longer than this call.
  g_focusMarked = marked.get();
  // A focused edit's caret blinks at the desktop's pace.
  if (Application* a = Application::Current(); a && !d.caretTimer && d.hwnd && a->CaretBlinkTime() > 0) {
    Ref<Control> f = Ref<Control>::Adopt(a->Focus());
    // The timer ticks twice per blink period, but no faster than every 50 ms: a period of 1200
    // gives 600, one of 60 gives 50. It is started once and stopped by Engine when the focus
    // leaves.
    if (f && f->GetKind() == Kind::Edit && detail::WindowOf(f.get()) == this)
      d.caretTimer = SetTimer(d.hwnd, kCaretTimer, std::max(50u, a->CaretBlinkTime() / 2)) != 0;
  }
  if (root) detail::PaintTree(cr, root.get(), d.scale);
  // Drawn after the root, so they lie on top. Layout may close a pop-up, so the loop runs over a
  // copy and popupHost is checked again before drawing.
  for (Control* m : std::vector<Control*>(d.popups)) {
    Ref<Control> keep = Ref<Control>::Share(m);
    detail::EnsureLayout(m);
    if (m->Data()->popupHost == this) detail::PaintTree(cr, m, d.scale);
  }
  g_focusMarked = nullptr;
  if (d.painter) {
    // Run from a copy, so the painter may replace or clear the member while it is running.
    auto painter = d.painter;
    painter(cr);
  }
  cairo_destroy(cr);
  // Ends cairo's pending drawing before the backend reads the surface.
  cairo_surface_flush(d.surface);
  if (Backend* b = detail::CurrentBackend(); b && d.native) b->Present(d);
  detail::RefreshUiDump();
}

const uint32_t* Window::Pixels(int* width, int* height, int* stride) {
  if (!d_->surface) Paint();
  if (width) *width = cairo_image_surface_get_width(d_->surface);
  if (height) *height = cairo_image_surface_get_height(d_->surface);
  // Cairo counts the stride in bytes, callers get it in pixels of 4 bytes: 6400 becomes 1600. Rows
  // must be stepped by this and not by the width, as they may be padded.
  if (stride) *stride = cairo_image_surface_get_stride(d_->surface) / 4;
  return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(d_->surface));
}

uint32_t Window::PixelAt(int x, int y) {
  int w, h, stride;
  const uint32_t* px = Pixels(&w, &h, &stride);
  if (x < 0 || y < 0 || x >= w || y >= h) return 0;
  uint32_t p = px[static_cast<size_t>(y) * stride + x];
  uint32_t a = p >> 24;
  if (a == 0) return 0;
  // Cairo stores colours multiplied by alpha. This divides them back, rounded: at alpha 128 a
  // stored 64 gives (64 * 255 + 64) / 128 = 128.
  auto u = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (u((p >> 16) & 255) << 16) | (u((p >> 8) & 255) << 8) | u(p & 255);
}

bool Window::WritePng(const std::filesystem::path& file) {
  Paint();
  return cairo_surface_write_to_png(d_->surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
}

intptr_t Window::Input(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (!d_->hwnd) return 0;
  return SendMessage(d_->hwnd, message, wParam, lParam);
}

namespace {

// Gathers named controls, a parent before its children. The list holds references, so it stays
// good while the callers read texts that may run other code.
void CollectNamed(Control* c, std::vector<Ref<Control>>* out) {
  if (!c->Name().empty()) {
    out->push_back(Ref<Control>::Share(c));
  }
  for (size_t i = 0; i < c->ChildCount(); ++i) {
    Ref<Control> k = Ref<Control>::Adopt(c->ChildAt(i));
    CollectNamed(k.get(), out);
  }
}

}  // namespace

const Control* detail::FocusMarked() { return g_focusMarked; }

// Follows a chain of modal boxes: each one found becomes the owner to look for next, so a box
// opened from another box wins. Null when nothing modal is over `owner`.
WindowData* detail::TopModalOver(WindowData* owner) {
  WindowData* top = nullptr;
  for (bool found = true; found;) {
    found = false;
    const auto& all = AllWindows();
    // From the newest back, so of two boxes with the same owner the later one counts.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      WindowData& d = *(*it)->Data();
      if (d.modal && d.owner && d.owner->Data() == owner && d.hwnd && d.showState != kShowHide) {
        top = owner = &d;
        found = true;
        break;
      }
    }
  }
  return top;
}

Window* detail::WindowFromHandle(Hwnd handle) {
  if (!handle) return nullptr;
  for (Window* w : AllWindows()) {
    const WindowData& d = *w->Data();
    if (d.hwnd == handle && !d.dying) return w;
  }
  return nullptr;
}

Window* detail::DefaultOwner() {
  // Null also when the active window is hidden or minimised, as a box should not hang on a window
  // nobody sees.
  if (!g_active || !ShownNow(*g_active->Data())) return nullptr;
  if (WindowData* top = TopModalOver(g_active->Data())) return top->self;
  return g_active;
}

std::string detail::EscapeDumpText(const std::wstring& text) {
  std::string out;
  // Keeps each text on one line. The backslash is doubled too, so a typed backslash and n cannot
  // be taken for a line break.
  for (char c : WideToUtf8(text)) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

namespace {

bool IsShown(const WindowData& d) {
  return d.hwnd && d.showState != kShowHide && d.showState != kShowMinimized;
}

}  // namespace

std::wstring detail::WindowTexts(Window* window) {
  WindowData& d = *window->Data();
  std::wstring text = d.caption;
  if (d.ui) {
    Ref<Control> root = Ref<Control>::Adopt(d.ui->Root());
    std::vector<Ref<Control>> named;
    CollectNamed(root.get(), &named);
    for (const Ref<Control>& c : named) text += L"\n" + c->Text();
  }
  return text;
}

std::string DescribeShownWindows() {
  std::string text;
  // Runs over a copy, since describing a window lays it out, and that may open or close others.
  for (Window* w : std::vector<Window*>(AllWindows())) {
    WindowData& d = *w->Data();
    if (!IsShown(d) || d.dying) continue;
    char head[96];
    // Only the numbers use the fixed buffer, 66 characters at the longest; the caption can be of
    // any length and is added as a string.
    std::snprintf(head, sizeof head, "window 0x%x %d %d %d %d ", d.native, d.x, d.y, d.width, d.height);
    text += head + detail::EscapeDumpText(d.caption) + "\n";
    text += DescribeNamedControls(w);
    if (d.ui) {
      Ref<Control> root = Ref<Control>::Adopt(d.ui->Root());
      std::vector<Ref<Control>> named;
      CollectNamed(root.get(), &named);
      for (const Ref<Control>& c : named)
        if (!c->Text().empty())
          text += "text " + WideToUtf8(c->Name()) + " " + detail::EscapeDumpText(c->Text()) + "\n";
    }
    if (d.describeItems) text += d.describeItems();
  }
  return text;
}

// Writes the description of the shown windows to the file the environment variable names, and does
// nothing when it is unset or empty. The text goes to a temporary file beside the target that is
// then renamed over it, so a reader sees either the old text or the new one whole.
void detail::RefreshUiDump() {
  const char* file = std::getenv("ZENTRIX_UI_DUMP");
  if (!file || !*file) return;
  static std::string last;
  static bool writing = false;
  if (writing) return;  // a description lays out, which may paint
  writing = true;
  std::string text = DescribeShownWindows();
  writing = false;
  // This runs after each paint, so an unchanged description must not cost a file.
  if (text == last) return;
  // Only the rename need be atomic for readers; the dump is not worth a disk flush.
  const std::filesystem::path target(file);
  std::filesystem::path temp;
  UniqueFd fd;
  if (CreateTemporaryBeside(target, temp, fd) != 0) return;
  bool ok = true;
  // A write may take only part of the text, so it goes on from where the last one ended. An
  // interrupted one is repeated; any other failure, or no progress, gives up.
  for (size_t at = 0; ok && at < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += static_cast<size_t>(n);
  }
  ::fchmod(fd.get(), ReplacementMode(target));
  std::error_code ec;
  // `last` changes only once the rename has worked, so after a failure the next call writes the
  // same text again.
  if (ok) std::filesystem::rename(temp, target, ec);
  if (!ok || ec) std::filesystem::remove(temp, ec);
  else last = std::move(text);
}

// Answers from the modifiers of the last input message, not from the keyboard's state now. Keys
// other than these three read as up.
bool IsKeyDown(uint32_t virtualKey) {
  switch (virtualKey) {
    case VK_SHIFT: return (g_modifiers & kModShift) != 0;
    case VK_CONTROL: return (g_modifiers & kModControl) != 0;
    case VK_MENU: return (g_modifiers & kModAlt) != 0;
    default: return false;
  }
}

std::string DescribeNamedControls(Window* window) {
  std::string text;
  if (!window) return text;
  Ref<Ui> ui = Ref<Ui>::Adopt(window->GetUi());
  if (!ui) return text;
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());
  std::vector<Ref<Control>> named;
  if (root) CollectNamed(root.get(), &named);
  const double s = window->Scale();
  for (const Ref<Control>& c : named) {
    double x, y, w, h;
    c->WindowRect(&x, &y, &w, &h);
    const long px = std::lround(x * s), py = std::lround(y * s);
    // Both edges are rounded and then subtracted, so neighbours meet without gap or overlap. At
    // scale 1.5, x = 1 and w = 1 give edges 2 and 3 and a width of 1, where rounding 1.5 alone
    // would give 2.
    const long pw = std::lround((x + w) * s) - px, ph = std::lround((y + h) * s) - py;
    char line[64];
    std::snprintf(line, sizeof line, " %s %ld %ld %ld %ld %d\n", KindName(c->GetKind()), px, py, pw, ph,
                  c->IsVisible() ? 1 : 0);
    text += "control " + WideToUtf8(c->Name()) + line;
  }
  return text;
}

}  // namespace zx::vortal

// Menus: items cloned from the menu's <item>, popped up in a window of their
// own so that no edge of the anchor's window cuts them; sub-menus open in
// further windows beside their item. While a menu is open it takes the
// pointer and the keyboard; a choice or a press outside closes every level.
#include <algorithm>
#include <cmath>
#include <cwctype>
#include <map>
#include <optional>
#include <tuple>

#include "core/Backend.h"
#include "core/ControlData.h"
#include "core/PopupService.h"
#include "core/WindowData.h"
#include "platform/Desktop.h"
#include "platform/Folders.h"
#include "platform/vortal/Application.h"
#include "render/Paint.h"
#include "render/Text.h"

namespace zx::vortal {

using detail::ControlData;
using detail::WindowData;

namespace detail {

namespace {

constexpr uintptr_t kVkF4 = 0x73;

// The default skin's frame, in pixels: a border, and a shadow on the right
// and bottom inside the window (no compositor is needed to see it).
constexpr int kBorder = 1, kShadow = 3;
// Room beside the items for check marks and icons, and for sub-menu arrows.
constexpr double kMarkGutter = 20, kArrowGutter = 14;
// An item chosen in the user's place, from the loop (wParam: its index).
constexpr uint32_t kMsgScriptedChoice = 0x87C1;

struct Level {
  Ref<Control> menu;
  Ref<Window> window;
  double left = 0, right = 0;  // gutters, layout units
  bool byKeyboard = false;     // opened by a key: keys act here even before an item is selected
};

// A menu tracked at a screen point: the loop that waits for it and its choice.
struct Tracking {
  NestedLoop* loop = nullptr;
  bool chosen = false;
  intptr_t value = 0;
};

struct Session {
  std::vector<Level> levels;
  Tracking* tracking = nullptr;
  // A level-0 window kept (off the screen) only to hold the grab until the
  // release of the press that closed it, so neither half of that click
  // reaches the window below.
  Ref<Window> lingering;
  bool grabbed = false;
  bool eatChar = false;  // the character of a key the menu took
  // The button a menu was popped from (screen pixels): a press there leaves
  // the menu open, as the click that opens it would.
  std::optional<ScreenRect> anchor;
};

Session& S() {
  static Session s;
  return s;
}

bool IsPress(uint32_t m) {
  return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDBLCLK;
}
bool IsMouse(uint32_t m) { return m >= WM_MOUSEMOVE && m <= WM_MOUSEWHEEL; }

bool OnAnchor(int sx, int sy) {
  const std::optional<ScreenRect>& a = S().anchor;
  return a && sx >= a->left && sx < a->right && sy >= a->top && sy < a->bottom;
}

bool IsSeparator(const Control* item) { return (item->Data()->itemFlags & kMenuItemSeparator) != 0; }

bool Selectable(Control* item) {
  return item && item->Data()->visible && item->IsEnabled() && !IsSeparator(item);
}

std::vector<Control*> Items(Control* menu) {
  std::vector<Control*> out;
  for (Control* k : menu->Data()->children)
    if (k->GetKind() == Kind::Item) out.push_back(k);
  return out;
}

int LevelOf(const WindowData& w) {
  auto& v = S().levels;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].window->Data() == &w) return static_cast<int>(i);
  return -1;
}

int LevelOfMenu(const Control* menu) {
  auto& v = S().levels;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].menu.get() == menu) return static_cast<int>(i);
  return -1;
}

Control* Selected(Level& l) {
  Control* hover = l.window->Data()->hover;
  Control* item = hover ? MenuItemOf(hover) : nullptr;
  return item && item->Data()->parent == l.menu.get() ? item : nullptr;
}

void Select(Level& l, Control* item) {
  WindowData& w = *l.window->Data();
  EventParam base;
  base.message = Msg{w.hwnd, WM_MOUSEMOVE, 0, 0};
  w.SetHover(item, base);
}

PopupInfo Describe(size_t index) {
  Level& l = S().levels[index];
  WindowData& w = *l.window->Data();
  PopupInfo info;
  info.kind = PopupKind::Menu;
  info.window = l.window.get();
  info.menu = l.menu.get();
  info.level = static_cast<int>(index);
  info.x = w.x;
  info.y = w.y;
  info.width = w.width;
  info.height = w.height;
  EnsureLayout(l.menu.get());
  for (Control* k : Items(l.menu.get())) {
    ControlData& d = *k->Data();
    PopupMenuItem item;
    item.text = d.text;
    item.value = d.itemValue;
    item.enabled = k->IsEnabled();
    item.checked = d.checked;
    item.separator = IsSeparator(k);
    item.submenu = d.submenu.get() != nullptr;
    item.x = w.x + static_cast<int>(std::lround((d.wx - l.left) * w.scale));
    item.y = w.y + static_cast<int>(std::lround(d.wy * w.scale));
    item.width = static_cast<int>(std::lround((d.rw + l.left + l.right) * w.scale));
    item.height = static_cast<int>(std::lround(d.rh * w.scale));
    if (d.visible) info.items.push_back(item);
  }
  return info;
}

void SetColor(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 255) / 255.0, ((argb >> 8) & 255) / 255.0, (argb & 255) / 255.0,
                        ((argb >> 24) & 255) / 255.0);
}

// The default skin over the items: gutters, marks, arrows, separators, the
// selection where the item's own look shows none, greyed items, the frame.
void PaintFrame(cairo_t* cr, Control* menu, double left, double right, int width, int height, double scale) {
  ControlData& md = *menu->Data();
  const double inner = width - kShadow, innerH = height - kShadow;
  const uint32_t menuBg = md.background.normal.value_or(0xFFFFFFFF);
  for (Control* k : Items(menu)) {
    ControlData& d = *k->Data();
    if (!d.visible) continue;
    const double y = d.wy * scale, h = d.rh * scale;
    const double x0 = (d.wx - left) * scale, x1 = (d.wx + d.rw) * scale;
    const bool selected = d.hover && Selectable(k);
    uint32_t bg = d.background.normal.value_or(menuBg);
    if (selected && d.background.hover) bg = *d.background.hover;
    // The gutters take the item's own background.
    SetColor(cr, bg);
    cairo_rectangle(cr, x0, y, left * scale, h);
    cairo_rectangle(cr, x1, y, right * scale, h);
    cairo_fill(cr);
    if (IsSeparator(k)) {
      SetColor(cr, 0xFFC8C8C8);
      cairo_rectangle(cr, x0 + 4 * scale, std::floor(y + h / 2), x1 + right * scale - x0 - 8 * scale, std::max(1.0, scale));
      cairo_fill(cr);
      continue;
    }
    SetColor(cr, d.color);
    if (d.checked) {
      const double cx = x0 + left * scale / 2, cy = y + h / 2, s = 4 * scale;
      cairo_set_line_width(cr, 1.6 * scale);
      cairo_move_to(cr, cx - s, cy);
      cairo_line_to(cr, cx - s / 3, cy + s * 0.7);
      cairo_line_to(cr, cx + s, cy - s * 0.8);
      cairo_stroke(cr);
    } else if (d.itemIcon && left > 0) {
      const double side = std::min(16 * scale, h);
      cairo_save(cr);
      cairo_translate(cr, x0 + (left * scale - side) / 2, y + (h - side) / 2);
      cairo_scale(cr, side / d.itemIcon->Width(), side / d.itemIcon->Height());
      cairo_set_source_surface(cr, ImageSurface(d.itemIcon.get()), 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
      SetColor(cr, d.color);
    }
    if (d.submenu) {
      const double ax = x1 + right * scale / 2, ay = y + h / 2, s = 3.5 * scale;
      cairo_move_to(cr, ax - s / 2, ay - s);
      cairo_line_to(cr, ax + s / 2, ay);
      cairo_line_to(cr, ax - s / 2, ay + s);
      cairo_close_path(cr);
      cairo_fill(cr);
    }
    if (selected && !d.background.hover) {
      cairo_set_source_rgba(cr, 0.2, 0.5, 0.95, 0.25);
      cairo_rectangle(cr, x0, y, x1 + right * scale - x0, h);
      cairo_fill(cr);
    }
    if (!k->IsEnabled()) {
      cairo_set_source_rgba(cr, 1, 1, 1, 0.55);
      cairo_rectangle(cr, x0, y, x1 + right * scale - x0, h);
      cairo_fill(cr);
    }
  }
  cairo_set_source_rgb(cr, 0.54, 0.54, 0.54);
  cairo_rectangle(cr, 0, 0, inner, kBorder);
  cairo_rectangle(cr, 0, innerH - kBorder, inner, kBorder);
  cairo_rectangle(cr, 0, 0, kBorder, innerH);
  cairo_rectangle(cr, inner - kBorder, 0, kBorder, innerH);
  cairo_fill(cr);
  // Darker near the menu, lighter outwards; the corners it leaves take the lightest.
  const double shades[kShadow] = {0.45, 0.62, 0.8};
  for (int i = 0; i < kShadow; ++i) {
    cairo_set_source_rgb(cr, shades[i], shades[i], shades[i]);
    cairo_rectangle(cr, inner + i, kShadow, 1, height - kShadow);
    cairo_rectangle(cr, kShadow, innerH + i, width - kShadow, 1);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, shades[kShadow - 1], shades[kShadow - 1], shades[kShadow - 1]);
  cairo_rectangle(cr, inner, 0, kShadow, kShadow);
  cairo_rectangle(cr, 0, innerH, kShadow, kShadow);
  cairo_fill(cr);
}

void DropLingering() {
  Session& s = S();
  if (!s.lingering) return;
  Ref<Window> w = std::move(s.lingering);
  if (Backend* b = CurrentBackend(); b && w->Data()->native) b->Grab(*w->Data(), false);
  w->Destroy();
}

// Closes the levels from `from` on, deepest first. With `keepGrab`, the
// first level's window stays, off the screen, to take the rest of a click.
void CloseFrom(size_t from, bool keepGrab = false) {
  Session& s = S();
  while (s.levels.size() > from) {
    const size_t index = s.levels.size() - 1;
    PopupInfo info = Describe(index);
    Level l = std::move(s.levels.back());
    s.levels.pop_back();
    // Observers still see the window as it was.
    ReportPopupHidden(info);
    WindowData& w = *l.window->Data();
    w.ClosePopups();
    w.painter = nullptr;
    if (index == 0 && s.grabbed && keepGrab) {
      l.window->Move(-w.width - 32000, -w.height - 32000);
      s.lingering = l.window;
    } else {
      if (index == 0 && s.grabbed)
        if (Backend* b = CurrentBackend(); b && w.native) b->Grab(w, false);
      l.window->Destroy();
    }
    if (index == 0) {
      s.grabbed = false;
      s.anchor.reset();
      if (s.tracking) s.tracking->loop->End();
    }
  }
}

void AskObservers(size_t index) {
  std::optional<int> answer = ReportPopupShown(Describe(index));
  if (!answer) return;
  Level& l = S().levels[index];
  PostMessage(l.window->Handle(), kMsgScriptedChoice, static_cast<uintptr_t>(static_cast<intptr_t>(*answer)), 0);
}

intptr_t LevelProc(void*, Hwnd, uint32_t message, uintptr_t wParam, intptr_t, bool* handled);

// Where a level's window goes: its left (or right) edge at x, else its left
// (or right) edge at flipX; its top (or bottom) at y, else at flipY.
struct Placement {
  int x;
  bool xIsRight;
  int flipX;
  bool flipIsRight;
  int y;
  bool yIsBottom;
  int flipY;
  bool flipIsBottom;
};

// Opens `menu` as a new level where it is whole inside the work area.
bool OpenLevel(Control* menu, Window* owner, const Placement& at, bool byKeyboard) {
  const double scale = owner ? owner->Scale() : GetDesktopFacts().displayScale;
  Level l;
  l.menu = Ref<Control>::Share(menu);
  l.byKeyboard = byKeyboard;
  for (Control* k : Items(menu)) {
    ControlData& d = *k->Data();
    if (d.checked || (d.itemIcon && !IsSeparator(k))) l.left = kMarkGutter;
    if (d.submenu) l.right = kArrowGutter;
  }
  double w, h;
  MenuNaturalSize(menu, &w, &h);
  const int width = static_cast<int>(std::ceil((w + l.left + l.right) * scale)) + 2 * kBorder + kShadow;
  const int height = static_cast<int>(std::ceil(h * scale)) + 2 * kBorder + kShadow;
  const ScreenRect work = GetDesktopFacts().workArea;
  int x = at.xIsRight ? at.x - width : at.x, y = at.yIsBottom ? at.y - height : at.y;
  if (x < work.left || x + width > work.right) {
    const int flipX = at.flipIsRight ? at.flipX - width : at.flipX;
    if (flipX >= work.left && flipX + width <= work.right) x = flipX;
  }
  if (y < work.top || y + height > work.bottom) {
    const int flipY = at.flipIsBottom ? at.flipY - height : at.flipY;
    if (flipY >= work.top && flipY + height <= work.bottom) y = flipY;
  }
  KeepInWorkArea(work, &x, &y, width, height);
  Ref<Window> win = Ref<Window>::Adopt(MakePopupWindow(owner, L"menu", x, y, width, height));
  if (!win) return false;
  l.window = win;
  WindowData& wd = *win->Data();
  ControlData& md = *menu->Data();
  md.popupX = kBorder / scale + l.left;
  md.popupY = kBorder / scale;
  md.popupW = w;
  md.popupH = h;
  md.popupHost = win.get();
  menu->AddRef();
  wd.popups.push_back(menu);
  Invalidate(menu, true);
  EnsureLayout(menu);
  wd.painter = [m = menu, left = l.left, right = l.right, data = &wd](cairo_t* cr) {
    PaintFrame(cr, m, left, right, data->width, data->height, data->scale);
  };
  win->SetMessageCallback(LevelProc, nullptr);
  Session& s = S();
  s.levels.push_back(l);
  const size_t index = s.levels.size() - 1;
  win->Show(kShowNormal);
  if (index == 0)
    if (Backend* b = CurrentBackend(); b && wd.native) s.grabbed = b->Grab(wd, true);
  win->Paint();
  AskObservers(index);
  return true;
}

// Opens the item's sub-menu beside it, to the right unless the work area
// ends there.
void OpenSubmenu(size_t index, Control* item, bool byKeyboard) {
  Session& s = S();
  CloseFrom(index + 1);
  Ref<Control> sub = item->Data()->submenu;
  if (!sub || sub->Data()->popupHost) return;
  Level& l = s.levels[index];
  WindowData& w = *l.window->Data();
  ControlData& d = *item->Data();
  const int top = w.y + static_cast<int>(std::lround(d.wy * w.scale)) - kBorder;
  const int bottom = w.y + static_cast<int>(std::lround((d.wy + d.rh) * w.scale)) + kBorder + kShadow;
  OpenLevel(sub.get(), l.window.get(),
            {w.x + w.width - kShadow - kBorder, false, w.x + kBorder, true, top, false, bottom, true}, byKeyboard);
}

void Step(size_t index, int direction) {
  Level& l = S().levels[index];
  std::vector<Control*> items;
  for (Control* k : Items(l.menu.get()))
    if (Selectable(k)) items.push_back(k);
  if (items.empty()) return;
  auto at = std::find(items.begin(), items.end(), Selected(l));
  size_t next;
  if (at == items.end()) next = direction > 0 ? 0 : items.size() - 1;
  else next = (static_cast<size_t>(at - items.begin()) + items.size() + direction) % items.size();
  Select(l, items[next]);
}

void Activate(size_t index, Control* item, bool byKeyboard) {
  if (!Selectable(item)) return;
  if (item->Data()->submenu) {
    OpenSubmenu(index, item, byKeyboard);
    if (byKeyboard && S().levels.size() > index + 1) Step(index + 1, 1);
    return;
  }
  MenuChosen(item);
}

// The level keys act on: the deepest with a selection or opened by a key.
size_t KeyLevel() {
  auto& v = S().levels;
  for (size_t i = v.size(); i-- > 0;)
    if (v[i].byKeyboard || Selected(v[i])) return i;
  return 0;
}

// The item's mnemonic: the character after a single &, else none.
wchar_t Mnemonic(const std::wstring& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (text[i + 1] != L'&') return static_cast<wchar_t>(std::towlower(text[i + 1]));
    ++i;
  }
  return 0;
}

void Typed(wchar_t ch) {
  const size_t index = KeyLevel();
  Level& l = S().levels[index];
  ch = static_cast<wchar_t>(std::towlower(ch));
  std::vector<Control*> hits;
  for (Control* k : Items(l.menu.get()))
    if (Selectable(k) && Mnemonic(k->Data()->text) == ch) hits.push_back(k);
  // Without marked letters, an item's first letter serves.
  if (hits.empty())
    for (Control* k : Items(l.menu.get()))
      if (Selectable(k) && !k->Data()->text.empty() && static_cast<wchar_t>(std::towlower(k->Data()->text[0])) == ch) hits.push_back(k);
  if (hits.empty()) return;
  if (hits.size() == 1) {
    Select(l, hits[0]);
    Activate(index, hits[0], true);
    return;
  }
  // Several share it: each press moves to the next.
  auto at = std::find(hits.begin(), hits.end(), Selected(l));
  Select(l, at == hits.end() || at + 1 == hits.end() ? hits[0] : *(at + 1));
}

void Key(uint32_t message, uintptr_t wParam) {
  Session& s = S();
  if (message == WM_CHAR) {
    const bool eat = s.eatChar;
    s.eatChar = false;
    if (!eat && wParam >= 0x20 && !s.levels.empty()) Typed(static_cast<wchar_t>(wParam));
    return;
  }
  if (message != WM_KEYDOWN && message != WM_SYSKEYDOWN) return;
  s.eatChar = true;
  const size_t index = KeyLevel();
  Level& l = s.levels[index];
  switch (wParam) {
    case VK_DOWN: case VK_UP:
      CloseFrom(index + 1);
      Step(index, wParam == VK_DOWN ? 1 : -1);
      break;
    case VK_RIGHT:
      if (Control* item = Selected(l); Selectable(item) && item->Data()->submenu) Activate(index, item, true);
      break;
    case VK_LEFT:
      if (index > 0) CloseFrom(index);
      break;
    case VK_ESCAPE:
      CloseFrom(index);
      break;
    case VK_RETURN: case VK_SPACE:
      if (Control* item = Selected(l)) Activate(index, item, true);
      break;
    case kVkF4:
      // The window manager's close (Alt+F4) reaches the menu that holds the
      // keyboard: it closes the menu, as Escape would close every level.
      if (message == WM_SYSKEYDOWN) CloseFrom(0);
      else s.eatChar = false;
      break;
    default:
      s.eatChar = false;  // typed letters are mnemonics
      break;
  }
}

void Pointer(WindowData& w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Session& s = S();
  const int sx = w.x + PointParamX(lParam), sy = w.y + PointParamY(lParam);
  int target = -1;
  for (size_t i = s.levels.size(); i-- > 0 && target < 0;) {
    const WindowData& d = *s.levels[i].window->Data();
    if (sx >= d.x && sy >= d.y && sx < d.x + d.width - kShadow && sy < d.y + d.height - kShadow)
      target = static_cast<int>(i);
  }
  if (target < 0) {
    if (IsPress(message) && !OnAnchor(sx, sy)) CloseFrom(0, true);
    // Off the menus: the deepest one's item is no longer under the pointer,
    // and hears so (its owner may close the menu then).
    if (message == WM_MOUSEMOVE && !s.levels.empty() && Selected(s.levels.back())) Select(s.levels.back(), nullptr);
    return;
  }
  const size_t index = static_cast<size_t>(target);
  Ref<Window> win = s.levels[index].window;
  WindowData& td = *win->Data();
  // The gutters beside the items are the items' too.
  const ControlData& md = *s.levels[index].menu->Data();
  const int lx = std::clamp(sx - td.x, static_cast<int>(std::ceil(md.wx * td.scale)),
                            std::max(0, static_cast<int>(std::floor((md.wx + md.rw) * td.scale)) - 1));
  const intptr_t local = MakePointParam(lx, sy - td.y);
  if (message == WM_MOUSEMOVE) {
    td.Engine(message, wParam, local);
    if (LevelOf(td) != target) return;
    Control* item = Selected(s.levels[index]);
    if (!Selectable(item)) return;
    // Resting on an item shows its sub-menu and closes another's.
    if (s.levels.size() > index + 1 && s.levels[index + 1].menu.get() != item->Data()->submenu.get()) CloseFrom(index + 1);
    if (item->Data()->submenu && s.levels.size() == index + 1) OpenSubmenu(index, item, false);
    return;
  }
  if (message == WM_LBUTTONUP) {
    Control* item = Selected(s.levels[index]);
    if (Selectable(item) && item->Data()->submenu) {
      if (s.levels.size() == index + 1) OpenSubmenu(index, item, false);
      // The press on it opened nothing to click.
      if (td.captured) {
        td.captured->Data()->pressed = false;
        td.captured->Release();
        td.captured = nullptr;
      }
      return;
    }
  }
  td.Engine(message, wParam, local);
}

intptr_t LevelProc(void*, Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t, bool* handled) {
  if (message != kMsgScriptedChoice) return 0;
  *handled = true;
  Session& s = S();
  int at = -1;
  for (size_t i = 0; i < s.levels.size(); ++i)
    if (s.levels[i].window->Handle() == hwnd) at = static_cast<int>(i);
  if (at < 0) return 0;
  const size_t index = static_cast<size_t>(at);
  CloseFrom(index + 1);
  const intptr_t choice = static_cast<intptr_t>(wParam);
  std::vector<Control*> items = Items(s.levels[index].menu.get());
  if (choice < 0 || static_cast<size_t>(choice) >= items.size()) {
    CloseFrom(0);
    return 0;
  }
  Select(s.levels[index], items[static_cast<size_t>(choice)]);
  Activate(index, items[static_cast<size_t>(choice)], false);
  return 0;
}

}  // namespace

bool MenuTakesInput(WindowData& w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Session& s = S();
  Ref<Window> keep = Ref<Window>::Share(w.self);
  if (s.lingering && s.lingering->Data() == &w) {
    if (message == WM_LBUTTONUP || message == WM_RBUTTONUP) DropLingering();
    return true;
  }
  if (s.levels.empty()) {
    // Keys typed after the menu took a key's press belong to it too.
    if (message == WM_CHAR && s.eatChar) {
      s.eatChar = false;
      return true;
    }
    return false;
  }
  if (IsMouse(message)) {
    if (LevelOf(w) < 0) {
      // Another of our windows (no grab: headless, or the display refused it).
      if (IsPress(message) && !OnAnchor(w.x + PointParamX(lParam), w.y + PointParamY(lParam))) CloseFrom(0);
      return IsPress(message);
    }
    Pointer(w, message, wParam, lParam);
    return true;
  }
  Key(message, wParam);
  return true;
}

bool OpenMenuAt(Control* menu, Window* owner, int screenX, int screenY, bool downward) {
  CloseFrom(0);
  DropLingering();
  S().eatChar = false;
  const int below = screenY - kBorder, above = screenY + kShadow + kBorder;
  // Downward: its top-left corner at the point, upwards only where the
  // screen ends; else its bottom-left corner at the point, downwards at the top.
  const Placement at = downward ? Placement{screenX - kBorder, false, screenX + kBorder, true, below, false, above, true}
                                : Placement{screenX - kBorder, false, screenX + kBorder, true, above, true, screenY, false};
  return OpenLevel(menu, owner, at, false);
}

bool OpenMenuBelow(Control* menu, Window* owner, const ScreenRect& anchor) {
  CloseFrom(0);
  DropLingering();
  S().eatChar = false;
  // The items line up with the anchor's edges, inside the menu's border; the
  // shadow hangs past the edge it is drawn on.
  const Placement at{anchor.left - kBorder, false, anchor.right + kBorder + kShadow, true,
                     anchor.bottom,         false, anchor.top + kShadow,             true};
  if (!OpenLevel(menu, owner, at, false)) return false;
  S().anchor = anchor;
  return true;
}

bool TrackMenuAt(Control* menu, Window* owner, int screenX, int screenY, uint32_t align, intptr_t* chosen) {
  Session& s = S();
  // One tracked menu at a time, as a person can use only one.
  if (s.tracking) return false;
  CloseFrom(0);
  DropLingering();
  s.eatChar = false;
  const bool right = align & kMenuAlignRight, bottom = align & kMenuAlignBottom;
  // The corner the flags name at the point; at an edge the menu opens the other way.
  const Placement at{screenX, right, screenX, !right, screenY, bottom, screenY, !bottom};
  if (!OpenLevel(menu, owner, at, false)) return false;
  Application* app = owner ? owner->Data()->app : Application::Current();
  Ref<NestedLoop> loop = Ref<NestedLoop>::Adopt(app ? app->CreateNestedLoop() : nullptr);
  if (!loop) {
    CloseFrom(0);
    return false;
  }
  Tracking t;
  t.loop = loop.get();
  s.tracking = &t;
  // Closed already (an observer's answer runs from the loop, so not here).
  if (!s.levels.empty()) loop->Run();
  s.tracking = nullptr;
  // A quit inside the loop leaves the menu open: it goes with the loop.
  CloseFrom(0);
  if (t.chosen && chosen) *chosen = t.value;
  return t.chosen;
}

void MenusOwnerGone(WindowData& w) {
  Session& s = S();
  if (!s.levels.empty() && s.levels[0].window->Data()->owner == w.self) CloseFrom(0);
  if (s.lingering && s.lingering->Data()->owner == w.self) DropLingering();
}

void CloseMenu(Control* menu) {
  const int at = LevelOfMenu(menu);
  if (at >= 0) CloseFrom(static_cast<size_t>(at));
}

Control* PopupOf(Control* c) {
  for (; c; c = c->Data()->parent)
    if (c->Data()->popupHost) return c;
  return nullptr;
}

Control* MenuItemOf(Control* c) {
  for (; c; c = c->Data()->parent) {
    Control* p = c->Data()->parent;
    if (c->GetKind() == Kind::Item && p && p->GetKind() == Kind::Menu) return c;
  }
  return nullptr;
}

namespace {

// Items' texts measured before: a menu pops up again without asking the
// font machinery, which is most of the time before its window can map.
void MeasureItemText(Control* item, int* width, int* height) {
  struct Key {
    std::wstring text, font;
    double size;
    int weight;
    bool italic;
    bool operator<(const Key& o) const {
      return std::tie(text, font, size, weight, italic) < std::tie(o.text, o.font, o.size, o.weight, o.italic);
    }
  };
  static std::map<Key, std::pair<int, int>> measured;
  const ControlData& d = *item->Data();
  Key key{d.text, d.font, d.fontSize, d.weight, d.italic};
  auto it = measured.find(key);
  if (it == measured.end()) {
    if (measured.size() >= 1024) measured.clear();
    int w = 0, h = 0;
    MeasureControlText(item, nullptr, 1.0, &w, &h);
    it = measured.emplace(std::move(key), std::pair{w, h}).first;
  }
  *width = it->second.first;
  *height = it->second.second;
}

}  // namespace

void MenuNaturalSize(Control* menu, double* w, double* h) {
  ControlData& d = *menu->Data();
  double widest = 0, height = 0;
  for (Control* k : d.children) {
    ControlData& kd = *k->Data();
    if (!kd.visible) continue;
    int tw = 0, th = 0;
    if ((!kd.hasWidth || !kd.hasHeight) && !kd.text.empty()) MeasureItemText(k, &tw, &th);
    double iw = kd.hasWidth ? kd.width : tw + kd.margin.left + kd.margin.right;
    double ih = kd.hasHeight ? kd.height : th + kd.margin.top + kd.margin.bottom;
    widest = std::max(widest, iw);
    height += ih;
  }
  *w = d.hasWidth ? d.width : widest + d.margin.left + d.margin.right;
  *h = height + d.margin.top + d.margin.bottom;
}

void MenuChosen(Control* item) {
  Ref<Control> keep = Ref<Control>::Share(item);
  if (Tracking* t = S().tracking) {
    t->chosen = true;
    t->value = item->ItemValue();
  }
  CloseFrom(0);
  EventParam p;
  p.id = kEvItemChosen;
  p.object = item;
  p.flag = item->ItemValue();
  Fire(item, p);
}

}  // namespace detail

Control* Control::MenuCreateItem(const wchar_t* name, const wchar_t* text, const wchar_t* tip, const wchar_t* icon,
                                 uint32_t flags) {
  if (d_->kind != Kind::Menu) return nullptr;
  Control* item = d_->itemTemplate ? d_->itemTemplate->Clone() : ControlData::Make(Kind::Item);
  ControlData& d = *item->Data();
  d.name = name ? name : L"";
  d.tip = tip ? tip : L"";
  d.itemFlags = flags;
  if (flags & kMenuItemSeparator) {
    // A line between groups: thin, never chosen.
    d.enabled = false;
    d.hasHeight = true;
    d.height = 7;
  } else {
    d.text = text ? text : L"";
    if (flags & kMenuItemDisabled) d.enabled = false;
    if (flags & kMenuItemChecked) d.checked = true;
  }
  if (icon && *icon) {
    // The item shows its icon in its "icon" control, when its template has
    // one; else the menu draws it beside the text.
    Ref<Control> slot = Ref<Control>::Adopt(item->Find(L"icon"));
    if (slot) slot->SetImageFile(ToPath(icon));
    else d.itemIcon = Ref<Image>::Adopt(Image::FromFile(ToPath(icon)));
  }
  return item;
}

bool Control::MenuInsertItem(Control* item, int index) {
  if (d_->kind != Kind::Menu || !item || item->GetKind() != Kind::Item) return false;
  return InsertChild(item, index);
}

bool Control::MenuRemoveItem(Control* item) { return d_->kind == Kind::Menu && RemoveChild(item); }

bool Control::MenuSetSubmenu(Control* item, Control* submenu) {
  if (d_->kind != Kind::Menu || !item || item->Data()->parent != this || item->GetKind() != Kind::Item) return false;
  if (submenu && (submenu->GetKind() != Kind::Menu || submenu == this || IsChildOf(submenu))) return false;
  // A menu may not open itself further down.
  std::vector<Control*> below{submenu};
  while (!below.empty()) {
    Control* m = below.back();
    below.pop_back();
    if (!m) continue;
    if (m == this) return false;
    for (Control* k : m->Data()->children) below.push_back(k->Data()->submenu.get());
  }
  item->Data()->submenu = Ref<Control>::Share(submenu);
  return true;
}

void Control::MenuDestroy() {
  if (d_->kind != Kind::Menu) return;
  Ref<Control> keep = Ref<Control>::Share(this);
  MenuClose();
  while (!d_->children.empty()) RemoveChild(d_->children.back());
}

void Control::SetItemValue(intptr_t value) { d_->itemValue = value; }
intptr_t Control::ItemValue() const { return d_->itemValue; }
std::wstring Control::ItemTip() const { return d_->tip; }

bool Control::MenuPopup(Control* anchor, double x, double y, int align, int) {
  if (d_->kind != Kind::Menu || !anchor) return false;
  Window* win = detail::WindowOf(anchor);
  if (!win || anchor == this || anchor->IsChildOf(this)) return false;
  Ref<Control> keep = Ref<Control>::Share(this);
  detail::EnsureLayout(anchor);
  double ox = 0, oy = 0;
  if (Control* p = anchor->Data()->parent) {
    ControlData& pd = *p->Data();
    ox = pd.wx + pd.margin.left;
    oy = pd.wy + pd.margin.top;
  }
  // The point in the anchor's parent's content box, on the screen.
  WindowData& wd = *win->Data();
  const int sx = wd.x + static_cast<int>(std::lround((ox + x) * wd.scale));
  const int sy = wd.y + static_cast<int>(std::lround((oy + y) * wd.scale));
  return detail::OpenMenuAt(this, win, sx, sy, align == 0);
}

bool Control::MenuPopupBelow(Control* anchor) {
  if (d_->kind != Kind::Menu || !anchor) return false;
  Window* win = detail::WindowOf(anchor);
  if (!win || anchor == this || anchor->IsChildOf(this)) return false;
  Ref<Control> keep = Ref<Control>::Share(this);
  double x = 0, y = 0, w = 0, h = 0;
  anchor->WindowRect(&x, &y, &w, &h);
  WindowData& wd = *win->Data();
  const ScreenRect rect{wd.x + static_cast<int>(std::lround(x * wd.scale)), wd.y + static_cast<int>(std::lround(y * wd.scale)),
                        wd.x + static_cast<int>(std::lround((x + w) * wd.scale)),
                        wd.y + static_cast<int>(std::lround((y + h) * wd.scale))};
  return detail::OpenMenuBelow(this, win, rect);
}

bool Control::MenuTrack(Window* owner, int screenX, int screenY, uint32_t align, intptr_t* chosen) {
  if (d_->kind != Kind::Menu) return false;
  Ref<Control> keep = Ref<Control>::Share(this);
  Ref<Window> keepOwner = Ref<Window>::Share(owner);
  return detail::TrackMenuAt(this, owner, screenX, screenY, align, chosen);
}

void Control::MenuClose() {
  if (d_->popupHost) detail::CloseMenu(this);
}

bool Control::MenuIsOpen() const { return d_->popupHost != nullptr; }

}  // namespace zx::vortal

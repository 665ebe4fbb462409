// What a window holds inside the engine.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <cairo.h>

#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"

namespace zx::vortal::detail {

// The engine's own message: sends the window's queued later reports.
inline constexpr uint32_t kMsgLater = 0x87A1;
// The display's new size of the window (lParam as WM_SIZE's), before the tracking limits.
inline constexpr uint32_t kMsgDisplaySize = 0x87A2;
// The window manager's close (WM_DELETE_WINDOW): the window's own close path.
inline constexpr uint32_t kMsgDisplayClose = 0x87C1;
// The window manager maximised (wParam 1) or restored (0) the window.
inline constexpr uint32_t kMsgDisplayState = 0x87C2;

// Set while the engine makes its own pop-up windows (menus, tooltips).
inline thread_local bool t_makingPopup = false;

// A text as the window description writes it: \, line breaks and tabs escaped.
std::string EscapeDumpText(const std::wstring& text);
// The newest shown modal window over `owner` (following boxes over boxes), or null.
WindowData* TopModalOver(WindowData* owner);
// The owner a modal window given none takes: the shown window the desktop
// activated last (the top modal box over it, when it waits under one), or null.
Window* DefaultOwner();
// The engine's window behind a handle that the message loop gave out; null
// for a message window, a destroyed window or a handle never given. UI thread.
Window* WindowFromHandle(Hwnd handle);
// The window's caption and the texts of its named controls, one a line.
std::wstring WindowTexts(Window* window);
// Whether the window's frame offers a close (a window that would ignore one
// offers none).
void OfferClose(Window* window, bool offered);
// Rewrites the ZENTRIX_UI_DUMP file when that is set.
void RefreshUiDump();

struct WindowData {
  Window* self = nullptr;
  Application* app = nullptr;  // referenced
  Hwnd hwnd = nullptr;
  Ui* ui = nullptr;  // referenced
  MessageCallback callback = nullptr;
  void* callbackContext = nullptr;
  int x = 0, y = 0, width = 0, height = 0;
  int restoreW = 0, restoreH = 0, restoreX = 0, restoreY = 0;
  // The size the display reported last (-1 before it reported one). The
  // sizes it reports reach the window later, through the loop; by then a
  // newer one may have come, and only that one is the window's.
  int displayW = -1, displayH = -1;
  // The tracking limits answered to WM_GETMINMAXINFO at creation.
  int minTrackW = 0, minTrackH = 0, maxTrackW = 32767, maxTrackH = 32767;
  int showState = kShowHide;
  int zorder = kZNotTopmost;
  uint32_t exStyle = 0, style = 0;
  bool enabled = true;
  std::atomic<int> cursor{kCursorArrow};
  double scale = 1;
  std::wstring caption;
  // The window's own icon as _NET_WM_ICON cardinals; empty: the program's.
  std::vector<uint32_t> icon;
  Window* owner = nullptr;  // not referenced
  uint32_t native = 0;  // the display's window id; 0 headless
  bool dying = false;   // in the destructor: no reference may be taken any more
  bool modal = false;   // a modal box or dialog over its (disabled) owner
  bool activateOnMap = false;  // takes the keyboard once it appears
  bool noClose = false;  // answers no close: the frame offers none
  bool caretTimer = false;  // the caret of a focused edit blinks
  bool showFocus = false;  // the keyboard has been used here: the focused control shows its mark
  // A modal window: the owner's control that had the keyboard when it showed; referenced.
  Control* returnFocus = nullptr;
  // Dialogs: what an input method composes, drawn at their own caret.
  std::function<void(const std::wstring& text, size_t caret)> compose;
  // Where the caret of the control with the keyboard is (window pixels:
  // its left, top and height); false when none shows.
  std::function<bool(int* x, int* y, int* height)> caretAt;
  // A pop-up (menu, tooltip) the window manager must leave alone: placed and
  // stacked by the engine itself.
  bool overrideRedirect = false;

  cairo_surface_t* surface = nullptr;
  // Draws over the layout's frame (dialogs paint their controls here).
  std::function<void(cairo_t*)> painter;
  // Lines a dialog adds to the window's description (its items).
  std::function<std::string()> describeItems;
  bool paintDirty = true;
  bool paintPosted = false;

  // Pointer state; referenced.
  Control* hover = nullptr;
  Control* captured = nullptr;
  double pressX = 0, pressY = 0;
  intptr_t pressFlag = 0;
  bool dragging = false;
  // A grid whose scroll bar the pointer holds, and where on the thumb.
  Ref<Control> barGrid;
  double barGrab = 0;
  std::vector<Control*> popups;  // shown menus, newest last; referenced
  // Reports a control sends from the loop rather than inside its caller (kMsgLater).
  std::vector<std::pair<Ref<Control>, uint32_t>> later;

  void ClosePopups();

  intptr_t Proc(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
  intptr_t Engine(uint32_t message, uintptr_t wParam, intptr_t lParam);
  void Mouse(uint32_t message, uintptr_t wParam, intptr_t lParam);
  void Key(uint32_t message, uintptr_t wParam, intptr_t lParam);
  void SetSize(int w, int h);
  void SchedulePaint();
  void RootSize(double* w, double* h) const;
  void SetHover(Control* c, const EventParam& base);
  // Tab order: the shown, enabled controls that take the keyboard, in document order.
  // Tab within `scope` (the whole layout when null); false when nothing there takes the keyboard.
  bool MoveFocus(bool back, Control* scope = nullptr);
  void Forget(Control* c);
};

}  // namespace zx::vortal::detail

// Icons in the desktop's notification area: a program adds an icon with a
// picture and a tip, changes them and removes it again. The pointer on an
// icon reaches the owner window as the icon's callback message, the icon's
// id in wParam and the mouse message (WM_LBUTTONDOWN, WM_RBUTTONUP, ...) in
// lParam; TrayEventPoint then gives the event's screen point.
//
// On a display the icon docks into the running tray; while none runs it
// waits, and it docks again whenever a tray appears (a restarted one too).
// Headless the icons are only recorded: TrayIcons lists them and
// TrayPointerInput plays a click on one. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/vortal/Image.h"
#include "platform/vortal/Object.h"

namespace zx::vortal {

// Actions.
inline constexpr uint32_t kTrayAdd = 0, kTrayModify = 1, kTrayDelete = 2;
// Which fields of the record count (an add takes all three as given).
inline constexpr uint32_t kTrayMessage = 0x1, kTrayIcon = 0x2, kTrayTip = 0x4;
// The tip keeps at most this many characters, as the record's 128-character
// field holds them with its terminator.
inline constexpr size_t kTrayTipLength = 127;

struct TrayIconData {
  Hwnd window = nullptr;  // the owner, which gets the callback message
  uint32_t id = 0;
  uint32_t flags = 0;
  uint32_t callbackMessage = 0;
  // The picture: this image object, or else the image resource of that name
  // in the application's resource files. Its pixels are copied: change the
  // image, then modify the icon to show the change.
  Ref<Image> image;
  std::wstring resource;
  std::wstring tip;
};

// False when adding an icon that is there, changing or deleting one that is
// not, or when a given picture cannot be had (nothing changes then).
ZXVORTAL_EXPORT bool NotifyTrayIcon(uint32_t action, const TrayIconData& data);

// What an icon shows now.
struct TrayIconState {
  Hwnd window = nullptr;
  uint32_t id = 0;
  uint32_t callbackMessage = 0;
  std::wstring tip;
  int frameWidth = 0, frameHeight = 0;  // the picture's own size; 0 without one
  uint32_t centre = 0;                  // its centre pixel, non-premultiplied ARGB
  uint32_t pictures = 0;                // how many pictures it has been given
  bool docked = false;                  // inside a running tray
  uint32_t nativeId = 0;                // the docked icon window; 0 headless
};
// The icons in the order they were added.
ZXVORTAL_EXPORT std::vector<TrayIconState> TrayIcons();

// The screen point of the pointer event of the newest callback; false before any.
ZXVORTAL_EXPORT bool TrayEventPoint(int* x, int* y);

// A pointer event on an icon as a display reports it; WM_MOUSELEAVE when the
// pointer leaves it (the owner is not told). While the pointer rests on an
// icon its tip shows beside it, as a control's does; a press or release
// hides it. False when there is no such icon.
ZXVORTAL_EXPORT bool TrayPointerInput(Hwnd window, uint32_t id, uint32_t mouseMessage, int screenX, int screenY);

}  // namespace zx::vortal

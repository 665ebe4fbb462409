// The engine's pop-up windows: menus, each level in an override-redirect
// window of its own, and tooltips. UI thread only.
#pragma once

#include <optional>

#include "core/WindowData.h"
#include "platform/Desktop.h"
#include "platform/vortal/PopupObserver.h"

namespace zx::vortal::detail {

// Input for any engine window before its own handling: an open menu takes
// presses and keys, a tooltip goes on any. True when taken.
bool PopupInput(WindowData& w, uint32_t message, uintptr_t wParam, intptr_t lParam);

// The window is going: its menus and tooltip go first.
void PopupOwnerGone(WindowData& w);
void MenusOwnerGone(WindowData& w);
void TipOwnerGone(WindowData& w);

// Menus. Opens `menu` with its window's top-left corner (`downward`) or
// bottom-left corner at the screen point (flipped and moved to stay inside
// the work area), closing any menu shown; `owner` gives the scale.
bool OpenMenuAt(Control* menu, Window* owner, int screenX, int screenY, bool downward);
// Opens `menu` with the corner the align flags name at the screen point and
// runs the loop until it closes; true with the chosen item's value.
bool TrackMenuAt(Control* menu, Window* owner, int screenX, int screenY, uint32_t align, intptr_t* chosen);
// Closes `menu`'s level and the ones beside it (every level for the first).
void CloseMenu(Control* menu);
bool MenuTakesInput(WindowData& w, uint32_t message, uintptr_t wParam, intptr_t lParam);

// A combo's drop-down list. The press on a combo opens it (unless that
// press closed it); ComboListTakesInput runs before the menus'.
bool OpenComboList(Control* combo);
void CloseComboList(Control* combo);  // null: whichever is open
void ComboPressed(Control* combo);
bool ComboListTakesInput(WindowData& w, uint32_t message, uintptr_t wParam, intptr_t lParam);
void ComboListOwnerGone(WindowData& w);

// Tooltips.
void TipRest(WindowData& w, Control* hover);
void TipHoverChanged(Control* now);
void TipInput(WindowData& w, uint32_t message, intptr_t lParam);
void HideTip();
// The pointer on a tray icon: a move (re)starts the rest that shows the tip
// beside the point, a press or release hides it until the pointer leaves.
void TrayTipPointer(const void* icon, const std::wstring& tip, uint32_t mouseMessage, int x, int y);
// The pointer left the icon, or the icon went.
void TrayTipLeft(const void* icon);

// A shown pop-up window: override-redirect, topmost, no task bar entry, at
// the owner's scale.
Window* MakePopupWindow(Window* owner, const std::wstring& caption, int x, int y, int width, int height);
// Moves the rectangle the least that puts it inside the work area.
void KeepInWorkArea(const ScreenRect& work, int* x, int* y, int width, int height);
std::optional<int> ReportPopupShown(const PopupInfo& info);
void ReportPopupHidden(const PopupInfo& info);

}  // namespace zx::vortal::detail

// vortal-tool's pop-ups: a menu popped up at a right click, and lines for
// every menu level and tooltip as they show and hide.
#pragma once

#include <string>

#include "platform/vortal/Window.h"

namespace zx::vortal::tool {

// Prints "popup menu LEVEL 0xID X Y W H", "popup tip 0xID X Y W H TEXT" and
// "popup hidden 0xID" (screen pixels) from now on.
void PrintPopups();

// With items such as "Open|Print>Photo,Poster|-|Exit" (items split by |,
// a sub-menu's items after > split by commas, - a line, a leading ! greyed,
// a leading * checked), a right click anywhere in `win` pops the menu up at
// the pointer; a choice prints "chosen VALUE TEXT" (the n-th item is n, the
// m-th item of its sub-menu n*10+m). False when there are none.
bool StartContextMenu(Window* win, const std::string& items);
void StopContextMenu();

// The same menu, popped up by TrackMenuAtPointer right-aligned at the
// pointer; it waits for the menu to close and prints "tracked VALUE", or
// "tracked none" without a choice (besides the item's "chosen" line).
bool MakeTrackedMenu(const std::string& items);
void TrackMenuAtPointer(Window* owner);

}  // namespace zx::vortal::tool

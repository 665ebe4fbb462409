// A process-wide watch on the engine's pop-ups: menus (each level in a window
// of its own) and tooltips. Tests and tools register an observer to see what
// is shown where on the screen, and may choose a menu item in the user's place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/vortal/Object.h"

namespace zx::vortal {

class Control;
class Window;

enum class PopupKind { Menu, Tip, List };  // List: a combo's drop-down list

struct PopupMenuItem {
  std::wstring text;
  intptr_t value = 0;
  bool enabled = true, checked = false, separator = false, submenu = false;
  int x = 0, y = 0, width = 0, height = 0;  // on the screen, pixels
};

struct PopupInfo {
  PopupKind kind = PopupKind::Menu;
  Window* window = nullptr;   // the pop-up's own window
  Control* menu = nullptr;    // the menu shown (a list: its combo); null for a tip
  int level = 0;              // 0 the menu popped up, 1 its sub-menu ...
  int x = 0, y = 0, width = 0, height = 0;  // the window on the screen, pixels
  std::wstring text;          // a tip's text
  std::vector<PopupMenuItem> items;  // a menu's items in order
};

// Called on the UI thread; the info lives for the call only.
class PopupObserver {
 public:
  virtual ~PopupObserver() = default;
  // A menu level or a tip is shown. For a menu, an item's index answers it
  // from the loop as the user would: a sub-menu's item opens that sub-menu
  // (shown in turn), any other is chosen; -1 closes the menus.
  virtual std::optional<int> Shown(const PopupInfo& info) = 0;
  virtual void Hidden(const PopupInfo& /*info*/) {}
};

// Not owned; an observer removes itself before it goes. The newest answers first.
ZXVORTAL_EXPORT void AddPopupObserver(PopupObserver* observer);
ZXVORTAL_EXPORT void RemovePopupObserver(PopupObserver* observer);

}  // namespace zx::vortal

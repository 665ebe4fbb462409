// Facts about the user's desktop (screen, work area, task bar) and the
// user's trash, where deleted files go so they can be restored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace zx {

// ---- Desktop facts ----
struct ScreenRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Screen edge a task bar (panel) is docked at; the numbers are the ones
// callers store.
enum class TaskBarEdge : int32_t { Unknown = -1, Left = 0, Top = 1, Right = 2, Bottom = 3 };

struct DesktopFacts {
  ScreenRect screen;    // the primary screen
  ScreenRect workArea;  // the screen without the task bar
  TaskBarEdge taskBarEdge = TaskBarEdge::Unknown;
  bool taskBarAutoHide = false;
  // Pixels per layout unit the desktop asks for (dots per inch / 96);
  // ZENTRIX_UI_SCALE, when set to a positive number, overrides the provider.
  double displayScale = 1;
};

// What the desktop looks like. Answered by the installed provider (the
// user-interface layer knows the real screen); without one, a 1920x1080
// screen whose work area is the whole screen and no known task bar.
DesktopFacts GetDesktopFacts();

// Installs the provider (an empty function restores the default). Any thread.
using DesktopFactsProvider = std::function<DesktopFacts()>;
void SetDesktopFactsProvider(DesktopFactsProvider provider);

// ---- Trash ----
// The user's trash folder (freedesktop layout: files/ and info/):
// Trash under the roaming data folder.
std::filesystem::path TrashFolder();

// Moves the file or folder (with its contents) into the trash and records
// where it came from and when, so that file managers can restore it. A path
// on another file system goes to that file system's own trash
// ($topdir/.Trash-$uid). True when the entry is in a trash afterwards; on
// failure nothing has moved.
bool MoveToTrash(const std::filesystem::path& path);

}  // namespace zx

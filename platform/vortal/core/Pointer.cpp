// The pointer's place and the screen's size.
#include "platform/vortal/Pointer.h"

#include "core/Backend.h"
#include "core/DesktopServices.h"
#include "platform/Desktop.h"

namespace zx::vortal {
namespace {
bool g_scripted = false;
ScreenPoint g_point;
}  // namespace

namespace detail {
void NoteScriptedPointer(int x, int y) {
  g_scripted = true;
  g_point = {x, y};
}
}  // namespace detail

bool GetCursorPos(ScreenPoint* point) {
  ScreenPoint p;
  bool known = false;
  // With a backend present its answer stands, even when it says the place is unknown; the scripted
  // point counts only without one.
  if (detail::Backend* b = detail::CurrentBackend()) {
    known = b->PointerPosition(&p.x, &p.y);
  } else if (g_scripted) {
    known = true;
    p = g_point;
  }
  // Written whatever the result, so a caller's point is overwritten even when the place is not
  // known.
  if (point) *point = p;
  return known;
}

int GetSystemMetrics(int index) {
  const DesktopFacts f = GetDesktopFacts();
  if (index == SM_CXSCREEN) return f.screen.right - f.screen.left;
  if (index == SM_CYSCREEN) return f.screen.bottom - f.screen.top;
  return 0;
}

}  // namespace zx::vortal

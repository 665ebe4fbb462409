// Where the pointer is and how large the screen is. Headless, the pointer
// is where the last scripted mouse input put it.
#pragma once

#include "platform/vortal/Object.h"

namespace zx::vortal {

struct ScreenPoint {
  int x = 0, y = 0;
};

// The pointer in screen pixels; false (0, 0) when nothing is known of it.
ZXVORTAL_EXPORT bool GetCursorPos(ScreenPoint* point);

inline constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1;
// The screen's width or height in pixels; 0 for other indexes.
ZXVORTAL_EXPORT int GetSystemMetrics(int index);

}  // namespace zx::vortal

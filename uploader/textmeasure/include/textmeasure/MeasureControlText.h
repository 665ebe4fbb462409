// Measuring a text the way a text control of the skin engine draws it, in
// whole pixels at a scale, with the control's margins, the margins of its
// container and the 6 pixels of slack that the notice window's layout uses.
#pragma once

#include <cstdint>

#include "platform/vortal/Control.h"

struct ControlTextSize {
  int32_t width = 0;
  int32_t height = 0;
};

// A null text measures the control's own; a null control gives {0, 0}. The
// control's font (13 pixels of "宋体" when it names none) at `scale`:
// width = ceil(text width) + (left + right margins) x scale + 6,
// height = ceil(text height) + (top + bottom margins) x scale, the
// container's margins added the same way.
ControlTextSize MeasureControlText(zx::vortal::Control* control, const wchar_t* text, double scale);

/*
 * Adds margins and slack to the engine's own text measurement, summing in doubles so that
 * fractional margins are cut to whole pixels only once, at the end.
 */
#include "textmeasure/MeasureControlText.h"

#include <cmath>

using zx::vortal::Control;
using zx::vortal::Margins;
using zx::vortal::Ref;

ControlTextSize MeasureControlText(Control* control, const wchar_t* text, double scale) {
  ControlTextSize out;
  if (!control) return out;
  // The negated test also turns NaN into 1.
  if (!(scale > 0)) scale = 1;
  int w = 0, h = 0;
  control->MeasureText(text, scale, &w, &h);
  double width = w + 6, height = h;
  auto add = [&](const Margins& m) {
    width += (m.left + m.right) * scale;
    height += (m.top + m.bottom) * scale;
  };
  add(control->GetMargin());
  if (Ref<Control> container = Ref<Control>::Adopt(control->Parent())) add(container->GetMargin());
  out.width = static_cast<int32_t>(width);
  out.height = static_cast<int32_t>(height);
  return out;
}

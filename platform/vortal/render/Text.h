// Text as controls draw it: pango over fontconfig, with the program folder's
// "ui/fonts" added and the CJK face names mapped to the shipped CJK font.
#pragma once

#include <cairo.h>
#include <pango/pango-layout.h>

#include <string>

#include "platform/vortal/Control.h"

namespace zx::vortal::detail {

// The family fontconfig is asked for a face name the layouts use.
std::string MapFontFace(const std::wstring& face);
// In whole pixels, at `scale` pixels per layout unit.
void MeasureControlText(Control* c, const wchar_t* text, double scale, int* width, int* height);
// A pango layout of `text` in the control's font at `scale` (owned by the caller).
PangoLayout* MakeTextLayout(cairo_t* cr, Control* c, const std::wstring& text, double scale);
// A context for measuring without a surface of one's own.
cairo_t* MeasureCairo();
// Draws the control's text in the box (pixels) on `cr`.
void DrawControlText(cairo_t* cr, Control* c, const std::wstring& text, double x, double y, double w, double h,
                     double scale);

}  // namespace zx::vortal::detail

// Text layers laid out with pango over fontconfig fonts, in object units:
// a character's height is in the units of the object's space, so the text
// zooms and turns with its object.
#pragma once

#include <cairo.h>

#include <vector>

#include "engine/Model.h"
#include "engine/text/Rtf.h"

namespace vortalpe::text {

// The formats with the text's defaults filled in: spans of unequal
// neighbours covering every character (none for an empty text).
std::vector<FormatSpan> EffectiveFormats(const TextState& text);
PubVorPE::tagPeCharFormat DefaultFormat(const TextState& text);

// The laid-out size (the box's width when it wraps in a fixed box).
void MeasureText(const TextState& text, bool fixedBox, double boxWidth, double& width, double& height);

// Draws the text with its top-left at (x, y) of the current user space,
// wrapping at boxWidth when fixedBox is set. `alpha` scales every colour.
void DrawText(cairo_t* cr, const TextState& text, bool fixedBox, double boxWidth, double x, double y);

}  // namespace vortalpe::text

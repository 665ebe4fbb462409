// Editing decorations drawn into layer bitmaps (outlines, dashed bands,
// handles, selection brackets, drag rectangles, fills), stamping one layer
// bitmap onto another through the masks, and rotated or resampled copies.
//
// Rectangles are in the layer's own space (its GetRect) and are clipped to
// the layer. Every drawing writes the colour rows and, when the layer has
// one, the mask. Colours are COLORREF (red in the low byte). No locks: one
// thread at a time works on a layer.
#pragma once

#include <vector>

#include "pz4dll_export.h"
#include "util/PzDib.h"
#include "util/Pz4Types.h"

namespace dhl {

// rect ∩ bounds of an 8-bit mask set to value.
PZ4DLL_EXPORT void SetMask(unsigned char* mask, long stride, const RECT* bounds, const RECT* rect, int value);
// rect ∩ bounds of 24-bit rows set to the colour.
PZ4DLL_EXPORT void SetColor(unsigned char* rows, long stride, const RECT* bounds, const RECT* rect, int colour);
// Source pixels whose mask is not 0 copied over the destination within
// destinationArea ∩ sourcePlace (destination coordinates); the destination
// mask keeps the larger byte. Both masks are required.
PZ4DLL_EXPORT void BlendColorMask(unsigned char* destination, unsigned char* source, unsigned char* destinationMask,
                                  unsigned char* sourceMask, long destinationStride, long sourceStride,
                                  long destinationMaskStride, long sourceMaskStride, RECT* destinationArea,
                                  RECT* sourcePlace);

// Outlines of the given width (below 1: 2), dashed 8 on and 6 off when asked.
PZ4DLL_EXPORT void DrawRects(IPz4LayerBits* layer, const std::vector<RECT>& rects, COLORREF colour, int dashed,
                             int width, int maskValue);
PZ4DLL_EXPORT void DrawRects(IPz4LayerBits* layer, RECT rect, COLORREF colour, int dashed, int width,
                             int maskValue);
PZ4DLL_EXPORT void FillRects(IPz4LayerBits* layer, const std::vector<RECT>& rects, COLORREF colour, int maskValue);
// One-pixel edges with mask 255 when outline is set; otherwise the whole
// rectangle with the mask value.
PZ4DLL_EXPORT void DrawDragRectInPeCallback(IPz4LayerBits* layer, const std::vector<RECT>& rects, COLORREF colour,
                                            int maskValue, int outline);
PZ4DLL_EXPORT void DrawDragRectInPeCallback(IPz4LayerBits* layer, RECT rect, COLORREF colour, int maskValue,
                                            int outline);
// The frame of an editable object: its visible edges, four corner handles
// of side 2 × half + 1 and a rotation handle on a stem above the top edge.
PZ4DLL_EXPORT void DrawEditableRect(IPz4LayerBits* layer, const RECT& rect, int half, int stem, COLORREF lineColour,
                                    COLORREF innerColour);
// Corner brackets inside rectangles large enough to hold them.
PZ4DLL_EXPORT void DrawRectIndicator(IPz4LayerBits* layer, const std::vector<RECT>& rects, COLORREF colour,
                                     int dashed, int length, int thickness, int inset, int maskValue);
// The source stamped with its top-left at each position's (left, top).
PZ4DLL_EXPORT void DrawLayerBits(IPz4LayerBits* destination, IPz4LayerBits* source,
                                 const std::vector<RECT>& positions);
// The source stamped once at its own rectangle.
PZ4DLL_EXPORT void MergePzLayer(IPz4LayerBits* destination, IPz4LayerBits* source);

// New layer bitmaps the caller releases, centred where the source was
// (rotation) or at the source's place (resampling); null on failure.
PZ4DLL_EXPORT IPz4LayerBits* RotatePzLayer(IPz4LayerBits* layer, double degrees);
PZ4DLL_EXPORT IPz4LayerBits* ResamplePzLayer(IPz4LayerBits* layer, long width, long height);

}  // namespace dhl

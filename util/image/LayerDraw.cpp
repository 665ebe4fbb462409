// Decorations drawn straight into the colour rows and masks of layer
// bitmaps, stamping through masks, and rotated or resampled copies.
#include "util/LayerDraw.h"

#include <algorithm>

#include "platform/lumo/Lumo.h"
#include "util/Pz4ImgFunc.h"

namespace {

// Dashes are 8 pixels drawn and 6 left out.
constexpr int kDashOn = 8;
constexpr int kDashPeriod = 14;

// Rectangles that do not meet give an inverted result, not zeros: 0..10 and 20..30 give left 20,
// right 10. Test the result with IsEmpty before using it.
RECT Intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Moved(const RECT& r, int32_t dx, int32_t dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// One layer bitmap's rows and rectangle, for writing rectangles given in
// layer coordinates.
struct Target {
  // Borrowed: no reference is taken, so the layer has to outlive the Target.
  IPz4LayerBits* layer;
  RECT bounds;  // (0, 0, width, height)
  RECT place;   // the layer's own rectangle

  // Reads the layer's size and position once, so a later Offset of the layer would not be noticed.
  // The drawing functions check Usable before they build one.
  explicit Target(IPz4LayerBits* l) : layer(l), bounds{0, 0, l->GetWidth(), l->GetHeight()}, place{} {
    l->GetRect(&place);
  }
  // A rectangle of the layer's space in layer coordinates.
  RECT Local(const RECT& r) const { return Moved(r, -place.left, -place.top); }

  // The rectangle may reach beyond the layer, as SetMask and SetColor clip it to bounds. A layer
  // without a mask gets the colour alone.
  void Write(const RECT& r, COLORREF colour, int maskValue) const {
    if (layer->GetMaskBits()) dhl::SetMask(layer->GetMaskBits(), layer->GetMaskStride(), &bounds, &r, maskValue);
    dhl::SetColor(layer->GetBits(), layer->GetBitsStride(), &bounds, &r, static_cast<int>(colour));
  }
  // Segments of 8 every 14 pixels from the band's top (down) or left.
  void WriteDashed(const RECT& r, bool down, COLORREF colour, int maskValue) const {
    const int32_t start = down ? r.top : r.left, end = down ? r.bottom : r.right;
    // A band 30 pixels long gets 0..8, 14..22 and 28..30, the last one cut at the band's end.
    for (int32_t s = start; s < end; s += kDashPeriod) {
      const int32_t e = std::min(s + kDashOn, end);
      Write(down ? RECT{r.left, s, r.right, e} : RECT{s, r.top, e, r.bottom}, colour, maskValue);
    }
  }
  void WriteBand(const RECT& r, bool dashed, bool down, COLORREF colour, int maskValue) const {
    if (dashed)
      WriteDashed(r, down, colour, maskValue);
    else
      Write(r, colour, maskValue);
  }
  // Left, top, right, bottom bands of width w inside r.
  void Outline(const RECT& r, int w, bool dashed, COLORREF colour, int maskValue) const {
    // The bands overlap in the corners, which does no harm since they write the same colour and
    // mask value.
    WriteBand(RECT{r.left, r.top, r.left + w, r.bottom}, dashed, true, colour, maskValue);
    WriteBand(RECT{r.left, r.top, r.right, r.top + w}, dashed, false, colour, maskValue);
    WriteBand(RECT{r.right - w, r.top, r.right, r.bottom}, dashed, true, colour, maskValue);
    WriteBand(RECT{r.left, r.bottom - w, r.right, r.bottom}, dashed, false, colour, maskValue);
  }
  // A square handle: mask 255, the line colour, the inner colour one
  // pixel in from every side.
  void Handle(const RECT& square, COLORREF line, COLORREF inner) const {
    // The order matters: the whole square gets the line colour and the inner colour then covers
    // all but its border. In a square of one pixel the inner rectangle is empty, so the line
    // colour stays.
    Write(square, line, 255);
    SetInner(RECT{square.left + 1, square.top + 1, square.right - 1, square.bottom - 1}, inner);
  }
  // Leaves the mask alone, as Handle has already set it to 255 for the whole square.
  void SetInner(const RECT& r, COLORREF colour) const {
    dhl::SetColor(layer->GetBits(), layer->GetBitsStride(), &bounds, &r, static_cast<int>(colour));
  }
};

// Colour rows are a must, a mask is not; functions that need a mask find out further down.
bool Usable(IPz4LayerBits* layer) { return layer && layer->GetBits() && layer->GetWidth() > 0 && layer->GetHeight() > 0; }

// The place is in the destination's layer coordinates and must not be larger than the source,
// because BlendColorMask finds source pixels by their distance from its corner.
void Stamp(IPz4LayerBits* destination, IPz4LayerBits* source, RECT place) {
  RECT area{0, 0, destination->GetWidth(), destination->GetHeight()};
  dhl::BlendColorMask(destination->GetBits(), source->GetBits(), destination->GetMaskBits(), source->GetMaskBits(),
                      destination->GetBitsStride(), source->GetBitsStride(), destination->GetMaskStride(),
                      source->GetMaskStride(), &area, &place);
}

// The platform layer made by the step back into a layer bitmap, centred on
// the source's centre.
IPz4LayerBits* Transformed(IPz4LayerBits* layer, void* (*step)(void* layer, double a, double b), double a, double b) {
  // The step has to return a layer that does not depend on the one passed in, as that one is
  // destroyed before the result is read. The source layer itself is not changed, and the caller
  // releases the new one.
  if (!Usable(layer)) return nullptr;
  void* platform = dhl::PzLayer2LumoLayer(layer);
  if (!platform) return nullptr;
  void* made = step(platform, a, b);
  lumoDestroyLayer(platform);
  if (!made) return nullptr;
  IPz4LayerBits* result = dhl::LumoLayer2PzLayer(made);
  lumoDestroyLayer(made);
  if (!result) return nullptr;
  RECT from{}, to{};
  layer->GetRect(&from);
  result->GetRect(&to);
  // Compares the centres and moves the result by the difference. A source at 100..200 has its
  // centre at 150, a result at 0..60 at 30, so it moves by 120 to 120..180.
  const POINT delta{(from.left + from.right) / 2 - (to.left + to.right) / 2,
                    (from.top + from.bottom) / 2 - (to.top + to.bottom) / 2};
  result->Offset(&delta);
  return result;
}

}  // namespace

namespace dhl {

// The bounds stand for the whole buffer: clipping to them is what keeps writes inside it. Only the
// low 8 bits of value are stored.
void SetMask(unsigned char* mask, long stride, const RECT* bounds, const RECT* rect, int value) {
  if (!mask || !bounds || !rect) return;
  const RECT r = Intersect(*bounds, *rect);
  if (IsEmpty(r)) return;
  for (int32_t y = r.top; y < r.bottom; ++y)
    std::fill_n(mask + static_cast<ptrdiff_t>(y) * stride + r.left, r.right - r.left, static_cast<uint8_t>(value));
}

void SetColor(unsigned char* rows, long stride, const RECT* bounds, const RECT* rect, int colour) {
  if (!rows || !bounds || !rect) return;
  const RECT r = Intersect(*bounds, *rect);
  if (IsEmpty(r)) return;
  // A COLORREF holds red in its lowest byte, while the rows store blue, green, red. 0x0000FF
  // therefore writes 0, 0, 255.
  const uint8_t blue = static_cast<uint8_t>(colour >> 16), green = static_cast<uint8_t>(colour >> 8),
                red = static_cast<uint8_t>(colour);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t* p = rows + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(r.left) * 3;
    for (int32_t x = r.left; x < r.right; ++x, p += 3) p[0] = blue, p[1] = green, p[2] = red;
  }
}

// Despite the name no colours are mixed: wherever the source mask is not 0 the source colour
// replaces the destination's. If either layer lacks a mask, nothing is drawn.
void BlendColorMask(unsigned char* destination, unsigned char* source, unsigned char* destinationMask,
                    unsigned char* sourceMask, long destinationStride, long sourceStride, long destinationMaskStride,
                    long sourceMaskStride, RECT* destinationArea, RECT* sourcePlace) {
  if (!destination || !source || !destinationMask || !sourceMask || !destinationArea || !sourcePlace) return;
  const RECT r = Intersect(*destinationArea, *sourcePlace);
  if (IsEmpty(r)) return;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    // Counted from the uncut place, so a source that sticks out keeps its alignment: with top at
    // -5, destination row 0 takes source row 5.
    const ptrdiff_t sy = y - sourcePlace->top;
    uint8_t* d = destination + static_cast<ptrdiff_t>(y) * destinationStride;
    uint8_t* dm = destinationMask + static_cast<ptrdiff_t>(y) * destinationMaskStride;
    const uint8_t* s = source + sy * sourceStride;
    const uint8_t* sm = sourceMask + sy * sourceMaskStride;
    for (int32_t x = r.left; x < r.right; ++x) {
      const ptrdiff_t sx = x - sourcePlace->left;
      if (sm[sx] != 0) std::copy_n(s + sx * 3, 3, d + static_cast<ptrdiff_t>(x) * 3);
      // The larger mask value stays, so stamping never makes a pixel more transparent: 100 under
      // 60 remains 100.
      dm[x] = std::max(dm[x], sm[sx]);
    }
  }
}

// Rectangles are given in the space of the layer's own rectangle, not from its corner; Local
// converts them. Bands lie inside each rectangle's edges.
void DrawRects(IPz4LayerBits* layer, const std::vector<RECT>& rects, COLORREF colour, int dashed, int width,
               int maskValue) {
  if (!Usable(layer)) return;
  const Target t(layer);
  // Widths below 1 stand for the default of 2.
  const int w = width < 1 ? 2 : width;
  for (const RECT& rect : rects) {
    if (IsEmpty(rect)) continue;
    t.Outline(t.Local(rect), w, dashed != 0, colour, maskValue);
  }
}

void DrawRects(IPz4LayerBits* layer, RECT rect, COLORREF colour, int dashed, int width, int maskValue) {
  DrawRects(layer, std::vector<RECT>{rect}, colour, dashed, width, maskValue);
}

// Rectangles are written in order, so where two overlap both leave the same colour and mask value;
// nothing adds up.
void FillRects(IPz4LayerBits* layer, const std::vector<RECT>& rects, COLORREF colour, int maskValue) {
  if (!Usable(layer)) return;
  const Target t(layer);
  for (const RECT& rect : rects)
    if (!IsEmpty(rect)) t.Write(t.Local(rect), colour, maskValue);
}

void DrawDragRectInPeCallback(IPz4LayerBits* layer, const std::vector<RECT>& rects, COLORREF colour, int maskValue,
                              int outline) {
  if (!Usable(layer)) return;
  const Target t(layer);
  for (const RECT& rect : rects) {
    if (IsEmpty(rect)) continue;
    // An outline is one pixel wide, solid and always written with mask 255; maskValue counts only
    // for the filled form.
    if (outline)
      t.Outline(t.Local(rect), 1, false, colour, 255);
    else
      t.Write(t.Local(rect), colour, maskValue);
  }
}

void DrawDragRectInPeCallback(IPz4LayerBits* layer, RECT rect, COLORREF colour, int maskValue, int outline) {
  DrawDragRectInPeCallback(layer, std::vector<RECT>{rect}, colour, maskValue, outline);
}

// Draws the edges, four corner handles and, above the middle of the top edge, a stem with a fifth
// handle. Nothing is drawn if the rectangle lies wholly outside the layer.
void DrawEditableRect(IPz4LayerBits* layer, const RECT& rect, int half, int stem, COLORREF lineColour,
                      COLORREF innerColour) {
  if (!Usable(layer) || IsEmpty(rect)) return;
  const Target t(layer);
  const RECT c = Intersect(rect, t.place);
  if (IsEmpty(c)) return;
  const RECT v = t.Local(c);
  // Only the edges the layer does not cut.
  if (c.left == rect.left) t.Write(RECT{v.left, v.top, v.left + 1, v.bottom}, lineColour, 255);
  if (c.top == rect.top) t.Write(RECT{v.left, v.top, v.right, v.top + 1}, lineColour, 255);
  if (c.right == rect.right) t.Write(RECT{v.right - 1, v.top, v.right, v.bottom}, lineColour, 255);
  if (c.bottom == rect.bottom) t.Write(RECT{v.left, v.bottom - 1, v.right, v.bottom}, lineColour, 255);
  // Corner handles centred on the rectangle's corner pixels, wherever the
  // layer cuts it.
  const int g = 2 * half + 1;
  // Taken from the uncut rectangle, so a handle whose corner lies outside the layer is clipped
  // away and does not slide along the edge. With half = 3 a handle is 7 pixels wide, from 3 before
  // to 3 after its corner.
  const RECT r = t.Local(rect);
  // Right and bottom are exclusive, so the last pixel inside is one less.
  const POINT corners[] = {{r.left, r.top}, {r.right - 1, r.top}, {r.left, r.bottom - 1}, {r.right - 1, r.bottom - 1}};
  for (const POINT& p : corners)
    t.Handle(RECT{p.x - half, p.y - half, p.x - half + g, p.y - half + g}, lineColour, innerColour);
  // No stem if the layer cuts off more than stem rows from the top of the rectangle.
  if (rect.top + stem < c.top) return;
  // The middle is rounded up for odd sums: 10 and 21 give (10 + 21 + 1) / 2 = 16.
  const int32_t x = (rect.left + rect.right + 1) / 2 - t.place.left;
  t.Write(RECT{x, v.top - stem, x + 1, v.top}, lineColour, 255);
  t.Handle(RECT{x - half, v.top - stem - g, x - half + g, v.top - stem}, lineColour, innerColour);
}

// Marks the four corners with two bars each. Values out of range choose the defaults set below; a
// maskValue of 0 is kept, only a negative one becomes 255.
void DrawRectIndicator(IPz4LayerBits* layer, const std::vector<RECT>& rects, COLORREF colour, int dashed, int length,
                       int thickness, int inset, int maskValue) {
  if (!Usable(layer)) return;
  if (length < 1) length = 15;
  if (thickness < 1) thickness = 4;
  if (inset < 1) inset = 0;
  if (maskValue < 0) maskValue = 255;
  const Target t(layer);
  // Both corners of a side must fit with a pixel between them. By default that takes (0 + 15) * 2
  // + 1 = 31 pixels; smaller rectangles get no marks at all.
  const int32_t need = (inset + std::max(length, thickness)) * 2 + 1;
  for (const RECT& rect : rects) {
    if (IsEmpty(rect)) continue;
    const RECT q = t.Local(rect);
    if (std::min(q.right - q.left, q.bottom - q.top) < need) continue;
    const int32_t L = q.left, T = q.top, R = q.right, B = q.bottom, i = inset;
    // Each bar is built flush with its corner and then moved inwards by the inset, in pairs of one
    // upright and one level bar.
    const RECT bars[] = {
        Moved({L, T, L + thickness, T + length}, i, i),   Moved({L, T, L + length, T + thickness}, i, i),
        Moved({R - thickness, B - length, R, B}, -i, -i), Moved({R - length, B - thickness, R, B}, -i, -i),
        Moved({L, B - length, L + thickness, B}, i, -i),  Moved({L, B - thickness, L + length, B}, i, -i),
        Moved({R - length, T, R, T + thickness}, -i, i),  Moved({R - thickness, T, R, T + length}, -i, i),
    };
    for (const RECT& bar : bars) t.WriteBand(bar, dashed != 0, true, colour, maskValue);
  }
}

// Only left and top of a position are used; the size comes from the source.
void DrawLayerBits(IPz4LayerBits* destination, IPz4LayerBits* source, const std::vector<RECT>& positions) {
  if (!Usable(destination) || !Usable(source) || positions.empty()) return;
  RECT d{};
  destination->GetRect(&d);
  for (const RECT& p : positions)
    Stamp(destination, source,
          RECT{p.left - d.left, p.top - d.top, p.left - d.left + source->GetWidth(),
               p.top - d.top + source->GetHeight()});
}

// The source lands where its own rectangle says, converted to the destination's coordinates; parts
// outside are clipped.
void MergePzLayer(IPz4LayerBits* destination, IPz4LayerBits* source) {
  if (!Usable(destination) || !Usable(source)) return;
  RECT d{}, s{};
  destination->GetRect(&d);
  source->GetRect(&s);
  Stamp(destination, source, Moved(s, -d.left, -d.top));
}

// The step is a plain function pointer, so the lambda cannot capture and gets its values through
// the two doubles; here the second is unused.
IPz4LayerBits* RotatePzLayer(IPz4LayerBits* layer, double degrees) {
  return Transformed(
      layer, [](void* l, double a, double) { return CPz4ImgFunc::RotateLayer(l, a); }, degrees, 0);
}

IPz4LayerBits* ResamplePzLayer(IPz4LayerBits* layer, long width, long height) {
  return Transformed(
      layer,
      [](void* l, double w, double h) {
        return CPz4ImgFunc::ResampleLayer(l, static_cast<long>(w), static_cast<long>(h), 1);
      },
      static_cast<double>(width), static_cast<double>(height));
}

}  // namespace dhl

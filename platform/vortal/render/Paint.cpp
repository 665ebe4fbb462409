/*
 * Paints a control tree through cairo, depth first, parents below their children. PaintTree enters
 * at the root and PaintOne recurses, drawing background, picture, the kind's own content,
 * children, a grid's scroll bar and the focus frame in that order. Positions are read from
 * ControlData in layout units and multiplied by the scale, so layout must be current beforehand.
 * Clip, opacity and the disabled state pass from a control to its descendants.
 */
#include "render/Paint.h"

#include <algorithm>
#include <cmath>

#include "core/ControlData.h"
#include "platform/vortal/Application.h"
#include "render/ScrollBar.h"
#include "render/Text.h"

namespace zx::vortal::detail {

namespace {

void SetColor(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 255) / 255.0, ((argb >> 8) & 255) / 255.0, (argb & 255) / 255.0,
                        ((argb >> 24) & 255) / 255.0);
}

// The first state that applies and has a value wins, so a checked control under the pointer takes
// its hover look if it has one. A missing look falls through to the next: a disabled control
// without a disabled look can still show its normal one. The result points into `s`.
template <class T, class F>
const T* Pick(const States<T>& s, const ControlData& d, bool enabled, bool checked, F has) {
  if (!enabled && has(s.disabled)) return &s.disabled;
  if (d.pressed && has(s.pressed)) return &s.pressed;
  if (d.hover && has(s.hover)) return &s.hover;
  if (checked && has(s.checked)) return &s.checked;
  if (has(s.normal)) return &s.normal;
  return nullptr;
}

// Draws src's (sx, sy, sw, sh) into (dx, dy, dw, dh).
void Blit(cairo_t* cr, cairo_surface_t* src, double sx, double sy, double sw, double sh, double dx, double dy,
          double dw, double dh) {
  // Slices with a zero margin arrive here as empty pieces; leaving early also keeps the scale
  // below from dividing by zero.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, dx, dy, dw, dh);
  cairo_clip(cr);
  cairo_translate(cr, dx, dy);
  cairo_scale(cr, dw / sw, dh / sh);
  // One unit is now one source pixel, so the negative offset puts source point (sx, sy) at the
  // target's corner.
  cairo_set_source_surface(cr, src, -sx, -sy);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // Without padding, filtering at the image's border would blend in transparent pixels and leave
  // faint edges.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
}

void DrawImage(cairo_t* cr, Image* img, const std::optional<Margins>& slice, double x, double y, double w, double h,
               double scale) {
  cairo_surface_t* s = ImageSurface(img);
  double iw = img->Width(), ih = img->Height();
  if (!slice) {
    Blit(cr, s, 0, 0, iw, ih, x, y, w, h);
  } else {
    // Nine pieces: corners keep their size, edges stretch one way, the middle both.
    const Margins& m = *slice;
    // Source cuts are in image pixels, target cuts in scaled ones. An image 30 wide with side
    // margins of 10, drawn 100 wide at x 0 and scale 2, is cut at 0, 10, 20, 30 and lands at 0,
    // 20, 80, 100.
    double sxs[4] = {0, m.left, iw - m.right, iw}, sys[4] = {0, m.top, ih - m.bottom, ih};
    double dxs[4] = {x, x + m.left * scale, x + w - m.right * scale, x + w};
    double dys[4] = {y, y + m.top * scale, y + h - m.bottom * scale, y + h};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        Blit(cr, s, sxs[c], sys[r], sxs[c + 1] - sxs[c], sys[r + 1] - sys[r], dxs[c], dys[r], dxs[c + 1] - dxs[c],
             dys[r + 1] - dys[r]);
  }
  cairo_surface_destroy(s);
}

void PaintOne(cairo_t* cr, Control* c, double scale, bool enabled, const Control* skip) {
  ControlData& d = *c->Data();
  // Children are reached only through their parent, so returning here leaves out the whole
  // subtree.
  if (!d.visible || c == skip) return;
  enabled = enabled && d.enabled;
  double x = std::round(d.wx * scale), y = std::round(d.wy * scale);
  double w = std::round((d.wx + d.rw) * scale) - x, h = std::round((d.wy + d.rh) * scale) - y;
  if (d.opacity <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  // A translucent control is drawn with its children into a group and faded once; fading each part
  // separately would let the lower ones show through.
  bool group = d.opacity < 1;
  if (group) cairo_push_group(cr);
  // A grid's cell has its checked look while the grid holds it selected.
  const bool checked = d.checked || (d.gridIndex >= 0 && d.parent && d.parent->GridIsSelected(d.gridIndex));
  if (auto* bg =
          Pick(d.background, d, enabled, checked, [](const std::optional<uint32_t>& v) { return v.has_value(); })) {
    SetColor(cr, **bg);
    cairo_paint(cr);
  }
  if (d.kind == Kind::PicView) {
    PaintPicture(cr, c, x, y, w, h, scale);
  } else if (auto* img = Pick(d.image, d, enabled, checked, [](const Ref<Image>& v) { return static_cast<bool>(v); })) {
    DrawImage(cr, img->get(), d.slice, x, y, w, h, scale);
  }

  double cx = x + d.margin.left * scale, cy = y + d.margin.top * scale;
  double cw = w - (d.margin.left + d.margin.right) * scale, ch = h - (d.margin.top + d.margin.bottom) * scale;
  switch (d.kind) {
    case Kind::CheckBox: {
      double box = std::min(ch, 13 * scale);
      cairo_rectangle(cr, cx + 0.5, cy + (ch - box) / 2 + 0.5, box - 1, box - 1);
      SetColor(cr, 0xFF606060);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      // Tests the control's own flag, not `checked`, so selecting a grid cell does not tick a box.
      if (d.checked) {
        double bx = cx, by = cy + (ch - box) / 2;
        cairo_move_to(cr, bx + box * 0.2, by + box * 0.5);
        cairo_line_to(cr, bx + box * 0.42, by + box * 0.75);
        cairo_line_to(cr, bx + box * 0.8, by + box * 0.25);
        cairo_set_line_width(cr, std::max(1.0, 2 * scale));
        cairo_stroke(cr);
      }
      DrawControlText(cr, c, d.text, cx + box + 4 * scale, cy, cw - box - 4 * scale, ch, scale);
      break;
    }
    case Kind::Slider: {
      double span = d.maximum - d.minimum;
      // An empty range puts the knob at the left end. Value 25 in 0 to 100 on a bar 200 wide puts
      // it 50 along.
      double f = span > 0 ? (d.value - d.minimum) / span : 0;
      SetColor(cr, 0xFFB0B0B0);
      cairo_rectangle(cr, cx, cy + ch / 2 - scale, cw, 2 * scale);
      cairo_fill(cr);
      // A light knob with a dark ring shows on light and dark bars alike.
      const double r = std::min(ch / 2, 6 * scale);
      // The path lies half a ring's width inside `r`, so the stroke's outer edge ends at `r`: 5.5
      // plus 0.5 for a radius of 6 at scale 1.
      cairo_arc(cr, cx + f * cw, cy + ch / 2, std::max(1.0, r - scale / 2), 0, 2 * M_PI);
      SetColor(cr, enabled ? 0xFFF2F2F2 : 0xFF9A9A9A);
      cairo_fill_preserve(cr);
      SetColor(cr, 0xFF303030);
      cairo_set_line_width(cr, scale);
      cairo_stroke(cr);
      break;
    }
    case Kind::Edit: {
      // One bullet replaces each element of the text, so character positions match in both
      // strings.
      std::wstring shown = d.password ? std::wstring(d.text.size(), L'\x25CF') : d.text;
      Application* app = Application::Current();
      Ref<Control> focus = app ? Ref<Control>::Adopt(app->Focus()) : Ref<Control>();
      PaintEdit(cr, c, shown, cx, cy, cw, ch, scale, focus.get() == c && enabled);
      break;
    }
    case Kind::Combo: {
      // A square of side `ch` at the right end is kept for the arrow.
      DrawControlText(cr, c, d.text, cx, cy, cw - ch, ch, scale);
      SetColor(cr, 0xFF404040);
      double ax = cx + cw - ch / 2, ay = cy + ch / 2;
      cairo_move_to(cr, ax - 3 * scale, ay - 1.5 * scale);
      cairo_line_to(cr, ax + 3 * scale, ay - 1.5 * scale);
      cairo_line_to(cr, ax, ay + 1.5 * scale);
      cairo_fill(cr);
      break;
    }
    default:
      if (!d.text.empty()) DrawControlText(cr, c, d.text, cx, cy, cw, ch, scale);
  }
  for (Control* k : d.children)
    if (k->GetKind() != Kind::Menu) PaintOne(cr, k, scale, enabled, skip);  // menus only as pop-ups
  GridBar bar;
  if (d.kind == Kind::Grid && GridScrollBar(c, &bar))  // over the cells, along the far edge
    PaintScrollBar(cr, bar.x * scale, bar.y * scale, bar.w * scale, bar.h * scale, {bar.thumbAt, bar.thumbLength},
                   bar.vertical, scale);
  // The keyboard focus: a dotted frame just inside the control (an edit has its caret).
  if (c == FocusMarked() && d.kind != Kind::Edit && d.kind != Kind::Combo && w > 4 && h > 4) {
    const double dash = std::max(1.0, std::round(scale));
    cairo_set_dash(cr, &dash, 1, 0);
    cairo_set_line_width(cr, dash);
    SetColor(cr, 0xFF000000);
    // The stroke is centred 1.5 dashes in, so it covers the band from 1 to 2 dashes inside the
    // edge.
    cairo_rectangle(cr, x + 1.5 * dash, y + 1.5 * dash, w - 3 * dash, h - 3 * dash);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
  }
  if (group) {
    // The group has to be popped before the outer restore, since cairo nests groups and saved
    // states.
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, d.opacity);
  }
  cairo_restore(cr);
}

}  // namespace

// The bar's rectangle is already in pixels, but the thumb is in layout units and scaled here: at
// 10, length 20 and scale 2 it starts 20 pixels along and is 40 long.
void PaintScrollBar(cairo_t* cr, double x, double y, double w, double h, const ScrollThumb& thumb, bool vertical,
                    double scale) {
  SetColor(cr, 0x40808080);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  SetColor(cr, 0xC0A0A0A0);
  const double inset = 2 * scale, at = thumb.at * scale, length = thumb.length * scale;
  if (vertical)
    cairo_rectangle(cr, x + inset, y + at, w - 2 * inset, length);
  else
    cairo_rectangle(cr, x + at, y + inset, length, h - 2 * inset);
  cairo_fill(cr);
}

// Wraps the image's own pixels without copying, so the image must outlive the surface. The caller
// destroys the surface.
cairo_surface_t* ImageSurface(Image* image) {
  return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(image->Pixels()), CAIRO_FORMAT_ARGB32,
                                             image->Width(), image->Height(), image->Width() * 4);
}

void PaintTree(cairo_t* cr, Control* root, double scale, const Control* skip) {
  PaintOne(cr, root, scale, true, skip);
}

}  // namespace zx::vortal::detail

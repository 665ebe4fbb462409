/*
 * Builds pango layouts from a control's font fields, then measures or draws them. Measuring and
 * drawing both go through MakeTextLayout, so a size found by one fits what the other paints,
 * except that DrawControlText alone adds wrapping, ellipsis and alignment. The scale turns layout
 * units into pixels before pango sees the font size. The program's own fonts are registered once,
 * before the first layout is made.
 */
#include "render/Text.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <mutex>

#include "core/ControlData.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace zx::vortal::detail {

namespace {

void AddProgramFonts() {
  // The flag makes later calls free. A missing folder or a failed check just skips the step, and
  // fontconfig's other fonts remain.
  static std::once_flag once;
  std::call_once(once, [] {
    std::filesystem::path dir = ProgramFolder() / "ui" / "fonts";
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
      FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(dir.c_str()));
  });
}

}  // namespace

PangoLayout* MakeTextLayout(cairo_t* cr, Control* c, const std::wstring& text, double scale) {
  AddProgramFonts();
  ControlData& d = *c->Data();
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* fd = pango_font_description_new();
  pango_font_description_set_family(fd, MapFontFace(d.font).c_str());
  // Absolute size means pixels, not points: fontSize 12 at scale 1.5 asks for 18 pixels, in
  // PANGO_SCALE units. The floor of 1 keeps a zero or negative size from reaching pango.
  pango_font_description_set_absolute_size(fd, std::max(1.0, d.fontSize * scale) * PANGO_SCALE);
  // Weights count in hundreds: 4 becomes 400, while 0 is raised to 100 and 12 lowered to 900.
  pango_font_description_set_weight(fd, static_cast<PangoWeight>(std::clamp(d.weight, 1, 9) * 100));
  pango_font_description_set_style(fd, d.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, fd);
  pango_font_description_free(fd);
  Control* p = d.parent;
  // Elsewhere an ampersand is plain text, so only items directly under a menu go on to the parsing
  // below.
  if (d.kind != Kind::Item || !p || p->GetKind() != Kind::Menu || text.find(L'&') == std::wstring::npos) {
    std::string utf8 = WideToUtf8(text);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    return layout;
  }
  // A menu item's "&x" underlines its mnemonic x; "&&" is an ampersand.
  std::wstring shown;
  size_t mark = std::wstring::npos;
  // "Save && E&xit" becomes "Save & Exit" with mark 8, the x. Only the first mnemonic is marked,
  // and a trailing "&" stays because nothing follows it.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size()) {
      if (text[i + 1] != L'&' && mark == std::wstring::npos) mark = shown.size();
      ++i;
    }
    shown.push_back(text[i]);
  }
  std::string utf8 = WideToUtf8(shown);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  if (mark != std::wstring::npos) {
    // Pango counts attribute positions in UTF-8 bytes, not characters, so the prefix is converted
    // to find its length: in "文件(F)" the F is character 3 but byte 7.
    const size_t start = WideToUtf8(shown.substr(0, mark)).size();
    const size_t end = start + WideToUtf8(shown.substr(mark, 1)).size();
    PangoAttrList* attrs = pango_attr_list_new();
    PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
    u->start_index = static_cast<guint>(start);
    u->end_index = static_cast<guint>(end);
    // The list takes over the attribute, and the layout holds its own reference to the list, so
    // only the list is released here.
    pango_attr_list_insert(attrs, u);
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  return layout;
}

// Shared and kept for the life of the process; callers must not destroy it.
cairo_t* MeasureCairo() {
  static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  static cairo_t* cr = cairo_create(surface);
  return cr;
}

namespace {
PangoLayout* MakeLayout(cairo_t* cr, Control* c, const std::wstring& text, double scale) {
  return MakeTextLayout(cr, c, text, scale);
}
cairo_t* MeasureContext() { return MeasureCairo(); }
}  // namespace

std::string MapFontFace(const std::wstring& face) {
  if (face.empty() || face == L"宋体" || EqualsNoCase(face, L"SimSun") || face == L"新宋体" ||
      EqualsNoCase(face, L"NSimSun"))
    return "Noto Sans CJK SC";
  return WideToUtf8(face);
}

// Null text means the control's own text. Both outputs are written unconditionally, so they must
// not be null. Fractions round up, 41.2 to 42, so a box of this size is not too narrow.
void MeasureControlText(Control* c, const wchar_t* text, double scale, int* width, int* height) {
  if (!c) {
    *width = *height = 0;
    return;
  }
  std::wstring t = text ? std::wstring(text) : c->Data()->text;
  PangoLayout* layout = MakeLayout(MeasureContext(), c, t, scale);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  *width = static_cast<int>(std::ceil(static_cast<double>(logical.width) / PANGO_SCALE));
  *height = static_cast<int>(std::ceil(static_cast<double>(logical.height) / PANGO_SCALE));
  g_object_unref(layout);
}

void DrawControlText(cairo_t* cr, Control* c, const std::wstring& text, double x, double y, double w, double h,
                     double scale) {
  if (text.empty() || w <= 0 || h <= 0) return;
  ControlData& d = *c->Data();
  PangoLayout* layout = MakeLayout(cr, c, text, scale);
  if (d.wrap != kWrapNone) {
    pango_layout_set_width(layout, static_cast<int>(w * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  if (d.trim == kTrimCharEllipsis || d.trim == kTrimWordEllipsis) {
    pango_layout_set_width(layout, static_cast<int>(w * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  double tx = x, ty = y;
  // In a box at x 10, 100 wide, text 40 wide starts at 40 when centred and at 70 when far.
  if (d.align == kAlignCenter) tx = x + (w - logical.width) / 2;
  else if (d.align == kAlignFar) tx = x + w - logical.width;
  // Once a width is set, pango aligns the lines inside it, so the origin returns to x; keeping the
  // offset would shift the text twice.
  if (pango_layout_get_width(layout) > 0) {
    pango_layout_set_alignment(layout, d.align == kAlignCenter ? PANGO_ALIGN_CENTER
                                       : d.align == kAlignFar  ? PANGO_ALIGN_RIGHT
                                                                : PANGO_ALIGN_LEFT);
    tx = x;
  }
  if (d.valign == kAlignCenter) ty = y + (h - logical.height) / 2;
  else if (d.valign == kAlignFar) ty = y + h - logical.height;
  // The colour is packed as 0xAARRGGBB.
  uint32_t col = d.color;
  cairo_set_source_rgba(cr, ((col >> 16) & 255) / 255.0, ((col >> 8) & 255) / 255.0, (col & 255) / 255.0,
                        ((col >> 24) & 255) / 255.0);
  cairo_move_to(cr, tx, ty);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

}  // namespace zx::vortal::detail

namespace zx::vortal {

// A scale of zero or less counts as 1, and either output may be null.
void Control::MeasureText(const wchar_t* text, double scale, int* width, int* height) {
  int w = 0, h = 0;
  detail::MeasureControlText(this, text, scale > 0 ? scale : 1.0, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

}  // namespace zx::vortal

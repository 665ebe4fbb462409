/*
 * Resolves a text layer's stored formats into complete ones and hands the text to pango, either to
 * measure it or to draw it. DefaultFormat builds the layer's base format, EffectiveFormats lays
 * the character runs over it, and MakeLayout turns the resulting spans into attributes of a
 * PangoLayout. MeasureText and DrawText both go through MakeLayout with the same arguments, so the
 * measured size matches what is drawn. Nothing is kept between calls: each one makes its own pango
 * context and layout and releases them.
 */
#include "engine/text/TextLayout.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>

#include "platform/Text.h"

namespace vortalpe::text {

using PubVorPE::tagPeCharFormat;

namespace {

constexpr int32_t kDefaultHeight = 12;

// A missing entry reads as 0, which for position 20 means left alignment.
int32_t TextInt(const TextState& text, int32_t position) {
  auto it = text.ints.find(position);
  return it == text.ints.end() ? 0 : it->second;
}

std::string FaceUtf8(const wchar_t* face) {
  // The length is bounded by the array, so a face that fills all 32 characters without a
  // terminator is still read within it.
  const std::wstring name(face, wcsnlen(face, 32));
  return name.empty() ? std::string("sans-serif") : zx::WideToUtf8(name);
}

// Compares only what changes the drawing: mask, reserved fields and whatever follows the face's
// terminator are ignored, unlike the byte comparison in EffectiveFormats.
bool SameLook(const tagPeCharFormat& a, const tagPeCharFormat& b) {
  return a.height == b.height && a.weight == b.weight && a.italic == b.italic && a.underline == b.underline &&
         a.colour == b.colour && wcsncmp(a.face, b.face, 32) == 0;
}

// Owns one pango context for the length of a call. The default font map belongs to pango, so only
// the context is unreferenced.
struct Fonts {
  PangoContext* context = nullptr;
  Fonts() {
    context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* options = cairo_font_options_create();
    // Metrics that do not depend on the zoom: the same layout at every scale.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
  }
  ~Fonts() { g_object_unref(context); }
};

PangoFontDescription* Describe(const tagPeCharFormat& f) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, FaceUtf8(f.face).c_str());
  // An absolute size is not scaled by the screen's resolution as points would be; height 12
  // becomes 12 * 1024 = 12288 pango units.
  pango_font_description_set_absolute_size(d, static_cast<double>(f.height) * PANGO_SCALE);
  pango_font_description_set_weight(d, static_cast<PangoWeight>(std::clamp(f.weight, 100, 1000)));
  pango_font_description_set_style(d, f.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

// A layout of the text; the caller unrefs it.
PangoLayout* MakeLayout(PangoContext* context, const TextState& text, bool fixedBox, double boxWidth) {
  PangoLayout* layout = pango_layout_new(context);
  const std::vector<FormatSpan> formats = EffectiveFormats(text);
  std::string utf8;
  // Pango addresses attributes by UTF-8 byte, the spans by character. offsets[i] is the byte where
  // character i starts, with one extra entry for the end: "aéb" gives 0, 1, 3, 4.
  std::vector<size_t> offsets;
  offsets.reserve(text.plain.size() + 1);
  for (wchar_t c : text.plain) {
    offsets.push_back(utf8.size());
    // "\r\n" is one paragraph break for pango; controls other than breaks and
    // tabs would show as boxes.
    if (c < 0x20 && c != L'\n' && c != L'\r' && c != L'\t') c = L' ';
    // Characters are converted one at a time, so a surrogate can never join its partner; the
    // replacement keeps the UTF-8 valid and one entry per character.
    if ((c >= 0xD800 && c < 0xE000) || static_cast<uint32_t>(c) > 0x10FFFF) c = 0xFFFD;
    utf8 += zx::WideToUtf8(std::wstring_view(&c, 1));
  }
  offsets.push_back(utf8.size());
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  // The spans cover every character of a non-empty text, so this font matters mainly for an empty
  // one, where it sets the line height.
  PangoFontDescription* base = Describe(formats.empty() ? DefaultFormat(text) : formats.front().format);
  pango_layout_set_font_description(layout, base);
  pango_font_description_free(base);
  PangoAttrList* attrs = pango_attr_list_new();
  for (size_t k = 0; k < formats.size();) {
    // Neighbours that look alike become one attribute range, so pango does not split the text
    // between them. Spans follow each other without gaps, so the range runs from the first one's
    // start to the last one's end.
    size_t l = k + 1;
    while (l < formats.size() && SameLook(formats[l].format, formats[k].format)) ++l;
    const tagPeCharFormat& f = formats[k].format;
    const size_t i = formats[k].start, j = formats[l - 1].start + formats[l - 1].count;
    auto add = [&](PangoAttribute* a) {
      a->start_index = static_cast<guint>(offsets[i]);
      a->end_index = static_cast<guint>(offsets[j]);
      // The list takes ownership of the attribute, so it is not freed here.
      pango_attr_list_insert(attrs, a);
    };
    PangoFontDescription* d = Describe(f);
    add(pango_attr_font_desc_new(d));
    pango_font_description_free(d);
    if (f.underline) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    const uint32_t c = f.colour;
    // The low byte is red. Multiplying by 257 spreads 8 bits over pango's 16: 255 becomes 65535.
    add(pango_attr_foreground_new(static_cast<guint16>((c & 0xFF) * 257), static_cast<guint16>(((c >> 8) & 0xFF) * 257),
                                  static_cast<guint16>(((c >> 16) & 0xFF) * 257)));
    k = l;
  }
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  switch (TextInt(text, 20)) {
    case 1: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
    case 2: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
    default: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
  }
  if (fixedBox && boxWidth > 0) {
    // The cap keeps the product within an int: 1e6 * 1024 is about 1.02e9.
    pango_layout_set_width(layout, static_cast<int>(std::min(boxWidth, 1e6) * PANGO_SCALE));
    // Breaks between words, and inside a word only when it is too long for a line.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  return layout;
}

}  // namespace

// Starts from built-in values, then lets record 18 set the font and record 8 the colour, which
// wins over text.colour. The mask is full, since every field holds a usable value.
tagPeCharFormat DefaultFormat(const TextState& text) {
  tagPeCharFormat f;
  f.mask = PubVorPE::kCharAll;
  f.height = kDefaultHeight;
  auto font = text.records.find(18);
  if (font != text.records.end() && font->second.size() > 4) {
    PubVorPE::tagPeTextFont record;
    // Skips the leading size field and copies only what is stored, so fields a short record lacks
    // keep their defaults: 12 bytes give height and weight only.
    std::memcpy(reinterpret_cast<char*>(&record) + 4, font->second.data() + 4,
                std::min(font->second.size(), sizeof record) - 4);
    if (record.height != 0) f.height = std::min(std::abs(record.height), 10000);
    if (record.weight > 0) f.weight = record.weight;
    f.italic = record.italic ? 1 : 0;
    f.underline = record.underline ? 1 : 0;
    record.face[31] = 0;
    std::copy(std::begin(record.face), std::end(record.face), f.face);
  }
  f.colour = text.colour & 0xFFFFFF;
  auto colour = text.records.find(8);
  if (colour != text.records.end() && colour->second.size() >= sizeof(PubVorPE::tagPeTextColour)) {
    PubVorPE::tagPeTextColour record;
    std::memcpy(&record, colour->second.data(), sizeof record);
    // Packs as 0x00BBGGRR from the low byte of each part: r 255, g 128, b 0 gives 0x0080FF.
    f.colour = static_cast<uint32_t>((record.r & 0xFF) | ((record.g & 0xFF) << 8) | ((record.b & 0xFF) << 16));
  }
  return f;
}

std::vector<FormatSpan> EffectiveFormats(const TextState& text) {
  const tagPeCharFormat base = DefaultFormat(text);
  std::vector<FormatSpan> out;
  auto add = [&](size_t start, size_t count, const tagPeCharFormat& f) {
    if (count == 0) return;
    // Extending the last span is right only because spans arrive in order and touch.
    if (!out.empty() && std::memcmp(&out.back().format, &f, sizeof f) == 0)
      out.back().count += count;
    else
      out.push_back({start, count, f});
  };
  const size_t length = text.plain.size();
  for (const auto& [start, run] : text.formats.runs()) {
    // Runs past the text's end are dropped and the last one is cut, since MakeLayout indexes its
    // offsets by these positions.
    if (start >= length) break;
    const size_t count = std::min(run.count, length - start);
    tagPeCharFormat e = base;
    const tagPeCharFormat& f = run.format;
    // A run without a format of its own takes the base whole. Otherwise only fields named in the
    // mask replace it, and a height of 0 or a weight not above 0 still leaves the base value.
    if (run.set) {
      if (f.mask & PubVorPE::kCharFace) {
        std::copy(std::begin(f.face), std::end(f.face), e.face);
        e.face[31] = 0;
      }
      if ((f.mask & PubVorPE::kCharHeight) && f.height != 0) e.height = std::min(std::abs(f.height), 10000);
      if ((f.mask & PubVorPE::kCharWeight) && f.weight > 0) e.weight = f.weight;
      if (f.mask & PubVorPE::kCharItalic) e.italic = f.italic ? 1 : 0;
      if (f.mask & PubVorPE::kCharUnderline) e.underline = f.underline ? 1 : 0;
      if (f.mask & PubVorPE::kCharColour) e.colour = f.colour & 0xFFFFFF;
    }
    add(start, count, e);
  }
  const size_t covered = out.empty() ? 0 : out.back().start + out.back().count;
  // Fills the tail after the last run with the base format; for an empty text the count is 0 and
  // nothing is added.
  add(covered, length - covered, base);
  return out;
}

void MeasureText(const TextState& text, bool fixedBox, double boxWidth, double& width, double& height) {
  Fonts fonts;
  PangoLayout* layout = MakeLayout(fonts.context, text, fixedBox, boxWidth);
  PangoRectangle logical;
  // The logical rectangle counts line height and spaces, not just the inked shapes, so blank text
  // still has a height.
  pango_layout_get_extents(layout, nullptr, &logical);
  width = fixedBox && boxWidth > 0 ? boxWidth : static_cast<double>(logical.width) / PANGO_SCALE;
  height = static_cast<double>(logical.height) / PANGO_SCALE;
  g_object_unref(layout);
}

void DrawText(cairo_t* cr, const TextState& text, bool fixedBox, double boxWidth, double x, double y) {
  if (text.plain.empty()) return;
  Fonts fonts;
  PangoLayout* layout = MakeLayout(fonts.context, text, fixedBox, boxWidth);
  // Pango places the layout's top-left corner, not its baseline, at the current point.
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

}  // namespace vortalpe::text

/*
 * Draws and measures dialog text, boxes and pictures with cairo and Pango. Measuring and drawing
 * build their text layout in the same helper, so sizes taken outside painting use the same font
 * settings as the drawn text. Pictures are decoded once into a shared cache, from which image
 * strips cut their frames at each draw. Clips are saved cairo states that nest, so each one needs
 * its matching reset.
 */
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "image/Decoders.h"
#include "platform/Text.h"
#include "platform/vortal/Dialog.h"
#include "render/Text.h"

namespace zx::vortal {
namespace {

void SetRgb(cairo_t* cr, uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0);
}

// The caller owns the returned layout and must release it.
PangoLayout* MakeLayout(cairo_t* cr, const FontDesc& font, const std::wstring& text) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* fd = pango_font_description_new();
  pango_font_description_set_family(fd, detail::MapFontFace(font.face).c_str());
  // An absolute size is in pixels times PANGO_SCALE, independent of the screen's resolution; a
  // height below 1 counts as 1.
  pango_font_description_set_absolute_size(fd, std::max(1, font.pixelHeight) * PANGO_SCALE);
  // Just two weights are told apart: 600 and above is semibold, so 700 is too.
  pango_font_description_set_weight(fd, font.weight >= 600 ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, fd);
  pango_font_description_free(fd);
  if (font.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  std::string utf8 = WideToUtf8(text);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  return layout;
}

// A context for measuring outside painting.
cairo_t* MeasureContext() {
  // One context per thread, made at first use and destroyed when the thread ends, so threads
  // measure without sharing it.
  thread_local std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr(nullptr, cairo_destroy);
  if (!cr) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cr.reset(cairo_create(s));
    // The context holds its own reference to the surface, so this one can go.
    cairo_surface_destroy(s);
  }
  return cr.get();
}

// Decoded pictures by file, kept for the process (dialog pictures are few).
const detail::Decoded* Picture(const std::filesystem::path& file) {
  static std::mutex lock;
  static std::map<std::filesystem::path, std::unique_ptr<detail::Decoded>> cache;
  // Held while reading and decoding too, so two threads never decode the same file twice.
  std::lock_guard<std::mutex> hold(lock);
  auto it = cache.find(file);
  // A null entry is a file that could not be opened or decoded; it is remembered and not tried
  // again.
  if (it != cache.end()) return it->second.get();
  std::unique_ptr<detail::Decoded> d;
  std::string bytes;
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    d = std::make_unique<detail::Decoded>();
    if (!detail::DecodePng(p, bytes.size(), d.get()) && !detail::DecodeWithImagingLayer(p, bytes.size(), d.get()))
      d.reset();
  }
  // Entries are never removed and each picture has its own allocation, so the returned pointer
  // stays valid as the map grows.
  return (cache[file] = std::move(d)).get();
}

}  // namespace

namespace {

// The layout's logical extent; the layout is released.
void TakeExtent(PangoLayout* layout, int* width, int* height) {
  // The logical size counts blanks, whereas the ink of a single space is empty; caret places
  // depend on this.
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  if (width) *width = logical.width;
  if (height) *height = logical.height;
  g_object_unref(layout);
}

}  // namespace

void MeasureText(const FontDesc& font, const std::wstring& text, int* width, int* height) {
  TakeExtent(MakeLayout(MeasureContext(), font, text), width, height);
}

void MeasureWrapped(const FontDesc& font, const std::wstring& text, int wrapWidth, int* width, int* height) {
  // Carriage returns are dropped and the wrapping set just as in DrawWrapped, so the measured
  // height matches what is drawn there.
  std::wstring clean;
  for (wchar_t c : text)
    if (c != L'\r') clean += c;
  PangoLayout* layout = MakeLayout(MeasureContext(), font, clean);
  // Pango takes a negative width as no wrapping at all, hence the lower limit of 1.
  pango_layout_set_width(layout, std::max(1, wrapWidth) * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  TakeExtent(layout, width, height);
}

PaintContext::PaintContext(cairo_t* cr, int width, int height, const FontDesc& font)
    : cr_(cr), width_(width), height_(height), font_(font) {}

void PaintContext::Fill(const PixelRect& r, uint32_t rgb) {
  SetRgb(cr_, rgb);
  cairo_rectangle(cr_, r.left, r.top, r.Width(), r.Height());
  cairo_fill(cr_);
}

void PaintContext::Frame(const PixelRect& r, uint32_t rgb) {
  SetRgb(cr_, rgb);
  cairo_set_line_width(cr_, 1);
  // A line one pixel wide is centred on its path, so the path runs through pixel centres. For 0 to
  // 10 it goes from 0.5 to 9.5 and fills pixels 0 and 9 exactly.
  cairo_rectangle(cr_, r.left + 0.5, r.top + 0.5, r.Width() - 1, r.Height() - 1);
  cairo_stroke(cr_);
}

void PaintContext::TextOut(int x, int y, const std::wstring& text) {
  PangoLayout* layout = MakeLayout(cr_, font_, text);
  SetRgb(cr_, textColor_);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, layout);
  g_object_unref(layout);
}

void PaintContext::DrawCentred(const PixelRect& r, const std::wstring& text) {
  int w, h;
  Measure(text, &w, &h);
  // Text larger than the rectangle gives a negative margin and sticks out on both sides, as
  // nothing is clipped here.
  TextOut(r.left + (r.Width() - w) / 2, r.top + (r.Height() - h) / 2, text);
}

void PaintContext::DrawWrapped(const PixelRect& r, const std::wstring& text) {
  std::wstring clean;
  for (wchar_t c : text)
    if (c != L'\r') clean += c;
  PangoLayout* layout = MakeLayout(cr_, font_, clean);
  pango_layout_set_width(layout, std::max(1, r.Width()) * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  SetRgb(cr_, textColor_);
  cairo_save(cr_);
  cairo_rectangle(cr_, r.left, r.top, r.Width(), r.Height());
  cairo_clip(cr_);
  cairo_move_to(cr_, r.left, r.top);
  pango_cairo_show_layout(cr_, layout);
  cairo_restore(cr_);
  g_object_unref(layout);
}

void PaintContext::Measure(const std::wstring& text, int* width, int* height) { MeasureText(font_, text, width, height); }

void PaintContext::Clip(const PixelRect& r) {
  // A clip inside another can only narrow it, and ResetClip goes back one level. The text colour
  // is a member, not cairo state, so it does not come back with it.
  cairo_save(cr_);
  cairo_rectangle(cr_, r.left, r.top, r.Width(), r.Height());
  cairo_clip(cr_);
}

void PaintContext::ResetClip() { cairo_restore(cr_); }

// A negative `transparent` turns the mask off; otherwise it is an RGB value whose matching pixels
// are left out.
void PaintContext::Image(const std::filesystem::path& file, const PixelRect& src, const PixelRect& dst,
                         int64_t transparent) {
  const detail::Decoded* pic = Picture(file);
  if (!pic || src.Width() <= 0 || src.Height() <= 0 || dst.Width() <= 0 || dst.Height() <= 0) return;
  // Keeps the copy loop within the decoded pixels.
  PixelRect s{std::max(0, src.left), std::max(0, src.top), std::min(pic->width, src.right),
              std::min(pic->height, src.bottom)};
  if (s.Width() <= 0 || s.Height() <= 0) return;
  cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.Width(), s.Height());
  auto* out = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(part));
  // The stride is in bytes and rows may be padded, so it is turned into a count of 32-bit pixels.
  int stride = cairo_image_surface_get_stride(part) / 4;
  for (int y = 0; y < s.Height(); ++y)
    for (int x = 0; x < s.Width(); ++x) {
      // Pixels are copied unconverted, so they must already be in cairo's ARGB32 form: alpha in
      // the top byte, colours premultiplied by it.
      uint32_t p = pic->pixels[static_cast<size_t>(s.top + y) * pic->width + s.left + x];
      // The mask colour is compared on opaque pixels only.
      if (transparent >= 0 && (p >> 24) == 255 && (p & 0xFFFFFF) == static_cast<uint32_t>(transparent)) p = 0;
      out[static_cast<size_t>(y) * stride + x] = p;
    }
  // Cairo must be told that its pixels were written directly.
  cairo_surface_mark_dirty(part);
  cairo_save(cr_);
  cairo_rectangle(cr_, dst.left, dst.top, dst.Width(), dst.Height());
  cairo_clip(cr_);
  // Moving comes before scaling, so the target position is not scaled. A part 16 wide shown 32
  // wide is then drawn at twice its size.
  cairo_translate(cr_, dst.left, dst.top);
  cairo_scale(cr_, static_cast<double>(dst.Width()) / s.Width(), static_cast<double>(dst.Height()) / s.Height());
  cairo_set_source_surface(cr_, part, 0, 0);
  // Whole source pixels: no blending of the mask colour into its neighbours.
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
  cairo_paint(cr_);
  cairo_restore(cr_);
  cairo_surface_destroy(part);
}

void FontBaseUnits(const FontDesc& font, int* bx, int* by) {
  int cx, cy;
  MeasureText(font, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &cx, &cy);
  // The sample has 52 letters, so dividing by 26 gives twice the average width, and the rest
  // halves it rounded up. A width of 338 gives 13, then 7.
  if (bx) *bx = (cx / 26 + 1) / 2;
  if (by) *by = cy;
}

FontDesc DefaultDialogFont() { return FontDesc{L"Sans", 11, 400, false}; }

void ProgramBaseUnits(int* bx, int* by) { FontBaseUnits(DefaultDialogFont(), bx, by); }

bool ImageList::Load(const std::filesystem::path& strip, int frameWidth, uint32_t maskRgb) {
  const detail::Decoded* pic = Picture(strip);
  if (!pic || frameWidth <= 0) return false;
  file_ = strip;
  frameWidth_ = frameWidth;
  frameHeight_ = pic->height;
  // Frames lie side by side and a remainder is ignored: a strip 100 wide with frames of 16 has 6.
  // A strip narrower than one frame has none, and loading fails.
  count_ = pic->width / frameWidth;
  mask_ = maskRgb;
  return count_ > 0;
}

void ImageList::Draw(PaintContext& pc, int index, int x, int y) const {
  if (index < 0 || index >= count_) return;
  // Frame 2 of width 16 comes from columns 32 to 48. The picture is looked up by its path again,
  // as the list holds no pixels.
  pc.Image(file_, {index * frameWidth_, 0, (index + 1) * frameWidth_, frameHeight_},
           {x, y, x + frameWidth_, y + frameHeight_}, mask_);
}

}  // namespace zx::vortal

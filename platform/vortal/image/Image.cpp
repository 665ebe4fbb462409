/*
 * Builds Image objects from file bytes, packed DIBs, files on disk or a single colour, and holds
 * the cairo PNG decoder that Create tries first. Decoders fill a Decoded, whose pixels are moved
 * into the new Image on success. Pixels are stored premultiplied, so CreateBlank converts its
 * straight colour on the way in and PixelAt converts back on the way out.
 */
#include "platform/vortal/Image.h"

#include <cairo.h>

#include <cstring>
#include <optional>
#include <string>

#include "image/Decoders.h"
#include "platform/FileIo.h"

namespace zx::vortal {

namespace detail {

namespace {
struct Reader {
  const uint8_t* p;
  size_t left;
};
// Cairo's read callback must supply exactly the length asked for, so a truncated file becomes a
// read error instead of a short copy.
cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<Reader*>(closure);
  if (length > r->left) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->p, length);
  r->p += length;
  r->left -= length;
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

bool DecodePng(const uint8_t* bytes, size_t size, Decoded* out) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size < 8 || std::memcmp(bytes, sig, 8) != 0) return false;
  Reader r{bytes, size};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPng, &r);
  bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
  if (ok) {
    cairo_surface_t* argb = s;
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // A PNG without alpha usually loads as RGB24, whose top byte is undefined. Painting it onto an
    // ARGB32 surface gives real opaque alpha and one layout for the copy below.
    if (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
      argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
      cairo_t* cr = cairo_create(argb);
      cairo_set_source_surface(cr, s, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
    }
    cairo_surface_flush(argb);
    out->width = w;
    out->height = h;
    out->pixels.resize(static_cast<size_t>(w) * h);
    const unsigned char* data = cairo_image_surface_get_data(argb);
    int stride = cairo_image_surface_get_stride(argb);
    // Copies row by row because cairo's stride may be wider than w * 4, while the vector has no
    // padding.
    for (int y = 0; y < h; ++y) std::memcpy(&out->pixels[static_cast<size_t>(y) * w], data + y * stride, w * 4u);
    if (argb != s) cairo_surface_destroy(argb);
  }
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace detail

Image::Image(int w, int h) : width_(w), height_(h), pixels_(static_cast<size_t>(w) * h, 0) {}

Image* Image::Create(int kind, const void* bytes, size_t size) {
  if (!bytes || size == 0) return nullptr;
  const auto* b = static_cast<const uint8_t*>(bytes);
  detail::Decoded d;
  // The caller must name a packed DIB, as it has no signature checked here. For other kinds the
  // PNG signature test fails quickly, and the imaging layer gets its turn.
  bool ok = kind == kImagePackedDib
                ? detail::DecodePackedDib(b, size, &d)
                : (detail::DecodePng(b, size, &d) || detail::DecodeWithImagingLayer(b, size, &d));
  if (!ok) return nullptr;
  Image* img = new Image(0, 0);
  img->width_ = d.width;
  img->height_ = d.height;
  img->pixels_ = std::move(d.pixels);
  return img;
}

Image* Image::FromFile(const std::filesystem::path& path) {
  // A layout may name a folder or a file that cannot be read: no picture
  // then (a stream read of a folder throws).
  const std::optional<std::string> bytes = zx::ReadWholeFile(path);
  if (!bytes) return nullptr;
  return Create(kImageFileBytes, bytes->data(), bytes->size());
}

Image* Image::CreateBlank(int width, int height, uint32_t argb) {
  // Checked before the constructor, which casts the width to size_t, where a negative one would
  // turn huge.
  if (width <= 0 || height <= 0 || width > detail::kMaxImageSide || height > detail::kMaxImageSide) return nullptr;
  Image* img = new Image(width, height);
  uint32_t a = argb >> 24;
  auto m = [a](uint32_t c) { return (c * a + 127) / 255; };
  // For example 0x80FF0000 has alpha 128, so red becomes 32767 / 255 = 128 and the stored pixel is
  // 0x80800000.
  uint32_t pre = (a << 24) | (m((argb >> 16) & 255) << 16) | (m((argb >> 8) & 255) << 8) | m(argb & 255);
  std::fill(img->pixels_.begin(), img->pixels_.end(), pre);
  return img;
}

uint32_t Image::PixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  uint32_t p = pixels_[static_cast<size_t>(y) * width_ + x];
  uint32_t a = p >> 24;
  if (a == 0) return 0;
  // Undoes the premultiplying with rounding, though not exactly: 200 at alpha 128 is stored as 100
  // and reads back as 199. The cap matters when a writer through LockBits leaves a channel above
  // its alpha.
  auto u = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (u((p >> 16) & 255) << 16) | (u((p >> 8) & 255) << 8) | u(p & 255);
}

// Hands out the live premultiplied pixels, not a copy, and takes no lock.
uint32_t* Image::LockBits() { return pixels_.data(); }
// Raises the version whether or not a pixel was changed.
void Image::UnlockBits() { ++version_; }

}  // namespace zx::vortal

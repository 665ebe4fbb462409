/*
 * Turns straight ARGB pixels held in memory into a complete PNG or BMP file, returned as a byte
 * string. Both encoders first check that the pixel vector covers the whole picture and give an
 * empty string if it doesn't. The PNG route premultiplies into a cairo surface and lets cairo
 * write the file, while the BMP route lays out the header and rows itself through the
 * little-endian helpers.
 */
#include "image/Encoders.h"

#include <cairo.h>

#include <cstring>

namespace zx::vortal::detail {

namespace {

void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string EncodePng(int width, int height, const std::vector<uint32_t>& argb) {
  // Counts the whole rows by division, so no product of the sides can overflow: 11 pixels at width
  // 4 make 2 rows, and height 3 is refused.
  if (width <= 0 || height <= 0 || argb.size() / static_cast<size_t>(width) < static_cast<size_t>(height)) return {};
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return {};
  }
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      // cairo keeps premultiplied pixels.
      const uint32_t p = argb[static_cast<size_t>(y) * width + x], a = p >> 24;
      auto m = [a](uint32_t c) { return (c * a + 127) / 255; };
      // Adding 127 rounds the division: channel 200 at alpha 128 gives 25727 / 255 = 100.
      row[x] = (a << 24) | (m((p >> 16) & 255) << 16) | (m((p >> 8) & 255) << 8) | m(p & 255);
    }
  }
  cairo_surface_mark_dirty(s);
  std::string out;
  const cairo_status_t st = cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* bytes, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  // A failed write may already have appended some bytes, so the partial file is dropped.
  return st == CAIRO_STATUS_SUCCESS ? out : std::string();
}

std::string EncodeBmp(int width, int height, const std::vector<uint32_t>& argb) {
  if (width <= 0 || height <= 0 || argb.size() / static_cast<size_t>(width) < static_cast<size_t>(height)) return {};
  // BMP rows are padded to a multiple of 4 bytes: width 5 needs 15 and gets 16.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  const uint64_t bits = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
  // Keeps the total, header included, within a signed 32-bit size.
  if (bits > 0x7FFFFFFFu - 54) return {};
  std::string out;
  out.reserve(54 + bits);
  out += "BM";
  Put32(out, static_cast<uint32_t>(54 + bits));
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(width));
  Put32(out, static_cast<uint32_t>(height));  // positive: bottom-up
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);  // BI_RGB
  Put32(out, static_cast<uint32_t>(bits));
  Put32(out, 2835);  // 72 dpi
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  // One buffer serves each row; its padding bytes are not written again and stay zero.
  std::string row(stride, '\0');
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t p = argb[static_cast<size_t>(y) * width + x];
      row[x * 3] = static_cast<char>(p & 0xFF);
      row[x * 3 + 1] = static_cast<char>((p >> 8) & 0xFF);
      row[x * 3 + 2] = static_cast<char>((p >> 16) & 0xFF);
    }
    out += row;
  }
  return out;
}

}  // namespace zx::vortal::detail

// The bitmaps that bitmap fills paint: lossless ones inflated with zlib,
// JPEG ones decoded with libjpeg. Sizes are checked before anything is
// allocated; damaged data gives no bitmap.
#include "FirstFrame.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <zlib.h>

namespace qvl {
namespace {

// Adding 127 before dividing rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) /
// 255 = 100. Opaque colours pass unchanged. The result is packed as ARGB with alpha on top.
uint32_t Premultiply(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  if (a != 255) r = (r * a + 127) / 255, g = (g * a + 127) / 255, b = (b * a + 127) / 255;
  return a << 24 | r << 16 | g << 8 | b;
}

// The caller sizes `out` to exactly the bytes it needs; success means that it was filled.
bool Inflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  // zlib counts input in 32 bits, so a longer input is capped rather than wrapped to a small
  // number.
  z.avail_in = static_cast<uInt>(std::min<size_t>(size, UINT32_MAX));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // One call is enough because the whole output buffer is there. zlib reports Z_BUF_ERROR or Z_OK
  // when the buffer fills before the stream ends, so those codes count as success if no output
  // space is left; input that is too short leaves space and fails.
  const int rc = inflate(&z, Z_FINISH);
  // Every byte the bitmap needs; data beyond it is not looked at.
  const bool ok = z.avail_out == 0 && (rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR);
  inflateEnd(&z);
  return ok;
}

// The body starts with a format byte, then width and height as 16-bit little-endian numbers.
// Format 3 has colour indexes, 4 has 15-bit colours and 5 has 32-bit ones.
std::shared_ptr<const Bitmap> Lossless(bool alpha, const uint8_t* data, size_t size) {
  if (size < 5) return nullptr;
  const uint8_t format = data[0];
  const int width = data[1] | data[2] << 8, height = data[3] | data[4] << 8;
  if (width == 0 || height == 0 || static_cast<size_t>(width) * height > kMaxBitmapPixels) return nullptr;
  size_t at = 5, table = 0;
  if (format == 3) {
    if (size < 6) return nullptr;
    // The table size is stored less one, so 0 means 1 colour and 255 means 256. The other formats
    // keep a table of 0 entries.
    table = static_cast<size_t>(data[5]) + 1;
    at = 6;
  } else if (format != 4 && format != 5) {
    return nullptr;
  }
  const size_t entry = alpha ? 4 : 3;
  // Rows are padded to a multiple of four bytes: a width of 5 takes 8 bytes in format 3 and 12 in
  // format 4. Format 5 needs no padding.
  const size_t rowBytes = format == 3 ? (static_cast<size_t>(width) + 3) & ~size_t{3}
                          : format == 4 ? (static_cast<size_t>(width) * 2 + 3) & ~size_t{3}
                                        : static_cast<size_t>(width) * 4;
  std::vector<uint8_t> raw;
  try {
    // Colour table and rows come from one zlib stream, so they share one buffer with the table in
    // front.
    raw.resize(table * entry + rowBytes * height);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!Inflate(data + at, size - at, raw)) return nullptr;
  auto bitmap = std::make_shared<Bitmap>();
  bitmap->width = width;
  bitmap->height = height;
  bitmap->pixels.resize(static_cast<size_t>(width) * height);
  std::vector<uint32_t> colours(table);
  for (size_t i = 0; i < table; ++i) {
    const uint8_t* c = &raw[i * entry];
    colours[i] = Premultiply(alpha ? c[3] : 255, c[0], c[1], c[2]);
  }
  const uint8_t* rows = raw.data() + table * entry;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = rows + rowBytes * y;
    uint32_t* out = &bitmap->pixels[static_cast<size_t>(y) * width];
    for (int x = 0; x < width; ++x) {
      if (format == 3) {
        // The index comes from the data and may lie past the table; such a pixel becomes fully
        // transparent.
        out[x] = in[x] < table ? colours[in[x]] : 0;
      } else if (format == 4) {
        // The two bytes are stored high byte first, unlike the sizes in the header.
        const uint32_t v = static_cast<uint32_t>(in[2 * x]) << 8 | in[2 * x + 1];
        // Repeats the top bits in the low ones so that the full range is reached: 31 becomes 248 |
        // 7 = 255 and 16 becomes 128 | 4 = 132.
        auto wide = [](uint32_t five) { return five << 3 | five >> 2; };
        out[x] = Premultiply(255, wide((v >> 10) & 31), wide((v >> 5) & 31), wide(v & 31));
      } else {
        // With alpha, each colour is held to the alpha, because a premultiplied colour cannot
        // exceed it: alpha 100 with red 120 gives red 100.
        const uint8_t* p = in + 4 * x;
        // The lossless2 colours are premultiplied already; the first byte of
        // the plain form is padding.
        out[x] = alpha ? (uint32_t{p[0]} << 24 | uint32_t{std::min(p[1], p[0])} << 16 | uint32_t{std::min(p[2], p[0])} << 8 |
                          std::min(p[3], p[0]))
                       : Premultiply(255, p[1], p[2], p[3]);
      }
    }
  }
  return bitmap;
}

struct JpegError {
  // Must stay the first member: libjpeg hands back a pointer to the manager, and JpegFail casts it
  // to the whole struct.
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// lands in DecodeJpeg, which must still be running.
void JpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
// Swallows warnings and traces, so data that libjpeg can recover from still gives a picture and
// prints nothing.
void JpegQuiet(j_common_ptr, int) {}

// Decodes into `bitmap`; false on any error. Kept apart from C++ objects
// with destructors, which a long jump would skip.
bool DecodeJpeg(const uint8_t* data, size_t size, Bitmap& bitmap) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegFail;
  error.manager.emit_message = JpegQuiet;
  // Set after the jump point and read when the decoder jumps back.
  uint8_t* volatile row = nullptr;
  // Has to come before the first decoder call, since that one can already fail into JpegFail.
  // Failures found by this function itself jump here too.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    std::free(row);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) longjmp(error.jump, 1);
  // Has its place between header and start: reading the header sets the default colour space, and
  // starting the decoder fixes the output format.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const size_t w = info.output_width, h = info.output_height;
  // The row buffer and the pixel loop below count on three bytes per pixel, hence the component
  // check.
  if (w == 0 || h == 0 || w * h > kMaxBitmapPixels || info.output_components != 3) longjmp(error.jump, 1);
  row = static_cast<uint8_t*>(std::malloc(w * 3));
  uint32_t* pixels = static_cast<uint32_t*>(std::malloc(w * h * 4));
  if (!row || !pixels) {
    std::free(pixels);
    longjmp(error.jump, 1);
  }
  while (info.output_scanline < h) {
    // Taken before the read, because jpeg_read_scanlines moves output_scanline on to the next row.
    const size_t y = info.output_scanline;
    JSAMPROW rows[1] = {const_cast<uint8_t*>(row)};
    if (jpeg_read_scanlines(&info, rows, 1) != 1) {
      std::free(pixels);
      longjmp(error.jump, 1);
    }
    for (size_t x = 0; x < w; ++x)
      pixels[y * w + x] = 0xFF000000u | uint32_t{row[3 * x]} << 16 | uint32_t{row[3 * x + 1]} << 8 | row[3 * x + 2];
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::free(row);
  bitmap.width = static_cast<int>(w);
  bitmap.height = static_cast<int>(h);
  bitmap.pixels.assign(pixels, pixels + w * h);
  std::free(pixels);
  return true;
}

std::shared_ptr<const Bitmap> Jpeg(const uint8_t* data, size_t size) {
  // Older writers put an end-of-image marker before the start-of-image one.
  if (size >= 4 && data[0] == 0xFF && data[1] == 0xD9 && data[2] == 0xFF && data[3] == 0xD8) data += 2, size -= 2;
  auto bitmap = std::make_shared<Bitmap>();
  try {
    if (!DecodeJpeg(data, size, *bitmap)) return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return bitmap;
}

}  // namespace

std::shared_ptr<const Bitmap> DecodeBitmap(uint16_t code, const uint8_t* data, size_t size) {
  switch (code) {
    case 20: return Lossless(false, data, size);
    case 36: return Lossless(true, data, size);
    case 21: return Jpeg(data, size);
    case 35: {
      if (size < 4) return nullptr;
      // A little-endian length of the JPEG part. The size was checked to be at least 4, so size -
      // 4 cannot wrap around.
      const size_t jpeg = data[0] | data[1] << 8 | data[2] << 16 | static_cast<size_t>(data[3]) << 24;
      if (jpeg > size - 4) return nullptr;
      // The colours only; the separate alpha plane is left out.
      return Jpeg(data + 4, jpeg);
    }
    default: return nullptr;
  }
}

}  // namespace qvl

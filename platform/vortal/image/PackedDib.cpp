// Packed DIBs (a BITMAPINFOHEADER, then the bits), 24 and 32 bits. They are
// a memory form that pictures are handed over in, often photo-sized, so they
// are read in one pass straight into ARGB rather than wrapped as a BMP file
// for the imaging layer.
#include <cstring>

#include "image/Decoders.h"

namespace zx::vortal::detail {

namespace {
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

bool DecodePackedDib(const uint8_t* dib, size_t size, Decoded* out) {
  if (size < 40) return false;
  uint32_t headerSize = U32(dib);
  if (headerSize < 40 || headerSize > size) return false;
  int32_t w = static_cast<int32_t>(U32(dib + 4)), h = static_cast<int32_t>(U32(dib + 8));
  uint16_t bpp = U16(dib + 14);
  uint32_t compression = U32(dib + 16);
  if (bpp != 24 && bpp != 32) return false;
  if (compression != 0 && compression != 3) return false;
  bool topDown = h < 0;
  int64_t ah = topDown ? -static_cast<int64_t>(h) : h;
  if (w <= 0 || ah <= 0 || w > kMaxImageSide || ah > kMaxImageSide) return false;
  size_t extra = compression == 3 && headerSize == 40 ? 12 : 0;  // the three masks
  if (headerSize + extra > size) return false;
  const uint8_t* bits = dib + headerSize + extra;
  size_t bitsSize = size - headerSize - extra;
  size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  if (bitsSize / stride < static_cast<size_t>(ah)) return false;
  out->width = w;
  out->height = static_cast<int>(ah);
  out->pixels.assign(static_cast<size_t>(w) * ah, 0);
  bool alpha = false;
  for (int64_t y = 0; y < ah; ++y) {
    const uint8_t* row = bits + stride * static_cast<size_t>(topDown ? y : ah - 1 - y);
    uint32_t* dst = &out->pixels[static_cast<size_t>(y) * w];
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * (bpp / 8);
      uint32_t a = bpp == 32 ? p[3] : 255;
      if (bpp == 32 && a) alpha = true;
      dst[x] = (a << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
    }
  }
  // A 32-bit DIB whose alpha bytes are all zero is opaque; otherwise premultiply.
  for (uint32_t& px : out->pixels) {
    if (!alpha) { px |= 0xFF000000u; continue; }
    uint32_t a = px >> 24;
    auto m = [a](uint32_t c) { return (c * a + 127) / 255; };
    px = (a << 24) | (m((px >> 16) & 255) << 16) | (m((px >> 8) & 255) << 8) | m(px & 255);
  }
  return true;
}

}  // namespace zx::vortal::detail

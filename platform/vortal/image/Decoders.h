// Picture decoders into premultiplied ARGB rows: PNG through cairo, JPEG and
// BMP through the imaging layer, packed DIBs our own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zx::vortal::detail {

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // premultiplied ARGB
};

bool DecodePng(const uint8_t* bytes, size_t size, Decoded* out);
// JPEG or BMP file bytes; anything else gives false.
bool DecodeWithImagingLayer(const uint8_t* bytes, size_t size, Decoded* out);
// A packed DIB (the header, then the bits), 24 or 32 bits.
bool DecodePackedDib(const uint8_t* bytes, size_t size, Decoded* out);

// Largest picture side accepted from outside data.
inline constexpr int kMaxImageSide = 32768;

}  // namespace zx::vortal::detail

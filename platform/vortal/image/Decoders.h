// Picture decoders into premultiplied ARGB rows. Kept apart so that the
// imaging layer's decoders can take their place.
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
bool DecodeJpeg(const uint8_t* bytes, size_t size, Decoded* out);
// A BMP file, or a packed DIB (the header, then the bits), 24 or 32 bits.
bool DecodeBmp(const uint8_t* bytes, size_t size, Decoded* out);
bool DecodePackedDib(const uint8_t* bytes, size_t size, Decoded* out);

// Largest picture side accepted from outside data.
inline constexpr int kMaxImageSide = 32768;

}  // namespace zx::vortal::detail

// PNG through libpng's simplified reader: every colour type and depth comes
// out as 8-bit BGR or BGRA.
#include <algorithm>
#include <cstring>

#include <png.h>

#include "codecs/Codec.h"

namespace lumo {
namespace {

uint32_t Be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Whether the compressed data can inflate to the rows the header declares:
// deflate gives at most kMaxDeflateRatio bytes per byte. Checked before
// anything of the picture's size exists.
bool StreamHoldsPicture(Bytes bytes) {
  // Signature, then IHDR: length, type, width, height, depth, colour type.
  if (bytes.size < 8 + 8 + 13) return false;
  const uint8_t* ihdr = bytes.data + 16;
  const uint64_t width = Be32(ihdr), height = Be32(ihdr + 4), depth = ihdr[8];
  const uint8_t type = ihdr[9];
  const uint64_t channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
  const uint64_t rows = height * ((width * channels * depth + 7) / 8);
  uint64_t compressed = 0;
  for (size_t at = 8; bytes.size - at >= 8;) {
    const uint64_t length = Be32(bytes.data + at);
    const bool data = std::memcmp(bytes.data + at + 4, "IDAT", 4) == 0;
    const uint64_t left = bytes.size - at - 8;
    if (data) compressed += std::min(length, left);
    if (length + 4 >= left) break;
    at += 12 + static_cast<size_t>(length);
  }
  return compressed * kMaxDeflateRatio >= rows;
}

}  // namespace

bool DecodePng(Bytes bytes, const DecodeOptions& options, Picture& picture) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data, bytes.size)) return false;
  struct Closer {
    png_image* image;
    ~Closer() { png_image_free(image); }
  } closer{&image};
  if (!SizeAllowed(image.width, image.height) || !StreamHoldsPicture(bytes)) return false;
  picture.width = static_cast<int32_t>(image.width);
  picture.height = static_cast<int32_t>(image.height);
  if (options.headerOnly) return true;

  const bool alpha = options.keepAlpha && (image.format & PNG_FORMAT_FLAG_ALPHA);
  auto layer = MakeColourLayer(picture.width, picture.height, alpha);
  if (!layer) return false;
  if (!alpha) {
    image.format = PNG_FORMAT_BGR;
    if (!png_image_finish_read(&image, nullptr, layer->rows.data(), static_cast<png_int_32>(layer->stride), nullptr))
      return false;
  } else {
    image.format = PNG_FORMAT_BGRA;
    // Zeroed lazily: only the pages the decoder writes become memory.
    PixelMemory bgra;
    if (!bgra.Allocate(PNG_IMAGE_SIZE(image))) return false;
    if (!png_image_finish_read(&image, nullptr, bgra.data(), 0, nullptr)) return false;
    const uint8_t* in = bgra.data();
    for (int32_t y = 0; y < picture.height; ++y) {
      uint8_t* colour = layer->Row(y);
      uint8_t* mask = layer->mask->Row(y);
      for (int32_t x = 0; x < picture.width; ++x, in += 4) {
        colour[3 * x] = in[0];
        colour[3 * x + 1] = in[1];
        colour[3 * x + 2] = in[2];
        mask[x] = in[3];
      }
    }
  }
  if (options.Cancelled()) return false;
  picture.layers.push_back(std::move(layer));
  return true;
}

}  // namespace lumo

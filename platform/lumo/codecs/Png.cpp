// PNG through libpng's simplified reader: every colour type and depth comes
// out as 8-bit BGR or BGRA.
#include <cstring>

#include <png.h>

#include "codecs/Codec.h"

namespace lumo {

bool DecodePng(Bytes bytes, const DecodeOptions& options, Picture& picture) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data, bytes.size)) return false;
  struct Closer {
    png_image* image;
    ~Closer() { png_image_free(image); }
  } closer{&image};
  if (!SizeAllowed(image.width, image.height)) return false;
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
    std::vector<uint8_t> bgra;
    try {
      bgra.resize(PNG_IMAGE_SIZE(image));
    } catch (const std::bad_alloc&) {
      return false;
    }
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

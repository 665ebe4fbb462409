// TIFF through libtiff over the bytes in memory; the first page, through
// libtiff's RGBA reader so that every photometric kind it knows comes out
// the same.
#include <algorithm>
#include <cstring>
#include <mutex>

#include <tiffio.h>

#include "codecs/Codec.h"

namespace lumo {
namespace {

struct Source {
  Bytes bytes;
  toff_t position = 0;
};

tsize_t Read(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* s = static_cast<Source*>(handle);
  if (size <= 0 || s->position >= s->bytes.size) return 0;
  size_t n = std::min(static_cast<size_t>(size), static_cast<size_t>(s->bytes.size - s->position));
  std::memcpy(buffer, s->bytes.data + s->position, n);
  s->position += n;
  return static_cast<tsize_t>(n);
}
tsize_t Write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t Seek(thandle_t handle, toff_t offset, int whence) {
  auto* s = static_cast<Source*>(handle);
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->position : s->bytes.size;
  if (whence == SEEK_END || whence == SEEK_CUR) {
    // offsets arrive as unsigned; a negative one wraps
    toff_t next = base + offset;
    s->position = next;
  } else {
    s->position = offset;
  }
  return s->position;
}
int Close(thandle_t) { return 0; }
toff_t Size(thandle_t handle) { return static_cast<Source*>(handle)->bytes.size; }
int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
void Unmap(thandle_t, tdata_t, toff_t) {}

void Quiet(const char*, const char*, va_list) {}

}  // namespace

bool DecodeTiff(Bytes bytes, const DecodeOptions& options, Picture& picture) {
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(Quiet);
    TIFFSetWarningHandler(Quiet);
  });
  Source source{bytes};
  TIFF* tiff = TIFFClientOpen("memory", "rm", &source, Read, Write, Seek, Close, Size, Map, Unmap);
  if (!tiff) return false;
  struct Closer {
    TIFF* tiff;
    ~Closer() { TIFFClose(tiff); }
  } closer{tiff};
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) ||
      !SizeAllowed(width, height))
    return false;
  picture.width = static_cast<int32_t>(width);
  picture.height = static_cast<int32_t>(height);
  if (options.headerOnly) return true;
  char message[1024];
  if (!TIFFRGBAImageOK(tiff, message)) return false;
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  bool hasAlpha = TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0;
  const bool alpha = options.keepAlpha && hasAlpha;
  auto layer = MakeColourLayer(picture.width, picture.height, alpha);
  if (!layer) return false;
  std::vector<uint32_t> raster;
  try {
    raster.resize(static_cast<size_t>(width) * height);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) return false;
  const uint32_t* in = raster.data();
  for (int32_t y = 0; y < picture.height; ++y) {
    uint8_t* colour = layer->Row(y);
    uint8_t* mask = alpha ? layer->mask->Row(y) : nullptr;
    for (int32_t x = 0; x < picture.width; ++x, ++in) {
      unsigned b = TIFFGetB(*in), g = TIFFGetG(*in), r = TIFFGetR(*in);
      if (mask) {
        // The RGBA reader multiplies the colour by the alpha; a layer with
        // a mask keeps its colour as it was before, as a PNG's does.
        const unsigned a = TIFFGetA(*in);
        mask[x] = static_cast<uint8_t>(a);
        if (a != 0 && a != 255) {
          b = std::min(255u, (b * 255 + a / 2) / a);
          g = std::min(255u, (g * 255 + a / 2) / a);
          r = std::min(255u, (r * 255 + a / 2) / a);
        }
      }
      colour[3 * x] = static_cast<uint8_t>(b);
      colour[3 * x + 1] = static_cast<uint8_t>(g);
      colour[3 * x + 2] = static_cast<uint8_t>(r);
    }
  }
  picture.layers.push_back(std::move(layer));
  return true;
}

}  // namespace lumo

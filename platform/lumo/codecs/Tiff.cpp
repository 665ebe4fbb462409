// TIFF through libtiff over the bytes in memory; the first page, through
// libtiff's RGBA reader so that every photometric kind it knows comes out
// the same, a band of strips or tiles at a time into the output rows.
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

// Whether the strips (or tiles) can hold the rows the header declares, by
// the most bytes each compression can give per stored byte. Strips may share
// bytes, so together they count for at most the file.
bool StreamHoldsPicture(TIFF* tiff, Bytes bytes, uint64_t width, uint64_t height) {
  uint16_t samples = 1, bits = 1, compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  if (samples > 256 || bits > 64) return false;  // no reader here takes such pixels
  const uint32_t parts = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  uint64_t stored = 0;
  for (uint32_t i = 0; i < parts && stored < bytes.size; ++i) stored += TIFFGetStrileByteCount(tiff, i);
  stored = std::min<uint64_t>(stored, bytes.size);
  const uint64_t rows = height * ((width * samples * bits + 7) / 8);
  switch (compression) {
    case COMPRESSION_NONE: return stored >= rows;
    case COMPRESSION_PACKBITS: return stored * 64 >= rows;  // 128 bytes from a two-byte run
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: return stored * kMaxDeflateRatio >= rows;
    case COMPRESSION_LZW: return stored * 2048 >= rows;  // codes of 9 to 12 bits for strings of up to 4094 bytes
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG: return stored * 1024 >= rows;  // two bits at least per 8 x 8 block and component
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return stored * 8 >= height;  // a blank fax row can take one bit
    default: return stored * 32768 >= rows;
  }
}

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
      !SizeAllowed(width, height) || !StreamHoldsPicture(tiff, bytes, width, height))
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
  RowOutput output;
  if (!output.Start(picture.width, picture.height, alpha, options)) return false;
  TIFFRGBAImage image{};
  if (!TIFFRGBAImageBegin(&image, tiff, 0, message)) return false;
  struct Ender {
    TIFFRGBAImage* image;
    ~Ender() { TIFFRGBAImageEnd(image); }
  } ender{&image};
  image.req_orientation = ORIENTATION_TOPLEFT;
  // A band of whole strips (or tiles) at a time, so that a reduced import
  // holds the reduced picture and one band, and no strip is decoded twice.
  // Bands of about a million pixels: each costs the reader a strip buffer.
  uint32_t band = 0;
  if (!TIFFGetField(tiff, TIFFIsTiled(tiff) ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &band) || band == 0 ||
      band > height)
    band = height;
  band *= std::max<uint32_t>(1, (1u << 20) / width / band);
  band = std::min(band, height);
  // Bands come in file order; a picture stored another way up is read whole.
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  if (orientation != ORIENTATION_TOPLEFT) band = height;
  // Zeroed lazily: only the pages the reader writes become memory.
  PixelMemory raster;
  if (!raster.Allocate(static_cast<size_t>(width) * band * 4)) return false;
  auto* pixels = reinterpret_cast<uint32_t*>(raster.data());
  for (uint32_t top = 0; top < height; top += band) {
    const uint32_t rows = std::min(band, height - top);
    image.row_offset = static_cast<int>(top);
    if (!TIFFRGBAImageGet(&image, pixels, width, rows)) return false;
    const uint32_t* in = pixels;
    for (uint32_t r = 0; r < rows; ++r) {
      const auto y = static_cast<int32_t>(top + r);
      uint8_t* colour = output.Row(y);
      uint8_t* mask = output.MaskRow(y);
      for (int32_t x = 0; x < picture.width; ++x, ++in) {
        unsigned b = TIFFGetB(*in), g = TIFFGetG(*in), r8 = TIFFGetR(*in);
        if (mask) {
          // The RGBA reader multiplies the colour by the alpha; a layer with
          // a mask keeps its colour as it was before, as a PNG's does.
          const unsigned a = TIFFGetA(*in);
          mask[x] = static_cast<uint8_t>(a);
          if (a != 0 && a != 255) {
            b = std::min(255u, (b * 255 + a / 2) / a);
            g = std::min(255u, (g * 255 + a / 2) / a);
            r8 = std::min(255u, (r8 * 255 + a / 2) / a);
          }
        }
        colour[3 * x] = static_cast<uint8_t>(b);
        colour[3 * x + 1] = static_cast<uint8_t>(g);
        colour[3 * x + 2] = static_cast<uint8_t>(r8);
      }
      output.Done(y);
    }
    if (options.Cancelled()) return false;
  }
  auto layer = output.Finish();
  if (!layer) return false;
  picture.layers.push_back(std::move(layer));
  return true;
}

}  // namespace lumo

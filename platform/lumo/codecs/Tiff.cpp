// TIFF through libtiff over the bytes in memory; the first page, a band of
// strips or tiles at a time into the output rows: the common layouts as
// stored, every other photometric kind libtiff knows through its RGBA reader.
#include <algorithm>
#include <cstring>
#include <mutex>

#include <tiffio.h>

#include "codecs/Codec.h"
#include "codecs/Side.h"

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

// Any layout libtiff's RGBA reader knows, through it.
bool ReadRgba(TIFF* tiff, uint32_t width, uint32_t height, const DecodeOptions& options, RowSink& output) {
  char message[1024];
  if (!TIFFRGBAImageOK(tiff, message)) return false;
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  bool hasAlpha = TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0;
  const bool alpha = options.keepAlpha && hasAlpha;
  if (!output.Start(static_cast<int32_t>(width), static_cast<int32_t>(height), alpha, options)) return false;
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
      for (uint32_t x = 0; x < width; ++x, ++in) {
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
  return true;
}

// The layouts read as stored, strip by strip or tile by tile: unsigned 8-
// and 16-bit grey and RGB, contiguous or planar, with an associated or
// unassociated alpha, and palettes of 1 to 8 bits. The RGBA reader
// multiplies an unassociated alpha into the colour, so a layer with a mask
// could only divide it back with the colour of faint pixels lost.
struct StoredLayout {
  uint16_t bits = 0, samples = 0;
  uint16_t colours = 0;  // 1 grey or palette index, 3 RGB
  uint16_t alpha = 0;    // 0 none, else EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA
  bool separate = false;
  uint16_t* map[3] = {};  // a palette's red, green and blue
  bool wideMap = false;   // 16-bit entries (some writers store 8-bit ones)
};

bool ReadLayout(TIFF* tiff, StoredLayout& l) {
  uint16_t photometric = 0, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  if (format != SAMPLEFORMAT_UINT || orientation != ORIENTATION_TOPLEFT || compression == COMPRESSION_OJPEG ||
      compression == COMPRESSION_JPEG)
    return false;
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0) {
    if (extra[0] != EXTRASAMPLE_ASSOCALPHA && extra[0] != EXTRASAMPLE_UNASSALPHA) return false;
    l.alpha = extra[0];
  }
  if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_RGB) {
    l.colours = photometric == PHOTOMETRIC_RGB ? 3 : 1;
    if (l.bits != 8 && l.bits != 16) return false;
  } else if (photometric == PHOTOMETRIC_PALETTE) {
    l.colours = 1;
    if (l.bits != 1 && l.bits != 2 && l.bits != 4 && l.bits != 8) return false;
    if (extraCount || !TIFFGetField(tiff, TIFFTAG_COLORMAP, &l.map[0], &l.map[1], &l.map[2])) return false;
    for (int c = 0; c < 3; ++c)
      for (uint32_t i = 0; i < (1u << l.bits); ++i)
        if (l.map[c][i] >= 256) l.wideMap = true;
  } else {
    return false;
  }
  l.separate = planar == PLANARCONFIG_SEPARATE && l.samples > 1;
  return l.samples == l.colours + extraCount && l.samples <= 4;
}

// 16 bits to 8, rounded: what the RGBA reader does too.
inline unsigned To8(unsigned v, unsigned bits) { return bits == 16 ? (v + 128) / 257 : v; }

// One pixel's samples into BGR and, when there is one, its mask. Without a
// mask the colour is what the RGBA reader gives (an unassociated alpha
// multiplied in); with one, as stored (an associated alpha divided out once,
// at the samples' own depth).
void PutPixel(const StoredLayout& l, const uint16_t* v, uint8_t* bgr, uint8_t* mask) {
  if (l.map[0]) {
    for (int c = 0; c < 3; ++c) {
      const unsigned entry = l.map[c][v[0]];
      bgr[2 - c] = static_cast<uint8_t>(l.wideMap ? entry >> 8 : entry);
    }
    if (mask) *mask = 255;
    return;
  }
  const unsigned top = (1u << l.bits) - 1;
  const unsigned a = l.alpha ? v[l.colours] : top;
  for (int c = 0; c < 3; ++c) {
    unsigned value = v[l.colours == 3 ? c : 0];
    if (mask && l.alpha == EXTRASAMPLE_ASSOCALPHA && a != 0) value = std::min(top, (value * top + a / 2) / a);
    value = To8(value, l.bits);
    // grey with alpha keeps its grey in the RGBA reader
    if (!mask && l.alpha == EXTRASAMPLE_UNASSALPHA && l.colours == 3) value = (value * To8(a, l.bits) + 127) / 255;
    bgr[2 - c] = static_cast<uint8_t>(value);
  }
  if (mask) *mask = static_cast<uint8_t>(To8(a, l.bits));
}

// Sample `i` of a row of packed samples.
inline unsigned Sample(const uint8_t* row, size_t i, unsigned bits) {
  if (bits == 8) return row[i];
  if (bits == 16) {
    uint16_t v;
    std::memcpy(&v, row + 2 * i, 2);  // libtiff gives native order
    return v;
  }
  const size_t bit = i * bits;
  return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

bool ReadStored(TIFF* tiff, const StoredLayout& l, uint32_t width, uint32_t height, const DecodeOptions& options,
                RowSink& output) {
  const bool tiled = TIFFIsTiled(tiff);
  uint32_t tileWidth = width, band = 0;
  if (tiled) {
    if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &band))
      return false;
  } else {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &band);
  }
  band = std::min(band, height);
  if (tileWidth == 0 || band == 0) return false;
  const uint32_t perPixel = l.separate ? 1 : l.samples;  // samples a pixel in one plane
  const uint16_t planes = l.separate ? l.samples : 1;
  auto rowBytes = [&](uint32_t columns) { return (static_cast<uint64_t>(columns) * perPixel * l.bits + 7) / 8; };
  const size_t row = rowBytes(width), tileRow = rowBytes(tileWidth);
  const tmsize_t chunkSize = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
  if (chunkSize <= 0 || static_cast<uint64_t>(chunkSize) < (tiled ? tileRow * band : row)) return false;
  // A band of rows of each plane as stored; tiles pass through one tile.
  std::vector<uint8_t> planeRows[4], tile(tiled ? static_cast<size_t>(chunkSize) : 0);
  if (planes > 4) return false;
  for (uint16_t p = 0; p < planes; ++p) planeRows[p].resize(tiled ? row * band : static_cast<size_t>(chunkSize));
  if (!output.Start(static_cast<int32_t>(width), static_cast<int32_t>(height), options.keepAlpha && l.alpha != 0,
                    options))
    return false;
  for (uint32_t top = 0; top < height; top += band) {
    const uint32_t rows = std::min(band, height - top);
    for (uint16_t p = 0; p < planes; ++p) {
      if (!tiled) {
        const tmsize_t got = TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, top, p), planeRows[p].data(), chunkSize);
        if (got < 0 || static_cast<uint64_t>(got) < row * rows) return false;
        continue;
      }
      for (uint32_t left = 0; left < width; left += tileWidth) {
        if (TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, left, top, 0, p), tile.data(), chunkSize) < 0) return false;
        // Tile widths are multiples of 16, so a tile's left edge is on a byte.
        const size_t at = static_cast<size_t>(static_cast<uint64_t>(left) * perPixel * l.bits / 8);
        const size_t bytes = std::min<size_t>(tileRow, row - at);
        for (uint32_t r = 0; r < rows; ++r) std::memcpy(planeRows[p].data() + row * r + at, tile.data() + tileRow * r, bytes);
      }
    }
    uint16_t v[4];
    for (uint32_t r = 0; r < rows; ++r) {
      const auto y = static_cast<int32_t>(top + r);
      uint8_t* colour = output.Row(y);
      uint8_t* mask = output.MaskRow(y);
      for (uint32_t x = 0; x < width; ++x) {
        for (uint16_t k = 0; k < l.samples; ++k)
          v[k] = static_cast<uint16_t>(l.separate ? Sample(planeRows[k].data() + row * r, x, l.bits)
                                                  : Sample(planeRows[0].data() + row * r, size_t{x} * l.samples + k, l.bits));
        PutPixel(l, v, colour + 3 * x, mask ? mask + x : nullptr);
      }
      output.Done(y);
    }
    if (options.Cancelled()) return false;
  }
  return true;
}

}  // namespace

bool side::DecodeTiff(Bytes bytes, const DecodeOptions& options, Picture& picture) {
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
  std::unique_ptr<RowSink> output = side::NewRowOutput();
  StoredLayout layout;
  if (!(ReadLayout(tiff, layout) ? ReadStored(tiff, layout, width, height, options, *output)
                                 : ReadRgba(tiff, width, height, options, *output)))
    return false;
  return output->FinishInto(picture);
}

}  // namespace lumo

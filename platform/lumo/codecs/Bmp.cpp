// BMP, read by hand: 1, 4, 8 bits with a colour table, 16 and 32 bits with
// or without bit fields, 24 bits, and the RLE4/RLE8 compressions. Every
// offset and size is checked against the bytes before it is used.
#include <algorithm>
#include <cstring>

#include "codecs/Codec.h"

namespace lumo {
namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  bool Present() const { return mask != 0; }
  uint8_t Get(uint32_t pixel) const {
    if (!mask) return 0;
    uint32_t v = (pixel & mask) >> shift;
    uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return static_cast<uint8_t>((static_cast<uint64_t>(v) * 255 + max / 2) / max);
  }
};

Channel MakeChannel(uint32_t mask) {
  Channel c;
  c.mask = mask;
  if (!mask) return c;
  while (!((mask >> c.shift) & 1)) ++c.shift;
  uint32_t v = mask >> c.shift;
  while (v & 1) ++c.bits, v >>= 1;
  if (v) c.mask = 0;  // the bits of a channel must be contiguous
  return c;
}

struct Header {
  int32_t width = 0, height = 0;
  bool topDown = false;
  int bits = 0;
  uint32_t compression = kRgb;
  uint32_t dataOffset = 0;
  std::vector<uint8_t> palette;  // BGR triples
  Channel red, green, blue, alpha;
};

size_t RowBytes(const Header& h) { return ((static_cast<size_t>(h.width) * h.bits + 31) / 32) * 4; }

// Whether the pixel data can hold the declared picture: every row of an
// uncompressed one, and for RLE at most 255 pixels per two-byte run (the
// escapes that skip pixels are not counted on, so a file that leaves most of
// its picture unwritten is refused).
bool StreamHoldsPicture(Bytes b, const Header& h) {
  const uint64_t data = b.size - h.dataOffset;
  if (h.compression == kRle8 || h.compression == kRle4)
    return static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height) <= data / 2 * 255;
  return static_cast<uint64_t>(RowBytes(h)) * static_cast<uint64_t>(h.height) <= data;
}

bool ReadHeader(Bytes b, Header& h) {
  if (b.size < 26 || b.data[0] != 'B' || b.data[1] != 'M') return false;
  h.dataOffset = U32(b.data + 10);
  uint32_t infoSize = U32(b.data + 14);
  const uint8_t* info = b.data + 14;
  if (infoSize < 12 || infoSize > b.size - 14) return false;
  uint32_t colours = 0;
  if (infoSize == 12) {
    h.width = U16(info + 4);
    h.height = static_cast<int16_t>(U16(info + 6));
    h.bits = U16(info + 10);
  } else {
    if (infoSize < 40) return false;
    h.width = static_cast<int32_t>(U32(info + 4));
    h.height = static_cast<int32_t>(U32(info + 8));
    h.bits = U16(info + 14);
    h.compression = U32(info + 16);
    colours = U32(info + 32);
  }
  if (h.height < 0) {
    if (h.height == INT32_MIN) return false;
    h.topDown = true;
    h.height = -h.height;
  }
  if (!SizeAllowed(h.width, h.height)) return false;
  if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) return false;
  if (h.compression == kRle8 && h.bits != 8) return false;
  if (h.compression == kRle4 && h.bits != 4) return false;
  if (h.compression != kRgb && h.compression != kRle8 && h.compression != kRle4 && h.compression != kBitFields &&
      h.compression != kAlphaBitFields)
    return false;
  if ((h.compression == kBitFields || h.compression == kAlphaBitFields) && h.bits != 16 && h.bits != 32) return false;
  if ((h.compression == kRle8 || h.compression == kRle4) && h.topDown) return false;

  if (h.bits <= 8) {
    uint32_t entries = colours ? colours : 1u << h.bits;
    if (entries > 1u << h.bits) entries = 1u << h.bits;
    uint32_t entrySize = infoSize == 12 ? 3 : 4;
    size_t start = 14 + static_cast<size_t>(infoSize);
    if (static_cast<uint64_t>(entries) * entrySize > b.size - start) return false;
    h.palette.assign(static_cast<size_t>(1u << h.bits) * 3, 0);
    for (uint32_t i = 0; i < entries; ++i)
      std::memcpy(&h.palette[i * 3], b.data + start + static_cast<size_t>(i) * entrySize, 3);
  } else if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
    // The masks follow a 40-byte header, or sit inside a larger one.
    size_t at = 14 + 40;
    size_t need = h.compression == kAlphaBitFields || infoSize >= 56 ? 16 : 12;
    if (at + need > b.size) return false;
    h.red = MakeChannel(U32(b.data + at));
    h.green = MakeChannel(U32(b.data + at + 4));
    h.blue = MakeChannel(U32(b.data + at + 8));
    if (need == 16) h.alpha = MakeChannel(U32(b.data + at + 12));
  } else if (h.bits == 16) {
    h.red = MakeChannel(0x7C00);
    h.green = MakeChannel(0x03E0);
    h.blue = MakeChannel(0x001F);
  } else if (h.bits == 32) {
    h.red = MakeChannel(0x00FF0000);
    h.green = MakeChannel(0x0000FF00);
    h.blue = MakeChannel(0x000000FF);
    if (infoSize >= 56) h.alpha = MakeChannel(U32(info + 52));
  }
  return h.dataOffset < b.size && StreamHoldsPicture(b, h);
}

void PutIndex(const Header& h, uint8_t* row, int32_t x, unsigned index) {
  std::memcpy(row + 3 * x, &h.palette[(index & ((1u << h.bits) - 1)) * 3], 3);
}

bool DecodeRle(Bytes b, const Header& h, RowOutput& out, const DecodeOptions& options) {
  const uint8_t* p = b.data + h.dataOffset;
  const uint8_t* end = b.data + b.size;
  // x stops at the row's end: pixels a run or a delta puts beyond it are
  // dropped, so it never grows past the width. row counts from the bottom
  // and stays below the height.
  int64_t x = 0, row = 0;
  // The output row being written, opened at its first pixel.
  int32_t open = -1;
  uint8_t* pixels = nullptr;
  auto put = [&](unsigned index) {
    if (x >= h.width) return;
    const auto y = static_cast<int32_t>(h.height - 1 - row);
    if (y != open) {
      if (open >= 0) out.Done(open);
      pixels = out.Row(y);
      open = y;
    }
    PutIndex(h, pixels, static_cast<int32_t>(x++), index);
  };
  auto finish = [&] {
    if (open >= 0) out.Done(open);
    return true;
  };
  while (p + 2 <= end) {
    unsigned count = p[0], value = p[1];
    p += 2;
    if (count) {
      for (unsigned i = 0; i < count && x < h.width; ++i)
        put(h.bits == 8 ? value : (i & 1) ? value & 0x0F : value >> 4);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      if (++row >= h.height) return finish();
      if ((row & 63) == 0 && options.Cancelled()) return false;
    } else if (value == 1) {  // end of picture
      return finish();
    } else if (value == 2) {  // delta
      if (p + 2 > end) return false;
      x = std::min<int64_t>(x + p[0], h.width);
      row += p[1];
      p += 2;
      if (row >= h.height) return finish();
    } else {  // a literal run, padded to 16 bits
      size_t bytes = h.bits == 8 ? value : (value + 1) / 2;
      if (static_cast<size_t>(end - p) < bytes) return false;
      for (unsigned i = 0; i < value && x < h.width; ++i)
        put(h.bits == 8 ? p[i] : (i & 1) ? p[i / 2] & 0x0F : p[i / 2] >> 4);
      p += bytes + (bytes & 1);
    }
  }
  return false;  // ran out of data before the end marker
}

bool DecodeRows(Bytes b, const Header& h, RowOutput& rows, const DecodeOptions& options) {
  const size_t stride = RowBytes(h);
  for (int32_t y = 0; y < h.height; ++y) {
    if ((y & 255) == 0 && options.Cancelled()) return false;
    const uint8_t* in = b.data + h.dataOffset + stride * y;
    int32_t outY = h.topDown ? y : h.height - 1 - y;
    uint8_t* out = rows.Row(outY);
    uint8_t* mask = rows.MaskRow(outY);
    switch (h.bits) {
      case 1:
      case 4:
      case 8:
        for (int32_t x = 0; x < h.width; ++x) {
          size_t bit = static_cast<size_t>(x) * h.bits;
          unsigned index = (in[bit / 8] >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
          PutIndex(h, out, x, index);
        }
        break;
      case 24:
        std::memcpy(out, in, static_cast<size_t>(h.width) * 3);
        break;
      default:
        for (int32_t x = 0; x < h.width; ++x) {
          uint32_t pixel = h.bits == 16 ? U16(in + 2 * x) : U32(in + 4 * x);
          out[3 * x] = h.blue.Get(pixel);
          out[3 * x + 1] = h.green.Get(pixel);
          out[3 * x + 2] = h.red.Get(pixel);
          if (mask) mask[x] = h.alpha.Get(pixel);
        }
    }
    rows.Done(outY);
  }
  return true;
}

}  // namespace

bool DecodeBmp(Bytes bytes, const DecodeOptions& options, Picture& picture) {
  Header h;
  if (!ReadHeader(bytes, h)) return false;
  picture.width = h.width;
  picture.height = h.height;
  if (options.headerOnly) return true;
  RowOutput rows;
  if (!rows.Start(h.width, h.height, options.keepAlpha && h.alpha.Present(), options)) return false;
  bool ok = h.compression == kRle8 || h.compression == kRle4 ? DecodeRle(bytes, h, rows, options)
                                                              : DecodeRows(bytes, h, rows, options);
  if (!ok) return false;
  auto layer = rows.Finish();
  if (!layer) return false;
  picture.layers.push_back(std::move(layer));
  return true;
}

}  // namespace lumo

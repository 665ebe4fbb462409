// Layered PSD files, read by hand: 8-bit RGB, raw or PackBits channels, and
// zip (with or without row prediction) for the layers' channels. Layers come
// bottom first, as the file stores them, each with its transparency as the
// mask; the merged image is the file's composite.
#include <algorithm>
#include <cstring>

#include "codecs/Codec.h"
#include "platform/Zlib.h"

namespace lumo {
namespace {

// A cursor over the bytes that refuses to step past the end.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Skip(uint64_t n) {
    if (n > size_ - pos_) return Fail();
    pos_ += static_cast<size_t>(n);
    return true;
  }
  bool U8(uint32_t& v) { return Big(1, v); }
  bool U16(uint32_t& v) { return Big(2, v); }
  bool U32(uint32_t& v) { return Big(4, v); }
  bool I16(int32_t& v) {
    uint32_t u;
    if (!Big(2, u)) return false;
    v = static_cast<int16_t>(u);
    return true;
  }
  bool I32(int32_t& v) {
    uint32_t u;
    if (!Big(4, u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  }
  const uint8_t* Here() const { return data_ + pos_; }
  size_t Left() const { return size_ - pos_; }
  size_t Position() const { return pos_; }
  bool Seek(size_t pos) {
    if (pos > size_) return Fail();
    pos_ = pos;
    return true;
  }

 private:
  bool Fail() {
    pos_ = size_;
    return false;
  }
  bool Big(int n, uint32_t& v) {
    if (static_cast<size_t>(n) > size_ - pos_) return Fail();
    v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | data_[pos_ + i];
    pos_ += n;
    return true;
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// PackBits into exactly `out.size()` bytes; false when the data runs short
// or would overflow the row.
bool UnpackBits(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
  size_t i = 0, o = 0;
  while (o < outSize) {
    if (i >= inSize) return false;
    int n = static_cast<int8_t>(in[i++]);
    if (n >= 0) {
      size_t count = static_cast<size_t>(n) + 1;
      if (count > inSize - i || count > outSize - o) return false;
      std::memcpy(out + o, in + i, count);
      i += count;
      o += count;
    } else if (n != -128) {
      size_t count = static_cast<size_t>(1 - n);
      if (i >= inSize || count > outSize - o) return false;
      std::memset(out + o, in[i++], count);
      o += count;
    }
  }
  return true;
}

// Exactly `size` bytes inflated from zlib data; false when the data is
// damaged or runs short.
bool Inflate(const uint8_t* in, size_t inSize, uint8_t* out, size_t size) {
  const zx::ZlibLibrary* zlib = zx::Zlib();
  z_stream z{};
  if (!zlib || zlib->inflateInit_(&z, ZLIB_VERSION, static_cast<int>(sizeof z)) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.next_out = out;
  int result = Z_OK;
  // zlib counts in 32 bits: feed and drain in steps.
  while (result == Z_OK && z.total_out < size) {
    const size_t inLeft = inSize - (z.next_in - in), outLeft = size - z.total_out;
    z.avail_in = static_cast<uInt>(std::min<size_t>(inLeft, 1u << 30));
    z.avail_out = static_cast<uInt>(std::min<size_t>(outLeft, 1u << 30));
    if (z.avail_in == 0) break;
    result = zlib->inflate(&z, Z_NO_FLUSH);
  }
  const bool whole = z.total_out == size && (result == Z_OK || result == Z_STREAM_END);
  zlib->inflateEnd(&z);
  return whole;
}

// One channel's plane of width × height: raw, PackBits with the row byte
// counts given (`rowCounts` points into the file), or zip over the
// channel's `packed` bytes, with each row's bytes stored as differences
// (compression 3).
bool ReadPlane(Reader& r, uint32_t compression, const uint8_t* rowCounts, size_t packed, int32_t width,
               int32_t height, uint8_t* plane) {
  size_t rowBytes = static_cast<size_t>(width);
  if (compression == 0) {
    if (static_cast<uint64_t>(rowBytes) * height > r.Left()) return false;
    std::memcpy(plane, r.Here(), rowBytes * height);
    return r.Skip(rowBytes * height);
  }
  if (compression == 2 || compression == 3) {
    if (packed > r.Left() || !Inflate(r.Here(), packed, plane, rowBytes * height)) return false;
    if (compression == 3)
      for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = plane + rowBytes * y;
        for (size_t x = 1; x < rowBytes; ++x) row[x] = static_cast<uint8_t>(row[x] + row[x - 1]);
      }
    return r.Skip(packed);
  }
  if (compression != 1) return false;
  for (int32_t y = 0; y < height; ++y) {
    uint32_t count = static_cast<uint32_t>(rowCounts[2 * y] << 8 | rowCounts[2 * y + 1]);
    if (count > r.Left()) return false;
    if (!UnpackBits(r.Here(), count, plane + rowBytes * y, rowBytes)) return false;
    r.Skip(count);
  }
  return true;
}

// The fewest bytes a plane of width × height takes after its compression
// word (and, for PackBits, after its row counts): a run gives at most 128
// bytes, deflate kMaxDeflateRatio. Unknown compressions can hold nothing.
uint64_t MinPlaneBytes(uint32_t compression, int64_t width, int64_t height) {
  if (compression == 0) return static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (compression == 1) return static_cast<uint64_t>(height) * 2 * static_cast<uint64_t>((width + 127) / 128);
  if (compression == 2 || compression == 3)
    return (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) + kMaxDeflateRatio - 1) / kMaxDeflateRatio;
  return UINT64_MAX;
}

struct ChannelInfo {
  int32_t id = 0;
  uint32_t length = 0;
};

struct LayerRecord {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<ChannelInfo> channels;
  int32_t maskTop = 0, maskLeft = 0, maskBottom = 0, maskRight = 0;
};

// Fills a colour layer (and mask) from planar channels: 0 red, 1 green,
// 2 blue, -1 transparency.
void Interleave(const std::vector<uint8_t>* planes[4], Layer& layer) {
  const int32_t w = layer.Width(), h = layer.Height();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* out = layer.Row(y);
    size_t base = static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      out[3 * x] = planes[2] ? (*planes[2])[base + x] : 0;
      out[3 * x + 1] = planes[1] ? (*planes[1])[base + x] : 0;
      out[3 * x + 2] = planes[0] ? (*planes[0])[base + x] : 0;
    }
    if (layer.mask && planes[3]) std::memcpy(layer.mask->Row(y), planes[3]->data() + base, static_cast<size_t>(w));
  }
}

bool ReadLayers(Reader& r, const DecodeOptions& options, Picture& picture) {
  uint32_t sectionLength = 0, infoLength = 0;
  if (!r.U32(sectionLength)) return false;
  size_t sectionEnd = r.Position() + sectionLength;
  if (sectionLength > r.Left() + 0u || !r.U32(infoLength)) return false;
  if (infoLength == 0) return true;
  if (infoLength > r.Left()) return false;
  int32_t count = 0;
  if (!r.I16(count)) return false;
  if (count < 0) count = -count;
  std::vector<LayerRecord> records(static_cast<size_t>(count));
  for (auto& rec : records) {
    uint32_t channels = 0;
    if (!r.I32(rec.top) || !r.I32(rec.left) || !r.I32(rec.bottom) || !r.I32(rec.right) || !r.U16(channels))
      return false;
    if (channels > 56) return false;
    rec.channels.resize(channels);
    for (auto& c : rec.channels)
      if (!r.I16(c.id) || !r.U32(c.length)) return false;
    uint32_t signature = 0, extra = 0;
    if (!r.U32(signature) || signature != 0x3842494D /* 8BIM */ || !r.Skip(8) || !r.U32(extra)) return false;
    size_t extraEnd = r.Position() + extra;
    if (extra > r.Left()) return false;
    uint32_t maskLength = 0;
    if (!r.U32(maskLength)) return false;
    if (maskLength >= 16) {
      r.I32(rec.maskTop), r.I32(rec.maskLeft), r.I32(rec.maskBottom), r.I32(rec.maskRight);
    }
    if (!r.Seek(extraEnd)) return false;
  }
  for (auto& rec : records) {
    int64_t w = int64_t{rec.right} - rec.left, h = int64_t{rec.bottom} - rec.top;
    if (w < 0 || h < 0) return false;
    // Empty layers (groups, adjustments) carry no pixels; one too large to
    // read fails the file rather than leaving a layer out.
    const bool usable = w > 0 && h > 0;
    if (usable && !SizeAllowed(w, h)) return false;
    std::vector<uint8_t> planeData[4];
    const std::vector<uint8_t>* planes[4] = {};
    for (auto& c : rec.channels) {
      size_t start = r.Position();
      if (c.length > r.Left()) return false;
      size_t channelEnd = start + c.length;
      int64_t cw = w, ch = h;
      if (c.id == -2 || c.id == -3) {
        cw = int64_t{rec.maskRight} - rec.maskLeft;
        ch = int64_t{rec.maskBottom} - rec.maskTop;
      }
      int slot = c.id >= 0 && c.id <= 2 ? c.id : c.id == -1 ? 3 : -1;
      if (slot >= 0 && usable && cw > 0 && ch > 0) {
        // A pixel channel whose length cannot hold the layer fails the file
        // before its plane is made.
        uint32_t compression = 0;
        if (c.length < 2 || !r.U16(compression)) return false;
        const uint8_t* counts = r.Here();
        const uint64_t table = compression == 1 ? static_cast<uint64_t>(ch) * 2 : 0;
        const uint64_t need = MinPlaneBytes(compression, w, h);
        if (need == UINT64_MAX || table + need > c.length - 2) return false;
        r.Skip(table);
        auto& plane = planeData[slot];
        plane.assign(static_cast<size_t>(w * h), 0);
        if (!ReadPlane(r, compression, counts, c.length - 2, static_cast<int32_t>(w), static_cast<int32_t>(h),
                       plane.data()))
          return false;
        planes[slot] = &plane;
      }
      if (!r.Seek(channelEnd)) return false;
      if (options.Cancelled()) return false;
    }
    // A layer none of whose channels holds pixels has nothing to show: made,
    // it would only be blank memory of whatever size the record claims.
    if (!usable || (!planes[0] && !planes[1] && !planes[2] && !planes[3])) continue;
    auto layer = MakeColourLayer(static_cast<int32_t>(w), static_cast<int32_t>(h), planes[3] && options.keepAlpha);
    if (!layer) return false;
    layer->rect = {rec.left, rec.top, rec.right, rec.bottom};
    if (layer->mask) layer->mask->rect = layer->rect;
    Interleave(planes, *layer);
    picture.layers.push_back(std::move(layer));
  }
  return r.Seek(sectionEnd);
}

// The composite, row by row into the output: the planes follow each other in
// the file, so each plane keeps its own cursor.
bool ReadMerged(Reader& r, uint32_t channels, const DecodeOptions& options, Picture& picture) {
  uint32_t compression = 0;
  if (!r.U16(compression)) return false;
  const int32_t w = picture.width, h = picture.height;
  const uint8_t* counts = r.Here();
  if (compression == 1) {
    if (static_cast<uint64_t>(h) * 2 * channels > r.Left()) return false;
    r.Skip(static_cast<uint64_t>(h) * 2 * channels);
  }
  const bool alpha = channels >= 4 && options.keepAlpha;
  const uint32_t planes = alpha ? 4 : 3;
  // The planes read must fit in what is left, before anything of the
  // picture's size is made.
  const uint64_t need = MinPlaneBytes(compression, w, h);
  if (compression > 1 || need * planes > r.Left()) return false;
  const size_t rowBytes = static_cast<size_t>(w);
  auto count = [&](uint32_t c, int32_t y) {
    const uint8_t* p = counts + (static_cast<size_t>(c) * h + static_cast<size_t>(y)) * 2;
    return static_cast<uint64_t>(p[0] << 8 | p[1]);
  };
  // Where each plane's next row starts, from the data's start.
  uint64_t cursor[4] = {};
  for (uint32_t c = 1; c < planes; ++c) {
    cursor[c] = cursor[c - 1] + rowBytes * static_cast<uint64_t>(h);
    if (compression == 1) {
      cursor[c] = cursor[c - 1];
      for (int32_t y = 0; y < h; ++y) cursor[c] += count(c - 1, y);
    }
  }
  RowOutput output;
  if (!output.Start(w, h, alpha, options)) return false;
  std::vector<uint8_t> rows(rowBytes * planes);
  for (int32_t y = 0; y < h; ++y) {
    if ((y & 63) == 0 && options.Cancelled()) return false;
    const uint8_t* plane[4] = {};
    for (uint32_t c = 0; c < planes; ++c) {
      const uint64_t length = compression == 1 ? count(c, y) : rowBytes;
      if (cursor[c] > r.Left() || length > r.Left() - cursor[c]) return false;
      const uint8_t* in = r.Here() + cursor[c];
      cursor[c] += length;
      if (compression == 0) {
        plane[c] = in;
      } else {
        uint8_t* out = rows.data() + rowBytes * c;
        if (!UnpackBits(in, static_cast<size_t>(length), out, rowBytes)) return false;
        plane[c] = out;
      }
    }
    uint8_t* colour = output.Row(y);
    for (int32_t x = 0; x < w; ++x) {
      colour[3 * x] = plane[2][x];
      colour[3 * x + 1] = plane[1][x];
      colour[3 * x + 2] = plane[0][x];
    }
    if (uint8_t* mask = output.MaskRow(y)) std::memcpy(mask, plane[3], rowBytes);
    output.Done(y);
  }
  auto layer = output.Finish();
  if (!layer) return false;
  picture.layers.push_back(std::move(layer));
  return true;
}

}  // namespace

bool DecodePsd(Bytes bytes, const DecodeOptions& options, Picture& picture) {
  Reader r(bytes.data, bytes.size);
  uint32_t signature = 0, version = 0, channels = 0, height = 0, width = 0, depth = 0, mode = 0, length = 0;
  if (!r.U32(signature) || signature != 0x38425053 /* 8BPS */ || !r.U16(version) || version != 1 || !r.Skip(6) ||
      !r.U16(channels) || !r.U32(height) || !r.U32(width) || !r.U16(depth) || !r.U16(mode))
    return false;
  if (channels < 3 || channels > 56 || depth != 8 || mode != 3 || !SizeAllowed(width, height)) return false;
  picture.width = static_cast<int32_t>(width);
  picture.height = static_cast<int32_t>(height);
  if (options.headerOnly) return true;
  // Colour-mode data and image resources are not needed.
  if (!r.U32(length) || !r.Skip(length) || !r.U32(length) || !r.Skip(length)) return false;
  if (options.allLayers) {
    if (!ReadLayers(r, options, picture)) return false;
    if (!picture.layers.empty()) return true;
    // A file without layers: its composite is its only layer.
  } else {
    if (!r.U32(length) || !r.Skip(length)) return false;
  }
  return ReadMerged(r, channels, options, picture);
}

}  // namespace lumo

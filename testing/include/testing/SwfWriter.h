// Small SWF movies written by tests: a stage, shapes of straight and curved
// edges with solid and bitmap fills and line styles, lossless bitmaps, place
// tags and raw tags; plain or zlib-compressed. Coordinates are twips (1/20
// pixel).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zx::testing {

class SwfBits {
 public:
  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc_ = static_cast<uint8_t>(acc_ << 1 | ((value >> i) & 1));
      if (++used_ == 8) bytes_ += static_cast<char>(acc_), acc_ = 0, used_ = 0;
    }
  }
  void PutSigned(int32_t value, int count) { Put(static_cast<uint32_t>(value) & ((count == 32) ? ~0u : ((1u << count) - 1)), count); }
  std::string Finish() {
    if (used_) bytes_ += static_cast<char>(acc_ << (8 - used_)), acc_ = 0, used_ = 0;
    std::string out;
    out.swap(bytes_);
    return out;
  }
  // Fields of `n` bits hold any of these signed values.
  static int BitsFor(std::initializer_list<int32_t> values) {
    int n = 1;
    for (int32_t v : values)
      while (v < -(1 << (n - 1)) || v >= (1 << (n - 1))) ++n;
    return n;
  }

 private:
  std::string bytes_;
  uint8_t acc_ = 0;
  int used_ = 0;
};

inline std::string SwfU16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
inline std::string SwfU32(uint32_t v) { return SwfU16(v & 0xFFFF) + SwfU16(v >> 16); }

inline std::string SwfRect(int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax) {
  SwfBits bits;
  const int n = SwfBits::BitsFor({xMin, xMax, yMin, yMax});
  bits.Put(static_cast<uint32_t>(n), 5);
  for (int32_t v : {xMin, xMax, yMin, yMax}) bits.PutSigned(v, n);
  return bits.Finish();
}

struct SwfColour {
  uint8_t r, g, b, a = 255;
};

// A matrix record: scale (16.16 fixed) and translation in twips.
inline std::string SwfMatrix(double sx, double sy, int32_t tx, int32_t ty) {
  SwfBits bits;
  const int32_t a = static_cast<int32_t>(sx * 65536), d = static_cast<int32_t>(sy * 65536);
  bits.Put(1, 1);
  const int ns = SwfBits::BitsFor({a, d});
  bits.Put(static_cast<uint32_t>(ns), 5);
  bits.PutSigned(a, ns);
  bits.PutSigned(d, ns);
  bits.Put(0, 1);
  const int nt = SwfBits::BitsFor({tx, ty});
  bits.Put(static_cast<uint32_t>(nt), 5);
  bits.PutSigned(tx, nt);
  bits.PutSigned(ty, nt);
  return bits.Finish();
}

// A bitmap fill: the bitmap's id, the fill type (0x40 repeating, 0x41
// clipped, 0x42 and 0x43 the same unsmoothed) and the matrix from bitmap
// pixels to twips.
struct SwfBitmapFill {
  uint16_t bitmap;
  uint8_t type = 0x43;
  double sx = 20, sy = 20;
  int32_t tx = 0, ty = 0;
};

// One shape: its styles and its path. The path's edges carry the style
// selection that was last set. Bitmap fills are numbered after the solid ones.
struct SwfShape {
  uint16_t id = 1;
  uint16_t code = 32;  // 2, 22 or 32
  std::vector<SwfColour> fills;
  std::vector<SwfBitmapFill> bitmapFills;
  std::vector<std::pair<uint16_t, SwfColour>> lines;  // width in twips, colour
  struct Step {
    enum Kind { kMove, kLine, kCurve, kStyle } kind;
    int32_t a = 0, b = 0, c = 0, d = 0;  // move: x, y; line: dx, dy; curve: control dx, dy, anchor dx, dy;
                                         // style: fill0, fill1, line
  };
  std::vector<Step> steps;

  SwfShape& Move(int32_t x, int32_t y) { return steps.push_back({Step::kMove, x, y}), *this; }
  SwfShape& Line(int32_t dx, int32_t dy) { return steps.push_back({Step::kLine, dx, dy}), *this; }
  SwfShape& Curve(int32_t cdx, int32_t cdy, int32_t adx, int32_t ady) {
    return steps.push_back({Step::kCurve, cdx, cdy, adx, ady}), *this;
  }
  SwfShape& Style(int32_t fill0, int32_t fill1, int32_t line) {
    return steps.push_back({Step::kStyle, fill0, fill1, line}), *this;
  }
  // A closed rectangle drawn clockwise with fill 1 on its right and line 1.
  SwfShape& Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Style(0, fills.empty() && bitmapFills.empty() ? 0 : 1, lines.empty() ? 0 : 1);
    return Move(x0, y0).Line(x1 - x0, 0).Line(0, y1 - y0).Line(x0 - x1, 0).Line(0, y0 - y1);
  }

  std::string Data() const {
    const bool rgba = code == 32;
    std::string out = SwfU16(id);
    // Hostile shapes may wander past 32 bits; their bounds are cut there.
    int64_t xMin = 0, xMax = 0, yMin = 0, yMax = 0, x = 0, y = 0;
    for (const auto& s : steps) {
      if (s.kind == Step::kMove) x = s.a, y = s.b;
      if (s.kind == Step::kLine) x += s.a, y += s.b;
      if (s.kind == Step::kCurve) x += int64_t{s.a} + s.c, y += int64_t{s.b} + s.d;
      xMin = std::min(xMin, x), xMax = std::max(xMax, x), yMin = std::min(yMin, y), yMax = std::max(yMax, y);
    }
    auto cut = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -(int64_t{1} << 30), (int64_t{1} << 30) - 1)); };
    out += SwfRect(cut(xMin), cut(xMax), cut(yMin), cut(yMax));
    const size_t fillCount = fills.size() + bitmapFills.size();
    out += static_cast<char>(fillCount);
    for (const auto& c : fills) {
      out += '\0';
      out += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
      if (rgba) out += static_cast<char>(c.a);
    }
    for (const auto& f : bitmapFills) {
      out += static_cast<char>(f.type);
      out += SwfU16(f.bitmap);
      out += SwfMatrix(f.sx, f.sy, f.tx, f.ty);
    }
    out += static_cast<char>(lines.size());
    for (const auto& [width, c] : lines) {
      out += SwfU16(width);
      out += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
      if (rgba) out += static_cast<char>(c.a);
    }
    const int fillBits = SwfBits::BitsFor({static_cast<int32_t>(fillCount)}),
              lineBits = SwfBits::BitsFor({static_cast<int32_t>(lines.size())});
    SwfBits bits;
    bits.Put(static_cast<uint32_t>(fillBits), 4);
    bits.Put(static_cast<uint32_t>(lineBits), 4);
    for (const auto& s : steps) {
      switch (s.kind) {
        case Step::kMove: {
          bits.Put(0, 1);
          bits.Put(0x01, 5);
          const int n = SwfBits::BitsFor({s.a, s.b});
          bits.Put(static_cast<uint32_t>(n), 5);
          bits.PutSigned(s.a, n);
          bits.PutSigned(s.b, n);
          break;
        }
        case Step::kStyle:
          bits.Put(0, 1);
          bits.Put(0x02 | 0x04 | 0x08, 5);
          bits.Put(static_cast<uint32_t>(s.a), fillBits);
          bits.Put(static_cast<uint32_t>(s.b), fillBits);
          bits.Put(static_cast<uint32_t>(s.c), lineBits);
          break;
        case Step::kLine: {
          const int n = std::max(2, SwfBits::BitsFor({s.a, s.b}));
          bits.Put(1, 1), bits.Put(1, 1);
          bits.Put(static_cast<uint32_t>(n - 2), 4);
          bits.Put(1, 1);  // general line
          bits.PutSigned(s.a, n);
          bits.PutSigned(s.b, n);
          break;
        }
        case Step::kCurve: {
          const int n = std::max(2, SwfBits::BitsFor({s.a, s.b, s.c, s.d}));
          bits.Put(1, 1), bits.Put(0, 1);
          bits.Put(static_cast<uint32_t>(n - 2), 4);
          for (int32_t v : {s.a, s.b, s.c, s.d}) bits.PutSigned(v, n);
          break;
        }
      }
    }
    bits.Put(0, 6);  // end of shape
    return out + bits.Finish();
  }
};

class SwfWriter {
 public:
  // Stage size in pixels.
  SwfWriter(int width, int height, int frames = 1) : width_(width), height_(height), frames_(frames) {}

  SwfWriter& Tag(uint16_t code, const std::string& data, bool longHeader = false) {
    if (data.size() < 0x3F && !longHeader) {
      tags_ += SwfU16(static_cast<uint32_t>(code << 6 | data.size()));
    } else {
      tags_ += SwfU16(static_cast<uint32_t>(code << 6 | 0x3F));
      tags_ += SwfU32(static_cast<uint32_t>(data.size()));
    }
    tags_ += data;
    return *this;
  }
  SwfWriter& Background(uint8_t r, uint8_t g, uint8_t b) {
    return Tag(9, std::string{static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)});
  }
  SwfWriter& Define(const SwfShape& shape) { return Tag(shape.code, shape.Data(), true); }
  // A 32-bit lossless bitmap (DefineBitsLossless2, premultiplied ARGB) of
  // rows top first, each pixel 0xAARRGGBB.
  SwfWriter& Bitmap(uint16_t id, int width, int height, const std::vector<uint32_t>& argb) {
    std::string raw;
    for (uint32_t p : argb)
      raw += {static_cast<char>(p >> 24), static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
    uLongf packedSize = compressBound(raw.size());
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    packed.resize(packedSize);
    return Tag(36, SwfU16(id) + '\x05' + SwfU16(static_cast<uint32_t>(width)) + SwfU16(static_cast<uint32_t>(height)) + packed,
               true);
  }
  // PlaceObject2 with a character and a translation in twips.
  SwfWriter& Place(uint16_t id, uint16_t depth, int32_t tx = 0, int32_t ty = 0) {
    std::string data{static_cast<char>(0x06)};
    data += SwfU16(depth) + SwfU16(id);
    SwfBits bits;
    bits.Put(0, 1), bits.Put(0, 1);
    const int n = SwfBits::BitsFor({tx, ty});
    bits.Put(static_cast<uint32_t>(n), 5);
    bits.PutSigned(tx, n);
    bits.PutSigned(ty, n);
    return Tag(26, data + bits.Finish());
  }
  SwfWriter& ShowFrame() { return Tag(1, ""); }

  std::string Bytes(bool compressed = false) const {
    std::string body = SwfRect(0, width_ * 20, 0, height_ * 20) + SwfU16(24 << 8) + SwfU16(static_cast<uint32_t>(frames_)) +
                       tags_ + SwfU16(0);
    const uint32_t length = static_cast<uint32_t>(8 + body.size());
    std::string head = compressed ? "CWS" : "FWS";
    head += '\x0A';
    head += SwfU32(length);
    if (!compressed) return head + body;
    uLongf packedSize = compressBound(body.size());
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(body.data()),
             body.size());
    packed.resize(packedSize);
    return head + packed;
  }

 private:
  int width_, height_, frames_;
  std::string tags_;
};

}  // namespace zx::testing

// Small pictures written by the tests: quadrant pictures, photo-like
// gradients with grain, and the bad files a folder can hold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/lumo/Lumo.h"
#include "util/Pz4ImgFunc.h"

namespace viewpage::test {

struct Bgr {
  uint8_t b, g, r;
};
inline constexpr Bgr kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0}, kWhite{255, 255, 255};

// 24-bit rows, top first, padded to four bytes.
struct Rows {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;
  int Stride() const { return ((width * 24 + 31) / 32) * 4; }
  uint8_t* At(int x, int y) { return bytes.data() + static_cast<size_t>(y) * Stride() + x * 3; }
};

// Top-left red, top-right green, bottom-left blue, bottom-right white.
inline Rows Quadrants(int width, int height) {
  Rows r{width, height, {}};
  r.bytes.assign(static_cast<size_t>(r.Stride()) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Bgr c = y < height / 2 ? (x < width / 2 ? kRed : kGreen) : (x < width / 2 ? kBlue : kWhite);
      uint8_t* p = r.At(x, y);
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
  return r;
}

// Smooth colour gradients with a little grain, as photographs have.
inline Rows PhotoLike(int width, int height, uint32_t seed) {
  Rows r{width, height, {}};
  r.bytes.assign(static_cast<size_t>(r.Stride()) * height, 0);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> grain(-6, 6);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = r.At(x, y);
      const int v[3] = {40 + 160 * x / width, 30 + 180 * y / height, 200 - 150 * (x + y) / (width + height)};
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(v[c] + grain(random), 0, 255));
    }
  return r;
}

inline bool Save(Rows rows, const std::filesystem::path& file, int format) {
  return CPz4ImgFunc::SaveDibData2File(rows.bytes.data(), rows.width, rows.height, zx::FromPath(file).c_str(), format,
                                       24) != 0;
}

inline std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Puts an EXIF block holding only the orientation right after the JPEG's
// start marker.
inline void AddOrientation(const std::filesystem::path& jpeg, int orientation) {
  std::string bytes = ReadAll(jpeg);
  std::string tiff("II*\0\x08\0\0\0", 8);
  tiff += std::string("\x01\0", 2);                                  // one entry
  tiff += std::string("\x12\x01\x03\0\x01\0\0\0", 8);                // orientation, SHORT, 1
  tiff += static_cast<char>(orientation);
  tiff += std::string("\0\0\0", 3);
  tiff += std::string("\0\0\0\0", 4);                                // no next IFD
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const size_t length = body.size() + 2;
  std::string segment = "\xFF\xE1";
  segment += static_cast<char>(length >> 8);
  segment += static_cast<char>(length & 0xFF);
  segment += body;
  bytes.insert(2, segment);
  WriteAll(jpeg, bytes);
}

// A PNG header that claims width x height, followed by nothing usable.
inline std::string PngClaiming(uint32_t width, uint32_t height) {
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  s += std::string("\x08\x02\0\0\0", 5);
  s += std::string("\0\0\0\0", 4);  // CRC left wrong on purpose
  s += std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  return s;
}

}  // namespace viewpage::test

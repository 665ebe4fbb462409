// An RGB PNG writer for pictures that tests draw for a person to look at:
// stored (uncompressed) deflate blocks, no library needed.
#ifndef FACEFEATURES_TESTS_TESTPNG_H
#define FACEFEATURES_TESTS_TESTPNG_H

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// rgb: w x h pixels of three bytes.
inline void WritePng(const std::string& path, int32_t w, int32_t h, const std::vector<unsigned char>& rgb) {
  auto crc = [](const std::string& s) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
      c ^= b;
      // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
      // applied without a branch.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto be = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // The length counts the body alone, while the checksum covers type and body.
  auto chunk = [&](const std::string& type, const std::string& body) {
    return be(static_cast<uint32_t>(body.size())) + type + body + be(crc(type + body));
  };
  std::string raw;
  for (int32_t y = 0; y < h; ++y) {
    // Each row starts with its filter byte; 0 means the pixels are stored unchanged.
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(rgb.data()) + static_cast<size_t>(y) * w * 3, static_cast<size_t>(w) * 3);
  }
  std::string z = "\x78\x01";
  // Adler-32 runs over the uncompressed rows, filter bytes included, not over the deflate blocks.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block has a 16-bit length, so a 640 x 640 picture, 1229440 bytes with filter bytes,
  // takes 19 blocks.
  for (size_t pos = 0; pos < raw.size(); pos += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - pos);
    // The first byte is 1 on the last block only. The length and its complement follow, low byte
    // first, unlike PNG's own big-endian numbers.
    z += static_cast<char>(pos + n == raw.size());
    z += static_cast<char>(n & 255);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 255);
    z += static_cast<char>((~n >> 8) & 255);
    z.append(raw, pos, n);
  }
  z += be((b << 16) | a);
  // The explicit length of 5 keeps the zero bytes, at which a plain C string would end.
  std::string ihdr = be(static_cast<uint32_t>(w)) + be(static_cast<uint32_t>(h)) + std::string("\x08\x02\x00\x00\x00", 5);
  std::ofstream out(path, std::ios::binary);
  out << "\x89PNG\r\n\x1a\n" << chunk("IHDR", ihdr) << chunk("IDAT", z) << chunk("IEND", "");
}

#endif

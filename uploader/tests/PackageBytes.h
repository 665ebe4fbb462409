// Deterministic package bytes shared by the test packers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace upload_test {

inline std::string PackageBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 16);
  }
  return bytes;
}

}  // namespace upload_test

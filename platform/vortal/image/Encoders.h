// Picture files made from straight ARGB rows (top row first), for handing a
// picture to other programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zx::vortal::detail {

// PNG with its alpha; empty on failure.
std::string EncodePng(int width, int height, const std::vector<uint32_t>& argb);
// A BMP file, 24 bits, bottom-up: what every reader takes. Alpha is dropped.
std::string EncodeBmp(int width, int height, const std::vector<uint32_t>& argb);

}  // namespace zx::vortal::detail

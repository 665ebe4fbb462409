// Stumps over random rectangles of a patch_w x patch_h patch, with random
// bins: no table is flat, so every classifier scores the windows it is
// given. For the search tests and the landmark benchmark, which write them
// over the shipped block's tables.
#ifndef FACEFEATURES_TESTS_SYNTHETIC_STUMPS_H
#define FACEFEATURES_TESTS_SYNTHETIC_STUMPS_H

#include <stdint.h>

#include <cstring>
#include <random>
#include <vector>

namespace fcx_synthetic {

// count stumps into the block's shape, threshold-pair and bin tables.
inline void Stumps(std::vector<unsigned char>& b, std::mt19937& random, size_t shapes, size_t pairs, size_t bins,
                   size_t count, int patch_w, int patch_h) {
  for (size_t k = 0; k < count; ++k) {
    const int w = 2 + 2 * static_cast<int>(random() % static_cast<unsigned>(patch_w / 2));
    const int h = 2 + 2 * static_cast<int>(random() % static_cast<unsigned>(patch_h / 2));
    const unsigned char shape[5] = {static_cast<unsigned char>(1 + random() % 4),
                                    static_cast<unsigned char>(random() % static_cast<unsigned>(patch_w - w + 1)),
                                    static_cast<unsigned char>(random() % static_cast<unsigned>(patch_h - h + 1)),
                                    static_cast<unsigned char>(w), static_cast<unsigned char>(h)};
    std::memcpy(&b[shapes + 5 * k], shape, 5);
    const float range[2] = {-20.0f, 20.0f};
    std::memcpy(&b[pairs + 8 * k], range, 8);
    for (int bin = 0; bin < 32; ++bin) {
      const auto v = static_cast<int16_t>(static_cast<int>(random() % 101) - 50);
      std::memcpy(&b[bins + 64 * k + 2 * static_cast<size_t>(bin)], &v, 2);
    }
  }
}

}  // namespace fcx_synthetic

#endif  // FACEFEATURES_TESTS_SYNTHETIC_STUMPS_H

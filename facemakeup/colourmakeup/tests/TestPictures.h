// Pictures and landmarks the family's tests build for themselves.
#ifndef COLOURMAKEUP_TESTS_TESTPICTURES_H
#define COLOURMAKEUP_TESTS_TESTPICTURES_H

#include <cstdint>
#include <vector>

#include "colourmakeup/ZfmHandle.h"

namespace zfmtest {

// A YUYV picture owned by the test, with the descriptor the engine passes
// (format index 2).
struct Yuyv {
  int32_t w, h;
  std::vector<uint8_t> bytes;
  LiImage img{};
  Yuyv(int32_t w_, int32_t h_, uint8_t y = 128, uint8_t u = 128, uint8_t v = 128) : w(w_), h(h_), bytes(size_t(w_) * 2 * h_) {
    for (size_t i = 0; i < bytes.size(); i += 4) {
      bytes[i] = y;
      bytes[i + 1] = u;
      bytes[i + 2] = y;
      bytes[i + 3] = v;
    }
    Reset();
  }
  // The descriptor as the caller passes it again (format index, not code).
  LiImage& Reset() {
    img = LiImage{};
    img.width = w;
    img.height = h;
    img.format = 2;
    img.pitch = 2 * w;
    img.data = reinterpret_cast<intptr_t>(bytes.data());
    return img;
  }
  LiImage Coded() const {
    LiImage c{};
    c.width = w;
    c.height = h;
    c.format = LI_YUYV;
    c.pitch = 2 * w;
    c.data = reinterpret_cast<intptr_t>(bytes.data());
    return c;
  }
};

inline std::vector<fcx_point> Landmarks95(fcx_point fill = {0, 0}) { return std::vector<fcx_point>(95, fill); }

}  // namespace zfmtest

#endif

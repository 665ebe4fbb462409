// The photograph of the family's tests as the make-up engine sees it: the
// 160 x 160 crop enlarged to 640 pixels, YUYV, with 95 landmarks placed by
// hand, and a PNG writer for the before and after pictures. The caller
// defines COLOURMAKEUP_TESTDATA (the folder of astronaut-face.ppm).
#ifndef COLOURMAKEUP_TESTS_PORTRAIT_H
#define COLOURMAKEUP_TESTS_PORTRAIT_H

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "colourmakeup/FmPaint.h"
#include "colourmakeup/ZfmToolkit.h"
#include "tests/TestPictures.h"

namespace zfmtest {

constexpr int kSize = 640;

// The 160 x 160 crop as a YUYV picture, enlarged 4 x by the family's resize.
inline Yuyv LoadFace() {
  std::ifstream in(COLOURMAKEUP_TESTDATA "/astronaut-face.ppm", std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  Yuyv small(w, h);
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
  const LiImage s = small.Coded();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
      ZFM_SetPixel(&s, x, y, fmRgbToYuv((uint32_t(p[0]) << 16) | (p[1] << 8) | p[2]));
    }
  Yuyv big(kSize, kSize);
  const LiImage b = big.Coded();
  EXPECT_EQ(ZFM_ImageResize(&s, &b), 0);
  return big;
}

inline bool WritePng(const std::string& path, const Yuyv& pic) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, pic.w, pic.h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const LiImage img = pic.Coded();
  std::vector<uint8_t> row(size_t(pic.w) * 3);
  for (int y = 0; y < pic.h; ++y) {
    for (int x = 0; x < pic.w; ++x) {
      const uint32_t rgb = fmYuvToRgb(ZFM_GetPixel(&img, x, y));
      row[x * 3] = uint8_t(rgb >> 16);
      row[x * 3 + 1] = uint8_t(rgb >> 8);
      row[x * 3 + 2] = uint8_t(rgb);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// Landmarks placed by hand on the 640-pixel crop; only those the family
// reads matter, the rest sit at the face centre.
inline std::vector<fcx_point> FaceLandmarks() {
  auto lm = zfmtest::Landmarks95({310, 360});
  lm[3] = {135, 380};
  lm[15] = {480, 390};
  lm[39] = {172, 282};
  lm[42] = {212, 268};
  lm[45] = {250, 288};
  lm[48] = {212, 298};
  lm[51] = {345, 292};
  lm[54] = {388, 276};
  lm[57] = {430, 288};
  lm[60] = {388, 304};
  lm[75] = {212, 445};
  lm[78] = {295, 436};
  lm[81] = {378, 445};
  lm[84] = {295, 500};
  lm[89] = {295, 452};
  lm[93] = {295, 476};
  return lm;
}

}  // namespace zfmtest

#endif

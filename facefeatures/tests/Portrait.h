// The portrait of the search tests and the landmark benchmark: the picture
// as the make-up engine hands it over, the face detector's box, and the
// known answers on it.
#ifndef FACEFEATURES_TESTS_PORTRAIT_H
#define FACEFEATURES_TESTS_PORTRAIT_H

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "facefeatures/FcxTypes.h"

namespace fcx_portrait {

struct Yuyv {
  int32_t width = 0, height = 0;
  std::vector<unsigned char> data;
};

// The 320 x 320 crop at (cx, cy) of a grey PGM, scaled bilinearly to 640 x
// 640, luma in the first byte of each pixel and neutral chroma.
inline Yuyv Portrait640(const std::string& path, int32_t cx, int32_t cy) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int32_t w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  std::vector<unsigned char> grey(static_cast<size_t>(w) * h);
  in.read(reinterpret_cast<char*>(grey.data()), static_cast<std::streamsize>(grey.size()));
  Yuyv out;
  if (magic != "P5" || !in) return out;
  out.width = out.height = 640;
  out.data.resize(640 * 640 * 2);
  for (int32_t y = 0; y < 640; ++y)
    for (int32_t x = 0; x < 640; ++x) {
      const double sx = cx + (x + 0.5) / 2 - 0.5, sy = cy + (y + 0.5) / 2 - 0.5;
      const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor(sx))), y0 = std::max(0, static_cast<int32_t>(std::floor(sy)));
      const int32_t x1 = std::min(w - 1, x0 + 1), y1 = std::min(h - 1, y0 + 1);
      const double fx = std::max(0.0, sx - x0), fy = std::max(0.0, sy - y0);
      auto at = [&](int32_t px, int32_t py) { return static_cast<double>(grey[static_cast<size_t>(py) * w + px]); };
      const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
      out.data[(static_cast<size_t>(y) * 640 + x) * 2] = static_cast<unsigned char>(std::lround(v));
      out.data[(static_cast<size_t>(y) * 640 + x) * 2 + 1] = 128;
    }
  return out;
}

struct Landmark {
  int index;
  double x, y;
  double tolerance;  // in eye distances
};

// The face detector's box on the 640-pixel picture: x, y, w, h.
inline constexpr int32_t kBox[4] = {126, 116, 240, 240};

// Placed by hand on the 640-pixel picture: eye corners, brow ends, mouth
// corners, lip middles and the chin.
inline constexpr Landmark kHandPlaced[] = {
    {39, 187, 203, 0.15}, {45, 220, 205, 0.15}, {51, 272, 207, 0.15}, {57, 305, 203, 0.15},
    {19, 178, 187, 0.25}, {24, 220, 183, 0.25}, {29, 272, 185, 0.25}, {34, 317, 188, 0.25},
    {75, 206, 278, 0.25}, {81, 295, 281, 0.25}, {78, 248, 275, 0.25}, {84, 248, 305, 0.25},
    {9, 245, 354, 0.5}};
inline const double kEyeDistance = std::hypot(288.3 - 205.0, 205.0 - 202.7);

// Points 0-74 of the search on the portrait and on its mirror, as they were
// before the mouth passes ran on the shipped block (the mouth was taken
// for closed then and only fitted to its model).
inline constexpr fcx_point kBefore[2][75] = {
    {{151, 193}, {153, 215}, {156, 237}, {159, 258}, {163, 280}, {173, 294}, {186, 308}, {203, 322},
     {222, 331}, {245, 337}, {266, 333}, {285, 324}, {303, 312}, {323, 295}, {334, 279}, {338, 259},
     {341, 238}, {343, 218}, {346, 197}, {180, 173}, {190, 167}, {201, 168}, {211, 169}, {216, 172},
     {222, 176}, {216, 178}, {211, 180}, {201, 180}, {190, 179}, {272, 180}, {283, 172}, {295, 171},
     {307, 169}, {313, 172}, {319, 175}, {313, 178}, {307, 182}, {295, 184}, {283, 185}, {181, 198},
     {185, 193}, {190, 190}, {198, 190}, {207, 190}, {211, 194}, {216, 198}, {211, 202}, {207, 206},
     {198, 206}, {190, 206}, {185, 202}, {276, 201}, {280, 196}, {285, 193}, {294, 193}, {302, 193},
     {307, 197}, {311, 202}, {307, 206}, {302, 210}, {294, 210}, {285, 209}, {280, 205}, {232, 199},
     {232, 223}, {232, 231}, {219, 263}, {219, 279}, {242, 295}, {254, 294}, {278, 280}, {278, 264},
     {262, 232}, {262, 224}, {263, 202}},
    {{289, 196}, {292, 217}, {295, 238}, {299, 260}, {303, 281}, {313, 295}, {328, 309}, {346, 324},
     {368, 334}, {393, 339}, {411, 335}, {427, 327}, {442, 314}, {459, 296}, {469, 280}, {472, 260},
     {475, 240}, {477, 220}, {480, 199}, {316, 175}, {327, 170}, {337, 170}, {348, 170}, {353, 173},
     {359, 177}, {353, 179}, {348, 182}, {337, 182}, {327, 181}, {408, 177}, {419, 169}, {431, 168},
     {443, 168}, {448, 170}, {455, 174}, {448, 177}, {443, 181}, {431, 182}, {419, 182}, {318, 203},
     {322, 198}, {326, 194}, {335, 194}, {344, 193}, {348, 197}, {353, 202}, {348, 205}, {343, 209},
     {335, 210}, {326, 210}, {322, 206}, {413, 200}, {417, 195}, {421, 191}, {430, 191}, {439, 191},
     {443, 195}, {448, 200}, {443, 203}, {438, 208}, {430, 208}, {421, 208}, {416, 204}, {368, 202},
     {369, 225}, {369, 233}, {356, 266}, {356, 282}, {380, 297}, {391, 296}, {415, 281}, {415, 265},
     {399, 233}, {399, 225}, {399, 202}}};

}  // namespace fcx_portrait

#endif

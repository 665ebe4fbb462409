// The landmark search on a real portrait, prepared as the make-up engine
// hands pictures over (a crop around the face scaled to 640 pixels wide,
// YUYV), against landmarks placed by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "facefeatures/ModelBlock.h"
#include "search/FcxContext.h"
#include "search/FcxSearch.h"
#include "tests/TestPng.h"

namespace {

struct Yuyv {
  int32_t width = 0, height = 0;
  std::vector<unsigned char> data;
};

// The 320 x 320 crop at (cx, cy) of a grey PGM, scaled bilinearly to 640 x
// 640, luma in the first byte of each pixel and neutral chroma.
Yuyv Portrait640(const std::string& path, int32_t cx, int32_t cy) {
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

TEST(FcxPortraitTest, LandmarksNearTheHandPlacedOnes) {
  // The make-up engine's sequence: a 50 MB arena, create, search, release.
  std::vector<unsigned char> buffer(52428800);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  fcx_handle handle = fcx_create_from_block(arena, fcx_model_block);
  ASSERT_NE(handle, nullptr);

  const Yuyv picture = Portrait640(std::string(FCX_TEST_DATA) + "/astronaut.pgm", 100, 0);
  ASSERT_EQ(picture.width, 640);
  fcx_image image{FCX_FORMAT_YUYV, const_cast<unsigned char*>(picture.data.data()), 640, 640, 1280};
  std::array<fcx_point, FCX_LANDMARKS> points{};
  const int32_t box[4] = {126, 116, 240, 240};  // the face detector's box
  ASSERT_EQ(fcx_search_face(handle, arena, &image, box[0], box[1], box[2], box[3], points.data(), nullptr), FCX_OK);
  fcx_context_release(&handle, arena);
  EXPECT_EQ(handle, nullptr);
  void* whole = arena_alloc(arena, buffer.size() - 64);
  EXPECT_NE(whole, nullptr) << "the arena is not one free block again";
  arena_free(arena, whole);

  // Placed by hand on the 640-pixel picture: eye corners, brow ends, mouth
  // corners, lip middles and the chin.
  const Landmark reference[] = {
      {39, 187, 203, 0.15}, {45, 220, 205, 0.15}, {51, 272, 207, 0.15}, {57, 305, 203, 0.15},
      {19, 178, 187, 0.25}, {24, 220, 183, 0.25}, {29, 272, 185, 0.25}, {34, 317, 188, 0.25},
      {75, 206, 278, 0.25}, {81, 295, 281, 0.25}, {78, 248, 275, 0.25}, {84, 248, 305, 0.25},
      {9, 245, 354, 0.5}};
  const double eye_distance = std::hypot(288.3 - 205.0, 205.0 - 202.7);
  for (const Landmark& l : reference) {
    const fcx_point p = points[static_cast<size_t>(l.index)];
    const double off = std::hypot(p.x - l.x, p.y - l.y) / eye_distance;
    EXPECT_LE(off, l.tolerance) << "landmark " << l.index << " at " << p.x << "," << p.y << " (reference " << l.x
                                << "," << l.y << ")";
    std::printf("landmark %2d: %5.2f eye distances off\n", l.index, off);
  }
  for (const fcx_point& p : points) {
    EXPECT_GE(p.x, 0);
    EXPECT_LT(p.x, 640);
    EXPECT_GE(p.y, 0);
    EXPECT_LT(p.y, 640);
  }

  // The 95 points in red, the references in green, the box in blue.
  std::vector<unsigned char> rgb(640 * 640 * 3);
  for (size_t i = 0; i < 640 * 640; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = picture.data[2 * i];
  auto dot = [&](int32_t x, int32_t y, int channel) {
    if (x < 0 || y < 0 || x >= 640 || y >= 640) return;
    unsigned char* q = &rgb[(static_cast<size_t>(y) * 640 + x) * 3];
    q[0] = q[1] = q[2] = 0;
    q[channel] = 255;
  };
  for (int32_t i = 0; i < box[2]; ++i) dot(box[0] + i, box[1], 2), dot(box[0] + i, box[1] + box[3] - 1, 2);
  for (int32_t i = 0; i < box[3]; ++i) dot(box[0], box[1] + i, 2), dot(box[0] + box[2] - 1, box[1] + i, 2);
  for (const Landmark& l : reference)
    for (int d = -2; d <= 2; ++d) {
      dot(static_cast<int32_t>(l.x) + d, static_cast<int32_t>(l.y), 1);
      dot(static_cast<int32_t>(l.x), static_cast<int32_t>(l.y) + d, 1);
    }
  for (const fcx_point& p : points)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) dot(p.x + dx, p.y + dy, 0);
  const std::string out = "fcx_landmarks_astronaut.png";
  WritePng(out, 640, 640, rgb);
  std::printf("95 landmarks drawn in %s\n", out.c_str());
}

}  // namespace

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
#include "tests/Portrait.h"
#include "tests/TestPng.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace fcx_portrait_test {
namespace {

using namespace fcx_portrait;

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
  const int32_t* box = kBox;
  ASSERT_EQ(fcx_search_face(handle, arena, &image, box[0], box[1], box[2], box[3], points.data(), nullptr), FCX_OK);
  fcx_context_release(&handle, arena);
  EXPECT_EQ(handle, nullptr);
  void* whole = arena_alloc(arena, buffer.size() - 64);
  EXPECT_NE(whole, nullptr) << "the arena is not one free block again";
  arena_free(arena, whole);

  const auto& reference = kHandPlaced;
  const double eye_distance = kEyeDistance;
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

void Collect(const char* line, void* user) { static_cast<std::string*>(user)->append(line); }

// With the shipped block the mouth-state cascade rejects every window, so
// the mouth counts as open and the open-mouth passes run; they move only
// the mouth.
TEST(FcxPortraitTest, NeutralBlockRunsTheOpenMouthPassOnThePortraitAndItsMirror) {
  std::vector<unsigned char> buffer(52428800);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  fcx_handle handle = fcx_create_from_block(arena, fcx_model_block);
  ASSERT_NE(handle, nullptr);
  std::string trace;
  fcx_set_trace_sink(Collect, &trace);
  const Yuyv picture = Portrait640(std::string(FCX_TEST_DATA) + "/astronaut.pgm", 100, 0);
  ASSERT_EQ(picture.width, 640);
  for (int mirror = 0; mirror < 2; ++mirror) {
    Yuyv pic = picture;
    if (mirror)
      for (size_t y = 0; y < 640; ++y)
        for (size_t x = 0; x < 640; ++x) pic.data[(y * 640 + x) * 2] = picture.data[(y * 640 + 639 - x) * 2];
    fcx_image image{FCX_FORMAT_YUYV, pic.data.data(), 640, 640, 1280};
    std::array<fcx_point, FCX_LANDMARKS> points{};
    const int32_t x = mirror ? 640 - 126 - 240 : 126;
    trace.clear();
    ASSERT_EQ(fcx_search_face(handle, arena, &image, x, 116, 240, 240, points.data(), nullptr), FCX_OK);
    EXPECT_EQ(trace, ">>\tmouth is open.\n");
    // The crop: the box's width on every side of its centre, inside the picture.
    const int32_t left = x - 120, right = std::min(left + 480, 639);
    for (int i = 0; i < FCX_LANDMARKS; ++i) {
      EXPECT_GE(points[i].x, left) << mirror << " " << i;
      EXPECT_LE(points[i].x, right) << mirror << " " << i;
      EXPECT_GE(points[i].y, 0) << mirror << " " << i;
      EXPECT_LE(points[i].y, 116 - 120 + 480) << mirror << " " << i;
    }
    for (int i = 0; i < 75; ++i) {
      EXPECT_NEAR(points[i].x, kBefore[mirror][i].x, 3) << mirror << " " << i;
      EXPECT_NEAR(points[i].y, kBefore[mirror][i].y, 3) << mirror << " " << i;
    }
  }
  fcx_set_trace_sink(nullptr, nullptr);
  fcx_context_release(&handle, arena);
}

}  // namespace
}  // namespace fcx_portrait_test

// The landmark search on a real portrait, prepared as the make-up engine
// hands pictures over (a crop around the face scaled to 640 pixels wide,
// YUYV), against landmarks placed by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "facefeatures/ModelBlock.h"
#include "search/FcxContext.h"
#include "search/FcxSearch.h"
#include "search/ModelPlaces.h"
#include "tests/Portrait.h"
#include "tests/SyntheticStumps.h"
#include "tests/TestPng.h"
#include "tests/WorkImage.h"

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

// The shipped block with random stumps in the open-mouth cascades, whose
// every stage threshold is open_threshold, the first set's features reaching
// up to overreach columns past its windows; with points, in the face's, the
// eyes' and the closed mouth's point classifiers too.
std::vector<unsigned char> ScanningBlock(unsigned seed, float open_threshold, bool points, int overreach = 0) {
  std::vector<unsigned char> b(fcx_model_block, fcx_model_block + FCX_MODEL_SIZE);
  std::mt19937 random(seed);
  if (points) {
    fcx_synthetic::Stumps(b, random, FCX_MB_FACE_SHAPES, FCX_MB_FACE_THRESHOLDS, FCX_MB_FACE_BINS, 148 * 50, 8, 8);
    for (const size_t eye : {size_t{FCX_MB_LEFT_EYE}, size_t{FCX_MB_RIGHT_EYE}})
      fcx_synthetic::Stumps(b, random, eye + 0x66C, eye + 0x1BE8, eye + 0x3E48, 22 * 50, 10, 10);
    fcx_synthetic::Stumps(b, random, FCX_MB_CLOSED_SHAPES, FCX_MB_CLOSED_PAIRS, FCX_MB_CLOSED_BINS, 1000, 12, 12);
  }
  for (size_t set = 0; set < 3; ++set)
    fcx_synthetic::Stumps(b, random, FCX_MB_OPEN_SHAPES + set * 0x3A98, FCX_MB_OPEN_PAIRS + set * 0x5DC0,
                          FCX_MB_OPEN_BINS + set * 0x2EE00, 3000, set == 0 ? 16 + overreach : 16, 16);
  for (size_t k = 0; k < 3 * 3 * 60; ++k) std::memcpy(&b[FCX_MB_OPEN_STAGE_THRESHOLDS + 4 * k], &open_threshold, 4);
  return b;
}

// Random values over every level's plane and integrals, so that a read
// outside what a search makes of them shows.
void Scribble(const fcx_planes& planes, std::mt19937& random, int levels = FCX_LEVELS) {
  for (int level = 0; level < levels; ++level) {
    const fcx_gray* g = planes.image[level];
    for (int y = 0; y < g->height; ++y)
      for (int x = 0; x < g->width; ++x) g->rows[y][x] = static_cast<unsigned char>(random());
    for (const fcx_integral* plane : {planes.sum[level], planes.sqsum[level]})
      for (int y = 0; y < plane->height; ++y)  // the plane's columns and rows, the first included
        for (int x = 0; x < plane->width; ++x) plane->rows[y][x] = static_cast<int32_t>(random() % 1000000);
  }
}

// The point searches' levels make only the part of their planes their
// scans read: the landmarks are those of whole planes, on blocks whose
// every point classifier scores, with open-mouth cascades that pass every
// window or about half of them at each stage, with the mouth found open
// and closed, and on face boxes that move the planes' contents.
TEST(FcxPortraitTest, PlanePartsGiveTheWholePlanesLandmarks) {
  std::vector<unsigned char> buffer(52428800);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  const Yuyv picture = Portrait640(std::string(FCX_TEST_DATA) + "/astronaut.pgm", 100, 0);
  fcx_image image{FCX_FORMAT_YUYV, const_cast<unsigned char*>(picture.data.data()), 640, 640, 1280};
  std::string trace;
  fcx_set_trace_sink(Collect, &trace);
  const struct {
    unsigned seed;
    float open_threshold;
    bool closed;  // the mouth-state cascade takes every window
  } blocks[] = {{88, -1e6f, false}, {5, 0.0f, false}, {9, 0.0f, true}};
  const int32_t boxes[][4] = {{126, 116, 240, 240}, {131, 109, 236, 250}};
  std::mt19937 scribbles(1);
  for (const auto& c : blocks) {
    std::vector<unsigned char> b = ScanningBlock(c.seed, c.open_threshold, true);
    const float accept = -1e6f;
    for (int k = 0; k < FCX_MOUTH_STATE_STAGES && c.closed; ++k)
      std::memcpy(&b[FCX_MB_STATE_THRESHOLDS + 4 * static_cast<size_t>(k)], &accept, 4);
    fcx_handle handle = fcx_create_from_block(arena, b.data());
    ASSERT_NE(handle, nullptr);
    for (const auto& box : boxes) {
      std::array<fcx_point, FCX_LANDMARKS> parts{}, whole{};
      trace.clear();
      fcx_plane_parts(0);
      ASSERT_EQ(fcx_search_face(handle, arena, &image, box[0], box[1], box[2], box[3], whole.data(), nullptr), FCX_OK);
      EXPECT_EQ(trace, c.closed ? ">>\tmouth is closed.\n" : ">>\tmouth is open.\n");
      fcx_plane_parts(1);
      for (const fcx_planes* planes : {&handle->face.planes, &handle->left_eye.planes, &handle->right_eye.planes,
                                       &handle->mouth_planes})
        Scribble(*planes, scribbles);
      Scribble(handle->closed_planes, scribbles, 1);
      ASSERT_EQ(fcx_search_face(handle, arena, &image, box[0], box[1], box[2], box[3], parts.data(), nullptr), FCX_OK);
      for (int i = 0; i < FCX_LANDMARKS; ++i) {
        EXPECT_EQ(parts[i].x, whole[i].x) << c.seed << " box " << box[0] << " landmark " << i;
        EXPECT_EQ(parts[i].y, whole[i].y) << c.seed << " box " << box[0] << " landmark " << i;
      }
    }
    fcx_context_release(&handle, arena);
  }
  fcx_set_trace_sink(nullptr, nullptr);
}

// The open-mouth passes alone, on a mouth model whose mean has points 16
// to 18 in a row above the others: the boxes their winners set for points
// 14, 13 and 12 reach past every point's own windows; and on first sets
// whose features reach past their windows. The same landmarks from plane
// parts as from whole planes.
TEST(FcxPortraitTest, OpenMouthPlanePartsCoverTheBoxesWinnersSet) {
  std::vector<unsigned char> buffer(52428800);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  const struct {
    unsigned seed;
    float open_threshold;
    int overreach;
  } blocks[] = {{3, -1e6f, 0}, {17, 0.0f, 0}, {23, 0.0f, 4}};
  for (const auto& c : blocks) {
    std::vector<unsigned char> b = ScanningBlock(c.seed, c.open_threshold, false, c.overreach);
    float mean[2 * FCX_MOUTH_POINTS];
    for (int k = 0; k < FCX_MOUTH_POINTS; ++k) {
      const bool above = k >= 16 && k <= 18;
      mean[2 * k] = static_cast<float>(above ? 96 + 4 * (k - 16) : 92 + 4 * (k % 5));
      mean[2 * k + 1] = static_cast<float>(above ? 80 : 100 + 4 * (k / 5));
    }
    std::memcpy(&b[FCX_MB_MOUTH_MEANS], mean, sizeof mean);
    fcx_handle h = fcx_create_from_block(arena, b.data());
    ASSERT_NE(h, nullptr);
    std::mt19937 random(c.seed);
    ASSERT_TRUE(GiveWorkImage(arena, h, 400, 400, [&](int, int) { return static_cast<unsigned char>(random()); }));
    fcx_config config = *h->open_config;
    config.fit = 0;
    for (const float shift : {100.0f, 96.6f}) {
      std::array<float, 2 * FCX_LANDMARKS> landmarks[2];
      for (const int parts : {0, 1}) {
        for (int k = 0; k < 2 * FCX_MOUTH_POINTS; ++k) h->open_current->points[k] = mean[k] + shift;
        fcx_plane_parts(parts);
        if (parts) Scribble(h->mouth_planes, random);
        fcx_open_mouth_search(arena, h, &config);
        std::copy(h->face.current->points, h->face.current->points + 2 * FCX_LANDMARKS, landmarks[parts].begin());
      }
      fcx_plane_parts(1);
      EXPECT_EQ(landmarks[1], landmarks[0]) << c.seed << " shifted " << shift;
    }
    fcx_context_release(&h, arena);
  }
}

}  // namespace
}  // namespace fcx_portrait_test

// The closed-mouth search on a purpose-made block: every point classifier
// accepts exactly one window, a 12 x 12 checker with its bright quarters at
// the top left and bottom right, and the work image is a checkerboard of
// 6-pixel cells. Every second crossing of the board is such a checker, so a
// pass moves a point to the first crossing its reach covers (rows first):
// up and left by 12 with a reach of 12 or more, by 6 with one of 6 to 11.
// The mouth points sit on crossings of one kind, so all of them move alike
// and each pass sees the same picture; the distance gone counts the passes
// and their reach.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "facefeatures/ModelBlock.h"
#include "search/FcxSearch.h"
#include "tests/WorkImage.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace closed_mouth_test {
namespace {

void PutFloat(std::vector<unsigned char>& b, size_t at, float v) { std::memcpy(&b[at], &v, 4); }

// Model 4's mean: a 5 x 4 grid 12 apart from (60, 60), on crossings whose
// top-left cell is bright.
float MeanX(int k) { return static_cast<float>(60 + 12 * (k % 5)); }
float MeanY(int k) { return static_cast<float>(60 + 12 * (k / 5)); }

std::vector<unsigned char> CrossingBlock() {
  std::vector<unsigned char> b(fcx_model_block, fcx_model_block + FCX_MODEL_SIZE);
  for (int point = 0; point < FCX_MOUTH_POINTS; ++point) {
    const size_t s = static_cast<size_t>(point) * 50;  // the first of the point's 50 stumps
    const unsigned char shape[5] = {4, 0, 0, 12, 12};
    std::memcpy(&b[FCX_MB_CLOSED_SHAPES + 5 * s], shape, 5);
    // The aligned checker scores 144 (in deviations); one pixel off, 96.
    PutFloat(b, FCX_MB_CLOSED_PAIRS + 8 * s, 130.0f);
    PutFloat(b, FCX_MB_CLOSED_PAIRS + 8 * s + 4, 140.0f);
    const int16_t top = 100;
    std::memcpy(&b[FCX_MB_CLOSED_BINS + 64 * s + 2 * 31], &top, 2);
  }
  // Models 0 to 3 hold 52 points before model 4's mean.
  const size_t mean = FCX_MB_MOUTH_MEANS + 8 * 52;
  for (int k = 0; k < FCX_MOUTH_POINTS; ++k) {
    PutFloat(b, mean + 8 * static_cast<size_t>(k), MeanX(k));
    PutFloat(b, mean + 8 * static_cast<size_t>(k) + 4, MeanY(k));
  }
  return b;
}

class ClosedMouthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = fcx_create_from_block(arena_, block_.data());
    ASSERT_NE(handle_, nullptr);
    // Plane cell (i, j) bright when i + j is even, for offsets of whole cells
    // whose counts add up to an even number.
    ASSERT_TRUE(GiveWorkImage(arena_, handle_, 400, 400,
                              [](int x, int y) { return (x / 6 + (y + 6) / 6) % 2 == 1 ? 255 : 0; }));
  }
  // The mouth landmarks: model 4's mean moved by (dx, dy).
  float* PlaceMouth(float dx, float dy) {
    float* face = handle_->face.current->points;
    for (int k = 0; k < FCX_MOUTH_POINTS; ++k) {
      face[2 * (75 + k)] = MeanX(k) + dx;
      face[2 * (75 + k) + 1] = MeanY(k) + dy;
    }
    return face;
  }
  void TearDown() override { fcx_context_release(&handle_, arena_); }
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(52428800);
  MemArena* arena_ = arena_init(buffer_.data(), buffer_.size());
  std::vector<unsigned char> block_ = CrossingBlock();
  fcx_handle handle_ = nullptr;
};

TEST_F(ClosedMouthTest, PassesAndTheirReachFollowTheLevelsOfTheConfiguration) {
  const struct {
    int32_t first, last, reach, moved;
  } cases[] = {
      {0, 0, 12, 12},  // two passes, reach 9 then 6: 6 + 6
      {0, 0, 16, 18},  // reach 12 then 8: 12 + 6
      {1, 0, 16, 30},  // four passes: 12 + 6 + 6 + 6
      {2, 0, 12, 36},  // six passes of 6
  };
  for (const auto& c : cases) {
    fcx_config config = *handle_->closed_config;
    config.first_level = c.first;
    config.last_level = c.last;
    config.reach = static_cast<uint8_t>(c.reach);
    config.fit = 0;
    float* face = PlaceMouth(120, 120);
    fcx_closed_mouth_search(handle_, &config);
    for (int k = 0; k < FCX_MOUTH_POINTS; ++k) {
      EXPECT_EQ(face[2 * (75 + k)], MeanX(k) + 120 - static_cast<float>(c.moved)) << c.first << " " << c.reach << " " << k;
      EXPECT_EQ(face[2 * (75 + k) + 1], MeanY(k) + 120 - static_cast<float>(c.moved)) << c.first << " " << c.reach;
    }
  }
}

TEST_F(ClosedMouthTest, TheBuiltInConfigurationMakesTwoPasses) {
  const fcx_config& config = *handle_->closed_config;
  ASSERT_EQ(config.first_level, 0);
  ASSERT_EQ(config.last_level, 0);
  ASSERT_EQ(config.reach, 12);
  fcx_config unfitted = config;
  unfitted.fit = 0;
  float* face = PlaceMouth(150, 90);
  fcx_closed_mouth_search(handle_, &unfitted);
  EXPECT_EQ(face[2 * 75], MeanX(0) + 150 - 12);
  EXPECT_EQ(face[2 * 75 + 1], MeanY(0) + 90 - 12);
}

}  // namespace
}  // namespace closed_mouth_test

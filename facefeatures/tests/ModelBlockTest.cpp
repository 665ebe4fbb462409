#include "facefeatures/ModelBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "facefeatures/Cascade.h"

namespace {

template <typename T>
T At(size_t offset) {
  T v;
  std::memcpy(&v, fcx_model_block + offset, sizeof v);
  return v;
}

TEST(ModelBlockTest, ScaleTablesAndSquareRoots) {
  const double doubles[] = {1.520875, 1.749006, 2.011357, 2.313061, 2.66002};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(At<double>(FCX_MODEL_SCALE_DOUBLES + 8 * i), doubles[i]) << i;
  // 8.24 values truncated from the exact powers: 1.15^3 * 2^24 = 25516048.384.
  EXPECT_EQ(At<int32_t>(FCX_MODEL_SCALE_FIXED), 25516048);
  for (int i = 0; i < FCX_MODEL_SCALE_COUNT; ++i) {
    const double exact = std::pow(1.15, i + 3) * 16777216.0;
    EXPECT_NEAR(At<int32_t>(FCX_MODEL_SCALE_FIXED + 4 * i), std::floor(exact), 1.0) << i;
  }
  for (int i = 0; i < 256; ++i) {
    const int32_t t = At<int32_t>(FCX_MODEL_ISQRT_TABLE + 4 * i);
    EXPECT_LE(t * t, 256 * i);
    EXPECT_GT((t + 1) * (t + 1), 256 * i);
  }
}

TEST(ModelBlockTest, NoseAndMouthCascadesLoadAndRejectEverything) {
  std::vector<unsigned char> buffer(1 << 20);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  for (size_t offset : {size_t{FCX_MODEL_NOSE_CASCADE}, size_t{FCX_MODEL_MOUTH_CASCADE}}) {
    Cascade* cascade = cascade_load(arena, fcx_model_block + offset);
    ASSERT_NE(cascade, nullptr) << offset;
    EXPECT_EQ(cascade->window_width, 18);
    EXPECT_EQ(cascade->window_height, 13);
    EXPECT_EQ(cascade->stage_count, 1);
    EXPECT_EQ(cascade->stages[0].count, 0);
    EXPECT_EQ(cascade->stages[0].threshold, int64_t{1} << 40);
    cascade_release(&cascade, arena);
  }
}

TEST(ModelBlockTest, RefinementModelHeader) {
  const size_t base = FCX_MODEL_EYE_REFINE;
  EXPECT_EQ(At<int32_t>(base + 4), 12);
  EXPECT_EQ(At<int32_t>(base + 8), 6 + 12 + 9 + 16 + 23 + 27 + 28 + 36 + 47 + 48 + 55 + 32);
  EXPECT_EQ(At<int32_t>(base + 12), 20);
  EXPECT_EQ(At<int32_t>(base + 16), 20);
  // First stage: 6 features whose kind counts add up, then q1 = 1024 for each.
  int32_t kinds = 0;
  for (int k = 0; k < 13; ++k) kinds += At<int32_t>(base + 24 + 4 * k);
  EXPECT_EQ(At<int32_t>(base + 20), 6);
  EXPECT_EQ(kinds, 6);
  for (int f = 0; f < 6; ++f) EXPECT_EQ(At<int32_t>(base + 20 + 60 + 8 * f + 4), 1024);
}

}  // namespace

/*
 * Checks the built-in model block by reading values at fixed byte offsets and comparing them with
 * known numbers, formulas or structural rules. Only the nose and mouth cascades go through the
 * real loader, with an arena to hold them; the rest is copied out raw, so a table that shifts or
 * changes layout shows up here as wrong values. Helpers turn shape models and point masks into
 * properties or index lists that can be compared. The block is only read, so the tests share no
 * changing state and can run in any order.
 */
#include "facefeatures/ModelBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "facefeatures/Cascade.h"
#include "search/ModelPlaces.h"

namespace {

// Copies the bytes instead of casting the pointer, so an offset need not be aligned for T. Nothing
// checks the range: offset plus sizeof(T) must stay inside the block.
template <typename T>
T At(size_t offset) {
  T v;
  std::memcpy(&v, fcx_model_block + offset, sizeof v);
  return v;
}

TEST(ModelBlockTest, ScaleTablesAndSquareRoots) {
  // Powers of 1.15 from the third up, rounded to six decimals (1.15^4 = 1.74900625 is held as
  // 1.749006), hence the exact comparison.
  const double doubles[] = {1.520875, 1.749006, 2.011357, 2.313061, 2.66002};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(At<double>(FCX_MODEL_SCALE_DOUBLES + 8 * i), doubles[i]) << i;
  // 8.24 values truncated from the exact powers: 1.15^3 * 2^24 = 25516048.384.
  EXPECT_EQ(At<int32_t>(FCX_MODEL_SCALE_FIXED), 25516048);
  for (int i = 0; i < FCX_MODEL_SCALE_COUNT; ++i) {
    const double exact = std::pow(1.15, i + 3) * 16777216.0;
    // The tolerance of 1 lets an entry differ by one unit from the floor of the power computed
    // here.
    EXPECT_NEAR(At<int32_t>(FCX_MODEL_SCALE_FIXED + 4 * i), std::floor(exact), 1.0) << i;
  }
  for (int i = 0; i < 256; ++i) {
    const int32_t t = At<int32_t>(FCX_MODEL_ISQRT_TABLE + 4 * i);
    // Together the two bounds pin t to the whole part of sqrt(256 * i): for i = 2, 22 * 22 = 484
    // <= 512 < 529 = 23 * 23.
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
    // The 1 is widened before the shift because 2^40 does not fit in 32 bits.
    EXPECT_EQ(cascade->stages[0].threshold, int64_t{1} << 40);
    cascade_release(&cascade, arena);
  }
}

TEST(ModelBlockTest, RefinementModelHeader) {
  const size_t base = FCX_MODEL_EYE_REFINE;
  EXPECT_EQ(At<int32_t>(base + 4), 12);
  // The twelve terms are the feature counts of the twelve stages, 339 in total; the first, 6, is
  // checked again below.
  EXPECT_EQ(At<int32_t>(base + 8), 6 + 12 + 9 + 16 + 23 + 27 + 28 + 36 + 47 + 48 + 55 + 32);
  EXPECT_EQ(At<int32_t>(base + 12), 20);
  EXPECT_EQ(At<int32_t>(base + 16), 20);
  // First stage: 6 features whose kind counts add up, then q1 = 1024 for each.
  int32_t kinds = 0;
  // Thirteen counts fill base + 24 up to base + 76. The 8-byte feature records start at base + 80,
  // and q1 is the second integer of each, so the first q1 is at base + 84.
  for (int k = 0; k < 13; ++k) kinds += At<int32_t>(base + 24 + 4 * k);
  EXPECT_EQ(At<int32_t>(base + 20), 6);
  EXPECT_EQ(kinds, 6);
  for (int f = 0; f < 6; ++f) EXPECT_EQ(At<int32_t>(base + 20 + 60 + 8 * f + 4), 1024);
}

TEST(ModelBlockTest, LogarithmTable) {
  // ln(1 + i) * 2^20 truncated, from 50-digit values.
  const struct {
    int i;
    int32_t value;
  } cases[] = {{0, 0}, {1, 726817}, {2, 1151978}, {99, 4828870}, {255, 5814539}};
  for (const auto& c : cases) EXPECT_EQ(At<int32_t>(FCX_MB_LOG_TABLE + 4 * c.i), c.value) << c.i;
  // Strict growth covers the entries between the five spot values.
  for (int i = 1; i < 256; ++i)
    EXPECT_GT(At<int32_t>(FCX_MB_LOG_TABLE + 4 * i), At<int32_t>(FCX_MB_LOG_TABLE + 4 * (i - 1))) << i;
}

// A generated point model: its mean centred in the 200 x 200 plane, its
// eigenvalues falling, its modes orthonormal.
void CheckPointModel(size_t mean, size_t eigen, size_t rows, int n, int m, double extent) {
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  for (int j = 0; j < n; ++j) {
    // The mean is stored as x, y float pairs, 8 bytes a point.
    const float x = At<float>(mean + 8 * j), y = At<float>(mean + 8 * j + 4);
    x0 = std::min<double>(x0, x);
    x1 = std::max<double>(x1, x);
    y0 = std::min<double>(y0, y);
    y1 = std::max<double>(y1, y);
  }
  EXPECT_NEAR((x0 + x1) / 2, 100, 1.0);
  EXPECT_NEAR((y0 + y1) / 2, 100, 1.0);
  // Only the longer side of the bounding box has to match the extent; the shorter one depends on
  // the shape.
  EXPECT_NEAR(std::max(x1 - x0, y1 - y0), extent, 1.0);
  EXPECT_GT(At<float>(eigen), 0);
  for (int k = 1; k < m; ++k) {
    // Equal neighbours and trailing zeros are allowed, but the first eigenvalue must be positive.
    EXPECT_LE(At<float>(eigen + 4 * k), At<float>(eigen + 4 * (k - 1))) << k;
    EXPECT_GE(At<float>(eigen + 4 * k), 0) << k;
  }
  for (int a = 0; a < m; ++a)
    for (int b = a; b < m; ++b) {
      double dot = 0;
      // The matrix is stored row by row, one row per coordinate (2 * n) and one column per mode,
      // so this multiplies column a by column b. The dot product is 1 for a column with itself and
      // 0 for two different ones.
      for (int r = 0; r < 2 * n; ++r) dot += At<float>(rows + 4 * (r * m + a)) * At<float>(rows + 4 * (r * m + b));
      EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-4) << a << " " << b;
    }
}

TEST(ModelBlockTest, GeneratedShapeModels) {
  // The count bytes hold coordinates, not points: 95 points give 190.
  EXPECT_EQ(At<uint8_t>(FCX_MB_FACE_COUNTS), 190);
  EXPECT_EQ(At<uint8_t>(FCX_MB_FACE_MODES), 30);
  CheckPointModel(FCX_MB_FACE_MEAN, FCX_MB_FACE_EIGEN, FCX_MB_FACE_ROWS, 95, 30, 160);
  for (size_t base : {size_t{FCX_MB_LEFT_EYE}, size_t{FCX_MB_RIGHT_EYE}}) {
    EXPECT_EQ(At<uint8_t>(base), 24);
    EXPECT_EQ(At<uint8_t>(base + 4), 15);
    // An eye model is one packed record: 8 bytes of header, 12 points * 8 = 96 bytes of mean, 15
    // eigenvalues * 4 = 60 bytes, then the rows.
    CheckPointModel(base + 8, base + 8 + 96, base + 8 + 96 + 60, 12, 15, 100);
  }
  const int points[] = {20, 12, 12, 8, 20}, modes[] = {20, 12, 13, 9, 17};
  size_t mean = FCX_MB_MOUTH_MEANS, eigen = FCX_MB_MOUTH_EIGEN, rows = FCX_MB_MOUTH_ROWS;
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(At<uint8_t>(FCX_MB_MOUTH_COUNTS + k), 2 * points[k]);
    EXPECT_EQ(At<uint8_t>(FCX_MB_MOUTH_MODES + k), modes[k]);
    CheckPointModel(mean, eigen, rows, points[k], modes[k], 100);
    // The five mouth models lie back to back in three separate arrays, so each offset moves on by
    // the size of the model just checked. The first, with 20 points and 20 modes, takes 160, 80
    // and 3200 bytes.
    mean += 8 * points[k];
    eigen += 4 * modes[k];
    rows += 8 * points[k] * modes[k];
  }
}

// The set points of a [level][point] mask table, level by level.
std::vector<std::vector<int>> SetPoints(size_t at, int points) {
  std::vector<std::vector<int>> levels(3);
  for (int level = 0; level < 3; ++level)
    for (int i = 0; i < points; ++i)
      if (At<uint8_t>(at + static_cast<size_t>(level * points + i))) levels[static_cast<size_t>(level)].push_back(i);
  return levels;
}

// Both ends are included when the step lands on them.
std::vector<int> Range(int from, int to, int step = 1) {
  std::vector<int> v;
  for (int i = from; i <= to; i += step) v.push_back(i);
  return v;
}

TEST(ModelBlockTest, FixedTablesAtTheirOffsets) {
  std::vector<int> face1 = Range(1, 61, 2);
  // Kept in ascending order, since SetPoints lists indices that way and the vectors are compared
  // in order. The 31 odd indices and these 8 make the 39 checked below.
  face1.insert(face1.end(), {66, 68, 69, 71, 75, 78, 81, 84});
  const std::vector<std::vector<int>> face = {
      Range(0, 94), face1, {39, 42, 45, 48, 51, 54, 57, 60, 66, 71, 75, 78, 81, 84}};
  EXPECT_EQ(SetPoints(FCX_MB_FACE_MASKS, 95), face);
  EXPECT_EQ(face[1].size(), 39u);
  const std::vector<std::vector<int>> eye = {Range(0, 11), {1, 3, 5, 7, 9, 11}, {0, 3, 6, 9}};
  EXPECT_EQ(SetPoints(FCX_MB_LEFT_EYE_MASKS, 12), eye);
  EXPECT_EQ(SetPoints(FCX_MB_RIGHT_EYE_MASKS, 12), eye);
  for (size_t at = FCX_MB_CLOSED_MASK; at < FCX_MB_CLOSED_MASK + 20; ++at) EXPECT_EQ(At<uint8_t>(at), 1);
  for (size_t at = FCX_MB_OPEN_MASKS; at < FCX_MB_OPEN_MASKS + 180; ++at) EXPECT_EQ(At<uint8_t>(at), 1);
  const std::vector<std::vector<int>> first = {
      Range(0, 19), Range(1, 19, 2), {1, 2, 4, 5, 7, 8, 10, 12, 14, 16, 18}};
  const std::vector<std::vector<int>> later = {Range(0, 19), Range(0, 18, 2), {0, 3, 6, 9, 13, 15, 17, 19}};
  EXPECT_EQ(SetPoints(FCX_MB_FIRST_SWEEP_MASKS, 20), first);
  EXPECT_EQ(SetPoints(FCX_MB_SECOND_SWEEP_MASKS, 20), later);
  const uint8_t open[3] = {5, 15, 30}, state[6] = {5, 15, 30, 40, 60, 70};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(At<uint8_t>(FCX_MB_OPEN_STUMP_COUNTS + k), open[k]);
  EXPECT_EQ(At<uint8_t>(FCX_MB_CLOSED_STUMP_COUNT), 50);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(At<uint8_t>(FCX_MB_STATE_STUMP_COUNTS + k), state[k]);
}

// Untrained: stumps that add nothing and positive stage thresholds, so that
// no point classifier moves a point and every cascade rejects.
TEST(ModelBlockTest, TrainedTablesAreNeutral) {
  // ASSERT stops at the first nonzero byte, so a filled table reports one offset instead of one
  // failure per byte.
  for (size_t at = FCX_MB_FACE_BINS; at < FCX_MB_LEFT_EYE; ++at) ASSERT_EQ(At<uint8_t>(at), 0) << at;
  for (size_t at = FCX_MB_STATE_BINS; at < 0x180634; ++at) ASSERT_EQ(At<uint8_t>(at), 0) << at;
  for (int k = 0; k < 6; ++k) EXPECT_GT(At<float>(FCX_MB_STATE_THRESHOLDS + 4 * k), 0.0f);
  for (size_t k = 0; k < 3 * 3 * 60; ++k) EXPECT_GT(At<float>(FCX_MB_OPEN_STAGE_THRESHOLDS + 4 * k), 0.0f) << k;
}

}  // namespace

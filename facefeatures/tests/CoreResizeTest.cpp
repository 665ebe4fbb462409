#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "facefeatures/ImageCore.h"

namespace {

std::vector<unsigned char> ResizeRow(const std::vector<unsigned char>& row, int32_t width, int32_t interpolation) {
  std::vector<unsigned char> out(width, 0xEE);
  CoreMat src, dst;
  core_matrix_init(&src, 1, static_cast<int32_t>(row.size()), 0, const_cast<unsigned char*>(row.data()), 0);
  core_matrix_init(&dst, 1, width, 0, out.data(), 0);
  core_resize(nullptr, &src, &dst, interpolation);
  return out;
}

TEST(CoreResizeTest, NearestNeighbourColumns) {
  struct Case {
    std::vector<unsigned char> row;
    int32_t width;
    std::vector<unsigned char> expected;
  } cases[] = {
      {{10, 11, 12, 13}, 2, {10, 12}},
      {{10, 11}, 4, {10, 10, 11, 11}},
      {{10}, 3, {10, 10, 10}},
      {{1, 2, 3, 4, 5}, 5, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(ResizeRow(c.row, c.width, 0), c.expected) << c.width;
}

TEST(CoreResizeTest, NearestNeighbourRowsAndWideElements) {
  // Two rows of 32-bit elements into three rows: rows 0, 1, 1 (1 rounds half down).
  int32_t src[2][2] = {{1, 2}, {3, 4}};
  int32_t dst[3][4] = {};
  CoreMat s, d;
  core_matrix_init(&s, 2, 2, CORE_DEPTH_32S, src, 0);
  core_matrix_init(&d, 3, 4, CORE_DEPTH_32S, dst, 0);
  core_resize(nullptr, &s, &d, 0);
  const int32_t expected[3][4] = {{1, 1, 2, 2}, {3, 3, 4, 4}, {3, 3, 4, 4}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst[y][x], expected[y][x]) << y << x;
}

TEST(CoreResizeTest, BilinearEdgesAndEqualSizes) {
  EXPECT_EQ(ResizeRow({0, 255}, 4, 1), (std::vector<unsigned char>{0, 128, 255, 255}));
  const std::vector<unsigned char> row{9, 200, 3, 77, 255, 0};
  EXPECT_EQ(ResizeRow(row, 6, 1), row);

  // Three channels, two rows into four: the bottom row of the last source row is itself.
  unsigned char src[2][6] = {{0, 10, 20, 100, 110, 120}, {200, 210, 220, 40, 50, 60}};
  unsigned char dst[4][6] = {};
  CoreMat s, d;
  core_matrix_init(&s, 2, 2, CORE_TYPE(CORE_DEPTH_8U, 3), src, 0);
  core_matrix_init(&d, 4, 2, CORE_TYPE(CORE_DEPTH_8U, 3), dst, 0);
  core_resize(nullptr, &s, &d, 1);
  EXPECT_EQ(dst[0][0], 0);
  EXPECT_EQ(dst[1][0], 100);  // half way down: (0 + 200) / 2
  EXPECT_EQ(dst[2][0], 200);
  EXPECT_EQ(dst[3][0], 200);
  EXPECT_EQ(dst[0][3], 100);  // the edge column keeps the last source column
  EXPECT_EQ(dst[1][4], 80);
}

TEST(CoreResizeTest, IntegralAndSquaredIntegral) {
  unsigned char src[2][2] = {{1, 2}, {3, 4}};
  int32_t sum[3][3], sq[3][3];
  for (auto& r : sum)
    for (auto& v : r) v = -1;
  CoreMat s, t, q;
  core_matrix_init(&s, 2, 2, 0, src, 0);
  core_matrix_init(&t, 3, 3, CORE_DEPTH_32S, sum, 0);
  core_matrix_init(&q, 3, 3, CORE_DEPTH_32S, sq, 0);
  core_integral(&s, &t, &q);
  const int32_t expected_sum[3][3] = {{0, 0, 0}, {0, 1, 3}, {0, 4, 10}};
  const int32_t expected_sq[3][3] = {{0, 0, 0}, {0, 1, 5}, {0, 10, 30}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(sum[y][x], expected_sum[y][x]);
      EXPECT_EQ(sq[y][x], expected_sq[y][x]);
    }

  // A sum of the source's own size, or of the wrong type, is left alone.
  int32_t same[2][2] = {{-1, -1}, {-1, -1}};
  CoreMat wrong;
  core_matrix_init(&wrong, 2, 2, CORE_DEPTH_32S, same, 0);
  core_integral(&s, &wrong, nullptr);
  EXPECT_EQ(same[1][1], -1);
  float floats[3][3] = {};
  CoreMat float_sum;
  core_matrix_init(&float_sum, 3, 3, CORE_DEPTH_32F, floats, 0);
  core_integral(&s, &float_sum, nullptr);
  EXPECT_EQ(floats[2][2], 0.0f);
}

TEST(CoreResizeTest, IntegralsOfEveryRowWidthAreTheRunningSums) {
  // Rows shorter than, as long as and a little past sixteen pixels and a
  // few times that (rows are taken sixteen pixels at a time where the
  // processor can), with and without the squares' sums, rows a padded step
  // apart; bright noise, so that a lost carry shows.
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (const int32_t width : {1, 15, 16, 17, 31, 33, 90}) {
    for (const bool squares : {true, false}) {
      const int32_t height = 5, step = width + 3, cols = width + 1;
      std::vector<unsigned char> src(static_cast<size_t>(step) * height);
      for (unsigned char& v : src) v = static_cast<unsigned char>(128 + (next() >> 25));
      std::vector<int32_t> sum(static_cast<size_t>(cols) * (height + 1), -1), sq(sum.size(), -1);
      core_integral_8u(src.data(), step, sum.data(), cols * 4, squares ? sq.data() : nullptr, cols * 4, width, height);
      for (int32_t y = 0; y <= height; ++y)
        for (int32_t x = 0; x <= width; ++x) {
          uint32_t s = 0, q = 0;
          for (int32_t i = 0; i < y; ++i)
            for (int32_t j = 0; j < x; ++j) {
              const uint32_t v = src[static_cast<size_t>(i) * step + j];
              s += v;
              q += v * v;
            }
          const size_t at = static_cast<size_t>(y) * cols + x;
          ASSERT_EQ(static_cast<uint32_t>(sum[at]), s) << width << " at " << x << "," << y;
          ASSERT_EQ(sq[at], squares ? static_cast<int32_t>(q) : -1) << width << " at " << x << "," << y;
        }
    }
  }
}

TEST(CoreResizeTest, SquaredSumsWrapButWindowsStayExact) {
  // 256 x 256 pixels of 255 square-sum to 4,261,478,400 < 2^32, so a window
  // difference taken from wrapped corners is exact.
  const int32_t n = 256;
  std::vector<unsigned char> src(n * n, 255);
  std::vector<int32_t> sum((n + 1) * (n + 1)), sq((n + 1) * (n + 1));
  core_integral_8u(src.data(), n, sum.data(), (n + 1) * 4, sq.data(), (n + 1) * 4, n, n);
  const auto at = [&](int32_t y, int32_t x) { return static_cast<uint32_t>(sq[y * (n + 1) + x]); };
  EXPECT_EQ(at(n, n), 255u * 255u * n * n);
  EXPECT_EQ(at(n, n) - at(1, n) - at(n, 1) + at(1, 1), 255u * 255u * (n - 1) * (n - 1));
  EXPECT_EQ(sum[n * (n + 1) + n], 255 * n * n);
}

}  // namespace

/*
 * Checks the image core's smoothing, Sobel derivatives and corner response on small pictures whose
 * results can be worked out by hand. Matrix headers wrap the test's own arrays, and the functions
 * draw their working memory from the fixture's arena. Smoothing and corner detection are called on
 * whole matrices, while the Sobel tests create a filter state, push rows through it and release
 * it. Such a state carries rows between calls, so a picture may be fed in stripes if the passes
 * come in order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "facefeatures/CoreFilter.h"

namespace {

class CoreFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { arena_ = arena_init(buffer_.data(), buffer_.size()); }
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(1 << 20);
  MemArena* arena_ = nullptr;
};

// The mean of nine pixels rounds to nearest as (v + 4) / 9: 4 gives 8 / 9 = 0, 5 gives 9 / 9 = 1,
// 9 gives 13 / 9 = 1 and 14 gives 18 / 9 = 2.
TEST_F(CoreFilterTest, BoxAverageOfAnImpulse) {
  struct Case {
    unsigned char impulse;
    unsigned char expected;
  } cases[] = {{5, 1}, {4, 0}, {9, 1}, {14, 2}};
  for (const Case& c : cases) {
    unsigned char image[7][7] = {};
    image[3][3] = c.impulse;
    unsigned char out[7][7];
    CoreMat src, dst;
    core_matrix_init(&src, 7, 7, 0, image, 0);
    core_matrix_init(&dst, 7, 7, 0, out, 0);
    core_smooth(arena_, &src, &dst, CORE_BOX_AVERAGE, 3, 3);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 7; ++x) {
        // A 3 x 3 kernel spreads the impulse to the pixels at most one step away in each
        // direction.
        const bool near = std::abs(y - 3) <= 1 && std::abs(x - 3) <= 1;
        EXPECT_EQ(out[y][x], near ? c.expected : 0) << int{c.impulse} << " at " << y << "," << x;
      }
  }
}

TEST_F(CoreFilterTest, BoxAverageKeepsConstantsAndWorksInPlaceOnThreeChannels) {
  std::vector<unsigned char> image(6 * 5 * 3);
  // Each channel has its own constant, so any mixing between channels would show.
  for (size_t i = 0; i < image.size(); i += 3) {
    image[i] = 10;
    image[i + 1] = 200;
    image[i + 2] = 77;
  }
  const auto before = image;
  CoreMat m;
  core_matrix_init(&m, 5, 6, CORE_TYPE(CORE_DEPTH_8U, 3), image.data(), 0);
  // Source and destination are the same matrix, and the 9 x 9 kernel is larger than the 5 x 6
  // picture, so every window relies on repeated borders.
  core_smooth(arena_, &m, &m, CORE_BOX_AVERAGE, 9, 9);
  EXPECT_EQ(image, before);

  // A one-row image: the kernel is one row high; borders repeat the ends.
  unsigned char row[5] = {0, 0, 9, 0, 3};
  CoreMat r;
  core_matrix_init(&r, 1, 5, 0, row, 0);
  // In place, each average must still use the old neighbours: the fourth is (9 + 0 + 3) / 3 = 4,
  // but would be 2 if it read the 3 already written over the 9. The last repeats its end: (0 + 3 +
  // 3) / 3 = 2.
  core_smooth(arena_, &r, &r, CORE_BOX_AVERAGE, 3, 3);
  EXPECT_EQ(row[0], 0);
  EXPECT_EQ(row[1], 3);
  EXPECT_EQ(row[2], 3);
  EXPECT_EQ(row[3], 4);
  EXPECT_EQ(row[4], 2);
}

// Byte box averages against sums taken window by window (borders repeat
// the edge pixels): one and three channels, square and long kernels, and
// the largest sums bytes give.
TEST_F(CoreFilterTest, BoxAverageMatchesWindowByWindowSums) {
  struct Case {
    int rows, cols, channels, kw, kh;
    bool white;
  } cases[] = {{9, 14, 1, 3, 3, false}, {17, 40, 1, 9, 9, false},  {12, 33, 3, 5, 5, false},
               {8, 21, 3, 9, 9, true},  {6, 300, 1, 31, 3, false}, {30, 7, 1, 1, 15, true},
               {11, 19, 3, 7, 1, false}};
  // A fixed seed gives the same bytes on every run; the unsigned arithmetic wraps by definition.
  uint32_t seed = 7;
  for (const Case& c : cases) {
    std::vector<unsigned char> image(static_cast<size_t>(c.rows) * c.cols * c.channels), out(image.size());
    for (unsigned char& v : image) v = c.white ? 255 : static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 23);
    CoreMat src, dst;
    core_matrix_init(&src, c.rows, c.cols, CORE_TYPE(CORE_DEPTH_8U, c.channels), image.data(), 0);
    core_matrix_init(&dst, c.rows, c.cols, CORE_TYPE(CORE_DEPTH_8U, c.channels), out.data(), 0);
    core_smooth(arena_, &src, &dst, CORE_BOX_AVERAGE, c.kw, c.kh);
    // Adding d / 2 before dividing rounds to nearest. For white under 9 x 9, (81 x 255 + 40) / 81
    // gives 255 again.
    const int d = c.kw * c.kh;
    for (int y = 0; y < c.rows; ++y)
      for (int x = 0; x < c.cols; ++x)
        for (int k = 0; k < c.channels; ++k) {
          int sum = 0;
          for (int j = y - c.kh / 2; j < y - c.kh / 2 + c.kh; ++j)
            for (int i = x - c.kw / 2; i < x - c.kw / 2 + c.kw; ++i) {
              // Clamping the coordinates repeats the edge pixels, the border rule the filter is
              // held to.
              const int yy = std::clamp(j, 0, c.rows - 1), xx = std::clamp(i, 0, c.cols - 1);
              sum += image[(static_cast<size_t>(yy) * c.cols + xx) * c.channels + k];
            }
          ASSERT_EQ(out[(static_cast<size_t>(y) * c.cols + x) * c.channels + k], (sum + d / 2) / d)
              << c.rows << "x" << c.cols << "x" << c.channels << " kernel " << c.kw << "x" << c.kh << " at " << y << ","
              << x << "," << k;
        }
  }
}

TEST_F(CoreFilterTest, UnsupportedKindsLeaveDestinationUnwritten) {
  unsigned char image[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  unsigned char out[4][4];
  // These kinds are refused for byte images; the Gaussian and the plain sum do work on floats, as
  // the next test shows.
  for (int kind : {CORE_BOX_SUM, CORE_GAUSSIAN, CORE_MEDIAN, CORE_BILATERAL}) {
    // The fill value occurs nowhere in the source, so a single written byte would show.
    std::memset(out, 0xAA, sizeof out);
    CoreMat src, dst;
    core_matrix_init(&src, 4, 4, 0, image, 0);
    core_matrix_init(&dst, 4, 4, 0, out, 0);
    core_smooth(arena_, &src, &dst, kind, 3, 3);
    for (auto& r : out)
      for (unsigned char v : r) EXPECT_EQ(v, 0xAA) << kind;
  }
}

TEST_F(CoreFilterTest, FloatGaussianAndBoxOfAUnitImpulse) {
  const float w[3] = {0.25f, 0.5f, 0.25f};
  float image[5][5] = {};
  image[2][2] = 1;
  float out[5][5];
  CoreMat src, dst;
  core_matrix_init(&src, 5, 5, CORE_DEPTH_32F, image, 0);
  core_matrix_init(&dst, 5, 5, CORE_DEPTH_32F, out, 0);
  core_smooth(arena_, &src, &dst, CORE_GAUSSIAN, 3, 3);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool near = std::abs(y - 2) <= 1 && std::abs(x - 2) <= 1;
      // w is indexed only when near holds, which keeps y - 1 and x - 1 within 0 to 2.
      EXPECT_FLOAT_EQ(out[y][x], near ? w[y - 1] * w[x - 1] : 0.0f) << y << "," << x;
    }
  // The plain sum is not divided by the kernel area: the window at (1, 1) just reaches the impulse
  // and gives 1, the one at (0, 0) misses it.
  core_smooth(arena_, &src, &dst, CORE_BOX_SUM, 3, 3);
  EXPECT_FLOAT_EQ(out[1][1], 1.0f);
  EXPECT_FLOAT_EQ(out[0][0], 0.0f);
  core_smooth(arena_, &src, &dst, CORE_BOX_AVERAGE, 3, 3);
  EXPECT_NEAR(out[3][3], 1.0f / 9, 1e-7);
}

TEST_F(CoreFilterTest, GaussianKernelsAboveSevenTaps) {
  CoreFilterState* state = nullptr;
  ASSERT_EQ(core_smooth_state_create(arena_, 16, CORE_FILTER_32F, 1, 9, 9, CORE_GAUSSIAN, &state), 0);
  ASSERT_NE(state, nullptr);
  const auto* k = static_cast<const float*>(state->kernel0);
  const double sigma = 1.7;
  // 0.39894 is 1 / sqrt(2 pi), so the centre tap is the unnormalised Gaussian density, about
  // 0.2347.
  EXPECT_NEAR(k[4], 0.3989422804014327 / sigma, 1e-6);
  EXPECT_NEAR(k[3] / k[4], std::exp(-1 / (2 * sigma * sigma)), 1e-6);
  float sum = 0;
  for (int i = 0; i < 9; ++i) sum += k[i];
  // Nine plain samples at this sigma add up to only about 0.993. As the centre and its neighbour
  // must keep the Gaussian's values, the missing part has to sit in taps farther out.
  EXPECT_NEAR(sum, 1.0f, 1e-6);
  // A square kernel uses the same taps in both directions.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(k[i], static_cast<const float*>(state->kernel1)[i]);
  core_filter_state_release(&state, arena_);
  EXPECT_EQ(state, nullptr);
}

TEST_F(CoreFilterTest, SobelKernels) {
  // The longer kernels are the short ones convolved with smoothing taps: (-1 0 1) with (1 2 1)
  // gives (-1 -2 0 2 1), and with (1 4 6 4 1) gives (-1 -4 -5 0 5 4 1). An origin of 1 flips the
  // sign of the first derivative, and a taps value of -1 selects a separate three-tap pair, (-1 0
  // 1) and (3 10 3).
  struct Case {
    int32_t order, taps, origin;
    std::vector<int32_t> kernel;
    int32_t code;
  } cases[] = {
      {1, 5, 0, {-1, -2, 0, 2, 1}, 2},
      {0, 5, 0, {1, 4, 6, 4, 1}, 1},
      {2, 5, 0, {1, 0, -2, 0, 1}, 1},
      {1, 5, 1, {1, 2, 0, -2, -1}, 2},
      {0, 3, 0, {1, 2, 1}, 5},
      {1, 3, 0, {-1, 0, 1}, 10},
      {2, 3, 0, {1, -2, 1}, 13},
      {1, -1, 0, {-1, 0, 1}, 10},
      {0, -1, 0, {3, 10, 3}, 17},
      {1, 7, 0, {-1, -4, -5, 0, 5, 4, 1}, 2},
  };
  for (const Case& c : cases) {
    // Eight slots cover the longest kernel, seven taps; the comparison reads only as many as the
    // case lists.
    int32_t values[8] = {};
    EXPECT_EQ(core_sobel_kernel(values, c.order, c.taps, CORE_FILTER_32S, c.origin), c.code) << c.taps << c.order;
    EXPECT_EQ(std::vector<int32_t>(values, values + c.kernel.size()), c.kernel) << c.taps << c.order;
  }
  float floats[5];
  core_sobel_kernel(floats, 1, 5, CORE_FILTER_32F, 0);
  EXPECT_EQ(floats[1], -2.0f);
  int32_t values[3];
  // Three taps give derivatives up to the second order, so a third is refused with -1.
  EXPECT_EQ(core_sobel_kernel(values, 3, 3, CORE_FILTER_32S, 0), -1);
}

TEST_F(CoreFilterTest, SobelDerivativeOfARamp) {
  // x * 10 in every row: d/dx through (-1 0 1) x (1 2 1) is 4 * 2 * 10 inside.
  unsigned char image[4][6];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) image[y][x] = static_cast<unsigned char>(10 * x);
  int16_t out[4][6];
  CoreFilterState* state = nullptr;
  ASSERT_EQ(core_sobel_state_create(arena_, 6, CORE_FILTER_32S, 3, 0, 1, 0, &state), 0);
  // Steps are in bytes: 6 for the input row and 12 for a row of six 16-bit outputs.
  core_sobel_rows_8u16s(&image[0][0], 6, reinterpret_cast<unsigned char*>(out), 12, CoreSize{6, 4}, state,
                        CORE_PASS_WHOLE);
  // The horizontal step is 30 - 10 = 20 at column 2, and the vertical taps multiply it by 4.
  EXPECT_EQ(out[1][2], 80);
  EXPECT_EQ(out[0][0], 40);  // the replicated left border halves the step
  EXPECT_EQ(out[3][5], 40);
  core_filter_state_release(&state, arena_);
}

TEST_F(CoreFilterTest, StripesGiveTheSameResultAsOnePass) {
  std::vector<unsigned char> image(9 * 7);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>((i * 37) % 251);
  std::vector<int16_t> whole(image.size()), striped(image.size());
  CoreFilterState* state = nullptr;
  core_sobel_state_create(arena_, 9, CORE_FILTER_32S, 5, 0, 0, 1, &state);
  // The same state serves the whole pass and then the stripes, so CORE_PASS_START must begin
  // afresh.
  core_sobel_rows_8u16s(image.data(), 9, reinterpret_cast<unsigned char*>(whole.data()), 18, CoreSize{9, 7}, state,
                        CORE_PASS_WHOLE);
  auto* out = reinterpret_cast<unsigned char*>(striped.data());
  // Outputs lag the inputs by the kernel's lower part (2 rows for 5 taps).
  core_sobel_rows_8u16s(image.data(), 9, out, 18, CoreSize{9, 3}, state, CORE_PASS_START);
  // Three input rows have yielded only output row 0, so this stripe reads from row 3 but writes
  // from row 1.
  core_sobel_rows_8u16s(image.data() + 27, 9, out + 18, 18, CoreSize{9, 2}, state, CORE_PASS_CONTINUE);
  // The last two input rows release four outputs, rows 3 to 6: the two that lagged and two
  // completed by repeating the bottom border. In all 1 + 2 + 4 = 7 rows.
  core_sobel_rows_8u16s(image.data() + 45, 9, out + 3 * 18, 18, CoreSize{9, 2}, state, CORE_PASS_END);
  EXPECT_EQ(striped, whole);
  core_filter_state_release(&state, arena_);
}

TEST_F(CoreFilterTest, FilterStateRejectsBadArguments) {
  // Starts as a non-null dummy so that the null check proves the failing call cleared it.
  CoreFilterState* state = reinterpret_cast<CoreFilterState*>(1);
  EXPECT_EQ(core_filter_state_create(arena_, 0, CORE_FILTER_8U, 1, 3, 3, 1, 1, nullptr, 0, &state), -1);
  EXPECT_EQ(state, nullptr);
  // Failure is not always -1: this refusal and the next return the data type they were given. A
  // caller that looks only for -1 would miss them.
  EXPECT_EQ(core_filter_state_create(arena_, 10, 5, 1, 3, 3, 1, 1, nullptr, 0, &state), 5);
  EXPECT_EQ(core_filter_state_create(arena_, 10, CORE_FILTER_8U, 1, 3, 3, 3, 1, nullptr, 0, &state),
            CORE_FILTER_8U);
  EXPECT_EQ(state, nullptr);
  // Neither -1 nor 1 taps can give a derivative in x and y at once, so both are refused.
  EXPECT_EQ(core_sobel_state_create(arena_, 10, CORE_FILTER_32S, -1, 0, 1, 1, &state), -1);
  EXPECT_EQ(core_sobel_state_create(arena_, 10, CORE_FILTER_32S, 1, 0, 1, 1, &state), -1);
}

TEST_F(CoreFilterTest, CornerEigenvalues) {
  const int n = 16;
  std::vector<unsigned char> image(n * n);
  // Filled with -1 so that an output left unwritten cannot pass for zero.
  std::vector<float> out(n * n, -1.0f);
  CoreMat src, dst;
  core_matrix_init(&src, n, n, 0, image.data(), 0);
  core_matrix_init(&dst, n, n, CORE_DEPTH_32F, out.data(), 0);

  std::fill(image.begin(), image.end(), 90);
  core_corner_min_eigen(arena_, &src, &dst, 3, 3);
  for (float v : out) EXPECT_EQ(v, 0.0f);

  // A vertical step edge: one large eigenvalue only.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) image[y * n + x] = x < 8 ? 0 : 200;
  // All gradients across the edge point the same way, so the smaller eigenvalue vanishes however
  // strong the edge is.
  core_corner_min_eigen(arena_, &src, &dst, 3, 3);
  for (float v : out) EXPECT_NEAR(v, 0.0f, 1e-3);

  // A bright square: the corner at (4, 4) is a positive peak.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) image[y * n + x] = (x >= 4 && x < 12 && y >= 4 && y < 12) ? 200 : 0;
  core_corner_min_eigen(arena_, &src, &dst, 3, 3);
  float best = 0;
  int best_at = -1;
  // The strict comparison keeps the first of equal peaks in row order. The square has four like
  // corners, so the check below accepts any of them, on either side of its borders.
  for (int i = 0; i < n * n; ++i)
    if (out[i] > best) best = out[i], best_at = i;
  EXPECT_GT(best, 0.1f);
  const int bx = best_at % n, by = best_at / n;
  EXPECT_TRUE((bx == 3 || bx == 4 || bx == 11 || bx == 12) && (by == 3 || by == 4 || by == 11 || by == 12))
      << bx << "," << by;
  // Row 8, column 4 lies on the left side, too far from both corners for a 3 x 3 neighbourhood of
  // gradients to see them.
  EXPECT_NEAR(out[8 * n + 4], 0.0f, 1e-3);  // the middle of an edge
}

}  // namespace

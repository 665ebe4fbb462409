#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fitting/FastMath.h"
#include "fitting/PatchClassifier.h"

namespace {

// A picture's planes, and a block of window factors for every position.
struct Planes {
  Planes(int32_t w, int32_t h)
      : gray_block(fcx_gray_size(w, h) + 16),
        sum_block(fcx_integral_size(w, h) + 16),
        sq_block(fcx_integral_size(w, h) + 16),
        norm_block(fcx_window_norms_size(w * h) / 8 + 1) {
    gray = fcx_gray_init(gray_block.data(), w, h);
    sum = fcx_integral_init(sum_block.data(), w, h);
    sq = fcx_integral_init(sq_block.data(), w, h);
    norms = fcx_window_norms_init(norm_block.data(), w * h);
  }
  void Build() { fcx_integral_build(gray, sum, sq); }
  std::vector<uint64_t> gray_block, sum_block, sq_block, norm_block;
  fcx_gray* gray;
  fcx_integral* sum;
  fcx_integral* sq;
  fcx_window_norms* norms;
};

TEST(PatchClassifierTest, IntegralPlanes) {
  Planes p(2, 2);
  p.gray->rows[0][0] = 1, p.gray->rows[0][1] = 2, p.gray->rows[1][0] = 3, p.gray->rows[1][1] = 4;
  p.Build();
  const int32_t sum[3][3] = {{0, 0, 0}, {0, 1, 3}, {0, 4, 10}};
  const int32_t sq[3][3] = {{0, 0, 0}, {0, 1, 5}, {0, 10, 30}};
  EXPECT_EQ(p.sum->width, 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(p.sum->rows[r][c], sum[r][c]);
      EXPECT_EQ(p.sq->rows[r][c], sq[r][c]);
    }
  EXPECT_EQ(fcx_rect_sum(p.sum, 1, 0, 2, 2), 6);
}

TEST(PatchClassifierTest, FeatureTypes) {
  // Column x holds x + 1 in every row of a 9 x 4 image.
  Planes p(9, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) p.gray->rows[y][x] = static_cast<unsigned char>(x + 1);
  p.gray->rows[0][0] = 100;
  p.Build();
  struct Case {
    fcx_feature feature;
    int32_t expected;
  } cases[] = {
      // Halves split at x + w / 2: columns 0-1 against 2-3, rows 1-2.
      {{1, 0, 1, 4, 2}, 2 * (1 + 2) - 2 * (3 + 4)},
      {{2, 1, 0, 2, 4}, 2 * (2 + 3) - 2 * (2 + 3)},
      // The middle third of width 9 spans columns 2 to 4.
      {{3, 0, 1, 9, 1}, 45 - 2 * (3 + 4 + 5)},
      {{4, 0, 0, 2, 2}, (100 + 2) - (2 + 1)},
      {{7, 0, 0, 2, 2}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(fcx_feature_value(p.sum, &c.feature, 0, 0), c.expected) << c.feature.type;
  const fcx_feature shifted{1, 0, 0, 2, 1};
  EXPECT_EQ(fcx_feature_value(p.sum, &shifted, 3, 2), 4 - 5);
}

// One classifier of the given stumps, each with bins[i] = i + 1 (bin 31: 100).
std::vector<uint64_t> MakeClassifier(const std::vector<std::array<unsigned char, 5>>& shapes, float lo, float hi,
                                     fcx_patch_classifier** out) {
  std::vector<uint64_t> slot(fcx_classifier_size(static_cast<int32_t>(shapes.size()), FCX_BINS) / 8 + 1);
  *out = fcx_classifier_init(slot.data(), static_cast<int32_t>(shapes.size()), FCX_BINS, 8, 8);
  unsigned char bins[64];
  for (int i = 0; i < 32; ++i) {
    const int16_t v = static_cast<int16_t>(i == 31 ? 100 : i + 1);
    bins[2 * i] = static_cast<unsigned char>(v & 0xFF);
    bins[2 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
  }
  for (size_t i = 0; i < shapes.size(); ++i) fcx_stump_load((*out)->stumps[i], shapes[i].data(), lo, hi, bins);
  return slot;
}

TEST(PatchClassifierTest, StumpLoad) {
  fcx_patch_classifier* classifier;
  auto slot = MakeClassifier({{{3, 1, 2, 9, 4}}}, -0.5f, 1.5f, &classifier);
  const fcx_stump* stump = classifier->stumps[0];
  EXPECT_EQ(stump->feature->type, 3);
  EXPECT_EQ(stump->feature->w, 9);
  EXPECT_EQ(stump->lo, -32768);
  EXPECT_EQ(stump->hi, 98304);
  EXPECT_EQ(stump->scale, 16384);
  EXPECT_EQ(stump->bins[0], 1);
  EXPECT_EQ(stump->bins[31], 100);
  EXPECT_EQ(classifier->bin_count, 32);
}

// How far a classifier's features read past a window's corner: walked from
// its stumps before it is marked loaded, noted after; features of unknown
// types read nothing, and a caller's larger bound stays.
TEST(PatchClassifierTest, FeatureReachIsTheSameNotedAsWalked) {
  const struct {
    std::vector<std::array<unsigned char, 5>> shapes;
    int32_t from_x, from_y, reach_x, reach_y;
  } cases[] = {
      {{{1, 0, 0, 2, 2}, {4, 3, 1, 4, 6}}, 0, 0, 7, 7},
      {{{2, 9, 0, 4, 2}, {3, 0, 12, 3, 3}}, 8, 8, 13, 15},
      {{{7, 30, 30, 9, 9}, {1, 0, 0, 2, 2}}, 0, 0, 2, 2},
      {{{1, 0, 0, 2, 2}}, 16, 20, 16, 20},
  };
  for (const auto& c : cases) {
    fcx_patch_classifier* classifier;
    auto slot = MakeClassifier(c.shapes, -0.5f, 1.5f, &classifier);
    for (const bool loaded : {false, true}) {
      if (loaded) fcx_classifier_loaded(classifier);
      int32_t x = c.from_x, y = c.from_y;
      fcx_feature_reach(classifier, &x, &y);
      EXPECT_EQ(x, c.reach_x) << c.reach_x << "," << c.reach_y << (loaded ? " loaded" : " walked");
      EXPECT_EQ(y, c.reach_y) << c.reach_x << "," << c.reach_y << (loaded ? " loaded" : " walked");
    }
  }
}

TEST(PatchClassifierTest, ConstantWindowScoresTheBinOfZero) {
  Planes p(8, 8);
  for (int y = 0; y < 8; ++y) std::memset(p.gray->rows[y], 77, 8);
  p.Build();
  struct Case {
    float lo, hi;
    int32_t expected;
  } cases[] = {{0.0f, 1.0f, 1}, {-1.0f, 0.0f, 100}, {-1.0f, 1.0f, 1 + 16}};
  for (const Case& c : cases) {
    fcx_patch_classifier* classifier;
    auto slot = MakeClassifier({{{1, 0, 0, 4, 4}}}, c.lo, c.hi, &classifier);
    EXPECT_EQ(fcx_score(classifier, p.sum, p.sq, 0, 0, 8, 8), c.expected) << c.lo << " " << c.hi;
  }
}

TEST(PatchClassifierTest, ScoreNormalisesByTheWindowDeviation) {
  // Left half 0, right half 200: mean 100, deviation 100.
  Planes p(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) p.gray->rows[y][x] = x < 4 ? 0 : 200;
  p.Build();
  const float var = static_cast<float>(fcx_fast_recip(64) * (32 * 200 * 200) -
                                       (fcx_fast_recip(64) * (32 * 200)) * (fcx_fast_recip(64) * (32 * 200)));
  const int32_t n = static_cast<int32_t>(fcx_fast_invsqrt(var) * 65536);
  const int32_t v = (0 - 8 * 200) * n;  // 4 x 4 left-right feature at (2, 0): two columns of 0 against two of 200
  const float lo = static_cast<float>(v) / 65536 - 10, hi = static_cast<float>(v) / 65536 + 22;
  fcx_patch_classifier* classifier;
  auto slot = MakeClassifier({{{1, 2, 0, 4, 4}}}, lo, hi, &classifier);
  const fcx_stump* stump = classifier->stumps[0];
  const int32_t bin = ((v - stump->lo) * stump->scale) >> 26;
  EXPECT_EQ(fcx_score(classifier, p.sum, p.sq, 0, 0, 8, 8), bin == 31 ? 100 : bin + 1);
  EXPECT_GT(bin, 5);
  EXPECT_LT(bin, 15);

  // Values equal to lo and hi take bins 0 and 31.
  fcx_patch_classifier* edges;
  auto edge_slot = MakeClassifier({{{1, 2, 0, 4, 4}}}, 0, 1, &edges);
  edges->stumps[0]->lo = v;
  edges->stumps[0]->hi = v + 1000;
  EXPECT_EQ(fcx_score(edges, p.sum, p.sq, 0, 0, 8, 8), 1);
  edges->stumps[0]->hi = v;
  edges->stumps[0]->lo = v - 1000;
  EXPECT_EQ(fcx_score(edges, p.sum, p.sq, 0, 0, 8, 8), 100);
}

TEST(PatchClassifierTest, CascadeRejectsBelowThreshold) {
  Planes p(8, 8);
  for (int y = 0; y < 8; ++y) std::memset(p.gray->rows[y], 5, 8);
  p.Build();
  fcx_patch_classifier* stage;
  auto slot = MakeClassifier({{{1, 0, 0, 2, 2}}, {{1, 0, 0, 2, 2}}}, -1, 0, &stage);  // scores 200
  fcx_patch_classifier* stages[2] = {stage, stage};
  int32_t value = -1;
  const float pass[2] = {200.0f / 8192, 400.0f / 8192};
  EXPECT_EQ(fcx_cascade(stages, pass, 2, p.sum, p.sq, 0, 0, 8, 8, &value), 1);
  EXPECT_EQ(value, 400);
  const float fail[2] = {200.0f / 8192, 401.0f / 8192};
  value = -1;
  EXPECT_EQ(fcx_cascade(stages, fail, 2, p.sum, p.sq, 0, 0, 8, 8, &value), 0);
  EXPECT_EQ(value, -1);
}

// Stumps of every feature type (and an unknown one) at random places in a
// ww x wh window, with threshold ranges from narrow to wide so that values
// fall below lo, above hi and between.
std::vector<uint64_t> RandomClassifier(std::mt19937& random, int32_t stumps, int32_t ww, int32_t wh,
                                       fcx_patch_classifier** out) {
  std::vector<uint64_t> slot(fcx_classifier_size(stumps, FCX_BINS) / 8 + 1);
  *out = fcx_classifier_init(slot.data(), stumps, FCX_BINS, ww, wh);
  for (int32_t k = 0; k < stumps; ++k) {
    const int32_t w = 1 + static_cast<int32_t>(random() % static_cast<unsigned>(ww));
    const int32_t h = 1 + static_cast<int32_t>(random() % static_cast<unsigned>(wh));
    const unsigned char shape[5] = {static_cast<unsigned char>(k % 6 == 5 ? 7 : 1 + k % 4),
                                    static_cast<unsigned char>(random() % static_cast<unsigned>(ww - w + 1)),
                                    static_cast<unsigned char>(random() % static_cast<unsigned>(wh - h + 1)),
                                    static_cast<unsigned char>(w), static_cast<unsigned char>(h)};
    unsigned char bins[64];
    for (unsigned char& b : bins) b = static_cast<unsigned char>(random());
    const float reach = static_cast<float>(1 << (k % 12));
    fcx_stump_load((*out)->stumps[k], shape, -reach, reach * 0.5f, bins);
  }
  return slot;
}

// The cached normalisation factors, the rows of windows and the cascades
// over rows against window-by-window scoring, on every window position of
// a plane with flat, noisy and saturated parts, bound again after the plane
// changes; with the vector path and without it.
class RowsTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { vectors_ = fcx_row_vectors(GetParam()); }
  void TearDown() override { fcx_row_vectors(1); }
  int vectors_ = 0;
};

INSTANTIATE_TEST_SUITE_P(VectorsAndNot, RowsTest, ::testing::Values(1, 0));

TEST_P(RowsTest, RowsAndCachedNormsScoreAsWindowByWindow) {
  if (GetParam() && !vectors_) GTEST_SKIP() << "no vector path on this processor";
  constexpr int32_t W = 37, H = 29;
  Planes p(W, H);
  std::mt19937 random(7);
  fcx_window_norms* norms = p.norms;
  struct Window {
    int32_t w, h;
  } const windows[] = {{8, 8}, {10, 10}, {12, 12}, {16, 16}, {24, 16}, {W, H}};
  for (int round = 0; round < 3; ++round) {
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        p.gray->rows[y][x] = x < 9 ? 90 : y > 20 ? (x % 2) * 255 : static_cast<unsigned char>(random());
    p.Build();
    for (const Window& win : windows) {
      fcx_patch_classifier* c;
      auto slot = RandomClassifier(random, 24, win.w, win.h, &c);
      fcx_patch_classifier* stages[3];
      std::vector<uint64_t> stage_slots[3];
      for (int k = 0; k < 3; ++k) stage_slots[k] = RandomClassifier(random, 6, win.w, win.h, &stages[k]);
      const float thresholds[3] = {-2.0f, -1.0f, -0.5f};
      fcx_window_norms_bind(norms, p.sum, p.sq, win.w, win.h);
      for (int32_t y = 0; y + win.h <= H; ++y) {
        for (int32_t x = 0; x + win.w <= W; ++x)
          ASSERT_EQ(fcx_window_norms_get(norms, x, y), fcx_window_norm(p.sum, p.sq, x, y, win.w, win.h))
              << round << " " << x << "," << y;
        for (const int32_t step : {1, 2, 3}) {
          int32_t scores[FCX_ROW_WINDOWS];
          const int32_t n = fcx_score_row(c, norms, y, 0, W - win.w, step, scores);
          ASSERT_EQ(n, (W - win.w) / step + 1);
          for (int32_t k = 0; k < n; ++k)
            ASSERT_EQ(scores[k], fcx_score(c, p.sum, p.sq, k * step, y, win.w, win.h)) << k * step << "," << y;
        }
        for (const int32_t dx : {0, -1, 2}) {
          int32_t xs[FCX_ROW_WINDOWS], values[FCX_ROW_WINDOWS], n = 0;
          for (int32_t x = std::max(0, -dx); x + dx + win.w <= W; ++x) xs[n++] = x;
          std::vector<std::pair<int32_t, int32_t>> expected, got;
          for (int32_t k = 0; k < n; ++k) {
            int32_t value = 0;
            if (fcx_cascade(stages, thresholds, 3, p.sum, p.sq, xs[k] + dx, y, win.w, win.h, &value))
              expected.emplace_back(xs[k], value);
          }
          n = fcx_cascade_windows(stages, thresholds, 3, norms, dx, y, xs, n, values);
          for (int32_t k = 0; k < n; ++k) got.emplace_back(xs[k], values[k]);
          ASSERT_EQ(got, expected) << "row " << y << " shifted " << dx;
        }
      }
    }
  }
  // A plane with more window positions than the block holds is served
  // without keeping values.
  std::vector<uint64_t> small_block(fcx_window_norms_size(10) / 8 + 1);
  fcx_window_norms* small = fcx_window_norms_init(small_block.data(), 10);
  fcx_window_norms_bind(small, p.sum, p.sq, 8, 8);
  for (int32_t y = 0; y + 8 <= H; ++y)
    for (int32_t x = 0; x + 8 <= W; ++x) ASSERT_EQ(fcx_window_norms_get(small, x, y), fcx_window_norm(p.sum, p.sq, x, y, 8, 8));
}

// Blocks of rows against window-by-window scoring, on each vector width
// the processor has: partial groups of 16 and 8 at the plane's right and
// bottom edges, steps that skip windows, rows given more than once and
// more rows than one pass over the block takes; cascades that start from
// scattered live windows; windows of one grey, of zeros, noisy and
// saturated, whose factors the block keeps.
class BlocksTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { width_ = fcx_row_vector_width(GetParam()); }
  void TearDown() override { fcx_row_vector_width(2); }
  int width_ = 0;
};

INSTANTIATE_TEST_SUITE_P(VectorWidths, BlocksTest, ::testing::Values(2, 1, 0));

TEST_P(BlocksTest, BlocksScoreAsWindowByWindow) {
  if (width_ != GetParam()) GTEST_SKIP() << "no such vector unit on this processor";
  constexpr int32_t W = 45, H = 31;
  Planes p(W, H);
  std::mt19937 random(11);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      p.gray->rows[y][x] = x < 12 ? (y < 12 ? 0 : 60) : y > 24 ? (x % 2) * 255 : static_cast<unsigned char>(random());
  p.Build();
  fcx_window_norms* norms = p.norms;
  // Window sizes, and the stumps of the scored classifier: one longer than
  // the vector path sets up at once.
  const int32_t sizes[][3] = {{8, 8, 24}, {10, 10, 24}, {12, 12, 24}, {16, 16, 150}, {24, 16, 24}};
  for (const auto& size : sizes) {
    const int32_t ww = size[0], wh = size[1];
    fcx_patch_classifier* c;
    auto slot = RandomClassifier(random, size[2], ww, wh, &c);
    fcx_patch_classifier* stages[3];
    std::vector<uint64_t> stage_slots[3];
    // Long stages too, past what the vector path sets up at once.
    const int32_t stage_stumps = size[2] > 64 ? 70 : 6;
    for (int k = 0; k < 3; ++k) stage_slots[k] = RandomClassifier(random, stage_stumps, ww, wh, &stages[k]);
    fcx_window_norms_bind(norms, p.sum, p.sq, ww, wh);
    const int32_t last_x = W - ww, last_y = H - wh;
    // Thresholds on integers, between them, half a point above the best
    // first-stage score of a row (that window just fails), beyond any sum
    // and none (NaN); every stage keeping every sum.
    int32_t best = 0;
    for (int32_t x = 0; x <= last_x; ++x) best = std::max(best, fcx_score(stages[0], p.sum, p.sq, x, 0, ww, wh));
    const float threshold_sets[][3] = {{-2.0f, -1.0f, -0.5f},
                                       {(static_cast<float>(best) + 0.5f) / 8192, -1e6f, -1e6f},
                                       {-1.00007f, -0.20001f, std::nanf("")},
                                       {-1e6f, -1e6f, 1e6f},
                                       {std::nanf(""), -1e6f, -INFINITY}};
    // Every row once; every row twice (runs of 16 neighbouring rows, and
    // runs broken where the second pass starts); many rows (each several
    // times) in one block.
    std::vector<int32_t> all_rows, twice_rows, many_rows;
    for (int32_t y = 0; y <= last_y; ++y) all_rows.push_back(y);
    for (int32_t k = 0; k < 2 * (last_y + 1); ++k) twice_rows.push_back(k % (last_y + 1));
    for (int32_t k = 0; k < 150; ++k) many_rows.push_back((k * 7) % (last_y + 1));
    // As they come, then loaded: a loaded classifier's stumps are read from
    // the records it made of them.
    for (const bool loaded : {false, true}) {
      if (loaded) {
        fcx_classifier_loaded(c);
        for (fcx_patch_classifier* stage : stages) fcx_classifier_loaded(stage);
      }
      const std::string as = std::to_string(ww) + (loaded ? " loaded" : "");
      for (const std::vector<int32_t>* ys : {&all_rows, &twice_rows, &many_rows}) {
        const int32_t rows = static_cast<int32_t>(ys->size());
        for (const int32_t step : {1, 2, 3}) {
          for (const int32_t x0 : {0, 3, last_x - 20, last_x - 16, last_x}) {
            if (x0 < 0) continue;
            const int32_t count = (last_x - x0) / step + 1;
            std::vector<int32_t> scores(static_cast<size_t>(rows) * count, -1);
            fcx_window_norms_bind(norms, p.sum, p.sq, ww, wh);
            fcx_score_block(c, norms, ys->data(), rows, x0, step, count, scores.data());
            for (int32_t r = 0; r < rows; ++r)
              for (int32_t k = 0; k < count; ++k) {
                ASSERT_EQ(scores[r * count + k], fcx_score(c, p.sum, p.sq, x0 + k * step, (*ys)[r], ww, wh))
                    << as << " step " << step << " at " << x0 + k * step << "," << (*ys)[r];
                // The factors the block computed and kept (flat windows too).
                ASSERT_EQ(fcx_window_norms_get(norms, x0 + k * step, (*ys)[r]),
                          fcx_window_norm(p.sum, p.sq, x0 + k * step, (*ys)[r], ww, wh))
                    << as << " step " << step << " at " << x0 + k * step << "," << (*ys)[r];
              }
            // Those it kept beside them, of windows it was not asked for.
            for (int32_t y = 0; y <= last_y; ++y)
              for (int32_t x = 0; x <= last_x; ++x)
                ASSERT_EQ(fcx_window_norms_get(norms, x, y), fcx_window_norm(p.sum, p.sq, x, y, ww, wh))
                    << as << " step " << step << " beside, at " << x << "," << y;
          }
        }
        for (const auto& thresholds : threshold_sets) {
          for (const int32_t dx : {0, -1, 2}) {
            const int32_t x0 = dx < 0 ? -dx : 0, count = last_x - dx - x0 + 1;
            std::vector<unsigned char> live(static_cast<size_t>(rows) * count);
            for (unsigned char& l : live) l = random() % 4 != 0;
            const std::vector<unsigned char> before = live;
            std::vector<int32_t> values(live.size());
            fcx_cascade_block(stages, thresholds, 3, norms, dx, ys->data(), rows, x0, count, live.data(),
                              values.data());
            for (int32_t r = 0; r < rows; ++r)
              for (int32_t k = 0; k < count; ++k) {
                int32_t value = 0;
                const size_t at = static_cast<size_t>(r) * count + k;
                const bool passes =
                    before[at] &&
                    fcx_cascade(stages, thresholds, 3, p.sum, p.sq, x0 + k + dx, (*ys)[r], ww, wh, &value);
                ASSERT_EQ(live[at] != 0, passes) << as << " shifted " << dx << " at " << x0 + k << "," << (*ys)[r];
                if (passes) {
                  ASSERT_EQ(values[at], value) << as << " shifted " << dx << " at " << x0 + k << "," << (*ys)[r];
                }
              }
          }
        }
      }
    }
  }
}

// Features as large as the vector path takes from 16-bit sums, and a
// column or a row larger, on stripes and squares of black and white nine
// pixels wide and on white, which drive their values to the extremes: the
// same scores as window by window.
TEST_P(BlocksTest, FeaturesAtTheSixteenBitBoundsScoreAsWindowByWindow) {
  if (width_ != GetParam()) GTEST_SKIP() << "no such vector unit on this processor";
  constexpr int32_t W = 64, H = 120, kWindow = 18;
  Planes p(W, H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const int32_t band = y < 24 ? x / 9 : y < 56 ? y / 9 : y < 96 ? x / 9 + y / 9 : 1;
      p.gray->rows[y][x] = band % 2 ? 255 : 0;
    }
  p.Build();
  fcx_window_norms* norms = p.norms;
  // Left and right halves, top and bottom ones, quarters of at most 128
  // pixels a side of the difference; a whole of at most 257.
  const std::vector<std::array<unsigned char, 5>> shapes = {{1, 0, 0, 16, 16}, {1, 1, 0, 17, 16}, {2, 0, 0, 16, 16},
                                                            {2, 0, 1, 16, 17}, {3, 0, 0, 16, 16}, {3, 0, 0, 17, 16},
                                                            {4, 0, 0, 16, 16}, {4, 0, 0, 17, 16}};
  for (const auto& shape : shapes) {
    fcx_patch_classifier* c;
    // Bins wide enough that a value wrapped by 2^16 falls in another one.
    auto slot = MakeClassifier({shape}, -300.0f, 300.0f, &c);
    for (const bool loaded : {false, true}) {
      if (loaded) fcx_classifier_loaded(c);
      std::vector<int32_t> ys;
      for (int32_t y = 0; y + kWindow <= H; ++y) ys.push_back(y);
      const int32_t count = W - kWindow + 1, rows = static_cast<int32_t>(ys.size());
      std::vector<int32_t> scores(static_cast<size_t>(rows) * count);
      fcx_window_norms_bind(norms, p.sum, p.sq, kWindow, kWindow);
      fcx_score_block(c, norms, ys.data(), rows, 0, 1, count, scores.data());
      for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < count; ++x)
          ASSERT_EQ(scores[y * count + x], fcx_score(c, p.sum, p.sq, x, y, kWindow, kWindow))
              << "type " << int{shape[0]} << ", " << int{shape[3]} << " x " << int{shape[4]}
              << (loaded ? " loaded" : "") << ", at " << x << "," << y;
    }
  }
}

// Fills the picture with noise and builds its planes.
void Noise(Planes& p, std::mt19937& random) {
  for (int32_t y = 0; y < p.gray->height; ++y)
    for (int32_t x = 0; x < p.gray->width; ++x) p.gray->rows[y][x] = static_cast<unsigned char>(random());
  p.Build();
}

// A normalised value as the scalar score takes it: the feature's value
// times the window's factor, modulo 2^32.
int32_t Normalised(const Planes& p, const fcx_feature* f, int32_t x, int32_t y, int32_t ww, int32_t wh) {
  return static_cast<int32_t>(static_cast<uint32_t>(fcx_feature_value(p.sum, f, x, y)) *
                              static_cast<uint32_t>(fcx_window_norm(p.sum, p.sq, x, y, ww, wh)));
}

// Thresholds and scales of every kind, each set on a stump of each feature
// type with the windows' values falling around them: a range whose bins
// all lie below 2^31 once scaled, one whose scaled values pass 2^31 (bin
// 31) or 2^32 (they wrap) inside it, one whose last bin is short of 31, an
// empty and an inverted range, a scale of 0 and a negative one, and the
// extremes of the int32 range. The vector path finds some of these bins by
// clamping and the rest as the scalar path does: the same scores either
// way.
TEST_P(BlocksTest, ThresholdsOfEveryKindBinAsWindowByWindow) {
  if (width_ != GetParam()) GTEST_SKIP() << "no such vector unit on this processor";
  constexpr int32_t W = 40, H = 26, kWindow = 8;
  Planes p(W, H);
  std::mt19937 random(23);
  Noise(p, random);
  fcx_window_norms* norms = p.norms;
  const int32_t count = W - kWindow + 1, rows = H - kWindow + 1;
  std::vector<int32_t> ys(static_cast<size_t>(rows));
  for (int32_t y = 0; y < rows; ++y) ys[y] = y;
  constexpr int64_t kTwo31 = int64_t{1} << 31;
  for (const unsigned char type : {1, 2, 3, 4}) {
    const std::array<unsigned char, 5> shape = {type, 1, 1, 6, 6};
    const fcx_feature feature{type, 1, 1, 6, 6};
    std::vector<int32_t> values;
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < count; ++x) values.push_back(Normalised(p, &feature, x, y, kWindow, kWindow));
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))]; };
    auto per = [](int64_t numerator, int32_t lo, int32_t hi) {
      return static_cast<int32_t>(std::min<int64_t>(numerator / std::max<int64_t>(int64_t{hi} - lo, 1), INT32_MAX));
    };
    struct Case {
      const char* name;
      int32_t lo, hi, scale;
    };
    const Case cases[] = {
        {"scaled below 2^31", at(0.3), at(0.7), per(kTwo31 - 1, at(0.3), at(0.7))},
        {"past 2^31 inside", at(0.2), at(0.9), per(kTwo31 - 1, at(0.2), at(0.6))},
        {"wraps past 2^32", at(0.1), at(0.9), per(int64_t{5} << 31, at(0.1), at(0.9))},
        {"last bin short of 31", at(0.2), at(0.8), per(int64_t{30} << 26, at(0.2), at(0.8))},
        {"empty", at(0.5), at(0.5), 1000},
        {"inverted", at(0.7), at(0.3), 1000},
        {"scale 0", at(0.3), at(0.7), 0},
        {"negative scale", at(0.3), at(0.7), -12345},
        {"hi the least int32", at(0.5), INT32_MIN, 77},
        {"the whole int32 range", INT32_MIN, INT32_MAX, 1},
    };
    for (const Case& kind : cases) {
      fcx_patch_classifier* c;
      auto slot = MakeClassifier({shape}, 0.0f, 1.0f, &c);
      // Bins far apart, so that the wrong one shows.
      for (int32_t b = 0; b < FCX_BINS; ++b) c->stumps[0]->bins[b] = static_cast<int16_t>(37 * b - 500);
      c->stumps[0]->lo = kind.lo, c->stumps[0]->hi = kind.hi, c->stumps[0]->scale = kind.scale;
      for (const bool loaded : {false, true}) {
        if (loaded) fcx_classifier_loaded(c);
        std::vector<int32_t> scores(static_cast<size_t>(rows) * count);
        fcx_window_norms_bind(norms, p.sum, p.sq, kWindow, kWindow);
        fcx_score_block(c, norms, ys.data(), rows, 0, 1, count, scores.data());
        for (int32_t y = 0; y < rows; ++y)
          for (int32_t x = 0; x < count; ++x)
            ASSERT_EQ(scores[y * count + x], fcx_score(c, p.sum, p.sq, x, y, kWindow, kWindow))
                << "type " << int{type} << ", " << kind.name << (loaded ? ", loaded" : "") << ", at " << x << ","
                << y << ", value " << Normalised(p, &feature, x, y, kWindow, kWindow);
      }
    }
  }
}

// A block reads every lane of a group of windows at once, live or not,
// where the plane holds them: windows whose group runs past the plane's
// last value are read lane by lane. The sums plane here ends where memory
// that may not be read begins; blocks and cascades over the windows at its
// bottom right, in rows of widths that are no multiple of sixteen.
TEST_P(BlocksTest, BlocksReadNothingPastThePlane) {
  if (width_ != GetParam()) GTEST_SKIP() << "no such vector unit on this processor";
  constexpr int32_t W = 53, H = 46, kWindow = 24;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = fcx_integral_size(W, H);
  const size_t span = (size + page - 1) / page * page;
  void* mapped = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  unsigned char* guard = static_cast<unsigned char*>(mapped) + span;
  ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
  ASSERT_EQ(size % alignof(fcx_integral), 0u);
  Planes p(W, H);
  p.sum = fcx_integral_init(guard - size, W, H);
  std::mt19937 random(31);
  Noise(p, random);
  fcx_window_norms* norms = p.norms;
  fcx_patch_classifier* c;
  auto slot = RandomClassifier(random, 40, kWindow, kWindow, &c);
  fcx_patch_classifier* stages[3];
  std::vector<uint64_t> stage_slots[3];
  for (int k = 0; k < 3; ++k) stage_slots[k] = RandomClassifier(random, 12, kWindow, kWindow, &stages[k]);
  // Each reads its windows to their last row and column, with halves too
  // large for 16-bit sums: from the plane itself.
  for (fcx_patch_classifier* read : {c, stages[0], stages[1], stages[2]})
    *read->stumps[0]->feature = {1, 0, 0, kWindow, kWindow};
  const float thresholds[3] = {-1e6f, -1e6f, -1e6f};
  const int32_t last_x = W - kWindow, last_y = H - kWindow;
  for (const bool loaded : {false, true}) {
    if (loaded) {
      fcx_classifier_loaded(c);
      for (fcx_patch_classifier* stage : stages) fcx_classifier_loaded(stage);
    }
    for (const int32_t rows : {1, 3, 17}) {
      std::vector<int32_t> ys;
      for (int32_t y = last_y - rows + 1; y <= last_y; ++y) ys.push_back(y);
      for (const int32_t count : {1, 7, 21, last_x + 1}) {
        const int32_t x0 = last_x - count + 1;
        std::vector<int32_t> scores(static_cast<size_t>(rows) * count);
        fcx_window_norms_bind(norms, p.sum, p.sq, kWindow, kWindow);
        fcx_score_block(c, norms, ys.data(), rows, x0, 1, count, scores.data());
        for (int32_t r = 0; r < rows; ++r)
          for (int32_t k = 0; k < count; ++k)
            ASSERT_EQ(scores[r * count + k], fcx_score(c, p.sum, p.sq, x0 + k, ys[r], kWindow, kWindow))
                << count << " windows from " << x0 << "," << ys[r];
        // Live windows scattered, and none live past the first few.
        std::vector<unsigned char> live(scores.size());
        for (size_t k = 0; k < live.size(); ++k) live[k] = k < 5 || random() % 3 == 0;
        std::vector<int32_t> values(live.size());
        fcx_cascade_block(stages, thresholds, 3, norms, 0, ys.data(), rows, x0, count, live.data(), values.data());
        for (size_t k = 0; k < live.size(); ++k) {
          int32_t value = 0;
          if (!live[k]) continue;
          ASSERT_TRUE(fcx_cascade(stages, thresholds, 3, p.sum, p.sq, x0 + static_cast<int32_t>(k) % count,
                                  ys[k / static_cast<size_t>(count)], kWindow, kWindow, &value));
          ASSERT_EQ(values[k], value);
        }
      }
    }
  }
  munmap(mapped, span + page);
}

// Classifiers laid one after another, each fcx_classifier_size bytes past
// the last, as a model's stages are: each made and loaded in turn keeps the
// records of its own stumps.
TEST_P(BlocksTest, ClassifiersLaidEndToEndKeepTheirRecords) {
  if (width_ != GetParam()) GTEST_SKIP() << "no such vector unit on this processor";
  constexpr int32_t W = 40, H = 30, kWindow = 12;
  Planes p(W, H);
  std::mt19937 random(17);
  Noise(p, random);
  fcx_window_norms* norms = p.norms;
  // Odd counts: no part of a classifier a whole number of records long.
  const int32_t counts[] = {15, 7, 33, 1};
  size_t size = 0;
  for (const int32_t n : counts) size += fcx_classifier_size(n, FCX_BINS);
  std::vector<uint64_t> block(size / 8 + 1);
  std::vector<fcx_patch_classifier*> classifiers;
  auto* at = reinterpret_cast<unsigned char*>(block.data());
  for (const int32_t n : counts) {
    fcx_patch_classifier* c = fcx_classifier_init(at, n, FCX_BINS, kWindow, kWindow);
    for (int32_t k = 0; k < n; ++k) {
      const int32_t w = 2 + static_cast<int32_t>(random() % 10), h = 2 + static_cast<int32_t>(random() % 10);
      const unsigned char shape[5] = {static_cast<unsigned char>(1 + k % 4), 0, 0, static_cast<unsigned char>(w),
                                      static_cast<unsigned char>(h)};
      unsigned char bins[64];
      for (unsigned char& b : bins) b = static_cast<unsigned char>(random());
      fcx_stump_load(c->stumps[k], shape, -1.0f, 1.0f, bins);
    }
    fcx_classifier_loaded(c);
    classifiers.push_back(c);
    at += fcx_classifier_size(n, FCX_BINS);
  }
  fcx_window_norms_bind(norms, p.sum, p.sq, kWindow, kWindow);
  std::vector<int32_t> ys;
  for (int32_t y = 0; y + kWindow <= H; ++y) ys.push_back(y);
  const int32_t count = W - kWindow + 1, rows = static_cast<int32_t>(ys.size());
  for (size_t i = 0; i < classifiers.size(); ++i) {
    std::vector<int32_t> scores(static_cast<size_t>(rows) * count);
    fcx_score_block(classifiers[i], norms, ys.data(), rows, 0, 1, count, scores.data());
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < count; ++x)
        ASSERT_EQ(scores[y * count + x], fcx_score(classifiers[i], p.sum, p.sq, x, y, kWindow, kWindow))
            << "classifier " << i << " at " << x << "," << y;
  }
}

// Integral planes whose rows do not lie evenly apart (a caller's own row
// table) take another path than the usual contiguous block: the same
// scores and cascade verdicts as window by window on the contiguous copy.
TEST_P(BlocksTest, PlanesWithUnevenRowsScoreAsWindowByWindow) {
  if (width_ != GetParam()) GTEST_SKIP() << "no such vector unit on this processor";
  constexpr int32_t W = 40, H = 36, ww = 16, wh = 16;
  // The gap after row y beyond an even layout: after every row, or one
  // gap only, before the last rows (the plane's 37 rows end in a short
  // group of 5 when checked eight at a time) or before the third.
  size_t (*const layouts[])(int32_t) = {
      [](int32_t y) { return static_cast<size_t>(y % 3) * 5; },
      [](int32_t y) { return size_t{y == 33 ? 3u : 0u}; },
      [](int32_t y) { return size_t{y == 1 ? 1u : 0u}; },
  };
  for (size_t layout = 0; layout < std::size(layouts); ++layout) {
    SCOPED_TRACE(layout);
    const auto extra = layouts[layout];
    Planes p(W, H);
    std::mt19937 random(23);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) p.gray->rows[y][x] = static_cast<unsigned char>(random());
    p.Build();
    std::vector<int32_t> sum_values, sq_values;
    std::vector<int32_t*> sum_rows(H + 1), sq_rows(H + 1);
    std::vector<size_t> starts;
    size_t at = 0;
    for (int32_t y = 0; y <= H; ++y) starts.push_back(at), at += W + 1 + extra(y);
    sum_values.resize(at), sq_values.resize(at);
    for (int32_t y = 0; y <= H; ++y) {
      std::memcpy(&sum_values[starts[y]], p.sum->rows[y], sizeof(int32_t) * (W + 1));
      std::memcpy(&sq_values[starts[y]], p.sq->rows[y], sizeof(int32_t) * (W + 1));
      sum_rows[y] = &sum_values[starts[y]], sq_rows[y] = &sq_values[starts[y]];
    }
    fcx_integral sum{W + 1, H + 1, sum_rows.data()}, sq{W + 1, H + 1, sq_rows.data()};
    fcx_window_norms* norms = p.norms;
    fcx_patch_classifier* c;
    auto slot = RandomClassifier(random, 24, ww, wh, &c);
    fcx_patch_classifier* stages[3];
    std::vector<uint64_t> stage_slots[3];
    for (int k = 0; k < 3; ++k) stage_slots[k] = RandomClassifier(random, 6, ww, wh, &stages[k]);
    const float thresholds[3] = {-1.5f, -0.5f, -0.25f};
    std::vector<int32_t> ys;
    for (int32_t y = 0; y + wh <= H; ++y) ys.push_back(y);
    const int32_t rows = static_cast<int32_t>(ys.size()), count = W - ww + 1;
    fcx_window_norms_bind(norms, &sum, &sq, ww, wh);
    std::vector<int32_t> scores(static_cast<size_t>(rows) * count);
    fcx_score_block(c, norms, ys.data(), rows, 0, 1, count, scores.data());
    std::vector<unsigned char> live(scores.size(), 1);
    std::vector<int32_t> values(scores.size());
    fcx_cascade_block(stages, thresholds, 3, norms, 0, ys.data(), rows, 0, count, live.data(), values.data());
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t k = 0; k < count; ++k) {
        const size_t i = static_cast<size_t>(r) * count + k;
        ASSERT_EQ(scores[i], fcx_score(c, p.sum, p.sq, k, ys[r], ww, wh)) << k << "," << ys[r];
        int32_t value = 0;
        const bool passes = fcx_cascade(stages, thresholds, 3, p.sum, p.sq, k, ys[r], ww, wh, &value);
        ASSERT_EQ(live[i] != 0, passes) << k << "," << ys[r];
        if (passes) {
          ASSERT_EQ(values[i], value) << k << "," << ys[r];
        }
      }
  }
}

// The warp and the integral planes against the scalar path: rotations,
// scales and translations (negative ones too) that put target pixels off
// the source, on its last row and column and inside; widths that are and
// are not multiples of the vector's; a source whose rows do not lie evenly
// apart.
TEST_P(BlocksTest, WarpAndIntegralsMatchTheScalarPath) {
  if (width_ != GetParam()) GTEST_SKIP() << "no such vector unit on this processor";
  std::mt19937 random(5);
  for (const int32_t source_w : {7, 33, 64}) {
    Planes source(source_w, 29);
    for (int32_t y = 0; y < 29; ++y)
      for (int32_t x = 0; x < source_w; ++x) source.gray->rows[y][x] = static_cast<unsigned char>(random());
    std::vector<unsigned char*> shuffled(source.gray->rows, source.gray->rows + 29);
    std::swap(shuffled[3], shuffled[17]);
    fcx_gray uneven{source_w, 29, shuffled.data()};
    const fcx_transform transforms[] = {
        {1, 0, 0, 0},           {1, 0, 0.5f, 0.25f},     {0.9f, 0.3f, -2.7f, 1.5f}, {-0.7f, -0.6f, 30.2f, 27.9f},
        {2.5f, 0, -0.4f, -0.9f}, {0.3f, -1.1f, 5, 31.5f}, {1, 0, -9, -9},          {0.05f, 0.01f, 6.75f, 27.5f}};
    for (const fcx_gray* from : {static_cast<const fcx_gray*>(source.gray), static_cast<const fcx_gray*>(&uneven)})
      for (const fcx_transform& t : transforms)
        for (const int32_t target_w : {5, 16, 23, 40})
          for (const int32_t target_h : {21, 70}) {  // one band of rows and several
            Planes fast(target_w, target_h), slow(target_w, target_h);
            fcx_warp(from, fast.gray, &t);
            fcx_row_vector_width(0);
            fcx_warp(from, slow.gray, &t);
            fcx_row_vector_width(GetParam());
            for (int32_t y = 0; y < target_h; ++y)
              ASSERT_EQ(std::memcmp(fast.gray->rows[y], slow.gray->rows[y], target_w), 0)
                  << source_w << " wide to " << target_w << " by " << t.a << "," << t.b << "," << t.tx << ","
                  << t.ty << " row " << y;
            fast.Build();
            fcx_row_vector_width(0);
            slow.Build();
            fcx_row_vector_width(GetParam());
            for (int32_t y = 0; y <= target_h; ++y) {
              ASSERT_EQ(std::memcmp(fast.sum->rows[y], slow.sum->rows[y], 4 * (target_w + 1)), 0)
                  << target_w << " row " << y;
              ASSERT_EQ(std::memcmp(fast.sq->rows[y], slow.sq->rows[y], 4 * (target_w + 1)), 0)
                  << target_w << " row " << y;
            }
          }
  }
}

// A region of the plane, on each vector width: its pixels are the whole
// warp's and those around it are left as they were; every rectangle inside
// it sums as on the whole plane's integrals, and the integrals around it are
// left as they were. Regions at the plane's corners, inside it, of one
// pixel, and with widths that are and are not multiples of the vector's.
TEST_P(BlocksTest, RegionsWarpAndSumAsTheWholePlane) {
  if (width_ != GetParam()) GTEST_SKIP() << "no such vector unit on this processor";
  std::mt19937 random(13);
  constexpr int32_t SW = 37, SH = 33, W = 41, H = 36;
  Planes source(SW, SH);
  for (int32_t y = 0; y < SH; ++y)
    for (int32_t x = 0; x < SW; ++x) source.gray->rows[y][x] = static_cast<unsigned char>(random());
  const fcx_transform transforms[] = {{1, 0, 0.5f, 0.25f}, {0.8f, 0.35f, -3.6f, 2.5f}, {1.3f, -0.2f, 4.2f, 9.75f}};
  const struct {
    int32_t x0, y0, x1, y1;
  } regions[] = {{0, 0, W, H}, {0, 0, 17, 9}, {5, 3, 38, 30}, {7, 11, 8, 12}, {23, 20, W, H}, {1, 2, 34, 5}};
  Planes whole(W, H);
  for (const fcx_transform& t : transforms) {
    fcx_warp(source.gray, whole.gray, &t);
    whole.Build();
    for (const auto& r : regions) {
      Planes part(W, H);
      for (int32_t y = 0; y < H; ++y) std::memset(part.gray->rows[y], 7, W);
      for (int32_t y = 0; y <= H; ++y)
        for (int32_t x = 0; x <= W; ++x) part.sum->rows[y][x] = part.sq->rows[y][x] = -5;
      fcx_warp_region(source.gray, part.gray, &t, r.x0, r.y0, r.x1, r.y1);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const bool inside = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
          ASSERT_EQ(part.gray->rows[y][x], inside ? whole.gray->rows[y][x] : 7)
              << t.a << "," << t.b << " region " << r.x0 << "," << r.y0 << " pixel " << x << "," << y;
        }
      fcx_integral_build_region(part.gray, part.sum, part.sq, r.x0, r.y0, r.x1, r.y1);
      for (int32_t y = 0; y <= H; ++y)
        for (int32_t x = 0; x <= W; ++x)
          if (x < r.x0 || x > r.x1 || y < r.y0 || y > r.y1) {
            ASSERT_EQ(part.sum->rows[y][x], -5) << x << "," << y;
            ASSERT_EQ(part.sq->rows[y][x], -5) << x << "," << y;
          }
      for (int32_t ya = r.y0; ya <= r.y1; ++ya)
        for (int32_t yb = ya; yb <= r.y1; ++yb)
          for (int32_t xa = r.x0; xa <= r.x1; xa += 3)
            for (int32_t xb = xa; xb <= r.x1; ++xb) {
              ASSERT_EQ(fcx_rect_sum(part.sum, xa, ya, xb, yb), fcx_rect_sum(whole.sum, xa, ya, xb, yb))
                  << "region " << r.x0 << "," << r.y0 << " rect " << xa << "," << ya << " " << xb << "," << yb;
              ASSERT_EQ(fcx_rect_sum(part.sq, xa, ya, xb, yb), fcx_rect_sum(whole.sq, xa, ya, xb, yb));
            }
    }
  }
}

TEST(PatchClassifierTest, IdentityWarpTakesTheRowBelow) {
  Planes source(5, 4), target(5, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) source.gray->rows[y][x] = static_cast<unsigned char>(10 * y + x + 1);
  const fcx_transform identity{1, 0, 0, 0};
  fcx_warp(source.gray, target.gray, &identity);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 5; ++i) {
      const unsigned char expected = (i == 4 || j == 3) ? 0 : source.gray->rows[j + 1][i];
      EXPECT_EQ(target.gray->rows[j][i], expected) << i << "," << j;
    }
  // Half a pixel right: the upper row... is weighted by fy (0 here) and the lower by 65536.
  const fcx_transform half{1, 0, 0.5f, 0};
  fcx_warp(source.gray, target.gray, &half);
  EXPECT_EQ(target.gray->rows[0][0], (11 + 12) / 2);
}

}  // namespace

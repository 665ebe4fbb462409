// The open-mouth search on a purpose-made block whose cascades each accept
// one window of a painted mark: a 32 x 16 checker of four 16 x 8 quarters,
// bright at the top left and bottom right, on a background of one-pixel
// stripes (0 and 200, which no window takes for a flank). The set-1 cascade
// accepts the 16 x 16 window at the mark's centre (a checker of 8 x 8
// quarters), the set-2 cascade the window 8 pixels to its left (bright
// above, dark below) and the set-3 cascade the one 8 pixels to its right
// (dark above, bright below).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "facefeatures/ModelBlock.h"
#include "fitting/ImagePrep.h"
#include "search/FcxSearch.h"
#include "tests/WorkImage.h"

namespace {

void PutFloat(std::vector<unsigned char>& b, size_t at, float v) { std::memcpy(&b[at], &v, 4); }

// lo: how far below the aligned window's value (256 deviations) a window is
// still taken; a window one pixel off scores 245 at most.
std::vector<unsigned char> MarkBlock(float lo = 250.0f) {
  std::vector<unsigned char> b(fcx_model_block, fcx_model_block + FCX_MODEL_SIZE);
  for (int set = 0; set < 3; ++set)
    for (int entry = 0; entry < 60; ++entry)
      for (int stage = 0; stage < 3; ++stage)
        PutFloat(b, FCX_MB_OPEN_STAGE_THRESHOLDS + set * 0x2D0 + 4 * (3 * entry + stage), 0.0f);
  // The first stump of every entry's first stage: set 1 the four quarters,
  // sets 2 and 3 the upper half against the lower, over the whole window;
  // only values beyond lo (set 3: below -lo) score.
  for (int set = 0; set < 3; ++set)
    for (int entry = 0; entry < 60; ++entry) {
      const size_t s = static_cast<size_t>(set) * 3000 + static_cast<size_t>(entry) * 50;
      const unsigned char shape[5] = {static_cast<unsigned char>(set == 0 ? 4 : 2), 0, 0, 16, 16};
      std::memcpy(&b[FCX_MB_OPEN_SHAPES + 5 * s], shape, 5);
      PutFloat(b, FCX_MB_OPEN_PAIRS + 8 * s, set == 2 ? -lo - 2.0f : lo);
      PutFloat(b, FCX_MB_OPEN_PAIRS + 8 * s + 4, set == 2 ? -lo : lo + 2.0f);
      for (int bin = 0; bin < 32; ++bin) {
        const int16_t v = bin == (set == 2 ? 0 : 31) ? 100 : -100;
        std::memcpy(&b[FCX_MB_OPEN_BINS + 64 * s + 2 * bin], &v, 2);
      }
    }
  return b;
}

class OpenMouthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = fcx_create_from_block(arena_, block_.data());
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override { fcx_context_release(&handle_, arena_); }
  // The plane of a level: grey with checkers at the given corners.
  void Paint(int32_t level, std::initializer_list<std::pair<int, int>> checkers, unsigned char background = 100) {
    fcx_gray* g = handle_->mouth_planes.image[level];
    for (int y = 0; y < g->height; ++y) std::memset(g->rows[y], background, static_cast<size_t>(g->width));
    for (const auto& c : checkers)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) g->rows[c.second + y][c.first + x] = (x < 8) == (y < 8) ? 255 : 0;
    fcx_integral_build(g, handle_->mouth_planes.sum[level], handle_->mouth_planes.sqsum[level]);
  }
  // Marks whose set-1 windows have their top-left corners at the given places.
  void PaintMarks(int32_t level, std::initializer_list<std::pair<int, int>> marks) {
    fcx_gray* g = handle_->mouth_planes.image[level];
    for (int y = 0; y < g->height; ++y)
      for (int x = 0; x < g->width; ++x) g->rows[y][x] = x % 2 ? 200 : 0;
    for (const auto& m : marks)
      for (int y = 0; y < 16; ++y)
        for (int x = -8; x < 24; ++x)
          if (m.first + x >= 0 && m.first + x < g->width) g->rows[m.second + y][m.first + x] = (x < 8) == (y < 8) ? 255 : 0;
    fcx_integral_build(g, handle_->mouth_planes.sum[level], handle_->mouth_planes.sqsum[level]);
  }
  int Search(int32_t level, int32_t point, float xy[2]) {
    return fcx_open_mouth_point(arena_, handle_, level, point, boxes_, xy);
  }
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(52428800);
  MemArena* arena_ = arena_init(buffer_.data(), buffer_.size());
  std::vector<unsigned char> block_ = MarkBlock();
  fcx_handle handle_ = nullptr;
  fcx_mouth_box boxes_[FCX_MOUTH_POINTS] = {};
};

TEST_F(OpenMouthTest, PointsLandOnTheAcceptedWindow) {
  PaintMarks(0, {{95, 80}});
  // Point 0 at (100.5, 90.7): windows from (84, 74) to (100, 90); the
  // point moves to the window's centre.
  float p0[2] = {100.5f, 90.7f};
  ASSERT_EQ(Search(0, 0, p0), 1);
  EXPECT_EQ(p0[0], 103.0f);
  EXPECT_EQ(p0[1], 88.0f);
  // Point 13 looks from 12 rows above to 4 below and lands 4 below the
  // window's top (its flanks at x 87 and 103 are inside the plane).
  float p13[2] = {100.5f, 90.7f};
  ASSERT_EQ(Search(0, 13, p13), 1);
  EXPECT_EQ(p13[0], 103.0f);
  EXPECT_EQ(p13[1], 84.0f);
  // Out of reach: the window must start at most at the point itself.
  float far[2] = {94.9f, 90.7f};
  EXPECT_EQ(Search(0, 0, far), 0);
  EXPECT_EQ(far[0], 94.9f);
  EXPECT_EQ(far[1], 90.7f);
}

TEST_F(OpenMouthTest, EachCascadeAcceptsOneWindowOfTheMark) {
  PaintMarks(0, {{60, 50}});
  const fcx_integral* sum = handle_->mouth_planes.sum[0];
  const fcx_integral* sq = handle_->mouth_planes.sqsum[0];
  for (int set = 0; set < 3; ++set) {
    std::vector<std::pair<int, int>> accepted;
    for (int gy = 0; gy + 16 <= 200; ++gy)
      for (int gx = 0; gx + 16 <= 200; ++gx)
        if (fcx_cascade(handle_->open_stages[set][0][13], handle_->open_thresholds[set][0][13], 3, sum, sq, gx, gy, 16,
                        16, nullptr))
          accepted.emplace_back(gx, gy);
    const int expected_x = set == 0 ? 60 : set == 1 ? 52 : 68;
    EXPECT_EQ(accepted, (std::vector<std::pair<int, int>>{{expected_x, 50}})) << "set " << set + 1;
  }
}

TEST_F(OpenMouthTest, FlankedPointsNeedTheSideWindowsOnTheirSides) {
  const struct {
    int mark_x;
    bool room;  // the left window lies inside the plane
  } marks[] = {{4, false}, {40, true}};
  for (const auto& m : marks) {
    PaintMarks(1, {{m.mark_x, 30}});
    for (const int point : {0, 1, 12, 13, 14, 16, 17, 18}) {
      const float start = static_cast<float>(m.mark_x + 6);
      float xy[2] = {start, 40.0f};
      const bool flanked = point >= 12 && point != 15 && point != 19;
      const bool found = !flanked || m.room;
      EXPECT_EQ(Search(1, point, xy), found ? 1 : 0) << m.mark_x << " " << point;
      EXPECT_EQ(xy[0], found ? static_cast<float>(m.mark_x + 8) : start) << m.mark_x << " " << point;
    }
  }
}

TEST_F(OpenMouthTest, WinnersOfPoints17And18And16SetTheBoxesOf13And12And14) {
  for (const int32_t level : {0, 1}) {
    std::memset(boxes_, 0, sizeof boxes_);
    PaintMarks(level, {{30, 40}, {64, 44}});
    float p17[2] = {40.0f, 50.0f};
    ASSERT_EQ(Search(level, 17, p17), 1);
    const fcx_mouth_box& b = boxes_[13];
    EXPECT_EQ(b.set, 1);
    EXPECT_EQ(b.x0, 30);
    EXPECT_EQ(b.x1, 46);
    EXPECT_EQ(b.y0, level == 0 ? 28 : 36);
    EXPECT_EQ(b.y1, 44);
    // Point 13 then searches x 22..38, y from box top - 4 to 40: the mark
    // at (64, 44), within its own reach, is not seen; the one at (30, 40) is.
    float p13[2] = {70.0f, 50.0f};
    ASSERT_EQ(Search(level, 13, p13), 1) << level;
    EXPECT_EQ(p13[0], 38.0f);
    EXPECT_EQ(p13[1], 44.0f);
    float p18[2] = {72.0f, 52.0f}, p16[2] = {72.0f, 52.0f};
    ASSERT_EQ(Search(level, 18, p18), 1);
    ASSERT_EQ(Search(level, 16, p16), 1);
    EXPECT_EQ(boxes_[12].x0, 64);
    EXPECT_EQ(boxes_[14].y1, 48);
  }
}

TEST_F(OpenMouthTest, EqualCandidatesAndClusters) {
  // Two accepted windows of equal score: the later one in scan order. (On
  // white, the window between two checkers that touch at a corner is flat.)
  Paint(0, {{104, 84}, {120, 100}}, 255);
  float two[2] = {120.5f, 100.5f};
  ASSERT_EQ(Search(0, 0, two), 1);
  EXPECT_EQ(two[0], 128.0f);
  EXPECT_EQ(two[1], 108.0f);
  // Three: the larger of two clusters of the list, by its truncated mean.
  Paint(0, {{104, 84}, {120, 84}, {120, 100}}, 255);
  float three[2] = {120.5f, 100.5f};
  ASSERT_EQ(Search(0, 0, three), 1);
  const float listed[6] = {120, 100, 120, 84, 104, 84};  // newest first among equal scores
  int32_t labels[3];
  ASSERT_EQ(fcx_kmeans(arena_, listed, 3, 2, 2, labels, 10, 1.0), 0);
  int count[2] = {}, sx[2] = {}, sy[2] = {};
  for (int k = 0; k < 3; ++k) {
    ++count[labels[k]];
    sx[labels[k]] += static_cast<int>(listed[2 * k]);
    sy[labels[k]] += static_cast<int>(listed[2 * k + 1]);
  }
  const int win = count[1] > count[0] ? 1 : 0;
  EXPECT_EQ(three[0], static_cast<float>(sx[win] / count[win] + 8));
  EXPECT_EQ(three[1], static_cast<float>(sy[win] / count[win] + 8));
}

TEST_F(OpenMouthTest, PassesVisitInOrderWithTheSweepMasks) {
  const struct {
    int32_t level;
    std::vector<int32_t> points;
  } expected[] = {
      {2, {7, 16, 1, 2, 4, 5, 10, 8, 18, 12, 14}},
      {1, {7, 11, 17, 15, 3, 1, 5, 9, 13, 19}},
      {0, {0, 6, 7, 11, 17, 16, 15, 3, 1, 2, 4, 5, 10, 9, 8, 13, 18, 19, 12, 14}},
      {2, {0, 6, 17, 15, 3, 9, 13, 19}},
      {1, {0, 6, 16, 2, 4, 10, 8, 18, 12, 14}},
      {0, {0, 6, 7, 11, 17, 16, 15, 3, 1, 2, 4, 5, 10, 9, 8, 13, 18, 19, 12, 14}},
  };
  for (int v = 0; v < 6; ++v) {
    int32_t level = -1, points[FCX_MOUTH_POINTS];
    const int32_t n = fcx_open_mouth_visits(handle_, handle_->open_config, v, &level, points);
    EXPECT_EQ(level, expected[v].level) << v;
    EXPECT_EQ(std::vector<int32_t>(points, points + n), expected[v].points) << v;
  }
}

TEST_F(OpenMouthTest, LowerLipModelByTheMouthsOpening) {
  const fcx_shape& mean = handle_->mouth_models[0]->mean;
  for (const float stretch : {1.0f, 4.0f}) {
    std::vector<float> pts(mean.points, mean.points + 40);
    for (int k = 0; k < 20; ++k) pts[2 * k + 1] *= stretch;
    fcx_shape open{20, pts.data()};
    // What model 1 alone makes of the lips' twelve points.
    std::vector<float> lips(pts.begin(), pts.begin() + 24);
    fcx_shape upper{12, lips.data()};
    fcx_fit(handle_->mouth_models[1], &upper, nullptr, nullptr, -1, 1.0f);
    const float width = pts[12] - pts[0];
    const float depth = pts[35] - (pts[13] + pts[1]) * 0.5f;
    const int32_t model = fcx_open_mouth_constrain(handle_, &open);
    EXPECT_EQ(model, width * 0.4f >= depth ? 2 : 3) << stretch;
    EXPECT_EQ(model, stretch == 1.0f ? 2 : 3);
    for (int k = 0; k < 24; ++k) EXPECT_FLOAT_EQ(pts[k], lips[k]) << stretch << " " << k;
  }
}

TEST_F(OpenMouthTest, LandmarksGetTheShapeTruncated) {
  // The shipped (neutral) block on a grey image: nothing is accepted, so
  // the points stay and only the write-back changes them.
  fcx_handle h = fcx_create_from_block(arena_, fcx_model_block);
  ASSERT_NE(h, nullptr);
  void* block = arena_alloc(arena_, fcx_gray_size(400, 400));
  ASSERT_NE(block, nullptr);
  h->grey = fcx_gray_init(block, 400, 400);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 400; ++x) h->grey->rows[y][x] = static_cast<unsigned char>((x * 3 + y * 5) & 255);
  const int order[20] = {75, 76, 77, 78, 79, 80, 81, 91, 90, 89, 88, 87, 94, 93, 92, 82, 83, 84, 85, 86};
  const fcx_shape& mean = h->mouth_models[0]->mean;
  for (int k = 0; k < 20; ++k) {
    h->open_current->points[2 * k] = 150.7f + mean.points[2 * k];
    h->open_current->points[2 * k + 1] = 200.6f + mean.points[2 * k + 1];
  }
  fcx_config config = *h->open_config;
  config.fit = 0;
  fcx_open_mouth_search(arena_, h, &config);
  for (int k = 0; k < 20; ++k) {
    const float x = h->face.current->points[2 * order[k]], y = h->face.current->points[2 * order[k] + 1];
    EXPECT_EQ(x, std::trunc(x));
    EXPECT_EQ(y, std::trunc(y));
    EXPECT_NEAR(x, std::trunc(150.7f + mean.points[2 * k]), 1.0f) << k;
    EXPECT_NEAR(y, std::trunc(200.6f + mean.points[2 * k + 1]), 1.0f) << k;
  }
  fcx_context_release(&h, arena_);
}

// All six passes on a work image that is one mark as large as the picture:
// four quarters meeting at (200, 200), which every level sees as a mark at
// the point where they meet. The mouth starts within reach of it on every
// level; the cascades take windows up to a pixel off, as the planes of the
// later passes are warped by fractions of a pixel.
TEST_F(OpenMouthTest, SixPassesBringTheMouthToTheMarkEndToEnd) {
  std::vector<unsigned char> block = MarkBlock(200.0f);
  // Model 0's mean: the 5 x 5 grid 4 apart around (100, 100) less its diagonal.
  std::vector<std::pair<float, float>> mean;
  for (int k = 0; k < 25; ++k)
    if (k % 6 != 0) mean.emplace_back(static_cast<float>(92 + 4 * (k % 5)), static_cast<float>(92 + 4 * (k / 5)));
  for (size_t k = 0; k < mean.size(); ++k) {
    PutFloat(block, FCX_MB_MOUTH_MEANS + 8 * k, mean[k].first);
    PutFloat(block, FCX_MB_MOUTH_MEANS + 8 * k + 4, mean[k].second);
  }
  fcx_handle h = fcx_create_from_block(arena_, block.data());
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(GiveWorkImage(arena_, h, 400, 400, [](int x, int y) { return (x < 200) == (y < 200) ? 255 : 0; }));
  for (size_t k = 0; k < mean.size(); ++k) {
    h->open_current->points[2 * k] = mean[k].first + 100;
    h->open_current->points[2 * k + 1] = mean[k].second + 100;
  }
  fcx_config config = *h->open_config;
  config.fit = 0;
  fcx_open_mouth_search(arena_, h, &config);
  const int order[20] = {75, 76, 77, 78, 79, 80, 81, 91, 90, 89, 88, 87, 94, 93, 92, 82, 83, 84, 85, 86};
  for (int k = 0; k < 20; ++k) {
    const float x = h->face.current->points[2 * order[k]], y = h->face.current->points[2 * order[k] + 1];
    if (k == 12 || k == 14) {
      // Boxed by the winners of 18 and 16 to the rows above the mark: they stay.
      EXPECT_NEAR(x, mean[static_cast<size_t>(k)].first + 100, 1.0f) << k;
      EXPECT_NEAR(y, mean[static_cast<size_t>(k)].second + 100, 1.0f) << k;
    } else if (k == 13) {
      // Four plane rows above the mark, however large a level's pixels are.
      EXPECT_NEAR(x, 200.0f, 2.0f);
      EXPECT_GE(y, 194.0f);
      EXPECT_LE(y, 200.0f);
    } else {
      EXPECT_NEAR(x, 200.0f, 2.0f) << k;
      EXPECT_NEAR(y, 200.0f, 2.0f) << k;
    }
  }
  fcx_context_release(&h, arena_);
}

}  // namespace

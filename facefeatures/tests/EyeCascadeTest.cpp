#include "facefeatures/EyeCascade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "facefeatures/BitExact.h"
#include "facefeatures/ModelBlock.h"

namespace {

// A stored model of half features (kind 0) with the given stage sizes.
std::vector<unsigned char> HalfModel(const std::vector<int>& sizes, int32_t vote_left = -1024, int32_t vote_right = 1024,
                                     int32_t threshold = 0) {
  std::vector<unsigned char> m;
  auto i32 = [&](int64_t v) {
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i)));
  };
  i32(0);
  i32(static_cast<int64_t>(sizes.size()));
  i32(20);
  i32(20);
  for (int n : sizes) {
    i32(n);
    i32(n);
    for (int k = 1; k < EYE_KIND_COUNT; ++k) i32(0);
    i32(threshold);
    for (int f = 0; f < n; ++f) {
      for (unsigned char b : {2, 4, 16, 8, 2, 4, 8, 8}) m.push_back(b);
      i32(vote_left);
      for (int b = 1; b < EYE_BINS; ++b) i32(vote_right);
      i32(8192 - (1 << 24));  // X = 0: the right vote once the value reaches 0
      i32(1024);
    }
  }
  return m;
}

// Two stages: the first has no feature and passes every window; the second
// has one half feature on a cell of the window (slot x, y, w, h) and passes
// only where the left half's sum clearly exceeds the right half's. On a
// black patch with one white pixel, a window with contrast that does not put
// the pixel in that half is rejected by the second stage, so the columns
// advance one step at a time there.
std::vector<unsigned char> SpotModel(unsigned char x, unsigned char y, unsigned char w, unsigned char h) {
  std::vector<unsigned char> m;
  auto i32 = [&](int64_t v) {
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i)));
  };
  for (int v : {0, 2, 20, 20}) i32(v);
  for (int k = 0; k < EYE_KIND_COUNT + 2; ++k) i32(0);
  i32(1);
  i32(1);
  for (int k = 1; k < EYE_KIND_COUNT; ++k) i32(0);
  i32(1);
  for (unsigned char b : {x, y, w, h, x, y, static_cast<unsigned char>(w / 2), h}) m.push_back(b);
  for (int b = 0; b < EYE_BINS; ++b) i32(b >= 13 ? 1024 : -1024);  // a value of 0 falls in bin 10
  i32(8192 - (1 << 24));
  i32(20 * 1024);
  return m;
}

class EyeCascadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    arena_ = arena_init(buffer_.data(), buffer_.size());
    storage_ = core_storage_create(0, arena_);
  }
  void TearDown() override {
    core_storage_release(&storage_, arena_);
    core_image_release(&patch_, arena_);
  }
  CoreImage* Patch(int32_t w, int32_t h, unsigned seed, bool flat = false) {
    CorePool heap{nullptr, arena_, 0, 0, nullptr};
    core_image_release(&patch_, arena_);
    patch_ = core_image_create(w, h, CORE_IMAGE_8U, 1, &heap);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) patch_->data[y * patch_->step + x] = flat ? 90 : static_cast<unsigned char>(random());
    return patch_;
  }
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(8 << 20);
  MemArena* arena_ = nullptr;
  CoreStorage* storage_ = nullptr;
  CoreImage* patch_ = nullptr;
};

const std::vector<int> kBuiltInShape = {5, 10, 20, 30, 40, 50, 60, 70};

TEST_F(EyeCascadeTest, BuiltInShapeAsksItsClassAndKnowsItsAreas) {
  const std::vector<unsigned char> model = HalfModel(kBuiltInShape);
  EXPECT_EQ(eye_cascade_capacity(1, 6), 167548);
  EyeCascade* c = eye_cascade_load(arena_, model.data(), 6, 1);
  ASSERT_NE(c, nullptr);
  const int32_t asked = (reinterpret_cast<const MemArenaBlock*>(c) - 1)->size;
  if (sizeof(void*) == 4) {
    EXPECT_EQ(asked, 167548);
  } else {
    EXPECT_GE(asked, 167548);
  }
  const int64_t areas[] = {3481, 2401, 1681, 1156, 841, 576};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(c->areas[i], areas[i]) << i;
  EXPECT_EQ(c->stage_count, 8);
  EXPECT_EQ(c->stages[7].count, 70);
  EXPECT_EQ(c->stages[0].threshold, -1);
  EXPECT_EQ(c->stages[0].pairs[0], 1 << 24);
  arena_free(arena_, c);
  // The same model is beyond the smallest class: refused, not cut short.
  EXPECT_GT(eye_cascade_need(model.data(), 6), eye_cascade_capacity(0, 6));
  EXPECT_EQ(eye_cascade_load(arena_, model.data(), 6, 0), nullptr);
}

TEST_F(EyeCascadeTest, TableSquareRoot) {
  const struct {
    int32_t v, root;
  } cases[] = {{-5, -1}, {0, 0}, {1, 1}, {256, 16}, {1000, 31}, {65535, 255}, {1 << 30, 32768}};
  for (const auto& c : cases) EXPECT_EQ(eye_isqrt32(c.v), c.root) << c.v;
  for (int32_t v = 1; v < 1 << 20; v += 997) EXPECT_GE(eye_isqrt32(v), 1);
}

TEST_F(EyeCascadeTest, ConvertedCascadeLoadsFromTheModelBlock) {
  const unsigned char* model = fcx_model_block + FCX_MODEL_EYE_CASCADE;
  EyeCascade* c = eye_cascade_load(arena_, model, 6, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->stage_count, 8);
  EXPECT_EQ(c->width, 20);
  EXPECT_EQ(c->height, 20);
  const int counts[] = {6, 12, 9, 16, 23, 27, 28, 36};
  for (int s = 0; s < 8; ++s) EXPECT_EQ(c->stages[s].count, counts[s]);
  arena_free(arena_, c);
}

TEST_F(EyeCascadeTest, FlatWindowsAndEmptyCascades) {
  const std::vector<unsigned char> model = HalfModel(kBuiltInShape);
  EyeCascade* c = eye_cascade_load(arena_, model.data(), 6, 1);
  CorePool heap{nullptr, arena_, 0, 0, nullptr};
  CoreImage* sum = core_image_create(81, 81, CORE_IMAGE_32S, 1, &heap);
  CoreImage* sq = core_image_create(81, 81, CORE_IMAGE_32S, 1, &heap);
  core_integral(Patch(80, 80, 1, true), sum, sq);
  eye_cascade_set_images(c, sum, sq);
  eye_cascade_set_scale(c, 1.3225);
  int32_t score = 99;
  EXPECT_EQ(eye_cascade_run(c, 4, 4, 5, &score), 0);
  EXPECT_EQ(score, 0);
  core_integral(Patch(80, 80, 2), sum, sq);
  c->stage_count = 0;
  score = 99;
  EXPECT_EQ(eye_cascade_run(c, 4, 4, 5, &score), 1);
  EXPECT_EQ(score, 0);
  core_image_release(&sum, arena_);
  core_image_release(&sq, arena_);
  arena_free(arena_, c);
}

TEST_F(EyeCascadeTest, ScalesVisitTheirRowsAndColumns) {
  const std::vector<unsigned char> model = HalfModel(kBuiltInShape);
  EyeCascade* c = eye_cascade_load(arena_, model.data(), 6, 1);
  c->stage_count = 0;  // every window with contrast passes, so columns go two at a time
  CoreSeq* found = eye_detect(Patch(80, 80, 3), c, storage_, arena_, 0);
  ASSERT_NE(found, nullptr);
  std::map<int32_t, int32_t> per_width;
  for (int32_t i = 0; i < found->total; ++i) {
    const auto* d = reinterpret_cast<const EyeDetection*>(core_seq_get_elem(found, i, nullptr));
    per_width[d->width]++;
    if (d->width == 66) {
      EXPECT_TRUE(d->y == 0 || d->y == 3 || d->y == 7) << d->y;
    }
  }
  // rows = cols: 3, 8, 14, 20, 23, 26 for windows 66, 55, 46, 38, 32, 26.
  const std::map<int32_t, int32_t> expected = {{66, 3 * 2}, {55, 8 * 4},   {46, 14 * 7},
                                               {38, 20 * 10}, {32, 23 * 12}, {26, 26 * 13}};
  EXPECT_EQ(per_width, expected);
  arena_free(arena_, c);
}

TEST_F(EyeCascadeTest, CandidatesAlike) {
  const EyeCandidate a{100, 40, 55, 55, 0, 0};
  const struct {
    int32_t x, w;
    int expected;
  } cases[] = {{111, 55, 1}, {112, 55, 0}, {89, 55, 1}, {88, 55, 0}, {100, 66, 1}, {100, 67, 0}};
  for (const auto& c : cases) {
    const EyeCandidate b{c.x, 40, c.w, c.w, 0, 0};
    EXPECT_EQ(eye_candidates_similar(&a, &b, nullptr), c.expected) << c.x << " " << c.w;
  }
}

TEST(GroupingRoundingTest, IntegerFormsMatchTheDoubleOnes) {
  for (int32_t w = -2000; w <= 200000; ++w) {
    ASSERT_EQ(FCX_FIFTH_ROUNDED(w), static_cast<int32_t>(0.2 * w + 0.5)) << w;
    ASSERT_EQ(FCX_SIX_FIFTHS_ROUNDED(w), static_cast<int32_t>(1.2 * w + 0.5)) << w;
  }
}

TEST_F(EyeCascadeTest, GroupsKeepOnlyTheLargest) {
  // Every window of a textured patch passes: groups form per scale; only those
  // with the largest count survive min_neighbours.
  const std::vector<unsigned char> model = HalfModel(kBuiltInShape);
  EyeCascade* c = eye_cascade_load(arena_, model.data(), 6, 1);
  c->stage_count = 0;
  CoreSeq* found = eye_detect(Patch(80, 80, 4), c, storage_, arena_, 3);
  ASSERT_NE(found, nullptr);
  ASSERT_GT(found->total, 0);
  int32_t largest = -1;
  for (int32_t i = 0; i < found->total; ++i) {
    const auto* d = reinterpret_cast<const EyeDetection*>(core_seq_get_elem(found, i, nullptr));
    if (largest < 0) largest = d->neighbours;
    EXPECT_EQ(d->neighbours, largest);
    EXPECT_GE(d->neighbours, 3);
  }
  arena_free(arena_, c);
}

TEST_F(EyeCascadeTest, GroupAveragesRoundHalfUp) {
  // The white pixel is seen at x 10 by a 66-pixel window and at x 11 by a
  // 55-pixel one (similar), and by a 38-pixel window at x 12 (too small to
  // join them).
  const std::vector<unsigned char> model = SpotModel(0, 3, 4, 1);
  EyeCascade* c = eye_cascade_load(arena_, model.data(), 6, 1);
  ASSERT_NE(c, nullptr);
  CoreImage* patch = Patch(84, 80, 0, true);
  std::fill(patch->data, patch->data + patch->step * 80, 0);
  patch->data[11 * patch->step + 15] = 255;
  auto boxes = [&](int32_t min_neighbours) {
    std::vector<std::vector<int32_t>> out;
    CoreSeq* found = eye_detect(patch, c, storage_, arena_, min_neighbours);
    for (int32_t i = 0; found && i < found->total; ++i) {
      const auto* d = reinterpret_cast<const EyeDetection*>(core_seq_get_elem(found, i, nullptr));
      out.push_back({d->x, d->y, d->width, d->height, d->neighbours});
    }
    return out;
  };
  const std::vector<std::vector<int32_t>> candidates = {{10, 0, 66, 66, 0}, {11, 3, 55, 55, 0}, {12, 4, 38, 38, 0}};
  EXPECT_EQ(boxes(0), candidates);
  // x (2 * 21 + 2) / 4 = 11, y (2 * 3 + 2) / 4 = 2, width (2 * 121 + 2) / 4 = 61;
  // the lone 38-pixel window is a smaller group and goes.
  const std::vector<std::vector<int32_t>> grouped = {{11, 2, 61, 61, 2}};
  EXPECT_EQ(boxes(2), grouped);
  arena_free(arena_, c);
}

}  // namespace

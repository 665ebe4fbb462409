/*
 * Runs cascade_detect over small packed cascades on repeatable noise pictures, and calls the scale
 * walk, the two hit comparisons and the grouping directly with hand-made values. The fixture keeps
 * the memory in one arena inside a byte buffer: images come from a pool on it, sequences of hits
 * from a storage on it. The cascades mostly have stages without stumps, so that the thresholds
 * alone decide which windows pass. Each test that loads a cascade releases it before it ends,
 * while the pictures and the storage are left to TearDown.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "facefeatures/Cascade.h"
#include "imagecore/CascadeScan.h"
#include "tests/CascadeBlob.h"

namespace {

class CascadeDetectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The arena comes first, since the storage and the image pool are both handed its pointer.
    arena_ = arena_init(buffer_.data(), buffer_.size());
    storage_ = core_storage_create(0, arena_);
    images_ = CorePool{nullptr, arena_, 0, 0, nullptr};
  }
  void TearDown() override {
    // By reference, so that the release gets the address of the stored pointer and not of a copy.
    for (CoreImage*& image : made_) core_image_release(&image, arena_);
    core_storage_release(&storage_, arena_);
  }
  // A picture that is the same on every run and platform for a given seed, as the generator's
  // sequence is fixed by the C++ standard. It is entered in made_ and released by TearDown, so a
  // test must not release it itself.
  CoreImage* Noise(int32_t w, int32_t h, unsigned seed = 1) {
    CoreImage* image = core_image_create(w, h, CORE_IMAGE_8U, 1, &images_);
    std::mt19937 random(seed);
    // Rows are reached through step, which may exceed the width; bytes past the width stay unset.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) image->data[y * image->step + x] = static_cast<unsigned char>(random() % 256);
    made_.push_back(image);
    return image;
  }
  // Copies the hits out, so that a test can index them without the sequence. A null sequence gives
  // an empty list, the same as one without hits, so tests check for null separately.
  std::vector<CascadeHit> Hits(const CoreSeq* seq) {
    std::vector<CascadeHit> hits;
    for (int32_t i = 0; seq && i < seq->total; ++i)
      hits.push_back(*reinterpret_cast<CascadeHit*>(core_seq_get_elem(seq, i, nullptr)));
    return hits;
  }
  CoreSeq* Seq() { return core_seq_create(0, 56, sizeof(CascadeHit), storage_, arena_); }

  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(8 << 20);
  MemArena* arena_ = nullptr;
  CoreStorage* storage_ = nullptr;
  CorePool images_;
  std::vector<CoreImage*> made_;
};

// For a window of 18 x 13 a picture of 20 x 15 is refused and one of 21 x 16 is enough. A refusal
// returns null and still writes found: the 7 it starts from shows that the 0 came from the call.
TEST_F(CascadeDetectTest, ImageMustHoldOneGridCellAtTheReferenceScale) {
  Cascade* cascade = cascade_load(arena_, MakeBlob(18, 13, PassingStages(3)).data());
  int32_t found = 7;
  EXPECT_EQ(cascade_detect(arena_, Noise(20, 15), nullptr, cascade, storage_, 1.3, 2, &found, nullptr, nullptr, 0),
            nullptr);
  EXPECT_EQ(found, 0);
  // One hit at the origin is all there is room for: at the next scale, 1.3, the window would be
  // 23.4 wide, more than the 21 pixels.
  CoreSeq* result = cascade_detect(arena_, Noise(21, 16), nullptr, cascade, storage_, 1.3, 2, &found, nullptr, nullptr, 0);
  ASSERT_NE(result, nullptr);
  const std::vector<CascadeHit> hits = Hits(result);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].x, 0);
  EXPECT_EQ(hits[0].y, 0);
  EXPECT_EQ(hits[0].width, 18);
  EXPECT_EQ(hits[0].height, 13);
  EXPECT_EQ(hits[0].neighbours, 1);
  EXPECT_EQ(found, 1);
  cascade_release(&cascade, arena_);
}

TEST_F(CascadeDetectTest, ScalesOfModeTwo) {
  // The limit is 99 / 18 = 5.5. After 4.826809 the next step would be 6.2748517, past the limit,
  // so the walk ends with seven scales.
  CascadeScaleWalk walk(2, 1.3, 99.0 / 18);
  std::vector<double> scales = {walk.scale};
  while (walk.Next(false)) scales.push_back(walk.scale);
  const std::vector<double> expected = {1.0, 1.3, 1.69, 2.197, 2.8561, 3.71293, 4.826809};
  ASSERT_EQ(scales.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(scales[i], expected[i], 1e-9);
}

// Next is told whether anything has been found so far. With false, passing the limit (1.95 * 1.3 =
// 2.535 against 2.0) starts the finer rescan; the second time (1.9965 * 1.1 = 2.196) ends the
// walk.
TEST_F(CascadeDetectTest, ModeOneRescansOnceFromOneAndAHalf) {
  CascadeScaleWalk walk(1, 1.3, 2.0);
  std::vector<double> scales = {walk.scale};
  while (walk.Next(false)) scales.push_back(walk.scale);
  // 1.5, then 1.95; the rescan from 1.5 in steps of 1.1: 1.5, 1.65, 1.815, 1.9965.
  const std::vector<double> expected = {1.5, 1.95, 1.5, 1.65, 1.815, 1.9965};
  ASSERT_EQ(scales.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(scales[i], expected[i], 1e-9);
  // With a hit the walk still goes on from 1.5 to 1.95, but the call after that returns false
  // where the loop above got its rescan.
  CascadeScaleWalk found(1, 1.3, 2.0);
  EXPECT_TRUE(found.Next(true));
  EXPECT_FALSE(found.Next(true));
}

TEST_F(CascadeDetectTest, ModeZeroWalksDownFromTheImageSize) {
  CascadeScaleWalk walk(0, 1.25, 5.0);
  // 2.0 grows past 5.0 in five steps (6.1035...): the walk starts one step below.
  EXPECT_EQ(walk.steps, 5);
  // Passing true throughout shows that a hit does not end this walk; it ends at 2.0, as a further
  // step down would give 1.6.
  std::vector<double> scales = {walk.scale};
  while (walk.Next(true)) scales.push_back(walk.scale);
  const std::vector<double> expected = {4.8828125, 3.90625, 3.125, 2.5, 2.0};
  ASSERT_EQ(scales.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(scales[i], expected[i], 1e-9);
}

TEST_F(CascadeDetectTest, RawHitsAlike) {
  const struct {
    // Pairs on either side of each limit, against a hit at x 100 of width 20: a shift of 4 is
    // alike both ways and 5 is not; widths 17 and 24 are alike, 16 and 25 are not.
    int32_t x2, w2;
    int expected;
  } cases[] = {{104, 20, 1}, {105, 20, 0}, {96, 20, 1}, {95, 20, 0}, {100, 24, 1}, {100, 25, 0}, {100, 17, 1}, {100, 16, 0}};
  for (const auto& c : cases) {
    const CascadeHit a{0, 100, 50, 20, 20, 0, 0};
    const CascadeHit b{0, c.x2, 50, c.w2, c.w2, 0, 0};
    EXPECT_EQ(cascade_hit_equal(&a, &b, nullptr), c.expected) << c.x2 << " " << c.w2;
  }
}

// A shift of 7 is close and 8 is not. The diagonal case, 5 on both axes, puts the limit at 7.07 or
// more for these sizes.
TEST_F(CascadeDetectTest, MergedEntriesClose) {
  const CascadeHit a{0, 100, 50, 20, 20, 1, 0};
  for (const auto& c : {std::pair<int32_t, int>{7, 1}, {8, 0}}) {
    const CascadeHit b{0, 100 + c.first, 50, 22, 22, 1, 0};
    EXPECT_EQ(cascade_hit_close(&a, &b), c.second) << c.first;
  }
  const CascadeHit diagonal{0, 105, 55, 22, 22, 1, 0};  // 7.07 apart
  EXPECT_EQ(cascade_hit_close(&a, &diagonal), 1);
}

// A lone hit is dropped only if there are more than two classes and one of them has at least two
// hits. The hits at 10 and 12 are alike and average to 11, which is why 11 stands for the pair.
TEST_F(CascadeDetectTest, LoneHitsDropWhenAnotherClassHasTwo) {
  struct Case {
    std::vector<CascadeHit> raw;
    std::vector<int32_t> kept_x;
  } cases[] = {
      // three classes, one of two: the lone ones go
      {{{0, 10, 10, 20, 20, 0, 0}, {0, 12, 10, 20, 20, 0, 0}, {0, 100, 10, 20, 20, 0, 0}, {0, 200, 10, 20, 20, 0, 0}},
       {11}},
      // three lone hits: all stay
      {{{0, 10, 10, 20, 20, 0, 0}, {0, 100, 10, 20, 20, 0, 0}, {0, 200, 10, 20, 20, 0, 0}}, {10, 100, 200}},
      // two classes: a lone hit stays
      {{{0, 10, 10, 20, 20, 0, 0}, {0, 12, 10, 20, 20, 0, 0}, {0, 100, 10, 20, 20, 0, 0}}, {11, 100}},
  };
  for (const Case& c : cases) {
    CoreSeq* raw = Seq();
    CoreSeq* merged = Seq();
    CoreSeq* result = Seq();
    for (const CascadeHit& hit : c.raw) core_seq_push(raw, &hit, arena_);
    cascade_group_hits(arena_, raw, merged, result, storage_, 0);
    std::vector<int32_t> xs;
    for (const CascadeHit& hit : Hits(result)) xs.push_back(hit.x);
    EXPECT_EQ(xs, c.kept_x);
  }
}

// The class of three averages to x 10 and the lone hit is at 16. Weighted by hits that is 46 / 4 =
// 11 in whole numbers, where a plain mean of the two would give 13. The margin is the smallest of
// the four, whichever class it came from.
TEST_F(CascadeDetectTest, MergingWeighsByNeighboursAndKeepsTheSmallestMargin) {
  CoreSeq* raw = Seq();
  CoreSeq* merged = Seq();
  CoreSeq* result = Seq();
  // Two classes 6 pixels apart (too far to be alike, close enough to merge).
  const CascadeHit hits[] = {{5, 10, 10, 20, 20, 0, 0}, {7, 10, 10, 20, 20, 0, 0}, {9, 10, 10, 20, 20, 0, 0},
                             {-4, 16, 10, 20, 20, 0, 0}};
  for (const CascadeHit& hit : hits) core_seq_push(raw, &hit, arena_);
  cascade_group_hits(arena_, raw, merged, result, storage_, 3);
  const std::vector<CascadeHit> out = Hits(result);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].neighbours, 4);
  EXPECT_EQ(out[0].x, (3 * 10 + 16) / 4);
  EXPECT_EQ(out[0].margin, -4);
  // Grouping empties the raw sequence it was given, so its hits cannot be read afterwards.
  EXPECT_EQ(raw->total, 0);
}

TEST_F(CascadeDetectTest, NothingFoundByMode) {
  // Stage 0 passes everything, stage 1 nothing: every window reaches stage 1.
  std::vector<TestStage> stages = PassingStages(3);
  // A stage without stumps sums to 0, which is below this threshold, so each window that gets here
  // is rejected.
  stages[1].threshold = int64_t{1} << 40;
  Cascade* cascade = cascade_load(arena_, MakeBlob(18, 13, stages).data());
  CoreImage* image = Noise(40, 30);
  int32_t found = 1;
  // Mode 3 reports an empty sequence when nothing passes, while mode 2 below falls back to windows
  // that did not pass the whole cascade. Only found tells those from real detections, so a caller
  // must not go by total; it is set to 1 before both calls to show that each writes the 0.
  CoreSeq* plain = cascade_detect(arena_, image, nullptr, cascade, storage_, 1.3, 3, &found, nullptr, nullptr, 0);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->total, 0);
  EXPECT_EQ(found, 0);
  found = 1;
  CoreSeq* best = cascade_detect(arena_, image, nullptr, cascade, storage_, 1.3, 2, &found, nullptr, nullptr, 0);
  ASSERT_NE(best, nullptr);
  EXPECT_GT(best->total, 0);
  EXPECT_EQ(found, 0);
  // The fallback must leave the cascade with the stage count it was loaded with, or a later
  // detection would run fewer stages.
  EXPECT_EQ(cascade->stage_count, 3);
  cascade_release(&cascade, arena_);
}

// A cascade that rejects every window at stage 0 on a picture with uniform
// patches: the uniform windows are too flat to judge and reached no stage,
// so the fallback has nothing to report.
TEST_F(CascadeDetectTest, UniformWindowsAreNoFallbackDetection) {
  std::vector<TestStage> stages = PassingStages(2);
  stages[0].threshold = int64_t{1} << 40;
  Cascade* cascade = cascade_load(arena_, MakeBlob(18, 13, stages).data());
  // The flat corner of 30 x 20 holds whole windows at scale 1 (18 x 13) and at 1.3 (23.4 x 16.9),
  // so flat windows do occur in the scan.
  CoreImage* image = Noise(60, 40);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) image->data[y * image->step + x] = 90;
  int32_t found = 1;
  CoreSeq* best = cascade_detect(arena_, image, nullptr, cascade, storage_, 1.3, 2, &found, nullptr, nullptr, 0);
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->total, 0);
  EXPECT_EQ(found, 0);
  cascade_release(&cascade, arena_);
}

TEST_F(CascadeDetectTest, ModeZeroKeepsToItsGridAndHonoursCancel) {
  Cascade* cascade = cascade_load(arena_, MakeBlob(18, 13, PassingStages(4)).data());
  CoreImage* image = Noise(120, 90, 3);
  int32_t found = 0;
  CoreSeq* result = cascade_detect(arena_, image, nullptr, cascade, storage_, 1.2, 0, &found, nullptr, nullptr, 0);
  ASSERT_NE(result, nullptr);
  int calls = 0;
  // The lambda captures nothing, so that it can convert to a plain function pointer; the counter
  // reaches it through user instead.
  auto cancel = [](int32_t percent, int32_t, void* user) -> int32_t {
    ++*static_cast<int*>(user);
    return percent == 10 ? 1 : 0;
  };
  CoreSeq* cancelled = cascade_detect(arena_, image, nullptr, cascade, storage_, 1.2, 0, &found, cancel, &calls, 40);
  ASSERT_NE(cancelled, nullptr);
  // One call means that the first report already carried 10 percent and that the scan stopped on
  // the nonzero answer. A cancelled run still returns a sequence, not null, but an empty one.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(cancelled->total, 0);
  cascade_release(&cascade, arena_);
}

TEST_F(CascadeDetectTest, EveryModeGivesBackWhatItTook) {
  CoreImage* image = Noise(64, 48);
  // The picture is made and the storage given back before the size is read, so that fresh counts
  // the picture, which outlives the check, but neither the storage nor the cascade.
  core_storage_release(&storage_, arena_);
  const int32_t fresh = reinterpret_cast<const MemArenaBlock*>(arena_)->size;
  Cascade* cascade = cascade_load(arena_, MakeBlob(18, 13, PassingStages(3)).data());
  storage_ = core_storage_create(0, arena_);
  for (int mode = 0; mode < 4; ++mode) {
    int32_t found = 0;
    EXPECT_NE(cascade_detect(arena_, image, nullptr, cascade, storage_, 1.3, mode, &found, nullptr, nullptr, 0), nullptr);
  }
  // The results of the four runs are not released one by one; they live in the storage and go back
  // with it. Only after this and the cascade's release can the arena's first block have its
  // earlier size again.
  core_storage_release(&storage_, arena_);
  cascade_release(&cascade, arena_);
  EXPECT_EQ(reinterpret_cast<const MemArenaBlock*>(arena_)->size, fresh);
}

}  // namespace

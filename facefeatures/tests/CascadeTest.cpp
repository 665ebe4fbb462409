/*
 * Checks how a packed cascade blob is unpacked into native records, bound to integral images and
 * evaluated on windows. Synthetic blobs from MakeBlob isolate single rules, while the default
 * frontal-face blob brings real sizes and stage counts. Evaluation follows a fixed order: load the
 * cascade, build sum and sqsum, call cascade_set_images for a scale, then run windows. The results
 * seen here are 1 for an accepted window, 0 for a rejection by the first stage, -1 for a flat
 * window and lower numbers for late rejections.
 */
#include "facefeatures/Cascade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "imagecore/CascadeScan.h"
#include "tests/CascadeBlob.h"

namespace {

class CascadeTest : public ::testing::Test {
 protected:
  // The arena lives inside buffer_, so nothing drawn from it may outlive the fixture.
  void SetUp() override { arena_ = arena_init(buffer_.data(), buffer_.size()); }
  // Reads the start of the arena as its first block header. The refusal test compares this size
  // before and after to show that a failed load kept nothing.
  int32_t FirstBlock() const { return reinterpret_cast<const MemArenaBlock*>(arena_)->size; }

  // An integral pair of a w x h image given by pixel(x, y).
  template <typename F>
  void Integrals(int32_t w, int32_t h, F pixel) {
    // Room for three images at four bytes a pixel, with a margin of two rows and columns and 256
    // spare bytes. The byte image needs less, which leaves space for headers.
    pool_ = core_pool_create(3 * 4 * (w + 2) * (h + 2) + 256, arena_);
    image_ = core_image_create(w, h, CORE_IMAGE_8U, 1, pool_);
    // Integral tables carry one extra row and column, so the sum of a rectangle at the left or top
    // edge needs no special case.
    sum_ = core_image_create(w + 1, h + 1, CORE_IMAGE_32S, 1, pool_);
    sqsum_ = core_image_create(w + 1, h + 1, CORE_IMAGE_32S, 1, pool_);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) image_->data[y * image_->step + x] = static_cast<unsigned char>(pixel(x, y));
    core_integral(image_, sum_, sqsum_);
  }
  // Tests that never call Integrals arrive here with a null pool_.
  void TearDown() override { core_pool_release(&pool_); }

  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(4 << 20);
  MemArena* arena_ = nullptr;
  CorePool* pool_ = nullptr;
  CoreImage* image_ = nullptr;
  CoreImage* sum_ = nullptr;
  CoreImage* sqsum_ = nullptr;
};

TEST_F(CascadeTest, SizeWordBelowTheCountsIsRefusedBeforeAnythingIsTaken) {
  const int32_t fresh = FirstBlock();
  // With no stages the smallest accepted size word is 160, so 159 is one short.
  EXPECT_EQ(cascade_load(arena_, MakeBlob(18, 13, {}, 159).data()), nullptr);
  // A size word that covers the stages but not their stumps: no partly filled cascade.
  const std::vector<TestStage> stages = {{0, {{0, 0, 0, {{-1, 0, 0, 4, 4}, {2, 0, 0, 2, 4}}}}}};
  EXPECT_EQ(cascade_load(arena_, MakeBlob(18, 13, stages, 160 + 24).data()), nullptr);
  EXPECT_EQ(FirstBlock(), fresh);
}

TEST_F(CascadeTest, StagesWithoutStumpsFillOnlyTheStageRecords) {
  // The size word is exact: 160 for the header and 24 for each of the three stage records, 232 in
  // all.
  const std::vector<unsigned char> blob = MakeBlob(18, 13, PassingStages(3), 160 + 24 * 3);
  Cascade* cascade = cascade_load(arena_, blob.data());
  ASSERT_NE(cascade, nullptr);
  EXPECT_EQ(cascade->tag, 160);
  EXPECT_EQ(cascade->stage_count, 3);
  EXPECT_EQ(cascade->window_width, 18);
  EXPECT_EQ(cascade->window_height, 13);
  EXPECT_EQ(cascade->scaled_width, 18);
  EXPECT_EQ(cascade->scaled_height, 13);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cascade->stages[i].count, 0);
    EXPECT_EQ(cascade->stages[i].two_rects, 0);
    EXPECT_EQ(cascade->stages[i].threshold, -(int64_t{1} << 40));
  }
  // The native size follows the host's layout, not the blob's: the header is rounded up to pointer
  // alignment, then the stage records follow. With 8-byte pointers a header of 164 bytes would
  // count as 168.
  EXPECT_EQ(cascade_native_size(blob.data()),
            static_cast<int32_t>(((sizeof(Cascade) + sizeof(void*) - 1) & ~(sizeof(void*) - 1)) + 3 * sizeof(CascadeStage)));
  cascade_release(&cascade, arena_);
  EXPECT_EQ(cascade, nullptr);
}

TEST_F(CascadeTest, DefaultFrontalFaceCascadeFillsExactlyItsSize) {
  std::ifstream in(FCX_FACE_BLOB, std::ios::binary);
  const std::vector<unsigned char> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(blob.size(), 102134u);
  const int32_t native = cascade_native_size(blob.data());
  // The native records hold pointers, so this number is valid only for 4-byte pointers. The size
  // word in the blob is the same number on every host.
  if (sizeof(void*) == 4) {
    EXPECT_EQ(native, 420232);
  }
  int32_t size_word;
  std::memcpy(&size_word, blob.data(), 4);
  EXPECT_EQ(size_word, 420232);
  Cascade* cascade = cascade_load(arena_, blob.data());
  ASSERT_NE(cascade, nullptr);
  EXPECT_EQ(cascade->stage_count, 25);
  EXPECT_EQ(cascade->window_width, 24);
  int32_t classifiers = 0;
  const unsigned char* end = nullptr;
  for (int32_t s = 0; s < cascade->stage_count; ++s) {
    classifiers += cascade->stages[s].count;
    // Indexing count - 1 needs at least one classifier in each stage, which holds for this blob.
    // After the loop, end is one past the last node of the last stage.
    const CascadeClassifier& last = cascade->stages[s].classifiers[cascade->stages[s].count - 1];
    end = reinterpret_cast<const unsigned char*>(last.node + 1);
  }
  EXPECT_EQ(classifiers, 2913);
  // The last node must end exactly where the native size says, with neither slack nor overrun.
  EXPECT_EQ(end, reinterpret_cast<const unsigned char*>(cascade) + native);
  cascade_release(&cascade, arena_);
}

TEST_F(CascadeTest, ScanTableJudgesEveryWindowAsTheLoadedCascade) {
  // The default frontal-face cascade over a portrait: every window at a few
  // scales, from the first stage and from the third, through both forms.
  std::ifstream face(FCX_FACE_BLOB, std::ios::binary);
  const std::vector<unsigned char> blob((std::istreambuf_iterator<char>(face)), std::istreambuf_iterator<char>());
  std::ifstream in(std::string(FCX_TEST_DATA) + "/astronaut.pgm", std::ios::binary);
  std::string magic;
  int32_t w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  // Skips the single whitespace byte between the PGM header and the raster; otherwise every pixel
  // would shift by one.
  in.get();
  std::vector<unsigned char> pixels(static_cast<size_t>(w) * h);
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  // A short read sets the stream's fail state, so this also catches a truncated picture.
  ASSERT_TRUE(in && w > 0 && h > 0);
  std::vector<unsigned char> buffer(16 << 20);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  Cascade* cascade = cascade_load(arena, blob.data());
  ASSERT_NE(cascade, nullptr);
  // A pool header built on the stack with no block of its own. The images made through it are
  // released one by one below, not with core_pool_release.
  CorePool heap{nullptr, arena, 0, 0, nullptr};
  // Wraps the pixel vector without copying: rows are w bytes apart, and pixels must stay alive
  // until the integrals are built.
  CoreImage image{FCX_CORE_IMAGE_TAG, w, h, CORE_IMAGE_8U, 1, w, pixels.data()};
  CoreImage* sum = core_image_create(w + 1, h + 1, CORE_IMAGE_32S, 1, &heap);
  CoreImage* sqsum = core_image_create(w + 1, h + 1, CORE_IMAGE_32S, 1, &heap);
  ASSERT_TRUE(sum && sqsum);
  core_integral(&image, sum, sqsum);
  std::vector<CascadeScanNode> nodes(static_cast<size_t>(cascade_scan_node_count(cascade)));
  ASSERT_EQ(nodes.size(), 2913u);
  int32_t deepest = 0, accepted = 0;
  for (double scale : {1.0, 1.69, 3.71, 8.0}) {
    // The scan table is refilled after each cascade_set_images, since both forms must describe the
    // same scale and images when they are compared. This call also sets the scaled window size
    // that bounds the loops below.
    cascade_set_images(cascade, sum, sqsum, scale, 0);
    cascade_scan_fill(cascade, nodes.data(), 0);
    for (int32_t y = 0; y + cascade->scaled_height < h; y += 2)
      for (int32_t x = 0; x + cascade->scaled_width < w; x += 2)
        for (int32_t first : {0, 2}) {
          const int32_t expected = cascade_run(cascade, x, y, first);
          ASSERT_EQ(cascade_scan_run(cascade, nodes.data(), x, y, first), expected) << scale << " " << x << " " << y;
          deepest = std::min(deepest, expected);
          accepted += expected == 1;
        }
  }
  // The windows reached the late stages, whose stumps have three rectangles.
  EXPECT_LT(deepest, -10);
  // Without an accepted window the comparison would have covered rejections only.
  EXPECT_GT(accepted, 0);
  core_image_release(&sqsum, arena);
  core_image_release(&sum, arena);
  cascade_release(&cascade, arena);
}

TEST_F(CascadeTest, ScaleOneOnAnEighteenByThirteenWindow) {
  const std::vector<TestStage> stages = {
      {0, {{0, 0, 0, {{-1, 0, 0, 6, 6}, {2, 0, 0, 3, 6}, {3, 6, 0, 2, 6}}}}}};
  Cascade* cascade = cascade_load(arena_, MakeBlob(18, 13, stages).data());
  ASSERT_NE(cascade, nullptr);
  Integrals(30, 30, [](int32_t x, int32_t y) { return (x * 7 + y * 13) % 256; });
  cascade_set_images(cascade, sum_, sqsum_, 1.0, 0);
  // The variance is taken over the window less a one-pixel border: (18 - 2) x (13 - 2) = 16 x 11 =
  // 176. The four corner pointers enclose that area in the sum table.
  EXPECT_EQ(cascade->inner_area, 176);
  auto at = [&](int32_t row, int32_t col) { return reinterpret_cast<int32_t*>(sum_->data + row * sum_->step) + col; };
  EXPECT_EQ(cascade->tl, at(1, 1));
  EXPECT_EQ(cascade->tr, at(1, 17));
  EXPECT_EQ(cascade->bl, at(12, 1));
  EXPECT_EQ(cascade->br, at(12, 17));
  EXPECT_EQ(core_double_to_int64(4611686018427387904.0 / 176), static_cast<int64_t>(4611686018427387904.0 / 176));
  const CascadeNodeData& node = *cascade->stages[0].classifiers[0].node;
  // Weights are scaled by 2^20 over the inner area and rounded to nearest: 2 x 2^20 / 176 =
  // 11915.6 gives 11916, and 3 x 2^20 / 176 = 17873.5 (17873.45) gives 17873.
  EXPECT_EQ(node.rects[1].weight, 11916);
  EXPECT_EQ(node.rects[2].weight, 17873);
  // The first weight is not rounded from its own -1 but chosen to balance the others, so that even
  // brightness scores close to zero. Here (18 - 428964) / 36 truncates to -11915; the rectangles
  // then leave only 24 per grey level.
  EXPECT_EQ(node.rects[0].weight, ((36 >> 1) - (11916 * 18 + 17873 * 12)) / 36);
  // The rectangle starts at x = 6 and is 2 wide and 6 high, so its bottom right is row 6, column
  // 8.
  EXPECT_EQ(node.rects[2].br, at(6, 8));
  EXPECT_EQ(cascade->stages[0].two_rects, 0);
  cascade_release(&cascade, arena_);
}

TEST_F(CascadeTest, DoubleToInt64Truncates) {
  const struct {
    double in;
    int64_t out;
  } cases[] = {{0.0, 0}, {1.9, 1}, {-1.9, -1}, {4294967296.5, 4294967296}, {-1e15 - 0.5, -1000000000000000}};
  for (const auto& c : cases) EXPECT_EQ(core_double_to_int64(c.in), c.out) << c.in;
}

// The stages would pass anything, so -1 can only come from the flatness check made before them.
TEST_F(CascadeTest, UniformWindowIsFlat) {
  Cascade* cascade = cascade_load(arena_, MakeBlob(18, 13, PassingStages(2)).data());
  Integrals(30, 30, [](int32_t, int32_t) { return 77; });
  cascade_set_images(cascade, sum_, sqsum_, 1.0, 0);
  // Starts at a value other than 0 to prove that the flat path writes the margin.
  int64_t margin = 5;
  EXPECT_EQ(cascade_run(cascade, 3, 4, 0), -1);
  EXPECT_EQ(cascade_run_margin(cascade, 3, 4, 0, &margin), -1);
  EXPECT_EQ(margin, 0);
  cascade_release(&cascade, arena_);
}

TEST_F(CascadeTest, RunAsksForMoreThanTheThresholdAndMarginForLess) {
  // Both leaves hold this value, so the stage sum is known whatever the feature scores.
  const int64_t leaf = int64_t{3} << 38;
  const int64_t near = leaf - CASCADE_STAGE_EPSILON / 2;  // the sum lies within the band above it
  const std::vector<TestStage> stages = {
      {near, {{leaf, leaf, 0, {{-1, 0, 0, 4, 4}, {2, 0, 0, 2, 4}}}}}};
  Cascade* cascade = cascade_load(arena_, MakeBlob(18, 13, stages).data());
  std::mt19937 random(7);
  // The noise keeps the window from counting as flat; the fixed seed repeats it on every run.
  Integrals(30, 30, [&](int32_t, int32_t) { return static_cast<int>(random() % 256); });
  cascade_set_images(cascade, sum_, sqsum_, 1.0, 0);
  int64_t margin = 0;
  EXPECT_EQ(cascade_run(cascade, 2, 2, 0), 0);
  EXPECT_EQ(cascade_run_margin(cascade, 2, 2, 0, &margin), 1);
  EXPECT_EQ(margin, CASCADE_STAGE_EPSILON / 2);
  // No stage evaluated: the widest margin.
  EXPECT_EQ(cascade_run_margin(cascade, 2, 2, 1, &margin), 1);
  EXPECT_EQ(margin, INT64_MAX);
  cascade_release(&cascade, arena_);
}

TEST_F(CascadeTest, LeafFollowsTheDeviationScaledThreshold) {
  // Left half a little brighter than the right under strong texture: the half
  // feature is a small positive value, so a threshold of zero takes the right
  // leaf and half a deviation the left one.
  const std::vector<TestRect> halves = {{-1, 1, 1, 16, 11}, {2, 1, 1, 8, 11}};
  // The halves differ by 20 grey levels over 88 pixels each, 1760 / 176 = 10 after scaling. The
  // deviation is sqrt(80^2 + 10^2), about 80.6, so 10 lies above zero but below half a deviation,
  // about 40.3.
  for (const auto& c : {std::pair<int32_t, bool>{0, true}, {1 << 30, false}}) {
    const std::vector<TestStage> stages = {{0, {{-(int64_t{1} << 40), int64_t{1} << 40, c.first, halves}}}};
    Cascade* cascade = cascade_load(arena_, MakeBlob(18, 13, stages).data());
    Integrals(18, 13, [](int32_t x, int32_t y) { return (x < 9 ? 120 : 100) + ((x + y) % 2 ? 80 : -80); });
    cascade_set_images(cascade, sum_, sqsum_, 1.0, 0);
    EXPECT_EQ(cascade_run(cascade, 0, 0, 0), c.second ? 1 : 0) << c.first;
    cascade_release(&cascade, arena_);
    // Integrals overwrites pool_, so this round's pool goes back before the next one is made.
    core_pool_release(&pool_);
  }
}

TEST_F(CascadeTest, WindowsBeyondThirtyTwoBitSumsCountAsFlat) {
  // 200 x 200 inner pixels near 255 square to more than 2^31; 100 x 100 do not.
  for (const auto& c : {std::pair<int, int32_t>{202, -1}, {102, 1}}) {
    Cascade* cascade = cascade_load(arena_, MakeBlob(c.first, c.first, {}).data());
    Integrals(c.first, c.first, [](int32_t x, int32_t y) { return (x + y) % 2 ? 255 : 250; });
    cascade_set_images(cascade, sum_, sqsum_, 1.0, 0);
    EXPECT_EQ(cascade_run(cascade, 0, 0, 0), c.second) << c.first;
    cascade_release(&cascade, arena_);
    core_pool_release(&pool_);
  }
}

TEST_F(CascadeTest, ReleaseLeavesABlockWithoutTheTag) {
  Cascade* cascade = cascade_load(arena_, MakeBlob(18, 13, {}).data());
  cascade->tag = 159;
  Cascade* holder = cascade;
  // A wrong tag leaves both the block and the caller's pointer alone. Restoring the tag lets the
  // second call release the block and clear the pointer.
  cascade_release(&holder, arena_);
  EXPECT_EQ(holder, cascade);
  cascade->tag = 160;
  cascade_release(&holder, arena_);
  EXPECT_EQ(holder, nullptr);
  // A null holder must be tolerated; returning is the whole check.
  cascade_release(nullptr, arena_);
}

}  // namespace

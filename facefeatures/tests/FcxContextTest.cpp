/*
 * Builds recognition contexts from a block of model tables and checks what was built, what is
 * refused and that all memory comes back. TestBlock copies the shipped block and overwrites masks
 * and stump tables with known values, so the tests can predict which classifiers exist and what
 * they hold. A context is created from an arena, or from the heap when the arena is null, and must
 * be released with that same arena. FreeBlocks then walks the arena: one free block and none in
 * use means that nothing leaked, after a failed build as well as after a release.
 */
#include "search/FcxContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "facefeatures/ModelBlock.h"

namespace {

// 50 MiB, enough for a complete context; the small arena test measures what is really needed.
constexpr size_t kArenaBytes = 52428800;

// The shipped block with the models' fixed point masks and synthetic stumps:
// every stump a left-right feature over the whole patch, bins rising with the bin.
std::vector<unsigned char> TestBlock() {
  // Works on a copy, as the shipped block is shared by the other tests.
  std::vector<unsigned char> block(fcx_model_block, fcx_model_block + FCX_MODEL_SIZE);
  unsigned char* face = &block[FCX_MB_FACE_MASKS];
  // Three levels of 95 mask bytes follow each other, at offsets 0, 95 and 190. They get 95, 31 + 8
  // = 39 and 8 + 6 = 14 set bytes, together the 148 classifiers the stump tables have room for.
  for (int i = 0; i < 95; ++i) face[i] = 1;
  for (int i = 1; i <= 61; i += 2) face[95 + i] = 1;
  for (int i : {66, 68, 69, 71, 75, 78, 81, 84}) face[95 + i] = 1;
  for (int i : {39, 42, 45, 48, 51, 54, 57, 60, 66, 71, 75, 78, 81, 84}) face[190 + i] = 1;
  // The eye models have 12 points on each level, with 12, 6 and 4 bytes set, so 22 classifiers for
  // each eye.
  for (int base : {FCX_MB_LEFT_EYE + 0x648, FCX_MB_RIGHT_EYE + 0x648}) {
    unsigned char* eye = &block[base];
    for (int i = 0; i < 12; ++i) eye[i] = 1;
    for (int i : {1, 3, 5, 7, 9, 11}) eye[12 + i] = 1;
    for (int i : {0, 3, 6, 9}) eye[24 + i] = 1;
  }
  std::memset(&block[FCX_MB_CLOSED_MASK], 1, 20);
  // 3 sets of 3 levels with 20 bytes each.
  std::memset(&block[FCX_MB_OPEN_MASKS], 1, 180);
  // Fills three parallel tables with count entries: 5 bytes of shape, 8 bytes for a pair of floats
  // and 64 bytes for 32 bins of 16 bits. Values go in through memcpy, because an offset into a
  // byte block need not be aligned for them. Bin b holds b - 16, so the bins run from -16 to 15.
  auto stumps = [&](int shapes, int pairs, int bins, int count, int patch) {
    for (int s = 0; s < count; ++s) {
      const unsigned char shape[5] = {1, 0, 0, static_cast<unsigned char>(patch),
                                      static_cast<unsigned char>(patch)};
      std::memcpy(&block[shapes + 5 * s], shape, 5);
      const float pair[2] = {-1.0f, 1.0f};
      std::memcpy(&block[pairs + 8 * s], pair, 8);
      for (int b = 0; b < 32; ++b) {
        const int16_t v = static_cast<int16_t>(b - 16);
        std::memcpy(&block[bins + 64 * s + 2 * b], &v, 2);
      }
    }
  };
  stumps(FCX_MB_FACE_SHAPES, FCX_MB_FACE_THRESHOLDS, FCX_MB_FACE_BINS, 148 * 50, 8);
  return block;
}

// Each block starts with 8 bytes, its payload size and a used flag, and the next one follows right
// after the payload; a size of -1 ends the chain. Neighbouring free blocks are counted separately,
// so a result of 1 also shows that they were merged.
int FreeBlocks(MemArena* arena, int* used) {
  int free_blocks = 0;
  *used = 0;
  for (auto* p = reinterpret_cast<unsigned char*>(arena);;) {
    int32_t header[2];
    std::memcpy(header, p, 8);
    if (header[0] == -1) break;
    (header[1] ? *used : free_blocks) += 1;
    p += 8 + header[0];
  }
  return free_blocks;
}

class FcxContextTest : public ::testing::Test {
 protected:
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(kArenaBytes);
  // Members are initialised in the order of declaration, so buffer_ has to stay above arena_.
  MemArena* arena_ = arena_init(buffer_.data(), buffer_.size());
  std::vector<unsigned char> block_ = TestBlock();
};

TEST_F(FcxContextTest, ClassifiersExistExactlyWhereAMaskByteIsSet) {
  fcx_handle h = fcx_create_from_block(arena_, block_.data());
  ASSERT_NE(h, nullptr);
  const int expected_face[3] = {95, 39, 14}, expected_eye[3] = {12, 6, 4};
  int total = 0;
  for (int level = 0; level < 3; ++level) {
    int face = 0, left = 0, right = 0;
    for (int i = 0; i < 95; ++i) {
      const bool set = block_[FCX_MB_FACE_MASKS + level * 95 + i] != 0;
      EXPECT_EQ(h->face.classifiers[level * 95 + i] != nullptr, set) << level << "/" << i;
      face += set;
    }
    for (int i = 0; i < 12; ++i) {
      left += h->left_eye.classifiers[level * 12 + i] != nullptr;
      right += h->right_eye.classifiers[level * 12 + i] != nullptr;
    }
    EXPECT_EQ(face, expected_face[level]);
    EXPECT_EQ(left, expected_eye[level]);
    EXPECT_EQ(right, expected_eye[level]);
    total += face;
  }
  EXPECT_EQ(total, 148);
  // Slots in order, 50 stumps each, the 8 x 8 patch, the tables' values.
  const fcx_patch_classifier* first = h->face.classifiers[0];
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->stump_count, 50);
  EXPECT_EQ(first->patch_width, 8);
  EXPECT_EQ(first->stumps[0]->feature->w, 8);
  // The last bin, 31 - 16 = 15, shows that the whole table was read in order.
  EXPECT_EQ(first->stumps[0]->bins[31], 15);
  // The lower threshold -1.0 is held in fixed point with 16 fractional bits: -1.0 * 65536.
  EXPECT_EQ(first->stumps[0]->lo, -65536);
  EXPECT_EQ(h->left_eye.classifiers[0]->patch_width, 10);
  for (int set = 0; set < 3; ++set)
    for (int level = 0; level < 3; ++level)
      for (int i = 0; i < 20; ++i) {
        ASSERT_NE(h->open_stages[set][level][i], nullptr);
        EXPECT_EQ(h->open_stages[set][level][i][2]->stump_count, 30);
        // Compares addresses, not values: the context points into the block instead of copying
        // these thresholds, so the block must outlive the context. A set takes 0x2D0 = 720 bytes,
        // 3 levels of 20 points with 3 floats each.
        EXPECT_EQ(h->open_thresholds[set][level][i],
                  reinterpret_cast<const float*>(&block_[FCX_MB_OPEN_STAGE_THRESHOLDS + set * 0x2D0]) +
                      3 * (level * 20 + i));
      }
  for (int k = 0; k < 6; ++k) EXPECT_EQ(h->state_stages[k]->patch_width, 24);
  EXPECT_EQ(h->state_stages[5]->stump_count, 70);
  for (int i = 0; i < 20; ++i) EXPECT_NE(h->closed[i], nullptr);
  // Configurations carry their own model's masks only.
  EXPECT_EQ(h->face.config->reach, 8);
  EXPECT_EQ(h->face.config->mode_count, 24);
  EXPECT_EQ(h->face.config->face_masks[2][39], 1);
  // The block does set this left eye mask; it reads 0 because the face configuration leaves out
  // the masks of other models.
  EXPECT_EQ(h->face.config->left_eye_masks[0][0], 0);
  EXPECT_EQ(h->left_eye.config->left_eye_masks[2][3], 1);
  EXPECT_EQ(h->left_eye.config->right_eye_masks[2][3], 0);
  EXPECT_EQ(h->right_eye.config->right_eye_masks[1][1], 1);
  EXPECT_EQ(h->open_config->reach, 16);
  EXPECT_EQ(h->closed_config->first_level, 0);
  EXPECT_EQ(h->closed_config->mouth_masks[1][0], 0);
  EXPECT_EQ(h->face.planes.image[2]->width, 50);
  EXPECT_EQ(h->face.means->count, 3);
  fcx_context_release(&h, arena_);
}

TEST_F(FcxContextTest, ShippedBlockBuildsEveryClassifierWithNeutralTables) {
  fcx_handle h = fcx_create_from_block(arena_, fcx_model_block);
  ASSERT_NE(h, nullptr);
  int face = 0, left = 0;
  for (auto* c : h->face_classifiers) face += c != nullptr;
  for (auto* c : h->left_classifiers) left += c != nullptr;
  EXPECT_EQ(face, 148);
  EXPECT_EQ(left, 22);
  for (auto* c : h->closed) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->stump_count, 50);
    EXPECT_EQ(c->patch_width, 12);
  }
  ASSERT_NE(h->state_stages, nullptr);
  EXPECT_EQ(h->open_stages[2][2][19][0]->stump_count, 5);
  EXPECT_EQ(h->open_stages[2][2][19][1]->stump_count, 15);
  // Level 2, point 84 is the last mask byte set, so its stump 49 comes from the very end of the
  // face tables. A wrong running index would show up here.
  const fcx_patch_classifier* c = h->face_classifiers[190 + 84];
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->stumps[49]->scale, 0);  // an empty threshold range has no scale
  for (int b = 0; b < 32; ++b) EXPECT_EQ(c->stumps[49]->bins[b], 0);
  fcx_context_release(&h, arena_);
}

// Counts and masks of a block that would read past its stump tables.
TEST_F(FcxContextTest, TablesThatDoNotFitTheBlockAreRefused) {
  struct Case {
    const char* what;
    int at;
    std::vector<unsigned char> bytes;
  };
  // Each row goes one past a limit. The state stages add up to 5 + 15 + 30 + 40 + 60 + 71 = 221
  // and the open-mouth ones to 51. In the face row point 0 of level 1 is new while point 1 was
  // already set, which makes 149; offset 25 is point 1 of level 2 in the left eye, its 23rd.
  const Case cases[] = {
      {"mouth-state stages over 220 stumps", FCX_MB_STATE_STUMP_COUNTS, {5, 15, 30, 40, 60, 71}},
      {"open-mouth stages over 50 stumps", FCX_MB_OPEN_STUMP_COUNTS, {5, 15, 31}},
      {"closed-mouth classifiers over 50 stumps", FCX_MB_CLOSED_STUMP_COUNT, {51}},
      {"a 149th classifier of the 95-point model", FCX_MB_FACE_MASKS + 95, {1, 1}},
      {"a 23rd classifier of the left eye", FCX_MB_LEFT_EYE_MASKS + 25, {1}},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> block = block_;
    std::copy(c.bytes.begin(), c.bytes.end(), block.begin() + c.at);
    EXPECT_EQ(fcx_create_from_block(arena_, block.data()), nullptr) << c.what;
    int used = 0;
    // A refusal must also give back whatever was allocated before the bad table was noticed.
    EXPECT_EQ(FreeBlocks(arena_, &used), 1) << c.what;
    EXPECT_EQ(used, 0) << c.what;
  }
  // Fewer stumps than the tables hold is fine, and the counts are the block's.
  std::vector<unsigned char> block = block_;
  block[FCX_MB_STATE_STUMP_COUNTS + 5] = 69;
  block[FCX_MB_OPEN_STUMP_COUNTS] = 4;
  fcx_handle h = fcx_create_from_block(arena_, block.data());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->state_stages[5]->stump_count, 69);
  EXPECT_EQ(h->open_stages[0][0][0][0]->stump_count, 4);
  fcx_context_release(&h, arena_);
}

TEST_F(FcxContextTest, ReleaseLeavesOneFreeBlockAndASecondReleaseIsHarmless) {
  fcx_handle h = fcx_create_from_block(arena_, block_.data());
  ASSERT_NE(h, nullptr);
  fcx_context_release(&h, arena_);
  // Release takes the handle's address and clears it, which is what lets the second call find
  // nothing to do.
  EXPECT_EQ(h, nullptr);
  fcx_context_release(&h, arena_);
  int used = 0;
  EXPECT_EQ(FreeBlocks(arena_, &used), 1);
  EXPECT_EQ(used, 0);
}

TEST_F(FcxContextTest, TooSmallArenaGivesNullWithEveryBlockFree) {
  // What a build takes: the end of the last block in use.
  fcx_handle h = fcx_create_from_block(arena_, block_.data());
  ASSERT_NE(h, nullptr);
  size_t needed = 0;
  for (auto* p = reinterpret_cast<unsigned char*>(arena_);;) {
    int32_t header[2];
    std::memcpy(header, p, 8);
    if (header[0] == -1) break;
    // Overwritten at each used block, so the last one decides. The sum takes in its 8 byte header
    // and payload, measured from the start of the buffer.
    if (header[1]) needed = static_cast<size_t>(p + 8 + header[0] - buffer_.data());
    p += 8 + header[0];
  }
  fcx_context_release(&h, arena_);
  // Sizes that fail at several points of the build, the last one 4 bytes short of the terminator.
  for (size_t size : {size_t{64}, size_t{100000}, needed / 4, needed / 2, needed + 4}) {
    std::vector<unsigned char> small(size);
    MemArena* arena = arena_init(small.data(), small.size());
    ASSERT_NE(arena, nullptr);
    EXPECT_EQ(fcx_create_from_block(arena, block_.data()), nullptr) << size;
    int used = 0;
    EXPECT_EQ(FreeBlocks(arena, &used), 1) << size;
    EXPECT_EQ(used, 0) << size;
  }
}

TEST_F(FcxContextTest, HeapAndArenaBuildTheSameModels) {
  fcx_handle a = fcx_create_from_block(arena_, block_.data());
  // A null arena selects the heap, and the release further down has to pass null again for this
  // handle.
  fcx_handle b = fcx_create_from_block(nullptr, block_.data());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Samples the last stump of the first classifier on level 2, which lies deep enough in the
  // tables to reveal a difference in how the two builds step through them.
  EXPECT_EQ(a->face.classifiers[190 + 39]->stumps[49]->hi, b->face.classifiers[190 + 39]->stumps[49]->hi);
  fcx_context_release(&a, arena_);
  fcx_context_release(&b, nullptr);
  EXPECT_EQ(b, nullptr);
}

}  // namespace

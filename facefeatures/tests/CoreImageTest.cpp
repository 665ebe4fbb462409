/*
 * Exercises the image, matrix, pool and allocator calls against exact numbers: row steps, type
 * words, square roots, pointers and arena state. Each test gets a new arena placed over the
 * fixture's own buffer, so nothing carries over. Images come out of a pool, the pool takes its
 * memory from the arena, and a matrix header can then be laid over an image's pixels. Tests that
 * watch for lost memory note the arena's first block at the start and expect the same value after
 * the releases.
 */
#include "facefeatures/ImageCore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

class CoreImageTest : public ::testing::Test {
 protected:
  void SetUp() override { arena_ = arena_init(buffer_.data(), buffer_.size()); }
  // Payload of the arena's first block: the whole arena when nothing is allocated.
  int32_t FirstBlock() const {
    // The second word is folded into the sign, so one comparison with an earlier value covers both
    // the block's size and whether that word is set.
    int32_t header[2];
    std::memcpy(header, arena_, sizeof header);
    return header[0] * (header[1] ? -1 : 1);
  }
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(1 << 16);
  MemArena* arena_ = nullptr;
};

TEST_F(CoreImageTest, RecordLayouts) {
  EXPECT_EQ(sizeof(CoreImage), sizeof(void*) == 4 ? 28u : 32u);
  EXPECT_EQ(offsetof(CoreMat, data), 8 + sizeof(void*));
}

TEST_F(CoreImageTest, MatrixInitSteps) {
  unsigned char data[64];
  CoreMat m;
  // One row: step 0 and contiguous, whatever step is asked.
  ASSERT_EQ(core_matrix_init(&m, 1, 5, CORE_TYPE(CORE_DEPTH_8U, 3), data, 99), &m);
  EXPECT_EQ(m.step, 0);
  // The low bits are the depth plus eight for each channel after the first, here 0 + 2 * 8 = 16,
  // and 512 is the contiguous flag that the padded matrix below lacks.
  EXPECT_EQ(static_cast<uint32_t>(m.type), 0x42420000u | 512u | 16u);
  EXPECT_EQ(m.refcount, nullptr);
  // A larger step is kept and the matrix is not contiguous.
  ASSERT_EQ(core_matrix_init(&m, 2, 3, CORE_DEPTH_16S, data, 8), &m);
  EXPECT_EQ(m.step, 8);
  EXPECT_EQ(static_cast<uint32_t>(m.type), 0x42420002u);
  // Automatic steps.
  ASSERT_EQ(core_matrix_init(&m, 2, 3, CORE_DEPTH_16S, data, 0x7FFFFFFF), &m);
  EXPECT_EQ(m.step, 6);
  EXPECT_EQ(static_cast<uint32_t>(m.type), 0x42420202u);
  EXPECT_EQ(core_matrix_init(&m, 2, 3, CORE_DEPTH_16S, data, 5), nullptr);
  EXPECT_EQ(core_matrix_init(&m, 2, 3, 7, data, 0), nullptr);
  EXPECT_EQ(core_matrix_init(&m, 0, 3, 0, data, 0), nullptr);
  EXPECT_EQ(core_matrix_init(nullptr, 1, 1, 0, data, 0), nullptr);
}

TEST_F(CoreImageTest, ImageRowSteps) {
  CorePool* pool = core_pool_create(4096, arena_);
  // Steps are the row's bytes rounded up to a multiple of four: 5 pixels of 3 channels take 15
  // bytes and get 16, while 7 pixels of 4 bytes fill 28 exactly.
  struct Case {
    int32_t width;
    uint32_t depth;
    int32_t channels;
    int32_t step;
  } cases[] = {{5, 8, 3, 16}, {3, 8, 1, 4}, {7, CORE_IMAGE_32S, 1, 28}, {1, CORE_IMAGE_64F, 2, 16}};
  for (const Case& c : cases) {
    CoreImage* image = core_image_create(c.width, 2, c.depth, c.channels, pool);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->step, c.step) << c.width;
    EXPECT_EQ(image->tag, 28);
    EXPECT_EQ(image->data, reinterpret_cast<unsigned char*>(image) + sizeof(CoreImage));
  }
  unsigned char pixels[4];
  CoreImage* header = core_image_header(3, 1, 8, 1, pixels, pool);
  EXPECT_EQ(header->data, pixels);
  EXPECT_EQ(header->step, 4);
  core_pool_release(&pool);
  EXPECT_EQ(pool, nullptr);
}

TEST_F(CoreImageTest, IntegerSquareRoot) {
  EXPECT_EQ(core_isqrt64(0, 0), 0u);
  EXPECT_EQ(core_isqrt64(15, 0), 3u);
  EXPECT_EQ(core_isqrt64(16, 0), 4u);
  EXPECT_EQ(core_isqrt64(0xFFFFFFFF, 0x0FFFFFFF), 0x3FFFFFFFu);
  EXPECT_EQ(core_isqrt64(0, 1), 65536u);
  for (uint64_t v : {99ull, 1000000ull, 0x123456789ull}) {
    const uint32_t r = core_isqrt64(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32));
    EXPECT_LE(uint64_t{r} * r, v);
    EXPECT_GT(uint64_t{r + 1} * (r + 1), v);
  }
}

// The bit-pair walk itself, which the quick path below 2^60 must match and
// which still answers from 2^60 on.
uint32_t BitPairRoot(uint64_t v) {
  uint32_t remainder = 0, root = 0, twice_root = 0;
  for (int shift = 62; shift >= 0; shift -= 2) {
    // For v below 2^60 the remainder before this step stays under 2^30, so four times it plus a
    // bit pair fits 32 bits. From 2^60 on it can wrap, so the width of these variables is part of
    // the answer the test expects.
    remainder = remainder * 4 + static_cast<uint32_t>((v >> shift) & 3);
    root *= 2;
    twice_root *= 2;
    // root and twice_root are already doubled, so taking a one bit costs twice_root + 1. For 15
    // the last two pairs are 3 and 3: the first leaves 2 and root 1, the second makes 11, which
    // exceeds 4 and gives root 3.
    if (twice_root < remainder) {
      remainder = remainder - twice_root - 1;
      root += 1;
      twice_root += 2;
    }
  }
  return root;
}

TEST_F(CoreImageTest, IntegerSquareRootAgreesWithTheBitPairWalk) {
  std::mt19937_64 random(7);
  std::vector<uint64_t> values = {0, 1, 2, 3, (uint64_t{1} << 60) - 1, uint64_t{1} << 60, ~uint64_t{0}};
  for (uint64_t r : {uint64_t{1}, uint64_t{3037000499} >> 2, uint64_t{(1u << 30) - 1}, uint64_t{94906265}}) {
    values.push_back(r * r - 1);
    values.push_back(r * r);
    values.push_back(r * r + 1);
  }
  // The random shift spreads the values over all bit lengths. Unshifted, about fifteen draws in
  // sixteen would be 2^60 or more and the range below would hardly be tried.
  for (int i = 0; i < 20000; ++i) values.push_back(random() >> (random() % 64));
  for (int i = 0; i < 2000; ++i) {
    const uint64_t r = random() % (1u << 30);
    values.push_back(r * r);
    // r below 2^30 keeps the squares under 2^60; a draw of 0 wraps here to the largest 64-bit
    // value, which is a valid input too.
    values.push_back(r * r - 1);
  }
  for (uint64_t v : values)
    EXPECT_EQ(core_isqrt64(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)), BitPairRoot(v)) << v;
}

TEST_F(CoreImageTest, AlignedAllocationAndFree) {
  const int32_t fresh = FirstBlock();
  EXPECT_EQ(core_alloc((1u << 30) + 1, arena_), nullptr);
  EXPECT_EQ(FirstBlock(), fresh);
  for (size_t size : {1u, 100u, 4095u, 4096u, 5000u}) {
    void* p = core_alloc(size, arena_);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    std::memset(p, 0xAB, size);
    EXPECT_EQ(core_free(&p, arena_), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(FirstBlock(), fresh);
  }
  // Four bytes past a 32-byte boundary cannot be a pointer core_alloc returned, so core_free
  // answers -1 and leaves it as it was. The block itself stays allocated until buffer_ goes.
  void* odd = static_cast<char*>(core_alloc(64, arena_)) + 4;
  void* held = odd;
  EXPECT_EQ(core_free(&held, arena_), -1);
  EXPECT_EQ(held, odd);
  void* none = nullptr;
  EXPECT_EQ(core_free(&none, arena_), 0);
  EXPECT_EQ(core_free(nullptr, arena_), 0);
}

TEST_F(CoreImageTest, PoolServesThenOverflowsAndFreesItsOverflow) {
  const int32_t fresh = FirstBlock();
  CorePool* pool = core_pool_create(100, arena_);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->base, reinterpret_cast<unsigned char*>(pool) + sizeof(CorePool));
  void* first = core_pool_alloc(5, pool);
  EXPECT_EQ(first, pool->base);
  EXPECT_EQ(pool->used, 8);
  // 92 bytes remain: 95 (96 rounded) overflows to core_alloc.
  void* second = core_pool_alloc(95, pool);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 32, 0u);
  EXPECT_EQ(pool->used, 8);
  std::memset(second, 1, 95);
  core_pool_reset(pool);
  EXPECT_EQ(core_pool_alloc(5, pool), pool->base);
  core_pool_release(&pool);
  // The arena being whole again shows that the overflow block went back as well as the pool.
  EXPECT_EQ(FirstBlock(), fresh);
  EXPECT_EQ(core_pool_create(0, arena_), nullptr);

  // On the heap the overflow blocks are freed too (the leak checker sees it).
  CorePool* heap = core_pool_create(16, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_NE(core_pool_alloc(1000, heap), nullptr);
  core_pool_release(&heap);
}

TEST_F(CoreImageTest, CallerPoolWithoutStorageGivesReleasableImages) {
  const int32_t fresh = FirstBlock();
  CorePool pool{nullptr, arena_, 0, 0, nullptr};
  CoreImage* image = core_image_create(10, 10, 8, 1, &pool);
  ASSERT_NE(image, nullptr);
  // The pool has no bytes to serve from, so the image is a block of the arena and
  // core_image_release can return it by itself.
  EXPECT_NE(FirstBlock(), fresh);
  core_image_release(&image, arena_);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(FirstBlock(), fresh);
}

TEST_F(CoreImageTest, SizeAndMatrixViews) {
  CorePool* pool = core_pool_create(4096, arena_);
  CoreImage* image = core_image_create(6, 4, CORE_IMAGE_32S, 1, pool);
  CoreSize size = core_get_size(image);
  EXPECT_EQ(size.width, 6);
  EXPECT_EQ(size.height, 4);
  // Only four bytes long, so core_get_size has to tell images and matrices from other objects by
  // the first word before it reads further.
  int32_t junk = 5;
  EXPECT_EQ(core_get_size(&junk).width, 0);
  EXPECT_EQ(core_get_size(nullptr).height, 0);

  CoreMat header;
  int32_t coi = -1;
  ASSERT_EQ(core_get_matrix(image, &header, &coi), &header);
  EXPECT_EQ(coi, 0);
  EXPECT_EQ(header.type & 31, 3);
  EXPECT_EQ(header.step, 24);
  EXPECT_EQ(header.rows, 4);
  EXPECT_EQ(core_get_size(&header).width, 6);
  EXPECT_EQ(core_get_matrix(&header, &header, nullptr), &header);

  // type is the depth code plus 8 * (channels - 1), so 3 channels of code 5 give 21; -1 marks
  // depths for which no matrix is made.
  struct Case {
    uint32_t depth;
    int32_t channels;
    int32_t type;
  } cases[] = {{8, 1, 0},  {CORE_IMAGE_8S, 1, 1}, {CORE_IMAGE_16S, 2, 10}, {32, 1, 4},
               {64, 3, 21}, {CORE_IMAGE_64S, 1, 6}, {16, 1, -1},         {1, 1, -1}};
  for (const Case& c : cases) {
    CoreImage* other = core_image_create(2, 2, c.depth, c.channels, pool);
    CoreMat* m = core_get_matrix(other, &header, nullptr);
    if (c.type < 0) {
      EXPECT_EQ(m, nullptr) << c.depth;
    } else {
      ASSERT_NE(m, nullptr) << c.depth;
      EXPECT_EQ(m->type & 31, c.type) << c.depth;
    }
  }
  coi = 7;
  EXPECT_EQ(core_get_matrix(nullptr, &header, &coi), nullptr);
  EXPECT_EQ(coi, 7);
  CoreMat empty;
  core_matrix_init(&empty, 1, 1, 0, nullptr, 0);
  EXPECT_EQ(core_get_matrix(&empty, &header, nullptr), nullptr);
  core_pool_release(&pool);
}

TEST_F(CoreImageTest, CropAndThreshold) {
  CorePool* pool = core_pool_create(4096, arena_);
  CoreImage* image = core_image_create(5, 4, 8, 1, pool);
  // Each value spells its position, row 2 column 1 being 21. Rows are 8 bytes apart although only
  // 5 are used, so indexing goes through step.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) image->data[y * image->step + x] = static_cast<unsigned char>(10 * y + x);
  CoreImage* crop = core_crop(image, CoreBox{1, 1, 3, 2}, pool);
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(crop->width, 3);
  EXPECT_EQ(crop->height, 2);
  EXPECT_EQ(crop->data[0], 11);
  EXPECT_EQ(crop->data[2], 13);
  EXPECT_EQ(crop->data[crop->step], 21);

  CoreImage* dst = core_image_create(5, 4, 8, 1, pool);
  // The comparison is strict: with 12, the five pixels of row 0 and the 10, 11 and 12 of row 1
  // stay 0, so 20 - 8 are set.
  struct Case {
    int32_t thresh;
    int32_t maxval;
    int expected_set;  // pixels set to maxval
  } cases[] = {{-1, 255, 20}, {255, 255, 0}, {12, 7, 20 - 8}};
  for (const Case& c : cases) {
    core_threshold(image, dst, c.thresh, c.maxval);
    int set = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        const unsigned char v = dst->data[y * dst->step + x];
        EXPECT_TRUE(v == 0 || v == c.maxval);
        EXPECT_EQ(v != 0, image->data[y * image->step + x] > c.thresh);
        set += v != 0;
      }
    EXPECT_EQ(set, c.expected_set) << c.thresh;
  }
  core_pool_release(&pool);
}

}  // namespace

// The image core over an allocator of the caller's in place of an arena, and
// the similarity test of detector candidates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "facefeatures/CoreSeq.h"
#include "facefeatures/ImageCore.h"

namespace {

// Stands in for a caller's heap. live holds the blocks handed out and not yet returned, so an
// empty set means no leak; budget only falls, as a release does not refill it.
struct CountingPool {
  std::set<void*> live;
  int32_t budget = 1 << 20;
};

void* PoolAlloc(void* pool, int32_t size) {
  auto* p = static_cast<CountingPool*>(pool);
  // A refusal changes neither the budget nor the set.
  if (size > p->budget) return nullptr;
  p->budget -= size;
  void* block = std::malloc(static_cast<size_t>(size));
  p->live.insert(block);
  return block;
}

void PoolRelease(void* pool, void* block) {
  auto* p = static_cast<CountingPool*>(pool);
  // Erasing first means that a pointer not in live, including one already returned, is never
  // passed to free.
  if (p->live.erase(block)) std::free(block);
}

TEST(CoreAllocator, StorageSequencesAndPartitionDrawOnTheCallersPool) {
  CountingPool pool;
  // The allocator and its pool are locals that must outlive every use of the arena handle made
  // from them.
  CoreAllocator allocator{CORE_ALLOCATOR_TAG, 0, PoolAlloc, PoolRelease, &pool};
  MemArena* arena = core_allocator_arena(&allocator);
  CoreStorage* storage = core_storage_create(0, arena);
  ASSERT_NE(storage, nullptr);
  // An element is six 32-bit integers, hence 24 bytes.
  CoreSeq* seq = core_seq_create(0, sizeof(CoreSeq), 24, storage, arena);
  ASSERT_NE(seq, nullptr);
  // Two clusters of candidates {score, x, y, w, h, n}.
  const int32_t rects[][6] = {{5, 10, 10, 20, 20, 0}, {7, 100, 100, 24, 24, 0}, {1, 13, 12, 24, 24, 0},
                              {2, 103, 98, 20, 20, 0}};
  for (const auto& r : rects) ASSERT_NE(core_seq_push(seq, r, arena), nullptr);
  CoreSeq* labels = nullptr;
  // Candidates 0 and 2 are 3 and 2 pixels apart with widths 20 and 24, so they share a class; 1
  // and 3 pair the same way. Labels are numbered in order of first appearance.
  EXPECT_EQ(core_seq_partition(arena, seq, nullptr, &labels, core_rect_similar, nullptr), 2);
  ASSERT_NE(labels, nullptr);
  const int32_t expected[] = {0, 1, 0, 1};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(*reinterpret_cast<int32_t*>(core_seq_get_elem(labels, i, nullptr)), expected[i]) << i;
  void* aligned = core_alloc(100, arena);
  ASSERT_NE(aligned, nullptr);
  // malloc need not align to 32 bytes, so this pointer may lie inside the pool's block. It has to
  // go back through core_free.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 32, 0u);
  EXPECT_EQ(core_free(&aligned, arena), 0);
  // Releasing the storage returns the sequence and its labels too, as neither is released
  // separately.
  core_storage_release(&storage, arena);
  EXPECT_TRUE(pool.live.empty());
  // An exhausted pool shows as NULL.
  pool.budget = 60;
  EXPECT_EQ(core_storage_create(0, arena), nullptr);
  EXPECT_EQ(core_alloc(100, arena), nullptr);
}

TEST(CoreAllocator, BufferHandsOutItsBlockThenOverflows) {
  CountingPool pool;
  CoreAllocator allocator{CORE_ALLOCATOR_TAG, 0, PoolAlloc, PoolRelease, &pool};
  MemArena* arena = core_allocator_arena(&allocator);
  EXPECT_EQ(core_buffer_create(0, arena), nullptr);
  EXPECT_EQ(core_buffer_create(-4, arena), nullptr);
  CorePool* buffer = core_buffer_create(64, arena);
  ASSERT_NE(buffer, nullptr);
  auto* a = static_cast<unsigned char*>(core_buffer_alloc(30, buffer));
  auto* b = static_cast<unsigned char*>(core_buffer_alloc(32, buffer));
  // The second piece starts where the first one ends after rounding up to the granule.
  EXPECT_EQ(b - a, FCX_ROUND_GRANULE(30));
  void* c = core_buffer_alloc(200, buffer);  // beyond the block
  ASSERT_NE(c, nullptr);
  // One block serves the buffer and both small pieces; the 200-byte request added the second.
  EXPECT_EQ(pool.live.size(), 2u);
  core_pool_release(&buffer);
  EXPECT_TRUE(pool.live.empty());
}

TEST(CoreRectSimilar, CornerDistanceAndWidthRatio) {
  struct Case {
    int32_t ax, ay, aw, bx, by, bw;
    int similar;
  } cases[] = {
      {0, 0, 20, 4, 4, 24, 1},    // d = 4, 24 <= 24
      {0, 0, 20, 5, 0, 20, 0},    // beyond d
      {0, 0, 20, 0, -4, 20, 1},   // either direction
      {0, 0, 20, 0, 0, 25, 0},    // 25 > trunc(24.5)
      {0, 0, 24, 0, 0, 20, 1},
      {0, 0, 29, 0, 0, 20, 0},    // 29 > trunc(24.5)
      {0, 0, 22, 4, 0, 20, 1},    // d = trunc(4.9) = 4
  };
  for (const Case& c : cases) {
    // Score and count are zero and height repeats width, so only corner and width decide. The
    // width limit is 20 x 1.2 + 0.5 = 24.5, cut to 24.
    const int32_t a[6] = {0, c.ax, c.ay, c.aw, c.aw, 0};
    const int32_t b[6] = {0, c.bx, c.by, c.bw, c.bw, 0};
    EXPECT_EQ(core_rect_similar(a, b, nullptr), c.similar) << c.ax << "," << c.aw << " " << c.bx << "," << c.bw;
  }
}

}  // namespace

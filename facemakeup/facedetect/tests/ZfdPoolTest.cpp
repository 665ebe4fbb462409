/*
 * Checks the pool allocator that works inside one caller-supplied buffer, by comparing addresses
 * and by reading its node table directly. The header sits at the front, blocks grow upward behind
 * it, and the table of 12-byte nodes grows downward from near the end. Nodes form a chain from a
 * head sentinel through the blocks to a tail sentinel, whose offset marks the limit of the data
 * area. The tests follow that limit as blocks come and go and as the table takes more room.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "facedetect/FaceDetect.h"

namespace {

constexpr int32_t kEngineSize = 7340032;

struct Buffer {
  // Words give the buffer 4-byte alignment, with one to spare. The 0xA5 fill lets a test see which
  // bytes the pool has left untouched.
  explicit Buffer(size_t size) : words((size + 3) / 4 + 1, 0xA5A5A5A5u) {}
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(words.data()); }
  std::vector<uint32_t> words;
};

// Here offset counts from the start of the pool, like head, last and next. The offset field inside
// a node counts from the data area, 20 bytes further on.
const ZfdNode* NodeAt(ZfdPool* pool, int32_t offset) {
  return reinterpret_cast<const ZfdNode*>(reinterpret_cast<unsigned char*>(pool) + offset);
}

TEST(ZfdPool, RefusesBuffersWithoutRoomForTheTable) {
  Buffer buffer(4096);
  EXPECT_EQ(ZFD_PoolCreate(nullptr, 4096), nullptr);
  EXPECT_EQ(ZFD_PoolCreate(buffer.bytes(), 0), nullptr);
  EXPECT_EQ(ZFD_PoolCreate(buffer.bytes(), -8), nullptr);
  // The 20-byte header and the 1600 bytes at the end use up 1620 completely. 1623 rounds down to
  // the same size, so 1624 is the first that works.
  EXPECT_EQ(ZFD_PoolCreate(buffer.bytes(), 1620), nullptr);
  EXPECT_EQ(ZFD_PoolCreate(buffer.bytes(), 1623), nullptr);
  EXPECT_NE(ZFD_PoolCreate(buffer.bytes(), 1624), nullptr);
}

TEST(ZfdPool, FreshPoolHasTheDocumentedLayout) {
  // The three extra bytes are cut off by the rounding to 4, so both sizes must give the same
  // layout.
  for (int32_t size : {kEngineSize, kEngineSize + 3}) {
    Buffer buffer(static_cast<size_t>(size));
    ZfdPool* pool = ZFD_PoolCreate(buffer.bytes(), size);
    ASSERT_EQ(static_cast<void*>(pool), buffer.bytes());
    const int32_t e = size & ~3;
    EXPECT_EQ(pool->head, e - 76);
    EXPECT_EQ(pool->last, e - 76);
    EXPECT_EQ(pool->data, 20);
    EXPECT_EQ(pool->usable, 7340012);
    EXPECT_EQ(pool->slots, 128);
    const ZfdNode* head = NodeAt(pool, e - 76);
    // The head sentinel is an empty block at 64, which is why the first real block starts 64 bytes
    // into the data area.
    EXPECT_EQ(head->offset, 64);
    EXPECT_EQ(head->size, 0);
    EXPECT_EQ(head->next, e - 88);
    const ZfdNode* tail = NodeAt(pool, e - 88);
    EXPECT_EQ(tail->offset, pool->usable - 1600);
    EXPECT_EQ(tail->size, 0);
    EXPECT_EQ(tail->next, 0);
    // Offset 0 marks an unused slot: 126 of them, which with the two sentinels make the 128 slots.
    for (int32_t at = e - 1600; at < e - 88; at += 12) EXPECT_EQ(NodeAt(pool, at)->offset, 0) << at;
    // The pool leaves the last 64 bytes alone.
    EXPECT_EQ(buffer.bytes()[e - 1], 0xA5);
    EXPECT_EQ(buffer.bytes()[e - 64], 0xA5);
  }
}

TEST(ZfdPool, FirstFitAlongTheChainAndRelease) {
  Buffer buffer(65536);
  ZfdPool* pool = ZFD_PoolCreate(buffer.bytes(), 65536);
  ASSERT_NE(pool, nullptr);
  unsigned char* data = buffer.bytes() + 20;
  auto* a = static_cast<unsigned char*>(ZFD_PoolAlloc(pool, 10));
  auto* b = static_cast<unsigned char*>(ZFD_PoolAlloc(pool, 100));
  auto* c = static_cast<unsigned char*>(ZFD_PoolAlloc(pool, 8));
  EXPECT_EQ(a, data + 64);
  EXPECT_EQ(b, a + 12);  // rounded up to 4
  EXPECT_EQ(c, b + 100);
  EXPECT_EQ(NodeAt(pool, pool->last)->offset, c - data);
  // The gap left by b takes a block that fits; a larger one goes to the end.
  ZFD_PoolFree(pool, b);
  // The gap is 100 bytes. After these 40 only 60 are left, so the 64-byte request goes behind c,
  // and the later one for 60 fills the gap exactly.
  EXPECT_EQ(ZFD_PoolAlloc(pool, 40), b);
  auto* d = static_cast<unsigned char*>(ZFD_PoolAlloc(pool, 64));
  EXPECT_EQ(d, c + 8);
  EXPECT_EQ(ZFD_PoolAlloc(pool, 60), b + 40);
  // Freeing the last block makes its predecessor last.
  ZFD_PoolFree(pool, d);
  EXPECT_EQ(NodeAt(pool, pool->last)->offset, c - data);
  // The data area ends where the node table begins.
  const int32_t room = NodeAt(pool, pool->head - 12)->offset - (c + 8 - data);
  // One byte too many is refused, while the exact remainder still fits.
  EXPECT_EQ(ZFD_PoolAlloc(pool, room + 1), nullptr);
  EXPECT_EQ(ZFD_PoolAlloc(pool, room), c + 8);
}

TEST(ZfdPool, ForeignPointersChangeNothing) {
  Buffer buffer(8192);
  ZfdPool* pool = ZFD_PoolCreate(buffer.bytes(), 8192);
  ASSERT_NE(pool, nullptr);
  auto* a = static_cast<unsigned char*>(ZFD_PoolAlloc(pool, 16));
  ASSERT_NE(a, nullptr);
  std::vector<unsigned char> before(buffer.bytes(), buffer.bytes() + 8192);
  int local = 0;
  ZFD_PoolFree(pool, a + 4);
  ZFD_PoolFree(pool, &local);
  ZFD_PoolFree(pool, nullptr);
  // The data-area limit (the tail sentinel's place) is no block either.
  ZFD_PoolFree(pool, buffer.bytes() + 20 + NodeAt(pool, pool->head - 12)->offset);
  // This is offset 0 of the data area, the value that unused slots carry, so a search by offset
  // alone would take an empty slot for a block.
  ZFD_PoolFree(pool, buffer.bytes() + 20 + 64 - 64);
  EXPECT_EQ(std::memcmp(before.data(), buffer.bytes(), 8192), 0);
}

TEST(ZfdPool, TableGrowsDownwardWhenTheSlotsRunOut) {
  Buffer buffer(16384);
  ZfdPool* pool = ZFD_PoolCreate(buffer.bytes(), 16384);
  ASSERT_NE(pool, nullptr);
  const int32_t limit = NodeAt(pool, pool->head - 12)->offset;
  std::vector<void*> blocks;
  // 128 slots less the head and tail sentinels leave 126 blocks before the table has to grow.
  for (int i = 0; i < 126; ++i) blocks.push_back(ZFD_PoolAlloc(pool, 4));
  for (void* p : blocks) ASSERT_NE(p, nullptr);
  EXPECT_EQ(pool->slots, 128);
  void* more = ZFD_PoolAlloc(pool, 4);
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(pool->slots, 129);
  EXPECT_EQ(NodeAt(pool, pool->head - 12)->offset, limit - 12);
  // The new slot is the lowest one, just below the old table.
  EXPECT_EQ(pool->last, pool->head - 12 * 128);
  // A freed slot is reused before the table grows again.
  ZFD_PoolFree(pool, blocks[10]);
  EXPECT_EQ(ZFD_PoolAlloc(pool, 4), blocks[10]);
  EXPECT_EQ(pool->slots, 129);
  // Growth stops where blocks would meet the table.
  int32_t count = 0;
  while (ZFD_PoolAlloc(pool, 4)) ++count;
  EXPECT_GT(count, 0);
  const ZfdNode* last = NodeAt(pool, pool->last);
  EXPECT_LE(last->offset + last->size, NodeAt(pool, pool->head - 12)->offset);
  // Another block would need 12 bytes for its node and 4 for its data, so no more than 16 bytes
  // may remain unused.
  EXPECT_GE(last->offset + last->size + 12 + 4, NodeAt(pool, pool->head - 12)->offset);
}

}  // namespace

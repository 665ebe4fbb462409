#include "facefeatures/MemArena.h"
#include "arena/ArenaProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t G = sizeof(void*);

struct Block {
  int32_t size;
  int32_t used;
  bool operator==(const Block&) const = default;
};

// The chain from the first header to the terminator, terminator excluded.
std::vector<Block> Chain(MemArena* arena) {
  std::vector<Block> blocks;
  auto* p = reinterpret_cast<char*>(arena);
  for (;;) {
    MemArenaBlock header;
    std::memcpy(&header, p, sizeof header);
    if (header.size == -1) break;
    blocks.push_back({header.size, header.used});
    p += 8 + header.size;
  }
  return blocks;
}

alignas(64) unsigned char g_buffer[4096];

TEST(MemArenaTest, InitNeedsRoomForOneBlockAndTheTerminator) {
  EXPECT_EQ(arena_init(nullptr, 100), nullptr);
  // 16 + G usable bytes give one free block of G payload bytes (20 -> 4 in a
  // 32-bit build, 24 -> 8 in a 64-bit one); 16 give nothing.
  MemArena* arena = arena_init(g_buffer, 16 + G);
  ASSERT_EQ(reinterpret_cast<void*>(arena), g_buffer);
  EXPECT_EQ(Chain(arena), (std::vector<Block>{{G, 0}}));
  int32_t terminator[2];
  std::memcpy(terminator, g_buffer + 8 + G, 8);
  EXPECT_EQ(terminator[0], -1);
  EXPECT_EQ(terminator[1], 0);
  EXPECT_EQ(arena_init(g_buffer, 16), nullptr);
  EXPECT_EQ(arena_init(g_buffer, 16 + G - 1), nullptr);
}

TEST(MemArenaTest, MisalignedBufferStartsAndEndsOnTheGranule) {
  MemArena* arena = arena_init(g_buffer + 1, 200);
  ASSERT_EQ(reinterpret_cast<unsigned char*>(arena), g_buffer + G);
  // usable = (1 + 200 - G) rounded down to G; the payload is that less 16.
  const int32_t usable = (201 - G) / G * G;
  EXPECT_EQ(Chain(arena), (std::vector<Block>{{usable - 16, 0}}));
  void* p = arena_alloc(arena, 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % G, 0u);
}

TEST(MemArenaTest, SmallRequestSplitsLargeBlockButTakesSmallBlockWhole) {
  MemArena* arena = arena_init(g_buffer, 1000);
  const int32_t payload = Chain(arena)[0].size;
  void* p = arena_block_alloc(arena, 1);
  ASSERT_EQ(p, g_buffer + 8);
  EXPECT_EQ(Chain(arena), (std::vector<Block>{{G, 1}, {payload - G - 8, 0}}));

  // A block of 40 payload bytes leaves a remainder below 32 and goes whole.
  arena = arena_init(g_buffer, 40 + 16);
  ASSERT_EQ(Chain(arena), (std::vector<Block>{{40, 0}}));
  EXPECT_NE(arena_block_alloc(arena, 1), nullptr);
  EXPECT_EQ(Chain(arena), (std::vector<Block>{{40, 1}}));

  // An exact fit also goes whole.
  arena = arena_init(g_buffer, 200 + 16);
  EXPECT_NE(arena_block_alloc(arena, 200), nullptr);
  EXPECT_EQ(Chain(arena), (std::vector<Block>{{200, 1}}));
}

TEST(MemArenaTest, FreeingThreeBlocksInAnyOrderRestoresTheFreshArena) {
  std::array<int, 3> order{0, 1, 2};
  do {
    MemArena* arena = arena_init(g_buffer, 1024);
    const auto fresh = Chain(arena);
    void* blocks[3] = {arena_alloc(arena, 100), arena_alloc(arena, 13), arena_alloc(arena, 64)};
    for (void* b : blocks) ASSERT_NE(b, nullptr);
    for (int i : order) arena_free(arena, blocks[i]);
    EXPECT_EQ(Chain(arena), fresh) << order[0] << order[1] << order[2];
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(MemArenaTest, FailedAllocationAndBadFreesLeaveTheChainUnchanged) {
  MemArena* arena = arena_init(g_buffer, 1024);
  void* a = arena_alloc(arena, 200);
  void* b = arena_alloc(arena, 200);
  void* c = arena_alloc(arena, 200);
  arena_free(arena, a);
  arena_free(arena, c);
  const auto before = Chain(arena);
  // Enough space in total, but in no single block.
  EXPECT_EQ(arena_alloc(arena, 600), nullptr);
  EXPECT_EQ(arena_alloc(arena, 0), nullptr);
  EXPECT_EQ(arena_alloc(arena, 0x7FFFFFFF), nullptr);
  EXPECT_EQ(Chain(arena), before);
  // A second free, a foreign pointer and a pointer inside a block change nothing.
  arena_free(arena, a);
  int foreign = 0;
  arena_free(arena, &foreign);
  arena_free(arena, static_cast<char*>(b) + G);
  arena_free(arena, nullptr);
  EXPECT_EQ(Chain(arena), before);
  arena_free(arena, b);
  EXPECT_EQ(Chain(arena).size(), 1u);
}

// Free holes of the given payloads, each followed by a used block of 8, and
// then the rest of the buffer free or used.
MemArena* WithHoles(const std::vector<int32_t>& holes, bool free_tail) {
  MemArena* arena = arena_init(g_buffer, sizeof g_buffer);
  std::vector<void*> taken;
  for (int32_t h : holes) {
    taken.push_back(arena_block_alloc(arena, static_cast<size_t>(h)));
    arena_block_alloc(arena, 8);
  }
  if (!free_tail) arena_block_alloc(arena, static_cast<size_t>(Chain(arena).back().size));
  for (void* p : taken) arena_block_free(arena, p);
  return arena;
}

TEST(MemArenaTest, WouldGiveOnlyWhatFirstFitSurelyGives) {
  struct Case {
    std::vector<int32_t> holes;
    bool free_tail;
    std::vector<size_t> sizes;
    bool would_give;
  };
  const Case cases[] = {
      {{}, true, {16, 16, 8}, true},
      // The first fit for 16 splits into 16 and a remainder of 56, that into
      // 16 and 32, which holds the 8.
      {{80}, false, {16, 16, 8}, true},
      // The 16 leaves 32, and the second 16 then takes all of it.
      {{56}, false, {16, 16, 8}, false},
      {{56}, true, {16, 16, 8}, false},
      // A remainder below 32 stays with the block taken.
      {{40}, false, {16, 16}, false},
      // The first block that fits the first size alone is what is judged,
      // though a later one would hold them all.
      {{16}, true, {16, 16, 8}, false},
      {{8, 80}, false, {16, 16, 8}, true},
      {{}, true, {0}, false},
      {{}, false, {8}, false},
  };
  for (const Case& c : cases) {
    MemArena* arena = WithHoles(c.holes, c.free_tail);
    const std::vector<size_t>& sizes = c.sizes;
    const auto before = Chain(arena);
    const bool would = arena_block_would_give(arena, sizes.data(), static_cast<int>(sizes.size())) != 0;
    EXPECT_EQ(would, c.would_give) << c.holes.size() << " holes, " << sizes.size() << " sizes";
    EXPECT_EQ(Chain(arena), before);
    if (would) {
      for (size_t size : sizes) EXPECT_NE(arena_block_alloc(arena, size), nullptr) << size;
    }
  }
  const size_t one = 8;
  EXPECT_EQ(arena_block_would_give(nullptr, &one, 1), 0);
}

TEST(MemArenaTest, LargestFreeIsTheLargestHoleOrTheFreeTail) {
  struct Case {
    std::vector<int32_t> holes;
    bool free_tail;
    int32_t largest;  // -1: the free tail's payload
  };
  const Case cases[] = {
      {{}, true, -1},
      {{}, false, 0},
      {{40, 200, 96}, false, 200},
      {{40, 96}, true, -1},
  };
  for (const Case& c : cases) {
    MemArena* arena = WithHoles(c.holes, c.free_tail);
    const auto before = Chain(arena);
    const size_t want = static_cast<size_t>(c.largest >= 0 ? c.largest : before.back().size);
    EXPECT_EQ(arena_largest_free(arena), want) << c.holes.size() << " holes";
    EXPECT_EQ(Chain(arena), before);
    if (want) EXPECT_NE(arena_block_alloc(arena, want), nullptr);
  }
  EXPECT_EQ(arena_largest_free(nullptr), 0u);
}

TEST(MemArenaTest, NullArenaUsesTheHeap) {
  EXPECT_EQ(arena_block_alloc(nullptr, 10), nullptr);
  void* p = arena_alloc(nullptr, 10);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 10);
  arena_free(nullptr, p);
  arena_free(nullptr, nullptr);
  arena_block_free(nullptr, p);
}

TEST(MemArenaTest, MemSetAndMemCopy) {
  unsigned char bytes[11];
  std::memset(bytes, 0, sizeof bytes);
  mem_set(bytes + 1, 0x1FF, 9);
  EXPECT_EQ(bytes[0], 0);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(bytes[i], 0xFF) << i;
  EXPECT_EQ(bytes[10], 0);

  const unsigned char src[7] = {1, 2, 3, 4, 5, 6, 7};
  unsigned char dst[8] = {};
  EXPECT_EQ(mem_copy(dst + 1, src, 7), 7u);
  EXPECT_EQ(std::memcmp(dst + 1, src, 7), 0);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(mem_copy(dst, src, 0), 0u);
}

}  // namespace

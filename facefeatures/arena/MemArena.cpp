/*
 * Hands out memory from one caller-supplied buffer, kept as a chain of blocks lying end to end,
 * each an 8-byte header and its payload. arena_init lays down one free block and a terminator of
 * size -1, at which the walks stop. Allocation takes the first free block that fits and splits off
 * a large enough rest; freeing merges a block with its free neighbours, so no two free blocks lie
 * side by side. For a null arena, arena_alloc and arena_free use malloc and free, so a pointer
 * must be freed with the same arena argument it was allocated with.
 */
#include "facefeatures/MemArena.h"
#include "arena/ArenaProbe.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uintptr_t kGranule = sizeof(void*);
constexpr int32_t kHeader = sizeof(MemArenaBlock);
// A free remainder smaller than this stays with the block it was cut from.
constexpr int32_t kMinSplit = 32;

static_assert(sizeof(MemArenaBlock) == 8, "block headers are two 32-bit words");

MemArenaBlock* First(MemArena* arena) { return reinterpret_cast<MemArenaBlock*>(arena); }

MemArenaBlock* Next(MemArenaBlock* block) {
  return reinterpret_cast<MemArenaBlock*>(reinterpret_cast<char*>(block) + kHeader + block->size);
}

bool IsTerminator(const MemArenaBlock* block) { return block->size < 0; }

}  // namespace

extern "C" MemArena* arena_init(void* buffer, size_t size) {
  if (!buffer) return nullptr;
  const uintptr_t address = reinterpret_cast<uintptr_t>(buffer);
  const uintptr_t start = (address + kGranule - 1) & ~(kGranule - 1);
  if (size < start - address) return nullptr;
  const uintptr_t usable = (address + size - start) & ~(kGranule - 1);
  if (usable <= 2 * kHeader) return nullptr;
  // Payload sizes are signed 32-bit: a larger buffer is formatted only in part.
  const uintptr_t limit = (0x7FFFFFFFu & ~(kGranule - 1)) - 2 * kHeader;
  // Both headers come off the usable bytes: an aligned buffer of 1024 bytes gets a first payload
  // of 1008, with the terminator at offset 1016.
  const uintptr_t payload = usable - 2 * kHeader > limit ? limit : usable - 2 * kHeader;
  auto* first = reinterpret_cast<MemArenaBlock*>(start);
  first->size = static_cast<int32_t>(payload);
  first->used = 0;
  MemArenaBlock* terminator = Next(first);
  terminator->size = -1;
  terminator->used = 0;
  return reinterpret_cast<MemArena*>(first);
}

extern "C" void* arena_alloc(MemArena* arena, size_t size) {
  return arena ? arena_block_alloc(arena, size) : std::malloc(size);
}

extern "C" void arena_free(MemArena* arena, void* ptr) {
  if (arena)
    arena_block_free(arena, ptr);
  else
    std::free(ptr);
}

extern "C" void* arena_block_alloc(MemArena* arena, size_t size) {
  if (!arena || size == 0 || size > 0x7FFFFFFFu - 2 * kGranule) return nullptr;
  const int32_t need = static_cast<int32_t>((size + kGranule - 1) & ~(kGranule - 1));
  for (MemArenaBlock* block = First(arena); !IsTerminator(block); block = Next(block)) {
    if (block->used != 0 || block->size < need) continue;
    // A request of 37 bytes needs 40. From a block of 104 it leaves 104 - 40 - 8 = 56, which
    // becomes a new free block; from one of 72 it would leave 24, so the whole 72 are handed out.
    // The reduced size must be stored before Next is called, which finds the rest by it.
    const int32_t remainder = block->size - need - kHeader;
    if (remainder >= kMinSplit) {
      block->size = need;
      MemArenaBlock* rest = Next(block);
      rest->size = remainder;
      rest->used = 0;
    }
    block->used = 1;
    return reinterpret_cast<char*>(block) + kHeader;
  }
  return nullptr;
}

extern "C" int arena_block_would_give(MemArena* arena, const size_t* sizes, int n) {
  if (!arena || n <= 0) return 0;
  int32_t needs[8];
  if (n > 8) return 0;
  for (int i = 0; i < n; ++i) {
    if (sizes[i] == 0 || sizes[i] > 0x7FFFFFFFu - 2 * kGranule) return 0;
    needs[i] = static_cast<int32_t>((sizes[i] + kGranule - 1) & ~(kGranule - 1));
  }
  for (MemArenaBlock* block = First(arena); !IsTerminator(block); block = Next(block)) {
    if (block->used != 0 || block->size < needs[0]) continue;
    // Each block taken from this one leaves a free remainder at least as
    // large as the rest's next need, whether first-fit then takes that
    // remainder or an earlier block.
    int32_t room = block->size;
    // The arithmetic of arena_block_alloc without the writes. For needs of 40 and 24, a block of
    // 88 leaves 40 after the first and fits the second; one of 72 leaves 24, too little to be
    // split off, and the answer is 0.
    for (int i = 0; i < n; ++i) {
      if (room < needs[i]) return 0;
      room -= needs[i] + kHeader;
      if (i + 1 < n && room < kMinSplit) return 0;
    }
    return 1;
  }
  return 0;
}

extern "C" size_t arena_largest_free(MemArena* arena) {
  int32_t largest = 0;
  if (!arena) return 0;
  for (MemArenaBlock* block = First(arena); !IsTerminator(block); block = Next(block))
    if (block->used == 0 && block->size > largest) largest = block->size;
  return static_cast<size_t>(largest);
}

// Walks from the start to find both the header that belongs to ptr and its left neighbour, as
// headers hold no link back. A pointer that is not the start of a payload changes nothing.
extern "C" void arena_block_free(MemArena* arena, void* ptr) {
  if (!arena || !ptr) return;
  MemArenaBlock* previous = nullptr;
  for (MemArenaBlock* block = First(arena); !IsTerminator(block); block = Next(block)) {
    if (reinterpret_cast<char*>(block) + kHeader != ptr) {
      previous = block;
      continue;
    }
    // A block freed before is left as it is: merging it again would corrupt the chain.
    if (block->used == 0) return;
    block->used = 0;
    MemArenaBlock* next = Next(block);
    // Right neighbour first, so that free payloads of 40, 24 and 56 become 24 + 56 + 8 = 88 and
    // then 40 + 88 + 8 = 136. The terminator needs its own test, because its used is 0 too.
    if (!IsTerminator(next) && next->used == 0) block->size += next->size + kHeader;
    if (previous && previous->used == 0) previous->size += block->size + kHeader;
    return;
  }
}

extern "C" void mem_set(void* dst, int32_t value, size_t count) {
  const uint8_t byte = static_cast<uint8_t>(value);
  // Repeats the byte in all four positions: 0xAB gives 0xABABABAB.
  const uint32_t word = byte * 0x01010101u;
  auto* out = static_cast<unsigned char*>(dst);
  for (size_t i = 0; i < count / 4; ++i, out += 4) std::memcpy(out, &word, 4);
  for (size_t i = 0; i < count % 4; ++i) *out++ = byte;
}

extern "C" size_t mem_copy(void* dst, const void* src, size_t count) {
  auto* out = static_cast<unsigned char*>(dst);
  const auto* in = static_cast<const unsigned char*>(src);
  for (size_t i = 0; i < count / 4; ++i, out += 4, in += 4) std::memcpy(out, in, 4);
  for (size_t i = 0; i < count % 4; ++i) *out++ = *in++;
  return count;
}

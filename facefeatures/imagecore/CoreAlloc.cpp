// Aligned blocks and work pools of the image core.
#include <cstring>

#include "facefeatures/ImageCore.h"

namespace {

// Hands out 32-byte aligned blocks and cuts work pools from a single block. Aligned blocks keep
// the raw address in the word before them, where core_default_free looks it up. A pool serves
// requests from its own storage first, then from separate blocks that it links together and frees
// in core_pool_release. The arena given at creation must outlive the pool, since later blocks and
// the release go through it.
constexpr size_t kMaxRequest = 1u << 30;
constexpr uintptr_t kAlign = 32;

// Overflow blocks of a pool with storage carry this prefix, so that the pool
// can free them with itself.
struct OverflowLink {
  void* next;
};
constexpr size_t kOverflowPrefix = 32;

void*& WordBefore(void* p) { return reinterpret_cast<void**>(p)[-1]; }

// An arena pointer may really point to a CoreAllocator; the tag tells which, so alloc and free
// must get the same pointer to take the same route.
CoreAllocator* Hooked(MemArena* arena) {
  auto* allocator = reinterpret_cast<CoreAllocator*>(arena);
  return allocator && allocator->tag == CORE_ALLOCATOR_TAG ? allocator : nullptr;
}

void* RawAlloc(MemArena* arena, size_t size) {
  if (CoreAllocator* hooked = Hooked(arena))
    return size > 0x7FFFFFFFu ? nullptr : hooked->alloc(hooked->pool, static_cast<int32_t>(size));
  return arena_alloc(arena, size);
}

void RawFree(MemArena* arena, void* block) {
  if (CoreAllocator* hooked = Hooked(arena)) {
    if (block) hooked->release(hooked->pool, block);
    return;
  }
  arena_free(arena, block);
}

}  // namespace

extern "C" void* core_default_alloc(size_t size, MemArena* arena) {
  unsigned char* raw = static_cast<unsigned char*>(RawAlloc(arena, size + (size < 4096 ? 40 : 72)));
  if (!raw) return nullptr;
  // Rounding raw + 40 down to 32 leaves between 9 and 40 bytes in front, enough for the raw
  // address, and the end stays within the extra bytes. A raw address of 1000 gives 1024.
  auto* result = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(raw) + 40) & ~(kAlign - 1));
  WordBefore(result) = raw;
  return result;
}

extern "C" void* core_alloc(size_t size, MemArena* arena) {
  if (size > kMaxRequest) return nullptr;
  return core_default_alloc(size, arena);
}

extern "C" int core_default_free(void** holder, MemArena* arena) {
  if (!holder || !*holder) return 0;
  // A pointer off the 32-byte grid cannot have come from core_default_alloc, so the word before it
  // is not read.
  if (reinterpret_cast<uintptr_t>(*holder) % kAlign != 0) return -1;
  void* raw = WordBefore(*holder);
  *holder = nullptr;
  RawFree(arena, raw);
  return 0;
}

extern "C" int core_free(void** holder, MemArena* arena) { return core_default_free(holder, arena); }

extern "C" CorePool* core_pool_create(int32_t capacity, MemArena* arena) {
  if (capacity <= 0) return nullptr;
  auto* pool = static_cast<CorePool*>(RawAlloc(arena, sizeof(CorePool) + static_cast<size_t>(capacity)));
  if (!pool) return nullptr;
  pool->base = reinterpret_cast<unsigned char*>(pool + 1);
  pool->arena = arena;
  pool->used = 0;
  pool->capacity = capacity;
  pool->overflow = nullptr;
  return pool;
}

extern "C" void* core_pool_alloc(int32_t size, CorePool* pool) {
  const int64_t rounded = FCX_ROUND_GRANULE(static_cast<int64_t>(size));
  if (static_cast<int64_t>(pool->capacity) - pool->used >= rounded) {
    void* result = pool->base + pool->used;
    pool->used += static_cast<int32_t>(rounded);
    return result;
  }
  if (size < 0) return nullptr;
  if (!pool->base) return core_alloc(static_cast<size_t>(size), pool->arena);
  // The pool keeps its overflow blocks; the word before the result holds no
  // raw address, so a stray core_free of one frees nothing.
  auto* block = static_cast<unsigned char*>(core_alloc(static_cast<size_t>(size) + kOverflowPrefix, pool->arena));
  if (!block) return nullptr;
  // The link sits in a prefix as long as the alignment, so the address returned stays 32-byte
  // aligned.
  reinterpret_cast<OverflowLink*>(block)->next = pool->overflow;
  pool->overflow = block;
  unsigned char* result = block + kOverflowPrefix;
  WordBefore(result) = nullptr;
  return result;
}

extern "C" void core_pool_release(CorePool** holder) {
  if (!holder || !*holder) return;
  CorePool* pool = *holder;
  for (void* block = pool->overflow; block;) {
    // Read before the free, because the link lives inside the block.
    void* next = static_cast<OverflowLink*>(block)->next;
    core_free(&block, pool->arena);
    block = next;
  }
  *holder = nullptr;
  RawFree(pool->arena, pool);
}

extern "C" void core_pool_reset(CorePool* pool) {
  // Rewinds the storage for reuse, so earlier results may be handed out again. Overflow blocks
  // stay linked until the release.
  if (pool) pool->used = 0;
}

extern "C" CorePool* core_buffer_create(int32_t size, MemArena* arena) { return core_pool_create(size, arena); }

extern "C" void* core_buffer_alloc(int32_t size, CorePool* buffer) { return core_pool_alloc(size, buffer); }

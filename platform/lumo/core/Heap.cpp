// The movable-memory heap: a handle, a lock count and the bytes. Blocks do
// not actually move; the lock count is kept so that callers' pairing holds.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/lumo/Lumo.h"

namespace {

// The handle points at this header; the bytes follow it, aligned for any type.
struct alignas(std::max_align_t) Block {
  std::atomic<unsigned> locks{0};
  size_t size = 0;
};

}  // namespace

extern "C" {

void* lumoHeapAlloc(size_t size) {
  if (size > static_cast<size_t>(-1) - sizeof(Block)) return nullptr;
  void* raw = std::calloc(1, sizeof(Block) + size);
  if (!raw) return nullptr;
  Block* block = new (raw) Block;
  block->size = size;
  return block;
}

void* lumoHeapFree(void* handle) {
  if (!handle) return nullptr;
  Block* block = static_cast<Block*>(handle);
  block->~Block();
  std::free(block);
  return nullptr;
}

void* lumoHeapLock(void* handle) {
  if (!handle) return nullptr;
  Block* block = static_cast<Block*>(handle);
  block->locks.fetch_add(1);
  return block + 1;
}

int lumoHeapUnlock(void* handle) {
  if (!handle) return 0;
  Block* block = static_cast<Block*>(handle);
  unsigned current = block->locks.load();
  while (current > 0 && !block->locks.compare_exchange_weak(current, current - 1)) {
  }
  return current > 1 ? 1 : 0;
}

size_t lumoHeapSize(void* handle) { return handle ? static_cast<Block*>(handle)->size : 0; }

void lumoMemCopy(void* destination, const void* source, size_t count) {
  if (count) std::memmove(destination, source, count);
}

}  // extern "C"

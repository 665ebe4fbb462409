#include "util/Pz4Mem.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// The handle points at this header; the caller's bytes follow it, aligned
// for any type.
struct alignas(std::max_align_t) Block {
  std::atomic<unsigned> locks{0};
  size_t size = 0;
};

Block* FromHandle(HGLOBAL memory) { return reinterpret_cast<Block*>(memory); }

}  // namespace

namespace Pz4Mem {

HGLOBAL PZMemAlloc(size_t size) {
  if (size > static_cast<size_t>(-1) - sizeof(Block)) return nullptr;
  void* raw = std::calloc(1, sizeof(Block) + size);
  if (!raw) return nullptr;
  Block* block = new (raw) Block;
  block->size = size;
  return reinterpret_cast<HGLOBAL>(block);
}

HGLOBAL PZMemFree(HGLOBAL memory) {
  if (!memory) return nullptr;
  Block* block = FromHandle(memory);
  block->~Block();
  std::free(block);
  return nullptr;
}

void* PZMemLock(HGLOBAL memory) {
  if (!memory) return nullptr;
  Block* block = FromHandle(memory);
  block->locks.fetch_add(1);
  return block + 1;
}

int PZMemUnLock(HGLOBAL memory) {
  if (!memory) return 0;
  Block* block = FromHandle(memory);
  unsigned current = block->locks.load();
  while (current > 0 && !block->locks.compare_exchange_weak(current, current - 1)) {
  }
  return current > 1 ? 1 : 0;
}

}  // namespace Pz4Mem

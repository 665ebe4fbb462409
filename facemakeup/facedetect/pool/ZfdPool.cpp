// The detector pool: a header, a data area and a table of 12-byte nodes at
// the end of the buffer, the nodes chained in offset order between a head and
// a tail sentinel. Links are byte offsets from the pool start.
#include <cstring>

#include "facedetect/FaceDetect.h"

namespace {

constexpr int32_t kHeader = 20;
constexpr int32_t kSlots = 128;
constexpr int32_t kNode = 12;
constexpr int32_t kTableEnd = 64;  // bytes the pool leaves free at the end
constexpr int32_t kFirstBlock = 64;

unsigned char* Base(ZfdPool* pool) { return reinterpret_cast<unsigned char*>(pool); }
ZfdNode* At(ZfdPool* pool, int32_t offset) { return reinterpret_cast<ZfdNode*>(Base(pool) + offset); }
// The tail sentinel is the slot below the head; its offset is the data-area
// limit, which moves down as the table grows.
int32_t HeadOffset(ZfdPool* pool) { return pool->head; }
int32_t TailOffset(ZfdPool* pool) { return pool->head - kNode; }
int32_t LowestSlot(ZfdPool* pool) { return pool->head - kNode * (pool->slots - 1); }

}  // namespace

extern "C" ZfdPool* ZFD_PoolCreate(void* buffer, int32_t size) {
  if (!buffer || reinterpret_cast<uintptr_t>(buffer) % 4 != 0) return nullptr;
  const int32_t end = size & ~3;
  if (end <= 0) return nullptr;
  const int32_t table = end - kTableEnd - kSlots * kNode;
  if (table <= kHeader) return nullptr;
  auto* pool = static_cast<ZfdPool*>(buffer);
  pool->head = end - kTableEnd - kNode;
  pool->last = pool->head;
  pool->data = kHeader;
  pool->usable = end - kHeader;
  pool->slots = kSlots;
  std::memset(Base(pool) + table, 0, kSlots * kNode);
  ZfdNode* head = At(pool, HeadOffset(pool));
  ZfdNode* tail = At(pool, TailOffset(pool));
  head->offset = kFirstBlock;
  head->size = 0;
  head->next = TailOffset(pool);
  tail->offset = pool->usable - kSlots * kNode - kTableEnd;
  tail->size = 0;
  tail->next = 0;
  return pool;
}

extern "C" void* ZFD_PoolAlloc(ZfdPool* pool, int32_t size) {
  if (!pool || size < 0 || size > 0x7FFFFFF0) return nullptr;
  const int32_t need = (size + 3) & ~3;
  // First fit along the chain.
  ZfdNode* prev = At(pool, pool->head);
  bool found = false;
  for (int32_t steps = 0; steps < pool->slots && prev->next != 0; ++steps) {
    const ZfdNode* next = At(pool, prev->next);
    if (static_cast<int64_t>(next->offset) - prev->offset - prev->size >= need) {
      found = true;
      break;
    }
    prev = At(pool, prev->next);
  }
  if (!found) return nullptr;
  const bool goes_last = prev->next == TailOffset(pool);
  // A free slot below the tail, searching downward.
  int32_t slot = 0;
  for (int32_t s = TailOffset(pool) - kNode; s >= LowestSlot(pool); s -= kNode) {
    if (At(pool, s)->offset == 0) {
      slot = s;
      break;
    }
  }
  if (slot == 0) {
    ZfdNode* tail = At(pool, TailOffset(pool));
    const ZfdNode* last = At(pool, pool->last);
    int64_t end = static_cast<int64_t>(last->offset) + last->size;
    if (goes_last) end = static_cast<int64_t>(prev->offset) + prev->size + need;
    if (end + kNode > tail->offset) return nullptr;
    tail->offset -= kNode;
    pool->slots += 1;
    slot = LowestSlot(pool);
  }
  ZfdNode* node = At(pool, slot);
  node->offset = prev->offset + prev->size;
  node->size = need;
  node->next = prev->next;
  prev->next = slot;
  if (goes_last) pool->last = slot;
  return Base(pool) + pool->data + node->offset;
}

extern "C" void ZFD_PoolFree(ZfdPool* pool, void* ptr) {
  if (!pool || !ptr) return;
  ZfdNode* prev = At(pool, pool->head);
  const int32_t tail = TailOffset(pool);
  // The tail sentinel is never a block: a pointer at the data-area limit is
  // foreign.
  while (prev->next != 0 && prev->next != tail) {
    ZfdNode* node = At(pool, prev->next);
    if (Base(pool) + pool->data + node->offset == ptr) {
      const int32_t slot = prev->next;
      prev->next = node->next;
      node->offset = 0;
      node->size = 0;
      node->next = 0;
      if (pool->last == slot) pool->last = static_cast<int32_t>(reinterpret_cast<unsigned char*>(prev) - Base(pool));
      return;
    }
    prev = node;
  }
}

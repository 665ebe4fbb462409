/*
 * Replaces the global operator new and delete and hooks libxml2's allocator, so both run through
 * the same few malloc wrappers. Each wrapper asks Admit whether a request fits under the cap, then
 * lets Count adjust the shared atomic totals by what malloc really set aside. HeapCap only moves
 * the limit and notes a starting point; with none alive the cap is INT64_MAX and the wrappers
 * merely count. The hook is a static initializer, and blocks must enter and leave through these
 * wrappers for the totals to balance.
 */
#include "HeapCap.h"

#include <libxml/xmlmemory.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vortalpe::testing {
namespace {

std::atomic<int64_t> live{0}, peak{0}, cap{INT64_MAX}, refused{0};
int64_t base = 0;

// Tests the requested size before any block exists. With live at 1000 and the cap at 1100, a
// request for 100 passes and one for 101 is refused.
bool Admit(size_t size) {
  const int64_t now = live.load(std::memory_order_relaxed) + static_cast<int64_t>(size);
  if (now > cap.load(std::memory_order_relaxed)) {
    refused.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void Count(void* p, int sign) {
  if (!p) return;
  // Uses the usable size, which can be read again at free time, so that the subtraction matches
  // the addition. fetch_add returns the total before the change, hence the second addition below.
  const int64_t now = live.fetch_add(sign * static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  if (sign > 0) {
    int64_t seen = peak.load(std::memory_order_relaxed);
    const int64_t after = now + static_cast<int64_t>(malloc_usable_size(p));
    // A failed exchange reloads seen, so the loop ends once this peak is stored or another thread
    // has stored one at least as high.
    while (after > seen && !peak.compare_exchange_weak(seen, after, std::memory_order_relaxed)) {
    }
  }
}

void* Allocate(size_t size) {
  if (!Admit(size)) return nullptr;
  // malloc(0) may return null, which operator new would take for a failure.
  void* p = std::malloc(size ? size : 1);
  Count(p, 1);
  return p;
}

void* AllocateAligned(size_t size, std::align_val_t align) {
  if (!Admit(size)) return nullptr;
  const size_t a = static_cast<size_t>(align);
  // Rounds up to a multiple of the alignment: 20 bytes at 16 become 35 / 16 * 16 = 32.
  void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
  Count(p, 1);
  return p;
}

void Free(void* p) {
  // Must come before free, because it reads the block's size.
  Count(p, -1);
  std::free(p);
}

void* Reallocate(void* p, size_t size) {
  if (!p) return Allocate(size);
  // Asks room for the whole new size beside the old block, as realloc may hold both while it
  // copies: growing 100 to 150 needs 150 free.
  if (!Admit(size)) return nullptr;
  const int64_t before = static_cast<int64_t>(malloc_usable_size(p));
  void* q = std::realloc(p, size);
  if (!q) return nullptr;
  live.fetch_sub(before, std::memory_order_relaxed);
  Count(q, 1);
  return q;
}

char* Duplicate(const char* text) {
  const size_t n = std::strlen(text) + 1;
  auto* p = static_cast<char*>(Allocate(n));
  if (p) std::memcpy(p, text, n);
  return p;
}

// Before any test runs, so that libxml2's documents are counted too.
const bool hooked = xmlMemSetup(Free, Allocate, Reallocate, Duplicate) == 0;

}  // namespace

int64_t LiveHeap() { return live.load(); }

HeapCap::HeapCap(int64_t bytes) {
  (void)hooked;
  base = live.load();
  peak.store(base);
  refused.store(0);
  // Armed last, from the same base that Peak subtracts.
  cap.store(base + bytes);
}
HeapCap::~HeapCap() { cap.store(INT64_MAX); }
int64_t HeapCap::Peak() const { return peak.load() - base; }
int64_t HeapCap::Refused() const { return refused.load(); }

}  // namespace vortalpe::testing

// libxml2 loses its input buffer when it cannot copy the document into it
// (xmlParserInputBufferCreateMem frees the holder, not the buffer): a leak
// only when an allocation failed, which these tests make happen.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:xmlBufCreateSize\n";
}
#endif

using vortalpe::testing::Allocate;
using vortalpe::testing::AllocateAligned;
using vortalpe::testing::Free;

void* operator new(size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(size_t size, std::align_val_t align) {
  if (void* p = AllocateAligned(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t align) {
  if (void* p = AllocateAligned(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align);
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align);
}
// One Free serves every form, since free also releases aligned_alloc blocks.
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Free(p); }

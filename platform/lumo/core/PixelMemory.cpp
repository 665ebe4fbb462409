// Pixel memory (core/Model.h). Compiled into the library and into the
// module beside it (codecs/Side.h), which links nothing of the library.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/Model.h"

namespace lumo {

namespace {

// Blocks from this size on are mapped; smaller ones come from the heap.
constexpr size_t kMapFrom = size_t{4} << 20;
// Blocks from this size on have their pages brought in before they are
// zeroed.
constexpr size_t kPopulateFrom = size_t{32} << 10;
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

bool PixelMemory::Allocate(size_t bytes) {
  clear();
  if (bytes == 0) return true;
  if (bytes < kPopulateFrom) {
    data_ = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (!data_) return false;
    size_ = bytes;
    return true;
  }
  if (bytes < kMapFrom) {
    // Fresh heap pages come in with one call instead of one fault per
    // 4 KiB as they are zeroed; pages already in place cost one call.
    data_ = static_cast<uint8_t*>(std::malloc(bytes));
    if (!data_) return false;
    PopulatePages(data_, bytes);
    std::memset(data_, 0, bytes);
    size_ = bytes;
    return true;
  }
  // Map a huge page more than needed, then give back the ends so that the
  // block starts on a huge-page boundary.
  const size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return false;
  auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + length + kHugePage;
  if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  data_ = reinterpret_cast<uint8_t*>(aligned);
  // Only a hint: without huge pages the block works the same.
  ::madvise(data_, length, MADV_HUGEPAGE);
  size_ = bytes;
  mapped_ = length;
  return true;
}

bool PopulatePages(void* data, size_t size) {
#ifdef MADV_POPULATE_WRITE
  if (!data || !size) return false;
  // Whole pages around the block: the rest of them is this process's memory
  // too, and populating writes nothing.
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size + page - 1) & ~(page - 1);
  return ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) == 0;
#else
  (void)data;
  (void)size;
  return false;
#endif
}

void PixelMemory::Populate() { PopulatePages(data_, size_); }

void PixelMemory::clear() {
  if (mapped_) ::munmap(data_, mapped_);
  else std::free(data_);
  data_ = nullptr;
  size_ = mapped_ = 0;
}

PixelMemory::PixelMemory(const PixelMemory& other) {
  if (!Allocate(other.size_)) throw std::bad_alloc();
  if (size_) std::memcpy(data_, other.data_, size_);
}

PixelMemory& PixelMemory::operator=(const PixelMemory& other) {
  if (this != &other) {
    PixelMemory copy(other);
    Swap(copy);
  }
  return *this;
}

}  // namespace lumo

// Scoped buffers and masks from a MemArena for the C++ insides of the effect
// libraries: whatever a step obtains is returned on every path out of it.
#ifndef COMMON_LIBUFFER_H
#define COMMON_LIBUFFER_H

#ifdef __cplusplus

#include <cstdint>

#include "common/LiImage.h"
#include "common/LiMask.h"

namespace li {

// count elements of T, uncleared; ok() is false when the arena had no room
// (or the size does not fit the arena's 32-bit byte counts).
template <typename T>
class Buffer {
 public:
  Buffer(MemArena* arena, int64_t count) : arena_(arena) {
    const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
    if (count > 0 && bytes <= INT32_MAX) p_ = static_cast<T*>(liAlloc(arena, static_cast<int32_t>(bytes)));
  }
  ~Buffer() {
    if (p_) liFree(arena_, p_);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  bool ok() const { return p_ != nullptr; }
  T* get() const { return p_; }
  T& operator[](int64_t i) const { return p_[i]; }

 private:
  MemArena* arena_;
  T* p_ = nullptr;
};

// A mask released when the scope ends.
class ScopedMask {
 public:
  explicit ScopedMask(MemArena* arena) : arena_(arena) {}
  ~ScopedMask() { liMaskRelease(arena_, &m); }
  ScopedMask(const ScopedMask&) = delete;
  ScopedMask& operator=(const ScopedMask&) = delete;
  int32_t create(int32_t width, int32_t height) { return liMaskCreate(arena_, &m, width, height); }
  uint8_t& at(int32_t x, int32_t y) const { return m.pixels[y * m.pitch + x]; }
  LiMask m{};

 private:
  MemArena* arena_;
};

}  // namespace li

#endif

#endif

// The growable byte block behind form bodies and the memory receiver.
#pragma once

#include <cstddef>
#include <cstdint>

namespace webmule {

// A malloc'd block, its capacity and length. A growth allocates the needed
// length plus a slack that rises with every growth in the process, so that
// buffers that keep growing grow in ever larger steps. Not thread-safe; the
// process-wide growth count is atomic.
class CHttpByteBuffer {
 public:
  // Slack per counted growth, and the count from which the slack stops rising.
  static constexpr size_t kSlackStep = 512;
  static constexpr uint64_t kSlackCountCap = 2048;

  CHttpByteBuffer() = default;
  ~CHttpByteBuffer();
  CHttpByteBuffer(const CHttpByteBuffer&) = delete;
  CHttpByteBuffer& operator=(const CHttpByteBuffer&) = delete;

  // 1 when appended; 0 (nothing changed) for null data or when memory runs out.
  int32_t Append(const void* data, size_t length);
  void Clear();
  // Hands the block to the caller (free() it) and leaves the buffer empty.
  char* Release(size_t* length);

  const char* data() const { return data_; }
  size_t length() const { return length_; }
  size_t capacity() const { return capacity_; }

  // Growths of all buffers of the process so far.
  static uint64_t GrowthCount();

 private:
  char* data_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
};

}  // namespace webmule

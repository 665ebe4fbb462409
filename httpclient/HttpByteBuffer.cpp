#include "HttpByteBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace webmule {
namespace {

std::atomic<uint64_t> g_growths{0};

}  // namespace

CHttpByteBuffer::~CHttpByteBuffer() { std::free(data_); }

uint64_t CHttpByteBuffer::GrowthCount() { return g_growths.load(); }

int32_t CHttpByteBuffer::Append(const void* data, size_t length) {
  if (!data) return 0;
  if (length > capacity_ - length_) {
    if (length > (SIZE_MAX >> 2) - length_) return 0;
    uint64_t k = g_growths.fetch_add(1) + 1;
    // The slack rises with the count but stops at 1 MiB: a long-running
    // process would otherwise ask for ever larger blocks for small replies.
    size_t slack = kSlackStep * size_t(std::min(k, kSlackCountCap));
    size_t wanted = length_ + length + slack;
    // realloc keeps the old bytes and may move a large block without copying.
    char* grown = static_cast<char*>(std::realloc(data_, wanted));
    if (!grown) return 0;
    data_ = grown;
    capacity_ = wanted;
  }
  if (length) std::memcpy(data_ + length_, data, length);
  length_ += length;
  return 1;
}

void CHttpByteBuffer::Clear() {
  std::free(data_);
  data_ = nullptr;
  capacity_ = length_ = 0;
}

char* CHttpByteBuffer::Release(size_t* length) {
  char* block = data_;
  if (length) *length = length_;
  data_ = nullptr;
  capacity_ = length_ = 0;
  return block;
}

}  // namespace webmule

// Compressing whole files with zip's Deflate on a few worker threads, so that
// the entries of an archive are compressed side by side and still written in
// the order they were added.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"

namespace zx::zip {

// One file, compressed.
struct Deflated {
  std::vector<char> bytes;  // the raw Deflate stream
  uint64_t size = 0;        // bytes read from the file
  uint32_t crc = 0;         // CRC-32 of those bytes
  bool text = false;        // zlib took the bytes for text (zip's internal attribute bit 0)
  int error = 0;            // errno of a failed read, EIO when zlib failed; 0 when whole
};

// Reads `fd` to its end and compresses it as an archive entry at the default
// level (a raw stream, default window and memory level), the same bytes that
// compressing it in one stream gives. `sizeHint` sizes the output at once.
Deflated DeflateFile(int fd, uint64_t sizeHint);

// A fixed number of worker threads that compress submitted files in the
// order given. Owned by one thread; the destructor waits for the file in
// work on each thread and drops those not started (their futures then
// report a broken promise).
class DeflatePool {
 public:
  explicit DeflatePool(unsigned threads);
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  // Compresses the whole of `file` (now the pool's) on a worker.
  std::future<Deflated> Submit(UniqueFd file, uint64_t sizeHint);

 private:
  void Work(std::stop_token stop);

  std::mutex lock_;
  std::condition_variable_any queued_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> workers_;
};

}  // namespace zx::zip

/*
 * Compresses whole files into memory, on worker threads or directly through DeflateFile. Submit
 * wraps a file in a task, queues it under lock_ and hands back its future; Work takes tasks from
 * the front and runs them. Workers share nothing but the queue, as each DeflateFile call has its
 * own zlib stream and buffers.
 */
#include "DeflatePool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/Zlib.h"

namespace zx::zip {
namespace {

// Big enough that the file system, not the call count, sets the pace.
constexpr size_t kReadBlock = 1 << 20;

}  // namespace

Deflated DeflateFile(int fd, uint64_t sizeHint) {
  Deflated out;
  const ZlibLibrary* zlib = Zlib();
  z_stream z{};
  if (!zlib || zlib->deflateInit2_(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                   ZLIB_VERSION, static_cast<int>(sizeof z)) != Z_OK) {
    out.error = EIO;
    return out;
  }
  // Frees zlib's state on each return below, early ones included.
  std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, zlib->deflateEnd);
  // One allocation for files that keep their size; growth for the rest.
  out.bytes.resize(static_cast<size_t>(zlib->deflateBound(&z, static_cast<uLong>(sizeHint))) + 64);
  // The extra byte keeps the buffer from being empty: with a hint of 0, a zero-length read would
  // return 0 and pass for the end of the file.
  std::vector<unsigned char> buffer(static_cast<size_t>(std::min<uint64_t>(kReadBlock, sizeHint + 1)));
  size_t written = 0;
  // Deflate with room to spare each time; Z_NO_FLUSH until the input is
  // taken, Z_FINISH until the stream ends.
  auto pump = [&](int flush) {
    for (;;) {
      if (written == out.bytes.size()) out.bytes.resize(out.bytes.size() * 2 + 4096);
      // avail_out is only 32 bits wide, so a larger space is offered in pieces of at most 1 GiB.
      const size_t room = std::min<size_t>(out.bytes.size() - written, 1u << 30);
      z.next_out = reinterpret_cast<Bytef*>(out.bytes.data() + written);
      z.avail_out = static_cast<uInt>(room);
      const int rc = zlib->deflate(&z, flush);
      written += room - z.avail_out;
      if (rc == Z_STREAM_END) return true;
      if (rc != Z_OK) return false;
      // zlib may still hold output back here; later calls or the final Z_FINISH bring it out.
      if (flush != Z_FINISH && z.avail_in == 0) return true;
    }
  };
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = errno;
      return out;
    }
    if (n == 0) break;
    out.crc = static_cast<uint32_t>(zlib->crc32(out.crc, buffer.data(), static_cast<uInt>(n)));
    out.size += static_cast<uint64_t>(n);
    z.next_in = buffer.data();
    z.avail_in = static_cast<uInt>(n);
    if (!pump(Z_NO_FLUSH)) {
      out.error = EIO;
      return out;
    }
  }
  if (!pump(Z_FINISH)) {
    out.error = EIO;
    return out;
  }
  out.bytes.resize(written);
  out.text = z.data_type == Z_TEXT;
  return out;
}

DeflatePool::DeflatePool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this](std::stop_token stop) { Work(stop); });
}

DeflatePool::~DeflatePool() {
  // All are asked to stop before the first join, so that they wind down together rather than one
  // after another.
  for (auto& worker : workers_) worker.request_stop();
  workers_.clear();  // joins
}

std::future<Deflated> DeflatePool::Submit(UniqueFd file, uint64_t sizeHint) {
  // std::function needs a copyable callable and a packaged_task can only be moved, hence the
  // shared pointers. An exception in the task ends up in the future, not in the worker.
  auto task = std::make_shared<std::packaged_task<Deflated()>>(
      [fd = std::make_shared<UniqueFd>(std::move(file)), sizeHint] { return DeflateFile(fd->get(), sizeHint); });
  std::future<Deflated> result = task->get_future();
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.emplace_back([task] { (*task)(); });
  }
  queued_.notify_one();
  return result;
}

void DeflatePool::Work(std::stop_token stop) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> hold(lock_);
      if (!queued_.wait(hold, stop, [this] { return !queue_.empty(); })) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so that other workers and Submit can reach the queue during a long
    // compression.
    job();
  }
}

}  // namespace zx::zip

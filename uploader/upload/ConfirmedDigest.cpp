#include "upload/ConfirmedDigest.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ordova {

namespace {

// Smaller blocks hash faster than a hand-over to the helper.
constexpr size_t kAheadFrom = 32 * 1024;

}  // namespace

// One helper thread per transfer. A job it has not begun is taken back by
// the transfer's thread, which then hashes the block itself: a busy machine
// never makes the transfer wait for the helper to be scheduled.
struct ConfirmedDigest::Ahead {
  std::mutex mu;
  std::condition_variable cv;
  bool quit = false;
  bool pending = false;  // a job waits for the helper
  bool running = false;  // the helper hashes
  bool done = false;     // `state` holds the job's result
  zx::Md5 state;
  const char* data = nullptr;
  size_t length = 0;
  std::thread thread;

  void Work() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return quit || pending; });
      if (quit) return;
      pending = false;
      running = true;
      zx::Md5 grown = state;
      const char* bytes = data;
      const size_t n = length;
      lock.unlock();
      grown.update(bytes, n);
      lock.lock();
      state = grown;
      running = false;
      done = true;
      cv.notify_all();
    }
  }
};

ConfirmedDigest::ConfirmedDigest(int fd) : fd_(fd) {}

ConfirmedDigest::~ConfirmedDigest() {
  if (!ahead_) return;
  {
    std::lock_guard lock(ahead_->mu);
    ahead_->quit = true;
  }
  ahead_->cv.notify_all();
  ahead_->thread.join();
}

bool ConfirmedDigest::SettleAhead(zx::Md5* grown) {
  if (!ahead_) return false;
  std::unique_lock lock(ahead_->mu);
  if (ahead_->pending) {
    ahead_->pending = false;
    return false;
  }
  ahead_->cv.wait(lock, [&] { return !ahead_->running; });
  if (!ahead_->done) return false;
  ahead_->done = false;
  *grown = ahead_->state;
  return true;
}

bool ReadAt(int fd, char* buffer, size_t length, uint64_t offset) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ConfirmedDigest::CatchUp(uint64_t held) {
  zx::Md5 grown;
  const bool ahead = SettleAhead(&grown);
  if (held < hashed_) Restart();
  if (sentLength_ && sentOffset_ == hashed_ && sentOffset_ + sentLength_ <= held) {
    // Worked out from the same digest and bytes when it was handed over.
    if (ahead)
      digest_ = grown;
    else
      digest_.update(sentData_, sentLength_);
    hashed_ += sentLength_;
  }
  sentLength_ = 0;
  std::vector<char> piece;
  while (hashed_ < held) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(held - hashed_, 1 << 20));
    piece.resize(n);
    if (!ReadAt(fd_, piece.data(), n, hashed_)) return false;
    digest_.update(piece.data(), n);
    hashed_ += n;
  }
  return true;
}

void ConfirmedDigest::Sending(uint64_t offset, const char* data, size_t length) {
  zx::Md5 unused;
  SettleAhead(&unused);
  sentOffset_ = offset;
  sentData_ = data;
  sentLength_ = length;
  // Only a block that follows what is hashed can be confirmed whole.
  if (length < kAheadFrom || offset != hashed_) return;
  if (!ahead_) {
    auto made = std::make_unique<Ahead>();
    try {
      made->thread = std::thread([a = made.get()] { a->Work(); });
    } catch (const std::system_error&) {
      return;  // hashed on this thread at CatchUp
    }
    ahead_ = std::move(made);
  }
  {
    std::lock_guard lock(ahead_->mu);
    ahead_->state = digest_;
    ahead_->data = data;
    ahead_->length = length;
    ahead_->done = false;
    ahead_->pending = true;
  }
  ahead_->cv.notify_one();
}

std::string ConfirmedDigest::Hex() const {
  zx::Md5 copy = digest_;
  return zx::Md5Hex(copy.finish());
}

void ConfirmedDigest::Restart() {
  zx::Md5 unused;
  SettleAhead(&unused);
  digest_.reset();
  hashed_ = 0;
  sentLength_ = 0;
}

}  // namespace ordova

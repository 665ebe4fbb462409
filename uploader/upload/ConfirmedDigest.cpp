#include "upload/ConfirmedDigest.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace ordova {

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
  if (held < hashed_) Restart();
  if (sentLength_ && sentOffset_ == hashed_ && sentOffset_ + sentLength_ <= held) {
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
  sentOffset_ = offset;
  sentData_ = data;
  sentLength_ = length;
}

std::string ConfirmedDigest::Hex() const {
  zx::Md5 copy = digest_;
  return zx::Md5Hex(copy.finish());
}

void ConfirmedDigest::Restart() {
  digest_.reset();
  hashed_ = 0;
  sentLength_ = 0;
}

}  // namespace ordova

// The MD5 of the part of a local file that a server says it holds, grown as
// the server confirms more: each byte is hashed once per transfer, and the
// block just sent is hashed from memory rather than read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "httpclient/Md5.h"

namespace ordova {

// Reads `length` bytes at `offset`; false on an error or a short file.
bool ReadAt(int fd, char* buffer, size_t length, uint64_t offset);

// One per transfer, on the file's open descriptor. Not thread-safe.
class ConfirmedDigest {
 public:
  explicit ConfirmedDigest(int fd) : fd_(fd) {}

  // Hashes the file up to `held` (the server's size); a server that went
  // back starts it over. False when the file cannot be read.
  bool CatchUp(uint64_t held);
  // The block at `offset` is about to be sent from `data`, which stays
  // unchanged until the next CatchUp.
  void Sending(uint64_t offset, const char* data, size_t length);
  // The digest of what has been hashed, as lower-case hex.
  std::string Hex() const;
  // Forgets everything: the transfer starts again from byte 0.
  void Restart();

 private:
  int fd_;
  zx::Md5 digest_;
  uint64_t hashed_ = 0;
  uint64_t sentOffset_ = 0;
  const char* sentData_ = nullptr;
  size_t sentLength_ = 0;
};

}  // namespace ordova

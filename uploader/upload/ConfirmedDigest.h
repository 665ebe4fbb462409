// The MD5 of the part of a local file that a server says it holds, grown as
// the server confirms more: each byte is hashed once per transfer, and the
// block just sent is hashed from memory rather than read again, on a helper
// thread while the request is under way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "httpclient/Md5.h"

namespace ordova {

// Reads `length` bytes at `offset`; false on an error or a short file.
bool ReadAt(int fd, char* buffer, size_t length, uint64_t offset);

// One per transfer, on the file's open descriptor. Not thread-safe.
class ConfirmedDigest {
 public:
  explicit ConfirmedDigest(int fd);
  ~ConfirmedDigest();
  ConfirmedDigest(const ConfirmedDigest&) = delete;
  ConfirmedDigest& operator=(const ConfirmedDigest&) = delete;

  // Hashes the file up to `held` (the server's size); a server that went
  // back starts it over. False when the file cannot be read.
  bool CatchUp(uint64_t held);
  // The block at `offset` is about to be sent from `data`, which stays
  // unchanged until the next CatchUp, Restart or the end of this object.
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
  // The digest grown by the block being sent, worked out beside the request.
  struct Ahead;
  std::unique_ptr<Ahead> ahead_;
  // Waits for or withdraws that work; true with `grown` set when it is done.
  bool SettleAhead(zx::Md5* grown);
};

}  // namespace ordova

// The resumable block upload of one file, shared by orders and shared
// orders. Before every block the server says how much of the file it holds
// and that part's MD5, and the next block starts there; a whole file whose
// digest differs from the local one is sent again from byte 0.
//
// Failures in a row end the transfer at kMaxFailures. An accepted block
// clears the count of failed requests, but not the count of whole files that
// did not match: a server that never holds the right file ends the transfer
// after at most kMaxFailures whole-file restarts instead of taking the file
// again for ever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Wait.h"

namespace ordova {

// One block buffer serves every block; larger block sizes are refused by the callers.
inline constexpr int32_t kMaxBlock = 1000000;
inline constexpr int kMaxFailures = 10;

enum class BlockOutcome {
  Accepted,  // the server took the block
  Retry,     // a failure that counts; the same block goes again after a pause
  End,       // the transfer ends at once (expired, refused, canceled)
};

enum class FailureKind { Query, Block, Digest };

// What a transfer asks of the kind of upload it serves. Called on the
// transfer's thread only.
class BlockPeer {
 public:
  // What the server holds of the file: false when the query failed.
  virtual bool QueryHeld(uint64_t* held, std::string* md5) = 0;
  // Sends `length` bytes from `data` as the block at `offset`; offset 0 is
  // a first block.
  virtual BlockOutcome SendBlock(uint64_t offset, const char* data, size_t length) = 0;
  // A failure that counts, before the pause.
  virtual void Failed(FailureKind kind) = 0;
  // True when the transfer must stop now (stop request, cancel).
  virtual bool Stopping() = 0;

 protected:
  ~BlockPeer() = default;
};

enum class TransferEnd {
  Done,        // the server holds the whole file with the local digest
  Ended,       // a block answer ended it (BlockOutcome::End)
  Failed,      // kMaxFailures in a row
  Stopped,     // the peer said stop
  Unreadable,  // the local file could not be read
};

// One transfer of the file open on `fd` (not owned) of `size` bytes. Pauses
// between failures take `pauseMs` and end early at `stop`.
TransferEnd TransferBlocks(int fd, uint64_t size, size_t blockSize, BlockPeer& peer, uint32_t pauseMs,
                           zx::StopToken stop = {});

}  // namespace ordova

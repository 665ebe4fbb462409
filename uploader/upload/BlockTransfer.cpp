#include "upload/BlockTransfer.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "upload/ConfirmedDigest.h"

namespace ordova {

namespace {

bool SameDigest(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

TransferEnd TransferBlocks(int fd, uint64_t size, size_t blockSize, BlockPeer& peer, uint32_t pauseMs,
                           zx::StopToken stop) {
  std::vector<char> buffer(std::max<size_t>(blockSize, 1));
  // One digest over the local bytes in file order: what the server holds is
  // hashed once, each block as the server confirms it.
  ConfirmedDigest digest(fd);
  int failures = 0;    // failed requests in a row; an accepted block clears it
  int mismatches = 0;  // whole files that differed; nothing clears it
  bool firstAccepted = false;
  TransferEnd end = TransferEnd::Stopped;
  // Counts a failure; false when the transfer ends (`end` says how).
  auto failed = [&](FailureKind kind) {
    peer.Failed(kind);
    if (failures + mismatches >= kMaxFailures) {
      end = TransferEnd::Failed;
      return false;
    }
    zx::SleepFor(pauseMs, stop);
    end = TransferEnd::Stopped;
    return !peer.Stopping();
  };

  for (;;) {
    if (peer.Stopping()) return TransferEnd::Stopped;
    uint64_t held = 0;
    std::string md5;
    if (!peer.QueryHeld(&held, &md5)) {
      if (peer.Stopping()) return TransferEnd::Stopped;
      ++failures;
      if (!failed(FailureKind::Query)) return end;
      continue;
    }
    if (held > size) held = 0;  // more than the file: start again
    if (!digest.CatchUp(held)) return TransferEnd::Unreadable;
    if (held == size) {
      if (SameDigest(digest.Hex(), md5)) return TransferEnd::Done;
      // Whole but different: again from the start.
      held = 0;
      digest.Restart();
      firstAccepted = false;
      ++mismatches;
      if (!failed(FailureKind::Digest)) return end;
    }
    if (held == 0 && firstAccepted) {
      // The server took the first block but holds nothing yet.
      zx::SleepFor(pauseMs, stop);
      if (peer.Stopping()) return TransferEnd::Stopped;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(blockSize, size - held));
    if (!ReadAt(fd, buffer.data(), n, held)) return TransferEnd::Unreadable;
    digest.Sending(held, buffer.data(), n);
    const BlockOutcome outcome = peer.SendBlock(held, buffer.data(), n);
    if (outcome == BlockOutcome::End) return TransferEnd::Ended;
    if (peer.Stopping()) return TransferEnd::Stopped;
    if (outcome == BlockOutcome::Retry) {
      ++failures;
      if (!failed(FailureKind::Block)) return end;
      continue;
    }
    failures = 0;
    if (held == 0) firstAccepted = true;
  }
}

}  // namespace ordova

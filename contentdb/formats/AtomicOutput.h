// A file written piece by piece that replaces its target only when complete:
// the bytes go to a new temporary file beside the target (named and locked
// as the platform's whole-file replacement does), which is flushed and
// renamed over it. Until Commit the target is untouched; a kill leaves
// the old file or the whole new one. Writes go through the file seam.
// Large outputs are handed to the disk in steps as they are written, so
// that the flush in Commit waits only for the last step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/UniqueFd.h"

namespace pz4fmt {

class AtomicOutput {
 public:
  explicit AtomicOutput(const std::filesystem::path& target);
  ~AtomicOutput();  // removes the temporary file unless committed
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  // False once anything failed, also the creation of the temporary file.
  bool ok() const { return ok_; }
  bool Write(const void* data, size_t size);
  // Appends `size` bytes of the file `fd` from `offset`, copied in the kernel
  // where the file systems allow it.
  bool CopyFrom(int fd, int64_t offset, uint64_t size);
  // Flushes and renames over the target; true when the target is the new
  // file and that is durable (a failed flush of the folder gives false).
  // Temporaries of the target that killed writers left are removed then.
  bool Commit();

 private:
  void Written(uint64_t size);

  std::filesystem::path target_, temp_;
  zx::UniqueFd fd_;
  bool ok_ = false;
  bool committed_ = false;
  uint64_t size_ = 0, handedOver_ = 0;  // bytes written; those already sent to the disk
};

}  // namespace pz4fmt

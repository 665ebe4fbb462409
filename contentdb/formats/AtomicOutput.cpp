#include "AtomicOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/FileIo.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace pz4fmt {
namespace {

// Write-back is started each time this much more was written.
constexpr uint64_t kWriteBackStep = 8u << 20;

}  // namespace

AtomicOutput::AtomicOutput(const fs::path& target) : target_(target) {
  std::error_code ec;
  if (fs::is_symlink(target_, ec)) {
    const fs::path resolved = fs::canonical(target_, ec);
    if (!ec) target_ = resolved;
  }
  if (zx::CreateTemporaryBeside(target_, temp_, fd_) != 0) {
    temp_.clear();
    return;
  }
  // The new file keeps the permissions of the one it replaces.
  ok_ = ::fchmod(fd_.get(), zx::ReplacementMode(target_)) == 0;
}

AtomicOutput::~AtomicOutput() {
  if (committed_ || temp_.empty() || !fd_) return;
  ::unlink(temp_.c_str());  // before closing: the lock holds until the name is gone
  fd_ = zx::UniqueFd();
}

bool AtomicOutput::Write(const void* data, size_t size) {
  if (!ok_) return false;
  if (size && zx::WriteAll(fd_.get(), std::string_view(static_cast<const char*>(data), size)) != 0) ok_ = false;
  if (ok_) Written(size);
  return ok_;
}

void AtomicOutput::Written(uint64_t size) {
  size_ += size;
  if (size_ - handedOver_ < kWriteBackStep) return;
  // Only a hint that starts the writing; Commit's flush is what makes it
  // durable, so a failure here changes nothing.
  ::sync_file_range(fd_.get(), static_cast<off_t>(handedOver_), static_cast<off_t>(size_ - handedOver_),
                    SYNC_FILE_RANGE_WRITE);
  handedOver_ = size_;
}

bool AtomicOutput::CopyFrom(int fd, int64_t offset, uint64_t size) {
  if (!ok_) return false;
  off_t at = offset;
  while (size > 0) {
    const ssize_t n = ::copy_file_range(fd, &at, fd_.get(), nullptr, size, 0);
    if (n > 0) {
      size -= static_cast<uint64_t>(n);
      Written(static_cast<uint64_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)) return ok_ = false;
    // File systems that cannot copy between them: through a buffer.
    char buffer[65536];
    while (size > 0) {
      const ssize_t got = ::pread(fd, buffer, size < sizeof buffer ? size : sizeof buffer, at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || !Write(buffer, static_cast<size_t>(got))) return ok_ = false;
      at += got;
      size -= static_cast<uint64_t>(got);
    }
  }
  return true;
}

bool AtomicOutput::Commit() {
  if (!ok_) return false;
  zx::FileSystem& files = zx::Files();
  ok_ = files.Sync(fd_.get()) == 0;
  // Renamed while still open: the temporary's lock stays on until its name
  // is gone.
  if (ok_) ok_ = files.Rename(temp_, target_) == 0;
  const bool closed = ::close(fd_.Release()) == 0;
  if (!ok_) {
    ::unlink(temp_.c_str());
    return false;
  }
  committed_ = true;
  fs::path folder = target_.parent_path();
  if (!closed || files.SyncFolder(folder.empty() ? fs::path(".") : folder) != 0) return false;
  zx::RemoveStaleTemporaries(target_);
  return true;
}

}  // namespace pz4fmt

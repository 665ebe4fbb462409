#include "AtomicOutput.h"

#include <fcntl.h>
#include <cerrno>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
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
  fs::path folder = target_.parent_path();
  if (folder.empty()) folder = ".";
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return;
    std::string name = ".";
    name += target_.filename().string();
    name += ".zp";
    for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    temp_ = folder / name;
    error = zx::Files().Open(temp_, O_WRONLY | O_CREAT | O_EXCL, 0600, fd_);
  }
  if (error) return;
  // The new file keeps the permissions of the one it replaces.
  struct stat st {};
  mode_t mode = 0644;
  if (::stat(target_.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else if (auto status = zx::ReadWholeFile("/proc/self/status")) {
    // umask(2) cannot be read without changing it under other threads.
    const size_t at = status->find("\nUmask:");
    if (at != std::string::npos) mode = 0666 & ~static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8));
  }
  ok_ = ::fchmod(fd_.get(), mode) == 0;
}

AtomicOutput::~AtomicOutput() {
  if (committed_ || temp_.empty() || !fd_) return;
  fd_ = zx::UniqueFd();
  ::unlink(temp_.c_str());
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
  ok_ = ::close(fd_.Release()) == 0 && ok_;
  if (ok_) ok_ = files.Rename(temp_, target_) == 0;
  if (!ok_) {
    ::unlink(temp_.c_str());
    return false;
  }
  committed_ = true;
  fs::path folder = target_.parent_path();
  files.SyncFolder(folder.empty() ? fs::path(".") : folder);
  return true;
}

}  // namespace pz4fmt

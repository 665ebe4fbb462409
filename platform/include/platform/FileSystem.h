// The file writes that matter (download targets, lists, settings, the
// registry, unpacked archives, logs) go through one small interface, so that
// tests can make any of them fail: a full disk, a short write, a failed fsync
// or rename, a free-space answer of their choosing.
//
// Every call returns 0 or an errno value. Descriptors are plain ones owned by
// the caller; reading and closing stay ordinary calls.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/UniqueFd.h"

namespace zx {

// The kinds of call, as fault injection counts them.
enum class FileCall : int { Open, Write, WriteAt, Sync, Rename, Remove, Reserve, SyncFolder };
inline constexpr size_t kFileCallKinds = 8;

// The interface. Implementations are called from any thread at once.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // openat(2) with O_CLOEXEC added; `folder` is a folder descriptor or AT_FDCWD.
  virtual int OpenAt(int folder, const std::filesystem::path& path, int flags, mode_t mode, UniqueFd& file) = 0;
  // One write at the file position / at `offset`; `written` may be short.
  virtual int Write(int fd, const void* data, size_t size, size_t& written) = 0;
  virtual int WriteAt(int fd, const void* data, size_t size, int64_t offset, size_t& written) = 0;
  virtual int Sync(int fd) = 0;
  virtual int Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a file (not a folder); `folder` as for OpenAt.
  virtual int RemoveAt(int folder, const std::filesystem::path& path) = 0;
  // Allocates [offset, offset + length) so that later writes there cannot
  // find the disk full. Where the file system cannot allocate ahead, the file
  // is only extended: a full disk then shows at the write.
  virtual int Reserve(int fd, int64_t offset, int64_t length) = 0;
  // Makes a rename or creation in the folder durable.
  virtual int SyncFolder(const std::filesystem::path& folder) = 0;
  // Bytes an unprivileged writer may still use on the file system holding
  // `path` (or its nearest existing parent); nullopt when unknown.
  virtual std::optional<uint64_t> FreeSpace(const std::filesystem::path& path) = 0;

  int Open(const std::filesystem::path& path, int flags, mode_t mode, UniqueFd& file) {
    return OpenAt(AT_FDCWD, path, flags, mode, file);
  }
  int Remove(const std::filesystem::path& path) { return RemoveAt(AT_FDCWD, path); }
};

// The operating system's files. Stateless; lives for the whole process.
FileSystem& RealFileSystem();
// The one in use: the newest ScopedFileSystem's, else the real one.
FileSystem& Files();

// ---- Whole writes through Files() ----
// Write the bytes whole, retrying short writes; 0 or the errno value of the
// call that failed (EIO for a write that made no progress).
int WriteAll(int fd, std::string_view bytes);
int WriteAllAt(int fd, std::string_view bytes, int64_t offset);

// ---- Tests ----

// While one exists, Files() is `files` in every thread. Setters nest; the
// newest wins. `files` must outlive the setter and every call that began
// while it was set (stop the threads that write before it goes).
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& files);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

// Passes every call to `base` unless a fault is armed for it. A failed call
// changes nothing on disk. Any thread may call it and arm it.
class FaultInjectingFileSystem final : public FileSystem {
 public:
  explicit FaultInjectingFileSystem(FileSystem& base = RealFileSystem()) : base_(base) {}

  // The `nth` call of the kind from now on (1: the next one) fails with
  // `error`; with `sticky`, every later one of the kind fails too.
  void Fail(FileCall call, int nth, int error = EIO, bool sticky = false);
  // A full disk from the `nth` write of the kind (Write or WriteAt) on: that
  // write and every later write or reservation fail with ENOSPC.
  void FillDiskAt(FileCall write, int nth);
  // Every write writes at most `bytes` (0: no limit): short writes.
  void LimitWrites(size_t bytes);
  // What FreeSpace answers; nullopt: the base's answer.
  void SetFreeSpace(std::optional<uint64_t> bytes);
  // Disarms every fault; the counts go on.
  void Clear();
  // Calls of the kind so far, failed ones included.
  int Calls(FileCall call) const;

  int OpenAt(int folder, const std::filesystem::path& path, int flags, mode_t mode, UniqueFd& file) override;
  int Write(int fd, const void* data, size_t size, size_t& written) override;
  int WriteAt(int fd, const void* data, size_t size, int64_t offset, size_t& written) override;
  int Sync(int fd) override;
  int Rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  int RemoveAt(int folder, const std::filesystem::path& path) override;
  int Reserve(int fd, int64_t offset, int64_t length) override;
  int SyncFolder(const std::filesystem::path& folder) override;
  std::optional<uint64_t> FreeSpace(const std::filesystem::path& path) override;

 private:
  struct Fault {
    int at = 0;  // the call count that fails first; 0: none armed
    int error = 0;
    bool sticky = false;
  };
  // Counts the call; the error it must fail with, or 0.
  int Count(FileCall call);
  size_t Limit(size_t size) const;

  FileSystem& base_;
  mutable std::mutex mutex_;
  std::array<int, kFileCallKinds> calls_{};
  std::array<Fault, kFileCallKinds> faults_{};
  std::optional<FileCall> diskFillsAt_;  // the write kind whose fault fills the disk
  bool diskFull_ = false;
  size_t writeLimit_ = 0;
  std::optional<uint64_t> freeSpace_;
};

}  // namespace zx

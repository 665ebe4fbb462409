/*
 * Puts file system calls behind one interface, so that tests can swap in an implementation that
 * fails on request. Files() hands out the instance in g_files, or the real one when none is set,
 * and WriteAll and WriteAllAt loop over it until the whole buffer is written. ScopedFileSystem
 * changes g_files for a scope. FaultInjectingFileSystem counts calls by kind and either returns a
 * planned error or passes the call on to base_. Apart from FreeSpace, the operations report errno
 * values, with 0 for success.
 */
#include "platform/FileSystem.h"

#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace fs = std::filesystem;

namespace zx {
namespace {

// A failure must not come back as 0, which callers read as success, so an unset errno becomes EIO.
int Errno() { return errno ? errno : EIO; }

class OsFileSystem final : public FileSystem {
 public:
  int OpenAt(int folder, const fs::path& path, int flags, mode_t mode, UniqueFd& file) override {
    int fd;
    do {
      fd = ::openat(folder, path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Errno();
    file = UniqueFd(fd);
    return 0;
  }

  int Write(int fd, const void* data, size_t size, size_t& written) override {
    ssize_t n;
    do {
      n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    written = n > 0 ? size_t(n) : 0;
    return n < 0 ? Errno() : 0;
  }

  int WriteAt(int fd, const void* data, size_t size, int64_t offset, size_t& written) override {
    ssize_t n;
    do {
      n = ::pwrite(fd, data, size, off_t(offset));
    } while (n < 0 && errno == EINTR);
    written = n > 0 ? size_t(n) : 0;
    return n < 0 ? Errno() : 0;
  }

  int Sync(int fd) override { return ::fsync(fd) == 0 ? 0 : Errno(); }

  int Rename(const fs::path& from, const fs::path& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : Errno();
  }

  int RemoveAt(int folder, const fs::path& path) override {
    return ::unlinkat(folder, path.c_str(), 0) == 0 ? 0 : Errno();
  }

  // fallocate with mode 0 also grows the file to offset + length; the fallback below matches that
  // size but leaves a hole instead of allocated blocks.
  int Reserve(int fd, int64_t offset, int64_t length) override {
    if (length <= 0) return 0;
    int rc;
    do {
      rc = ::fallocate(fd, 0, off_t(offset), off_t(length));
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return Errno();
    // No allocation ahead here (some network and FUSE file systems): the
    // size at least is right, so that ranges can be written in any order.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Errno();
    // ftruncate would cut a longer file, so it runs only to grow: with offset 100 and length 50, a
    // file of 200 bytes is left alone.
    if (st.st_size >= offset + length) return 0;
    return ::ftruncate(fd, off_t(offset + length)) == 0 ? 0 : Errno();
  }

  int SyncFolder(const fs::path& folder) override {
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return Errno();
    return ::fsync(dir.get()) == 0 ? 0 : Errno();
  }

  // A path that does not exist yet is measured at its nearest existing parent: for /a/b/c with
  // only /a present, the third statvfs answers.
  std::optional<uint64_t> FreeSpace(const fs::path& path) override {
    fs::path at = path.empty() ? fs::path(".") : path;
    for (;;) {
      struct statvfs st {};
      if (::statvfs(at.c_str(), &st) == 0) return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
      fs::path parent = at.parent_path();
      if (parent.empty() || parent == at) return std::nullopt;
      at = std::move(parent);
    }
  }
};

std::atomic<FileSystem*> g_files{nullptr};

// Nesting is rare and only in tests; a lock keeps a setter and its previous
// one paired when two tests' threads overlap.
std::mutex& SetterMutex() {
  static std::mutex m;
  return m;
}

// `write` gets the pointer, the size left, the bytes done so far and the output count. With 10
// bytes and a call that takes at most 4, it sees sizes 10, 6 and 2 at 0, 4 and 8.
template <typename Write>
int WriteWhole(std::string_view bytes, Write write) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t written = 0;
    if (int error = write(bytes.data() + done, bytes.size() - done, done, written)) return error;
    // Success without progress would loop forever, so it counts as an I/O error.
    if (written == 0) return EIO;
    done += written;
  }
  return 0;
}

}  // namespace

FileSystem& RealFileSystem() {
  static OsFileSystem* files = new OsFileSystem;  // never destroyed: used until the last thread ends
  return *files;
}

FileSystem& Files() {
  FileSystem* files = g_files.load(std::memory_order_acquire);
  return files ? *files : RealFileSystem();
}

int WriteAll(int fd, std::string_view bytes) {
  // Fetched once, so that one buffer goes through one file system even when a ScopedFileSystem
  // changes g_files midway.
  FileSystem& files = Files();
  return WriteWhole(bytes, [&](const char* data, size_t size, size_t, size_t& written) {
    return files.Write(fd, data, size, written);
  });
}

int WriteAllAt(int fd, std::string_view bytes, int64_t offset) {
  FileSystem& files = Files();
  return WriteWhole(bytes, [&](const char* data, size_t size, size_t done, size_t& written) {
    return files.WriteAt(fd, data, size, offset + int64_t(done), written);
  });
}

// ---- Tests ----

ScopedFileSystem::ScopedFileSystem(FileSystem& files) {
  std::lock_guard lock(SetterMutex());
  // Only addresses are kept, so `files` must outlive this object, and nested ones must end in
  // reverse order for previous_ to be right.
  previous_ = g_files.load();
  g_files.store(&files, std::memory_order_release);
}

ScopedFileSystem::~ScopedFileSystem() {
  std::lock_guard lock(SetterMutex());
  g_files.store(previous_, std::memory_order_release);
}

// `nth` counts from now, not from the start: after 3 calls, nth 2 plans the fault at call 5.
// Values below 1 mean the next call. Each kind holds one plan, so a second replaces the first.
void FaultInjectingFileSystem::Fail(FileCall call, int nth, int error, bool sticky) {
  std::lock_guard lock(mutex_);
  const size_t k = size_t(call);
  faults_[k] = Fault{calls_[k] + std::max(nth, 1), error ? error : EIO, sticky};
}

void FaultInjectingFileSystem::FillDiskAt(FileCall write, int nth) {
  std::lock_guard lock(mutex_);
  const size_t k = size_t(write);
  faults_[k] = Fault{calls_[k] + std::max(nth, 1), ENOSPC, true};
  diskFillsAt_ = write;
}

void FaultInjectingFileSystem::LimitWrites(size_t bytes) {
  std::lock_guard lock(mutex_);
  writeLimit_ = bytes;
}

void FaultInjectingFileSystem::SetFreeSpace(std::optional<uint64_t> bytes) {
  std::lock_guard lock(mutex_);
  freeSpace_ = bytes;
}

// The call counts in calls_ stay; Fail builds on them, so later plans still count from the moment
// they are made.
void FaultInjectingFileSystem::Clear() {
  std::lock_guard lock(mutex_);
  faults_ = {};
  diskFillsAt_.reset();
  diskFull_ = false;
  writeLimit_ = 0;
  freeSpace_.reset();
}

int FaultInjectingFileSystem::Calls(FileCall call) const {
  std::lock_guard lock(mutex_);
  return calls_[size_t(call)];
}

int FaultInjectingFileSystem::Count(FileCall call) {
  std::lock_guard lock(mutex_);
  const size_t k = size_t(call);
  const int n = ++calls_[k];
  const bool fills = call == FileCall::Write || call == FileCall::WriteAt || call == FileCall::Reserve;
  // Once the disk is full, the three calls that need space fail alike, whichever of them filled
  // it; syncing, renaming and removing go on.
  if (diskFull_ && fills) return ENOSPC;
  Fault& fault = faults_[k];
  // An `at` of 0 means no plan; a one-off fault hits only call `at`, a sticky one that call and
  // those after it.
  if (fault.at == 0 || n < fault.at || (n > fault.at && !fault.sticky)) return 0;
  if (diskFillsAt_ == call) diskFull_ = true;
  return fault.error;
}

// 0 means no limit; otherwise the base gets a shortened size, which gives the caller short writes
// to resume.
size_t FaultInjectingFileSystem::Limit(size_t size) const {
  std::lock_guard lock(mutex_);
  return writeLimit_ ? std::min(size, writeLimit_) : size;
}

int FaultInjectingFileSystem::OpenAt(int folder, const fs::path& path, int flags, mode_t mode, UniqueFd& file) {
  if (int error = Count(FileCall::Open)) return error;
  return base_.OpenAt(folder, path, flags, mode, file);
}

int FaultInjectingFileSystem::Write(int fd, const void* data, size_t size, size_t& written) {
  written = 0;
  if (int error = Count(FileCall::Write)) return error;
  return base_.Write(fd, data, Limit(size), written);
}

int FaultInjectingFileSystem::WriteAt(int fd, const void* data, size_t size, int64_t offset, size_t& written) {
  written = 0;
  if (int error = Count(FileCall::WriteAt)) return error;
  return base_.WriteAt(fd, data, Limit(size), offset, written);
}

int FaultInjectingFileSystem::Sync(int fd) {
  if (int error = Count(FileCall::Sync)) return error;
  return base_.Sync(fd);
}

int FaultInjectingFileSystem::Rename(const fs::path& from, const fs::path& to) {
  if (int error = Count(FileCall::Rename)) return error;
  return base_.Rename(from, to);
}

int FaultInjectingFileSystem::RemoveAt(int folder, const fs::path& path) {
  if (int error = Count(FileCall::Remove)) return error;
  return base_.RemoveAt(folder, path);
}

int FaultInjectingFileSystem::Reserve(int fd, int64_t offset, int64_t length) {
  if (int error = Count(FileCall::Reserve)) return error;
  return base_.Reserve(fd, offset, length);
}

int FaultInjectingFileSystem::SyncFolder(const fs::path& folder) {
  if (int error = Count(FileCall::SyncFolder)) return error;
  return base_.SyncFolder(folder);
}

std::optional<uint64_t> FaultInjectingFileSystem::FreeSpace(const fs::path& path) {
  {
    std::lock_guard lock(mutex_);
    if (freeSpace_) return freeSpace_;
  }
  return base_.FreeSpace(path);
}

}  // namespace zx

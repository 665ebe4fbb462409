#include "platform/FileIo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace zx {
namespace {

constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kRandomLetters = 6;

mode_t CurrentUmask() {
  // umask() can only be read by changing it, which races with other
  // threads; the kernel reports it here instead.
  if (auto status = ReadWholeFile("/proc/self/status")) {
    const size_t at = status->find("\nUmask:");
    if (at != std::string::npos) return static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8));
  }
  return 022;
}

fs::path FolderOf(const fs::path& target) {
  fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// "." + name + "." (built in steps: GCC 12 warns falsely on "." + string).
std::string TemporaryPrefix(const fs::path& target) {
  std::string prefix = ".";
  prefix += target.filename().string();
  prefix += '.';
  return prefix;
}

}  // namespace

int CreateTemporaryBeside(const fs::path& target, fs::path& temp, UniqueFd& file) {
  const fs::path folder = FolderOf(target);
  const std::string prefix = TemporaryPrefix(target);
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    unsigned char random[kRandomLetters] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return EIO;
    std::string name = prefix;
    for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    temp = folder / name;
    error = Files().Open(temp, O_WRONLY | O_CREAT | O_EXCL, 0600, file);
  }
  if (error) return error;
  // Where the file system takes no locks the temporary goes unlocked; the
  // cleaner cannot lock it either and so leaves it alone.
  ::flock(file.get(), LOCK_EX | LOCK_NB);
  return 0;
}

mode_t ReplacementMode(const fs::path& target) {
  struct stat st {};
  return ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
}

int RemoveStaleTemporaries(const fs::path& target) {
  const fs::path folder = FolderOf(target);
  const std::string prefix = TemporaryPrefix(target);
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return 0;
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + kRandomLetters || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.find_first_not_of(kLetters, prefix.size()) != std::string::npos) continue;
    names.push_back(name);
  }
  const auto bound = std::chrono::duration_cast<std::chrono::nanoseconds>(Period(60000)).count();
  int removed = 0;
  for (const std::string& name : names) {
    UniqueFd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t age = (static_cast<int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1000000000 +
                        (now.tv_nsec - st.st_mtim.tv_nsec);
    // A live writer holds its lock from creation to rename; the age covers
    // the instant between its creating the file and locking it.
    if (age < bound || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat still {};
    if (::fstatat(dir.get(), name.c_str(), &still, AT_SYMLINK_NOFOLLOW) != 0 || still.st_ino != st.st_ino ||
        still.st_dev != st.st_dev)
      continue;
    if (Files().RemoveAt(dir.get(), name) == 0) ++removed;
  }
  return removed;
}

std::optional<std::string> ReadWholeFile(const fs::path& path) {
  int error = 0;
  return ReadWholeFile(path, error);
}

std::optional<std::string> ReadWholeFile(const fs::path& path, int& error) {
  UniqueFd fd;
  error = Files().Open(path, O_RDONLY, 0, fd);
  if (error) return std::nullopt;
  std::string bytes;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

bool ReplaceFileAtomically(const fs::path& path, std::string_view bytes, Flush flush, Access access) {
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::canonical(path, ec);
    if (!ec) target = resolved;
  }
  FileSystem& files = Files();
  fs::path temp;
  UniqueFd fd;
  // The first failure's errno value is what the caller gets in errno.
  int error = CreateTemporaryBeside(target, temp, fd);
  if (error != 0) {
    errno = error;
    return false;
  }
  const mode_t mode = access == Access::Private ? mode_t{0600} : ReplacementMode(target);
  if (::fchmod(fd.get(), mode) != 0) error = errno;
  if (error == 0) error = WriteAll(fd.get(), bytes);
  if (error == 0 && flush == Flush::Yes) error = files.Sync(fd.get());
  // Renamed while still open: the lock stays on until the name is gone.
  if (error == 0) error = files.Rename(temp, target);
  const bool closed = ::close(fd.Release()) == 0;
  const int closeError = closed ? 0 : errno;
  if (error != 0) {
    // Not through the seam: a test that fails removals must not leave
    // temporary files behind in the folders of the files it checks.
    ::unlink(temp.c_str());
    errno = error;
    return false;
  }
  if (!closed) error = closeError;
  else if (flush == Flush::Yes) error = files.SyncFolder(FolderOf(target));
  if (error != 0) {
    errno = error;
    return false;
  }
  RemoveStaleTemporaries(target);
  return true;
}

}  // namespace zx

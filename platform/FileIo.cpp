#include "platform/FileIo.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace zx {
namespace {

mode_t CurrentUmask() {
  // umask() can only be read by changing it, which races with other
  // threads; the kernel reports it here instead.
  if (auto status = ReadWholeFile("/proc/self/status")) {
    const size_t at = status->find("\nUmask:");
    if (at != std::string::npos) return static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8));
  }
  return 022;
}

// A new temporary file beside `target`, made exclusively ("." + name + six
// random letters, as mkstemp names them).
int CreateTemporary(const fs::path& folder, const fs::path& target, fs::path& temp, UniqueFd& file) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return EIO;
    std::string name = ".";  // built in steps: GCC 12 warns falsely on "." + string
    name += target.filename().string();
    name += '.';
    for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    temp = folder / name;
    error = Files().Open(temp, O_WRONLY | O_CREAT | O_EXCL, 0600, file);
  }
  return error;
}

}  // namespace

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

bool ReplaceFileAtomically(const fs::path& path, std::string_view bytes) {
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::canonical(path, ec);
    if (!ec) target = resolved;
  }
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  FileSystem& files = Files();
  fs::path temp;
  UniqueFd fd;
  if (CreateTemporary(folder, target, temp, fd) != 0) return false;
  struct stat st {};
  const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
  bool ok = ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), bytes) == 0 && files.Sync(fd.get()) == 0;
  ok = ::close(fd.Release()) == 0 && ok;
  if (ok) ok = files.Rename(temp, target) == 0;
  if (!ok) {
    // Not through the seam: a test that fails removals must not leave
    // temporary files behind in the folders of the files it checks.
    ::unlink(temp.c_str());
    return false;
  }
  files.SyncFolder(folder);
  return true;
}

}  // namespace zx

// File references (reference-counted paths) and the plain file calls that
// take them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <string>

#include "platform/Text.h"
#include "platform/lumo/Lumo.h"

// Keeps wide-string paths behind a counted reference and wraps a POSIX descriptor in a small file
// handle. A reference starts with one count, owned by its creator, and the release that drops the
// last count deletes it. Opening copies the path, so the file does not need the reference
// afterwards.
struct OpacLumoFSRef {
  std::atomic<int> references{1};
  std::wstring path;
};

struct LumoFile {
  int fd = -1;
};

extern "C" {

OpacLumoFSRef* Lumo0FSRCreateWithPath(const wchar_t* path) {
  auto* reference = new (std::nothrow) OpacLumoFSRef;
  if (!reference) return nullptr;
  try {
    if (path) reference->path = path;
  } catch (const std::bad_alloc&) {
    delete reference;
    return nullptr;
  }
  return reference;
}

void Lumo0FSRRetain(OpacLumoFSRef* reference) {
  if (reference) reference->references.fetch_add(1);
}

void Lumo0FSRRelease(OpacLumoFSRef* reference) {
  // fetch_sub gives the count before the decrement, so 1 means the last holder, and just one of
  // several releasing threads sees it.
  if (reference && reference->references.fetch_sub(1) == 1) delete reference;
}

int Lumo0FSRToUTF16(OpacLumoFSRef* reference, wchar_t* buffer, int size) {
  if (!reference || !buffer || size <= 0) return -1;
  size_t n = reference->path.size();
  // Keeps a place for the terminator: a size of 4 holds 3 characters. A cut path still returns 0.
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  reference->path.copy(buffer, n);
  buffer[n] = L'\0';
  return 0;
}

LumoFile* LumoFileOpenExt(OpacLumoFSRef* reference, int mode, const wchar_t* path) {
  std::wstring name = reference ? reference->path : (path ? std::wstring(path) : std::wstring());
  if (name.empty()) return nullptr;
  // Modes other than 1 create a missing file and keep an existing one's contents.
  int flags = mode == 1 ? O_RDONLY : O_RDWR | O_CREAT;
  int fd = ::open(zx::WideToUtf8(name).c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  struct stat info {};
  // A read-only open succeeds on a directory, so it is turned away here.
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  auto* file = new (std::nothrow) LumoFile;
  if (!file) {
    ::close(fd);
    return nullptr;
  }
  file->fd = fd;
  return file;
}

int64_t LumoFileGetFileSizeExt(LumoFile* file) {
  struct stat info {};
  if (!file || ::fstat(file->fd, &info) != 0) return -1;
  return info.st_size;
}

int64_t LumoFileReadExt(LumoFile* file, void* destination, int64_t count) {
  if (!file || !destination || count < 0) return -1;
  auto* out = static_cast<char*>(destination);
  int64_t done = 0;
  while (done < count) {
    ssize_t got = ::read(file->fd, out + done, static_cast<size_t>(count - done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    // End of file: the caller gets a count smaller than it asked for.
    if (got == 0) break;
    done += got;
  }
  return done;
}

int LumoFileCloseExt(LumoFile* file) {
  if (!file) return -1;
  ::close(file->fd);
  delete file;
  return 0;
}

}  // extern "C"

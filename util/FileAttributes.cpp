/*
 * Answers and changes the hidden and read-only state of files, and reads or replaces whole files
 * through POSIX calls. A name counts as hidden by its leading dot or by the folder's ".hidden"
 * list, which is read afresh whenever a HiddenNames is built or SetHidden runs. SetHidden writes a
 * changed list back through ReplaceFileContent, so a reader finds either the old list or the new
 * one. Read-only state lives in the permission bits alone.
 */
#include "util/FileAttributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <fstream>
#include <iterator>

#include "platform/folders.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace pz4 {
namespace {

constexpr char kHiddenList[] = ".hidden";

std::set<std::wstring> ReadHiddenList(const fs::path& folder) {
  std::set<std::wstring> names;
  std::ifstream in(folder / kHiddenList, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Binary mode leaves the '\r' of a CRLF line in place; with it, the entry would not match the
    // file's name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.insert(zx::Utf8ToWide(line));
  }
  return names;
}

}  // namespace

HiddenNames::HiddenNames(const fs::path& folder) : listed_(ReadHiddenList(folder)) {}

bool HiddenNames::IsHidden(const std::wstring& name) const {
  return (!name.empty() && name[0] == L'.') || listed_.count(name) > 0;
}

bool IsHidden(const fs::path& path) {
  const fs::path name = path.filename();
  return HiddenNames(path.parent_path()).IsHidden(zx::FromPath(name));
}

bool SetHidden(const fs::path& path, bool hidden) {
  const std::wstring name = zx::FromPath(path.filename());
  if (name.empty()) return false;
  if (name[0] == L'.') return hidden;
  const fs::path folder = path.parent_path();
  std::set<std::wstring> names = ReadHiddenList(folder);
  const bool listed = names.count(name) > 0;
  // Already in the wanted state: the list stays untouched, so this succeeds even in a folder that
  // cannot be written.
  if (listed == hidden) return true;
  if (hidden) {
    names.insert(name);
  } else {
    names.erase(name);
  }
  std::string text;
  for (const auto& n : names) text += zx::WideToUtf8(n) + "\n";
  // The last name is gone, so the list file goes too. Only an error counts as failure, not a file
  // that was already missing.
  if (text.empty()) {
    std::error_code ec;
    fs::remove(folder / kHiddenList, ec);
    return !ec;
  }
  return ReplaceFileContent(folder / kHiddenList, text);
}

bool IsReadOnly(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool SetReadOnly(const fs::path& path, bool readOnly) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  // Going back is not an exact undo: 0664 becomes 0444, then 0644, as only the owner's bit is
  // restored.
  mode = readOnly ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
  return ::chmod(path.c_str(), mode) == 0;
}

bool ReadFileContent(const fs::path& path, std::string& bytes) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may overwrite errno, which the caller reads to learn why the read failed.
      const int error = errno;
      ::close(fd);
      bytes.clear();
      errno = error;
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool ReplaceFileContent(const fs::path& path, const std::string& bytes) {
  // The temporary file is opened with 0666 so that a new file gets the
  // process's usual permissions; an existing file's are copied over.
  static std::atomic<unsigned> serial{0};
  fs::path temp;
  int fd = -1;
  // O_EXCL refuses a name that exists, so a leftover file just leads to the next serial number.
  // Other errors would not go away by retrying.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = path.parent_path() / (path.filename().string() + "." + std::to_string(::getpid()) + "." +
                                 std::to_string(serial.fetch_add(1)) + ".tmp");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may be short, so the loop continues from `done`; a result of zero counts as failure
    // and cannot loop forever.
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

}  // namespace pz4

/*
 * Offers file queries and changes with Win32-style types and results on top of POSIX calls. Wide
 * paths are converted with zx::ToPath, times go from Unix time to FILETIME values, and attributes
 * come from the pz4 helpers. Most queries go through Stat first, so a null, empty or missing path
 * ends in a zero result. The file also prepares UTF-16 profile files and makes random GUID
 * strings.
 */
#include "util/FileTool.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "files/FileAttributes.h"
#include "core/LibState.h"

#ifndef PZ4DLL_VERSION
// Used when the build defines no version; GetFileVersion reports it.
#define PZ4DLL_VERSION "0.0.0"
#endif

namespace fs = std::filesystem;

namespace {

bool Stat(const wchar_t* path, struct stat& st) {
  return path && *path && ::stat(zx::ToPath(path).c_str(), &st) == 0;
}

uint64_t FileTimeOf(const struct timespec& t) { return zx::UnixToFileTime(t.tv_sec, t.tv_nsec); }

// The cast keeps the low 32 bits and the shift gives the high ones: 0x100000002 becomes low 2,
// high 1.
FILETIME Split(uint64_t fileTime) {
  return FILETIME{static_cast<uint32_t>(fileTime), static_cast<uint32_t>(fileTime >> 32)};
}

SYSTEMTIME LocalTimeOf(uint64_t fileTime) { return zx::FileTimeToSystemTime(zx::FileTimeToLocal(fileTime)); }

SYSTEMTIME ZeroTime() {
  SYSTEMTIME t;
  t.year = t.month = t.dayOfWeek = t.day = 0;
  t.hour = t.minute = t.second = t.milliseconds = 0;
  return t;
}

// Birth time when the file system records one, else the last-write time.
uint64_t CreationTime(const wchar_t* path, const struct stat& st) {
  struct statx sx {};
  // statx can succeed without having a birth time, so the returned mask must be checked as well.
  if (::statx(AT_FDCWD, zx::ToPath(path).c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    return zx::UnixToFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  return FileTimeOf(st.st_mtim);
}

bool IsElf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  // A file shorter than four bytes makes the read fail and so is not ELF.
  return in.read(magic, 4) && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // Empty paths are ruled out first, since ExecutablePath returns one on failure. With `ec` given,
  // an error yields false instead of an exception.
  return !a.empty() && !b.empty() && fs::equivalent(a, b, ec);
}

// Our own binaries: the running program, the module the library was
// initialised with, and every program or library installed beside this one.
bool IsOurBinary(const fs::path& path) {
  std::error_code ec;
  // Links and ".." must be resolved here, as the folder test below compares path text only.
  const fs::path file = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(file, ec) || !IsElf(file)) return false;
  if (SameFile(file, pz4::ExecutablePath()) || SameFile(file, pz4::InitModulePath())) return true;
  const fs::path ours = fs::canonical(pz4::LibraryPath().parent_path(), ec);
  if (ec) return false;
  // With the library in /opt/app/lib, /opt/app/lib/x/a.so gives "x/a.so" and passes, subfolders
  // included, while /opt/app/bin/p gives "../bin/p" and is refused.
  const fs::path rel = file.lexically_relative(ours);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

namespace filetool {

int IsFileExist(const wchar_t* path) {
  struct stat st {};
  return Stat(path, st) ? 1 : 0;
}

int IsFileReadOnly(const wchar_t* path) {
  return path && *path && pz4::IsReadOnly(zx::ToPath(path)) ? 1 : 0;
}

int IsFileHidden(const wchar_t* path) {
  struct stat st {};
  // The hidden test looks at the name alone, so without this check a missing ".x" would be
  // reported as hidden.
  if (!Stat(path, st)) return 0;
  return pz4::IsHidden(zx::ToPath(path)) ? static_cast<int>(FILE_ATTRIBUTE_HIDDEN) : 0;
}

int ChangeReadOnly(const wchar_t* path, int flag) {
  return path && *path && pz4::SetReadOnly(zx::ToPath(path), flag != 0) ? 1 : 0;
}

int ChangeHidden(const wchar_t* path, int flag) {
  struct stat st {};
  // Keeps names of files that do not exist out of the folder's list.
  if (!Stat(path, st)) return 0;
  return pz4::SetHidden(zx::ToPath(path), flag != 0) ? 1 : 0;
}

// A 5 GiB file gives high 1 and a return value of 1073741824. Missing files and folders give 0,
// the same as an empty file.
uint32_t GetFileSize(const wchar_t* path, uint32_t* high) {
  struct stat st {};
  uint64_t size = 0;
  if (Stat(path, st) && !S_ISDIR(st.st_mode)) size = static_cast<uint64_t>(st.st_size);
  if (high) *high = static_cast<uint32_t>(size >> 32);
  return static_cast<uint32_t>(size);
}

int GetFileFindData(const wchar_t* path, WIN32_FIND_DATAW& data) {
  struct stat st {};
  if (!Stat(path, st)) return 0;
  data = WIN32_FIND_DATAW{};
  const fs::path file = zx::ToPath(path);
  if (S_ISDIR(st.st_mode)) data.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (pz4::IsReadOnly(file)) data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  if (pz4::IsHidden(file)) data.dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
  // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it is set last, when no other attribute
  // applied.
  if (!data.dwFileAttributes) data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  data.ftCreationTime = Split(CreationTime(path, st));
  data.ftLastAccessTime = Split(FileTimeOf(st.st_atim));
  data.ftLastWriteTime = Split(FileTimeOf(st.st_mtim));
  const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  data.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  data.nFileSizeLow = static_cast<uint32_t>(size);
  const std::wstring name = zx::FromPath(file.filename());
  // A longer name is cut so that the terminator still fits.
  const size_t n = std::min(name.size(), std::size(data.cFileName) - 1);
  wmemcpy(data.cFileName, name.data(), n);
  data.cFileName[n] = 0;
  return 1;
}

int GetFileLastModifyTime(const wchar_t* path, SYSTEMTIME& time) {
  struct stat st {};
  if (!Stat(path, st)) {
    // Month and day 0 exist in no calendar, so a failed call cannot be mistaken for a real date.
    time = ZeroTime();
    return 0;
  }
  time = LocalTimeOf(FileTimeOf(st.st_mtim));
  return 1;
}

int GetFileCreateTime(const wchar_t* path, SYSTEMTIME& time) {
  struct stat st {};
  if (!Stat(path, st)) {
    time = ZeroTime();
    return 0;
  }
  time = LocalTimeOf(CreationTime(path, st));
  return 1;
}

int OnFileDeleteToRecycle(const wchar_t* path, HWND /*owner*/) {
  if (!path || !*path) return 0;
  return zx::MoveToTrash(zx::ToPath(path)) ? 1 : 0;
}

// Returns the full version length without the terminator, even when the buffer is null or too
// short, so a first call can measure. "0.0.0" into 4 characters stores "0.0" and returns 5.
int GetFileVersion(const wchar_t* path, wchar_t* buffer, int length) {
  if (!path || !*path || !IsOurBinary(zx::ToPath(path))) return 0;
  const std::wstring version = zx::Utf8ToWide(PZ4DLL_VERSION);
  if (buffer && length > 0) {
    // Clearing all `length` characters also terminates the text, so `length` must not exceed the
    // real buffer size.
    wmemset(buffer, 0, static_cast<size_t>(length));
    const size_t n = std::min(version.size(), static_cast<size_t>(length - 1));
    wmemcpy(buffer, version.data(), n);
  }
  return static_cast<int>(version.size());
}

void InitUnicodePrivateProfile(const wchar_t* path) {
  if (!path || !*path) return;
  const fs::path file = zx::ToPath(path);
  std::string bytes;
  if (!pz4::ReadFileContent(file, bytes)) {
    if (errno != ENOENT) return;  // there but unreadable (a folder, no permission)
    // O_EXCL leaves alone a file that another process created since the failed read.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return;
    const char bom[2] = {'\xFF', '\xFE'};
    [[maybe_unused]] ssize_t n = ::write(fd, bom, 2);
    ::close(fd);
    return;
  }
  // Already UTF-16 little-endian, so repeated calls do not rewrite the file.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return;
  // Earlier text (UTF-8, the only other form the profile engine reads) is kept.
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  // Replacing the file as a whole keeps the old text if writing fails. An existing empty file ends
  // up holding just the two-byte mark.
  pz4::ReplaceFileContent(file, "\xFF\xFE" + zx::WideToUtf16Le(zx::Utf8ToWide(bytes)));
}

}  // namespace filetool

// Returns an empty string when the system gives no random bytes, so callers must check for that.
std::wstring NewGuid() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    // A signal may interrupt the call and a call may deliver fewer bytes than asked; the loop goes
    // on until all 16 are there.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<size_t>(n);
  }
  // The masks keep the random low bits and fix the high ones: 0xAB becomes 0x4B here, and 0xFF
  // becomes 0xBF below.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const unsigned data1 = (unsigned(b[0]) << 24) | (unsigned(b[1]) << 16) | (unsigned(b[2]) << 8) | b[3];
  const unsigned data2 = (unsigned(b[4]) << 8) | b[5];
  const unsigned data3 = (unsigned(b[6]) << 8) | b[7];
  // 32 digits, 4 hyphens and the terminator need 37 characters.
  wchar_t text[40];
  std::swprintf(text, 40, L"%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2, data3, b[8], b[9],
                b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

#include "util/ZipUnit.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxPath = 260;
// Big enough that the file system, not the call count, sets the pace.
constexpr size_t kCopyBlock = 1 << 20;
// "Version made by": host 3 (Unix), format version 2.0.
constexpr uLong kMadeByUnix = (3 << 8) | 20;

// ---- Times: zip stores local calendar time ----

void ToZipTime(time_t when, tm_zip& out) {
  struct tm local {};
  if (!localtime_r(&when, &local) || local.tm_year + 1900 < 1980) {
    out = {0, 0, 0, 1, 0, 1980};
    return;
  }
  out.tm_sec = static_cast<uInt>(local.tm_sec);
  out.tm_min = static_cast<uInt>(local.tm_min);
  out.tm_hour = static_cast<uInt>(local.tm_hour);
  out.tm_mday = static_cast<uInt>(local.tm_mday);
  out.tm_mon = static_cast<uInt>(local.tm_mon);
  out.tm_year = static_cast<uInt>(local.tm_year + 1900);
}

time_t FromZipTime(const tm_unz& in) {
  struct tm local {};
  local.tm_sec = static_cast<int>(in.tm_sec);
  local.tm_min = static_cast<int>(in.tm_min);
  local.tm_hour = static_cast<int>(in.tm_hour);
  local.tm_mday = static_cast<int>(in.tm_mday);
  local.tm_mon = static_cast<int>(in.tm_mon);
  local.tm_year = static_cast<int>(in.tm_year) - 1900;
  local.tm_isdst = -1;
  return mktime(&local);
}

// ---- Entry names ----

// The components of a stored name, or false when the name would leave the
// target folder (the platform's path check); empty and "." components are
// dropped.
bool SplitEntryName(const std::string& stored, std::vector<std::string>& parts, bool& isFolder) {
  const std::wstring wide = zx::Utf8ToWide(stored);
  if (!zx::IsRelativeBelow(wide)) return false;
  const std::string name = zx::WideToUtf8(zx::PathFromStored(wide));
  isFolder = name.back() == '/';
  parts.clear();
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return !parts.empty();
}

// What extracting one entry made, so that a failed entry can be taken back:
// its file and folders that were not there before, as paths below the target.
struct Created {
  std::vector<std::vector<std::string>> files;
  std::vector<std::vector<std::string>> folders;  // outer ones first
};

// Opens each folder of `parts` below `base` without following symbolic
// links, so that a link planted in the target cannot carry an entry
// elsewhere; with `created`, missing ones are made and recorded. Returns the
// innermost folder or an invalid fd.
zx::UniqueFd OpenFolders(int base, const std::vector<std::string>& parts, size_t count, Created* created) {
  zx::UniqueFd current(::dup(base));
  for (size_t i = 0; i < count && current; ++i) {
    if (created) {
      if (::mkdirat(current.get(), parts[i].c_str(), 0777) == 0)
        created->folders.emplace_back(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      else if (errno != EEXIST)
        return zx::UniqueFd();
    }
    current = zx::UniqueFd(
        ::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

// Removes what a failed entry made: its file, then its folders that are
// empty again, innermost first. Files that were there before stay.
void TakeBack(int base, const Created& created) {
  for (const auto& parts : created.files) {
    zx::UniqueFd folder = OpenFolders(base, parts, parts.size() - 1, nullptr);
    if (folder) zx::Files().RemoveAt(folder.get(), parts.back());
  }
  for (auto it = created.folders.rbegin(); it != created.folders.rend(); ++it) {
    zx::UniqueFd folder = OpenFolders(base, *it, it->size() - 1, nullptr);
    if (folder) ::unlinkat(folder.get(), it->back().c_str(), AT_REMOVEDIR);
  }
}

struct UnzCloser {
  unzFile file;
  ~UnzCloser() {
    if (file) unzClose(file);
  }
};

// Extracts the archive's current entry below `base`. `budget`: the bytes
// the archive may still unpack to; what the entry wrote is taken off.
bool ExtractCurrent(unzFile zip, int base, std::vector<char>& buffer, uint64_t& budget, Created& created) {
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  std::string stored(info.size_filename, '\0');
  if (unzGetCurrentFileInfo64(zip, &info, stored.data(), static_cast<uLong>(stored.size()), nullptr, 0, nullptr, 0) !=
      UNZ_OK)
    return false;
  stored.resize(strnlen(stored.c_str(), stored.size()));

  std::vector<std::string> parts;
  bool isFolder = false;
  if (!SplitEntryName(stored, parts, isFolder)) return false;
  if (isFolder) return static_cast<bool>(OpenFolders(base, parts, parts.size(), &created));
  // Encrypted entries need a password that no caller can give.
  if (info.flag & 1) return false;

  zx::UniqueFd folder = OpenFolders(base, parts, parts.size() - 1, &created);
  if (!folder) return false;
  zx::FileSystem& files = zx::Files();
  zx::UniqueFd out;
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW;
  int error = files.OpenAt(folder.get(), parts.back(), flags | O_EXCL, 0666, out);
  if (error == 0) {
    created.files.push_back(parts);
  } else if (error == EEXIST) {
    error = files.OpenAt(folder.get(), parts.back(), flags | O_TRUNC, 0666, out);
  }
  if (error) return false;
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  bool ok = true;
  for (;;) {
    const int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n == 0) break;
    // minizip stops at the size the entry declares, which was counted
    // against the limit; this holds also if it did not.
    if (n < 0 || static_cast<uint64_t>(n) > budget ||
        zx::WriteAll(out.get(), std::string_view(buffer.data(), static_cast<size_t>(n))) != 0) {
      ok = false;
      break;
    }
    budget -= static_cast<uint64_t>(n);
  }
  // Also where a damaged entry shows: its check sum does not match.
  if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
  if (!ok) return false;
  const time_t when = FromZipTime(info.tmu_date);
  if (when != static_cast<time_t>(-1)) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ::futimens(out.get(), times);
  }
  return ::close(out.Release()) == 0;
}

// Whether the archive stays within the limits, by what its entries declare.
bool WithinLimits(unzFile zip, uint64_t count) {
  if (count > pz4::kMaxUnzipEntries) {
    zx::DebugOutput(L"Pz4Zip: the archive has more entries than allowed; nothing is unpacked");
    return false;
  }
  uint64_t total = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if ((i == 0 ? unzGoToFirstFile(zip) : unzGoToNextFile(zip)) != UNZ_OK) return false;
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    if (info.uncompressed_size > pz4::kMaxUnzipBytes - total) {
      zx::DebugOutput(L"Pz4Zip: the archive unpacks to more bytes than allowed; nothing is unpacked");
      return false;
    }
    total += info.uncompressed_size;
  }
  return true;
}

// ---- The archive file, written through the file seam ----

struct ArchiveFile {
  zx::UniqueFd fd;
  uint64_t position = 0;
  int error = 0;
};

voidpf ZCALLBACK OpenArchive(voidpf, const void* name, int mode) {
  if (!name || !(mode & ZLIB_FILEFUNC_MODE_CREATE)) return nullptr;  // we only ever create archives
  auto file = std::make_unique<ArchiveFile>();
  if (zx::Files().Open(static_cast<const char*>(name), O_RDWR | O_CREAT | O_TRUNC, 0666, file->fd) != 0) return nullptr;
  return file.release();
}

uLong ZCALLBACK ReadArchive(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* file = static_cast<ArchiveFile*>(stream);
  ssize_t n;
  do {
    n = ::pread(file->fd.get(), buffer, size, static_cast<off_t>(file->position));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    file->error = errno;
    return 0;
  }
  file->position += static_cast<uint64_t>(n);
  return static_cast<uLong>(n);
}

uLong ZCALLBACK WriteArchive(voidpf, voidpf stream, const void* data, uLong size) {
  auto* file = static_cast<ArchiveFile*>(stream);
  if (file->error) return 0;
  file->error = zx::WriteAllAt(file->fd.get(), std::string_view(static_cast<const char*>(data), size),
                               static_cast<int64_t>(file->position));
  if (file->error) return 0;
  file->position += size;
  return size;
}

ZPOS64_T ZCALLBACK TellArchive(voidpf, voidpf stream) { return static_cast<ArchiveFile*>(stream)->position; }

long ZCALLBACK SeekArchive(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* file = static_cast<ArchiveFile*>(stream);
  uint64_t from = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
    from = file->position;
  } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
    struct stat st {};
    if (::fstat(file->fd.get(), &st) != 0) return -1;
    from = static_cast<uint64_t>(st.st_size);
  } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
    return -1;
  }
  file->position = from + offset;
  return 0;
}

int ZCALLBACK CloseArchive(voidpf, voidpf stream) {
  std::unique_ptr<ArchiveFile> file(static_cast<ArchiveFile*>(stream));
  return ::close(file->fd.Release()) == 0 && file->error == 0 ? 0 : -1;
}

int ZCALLBACK ArchiveError(voidpf, voidpf stream) { return static_cast<ArchiveFile*>(stream)->error; }

zlib_filefunc64_def ArchiveFunctions() {
  return {OpenArchive, ReadArchive, WriteArchive, TellArchive, SeekArchive, CloseArchive, ArchiveError, nullptr};
}

// minizip looks for the end record everywhere but at offset 0, so it cannot
// open an archive without entries, which is nothing but that record.
bool IsEmptyArchive(const fs::path& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size < 22 || size > 22 + 0xFFFF) return false;
  zx::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  unsigned char record[22];
  if (!fd || ::pread(fd.get(), record, sizeof record, 0) != static_cast<ssize_t>(sizeof record)) return false;
  const auto u16 = [&](size_t at) { return static_cast<unsigned>(record[at] | (record[at + 1] << 8)); };
  return std::memcmp(record, "PK\x05\x06", 4) == 0 && u16(8) == 0 && u16(10) == 0 && 22 + u16(20) == size;
}

}  // namespace

// ---- Unpacking ----

int IUnzipCbk::UnZipProgressCbk(int32_t) { return 1; }

extern "C" int UnzipToDir(const wchar_t* zipPath, const wchar_t* dir, IUnzipCbk* cbk) {
  if (!zipPath || !dir) return 0;
  const fs::path archive = zx::ToPath(zipPath);
  UnzCloser zip{unzOpen64(archive.c_str())};
  uint64_t count = 0;
  if (zip.file) {
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip.file, &global) != UNZ_OK) return 0;
    count = global.number_entry;
  } else if (!IsEmptyArchive(archive)) {
    return 0;
  }

  if (zip.file && !WithinLimits(zip.file, count)) return 0;

  const fs::path target = zx::ToPath(dir);
  std::error_code ec;
  if (target.empty()) return 0;
  const bool targetExisted = fs::exists(target, ec);
  fs::create_directories(target, ec);
  zx::UniqueFd base(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base) return 0;

  auto fail = [&] {
    if (!targetExisted) fs::remove(target, ec);  // only when empty
    return 0;
  };
  if (cbk && !cbk->UnZipProgressCbk(3)) return fail();
  std::vector<char> buffer(kCopyBlock);
  uint64_t budget = pz4::kMaxUnzipBytes;
  for (uint64_t i = 0; i < count; ++i) {
    if ((i == 0 ? unzGoToFirstFile(zip.file) : unzGoToNextFile(zip.file)) != UNZ_OK) return fail();
    // Entries already unpacked stay; a torn one is taken back.
    Created created;
    if (!ExtractCurrent(zip.file, base.get(), buffer, budget, created)) {
      TakeBack(base.get(), created);
      return fail();
    }
    if (cbk) {
      const int32_t percent = static_cast<int32_t>(97 * (i + 1) / count + 3);
      // A stop after the last entry comes too late to count.
      if (!cbk->UnZipProgressCbk(percent) && i + 1 < count) return fail();
    }
  }
  return 1;
}

// ---- Packing ----

CZipUnit::CZipUnit() : m_hZip(nullptr), m_szRoot{} {}

CZipUnit::~CZipUnit() { ZipClose(); }

bool CZipUnit::OpenZip(const wchar_t* path) {
  ZipClose();
  if (!path || !*path) return false;
  std::error_code ec;
  const fs::path full = fs::absolute(zx::ToPath(path), ec);
  if (ec || full.empty()) return false;
  zlib_filefunc64_def functions = ArchiveFunctions();
  m_hZip = zipOpen2_64(full.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (!m_hZip) return false;
  struct stat st {};
  if (::stat(full.c_str(), &st) == 0) {
    m_zipDevice = st.st_dev;
    m_zipInode = st.st_ino;
  }
  return true;
}

void CZipUnit::SetRootDir(const wchar_t* dir) {
  std::wstring root = dir ? std::wstring(dir, wcsnlen(dir, kMaxPath - 1)) : std::wstring();
  if (!root.empty() && root.back() != L'/') {
    if (root.size() >= kMaxPath - 1) root.resize(kMaxPath - 2);
    root += L'/';
  }
  std::wmemset(m_szRoot, 0, kMaxPath);
  std::wmemcpy(m_szRoot, root.data(), root.size());
}

bool CZipUnit::AddFileToZip(const wchar_t* file) {
  if (!file || !*file || !m_hZip) return false;
  const std::wstring_view root(m_szRoot);
  if (root.size() <= 2) return false;
  const std::wstring path(file);
  // Only files below the root have a name relative to it.
  if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0) return false;
  const std::string name = zx::WideToUtf8(path.substr(root.size()));
  std::vector<std::string> parts;
  bool isFolder = false;
  if (!SplitEntryName(name, parts, isFolder) || isFolder) return false;
  std::string entry;
  for (const std::string& part : parts) entry += (entry.empty() ? "" : "/") + part;

  zx::UniqueFd in(::open(zx::ToPath(path).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Packing the archive into itself would never end.
  if (static_cast<uint64_t>(st.st_dev) == m_zipDevice && static_cast<uint64_t>(st.st_ino) == m_zipInode) return false;

  zip_fileinfo fileInfo{};
  ToZipTime(st.st_mtime, fileInfo.tmz_date);
  // Made on Unix, with the file's mode: readers then take the name's bytes
  // as they are (UTF-8) instead of as an old DOS code page.
  fileInfo.external_fa = static_cast<uLong>(S_IFREG | (st.st_mode & 0777)) << 16;
  bool ascii = true;
  for (unsigned char c : entry) ascii = ascii && c < 0x80;
  const uLong utf8Flag = ascii ? 0 : (1u << 11);
  const int zip64 = static_cast<uint64_t>(st.st_size) >= 0xFFFFFFFFull ? 1 : 0;
  if (zipOpenNewFileInZip4_64(m_hZip, entry.c_str(), &fileInfo, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix,
                              utf8Flag, zip64) != ZIP_OK)
    return false;
  bool ok = true;
  std::vector<char> buffer(kCopyBlock);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (zipWriteInFileInZip(m_hZip, buffer.data(), static_cast<unsigned>(n)) != ZIP_OK) {
      ok = false;
      break;
    }
  }
  if (zipCloseFileInZip(m_hZip) != ZIP_OK) ok = false;
  return ok;
}

bool CZipUnit::ZipClose() {
  if (!m_hZip) return true;
  const bool ok = zipClose(m_hZip, nullptr) == ZIP_OK;
  m_hZip = nullptr;
  m_zipDevice = m_zipInode = 0;
  return ok;
}

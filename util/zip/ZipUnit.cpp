#include "util/ZipUnit.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Module.h"
#include "platform/PathCheck.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"
#include "util/ZipReader.h"
#include "zip/DeflatePool.h"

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

// Extracts one entry below `base`. `claims`: the local files entries of
// this extraction made so far.
bool ExtractEntry(zx::zip::Reader& zip, const zx::zip::Entry& entry, int base, zx::zip::NameClaims& claims,
                  Created& created) {
  std::vector<std::string> parts;
  switch (zx::zip::SplitName(entry.name, parts)) {
    case zx::zip::Place::kRefused:
      return false;
    case zx::zip::Place::kTarget:
      return true;
    case zx::zip::Place::kFolder:
      return static_cast<bool>(OpenFolders(base, parts, parts.size(), &created));
    case zx::zip::Place::kFile:
      break;
  }
  std::string local;
  for (const std::string& part : parts) local += (local.empty() ? "" : "/") + part;
  if (!claims.Claim(entry.stored, local)) {
    zx::DebugOutput(L"Pz4Zip: two entries of the archive name one file; nothing more is unpacked");
    return false;
  }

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
  // The reader holds the entry to its declared size, which was counted
  // against the limits, and checks its check sum at the end.
  if (!zip.Read(entry, [&](std::string_view bytes) { return zx::WriteAll(out.get(), bytes) == 0; })) return false;
  const time_t when = zx::zip::FromDosTime(entry.dosDateTime);
  if (when != static_cast<time_t>(-1)) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ::futimens(out.get(), times);
  }
  return ::close(out.Release()) == 0;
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

// ---- Entries compressed side by side, written in order ----

// Compressed entries wait in memory until their turn: this bounds the input
// bytes waiting, and a file bigger than it is compressed on the caller's
// thread straight into the archive.
constexpr uint64_t kWaitingBytes = 64ull << 20;
constexpr unsigned kMaxWorkers = 8;

// An entry's local header fields, known when it is added.
struct EntryHeader {
  std::string name;
  zip_fileinfo info{};
  uLong flags = 0;
  int zip64 = 0;
};

// The archive writer (minizip), loaded by the first archive made rather than
// with this library: a program that never writes one does not pay for
// loading it at start-up.
struct Minizip {
#define ZIP_MINIZIP_FUNCTIONS(F)                                                                               \
  F(zipOpen2_64) F(zipOpenNewFileInZip4_64) F(zipWriteInFileInZip) F(zipCloseFileInZip) F(zipCloseFileInZipRaw64) \
  F(zipClose)
#define ZIP_MINIZIP_FIELD(name) decltype(&::name) name;
  ZIP_MINIZIP_FUNCTIONS(ZIP_MINIZIP_FIELD)
#undef ZIP_MINIZIP_FIELD
};

// Null when the library cannot be loaded: no archive is made then.
const Minizip* LoadMinizip() {
  static const std::optional<Minizip> library =
      zx::SharedSystemFunctions<Minizip>("libminizip.so.1", "zipOpen2_64", [](Minizip& loaded, auto resolve) {
#define ZIP_MINIZIP_RESOLVE(name) resolve(loaded.name, #name);
        ZIP_MINIZIP_FUNCTIONS(ZIP_MINIZIP_RESOLVE)
#undef ZIP_MINIZIP_RESOLVE
      });
  return library ? &*library : nullptr;
}

// Once an archive is open, the library is loaded.
const Minizip& Zip() { return *LoadMinizip(); }

bool OpenEntry(zipFile zip, const EntryHeader& header, int raw) {
  return Zip().zipOpenNewFileInZip4_64(zip, header.name.c_str(), &header.info, nullptr, 0, nullptr, 0, nullptr,
                                       Z_DEFLATED, Z_DEFAULT_COMPRESSION, raw, -MAX_WBITS, DEF_MEM_LEVEL,
                                       Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, header.flags,
                                       header.zip64) == ZIP_OK;
}

// The open archive and the entries compressing for it. The first failure
// sticks: later additions and the close report it.
struct Writer {
  struct Waiting {
    EntryHeader header;
    uint64_t size = 0;
    std::future<zx::zip::Deflated> result;
  };

  zipFile zip = nullptr;
  std::unique_ptr<zx::zip::DeflatePool> pool;  // made on first need
  std::deque<Waiting> waiting;
  uint64_t waitingBytes = 0;
  bool failed = false;

  // Writes the oldest waiting entry once it is compressed.
  void WriteOldest() {
    Waiting entry = std::move(waiting.front());
    waiting.pop_front();
    waitingBytes -= entry.size;
    const zx::zip::Deflated done = entry.result.get();
    if (failed || done.error) {
      failed = true;
      return;
    }
    // What a single stream marks at its close goes into the header at once.
    if (done.text) entry.header.info.internal_fa |= 1;
    bool ok = OpenEntry(zip, entry.header, 1);
    for (size_t at = 0; ok && at < done.bytes.size();) {
      const size_t n = std::min<size_t>(done.bytes.size() - at, 1u << 30);
      ok = Zip().zipWriteInFileInZip(zip, done.bytes.data() + at, static_cast<unsigned>(n)) == ZIP_OK;
      at += n;
    }
    ok = Zip().zipCloseFileInZipRaw64(zip, done.size, done.crc) == ZIP_OK && ok;
    failed = !ok;
  }

  void WriteAll() {
    while (!waiting.empty()) WriteOldest();
  }

  // Compresses and writes the file on this thread, as one stream.
  bool WriteNow(const EntryHeader& header, int fd) {
    if (!OpenEntry(zip, header, 0)) return false;
    bool ok = true;
    std::vector<char> buffer(kCopyBlock);
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      if (Zip().zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(n)) != ZIP_OK) {
        ok = false;
        break;
      }
    }
    return Zip().zipCloseFileInZip(zip) == ZIP_OK && ok;
  }

  // Adds the file's entry after those already added; false once anything
  // has failed.
  bool Add(EntryHeader header, zx::UniqueFd file, uint64_t size) {
    if (size > kWaitingBytes) {
      WriteAll();
      if (!failed) failed = !WriteNow(header, file.get());
      return !failed;
    }
    while (!waiting.empty() && (waitingBytes + size > kWaitingBytes || waiting.size() >= 4 * kMaxWorkers))
      WriteOldest();
    // Those already done go out now, so that the archive grows as files are added.
    while (!waiting.empty() &&
           waiting.front().result.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      WriteOldest();
    if (failed) return false;
    if (!pool) pool = std::make_unique<zx::zip::DeflatePool>(
        std::max(1u, std::min(kMaxWorkers, std::thread::hardware_concurrency())));
    waiting.push_back({std::move(header), size, pool->Submit(std::move(file), size)});
    waitingBytes += size;
    return true;
  }
};

}  // namespace

// ---- Unpacking ----

int IUnzipCbk::UnZipProgressCbk(int32_t) { return 1; }

extern "C" int UnzipToDir(const wchar_t* zipPath, const wchar_t* dir, IUnzipCbk* cbk) {
  if (!zipPath || !dir) return 0;
  zx::zip::Reader zip;
  if (!zip.Open(zx::ToPath(zipPath))) return 0;
  const std::vector<zx::zip::Entry>& entries = zip.Entries();
  if (!zx::zip::WithinLimits(entries)) return 0;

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
  zx::zip::NameClaims claims;
  const size_t count = entries.size();
  for (size_t i = 0; i < count; ++i) {
    // Entries already unpacked stay; a torn one is taken back.
    Created created;
    if (!ExtractEntry(zip, entries[i], base.get(), claims, created)) {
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
  const Minizip* minizip = LoadMinizip();
  if (!minizip) return false;
  zlib_filefunc64_def functions = ArchiveFunctions();
  zipFile zip = minizip->zipOpen2_64(full.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (!zip) return false;
  auto writer = std::make_unique<Writer>();
  writer->zip = zip;
  m_hZip = writer.release();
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
  if (zx::zip::SplitName(zx::Utf8ToWide(name), parts) != zx::zip::Place::kFile) return false;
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
  EntryHeader header{entry, fileInfo, ascii ? 0 : (1u << 11), static_cast<uint64_t>(st.st_size) >= 0xFFFFFFFFull ? 1 : 0};
  return static_cast<Writer*>(m_hZip)->Add(std::move(header), std::move(in), static_cast<uint64_t>(st.st_size));
}

bool CZipUnit::ZipClose() {
  if (!m_hZip) return true;
  std::unique_ptr<Writer> writer(static_cast<Writer*>(m_hZip));
  writer->WriteAll();
  const bool ok = Zip().zipClose(writer->zip, nullptr) == ZIP_OK && !writer->failed;
  m_hZip = nullptr;
  m_zipDevice = m_zipInode = 0;
  return ok;
}

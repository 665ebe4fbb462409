/*
 * Packs a folder into a single container and unpacks it again. The layout is a fixed header with
 * the entry count, a directory of fixed-size entries, then the files' bytes in directory order;
 * offsets count from the start of those bytes. Pack and PackToSink share PackWith, which checks
 * and lays out everything before it starts the output and then writes strictly forward. Unpack and
 * UnpackFrom go the other way through an IPackSource and check the whole directory before a file
 * is created.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/PackLog.h"
#include "pack/PZPackFile.h"
#include "pack/PackFolder.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "platform/Text.h"
#include "util/PzPath.h"

namespace bundlo {
namespace {

using namespace pzpack;

// The name takes up a field of 40 bytes, zero filled, as UTF-16 with the low byte first.
constexpr char16_t kMagic[] = u"PZPACKFILE";
constexpr size_t kMagicBytes = 40;
// Offsets and sizes are stored as 32-bit values, which sets this limit on the data.
constexpr uint64_t kMaxData = uint64_t(1) << 32;
// Output goes out in pieces of this size; the sources are still read
// chunk by chunk.
constexpr size_t kWriteBuffer = 256 * 1024;

// Writes the low byte first whatever the machine's own order: 0x12345678 becomes 78 56 34 12.
void PutLe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetLe32(const unsigned char* p) {
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void PutMagic(unsigned char* p) {
  std::memset(p, 0, kMagicBytes);
  for (size_t i = 0; kMagic[i]; ++i) {
    p[2 * i] = static_cast<unsigned char>(kMagic[i] & 0xFF);
    p[2 * i + 1] = static_cast<unsigned char>(kMagic[i] >> 8);
  }
}

// Compares 2 * (10 + 1) = 22 of the 40 bytes, so differing padding does not make a container
// unreadable.
bool IsMagic(const unsigned char* p) {
  unsigned char expected[kMagicBytes];
  PutMagic(expected);
  // The name and its terminating zero; what follows the terminator is padding.
  return std::memcmp(p, expected, 2 * (std::char_traits<char16_t>::length(kMagic) + 1)) == 0;
}

// Names are stored with backslashes; unpacking converts them back through PathFromStored.
std::wstring ToStored(std::wstring relative) {
  for (auto& c : relative)
    if (c == L'/') c = L'\\';
  return relative;
}

// Output file through the file seam, buffered; the first failure sticks.
class OutFile {
 public:
  // The descriptor is borrowed, not closed here. There is no flush on destruction either, so the
  // user must call Flush at the end and check it, or the last buffered bytes are lost.
  explicit OutFile(int fd) : fd_(fd) { buffer_.reserve(kWriteBuffer); }
  bool Write(const void* data, size_t size) {
    if (failed_) return false;
    const auto* p = static_cast<const char*>(data);
    // Makes room first: with 200 KiB buffered, a piece of 100 KiB sends the 200 out and is then
    // buffered itself.
    if (buffer_.size() + size > kWriteBuffer && !Flush()) return false;
    // A piece as large as the buffer goes straight out. The buffer is empty at this point, since
    // the line above flushed whatever it held, so the bytes keep their order.
    if (size >= kWriteBuffer) return failed_ = zx::WriteAll(fd_, std::string_view(p, size)) != 0, !failed_;
    buffer_.append(p, size);
    return true;
  }
  bool Flush() {
    if (failed_) return false;
    if (!buffer_.empty() && zx::WriteAll(fd_, buffer_) != 0) failed_ = true;
    buffer_.clear();
    return !failed_;
  }

 private:
  int fd_;
  std::string buffer_;
  bool failed_ = false;
};

// Reads at a given offset without moving the file position, and goes on after short or interrupted
// reads. Reaching the end of the file early is a failure, so true means that the buffer is full.
bool ReadFullAt(int fd, void* buffer, size_t size, uint64_t offset) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Sequential reads of a source file through one read-ahead buffer, so that
// copying chunk by chunk does not cost a system call per chunk.
class InFile {
 public:
  explicit InFile(int fd) : fd_(fd), buffer_(std::make_unique<char[]>(kWriteBuffer)) {}
  bool Read(void* data, size_t size) {
    auto* out = static_cast<char*>(data);
    while (size > 0) {
      // Refills only when the buffer is used up, so a request may be served from the tail of one
      // fill and the head of the next. The end of the file before size bytes is a failure.
      if (at_ == end_) {
        ssize_t n;
        do n = ::read(fd_, buffer_.get(), kWriteBuffer);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        at_ = 0;
        end_ = static_cast<size_t>(n);
      }
      const size_t take = std::min(size, end_ - at_);
      std::memcpy(out, buffer_.get() + at_, take);
      at_ += take;
      out += take;
      size -= take;
    }
    return true;
  }

 private:
  int fd_;
  std::unique_ptr<char[]> buffer_;
  size_t at_ = 0, end_ = 0;
};

// Positioned reads of a source through one read-ahead window.
class ReadAhead final : public IPackSource {
 public:
  explicit ReadAhead(IPackSource& source) : source_(source), buffer_(std::make_unique<char[]>(kWriteBuffer)) {}
  uint64_t Size() const override { return source_.Size(); }
  bool ReadAt(void* data, size_t size, uint64_t offset) override {
    // A request larger than the window could not be held in it and goes directly to the source.
    if (size > kWriteBuffer) return source_.ReadAt(data, size, offset);
    // The window is reloaded from offset unless it covers the whole request. With 262144 bytes
    // loaded from 0, a read of 4096 at 260000 would end at 264096, so the window is moved to start
    // at 260000.
    if (offset < start_ || offset + size > start_ + length_) {
      const uint64_t left = source_.Size() > offset ? source_.Size() - offset : 0;
      const size_t fill = static_cast<size_t>(std::min<uint64_t>(kWriteBuffer, left));
      // A fill smaller than the request means that the request runs past the end of the source.
      if (fill < size || !source_.ReadAt(buffer_.get(), fill, offset)) {
        // A failed read may have overwritten part of the buffer, so the old window must no longer
        // be used.
        length_ = 0;
        return false;
      }
      start_ = offset;
      length_ = fill;
    }
    std::memcpy(data, buffer_.get() + (offset - start_), size);
    return true;
  }

 private:
  IPackSource& source_;
  std::unique_ptr<char[]> buffer_;
  uint64_t start_ = 0;
  size_t length_ = 0;
};

class FileSource final : public IPackSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(void* buffer, size_t size, uint64_t offset) override { return ReadFullAt(fd_, buffer, size, offset); }

 private:
  int fd_;
  uint64_t size_;
};

// A directory entry after reading; offset counts from the start of the data, not of the container.
struct Entry {
  uint32_t offset = 0, size = 0;
  std::wstring relative;  // '/' between names
};

}  // namespace

// Opening the output is passed to PackWith as a step, so a bad argument, an empty folder or lack
// of space leaves an existing file at outFile as it was. The writer exists only after a successful
// open, and that is how the cleanup below knows whether there is something to delete.
int32_t CPZPackFile::Pack(const wchar_t* folder, const wchar_t* outFile) {
  zx::UniqueFd fd;
  std::unique_ptr<OutFile> writer;
  const std::wstring out = outFile ? outFile : L"";
  auto begin = [&]() -> int32_t {
    if (zx::Files().Open(zx::ToPath(out), O_WRONLY | O_CREAT | O_TRUNC, 0644, fd) != 0) {
      LogFormat(L"--Error: open file failed in CPZPackFile::Pack. --%ls--", out.c_str());
      return 8;
    }
    writer = std::make_unique<OutFile>(fd.get());
    return 0;
  };
  int32_t code = PackWith(folder, outFile, begin, [&](const void* data, size_t size) { return writer->Write(data, size); });
  // The last buffered bytes go out here, and closing can still report a write error, so both
  // results count. Release gives up the descriptor so that it is not closed a second time.
  if (code == 0 && (!writer->Flush() || ::close(fd.Release()) != 0)) {
    LogFormat(L"--Error: Write file error in CPZPackFile::Pack.");
    code = 10;
  }
  // Every failure after the output was opened deletes it.
  if (code != 0 && writer) {
    fd.Reset();
    zx::Files().Remove(zx::ToPath(out));
  }
  return code;
}

// The bytes go to the sink, but outFile still matters: it is checked like a real target, its
// folder is created, and the free space is measured there.
int32_t CPZPackFile::PackToSink(const wchar_t* folder, const wchar_t* outFile, const PackSink& sink) {
  return PackWith(folder, outFile, [] { return 0; }, sink);
}

int32_t CPZPackFile::PackWith(const wchar_t* folder, const wchar_t* outFile, const std::function<int32_t()>& begin,
                              const PackSink& write) {
  if (!folder || !outFile || !*outFile || !IsFolderPath(folder)) return 2;
  const std::wstring root = folder, out = outFile;
  // An output inside the packed folder could end up among its own sources.
  if (IsInsideFolder(root, out)) return 2;

  const std::vector<PackSource> sources = ListPackSources(root);
  if (sources.empty()) {
    LogFormat(L"--Error: not found files in CPZPackFile::Pack.");
    return 6;
  }
  // Every entry is laid out before the output is touched, so a path that
  // cannot be stored or data past 4 GiB leaves nothing behind.
  std::vector<std::string> paths;
  paths.reserve(sources.size());
  uint64_t total = 0;
  for (const PackSource& s : sources) {
    std::string stored = zx::WideToUtf16Le(ToStored(s.relative));
    // Counts UTF-16 units, two bytes each, and keeps one back for the terminating zero. The resize
    // below then pads the path to the full width of its field.
    if (stored.size() / 2 > kPathChars - 1) return 2;
    stored.resize(2 * kPathChars, '\0');
    paths.push_back(std::move(stored));
    if (total + s.size > kMaxData) {
      LogFormat(L"--Error: have not enough space in CPZPackFile::Pack.");
      return 3;
    }
    total += s.size;
  }
  const uint32_t count = static_cast<uint32_t>(sources.size());
  const uint64_t head = kHeaderSize + uint64_t(kEntrySize) * count;

  std::wstring outFolder = ParentFolder(out);
  // A bare file name has no parent folder, so the current folder is used.
  if (outFolder.empty()) outFolder = L".";
  if (!CPzPath::CreateDirTree(outFolder.c_str())) {
    LogFormat(L"--Error: CreateDirTree failed in CPZPackFile::Pack.");
    return 2;
  }
  const auto free = zx::Files().FreeSpace(zx::ToPath(outFolder));
  if (!free) {
    LogFormat(L"--Error: GetDiskFreeSpaceEx failed in CPZPackFile::Pack.");
    return 7;
  }
  // Head is compared first so that the unsigned subtraction cannot wrap. With 1000 bytes free, a
  // head of 300 and data of 800, 700 are left and the pack is refused.
  if (*free < head || *free - head < total) {
    LogFormat(L"--Error: have not enough space in CPZPackFile::Pack.");
    return 3;
  }

  // The last step before the first byte is written; an error from it is returned unchanged.
  if (const int32_t code = begin()) return code;
  // Writes through the caller's sink; its first failure sticks.
  struct {
    const PackSink& sink;
    bool failed = false;
    bool Write(const void* data, size_t size) { return !failed && !(failed = !sink(data, size)); }
  } writer{write};

  unsigned char header[kHeaderSize] = {};
  PutMagic(header);
  PutLe32(header + 48, count);
  bool written = writer.Write(header, sizeof header);
  // Offsets are running sums of the sizes: files of 10, 0 and 5 bytes get 0, 10 and 10. An empty
  // file shares its offset with the next one.
  uint32_t offset = 0;
  for (uint32_t i = 0; written && i < count; ++i) {
    unsigned char entry[kEntrySize] = {};
    PutLe32(entry, offset);
    PutLe32(entry + 4, static_cast<uint32_t>(sources[i].size));
    std::memcpy(entry + 16, paths[i].data(), 2 * kPathChars);
    written = writer.Write(entry, sizeof entry);
    offset += static_cast<uint32_t>(sources[i].size);
  }

  const auto chunk = std::make_unique<unsigned char[]>(m_chunkSize);
  // Must go through the sources in the same order as the directory loop, because the offsets
  // written there are not looked at again.
  for (uint32_t i = 0; written && i < count; ++i) {
    const PackSource& s = sources[i];
    zx::UniqueFd in(::open(zx::ToPath(s.path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
      LogFormat(L"--Error: Add file to zip failed in CPZPackFile::Pack.--%ls--", s.path.c_str());
      return 11;
    }
    InFile reader(in.get());
    // The listed size decides how much is copied, as it is already in the directory. Bytes added
    // to a file since then are left out.
    uint64_t left = s.size;
    while (written && left > 0) {
      const size_t n = left < m_chunkSize ? static_cast<size_t>(left) : m_chunkSize;
      // A source that shrank since the listing cannot fill its entry.
      if (!reader.Read(chunk.get(), n)) {
        LogFormat(L"--Error: Add file to zip failed in CPZPackFile::Pack.--%ls--", s.path.c_str());
        return 11;
      }
      written = writer.Write(chunk.get(), n);
      left -= n;
    }
  }
  if (!written) {
    LogFormat(L"--Error: Write file error in CPZPackFile::Pack.");
    return 10;
  }
  return 0;
}

int32_t CPZPackFile::Unpack(const wchar_t* packFile, const wchar_t* folder) {
  if (!packFile || !folder || !*folder) return 2;
  const auto packPath = zx::ToPath(packFile);
  struct stat st {};
  if (::stat(packPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 2;
  // A container has at least one entry, so a file no longer than the header cannot be one.
  if (static_cast<uint64_t>(st.st_size) <= kHeaderSize) return 1;
  zx::UniqueFd in(::open(packPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return 8;
  FileSource source(in.get(), static_cast<uint64_t>(st.st_size));
  return UnpackFrom(source, folder);
}

// Returns 1 for a malformed container, 9 or 12 when reading it fails, 5 when a folder cannot be
// made, 11 for a target that is refused or cannot be opened, and 10 when writing fails. Files
// finished before a later failure stay in the folder.
int32_t CPZPackFile::UnpackFrom(IPackSource& source, const wchar_t* folder) {
  if (!folder || !*folder) return 2;
  const uint64_t fileSize = source.Size();
  if (fileSize <= kHeaderSize) return 1;
  unsigned char header[kHeaderSize];
  if (!source.ReadAt(header, sizeof header, 0)) return 9;
  const uint32_t count = GetLe32(header + 48);
  if (!IsMagic(header) || count == 0 || GetLe32(header + 40) != 0 || GetLe32(header + 44) != 0) return 1;
  // A container of empty files ends with its directory, so the directory
  // may fill the rest of the file exactly.
  const uint64_t dirSize = uint64_t(kEntrySize) * count;
  // The count comes from the file, so it is checked against the file's size before memory is
  // reserved for that many entries. The product is formed in 64 bits and cannot wrap.
  if (dirSize > fileSize - kHeaderSize) return 1;
  const uint64_t dataStart = kHeaderSize + dirSize;
  const uint64_t dataSize = fileSize - dataStart;

  std::vector<Entry> entries(count);
  {
    std::vector<unsigned char> directory(dirSize);
    if (!source.ReadAt(directory.data(), directory.size(), kHeaderSize)) return 9;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const unsigned char* e = directory.data() + uint64_t(kEntrySize) * i;
      if (GetLe32(e + 8) != 0 || GetLe32(e + 12) != 0) return 1;
      Entry& entry = entries[i];
      entry.offset = GetLe32(e);
      entry.size = GetLe32(e + 4);
      sum += entry.size;
      // Added in 64 bits, since an offset and a size near the 32-bit limit would wrap to a small
      // sum and pass.
      if (uint64_t(entry.offset) + entry.size > dataSize) return 1;
      // A name ends at its first zero unit or, without one, at the end of its field.
      size_t chars = 0;
      while (chars < kPathChars && (e[16 + 2 * chars] || e[17 + 2 * chars])) ++chars;
      entry.relative = zx::PathFromStored(
          zx::Utf16LeToWide(std::string_view(reinterpret_cast<const char*>(e + 16), 2 * chars)));
      if (!zx::IsRelativeBelow(entry.relative)) return 1;
    }
    // Entries may each fit and still overlap. With 100 bytes of data, two entries of 100 at offset
    // 0 pass one by one, but their sum of 200 is refused, so a small container cannot unpack to
    // more than it holds.
    if (sum > dataSize) return 1;
  }

  const std::wstring root = folder;
  if (!CPzPath::CreateDirTree(root.c_str())) return 5;
  const auto chunk = std::make_unique<unsigned char[]>(m_chunkSize);
  // One window serves all entries, so small files lying next to each other can come from a single
  // read of the source.
  ReadAhead data(source);
  for (const Entry& entry : entries) {
    // Looked at again against the disk: a link in the folder must not carry
    // an entry outside it.
    const std::optional<std::wstring> joined = zx::JoinBelow(root, entry.relative);
    if (!joined) return 11;
    const std::wstring& target = *joined;
    if (!CPzPath::CreateDirTreeForFile(target.c_str())) return 5;
    zx::UniqueFd out;
    if (zx::Files().Open(zx::ToPath(target), O_WRONLY | O_CREAT | O_TRUNC, 0644, out) != 0) return 11;
    OutFile writer(out.get());
    uint64_t at = dataStart + entry.offset;
    uint32_t left = entry.size;
    // An entry of size 0 skips the loop, but its file has already been created by the open above.
    while (left > 0) {
      const size_t n = left < m_chunkSize ? left : m_chunkSize;
      if (!data.ReadAt(chunk.get(), n, at)) return 12;
      if (!writer.Write(chunk.get(), n)) return 10;
      at += n;
      left -= static_cast<uint32_t>(n);
    }
    // The writer does not flush by itself, so the tail of each file is written and checked here
    // before the next one is opened.
    if (!writer.Flush()) return 10;
  }
  return 0;
}

}  // namespace bundlo

/*
 * Reads zip archives, ZIP64 ones included, and turns entry names into paths below a target folder.
 * Open finds the end record from the back of the file, follows it to the central directory and
 * fills entries_ and bias_. Read then uses bias_ to reach one entry's data and passes them to a
 * sink block by block; file access goes through ReadAt, which keeps to fileSize_. WithinLimits
 * adds up declared sizes and Read holds an entry to its own, so a limit on unpacked bytes needs
 * both. SplitName and NameClaims settle where an entry may land.
 */
#include "util/ZipReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/DebugOutput.h"
#include "platform/PathCheck.h"
#include "platform/Text.h"
#include "platform/Zlib.h"

namespace zx::zip {

namespace {

constexpr uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50, kLocator64Sig = 0x07064b50;
constexpr size_t kLocalSize = 30, kCentralSize = 46, kEndSize = 22, kEnd64Size = 56, kLocatorSize = 20;
constexpr uint16_t kZip64Field = 0x0001;
constexpr size_t kInBlock = 256 << 10, kOutBlock = 1 << 20;

// Zip stores numbers low byte first. Joining single bytes works on any host and at odd addresses:
// 50 4B gives 0x4B50.
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) { return U16(p) | (static_cast<uint32_t>(U16(p + 2)) << 16); }
uint64_t U64(const unsigned char* p) { return U32(p) | (static_cast<uint64_t>(U32(p + 4)) << 32); }

// The fields of the ZIP64 extra field that the fixed ones defer to it, in
// the order the format gives them. False when the field is cut short.
bool ReadZip64Field(const unsigned char* extra, size_t size, Entry& entry, bool wideSize, bool wideCompressed,
                    bool wideOffset) {
  // Walks the extra records, each a 2-byte id, a 2-byte length and the data, until the ZIP64 one
  // turns up.
  for (size_t at = 0; at + 4 <= size;) {
    const uint16_t id = U16(extra + at), length = U16(extra + at + 2);
    const unsigned char* field = extra + at + 4;
    if (at + 4 + length > size) break;
    at += 4 + length;
    if (id != kZip64Field) continue;
    size_t used = 0;
    for (auto [wide, value] : {std::pair{wideSize, &entry.size}, std::pair{wideCompressed, &entry.compressedSize},
                               std::pair{wideOffset, &entry.localHeader}}) {
      // A value is present only if its fixed field deferred to it, so positions shift: with size
      // and offset wide but not the compressed size, the offset is at byte 8, not 16.
      if (!wide) continue;
      if (used + 8 > length) return false;
      *value = U64(field + used);
      used += 8;
    }
    return true;
  }
  // Without a ZIP64 record the entry is sound only if no fixed field pointed to one.
  return !wideSize && !wideCompressed && !wideOffset;
}

}  // namespace

std::wstring DecodeName(std::string_view bytes, bool utf8Flag) {
  std::wstring text = Utf8ToWide(bytes);
  // Valid UTF-8 is exactly what comes back unchanged (a bad sequence
  // becomes U+FFFD).
  if (utf8Flag || WideToUtf8(text) == bytes) return text;
  // If GB18030 does not fit either, the text with its U+FFFD marks stands, so decoding always
  // yields some name.
  std::optional<std::wstring> gb = Gb18030ToWide(bytes);
  return gb ? *std::move(gb) : text;
}

// The date is in the high half, the time in the low one. 0x58216000 splits into 0x5821, year 44 +
// 1980 = 2024, month 1, day 1, and 0x6000, 12:00:00. Fields out of range are not refused, since
// mktime carries them over: a zero date comes out as 30 November 1979.
time_t FromDosTime(uint32_t dosDateTime) {
  const uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
  struct tm local {};
  local.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  local.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  local.tm_mday = static_cast<int>(date & 0x1F);
  local.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  local.tm_min = static_cast<int>((time >> 5) & 0x3F);
  // Five bits cannot hold 60 seconds, so the format counts in steps of two.
  local.tm_sec = static_cast<int>((time & 0x1F) * 2);
  // Leaves it to mktime to find out whether daylight saving time applied on that date.
  local.tm_isdst = -1;
  return mktime(&local);
}

// ---- Reading ----

bool Reader::ReadAt(uint64_t offset, void* out, size_t size) const {
  // Written as a subtraction because offset + size could wrap around for values taken from the
  // archive.
  if (offset > fileSize_ || size > fileSize_ - offset) return false;
  auto* bytes = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(fd_.get(), bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // An end of file here means the file shrank after Open measured it. True therefore always
    // means that the whole range was read.
    if (n <= 0) return false;
    bytes += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool Reader::Open(const std::filesystem::path& path) {
  entries_.clear();
  fd_.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd_ || ::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  fileSize_ = static_cast<uint64_t>(st.st_size);
  // Also keeps the subtractions of kEndSize below from wrapping.
  if (fileSize_ < kEndSize) return false;

  // The end record sits in the last 22 bytes plus a comment of up to 64 KiB.
  const uint64_t tailSize = std::min<uint64_t>(fileSize_, kEndSize + 0xFFFF);
  std::vector<unsigned char> tail(tailSize);
  if (!ReadAt(fileSize_ - tailSize, tail.data(), tail.size())) return false;
  // Starts one past the last place where a whole end record fits, as the loop steps back before it
  // looks. A 22-byte file gives 1 and a single probe at 0.
  size_t at = tailSize - kEndSize + 1;
  do {
    --at;
  } while (at > 0 && U32(&tail[at]) != kEndSig);
  if (U32(&tail[at]) != kEndSig) return false;
  const unsigned char* end = &tail[at];
  const uint64_t endPos = fileSize_ - tailSize + at;

  uint64_t count = U16(end + 10), cdSize = U32(end + 12), cdOffset = U32(end + 16);
  uint64_t cdEnd = endPos;  // where the directory ends when nothing precedes the archive
  // Archives split over several disks are refused: both disk numbers must be 0 and this disk must
  // hold all the entries.
  bool oneDisk = U16(end + 4) == 0 && U16(end + 6) == 0 && U16(end + 8) == count;

  // ZIP64: a locator right before the end record points to the wide one.
  unsigned char locator[kLocatorSize];
  if (endPos >= kLocatorSize && ReadAt(endPos - kLocatorSize, locator, sizeof locator) &&
      U32(locator) == kLocator64Sig) {
    if (U32(locator + 4) != 0 || U32(locator + 16) > 1) return false;
    unsigned char wide[kEnd64Size];
    uint64_t widePos = U64(locator + 8);
    // With bytes in front of the archive the stored offset is short of it;
    // the record then sits right before the locator.
    if (!ReadAt(widePos, wide, sizeof wide) || U32(wide) != kEnd64Sig) {
      // This may wrap in a very small file, but the next test then fails before the position is
      // used.
      widePos = endPos - kLocatorSize - kEnd64Size;
      if (endPos < kLocatorSize + kEnd64Size || !ReadAt(widePos, wide, sizeof wide) || U32(wide) != kEnd64Sig)
        return false;
    }
    // The wide record's numbers stand for the narrow ones (which may be
    // 0xFFFF placeholders).
    oneDisk = U32(wide + 16) == 0 && U32(wide + 20) == 0 && U64(wide + 24) == U64(wide + 32);
    count = U64(wide + 32);
    cdSize = U64(wide + 40);
    cdOffset = U64(wide + 48);
    cdEnd = widePos;
  }
  if (!oneDisk) return false;
  if (cdOffset > cdEnd || cdSize > cdEnd - cdOffset) return false;
  // The number of bytes in front of the archive, which the stored offsets leave out. With the
  // directory ending at 1700, a stored offset of 500 and a size of 200, it is 1000, and each
  // stored offset is moved by that much.
  bias_ = cdEnd - cdOffset - cdSize;
  // Each entry takes at least a fixed header; a count beyond that is a lie.
  if (count > cdSize / kCentralSize) return false;

  // The directory was shown above to lie within the file, so a forged size cannot ask for more
  // memory than the file is long.
  std::vector<unsigned char> cd(cdSize);
  if (!ReadAt(cdOffset + bias_, cd.data(), cd.size())) return false;
  entries_.reserve(count);
  size_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // pos never passes the end of cd, as each record is checked in full before pos moves on, so
    // the subtraction cannot wrap.
    if (cd.size() - pos < kCentralSize) return false;
    const unsigned char* h = &cd[pos];
    if (U32(h) != kCentralSig) return false;
    const size_t nameLength = U16(h + 28), extraLength = U16(h + 30), commentLength = U16(h + 32);
    if (cd.size() - pos - kCentralSize < nameLength + extraLength + commentLength) return false;
    Entry e;
    e.versionMadeBy = U16(h + 4);
    e.versionNeeded = U16(h + 6);
    e.flags = U16(h + 8);
    e.method = U16(h + 10);
    e.dosDateTime = (static_cast<uint32_t>(U16(h + 14)) << 16) | U16(h + 12);
    e.crc32 = U32(h + 16);
    e.compressedSize = U32(h + 20);
    e.size = U32(h + 24);
    e.internalAttributes = U16(h + 36);
    e.externalAttributes = U32(h + 38);
    e.localHeader = U32(h + 42);
    const char* name = reinterpret_cast<const char*>(h + kCentralSize);
    e.stored.assign(name, nameLength);
    // All ones in a 32-bit field means that the real value is in the ZIP64 field. The three tests
    // are evaluated before the call overwrites any of the values.
    if (!ReadZip64Field(h + kCentralSize + nameLength, extraLength, e, e.size == 0xFFFFFFFF,
                        e.compressedSize == 0xFFFFFFFF, e.localHeader == 0xFFFFFFFF))
      return false;
    const bool utf8 = (e.flags & (1u << 11)) != 0;
    e.name = DecodeName(e.stored, utf8);
    e.comment = DecodeName(std::string_view(name + nameLength + extraLength, commentLength), utf8);
    entries_.push_back(std::move(e));
    pos += kCentralSize + nameLength + extraLength + commentLength;
  }
  return true;
}

// Passes the entry's bytes to `sink` as they are unpacked, and only the last line can tell whether
// they were right. On false the caller must discard what it received. The views point into buffers
// that the Reader reuses, so they hold only during the call and a sink must not start another Read
// on the same Reader.
bool Reader::Read(const Entry& entry, const std::function<bool(std::string_view)>& sink) {
  // Encrypted entries need a password that no caller can give.
  if (!fd_ || (entry.flags & 1) || (entry.method != 0 && entry.method != Z_DEFLATED)) return false;
  unsigned char local[kLocalSize];
  if (entry.localHeader > UINT64_MAX - bias_ || !ReadAt(entry.localHeader + bias_, local, sizeof local) ||
      U32(local) != kLocalSig)
    return false;
  // Name and extra lengths come from the local header, because its extra field may differ in
  // length from the one in the directory.
  uint64_t at = entry.localHeader + bias_ + kLocalSize + U16(local + 26) + U16(local + 28);
  if (at > fileSize_ || entry.compressedSize > fileSize_ - at) return false;
  if (entry.method == 0 && entry.compressedSize != entry.size) return false;

  in_.resize(static_cast<size_t>(std::min<uint64_t>(kInBlock, std::max<uint64_t>(entry.compressedSize, 1))));
  uint64_t left = entry.compressedSize, written = 0;
  const ZlibLibrary* zlib = Zlib();
  if (!zlib) return false;
  uLong crc = zlib->crc32(0, nullptr, 0);
  auto deliver = [&](const char* data, size_t size) {
    // Checked before the sink sees the block, so a stream that unpacks to more than its declared
    // size is cut off there.
    if (size > entry.size - written) return false;
    written += size;
    crc = zlib->crc32_z(crc, reinterpret_cast<const Bytef*>(data), size);
    return sink(std::string_view(data, size));
  };

  if (entry.method == 0) {
    while (left > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, in_.size()));
      if (!ReadAt(at, in_.data(), n) || !deliver(in_.data(), n)) return false;
      at += n;
      left -= n;
    }
  } else {
    z_stream z{};
    if (zlib->inflateInit2_(&z, -MAX_WBITS, ZLIB_VERSION, static_cast<int>(sizeof z)) != Z_OK) return false;
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, zlib->inflateEnd);
    // At least one byte even for an empty entry, since inflate makes no progress without output
    // space.
    out_.resize(static_cast<size_t>(std::min<uint64_t>(kOutBlock, std::max<uint64_t>(entry.size, 1))));
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      if (z.avail_in == 0) {
        if (left == 0) return false;  // the data end before the stream does
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, in_.size()));
        if (!ReadAt(at, in_.data(), n)) return false;
        at += n;
        left -= n;
        z.next_in = reinterpret_cast<Bytef*>(in_.data());
        z.avail_in = static_cast<uInt>(n);
      }
      z.next_out = reinterpret_cast<Bytef*>(out_.data());
      z.avail_out = static_cast<uInt>(out_.size());
      status = zlib->inflate(&z, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END) return false;
      const size_t produced = out_.size() - z.avail_out;
      if (produced > 0 && !deliver(out_.data(), produced)) return false;
    }
  }
  return written == entry.size && static_cast<uint32_t>(crc) == entry.crc32;
}

bool WithinLimits(const std::vector<Entry>& entries) {
  if (entries.size() > kMaxEntries) {
    DebugOutput(L"Zip: the archive has more entries than allowed; nothing is unpacked");
    return false;
  }
  uint64_t total = 0;
  for (const Entry& e : entries) {
    // total never exceeds kMaxBytes, so the difference cannot wrap, whereas total + e.size could
    // with a forged 64-bit size.
    if (e.size > kMaxBytes - total) {
      DebugOutput(L"Zip: the archive unpacks to more bytes than allowed; nothing is unpacked");
      return false;
    }
    total += e.size;
  }
  return true;
}

// ---- Names ----

Place SplitName(std::wstring_view name, std::vector<std::string>& parts) {
  parts.clear();
  if (name.empty()) return Place::kRefused;
  const bool folder = name.back() == L'/' || name.back() == L'\\';
  // A name turned down here is refused unless it stands for the target itself: "./" gives kTarget,
  // while "." lacks the closing slash and "/" begins with one, so both are refused.
  if (!IsRelativeBelow(name)) {
    // What is left when the empty and "." parts go: nothing at all means
    // the target folder itself, which only a folder entry may name.
    bool onlyDots = true;
    size_t start = 0;
    while (start <= name.size() && onlyDots) {
      size_t stop = name.find_first_of(L"/\\", start);
      if (stop == std::wstring_view::npos) stop = name.size();
      const std::wstring_view part = name.substr(start, stop - start);
      onlyDots = part.empty() || part == L".";
      start = stop + 1;
    }
    return folder && onlyDots && name.front() != L'/' && name.front() != L'\\' ? Place::kTarget : Place::kRefused;
  }
  size_t start = 0;
  // Both slashes separate parts. Going on while start equals the length takes in the empty part
  // after a closing slash, which is dropped: "a//./b\" gives a and b, and kFolder.
  while (start <= name.size()) {
    size_t stop = name.find_first_of(L"/\\", start);
    if (stop == std::wstring_view::npos) stop = name.size();
    const std::wstring_view part = name.substr(start, stop - start);
    if (!part.empty() && part != L".") parts.push_back(WideToUtf8(part));
    start = stop + 1;
  }
  return folder ? Place::kFolder : Place::kFile;
}

// The first entry to reach a local path owns it. The same stored name may come again, but a
// different one may not: after "a/b", the name "a//b" leads to the same file and is refused.
bool NameClaims::Claim(const std::string& stored, const std::string& local) {
  const auto [it, added] = owners_.emplace(local, stored);
  return added || it->second == stored;
}

}  // namespace zx::zip

// Reading zip archives as other tools write them: ZIP64 sizes, offsets and
// end records, data descriptors, names in UTF-8 or in the code page of
// Chinese Windows. The one reader under every archive the system unpacks
// (projects, print packages, downloaded resources), with one set of name
// rules and limits, so that all of them unpack the same archives alike.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UniqueFd.h"

namespace zx::zip {

// ---- Limits ----

// Bounds of an archive that is unpacked: none of ours comes near them, and
// a crafted one (a few kilobytes that unpack to terabytes, or millions of
// entries) would fill the disk.
inline constexpr uint64_t kMaxEntries = 50000;
inline constexpr uint64_t kMaxBytes = uint64_t(16) << 30;

// ---- Entries ----

struct Entry {
  std::string stored;   // the name's bytes as stored
  std::wstring name;    // decoded (see DecodeName); '\' left as stored
  std::wstring comment;
  uint16_t versionMadeBy = 0;
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t dosDateTime = 0;  // date in the high 16 bits
  uint32_t crc32 = 0;
  uint32_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  uint64_t compressedSize = 0;  // from the ZIP64 field where the archive has one
  uint64_t size = 0;
  uint64_t localHeader = 0;  // offset of the local header in the file
};

// A stored name as text: UTF-8 when the archive says so (flag bit 11) or
// when the bytes are valid UTF-8, else the GB18030 superset of code page
// 936, which Chinese Windows tools write without saying so.
std::wstring DecodeName(std::string_view bytes, bool utf8Flag);

// The stored local time of an entry, or -1 when it is no valid time.
time_t FromDosTime(uint32_t dosDateTime);

// ---- Reading ----

// One archive open for reading. Not thread-safe; separate readers may be
// used on separate threads.
class Reader {
 public:
  // Reads the archive's directory. False when the file cannot be read, is
  // no zip archive, spans several disks or its directory is damaged.
  bool Open(const std::filesystem::path& path);
  const std::vector<Entry>& Entries() const { return entries_; }

  // Hands the entry's bytes, in order, to `sink` (false from it stops).
  // True when every byte came and they match the size and check sum the
  // archive declares; never more bytes than the declared size reach `sink`.
  // False also for encrypted entries and methods other than Store and
  // Deflate.
  bool Read(const Entry& entry, const std::function<bool(std::string_view)>& sink);

 private:
  bool ReadAt(uint64_t offset, void* out, size_t size) const;
  UniqueFd fd_;
  uint64_t fileSize_ = 0;
  uint64_t bias_ = 0;  // bytes in front of the archive (a self-extractor's stub)
  std::vector<Entry> entries_;
  std::vector<char> in_, out_;
};

// Whether the entries stay within kMaxEntries and kMaxBytes by what they
// declare (Read holds each entry to its declaration).
bool WithinLimits(const std::vector<Entry>& entries);

// ---- Names ----

enum class Place {
  kFile,
  kFolder,
  kTarget,   // a folder entry naming the target folder itself ("./"): skipped
  kRefused,  // would leave the target (the platform's path check)
};

// Where an entry's decoded name puts it below the target, with its
// components ('\' read as '/', empty and "." components dropped).
Place SplitName(std::wstring_view name, std::vector<std::string>& parts);

// Within one extraction, entries whose different stored names end in one
// local file (through name decoding, '\', "./" or empty parts) would
// silently overwrite each other: the second is refused. An entry stored
// twice under the very same name is not a collision.
class NameClaims {
 public:
  // False when `local` was claimed before by another stored name.
  bool Claim(const std::string& stored, const std::string& local);

 private:
  std::map<std::string, std::string> owners_;  // local path -> stored name
};

}  // namespace zx::zip

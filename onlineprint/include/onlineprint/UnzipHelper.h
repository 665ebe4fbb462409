// Reading zip archives (downloaded resource packages) through the tree's one
// zip reader (util/ZipReader.h), with its name rules and limits. Entries
// whose names would leave the target folder (absolute, "..") are refused:
// extraction fails there. A file is written under a temporary name and renamed into
// place when complete, so a failed entry never leaves a torn file under its
// name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zx::zip {
class Reader;
class NameClaims;
struct Entry;
}  // namespace zx::zip

struct ZipEntryInfo {
  wchar_t name[260];  // '/' replaced by '\'
  wchar_t comment[255];
  uint32_t versionMadeBy;
  uint32_t versionNeeded;
  uint32_t flags;
  uint32_t compressionMethod;
  uint32_t dosDateTime;  // date in the high 16 bits
  uint32_t crc32;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint32_t internalAttributes;
  uint32_t externalAttributes;
  int isFolder;  // bit 4 of the external attributes
};

// One open archive; one thread at a time.
class CUnzipHelper {
 public:
  CUnzipHelper();
  explicit CUnzipHelper(const wchar_t* path);
  ~CUnzipHelper();
  CUnzipHelper(const CUnzipHelper&) = delete;
  CUnzipHelper& operator=(const CUnzipHelper&) = delete;

  // 1 opened; the default output folder is the full path without extension.
  int Open(const wchar_t* path);
  int Close();
  uint32_t GetEntryCount();
  // First / next entry; with a non-empty extension (no dot, any case) only
  // entries whose name has it after its last dot. 1 found, 0 otherwise.
  int FirstEntry(const wchar_t* extension);
  int NextEntry(const wchar_t* extension);
  int GetEntryInfo(ZipEntryInfo* out);
  // Extracts the current entry under `folder` (null: the default folder);
  // with `junkPaths` only its file name is kept. 1 ok, 0 failure.
  int ExtractCurrent(const wchar_t* folder, int ignored, int junkPaths);
  // Every entry in archive order, stopping at the first failure; 0 without
  // entries, past the reader's limits, and when a file entry would land on
  // the file of an earlier one stored under another name (instead of
  // overwriting it). 1 when all were extracted.
  int ExtractAll(const wchar_t* folder, int junkPaths);

 private:
  bool Matches(const wchar_t* extension);
  const zx::zip::Entry* Current() const;
  std::unique_ptr<zx::zip::Reader> m_zip;  // null when none is open
  size_t m_current = 0;
  std::unique_ptr<zx::zip::NameClaims> m_claims;  // during ExtractAll
  std::wstring m_defaultFolder;
};

/*
 * Walks a ZIP archive with a cursor and unpacks its entries to disk. Open loads the archive and
 * derives the default folder, FirstEntry and NextEntry move m_current, and GetEntryInfo and
 * ExtractCurrent act on the entry it stands on. ExtractAll drives the same cursor, so a walk in
 * progress loses its place.
 */
#include "onlineprint/UnzipHelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "onlineprint/FolderHelpers.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"
#include "util/ZipReader.h"

namespace fs = std::filesystem;

namespace {

// size counts the terminator and must be at least 1, or size - 1 would wrap. A size of 260 copies
// at most 259 characters.
void CopyCut(const std::wstring& text, wchar_t* out, size_t size) {
  const size_t n = std::min(text.size(), size - 1);
  std::wmemcpy(out, text.data(), n);
  out[n] = L'\0';
}

uint32_t Cut32(uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFFFFFF)); }

void SetTimes(const fs::path& file, uint32_t dosDateTime) {
  const time_t when = zx::zip::FromDosTime(dosDateTime);
  if (when == static_cast<time_t>(-1)) return;
  // The last-access time is kept.
  const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

}  // namespace

CUnzipHelper::CUnzipHelper() = default;

CUnzipHelper::CUnzipHelper(const wchar_t* path) { Open(path); }

CUnzipHelper::~CUnzipHelper() { Close(); }

// Null both without an archive and in an empty one, so callers need a single test. The entry
// belongs to the reader and ends with Close.
const zx::zip::Entry* CUnzipHelper::Current() const {
  return m_zip && m_current < m_zip->Entries().size() ? &m_zip->Entries()[m_current] : nullptr;
}

int CUnzipHelper::Open(const wchar_t* path) {
  // The old archive goes first, so a failed Open leaves the helper closed and not on the former
  // file.
  Close();
  if (!path || !*path) return 0;
  std::error_code ec;
  const fs::path full = fs::absolute(zx::ToPath(path), ec);
  if (ec) return 0;
  auto zip = std::make_unique<zx::zip::Reader>();
  if (!zip->Open(full)) return 0;
  m_zip = std::move(zip);
  m_current = 0;
  fs::path folder = full;
  // The archive's path without its extension is the default target: /x/photos.zip gives /x/photos.
  folder.replace_extension();
  m_defaultFolder = zx::FromPath(folder);
  return 1;
}

int CUnzipHelper::Close() {
  if (!m_zip) return 0;
  m_zip.reset();
  m_defaultFolder.clear();
  return 1;
}

uint32_t CUnzipHelper::GetEntryCount() { return m_zip ? static_cast<uint32_t>(m_zip->Entries().size()) : 0; }

// The extension comes without its dot, and no extension matches everything. What follows the last
// dot is compared, so "a.tar.gz" matches "gz" or "GZ" but not "tar.gz".
bool CUnzipHelper::Matches(const wchar_t* extension) {
  if (!extension || !*extension) return true;
  const zx::zip::Entry* entry = Current();
  if (!entry) return false;
  const size_t dot = entry->name.rfind(L'.');
  if (dot == std::wstring::npos) return false;
  return zx::EqualsNoCase(std::wstring_view(entry->name).substr(dot + 1), extension);
}

int CUnzipHelper::FirstEntry(const wchar_t* extension) {
  if (!m_zip || m_zip->Entries().empty()) return 0;
  m_current = 0;
  // NextEntry moves before it tests, so the first entry has to be tested here.
  return Matches(extension) ? 1 : NextEntry(extension);
}

// At the end the last entry stays the current one.
int CUnzipHelper::NextEntry(const wchar_t* extension) {
  if (!m_zip) return 0;
  while (m_current + 1 < m_zip->Entries().size()) {
    ++m_current;
    if (Matches(extension)) return 1;
  }
  return 0;
}

int CUnzipHelper::GetEntryInfo(ZipEntryInfo* out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  const zx::zip::Entry* entry = Current();
  if (!entry) return 0;
  // The backslashes go into a copy, since ExtractCurrent still needs the entry's own name as it
  // was read.
  std::wstring wideName = entry->name;
  for (wchar_t& c : wideName)
    if (c == L'/') c = L'\\';
  CopyCut(wideName, out->name, 260);
  CopyCut(entry->comment, out->comment, 255);
  out->versionMadeBy = entry->versionMadeBy;
  out->versionNeeded = entry->versionNeeded;
  out->flags = entry->flags;
  out->compressionMethod = entry->method;
  out->dosDateTime = entry->dosDateTime;
  out->crc32 = entry->crc32;
  // Sizes of 4 GiB and more (ZIP64) show as the largest 32-bit value.
  out->compressedSize = Cut32(entry->compressedSize);
  out->uncompressedSize = Cut32(entry->size);
  out->internalAttributes = entry->internalAttributes;
  out->externalAttributes = entry->externalAttributes;
  // 16 is the DOS directory attribute.
  out->isFolder = (entry->externalAttributes & 16) ? 1 : 0;
  return 1;
}

// A null folder means the default one from Open. A result of 1 does not prove that a file was
// written: an entry for the target folder itself, or a folder entry with junkPaths, succeeds
// without adding anything. The second argument is ignored.
int CUnzipHelper::ExtractCurrent(const wchar_t* folder, int, int junkPaths) {
  const zx::zip::Entry* entry = Current();
  if (!entry) return 0;
  const std::wstring target = folder ? std::wstring(folder) : m_defaultFolder;
  if (!CreateFolderTree(target.c_str())) return 0;
  const std::wstring base = zx::PathFromStored(target);

  // The archive's name rules: "./" names the folder itself and is skipped;
  // a name that would leave the folder is refused, and so is one that a
  // link planted among the folders would carry elsewhere.
  std::vector<std::string> parts;
  const zx::zip::Place place = zx::zip::SplitName(entry->name, parts);
  if (place == zx::zip::Place::kRefused) return 0;
  if (place == zx::zip::Place::kTarget) return 1;
  std::optional<std::wstring> joined = zx::JoinBelow(base, entry->name);
  if (!joined) return 0;
  const bool isFolder = (entry->externalAttributes & 16) || place == zx::zip::Place::kFolder;

  if (isFolder) {
    if (junkPaths) return 1;  // nothing of a folder entry is kept
    return CreateFolderTree(joined->c_str());
  }
  // Cut to the last part and joined again: "a/b/c.txt" lands directly in the base folder as c.txt.
  if (junkPaths) joined = zx::JoinBelow(base, std::wstring_view(*joined).substr(joined->rfind(L'/') + 1));
  if (!joined) return 0;
  // Must follow the shortening above, because with junkPaths x/a.txt and y/a.txt aim at one file
  // and the second is refused. Claims exist just while ExtractAll runs, so a lone ExtractCurrent
  // may replace an existing file.
  if (m_claims && !m_claims->Claim(entry->stored, zx::WideToUtf8(*joined))) return 0;
  if (!CreateParentFolder(joined->c_str())) return 0;
  const fs::path out = zx::ToPath(*joined);

  // Written under a temporary name beside it and renamed into place whole.
  std::string leaf = ".";  // built in steps: GCC 12 warns falsely on "." + string
  leaf += out.filename().string();
  leaf += ".XXXXXX";
  // The temporary file sits in the target's own folder, which keeps the rename within one file
  // system.
  std::string tempName = (out.parent_path() / leaf).string();
  const int rawFd = ::mkstemp(tempName.data());
  if (rawFd < 0) return 0;
  zx::UniqueFd fd(rawFd);
  const fs::path temp = tempName;

  // The reader checks the size and the check sum at the end.
  bool ok = m_zip->Read(*entry, [&](std::string_view bytes) { return zx::WriteAll(fd.get(), bytes) == 0; });
  const bool readOnly = (entry->externalAttributes & 1) != 0;
  // mkstemp creates the file with mode 0600. The final rights are set before the rename, so the
  // file does not appear under its real name with the wrong ones. Attribute 1 is the DOS read-only
  // bit.
  if (ok) ok = ::fchmod(fd.get(), readOnly ? 0444 : 0644) == 0;
  fd.Reset();
  if (ok) ok = zx::Files().Rename(temp, out) == 0;
  if (!ok) {
    zx::Files().Remove(temp);
    return 0;
  }
  // Set last, since writing the bytes would move the modification time again.
  SetTimes(out, entry->dosDateTime);
  return 1;
}

int CUnzipHelper::ExtractAll(const wchar_t* folder, int junkPaths) {
  if (!m_zip || !folder) return 0;
  if (!CreateFolderTree(folder)) return 0;
  // An archive without entries counts as a failure, though the target folder has been created by
  // then.
  if (GetEntryCount() == 0 || !FirstEntry(nullptr)) return 0;
  // Tested over all entries before the first one is unpacked.
  if (!zx::zip::WithinLimits(m_zip->Entries())) return 0;
  // Within this extraction no two stored names may end in one file.
  m_claims = std::make_unique<zx::zip::NameClaims>();
  int result = 1;
  do {
    if (!ExtractCurrent(folder, 0, junkPaths)) {
      // The first failure ends the run; entries unpacked before it stay on disk.
      result = 0;
      break;
    }
  } while (NextEntry(nullptr));
  m_claims.reset();
  return result;
}

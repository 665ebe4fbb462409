#include "onlineprint/UnzipHelper.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace fs = std::filesystem;

namespace {

constexpr size_t kPiece = 2048;

unzFile Zip(void* p) { return static_cast<unzFile>(p); }

void CopyCut(const std::wstring& text, wchar_t* out, size_t size) {
  const size_t n = std::min(text.size(), size - 1);
  std::wmemcpy(out, text.data(), n);
  out[n] = L'\0';
}

// The entry's name as stored (UTF-8 on this build, as the ANSI code page is).
bool CurrentName(unzFile zip, unz_file_info& info, std::string& name) {
  char buffer[1024];
  if (unzGetCurrentFileInfo(zip, &info, buffer, sizeof buffer, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  name = buffer;
  return true;
}

void SetTimes(const fs::path& file, uint32_t dosDateTime) {
  struct tm local {};
  const uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
  local.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  local.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  local.tm_mday = static_cast<int>(date & 0x1F);
  local.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  local.tm_min = static_cast<int>((time >> 5) & 0x3F);
  local.tm_sec = static_cast<int>((time & 0x1F) * 2);
  local.tm_isdst = -1;
  const time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1)) return;
  // The last-access time is kept.
  const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

}  // namespace

int CUnzipHelper::Open(const wchar_t* path) {
  Close();
  if (!path || !*path) return 0;
  std::error_code ec;
  const fs::path full = fs::absolute(zx::ToPath(path), ec);
  if (ec) return 0;
  unzFile zip = unzOpen(full.c_str());
  if (!zip) return 0;
  m_zip = zip;
  fs::path folder = full;
  folder.replace_extension();
  m_defaultFolder = zx::FromPath(folder);
  return 1;
}

int CUnzipHelper::Close() {
  if (!m_zip) return 0;
  unzCloseCurrentFile(Zip(m_zip));
  const int r = unzClose(Zip(m_zip));
  m_zip = nullptr;
  m_defaultFolder.clear();
  return r == UNZ_OK ? 1 : 0;
}

uint32_t CUnzipHelper::GetEntryCount() {
  if (!m_zip) return 0;
  unz_global_info info{};
  if (unzGetGlobalInfo(Zip(m_zip), &info) != UNZ_OK) return 0;
  return static_cast<uint32_t>(info.number_entry);
}

bool CUnzipHelper::Matches(const wchar_t* extension) {
  if (!extension || !*extension) return true;
  unz_file_info info{};
  std::string name;
  if (!CurrentName(Zip(m_zip), info, name)) return false;
  const std::wstring wide = zx::AnsiToWide(name);
  const size_t dot = wide.rfind(L'.');
  if (dot == std::wstring::npos) return false;
  return zx::EqualsNoCase(std::wstring_view(wide).substr(dot + 1), extension);
}

int CUnzipHelper::FirstEntry(const wchar_t* extension) {
  if (!m_zip || unzGoToFirstFile(Zip(m_zip)) != UNZ_OK) return 0;
  do {
    if (Matches(extension)) return 1;
  } while (unzGoToNextFile(Zip(m_zip)) == UNZ_OK);
  return 0;
}

int CUnzipHelper::NextEntry(const wchar_t* extension) {
  if (!m_zip) return 0;
  while (unzGoToNextFile(Zip(m_zip)) == UNZ_OK)
    if (Matches(extension)) return 1;
  return 0;
}

int CUnzipHelper::GetEntryInfo(ZipEntryInfo* out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  if (!m_zip) return 0;
  unz_file_info info{};
  char name[1024], comment[1024];
  if (unzGetCurrentFileInfo(Zip(m_zip), &info, name, sizeof name, nullptr, 0, comment, sizeof comment) != UNZ_OK)
    return 0;
  std::wstring wideName = zx::AnsiToWide(name);
  for (wchar_t& c : wideName)
    if (c == L'/') c = L'\\';
  CopyCut(wideName, out->name, 260);
  CopyCut(zx::AnsiToWide(comment), out->comment, 255);
  out->versionMadeBy = static_cast<uint32_t>(info.version);
  out->versionNeeded = static_cast<uint32_t>(info.version_needed);
  out->flags = static_cast<uint32_t>(info.flag);
  out->compressionMethod = static_cast<uint32_t>(info.compression_method);
  out->dosDateTime = static_cast<uint32_t>(info.dosDate);
  out->crc32 = static_cast<uint32_t>(info.crc);
  out->compressedSize = static_cast<uint32_t>(info.compressed_size);
  out->uncompressedSize = static_cast<uint32_t>(info.uncompressed_size);
  out->internalAttributes = static_cast<uint32_t>(info.internal_fa);
  out->externalAttributes = static_cast<uint32_t>(info.external_fa);
  out->isFolder = (info.external_fa & 16) ? 1 : 0;
  return 1;
}

int CUnzipHelper::ExtractCurrent(const wchar_t* folder, int, int junkPaths) {
  if (!m_zip) return 0;
  const std::wstring target = folder ? std::wstring(folder) : m_defaultFolder;
  if (!CreateFolderTree(target.c_str())) return 0;
  const std::wstring base = zx::PathFromStored(target);

  unz_file_info info{};
  std::string stored;
  if (!CurrentName(Zip(m_zip), info, stored)) return 0;
  // A name that would leave the folder is refused, and so is one that a link
  // planted among the folders would carry elsewhere.
  std::optional<std::wstring> joined = zx::JoinBelow(base, zx::AnsiToWide(stored));
  if (!joined) return 0;
  const bool isFolder = (info.external_fa & 16) || stored.back() == '/' || stored.back() == '\\';

  if (isFolder) {
    if (junkPaths) return 1;  // nothing of a folder entry is kept
    return CreateFolderTree(joined->c_str());
  }
  if (junkPaths) joined = zx::JoinBelow(base, std::wstring_view(*joined).substr(joined->rfind(L'/') + 1));
  if (!joined || !CreateParentFolder(joined->c_str())) return 0;
  const fs::path out = zx::ToPath(*joined);

  // Written under a temporary name beside it and renamed into place whole.
  std::string leaf = ".";  // built in steps: GCC 12 warns falsely on "." + string
  leaf += out.filename().string();
  leaf += ".XXXXXX";
  std::string tempName = (out.parent_path() / leaf).string();
  const int rawFd = ::mkstemp(tempName.data());
  if (rawFd < 0) return 0;
  zx::UniqueFd fd(rawFd);
  const fs::path temp = tempName;

  bool ok = unzOpenCurrentFile(Zip(m_zip)) == UNZ_OK;
  if (ok) {
    char piece[kPiece];
    for (;;) {
      const int n = unzReadCurrentFile(Zip(m_zip), piece, sizeof piece);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      if (zx::WriteAll(fd.get(), std::string_view(piece, static_cast<size_t>(n))) != 0) {
        ok = false;
        break;
      }
    }
    // A CRC mismatch shows here.
    if (unzCloseCurrentFile(Zip(m_zip)) != UNZ_OK) ok = false;
  }
  const bool readOnly = (info.external_fa & 1) != 0;
  if (ok) ok = ::fchmod(fd.get(), readOnly ? 0444 : 0644) == 0;
  fd.Reset();
  if (ok) ok = zx::Files().Rename(temp, out) == 0;
  if (!ok) {
    zx::Files().Remove(temp);
    return 0;
  }
  SetTimes(out, static_cast<uint32_t>(info.dosDate));
  return 1;
}

int CUnzipHelper::ExtractAll(const wchar_t* folder, int junkPaths) {
  if (!m_zip || !folder) return 0;
  if (!CreateFolderTree(folder)) return 0;
  if (GetEntryCount() == 0 || !FirstEntry(nullptr)) return 0;
  do {
    if (!ExtractCurrent(folder, 0, junkPaths)) return 0;
  } while (NextEntry(nullptr));
  return 1;
}

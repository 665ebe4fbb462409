/*
 * Stores and fetches typed values in ini files, with numbers kept as text and all file access left
 * to the zx profile functions. The class methods work on the path last given to SetFile, while the
 * C functions take a path per call or use one fixed settings file whose path CPzPath builds. No
 * file content is held here between calls. Writers return 1 on success and 0 on failure.
 */
#include "util/IniFileReadWrite.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "platform/Folders.h"
#include "platform/Profile.h"
#include "util/PzPath.h"

namespace {

std::filesystem::path FileOf(const wchar_t* file) { return zx::ToPath(file ? file : L""); }

// Fixed notation with six decimals, so 2.5 becomes "2.500000". The largest double needs 309 digits
// before the point, which still fits the 400 characters. A failed conversion gives an empty text.
std::wstring FormatDouble(double value) {
  wchar_t text[400];
  const int n = std::swprintf(text, std::size(text), L"%f", value);
  return n < 0 ? std::wstring() : std::wstring(text, static_cast<size_t>(n));
}

// The first `limit` characters of the value (empty when absent).
std::wstring ReadLimited(const std::filesystem::path& file, const wchar_t* section, const wchar_t* key,
                         size_t limit) {
  // One extra character leaves room for the terminator, which the resize then drops.
  std::wstring buffer(limit + 1, L'\0');
  const size_t n = zx::GetProfileString(file, section, key, L"", buffer.data(), buffer.size());
  buffer.resize(n);
  return buffer;
}

// Text after the digits is ignored and text without leading digits gives 0: "12px" reads as 12.
// Values outside int are clamped, so "3000000000" gives 2147483647.
int LeadingInt(const std::wstring& text) {
  const long long v = std::wcstoll(text.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

std::filesystem::path HostSettingsFile() {
  std::wstring path = L"Craftory.ini";
  CPzPath::BuildExePath(path);
  return zx::ToPath(path);
}

}  // namespace

void CIniFileReadWrite::SetFile(const wchar_t* path) { m_file = path ? path : L""; }

int CIniFileReadWrite::ReadInt(const wchar_t* section, const wchar_t* key, int deflt) {
  return zx::GetProfileInt(FileOf(m_file.c_str()), section, key, deflt);
}

double CIniFileReadWrite::ReadDouble(const wchar_t* section, const wchar_t* key, double deflt) {
  const std::wstring text = ReadLimited(FileOf(m_file.c_str()), section, key, 31);
  // The default covers only an absent or empty value; text that is no number gives 0.
  return text.empty() ? deflt : std::wcstod(text.c_str(), nullptr);
}

int32_t CIniFileReadWrite::ReadString(const wchar_t* section, const wchar_t* key, const wchar_t* deflt,
                                      wchar_t* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  return static_cast<int32_t>(
      zx::GetProfileString(FileOf(m_file.c_str()), section, key, deflt, buffer, static_cast<size_t>(size)));
}

int CIniFileReadWrite::WriteInt(const wchar_t* section, const wchar_t* key, int value) {
  return WriteString(section, key, std::to_wstring(value).c_str());
}

int CIniFileReadWrite::WriteDouble(const wchar_t* section, const wchar_t* key, double value) {
  return WriteString(section, key, FormatDouble(value).c_str());
}

int CIniFileReadWrite::WriteString(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  // The access choice is made here alone; WriteInt and WriteDouble get it by passing through this
  // method.
  const zx::Access access = m_private ? zx::Access::Private : zx::Access::Keep;
  return zx::WriteProfileString(FileOf(m_file.c_str()), section, key, value, access) ? 1 : 0;
}

extern "C" {

int WritePrivateProfileInt(const wchar_t* section, const wchar_t* key, int value, const wchar_t* file) {
  return zx::WriteProfileString(FileOf(file), section, key, std::to_wstring(value).c_str()) ? 1 : 0;
}

int WritePrivateProfileDouble(const wchar_t* section, const wchar_t* key, double value, const wchar_t* file) {
  // Magnitudes above 100000 are refused before the file is touched; 100000 itself is written. The
  // longest finite result, "-100000.000000", has 14 characters, well within the 31 that
  // GetPrivateProfileDouble reads.
  if (std::fabs(value) > 100000) return 0;
  return zx::WriteProfileString(FileOf(file), section, key, FormatDouble(value).c_str()) ? 1 : 0;
}

// Without a default parameter, an absent key cannot be told from a stored 0.
double GetPrivateProfileDouble(const wchar_t* section, const wchar_t* key, const wchar_t* file) {
  return std::wcstod(ReadLimited(FileOf(file), section, key, 31).c_str(), nullptr);
}

uint32_t GetAppPrivateProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* deflt,
                                    wchar_t* buffer, uint32_t size) {
  if (!buffer || !size) return 0;
  return static_cast<uint32_t>(zx::GetProfileString(HostSettingsFile(), section, key, deflt, buffer, size));
}

int GetAppPrivateProfileInt(const wchar_t* section, const wchar_t* key, int deflt) {
  // Read as text first, so that an empty value can be told from 0 and gets the default.
  const std::wstring text = ReadLimited(HostSettingsFile(), section, key, 63);
  return text.empty() ? deflt : LeadingInt(text);
}

}  // extern "C"

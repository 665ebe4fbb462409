// The installed-product inventory (registry and "InfoList.xml" files) and the
// small helpers the rest of the plug-in shares: versions and ranges, folder
// trees, the work folder and the server settings.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace renovar {

struct InstalledProduct {
  std::wstring id, name, version, language, folder, askNetId, storeId;
};

class CInstalledProductList {
 public:
  void Scan();
  void ScanRegistry();
  void AddModules();
  bool FindVersions(const std::wstring& id, std::vector<std::pair<std::wstring, std::wstring>>& out) const;
  // Null when no record matches.
  const std::wstring* FindAskNetIdByFolder(const std::wstring& folder) const;
  const std::wstring* FolderOf(const std::wstring& id) const;
  const std::wstring* LanguageOf(const std::wstring& id) const;
  const std::vector<InstalledProduct>& records() const { return m_records; }

 private:
  void AddByFolder(const std::wstring& name, const std::wstring& folder, const std::wstring& token);
  std::vector<InstalledProduct> m_records;
};

// Reads "InfoList.xml" of a product folder.
class CInfoListDoc {
 public:
  int Open(const std::wstring& path);
  std::vector<InstalledProduct> ReadModules() const;

 private:
  std::wstring m_path;
  std::vector<InstalledProduct> m_modules;
};

int FindInstalledBuild(const std::wstring& productName, std::wstring& folder, std::wstring& version);
int FindAskNetId(const std::wstring& productName, const std::wstring& folder, std::wstring& out);

// Blanks dropped, commas turned into dots ("4, 0, 1, 25" -> "4.0.1.25").
void NormaliseVersionText(std::wstring& text);
// The FileVersion text a binary carries in its version note; 0 without one.
int GetFileVersionText(const std::wstring& path, std::wstring& out);
int CompareVersions(const std::wstring& a, const std::wstring& b);
int IsVersionInRange(const wchar_t* version, const wchar_t* range);
// Deletes the tree without following symbolic links; entries beginning with
// "." stay, and so does the folder then.
void DeleteFolderTree(const std::wstring& folder);
int GetWorkFolder(std::wstring& out);
int GetServerSettings(std::wstring& site, std::wstring& infoUrl);

// 1 (verified HTTPS) unless the machine's setting "AllowPlainHttp" is 1.
int32_t UseSecureTransport();

// A path written with "\" as the separator, in the form the file system takes.
std::wstring LongPathForm(const std::wstring& path);
// True when the address is http(s) on exactly the host of `site` ("host" or
// "host:port"), without regard to case.
bool IsAddressOnSite(const std::wstring& address, const std::wstring& site);
// Joins with "/" and the system's separators.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

}  // namespace renovar

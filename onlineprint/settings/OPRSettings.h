// The environment of every print-service operation: the caller's
// application, language and store, the folders of per-user and shared files,
// the client information sent with requests and the table of the print
// service's web addresses. Init runs before the manager's threads; the
// address table and the store ids are read and changed from several threads
// (the host's, the update thread's hosts answer) under their own lock.
#pragma once

#include <array>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/ComObject.h"
#include "onlineprint/ComponentIds.h"
#include "onlineprint/OPRSettings.h"
#include "platform/xml/XmlHelper.h"

// Entries of the address table (GetSite, GetUrl).
enum EUrlEntry : unsigned {
  eUrlCatalogVersion = 1,
  eUrlCatalog = 2,
  eUrlHosts = 3,
  eUrlCheckout = 4,
  eUrlComplete = 5,
  eUrlOrderStatus = 6,
  eUrlDelete = 7,
  eUrlUpload = 8,
  eUrlWebBilling = 9,
  eUrlWebBillingCN = 10,
  eUrlFileSize = 11,
  eUrlTrack = 12,
  eUrlAccountInfo = 13,
  eUrlAccountPrice = 14,
  eUrlOrderTrack = 15,
  eUrlCancelOrder = 16,
  eUrlRepay = 17,
};
inline constexpr unsigned kUrlCount = 17;

// The settings section of "ZirarOrire.set" and of the URL file.
inline constexpr const wchar_t* kSettingsSection = L"ZozezevUzozu";
// Every site's default: the print service's order host.
inline constexpr const wchar_t* kDefaultOrderHost = L"order.zentrix.com";

// Field limits in characters, terminator excluded.
inline constexpr size_t kMaxSite = 31;
inline constexpr size_t kMaxPath = 511;
inline constexpr size_t kMaxReadPath = 223;  // paths as read from the settings files
inline constexpr size_t kMaxStoreId = 259;
inline constexpr size_t kMaxLanguage = 15;

class COPRSettings final : public TComObject<COPRSettings, IOPRSettings, IID_IOPRSettings> {
 public:
  int32_t Init(const wchar_t* appFolder, const wchar_t* subFolder, const wchar_t* gmid,
               const wchar_t* softwareTitle, const wchar_t* buildVersion, const wchar_t* language,
               const wchar_t* storeId) override;

  // Site / path of entry n (1 to 17); empty for any other n. Copies, since
  // a hosts answer may change the table at any time.
  std::wstring GetSite(unsigned n) const;
  std::wstring GetUrl(unsigned n) const;
  // The root element of the client information (owned by this object);
  // empty before the first Init.
  CXmlNode GetClientInfo() const;
  void SetReqCurrency(const wchar_t* currency);
  // Folder of module `modulename` + the ui folder + "/" / + the plug-in file,
  // into 260 characters: 0 ok, 1 when out is null or the module is not loaded.
  int GetPluginFolder(wchar_t* out) const;
  int GetPluginPath(wchar_t* out) const;
  // Folder of module `modulename` (no separator at the end); empty when
  // that module is not loaded.
  std::wstring ModuleFolder() const { return ModuleFolderOf(); }

  void LoadUrls(const std::filesystem::path& file);
  void SaveUrls();
  // The hosts answer. Texts longer than the field are refused (entry unchanged).
  void SetWebHost(const wchar_t* host);
  void SetUploadHost(const wchar_t* host);
  // Entries 1, 2, 6, 7, 9, 10, 8, 5, 11 become dir + the path that Init,
  // LoadUrls or a path setter left; calling it again does not stack dirs.
  void SetWebDir(const wchar_t* dir);
  void SetCatalogVersionUrl(const wchar_t* path) { SetPath(eUrlCatalogVersion, path); }
  void SetCatalogUrl(const wchar_t* path) { SetPath(eUrlCatalog, path); }
  void SetOrderStatusUrl(const wchar_t* path) { SetPath(eUrlOrderStatus, path); }
  void SetDeleteUrl(const wchar_t* path) { SetPath(eUrlDelete, path); }
  void SetWebBillingUrl(const wchar_t* path) { SetPath(eUrlWebBilling, path); }
  void SetWebBillingCnUrl(const wchar_t* path) { SetPath(eUrlWebBillingCN, path); }
  void SetCatalogStore(const wchar_t* storeId);
  void SetMergeStore(const wchar_t* storeId);
  std::wstring CatalogStore() const;
  std::wstring MergeStore() const;

  // Name builders: 1 and the full name in `out` (260 characters); 0 and
  // nothing written when the data folder or language (or, for catalogues,
  // the store id used) is empty, or the name would not fit.
  int ResVersionFileName(wchar_t* out) const;
  int NewResVersionFileName(wchar_t* out) const;
  int CatalogFileName(wchar_t* out) const;
  int CatalogStoreFileName(wchar_t* out) const;
  int MergeStoreFileName(wchar_t* out) const;
  int NewCatalogFileName(wchar_t* out) const;
  int NewCatalogStoreFileName(wchar_t* out) const;
  int NewMergeStoreFileName(wchar_t* out) const;
  // The catalogue file and new catalogue file of the given store id, for a
  // caller that read the store ids once.
  int StoreCatalogFileName(const std::wstring& store, wchar_t* out) const;
  int NewStoreCatalogFileName(const std::wstring& store, wchar_t* out) const;
  int UrlFileName(wchar_t* out) const;

  // The installation settings file: "ZirarOrire.set" in the library's folder.
  static std::filesystem::path SettingsFile();
  // Tests: the folder taken for the library's own (empty: the real one).
  static void SetLibraryFolderForTests(const std::filesystem::path& folder);

  int32_t m_port = 0;
  std::wstring m_userFolder;
  std::wstring m_dataFolder;
  std::wstring m_resFolder;
  std::wstring m_language;
  std::wstring m_storeId;
  std::wstring m_pluginFile;
  std::wstring m_uiFolder;
  std::wstring m_moduleName;
  std::wstring m_opHistory;
  std::wstring m_opHistoryStart;
  std::wstring m_resFileList;
  std::wstring m_resAppId;
  std::wstring m_commFileList;

 private:
  friend class TComObject<COPRSettings, IOPRSettings, IID_IOPRSettings>;
  ~COPRSettings();

  struct Entry {
    std::wstring site;
    std::wstring base;  // the path as read or set, before any web dir
    std::wstring path;  // what GetUrl hands out
  };
  void SetPath(unsigned n, const wchar_t* path);
  void ReadInitEntries(const std::filesystem::path& file);
  void BuildClientInfo(const wchar_t* gmid, const wchar_t* title, const wchar_t* build, const wchar_t* language,
                       const wchar_t* storeId);
  int CatalogName(const std::wstring& store, const wchar_t* suffix, wchar_t* out) const;
  int ResVersionName(const wchar_t* suffix, wchar_t* out) const;
  std::wstring ModuleFolderOf() const;

  mutable std::mutex m_tableLock;  // m_urls and the two store ids
  std::array<Entry, kUrlCount + 1> m_urls;  // [0] unused
  std::wstring m_catalogStoreId;
  std::wstring m_mergeStoreId;
  xmlDoc* m_clientInfo = nullptr;
};

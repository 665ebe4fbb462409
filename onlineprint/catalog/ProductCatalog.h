// The product catalogue of one store in memory, read from catalogue files,
// with its style resources and their picture downloads.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "catalog/CatalogEntities.h"
#include "platform/xml/XmlHelper.h"

class COPRSettings;

// One style resource: its newest version and the local file of each picture.
struct StyleResource {
  int32_t flag = 0;  // 1: added or renewed, pictures wait for the update pass
  uint32_t version = 0;
  uint32_t catalogId = 0;
  std::wstring code;  // a plain name: the reader drops a record whose code is not
  std::wstring resFolder;
  std::vector<std::wstring> smallAddresses, addresses, smallFiles, files;

  // Resource folder + "/" + catalogue id + code; one local file per address,
  // named after the address's last part (addresses whose last part is not a
  // plain name are dropped).
  void BuildLocalPaths();
};

class CProductCatalog final : public TComObject<CProductCatalog, IProductCatalog, IID_IProductCatalog> {
 public:
  CProductCatalog();

  int32_t GetVendors(IObjectList** out) override { return HandOutList(m_vendors, out); }
  int32_t GetCategories(IObjectList** out) override { return HandOutList(m_categories, out); }
  int32_t GetRetailerSetting(IRetailerSetting** out) override;
  int32_t GetCategoryByCode(const wchar_t* code, IProductCategory** out) override;
  int32_t GetProductByID(int32_t id, IProduct** out) override;
  int32_t GetVendorByID(int32_t id, IVendor** out) override;
  int32_t GetProductResourceFolder(int32_t productId, wchar_t* buffer, unsigned* length) override;
  int32_t GetCoverByID(const wchar_t* id, ICover** out) override;
  int32_t GetResourceDescByID(const wchar_t* id, IResourceDesc** out) override;
  int32_t GetRetailerLogoFile(wchar_t* buffer, unsigned* length) override;
  int32_t GetLogoPageFiles(wchar_t* thumbBuffer, unsigned* thumbLength, wchar_t* pageBuffer, unsigned* pageLength,
                           wchar_t* unionBuffer, unsigned* unionLength) override;
  int32_t GetSpecialProducts(IObjectList** out) override { return HandOutList(m_specialProducts, out); }
  int32_t GetRetailerCode(wchar_t* buffer, unsigned* length) override;
  int32_t GetTagCatalogs(IObjectList** out) override { return HandOutList(m_tagCatalogs, out); }
  int32_t Reload(const wchar_t* path) override;
  int32_t Reserved() override { return 0; }
  int32_t GetSpareList(IObjectList** out) override { return HandOutList(m_spareList, out); }
  int32_t GetSpecialProductByID(int32_t productId, IContentItem** out) override;

  // ---- Inside the library ----
  void SetSettings(COPRSettings* settings) { m_settings = settings; }
  // Set once, before the catalogue is used.
  void SetOwner(CatalogOwnerLink owner) { m_owner = std::move(owner); }

  // 1 when the file was read completely (updateMode 0 load, 1 update).
  int ReadFile(const wchar_t* path, int updateMode, std::vector<int32_t>& ids);
  // 0 read completely, 1 otherwise.
  int MergeUpdate(const wchar_t* path);
  int MergeStore(const wchar_t* path);
  int MarkRemoved(const std::vector<int32_t>& ids);
  // 0 when the file is a catalogue file.
  static int CheckCatalogFile(const wchar_t* path);
  // 0 and setting/retailercode into `out` (260 characters); 1 otherwise.
  static int ReadRetailerCode(const wchar_t* path, wchar_t* out);
  static int32_t ReadFirstVendorId(const wchar_t* path);
  int FindCategory(int32_t id, CProductCategory** out);
  int FindTagCatalog(const wchar_t* code, CTagCatalog** out);

  // Style resources and their pictures.
  int AddStyleResource(std::shared_ptr<StyleResource> record);
  int32_t GetStyleSmallPictures(const wchar_t* code, unsigned catalogId, wchar_t* buffer, unsigned* length);
  int32_t GetStylePictures(const wchar_t* code, unsigned catalogId, wchar_t* buffer, unsigned* length);
  int32_t SetDownloadCallback(CatalogDownloadCallback callback, int32_t user);
  void StartDownloadThread();
  void DownloadMissingPictures() { DownloadPass(false); }
  void DownloadStyleResources() { DownloadPass(true); }
  // Set by the manager's stop: passes end before their next picture.
  void SetStop() { m_stop = 1; }
  // A new start of the manager lets passes run again.
  void ClearStop() { m_stop = 0; }
  // Waits for the download thread to end.
  void JoinDownloadThread();
  size_t StyleResourceCount();
  std::shared_ptr<StyleResource> StyleResourceAt(size_t i);

 private:
  friend class TComObject<CProductCatalog, IProductCatalog, IID_IProductCatalog>;
  friend class CCatalogReader;
  ~CProductCatalog();
  int32_t StylePictures(const wchar_t* code, unsigned catalogId, bool small, wchar_t* buffer, unsigned* length);
  void DownloadPass(bool onlyFlagged);
  int ClearAll();

  CObjectList* m_vendors;
  CObjectList* m_spareList;
  CObjectList* m_categories;
  CRetailerSetting* m_retailer;
  CObjectList* m_covers;
  CObjectList* m_resourceDescs;
  CObjectList* m_specialProducts;
  CObjectList* m_tagCatalogs;
  COPRSettings* m_settings = nullptr;
  // Readings, merges, lookups and getters: a merge runs on the manager's
  // update thread while the host reads. Recursive: readers use the lookups.
  std::recursive_mutex m_lock;
  CatalogOwnerLink m_owner;
  std::vector<std::shared_ptr<StyleResource>> m_styleResources;  // passes keep records alive
  std::wstring m_priorityCode;
  uint32_t m_priorityCatalogId = 0;
  CatalogDownloadCallback m_downloadCallback = nullptr;
  int32_t m_downloadUser = 0;
  std::atomic<int> m_stop{0};
  std::mutex m_threadLock;  // the download thread's handle
  std::thread m_downloadThread;
  std::atomic<bool> m_downloading{false};
  std::atomic<bool> m_closing{false};
  std::wstring m_retailerCode;
};

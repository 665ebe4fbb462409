// The print-service manager (see onlineprint/CorvelManager.h): its start and
// update threads, the catalogue update in its four modes and the getters.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/CatalogEntities.h"
#include "core/ComObject.h"
#include "core/ObjectList.h"
#include "onlineprint/ComponentIds.h"
#include "onlineprint/CorvelManager.h"
#include "platform/Locks.h"
#include "platform/Thread.h"
#include "updater/ConditionalDownloader.h"
#include "updater/OPUpdater.h"

class COPRSettings;
class CProductCatalog;
class CHistoryManager;

// The interface is called from the host's thread. The start and update
// threads are joined by Stop and by the destructor; the host keeps the
// manager alive until Stop has returned.
class CCorvelManager final : public TComObject<CCorvelManager, ICorvelManager, IID_ICorvelManager>,
                             public ICatalogOwner {
 public:
  CCorvelManager();

  int32_t Start(const wchar_t* gmid, const wchar_t* softwareTitle, const wchar_t* buildVersion,
                const wchar_t* language, const wchar_t* appFolder, const wchar_t* subFolder,
                CorvelProgressProc progress, intptr_t reserved, CorvelResListProc resList,
                CorvelResResultProc resResult, CorvelResFilterProc resFilter, intptr_t user,
                const wchar_t* defaultCatalogFile, const wchar_t* storeId, const wchar_t* defaultResVersionFile,
                const wchar_t* catalogStoreId, const wchar_t* mergeStoreId, int32_t useOwnStore) override;
  int32_t Reserved() override { return 0; }
  int32_t Stop() override;
  int32_t UpdateNow() override;
  int32_t GetCart(ICart** out, const wchar_t* retailerCode) override;
  int32_t GetCarts(IObjectList** out) override;
  int32_t GetHistoryManager(IHistoryManager** out) override;
  int32_t GetProductCatalog(IProductCatalog** out) override;
  int32_t GetFolders(wchar_t* dataFolder, unsigned* dataLength, wchar_t* resFolder, unsigned* resLength) override;
  int32_t PrioritizeResources(const int32_t* ids, int32_t count) override;
  int32_t GetCommonResVersion(int32_t* out) override;
  int32_t StartSplashDownload() override;
  int32_t SetMergeStore(const wchar_t* storeId) override;
  int32_t SetCatalogStore(const wchar_t* storeId) override;

  // ICatalogOwner
  int32_t GetOwnerCatalog(IProductCatalog** out) override { return GetProductCatalog(out); }
  bool UpdateThreadRunning() override { return m_updateThread.Running(); }

  // ---- Inside the library ----
  int32_t State() const { return m_state; }
  // The queue of resource ids to download, in order (under the
  // product-resource mutex).
  std::vector<int32_t> ResourceQueue();
  void SetResourceQueue(std::vector<int32_t> ids);
  CHistoryManager* History() const { return m_history; }
  CProductCatalog* CatalogObject() const { return m_catalog; }
  COPRSettings* Settings() const { return m_settings; }
  // Waits for the resource and splash threads (tests).
  void JoinResourceWork();

 private:
  friend class TComObject<CCorvelManager, ICorvelManager, IID_ICorvelManager>;
  ~CCorvelManager();

  static void ProgressThunk(int32_t result, int32_t step, intptr_t self);
  // Reports progress unless the manager is being stopped.
  void Report(int32_t result, int32_t step);
  void InitialLoad();
  void UpdateThread();
  void UpdateCatalog();
  // Stops every request and joins the worker threads.
  void EndWork();
  // Makes the cart of `code`, gives it the settings, loads its files and
  // appends it to the cart list; null when it cannot be made.
  class CCart* NewCart(const std::wstring& code);

  // Resources (ResourceWork.cpp).
  CRef<IRetailerSetting> RetailerSetting();
  // Under the resource lock, unless stopping or no resource file is listed.
  void StartResourceThread();
  void ResourceCheck();
  void ResourceDownloads();
  // 1 when every file of the resource came or was missing on the server.
  int DownloadResource(int32_t id, bool retailerPart);
  int DownloadRetailerPictures(const std::wstring& host, IRetailerSetting* setting);
  void DownloadExtensions();
  void SplashDownload();

  // What the catalogue and its products hold instead of the manager.
  CatalogOwnerLink m_ownerLink;
  CObjectList* m_carts;
  std::mutex m_cartsLock;  // the cart list: GetCart on the host's thread, the start thread
  CHistoryManager* m_history;
  CProductCatalog* m_catalog;
  CorvelProgressProc m_progress = nullptr;
  intptr_t m_reserved = 0;
  CorvelResListProc m_resList = nullptr;
  CorvelResResultProc m_resResult = nullptr;
  CorvelResFilterProc m_resFilter = nullptr;
  std::atomic<int> m_stop{0};
  intptr_t m_user = 0;
  std::atomic<int32_t> m_state{0};
  COPRSettings* m_settings;
  zx::Thread m_startThread;
  zx::Thread m_updateThread;
  std::atomic<zx::ThreadId> m_updateThreadId{0};  // while the update thread's body runs
  zx::Thread m_resThread;
  zx::Thread m_splashThread;
  std::vector<int32_t> m_resQueue;
  CNamedMutex m_prodResMutex;
  std::wstring m_defaultCatalogFile;
  std::wstring m_defaultResVersionFile;
  std::mutex m_resourceLock;
  std::mutex m_updateLock;
  std::mutex m_startLock;
  COPUpdater m_updater;
  CConditionalDownloader m_downloader;
  std::atomic<int32_t> m_commonResVersion{0};
  int32_t m_useOwnStore = 0;
};

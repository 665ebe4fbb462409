// The print-service manager: the object through which the host uses the
// print service. It owns the settings, the product catalogue, the order
// history and the carts, loads the local catalogue when started and keeps it
// current with the print service on worker threads, reporting through the
// callbacks given to Start.
#pragma once

#include <cstdint>

#include "platform/BaseUnknown.h"
#include "onlineprint/Catalog.h"
#include "onlineprint/HistoryManager.h"
#include "onlineprint/ObjectList.h"
#include "onlineprint/OrderEntities.h"

// Every callback gets the Start's callback value as its last argument.
// Progress: (result, step); see the step list of the manager.
typedef void (*CorvelProgressProc)(int32_t result, int32_t step, intptr_t user);
// The resource ids that will be downloaded: 0 online, -1 offline.
typedef void (*CorvelResListProc)(int32_t result, const int32_t* ids, int32_t count, intptr_t user);
// After each resource download: 0 done, -12 failed online, 4095 failed offline.
typedef void (*CorvelResResultProc)(int32_t code, int32_t id, intptr_t user);
// (0, id): 1 drops the id from the download queue.
typedef int32_t (*CorvelResFilterProc)(int32_t zero, int32_t id, intptr_t user);

// Progress steps the manager reports.
enum CorvelProgressStep : int32_t {
  eSSDResCheckStart = 1,
  eSSDResVersionList = 2,
  eSSDCatalogStart = 3,
  eSSDCatalogInfoOver = 4,
  eSSDResQueueFinal = 5,
  eSSDReady = 6,
  eSSDResDownloadsOver = 7,
  eSSDCatalogUpdateOver = 8,
};

// Called from the host's thread. The host keeps the manager alive until
// Stop has returned; worker threads hold no reference to it.
class ICorvelManager : public IBaseUnknown {
 public:
  // 0 started; BASE_E_POINTER when gmid, title, build, language or the
  // progress callback is null; 1 when the settings cannot be set up.
  virtual int32_t Start(const wchar_t* gmid, const wchar_t* softwareTitle, const wchar_t* buildVersion,
                        const wchar_t* language, const wchar_t* appFolder, const wchar_t* subFolder,
                        CorvelProgressProc progress, intptr_t reserved, CorvelResListProc resList,
                        CorvelResResultProc resResult, CorvelResFilterProc resFilter, intptr_t user,
                        const wchar_t* defaultCatalogFile, const wchar_t* storeId,
                        const wchar_t* defaultResVersionFile, const wchar_t* catalogStoreId,
                        const wchar_t* mergeStoreId, int32_t useOwnStore) = 0;
  virtual int32_t Reserved() = 0;
  // Ends the running work; no callback follows its return.
  virtual int32_t Stop() = 0;
  // A catalogue update on a new update thread: 0. 1, with nothing started,
  // when called on the update thread (from a progress callback of the
  // running update, which cannot wait for itself).
  virtual int32_t UpdateNow() = 0;
  virtual int32_t GetCart(ICart** out, const wchar_t* retailerCode) = 0;
  virtual int32_t GetCarts(IObjectList** out) = 0;
  // 1 for a null out or before the manager is ready.
  virtual int32_t GetHistoryManager(IHistoryManager** out) = 0;
  // In any state; 1 for a null out.
  virtual int32_t GetProductCatalog(IProductCatalog** out) = 0;
  // The data and resource folders by the string-getter convention; a pair
  // whose buffer or length is null is skipped. 1 when a buffer is too small.
  virtual int32_t GetFolders(wchar_t* dataFolder, unsigned* dataLength, wchar_t* resFolder, unsigned* resLength) = 0;
  // Moves the given queued resource ids to the front, in the given order.
  virtual int32_t PrioritizeResources(const int32_t* ids, int32_t count) = 0;
  virtual int32_t GetCommonResVersion(int32_t* out) = 0;
  virtual int32_t StartSplashDownload() = 0;
  virtual int32_t SetMergeStore(const wchar_t* storeId) = 0;
  virtual int32_t SetCatalogStore(const wchar_t* storeId) = 0;  // 16

 protected:
  ~ICorvelManager() = default;
};

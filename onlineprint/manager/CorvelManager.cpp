/*
 * Runs the print service on worker threads and hands the host its carts, history and catalogue.
 * Start fills the settings and launches InitialLoad, which loads the catalogue, makes the first
 * cart and sets m_state to 2, the value GetCart and GetHistoryManager require. UpdateNow runs the
 * catalogue update on a second thread, which then starts the resource work of ResourceWork.cpp.
 * The threads share the cancel flags, the catalogue and the resource queue. Stop raises the flags
 * before it takes a lock or joins a thread, so that blocked requests end first.
 */
#include "manager/CorvelManager.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>

#include "cart/Cart.h"
#include "catalog/ProductCatalog.h"
#include "history/HistoryManager.h"
#include "onlineprint/Network.h"
#include "onlineprint/StringHelpers.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/Wait.h"
#include "request/RequestAgents.h"
#include "resources/ResVersionStore.h"
#include "settings/OPRSettings.h"

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kProdResMutex = L"Zentrix_ProdRes_OnlinePrint_2008_05_11";

// The error_code overload makes a failed lookup read as false instead of throwing; null and empty
// names are false too.
bool Exists(const wchar_t* file) {
  std::error_code ec;
  return file && *file && fs::exists(zx::ToPath(file), ec);
}

// Adds a reference and passes the pointer through, which suits member initialisers and out
// parameters alike. The four references taken in the constructor are given back in the destructor.
template <class T>
T* Held(T* p) {
  p->AddRef();
  return p;
}

}  // namespace

CCorvelManager::CCorvelManager()
    : m_ownerLink(std::make_shared<CCatalogOwnerLink>(this)),
      m_carts(Held(new CObjectList())),
      m_history(Held(new CHistoryManager())),
      m_catalog(Held(new CProductCatalog())),
      m_settings(Held(new COPRSettings())),
      m_prodResMutex(kProdResMutex) {
  // The catalogue gets the link, not the manager, so that the destructor can cut it with Break
  // while others still hold the catalogue.
  m_catalog->SetOwner(m_ownerLink);
  m_history->SetSettings(m_settings);
  m_catalog->SetSettings(m_settings);
  m_updater.SetSettings(m_settings);
}

CCorvelManager::~CCorvelManager() {
  // The flags go up before EndWork, since a worker still downloading would otherwise hold up the
  // joins. The objects are released only once the threads that use them have ended.
  m_stop = 1;
  m_updater.m_hostsCancel = 1;
  m_updater.m_catalogCancel = 1;
  m_updater.m_resVersionCancel = 1;
  m_catalog->SetStop();
  EndWork();
  m_catalog->JoinDownloadThread();
  // The catalogue and its products may outlive their owner in the host's hands.
  m_ownerLink->Break();
  // Each cart was made with a plain pointer to this manager. A cart that the host still holds must
  // drop it before the manager is gone.
  for (uint32_t i = 0; i < m_carts->GetCount(); ++i)
    if (CCart* cart = CCart::From(m_carts->Peek(i))) cart->ForgetManager();
  m_catalog->Release();
  m_history->Release();
  m_carts->Release();
  m_settings->Release();
}

// The updater takes a plain function and an integer; InitialLoad passes its own this pointer as
// that integer, and it is turned back here.
void CCorvelManager::ProgressThunk(int32_t result, int32_t step, intptr_t self) {
  reinterpret_cast<CCorvelManager*>(self)->Report(result, step);
}

// Runs on whichever worker thread has something to report, so the host's callback is called there
// and not on the thread that called Start.
void CCorvelManager::Report(int32_t result, int32_t step) {
  if (!m_stop && m_progress) m_progress(result, step, m_user);
}

int32_t CCorvelManager::Start(const wchar_t* gmid, const wchar_t* softwareTitle, const wchar_t* buildVersion,
                              const wchar_t* language, const wchar_t* appFolder, const wchar_t* subFolder,
                              CorvelProgressProc progress, intptr_t reserved, CorvelResListProc resList,
                              CorvelResResultProc resResult, CorvelResFilterProc resFilter, intptr_t user,
                              const wchar_t* defaultCatalogFile, const wchar_t* storeId,
                              const wchar_t* defaultResVersionFile, const wchar_t* catalogStoreId,
                              const wchar_t* mergeStoreId, int32_t useOwnStore) {
  // Only these five pointers are checked here. The two store ids and the two default files may be
  // null and then become empty strings.
  if (!gmid || !softwareTitle || !buildVersion || !language || !progress) return BASE_E_POINTER;
  // The settings are not changed under a worker of an earlier start.
  m_startThread.Join();
  m_updateThread.Join();
  m_stop = 0;
  // What Stop set, so that a new start can download again.
  m_updater.m_hostsCancel = 0;
  m_updater.m_catalogCancel = 0;
  m_updater.m_resVersionCancel = 0;
  m_downloader.ClearStop();
  m_catalog->ClearStop();
  // A failed Init returns before the callbacks are stored and before a thread is started.
  if (!m_settings->Init(appFolder, subFolder, gmid, softwareTitle, buildVersion, language, storeId)) return 1;
  m_settings->SetCatalogStore(catalogStoreId ? catalogStoreId : L"");
  m_settings->SetMergeStore(mergeStoreId ? mergeStoreId : L"");
  m_progress = progress;
  m_reserved = reserved;
  m_resList = resList;
  m_resResult = resResult;
  m_resFilter = resFilter;
  m_user = user;
  m_defaultCatalogFile = defaultCatalogFile ? defaultCatalogFile : L"";
  m_defaultResVersionFile = defaultResVersionFile ? defaultResVersionFile : L"";
  m_useOwnStore = useOwnStore;
  m_state = 1;
  // Started last, because InitialLoad reads the fields set above without a lock. It runs under
  // m_startLock, which lets Stop wait for it.
  m_startThread.Start([this](zx::StopToken) {
    std::lock_guard hold(m_startLock);
    InitialLoad();
  });
  return 0;
}

// Leaves m_state at 0 when it fails or is stopped, so GetCart and GetHistoryManager go on
// refusing; only a complete load reaches 2.
void CCorvelManager::InitialLoad() {
  m_state = 0;
  wchar_t resVersionFile[260] = {};
  m_settings->ResVersionFileName(resVersionFile);
  // The default version file only seeds a first run: an existing local file is kept, and a failed
  // copy is ignored because Load then simply reports nothing read.
  if (*resVersionFile && !Exists(resVersionFile) && Exists(m_defaultResVersionFile.c_str())) {
    std::error_code ec;
    fs::copy_file(zx::ToPath(m_defaultResVersionFile), zx::ToPath(resVersionFile), ec);
  }
  CResVersionStore versions;
  const bool versionsRead = versions.Load(resVersionFile) != 0;
  if (versionsRead) {
    uint32_t common = 0;
    // Entry 0 holds the common resources, not a product, which is also why the loop below skips
    // it.
    versions.Get(0, &common, nullptr, nullptr);
    m_commonResVersion = static_cast<int32_t>(common);
  }
  if (!m_updater.Update(m_settings, &CCorvelManager::ProgressThunk, m_reserved, reinterpret_cast<intptr_t>(this),
                        m_catalog, &m_resQueue, m_defaultCatalogFile.c_str())) {
    Report(-1, eSSDReady);
    return;
  }
  if (m_stop) return;
  int32_t id = 0;
  uint32_t version = 0;
  for (int more = versions.First(&id, &version, nullptr, nullptr); more;
       more = versions.Next(&id, &version, nullptr, nullptr)) {
    // Only products whose stored version is current are marked ready here; the others wait for the
    // resource check or their download.
    if (id == 0 || !versions.IsCurrent(id, version)) continue;
    IProduct* product = nullptr;
    if (m_catalog->GetProductByID(id, &product) == 0) {
      product->SetResourceReady(1);
      product->Release();
    }
  }
  wchar_t code[260] = {};
  if (CRef<IRetailerSetting> setting = RetailerSetting()) {
    unsigned length = 260;
    // Without a retailer setting or a code the cart is still made, with an empty code.
    if (setting->GetRetailerCode(code, &length) != 0) code[0] = 0;
  }
  NewCart(code);
  m_history->LoadHistory();
  // Set before the report, so that the host can already ask for carts and history from inside the
  // progress callback.
  m_state = 2;
  Report(0, eSSDReady);
}

// The pointer returned carries no reference for the caller, because the one taken here is released
// after the list has the cart. GetCart adds its own before handing it out.
CCart* CCorvelManager::NewCart(const std::wstring& code) {
  auto* cart = new (std::nothrow) CCart(this, code.c_str());
  if (!cart) return nullptr;
  cart->AddRef();
  cart->SetSettings(m_settings);
  cart->OnCreated();
  {
    std::lock_guard hold(m_cartsLock);
    m_carts->PushBack(cart);
  }
  cart->Release();
  return cart;
}

// Replaces a running update instead of queueing behind it. Returns 1 only when called from the
// update thread itself.
int32_t CCorvelManager::UpdateNow() {
  // From the update thread itself (a progress callback of the update) it
  // would wait for its own update lock and thread for ever.
  if (m_updateThreadId.load() == zx::CurrentThreadId()) return 1;
  // A running update ends early: its hosts request is abandoned.
  m_updater.m_hostsCancel = 1;
  { std::lock_guard wait(m_updateLock); }
  // Lowered only after the update lock was obtained, when the old catalogue update has seen the
  // flag and left. The join then waits for the rest of that thread, its resource start and
  // extension downloads.
  m_updater.m_hostsCancel = 0;
  m_updateThread.Join();
  m_updateThread.Start([this](zx::StopToken) {
    // Set by the thread itself: its first report may come before Start
    // has returned.
    m_updateThreadId = zx::CurrentThreadId();
    UpdateThread();
    // Cleared at the end, so that a later thread which happens to get the same id is not refused.
    m_updateThreadId = 0;
  });
  return 0;
}

// The lock covers the catalogue part only. Stop takes the resource lock first and the update lock
// inside it, so calling StartResourceThread with the update lock held could deadlock.
void CCorvelManager::UpdateThread() {
  {
    std::lock_guard hold(m_updateLock);
    UpdateCatalog();
  }
  if (IsNetConnected()) {
    StartResourceThread();
    DownloadExtensions();
  } else {
    // Offline no resource thread starts, so the closing report that it would have sent is sent
    // from here.
    Report(-1, eSSDResDownloadsOver);
  }
}

// Mode 1 is the own store by request, 2 the own store for lack of a catalogue store, 3 a catalogue
// store alone and 4 a catalogue store with a second one merged in. With stores A1 and a1 the mode
// is 3, since case is ignored; with A1 and B2 it is 4.
void CCorvelManager::UpdateCatalog() {
  zx::DebugOutput(L"CCorvelManager::UpdateCatalog");
  COPRSettings& s = *m_settings;
  // Read once: the host may change them while this update runs.
  const std::wstring catalogStore = s.CatalogStore();
  const std::wstring mergeStore = s.MergeStore();
  int mode = 3;
  if (m_useOwnStore)
    mode = 1;
  else if (catalogStore.empty())
    mode = 2;
  else if (!mergeStore.empty() && !zx::EqualsNoCase(mergeStore, catalogStore))
    mode = 4;
  const bool online = CheckConnection(s.GetSite(eUrlCatalogVersion).c_str()) != 0;

  bool read = false;        // a catalogue was read or merged
  bool readFailed = false;  // a downloaded or current one did not read or merge
  bool downloadFailed = false;
  // Asks the hosts whether the catalogue in `file` is current.
  auto upToDate = [&](const wchar_t* file) {
    int32_t version = 0;
    std::wstring region, server, code;
    COPUpdater::ReadCatalogSetting(file, &version, &region, &server, &code);
    return m_updater.DownloadHosts(version, region.c_str(), server.c_str(), code.c_str()) == 1;
  };
  // Updates the catalogue from a catalogue file: true when it merged.
  auto mergeFrom = [&](const wchar_t* file, bool store, bool styles) {
    // Both merges return 0 on success. The read flag is set even after a failure, but readFailed
    // outweighs it in the final result.
    const bool ok = (store ? m_catalog->MergeStore(file) : m_catalog->MergeUpdate(file)) == 0;
    Report(0, eSSDCatalogInfoOver);
    read = true;
    if (!ok) readFailed = true;
    if (styles) m_catalog->DownloadStyleResources();
    return ok;
  };
  auto downloadFailedReport = [&] {
    zx::DebugOutput(L"CCorvelManager::UpdateCatalog eSSDCatalogInfoOver -1");
    Report(-1, eSSDCatalogInfoOver);
  };

  if (mode <= 2) {
    wchar_t own[260] = {}, ownNew[260] = {};
    s.CatalogFileName(own);
    s.NewCatalogFileName(ownNew);
    int32_t version = 0;
    std::wstring region, server, code;
    COPUpdater::ReadCatalogSetting(own, &version, &region, &server, &code);
    bool current = false;
    // A file of another store never counts as current, and neither does one that cannot be checked
    // offline; both lead to a download attempt.
    if (zx::EqualsNoCase(code, s.m_storeId) && online)
      current = m_updater.DownloadHosts(version, region.c_str(), server.c_str(), code.c_str()) == 1;
    if (!current) {
      Report(0, eSSDCatalogStart);
      if (!m_updater.DownloadCatalog(ownNew, s.m_storeId.c_str())) {
        // In modes 1 and 2 a failed download ends the update with this report; the store modes go
        // on to eSSDCatalogUpdateOver.
        downloadFailedReport();
        return;
      }
      if (CProductCatalog::CheckCatalogFile(ownNew) == 0) {
        // The download has its own file name and replaces the old catalogue only after it was
        // checked and merged, so a bad one leaves the old file in place.
        if (mergeFrom(ownNew, false, true)) COPUpdater::Move(ownNew, own);
      } else {
        readFailed = true;
      }
    }
  } else {
    wchar_t cat[260] = {}, catNew[260] = {};
    s.StoreCatalogFileName(catalogStore, cat);
    s.NewStoreCatalogFileName(catalogStore, catNew);
    bool stopHere = false;
    // A store file that is already current is still merged into the catalogue, but without
    // fetching the style resources again.
    if (online && Exists(cat) && upToDate(cat)) {
      if (CProductCatalog::CheckCatalogFile(cat) == 0) mergeFrom(cat, false, false);
    } else {
      Report(0, eSSDCatalogStart);
      if (!m_updater.DownloadCatalog(catNew, catalogStore.c_str())) {
        downloadFailedReport();
        downloadFailed = true;
        stopHere = true;
      } else if (CProductCatalog::CheckCatalogFile(catNew) == 0) {
        if (mergeFrom(catNew, false, true))
          COPUpdater::Move(catNew, cat);
        else
          stopHere = true;
      } else {
        readFailed = true;
      }
    }
    // The second store is merged on top of the first, so it is left out when the first could not
    // be downloaded or its new file did not merge.
    if (mode == 4 && !stopHere) {
      wchar_t mrg[260] = {}, mrgNew[260] = {};
      s.StoreCatalogFileName(mergeStore, mrg);
      s.NewStoreCatalogFileName(mergeStore, mrgNew);
      if (online && Exists(mrg) && upToDate(mrg)) {
        if (CProductCatalog::CheckCatalogFile(mrg) == 0) mergeFrom(mrg, true, true);
      } else if (m_updater.DownloadCatalog(mrgNew, mergeStore.c_str())) {
        if (CProductCatalog::CheckCatalogFile(mrgNew) == 0) {
          if (mergeFrom(mrgNew, true, true)) COPUpdater::Move(mrgNew, mrg);
        } else {
          readFailed = true;
        }
      }
    }
  }
  // -1 means offline or failed, 0 that a catalogue was merged, 1 that nothing had to be done, as
  // when the own catalogue is current. A failed download of the second store alone does not change
  // the result.
  const int32_t result = !online || downloadFailed || readFailed ? -1 : read ? 0 : 1;
  Report(result, eSSDCatalogUpdateOver);
}

int32_t CCorvelManager::Stop() {
  zx::DebugOutput(L"\nCCorvelManager::Stop");
  m_stop = 1;
  // The hosts request too: a stopped one would otherwise be sent again to
  // the configured hosts site while Stop waits for the update.
  m_updater.m_hostsCancel = 1;
  m_updater.m_catalogCancel = 1;
  m_updater.m_resVersionCancel = 1;
  m_catalog->SetStop();
  m_downloader.Stop();
  GeneralAgent().StopAllContact();
  // A trickling catalogue answer reports progress only now and then: its
  // request is stopped here too, not only after the update has ended.
  CatalogAgent().StopAllContact();
  {
    // Held to the end of the cart shutdown, so StartResourceThread cannot slip in a new thread;
    // once it gets the lock it sees m_stop. Taking the start and update locks inside waits for
    // InitialLoad and UpdateCatalog to finish.
    std::lock_guard resource(m_resourceLock);
    {
      std::lock_guard start(m_startLock);
      std::lock_guard update(m_updateLock);
    }
    if (m_resThread.Running()) {
      m_downloader.Stop();
      m_resThread.Join();
    }
    if (m_state == 2) {
      // The carts are collected under the lock but shut down outside it, so a slow Shutdown does
      // not block the cart list.
      std::vector<CRef<CCart>> carts;
      {
        std::lock_guard hold(m_cartsLock);
        for (uint32_t i = 0; i < m_carts->GetCount(); ++i) carts.emplace_back(CCart::From(m_carts->Peek(i)));
      }
      for (auto& cart : carts)
        if (cart) cart->Shutdown();
    }
  }
  m_state = 0;
  // The update thread may still be fetching extensions after it gave up the update lock, so the
  // threads are joined here as well.
  EndWork();
  m_catalog->JoinDownloadThread();
  return 0;
}

// Requests are stopped before the joins, as a thread waiting for an answer would not return. The
// update thread is joined before the resource thread because it is the one that starts it.
void CCorvelManager::EndWork() {
  GeneralAgent().StopAllContact();
  CatalogAgent().StopAllContact();
  m_startThread.Join();
  m_updateThread.Join();
  m_downloader.Stop();
  m_resThread.Join();
  m_splashThread.Join();
}

void CCorvelManager::JoinResourceWork() {
  m_updateThread.Join();
  m_resThread.Join();
  m_splashThread.Join();
}

int32_t CCorvelManager::StartSplashDownload() {
  // A second call blocks until the earlier splash download has ended.
  m_splashThread.Join();
  m_splashThread.Start([this](zx::StopToken) { SplashDownload(); });
  return 0;
}

// Finds the cart by its code, ignoring case. A missing one is made only for the retailer of the
// current setting, so other codes give 1 and a null cart. The caller releases the cart.
int32_t CCorvelManager::GetCart(ICart** out, const wchar_t* retailerCode) {
  if (!out) return 1;
  *out = nullptr;
  if (!retailerCode || !*retailerCode || m_state != 2) return 1;
  {
    std::lock_guard hold(m_cartsLock);
    for (uint32_t i = 0; i < m_carts->GetCount(); ++i) {
      CCart* cart = CCart::From(m_carts->Peek(i));
      if (cart && zx::EqualsNoCase(cart->RetailerCode(), retailerCode)) {
        cart->AddRef();
        *out = cart;
        return 0;
      }
    }
  }
  CRef<IRetailerSetting> setting = RetailerSetting();
  wchar_t code[260] = {};
  unsigned length = 260;
  if (!setting || setting->GetRetailerCode(code, &length) != 0 || !zx::EqualsNoCase(code, retailerCode)) return 1;
  CCart* cart = NewCart(code);
  if (!cart) return 1;
  cart->AddRef();
  *out = cart;
  return 0;
}

// Hands out the live list with a reference, not a copy, so carts added later show up in it.
int32_t CCorvelManager::GetCarts(IObjectList** out) {
  if (!out) return 1;
  *out = Held(m_carts);
  return 0;
}

int32_t CCorvelManager::GetHistoryManager(IHistoryManager** out) {
  if (!out || m_state != 2) return 1;
  *out = Held(m_history);
  return 0;
}

int32_t CCorvelManager::GetProductCatalog(IProductCatalog** out) {
  if (!out) return 1;
  *out = Held(m_catalog);
  return 0;
}

// Each folder is optional and copied on its own: a failure with one still fills the other and
// makes the result 1.
int32_t CCorvelManager::GetFolders(wchar_t* dataFolder, unsigned* dataLength, wchar_t* resFolder,
                                   unsigned* resLength) {
  int32_t result = 0;
  if (dataFolder && dataLength && CopyStringOut(m_settings->m_dataFolder.c_str(), dataFolder, dataLength) != 0)
    result = 1;
  if (resFolder && resLength && CopyStringOut(m_settings->m_resFolder.c_str(), resFolder, resLength) != 0) result = 1;
  return result;
}

// Going backwards keeps the host's order at the front. With the queue 5, 7, 9, 3 and the ids 9, 3,
// first 3 and then 9 is moved, which gives 9, 3, 5, 7. Ids that are not queued are skipped, never
// added.
int32_t CCorvelManager::PrioritizeResources(const int32_t* ids, int32_t count) {
  if (!ids || count <= 0) return 0;
  m_prodResMutex.Wait(zx::INFINITE);
  for (int32_t i = count - 1; i >= 0; --i) {
    auto it = std::find(m_resQueue.begin(), m_resQueue.end(), ids[i]);
    if (it == m_resQueue.end()) continue;
    m_resQueue.erase(it);
    m_resQueue.insert(m_resQueue.begin(), ids[i]);
  }
  m_prodResMutex.Release();
  return 0;
}

std::vector<int32_t> CCorvelManager::ResourceQueue() {
  m_prodResMutex.Wait(zx::INFINITE);
  std::vector<int32_t> copy = m_resQueue;
  m_prodResMutex.Release();
  return copy;
}

void CCorvelManager::SetResourceQueue(std::vector<int32_t> ids) {
  m_prodResMutex.Wait(zx::INFINITE);
  m_resQueue = std::move(ids);
  m_prodResMutex.Release();
}

// The version comes from entry 0 of the local version file and moves on when resource 0 has been
// downloaded.
int32_t CCorvelManager::GetCommonResVersion(int32_t* out) {
  if (!out) return 1;
  *out = m_commonResVersion;
  return 0;
}

int32_t CCorvelManager::SetMergeStore(const wchar_t* storeId) {
  m_settings->SetMergeStore(storeId);
  return 0;
}

int32_t CCorvelManager::SetCatalogStore(const wchar_t* storeId) {
  m_settings->SetCatalogStore(storeId);
  return 0;
}

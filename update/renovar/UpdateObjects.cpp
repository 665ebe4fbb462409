/*
 * Runs the reference-counted objects behind an update check: one checker, one batch and one engine
 * per process, plus the tasks that checker and batch keep by index. RunCheck has the engine fetch
 * a reply, then reads the reply file back and lets its type decide: type 0 is downloaded at once
 * through the batch while the caller waits, the other known types leave as tasks the caller starts
 * later. Tasks pass their downloads to the shared download manager and hold themselves and their
 * owner while work runs. Each reference on these objects also holds the module.
 */
#include "UpdateObjects.h"

#include <mutex>
#include <new>
#include <thread>

#include "CheckResultStore.h"
#include "DownloadManager.h"
#include "InstalledProducts.h"
#include "ModuleHold.h"
#include "PackageInstaller.h"
#include "UpdateEngine.h"
#include "platform/MessageLoop.h"
#include "platform/PathCheck.h"
#include "platform/Wait.h"

namespace renovar {
namespace {

// Each lock covers both its pointer and the fall of that object's count to zero, so a getter
// cannot pick up an object that is being deleted.
std::mutex g_checkerLock, g_batchLock, g_enginePointerLock;
CUpdateChecker* g_checker = nullptr;
CUpdateBatch* g_batch = nullptr;
CUpdateEngine* g_engine = nullptr;

// The reference is added before the lock is left; otherwise a last Release on another thread could
// delete the object between finding and counting it. Returns null when the allocation fails, which
// callers have to check.
template <typename T>
T* GetSingle(std::mutex& lock, T*& pointer) {
  std::lock_guard guard(lock);
  if (!pointer) pointer = new (std::nothrow) T;
  if (pointer) pointer->AddRef();
  return pointer;
}

// Lowers a one-per-process object's count under its pointer lock; the module
// hold is given back after the lock is left.
template <typename T>
uint32_t ReleaseSingle(std::mutex& lock, T*& pointer, T* self, std::atomic<uint32_t>& count) {
  uint32_t left;
  {
    std::lock_guard guard(lock);
    left = --count;
    if (left == 0) {
      // Clears the pointer only when it names this object, so the next getter builds a new one.
      if (pointer == self) pointer = nullptr;
      delete self;
    }
  }
  // May set off the host's last-release callback. The object can be gone by now, so only the local
  // copy of the count is used.
  ReleaseModule();
  return left;
}

// Callers name Interface explicitly, so the pointer stored as void* is the interface's own and can
// be cast straight back. A null or unknown id leaves *out untouched.
template <typename Interface>
int32_t AnswerInterface(Interface* self, const GUID& own, const GUID* iid, void** out) {
  if (!out) return BASE_E_POINTER;
  if (!iid || (*iid != own && *iid != IID_IBaseUnknown)) return BASE_E_NOINTERFACE;
  self->AddRef();
  *out = self;
  return 0;
}

void MakeTask(std::map<int32_t, CUpdateTask*>& tasks, int32_t index, IBaseUnknown* owner, int32_t byBatch,
              const std::wstring& productName, CUpdateTask** out, bool replace) {
  auto it = tasks.find(index);
  if (it == tasks.end() || replace) {
    CUpdateTask* task = new CUpdateTask(index, owner, byBatch, productName);
    // This reference belongs to the map and the one added at the end to the caller, so a fresh
    // task leaves with a count of 2.
    task->AddRef();
    if (it != tasks.end()) {
      // Only the map's reference goes; a replaced task that a running download still holds lives
      // on.
      it->second->Release();
      it->second = task;
    } else {
      it = tasks.emplace(index, task).first;
    }
  }
  *out = it->second;
  it->second->AddRef();
}

}  // namespace

CUpdateChecker* GetChecker() { return GetSingle(g_checkerLock, g_checker); }
CUpdateBatch* GetBatch() { return GetSingle(g_batchLock, g_batch); }
CUpdateEngine* GetEngine() {
  std::lock_guard guard(g_enginePointerLock);
  if (!g_engine) g_engine = new (std::nothrow) CUpdateEngine;
  if (g_engine) g_engine->AddRef();
  return g_engine;
}

// ---- Engine counting ----
uint32_t CUpdateEngine::AddRef() {
  HoldModule();
  return ++m_count;
}
uint32_t CUpdateEngine::Release() { return ReleaseSingle(g_enginePointerLock, g_engine, this, m_count); }

// ---- Task ----
CUpdateTask::CUpdateTask(int32_t index, IBaseUnknown* owner, int32_t madeByBatch, const std::wstring& productName)
    : index(index), owner(owner), productName(productName), madeByBatch(madeByBatch) {}

uint32_t CUpdateTask::AddRef() {
  HoldModule();
  return ++m_count;
}

uint32_t CUpdateTask::Release() {
  const uint32_t left = --m_count;
  if (left == 0) delete this;
  // Comes after the delete, because the destructor's code lies in the module being let go.
  ReleaseModule();
  return left;
}

int32_t CUpdateTask::QueryInterface(const GUID* iid, void** out) {
  return AnswerInterface<IUpdateTask>(this, IID_IUpdateTask, iid, out);
}

bool CUpdateTask::ReplyTextsUsable() const {
  // The product and the sub-folder become folders under the work folder;
  // the package comes only from the site the check went to.
  std::wstring site, infoUrl;
  // The order matters: GetServerSettings fills the site that the two address checks use. An empty
  // product name or sub-folder already fails as not plain.
  return zx::IsPlainName(productName) && zx::IsPlainName(subFolder) && GetServerSettings(site, infoUrl) &&
         IsTrustedHost(site) && IsAddressOnSite(packageAddress, site);
}

int32_t CUpdateTask::Start(int32_t install) {
  // Installing needs a finished download; with install set but nothing downloaded yet, the call
  // falls through and starts the download instead.
  if (install && downloaded) {
    // The install gives back the owner reference the download took.
    HoldOwner();
    if (StartInstallThread(this)) return 1;
    // No thread was started that could give the hold back, so it is undone here.
    ReleaseOwner();
    return 0;
  }
  downloadOnly = 0;
  if (!ReplyTextsUsable()) {
    SetState(kTaskDownloadFailed);
    return 0;
  }
  return StartDownload();
}

int32_t CUpdateTask::StartDownload() {
  CDownloadManager* manager = CDownloadManager::Get();
  const int result = manager->StartDownload(this);
  CDownloadManager* none = nullptr;
  // The first start moves its manager reference into m_manager. A later start finds the slot taken
  // and gives its extra reference back, so the task keeps exactly one.
  if (!m_manager.compare_exchange_strong(none, manager)) manager->Release();
  return result;
}

CUpdateTask::~CUpdateTask() {
  if (CDownloadManager* manager = m_manager.exchange(nullptr)) {
    // Unwatch comes first, while the task's own reference still keeps the manager alive.
    manager->Unwatch(this);
    manager->Release();
  }
}

int32_t CUpdateTask::Resume() {
  downloadOnly = 1;
  if (!ReplyTextsUsable()) {
    SetState(kTaskDownloadFailed);
    return 0;
  }
  return StartDownload();
}

int32_t CUpdateTask::Stop(int32_t remove) {
  CDownloadManager* manager = CDownloadManager::Get();
  const int result = remove ? manager->RemoveDownload(this, 0) : manager->StopDownload(this);
  manager->Release();
  return result;
}

// Returns 1 when text was copied and 0 otherwise, the reverse of CopyOutString, whose 0 means
// success. Only id 20 uses the key, a product folder looked up in a new scan.
int32_t CUpdateTask::GetProperty(int32_t id, wchar_t* buf, unsigned* len, const wchar_t* key) {
  const std::wstring* text = nullptr;
  switch (id) {
    case 13: text = &packageAddress; break;
    case 14: text = &infoPageAddress; break;
    case 21: text = &packageFile; break;
    case 20: {
      if (!key || !buf || !len) return 0;
      CInstalledProductList list;
      list.Scan();
      const std::wstring* found = list.FindAskNetIdByFolder(key);
      // The length counts the terminator: an id of 5 characters needs *len to be at least 6.
      if (!found || found->empty() || found->size() + 1 > *len) return 0;
      std::wmemcpy(buf, found->c_str(), found->size() + 1);
      return 1;
    }
    default: return 0;
  }
  if (text->empty()) return 0;
  return CopyOutString(text->c_str(), buf, len) == 0 ? 1 : 0;
}

int32_t CUpdateTask::IsBusy() {
  // Read once so both comparisons see the same value while other threads change the state. The
  // range takes in a downloaded task (3) but not an installed one (6).
  const int32_t s = state;
  return s >= 2 && s <= 5 ? 1 : 0;
}

void CUpdateTask::IncreasePopTimes() {
  CCheckResultStore store;
  if (!store.Open(productName.c_str())) return;
  if (xmlNode* item = store.FindItem(index)) store.IncreasePopTimes(item);
}

void CUpdateTask::PostponeForced() {
  if (!madeByBatch) return;
  CCheckResultStore store;
  if (store.Open(productName.c_str())) store.PostponeForced();
}

void CUpdateTask::FillFromReply(const std::wstring& path) {
  replyPath = path;
  CUpdateInfo info;
  // The result is not looked at: info starts with empty texts and type -1, and ReplyTextsUsable
  // refuses an empty sub-folder before any download.
  info.Read(path);
  infoPageAddress = info.url;
  packageAddress = info.pathUrl;
  subFolder = info.subfolder;
  languageToken = info.lang;
  installFolder = info.path;
  replyType = info.type;
}

// The hold keeps the task too: the download manager and the install thread
// call back into it while its maker may already have let it go.
void CUpdateTask::HoldOwner() {
  int32_t expected = 1;
  // Only the change from 1 to 0 takes the references, so repeated calls still add one pair.
  if (!ownerNotHeld.compare_exchange_strong(expected, 0)) return;
  AddRef();
  if (IBaseUnknown* o = owner.load()) o->AddRef();
}

void CUpdateTask::ReleaseOwner() {
  int32_t expected = 0;
  if (!ownerNotHeld.compare_exchange_strong(expected, 1)) return;
  // The owner goes first: its last Release can run a destructor that drops the map's reference to
  // this task. The task's own reference, given back last, keeps it alive through that.
  if (IBaseUnknown* o = owner.load()) o->Release();
  Release();
}

// ---- Checker ----
CUpdateChecker::CUpdateChecker() { CDownloadManager::Get(); }

CUpdateChecker::~CUpdateChecker() {
  for (auto& [index, task] : m_tasks) {
    // The owner is a plain pointer, so it must be cleared in tasks that outlive this object.
    task->owner = nullptr;
    task->Release();
  }
  // The reference this object took when it was built.
  CDownloadManager* manager = CDownloadManager::Get();
  manager->Release();
  manager->Release();
}

uint32_t CUpdateChecker::AddRef() {
  HoldModule();
  return ++m_count;
}
uint32_t CUpdateChecker::Release() { return ReleaseSingle(g_checkerLock, g_checker, this, m_count); }
int32_t CUpdateChecker::QueryInterface(const GUID* iid, void** out) {
  return AnswerInterface<IUpdateChecker>(this, IID_IUpdateChecker, iid, out);
}

void CUpdateChecker::GetTask(int32_t index, CUpdateTask** out) {
  MakeTask(m_tasks, index, this, 0, m_productName, out, false);
}

// Returns 1 on a null argument, a failed check, an unknown type or a forced update that did not
// download. Slots that do not apply are not written, so the caller clears them beforehand;
// downloaded is set only for type 0.
int32_t CUpdateChecker::RunCheck(const UpdateCheckRequest* request, IUpdateTask** update, IUpdateTask** upgrade,
                                 IUpdateTask** fourth, IUpdateTask** productList, IUpdateTask** companion,
                                 int32_t* status, int32_t* downloaded) {
  if (!request || !request->productName || !request->installFolder || !request->languageText ||
      !request->storeId || !update || !upgrade || !fourth || !productList || !companion || !status || !downloaded)
    return 1;
  m_productName = request->productName;
  CUpdateEngine* engine = GetEngine();
  if (!engine) return 1;
  if (engine->CheckForUpdates(request) != 0) {
    *status = engine->checkStatus;
    engine->Release();
    return 1;
  }
  CUpdateInfo info;
  // A reply without a usable item is not a failed check: the result is 0 with status 2.
  if (!info.Read(engine->replyPath) || !info.valid) {
    *status = 2;
    engine->Release();
    return 0;
  }
  int32_t result = 0;
  IUpdateTask** slot = nullptr;
  switch (info.type) {
    case 0: {
      CUpdateBatch* batch = GetBatch();
      batch->productName = m_productName;
      batch->replyPath = engine->replyPath;
      // Blocks until the download ends, fails or is cancelled. It puts a new task at index 0,
      // which GetTask then finds.
      batch->RunFirst(0);
      CUpdateTask* task = nullptr;
      batch->GetTask(0, &task);
      if (task->downloaded) {
        *update = task;
        *downloaded = 1;
      } else {
        *downloaded = 0;
        task->Release();
        *update = nullptr;
        *status = 1;
        result = 1;
      }
      // The batch may go here; the caller's reference keeps the downloaded task alive.
      batch->Release();
      break;
    }
    case 1: slot = update; break;
    case 2: slot = upgrade; break;
    case 3: slot = productList; break;
    case 5: slot = companion; break;
    default:
      *status = engine->checkStatus;
      result = 1;
  }
  if (slot) {
    CUpdateTask* task = nullptr;
    // The reference GetTask adds passes to the caller through the slot. A later check fills the
    // same task 0 again.
    GetTask(0, &task);
    task->FillFromReply(engine->replyPath);
    *slot = task;
  }
  engine->Release();
  return result;
}

int32_t CUpdateChecker::Cancel() {
  // While a check runs, RunCheck's reference keeps the engine in place, so this reaches the same
  // one.
  CUpdateEngine* engine = GetEngine();
  if (!engine) return 1;
  engine->Cancel();
  engine->Release();
  return 0;
}

// ---- Batch ----
CUpdateBatch::CUpdateBatch() { CDownloadManager::Get(); }

CUpdateBatch::~CUpdateBatch() {
  for (auto& [index, task] : m_tasks) {
    task->owner = nullptr;
    task->Release();
  }
  // The reference this object took when it was built.
  CDownloadManager* manager = CDownloadManager::Get();
  manager->Release();
  manager->Release();
}

uint32_t CUpdateBatch::AddRef() {
  HoldModule();
  return ++m_count;
}
uint32_t CUpdateBatch::Release() { return ReleaseSingle(g_batchLock, g_batch, this, m_count); }
int32_t CUpdateBatch::QueryInterface(const GUID* iid, void** out) {
  return AnswerInterface<IUpdateBatch>(this, IID_IUpdateBatch, iid, out);
}

void CUpdateBatch::GetTask(int32_t index, CUpdateTask** out) {
  MakeTask(m_tasks, index, this, 1, productName, out, false);
}

// The due forced items of the store: each gets a task that downloads and
// installs its package.
int32_t CUpdateBatch::StartAll() {
  CCheckResultStore store;
  std::vector<int> indexes;
  if (store.Open(productName.c_str())) store.CollectUpdateIndexes(indexes, 0, 1);
  for (int index : indexes) {
    CUpdateTask* task = nullptr;
    MakeTask(m_tasks, index, this, 1, productName, &task, true);
    task->Start(0);
    task->Release();
  }
  return 1;
}

void CUpdateBatch::RunFirst(int32_t index) {
  CUpdateTask* task = nullptr;
  // A new task starts in kTaskCreated, so the loop below cannot mistake an earlier download's end
  // state for its own.
  MakeTask(m_tasks, index, this, 1, productName, &task, true);
  task->FillFromReply(replyPath);
  if (task->Resume() != 1) {
    task->Release();
    return;
  }
  CUpdateEngine* engine = GetEngine();
  for (;;) {
    const int32_t s = task->GetState();
    if (s == kTaskDownloaded || s == kTaskDownloadFailed || s == kTaskStopped) break;
    // A cancel of the check ends the wait and stops the download.
    if (engine && engine->IsCancelled()) {
      task->Stop(0);
      break;
    }
    zx::Msg msg;
    // One message is handled per pass and the sleep comes only when none waits, so the state is
    // looked at again about every 20 ms at rest.
    if (zx::PeekMessage(&msg, nullptr, 0, 0, zx::PM_REMOVE))
      zx::DispatchMessage(msg);
    else
      zx::SleepFor(20);
  }
  if (engine) engine->Release();
  task->Release();
}

}  // namespace renovar

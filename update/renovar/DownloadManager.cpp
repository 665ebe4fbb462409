#include "DownloadManager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>
#include <vector>

#include "CheckResultStore.h"
#include "DownloadJournal.h"
#include "InstalledProducts.h"
#include "PackageInstaller.h"
#include "UpdateObjects.h"
#include "httpclient/Md5.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace renovar {
namespace fs = std::filesystem;

namespace {
std::mutex g_managerLock;
CDownloadManager* g_manager = nullptr;

// Set while a resume runs on this thread: a completion reported from inside
// it is a file found complete on disk, not one just fetched and checked.
thread_local bool t_inResume = false;

const wchar_t* kPackageName = L"Patch.exe";

// A package is run once fetched: it never travels past a certificate the
// platform does not trust, whatever the network settings allow for pages.
constexpr uint32_t kPackageRequestFlags = 0;

std::wstring HostPart(const std::wstring& site) {
  std::wstring host = site;
  if (!host.empty() && host[0] == L'[') return host.substr(0, host.find(L']') + 1);
  return host.substr(0, host.find(L':'));
}

// The address's path on its server, without the leading "/".
bool DownloadPath(const std::wstring& address, std::wstring& path) {
  const size_t scheme = address.find(L"://");
  if (scheme == std::wstring::npos) return false;
  const size_t slash = address.find(L'/', scheme + 3);
  if (slash == std::wstring::npos || slash + 1 >= address.size()) return false;
  path = address.substr(slash + 1);
  return true;
}

}  // namespace

bool IsTrustedHost(const std::wstring& site) {
  const std::wstring host = HostPart(site);
  if (host.empty()) return false;
  std::wstring list;
  if (zx::registry::ReadString(zx::registry::Hive::Machine, L"SOFTWARE\\Zentrix\\Novator", L"TrustedHosts", list) !=
      zx::registry::Result::Ok)
    return zx::EqualsNoCase(host, kNovatorDefaultSite);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring entry = list.substr(start, end - start);
    const size_t first = entry.find_first_not_of(L" \t"), last = entry.find_last_not_of(L" \t");
    entry = first == std::wstring::npos ? L"" : entry.substr(first, last - first + 1);
    if (!entry.empty() && zx::EqualsNoCase(entry, host)) return true;
    start = end + 1;
  }
  return false;
}

bool PackagePlace(const CUpdateTask* task, std::wstring& journalPath, std::wstring& key, std::wstring& packageFile) {
  std::wstring workFolder;
  if (!task || !zx::IsPlainName(task->productName) || !zx::IsPlainName(task->subFolder) || !GetWorkFolder(workFolder))
    return false;
  const std::wstring productFolder = JoinPath(workFolder, task->productName);
  journalPath = JoinPath(productFolder, L"ModTime.xml");
  key = task->subFolder + L"\\" + kPackageName;
  packageFile = LongPathForm(JoinPath(JoinPath(productFolder, task->subFolder), kPackageName));
  return true;
}

CDownloadManager* CDownloadManager::Get() {
  std::lock_guard lock(g_managerLock);
  if (!g_manager) g_manager = new CDownloadManager;
  ++g_manager->m_count;
  return g_manager;
}

void CDownloadManager::AddRef() {
  std::lock_guard lock(g_managerLock);
  ++m_count;
}

void CDownloadManager::Release() {
  std::lock_guard lock(g_managerLock);
  if (--m_count > 0) return;
  if (g_manager == this) g_manager = nullptr;
  delete this;
}

// The downloads being watched for a stall, and the thread that looks at
// them once a second. Its lock is taken before a task's own, never after
// the manager's lock is held by the watch.
struct CDownloadManager::StallWatch {
  struct Watched {
    CUpdateTask* task;
    int32_t id;
    uint64_t bytes;
    std::chrono::steady_clock::time_point since;
  };
  HttpDUHandle manager = nullptr;
  std::recursive_mutex lock;
  std::condition_variable_any wake;
  std::vector<Watched> watched;
  bool end = false;
  std::thread thread;

  // Stopped where it stands: Resume takes it up from there.
  void Stall(CUpdateTask* task, int32_t id) {
    task->stopping = 1;
    HttpDownloadFileStop(manager, id);
    if (task->downloaded) return;
    task->result = kUpdateResultStalled;
    task->SetState(kTaskDownloadFailed);
    task->ReleaseOwner();  // may end the task, which unwatches itself
  }

  static void Run(std::shared_ptr<StallWatch> self) {
    // A transfer pauses in real time (a loaded machine, a server's first
    // bytes) however short the periods are made: never a stall under 2 s.
    using std::chrono::milliseconds;
    const milliseconds limit = std::max(zx::Period(kStallMs), milliseconds(2000));
    const milliseconds look = std::max(zx::Period(1000), milliseconds(100));
    std::unique_lock held(self->lock);
    while (!self->end) {
      self->wake.wait_for(held, look);
      const auto now = std::chrono::steady_clock::now();
      for (size_t i = 0; !self->end && i < self->watched.size();) {
        Watched& w = self->watched[i];
        const int32_t state = w.task->state.load();
        if (w.task->stopping || (state != kTaskCreated && state != kTaskDownloading)) {
          self->watched.erase(self->watched.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        uint64_t bytes = 0;
        HttpDownloadFileQuery(self->manager, w.id, nullptr, nullptr, nullptr, nullptr, &bytes, nullptr, nullptr);
        if (bytes != w.bytes || now - w.since < limit) {
          if (bytes != w.bytes) w.since = now;
          w.bytes = bytes;
          ++i;
          continue;
        }
        const Watched stalled = w;
        self->watched.erase(self->watched.begin() + static_cast<std::ptrdiff_t>(i));
        zx::DebugOutput(L"Renovar: the download stood still; stopped as stalled");
        self->Stall(stalled.task, stalled.id);
      }
    }
  }
};

CDownloadManager::CDownloadManager() : m_watch(std::make_shared<StallWatch>()) {
  m_manager = HttpDUManagerInit(L"ZenNovator", nullptr);
  m_watch->manager = m_manager;
  HttpConfig();
}

CDownloadManager::~CDownloadManager() {
  {
    std::lock_guard held(m_watch->lock);
    m_watch->end = true;
    m_watch->watched.clear();
  }
  m_watch->wake.notify_all();
  if (m_watch->thread.joinable()) {
    // A stall's last reference may end the manager on the watch's own thread.
    if (m_watch->thread.get_id() == std::this_thread::get_id()) m_watch->thread.detach();
    else m_watch->thread.join();
  }
  HttpDUManagerUninit(m_manager);
}

void CDownloadManager::Watch(CUpdateTask* task, int32_t id) {
  std::lock_guard held(m_watch->lock);
  if (m_watch->end) return;
  auto& list = m_watch->watched;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const StallWatch::Watched& w) { return w.task == task; }),
             list.end());
  list.push_back({task, id, 0, std::chrono::steady_clock::now()});
  if (!m_watch->thread.joinable()) m_watch->thread = std::thread(&StallWatch::Run, m_watch);
}

void CDownloadManager::Unwatch(CUpdateTask* task) {
  std::lock_guard held(m_watch->lock);
  auto& list = m_watch->watched;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const StallWatch::Watched& w) { return w.task == task; }),
             list.end());
}

int CDownloadManager::StartDownload(CUpdateTask* task) {
  if (!task) return 0;
  std::lock_guard lock(m_lock);
  task->stopping = 0;
  task->downloaded = 0;
  std::wstring journalPath, key, packageFile, text;
  if (!PackagePlace(task, journalPath, key, packageFile)) {
    task->SetState(kTaskDownloadFailed);
    return 0;
  }
  bool journalled;
  {
    std::lock_guard journalLock(JournalLock());
    CDownloadJournal journal;
    journalled = journal.Open(journalPath) && journal.FindTime(key, text);
  }
  // A package that failed its digest is fetched again from nothing: resumed,
  // it would be the same bytes.
  if (journalled && task->result.exchange(kUpdateResultNone) == kUpdateResultDamaged) {
    HttpDownloadFileRemove(m_manager, static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10)));
    std::error_code ec;
    fs::remove(zx::ToPath(LongPathForm(packageFile)), ec);
    std::lock_guard journalLock(JournalLock());
    CDownloadJournal journal;
    if (journal.Open(journalPath) && journal.RemoveItems(key, 0)) journal.Save();
    journalled = false;
  }
  task->result = kUpdateResultNone;
  if (journalled) {
    task->resuming = 1;
    task->packageFile = packageFile;
    task->HoldOwner();
    const int32_t id = static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10));
    t_inResume = true;
    const int32_t refused =
        HttpDownloadFileResumeEx(m_manager, id, OnDownloadEvent, task, nullptr, kPackageRequestFlags);
    t_inResume = false;
    if (refused == 0) {
      Watch(task, id);
      return 1;
    }
    task->ReleaseOwner();
    zx::DebugOutput(L"Renovar: the resume was refused (" + std::to_wstring(refused) + L"); fetched afresh");
    // The manager no longer has that download: forget it and fetch afresh.
    HttpDownloadFileRemove(m_manager, id);
    std::lock_guard journalLock(JournalLock());
    CDownloadJournal journal;
    if (journal.Open(journalPath) && journal.RemoveItems(key, 0)) journal.Save();
  }
  return StartAfresh(task, journalPath, key, packageFile);
}

int CDownloadManager::StartAfresh(CUpdateTask* task, const std::wstring& journalPath, const std::wstring& key,
                                  const std::wstring& packageFile) {
  task->resuming = 0;
  std::wstring site, infoUrl, path;
  if (!GetServerSettings(site, infoUrl) || !IsTrustedHost(site) || !IsAddressOnSite(task->packageAddress, site) ||
      !DownloadPath(task->packageAddress, path)) {
    task->SetState(kTaskDownloadFailed);
    return 0;
  }
  std::error_code ec;
  fs::create_directories(zx::ToPath(LongPathForm(packageFile)).parent_path(), ec);
  task->packageFile = packageFile;
  task->HoldOwner();
  // The digest served beside the package is checked when it completes.
  const int32_t id = HttpDownloadFileStartEx(m_manager, site.c_str(), path.c_str(), UseSecureTransport(),
                                             packageFile.c_str(), L"ZenNovator", OnDownloadEvent, task, 1, nullptr,
                                             nullptr, kPackageRequestFlags);
  if (id == 0) {
    task->ReleaseOwner();
    task->SetState(kTaskDownloadFailed);
    return 0;
  }
  {
    std::lock_guard journalLock(JournalLock());
    CDownloadJournal journal;
    if (journal.Open(journalPath)) {
      journal.SetTime(key, std::to_wstring(id));
      journal.Save();
    }
  }
  Watch(task, id);
  return 1;
}

int CDownloadManager::StopDownload(CUpdateTask* task) {
  if (!task) return 0;
  std::lock_guard lock(m_lock);
  task->stopping = 1;
  std::wstring journalPath, key, packageFile;
  if (!PackagePlace(task, journalPath, key, packageFile)) {
    // A task that was not filled from a reply: its item in the store names
    // the package.
    CCheckResultStore store;
    if (!store.Open(task->productName.c_str())) return 0;
    xmlNode* item = store.FindItem(task->GetIndex());
    std::wstring id, subFolder, pack, workFolder;
    if (!item || !store.ReadPackageIdentity(item, id, subFolder, pack) || !GetWorkFolder(workFolder)) return 0;
    journalPath = JoinPath(JoinPath(workFolder, id), L"ModTime.xml");
    key = subFolder + L"\\" + pack;
  }
  std::wstring text;
  {
    std::lock_guard journalLock(JournalLock());
    CDownloadJournal journal;
    if (!journal.Open(journalPath) || !journal.FindTime(key, text)) return 0;
  }
  const int32_t result = HttpDownloadFileStop(m_manager, static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10)));
  if (result != 0 && result != -1) return 0;
  if (task->downloaded) return 0;
  task->SetState(kTaskStopped);
  task->ReleaseOwner();
  return 1;
}

int CDownloadManager::RemoveDownload(CUpdateTask* task, int keepState) {
  if (!task) return 0;
  std::lock_guard lock(m_lock);
  task->stopping = 1;
  std::wstring journalPath, key, packageFile, text;
  if (!PackagePlace(task, journalPath, key, packageFile)) return 0;
  {
    std::lock_guard journalLock(JournalLock());
    CDownloadJournal journal;
    if (!journal.Open(journalPath) || !journal.FindTime(key, text)) return 0;
  }
  if (HttpDownloadFileRemove(m_manager, static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10))) != 0) return 0;
  if (!keepState) {
    if (task->downloaded) return 0;
    task->SetState(kTaskStopped);
    task->ReleaseOwner();
  }
  std::lock_guard journalLock(JournalLock());
  CDownloadJournal journal;
  if (journal.Open(journalPath) && journal.RemoveItems(key, 0)) journal.Save();
  return 1;
}

namespace {

// A download that was fetched and checked against its served digest: its
// MD5 goes into the journal for the install to check again. One found
// complete on disk keeps what the journal says (nothing, after a digest
// failure or a crash, and the install then refuses it).
void RecordDigest(CUpdateTask* task, bool fetched) {
  std::wstring journalPath, key, packageFile;
  if (!PackagePlace(task, journalPath, key, packageFile)) return;
  std::wstring md5;
  if (fetched) {
    // The download's own check has just hashed these bytes.
    wchar_t checked[33];
    if (HttpDownloadCheckedDigest(checked)) {
      md5 = checked;
    } else {
      const auto digest = zx::Md5HexOfFile(zx::ToPath(LongPathForm(packageFile)));
      if (!digest) return;
      md5 = zx::Utf8ToWide(*digest);
    }
  }
  std::lock_guard journalLock(JournalLock());
  CDownloadJournal journal;
  if (!journal.Open(journalPath)) return;
  // An entry that holds no digest already says so: it is not written again.
  std::wstring time, recorded;
  if (md5.empty() && journal.FindTime(key, time) && !journal.FindDigest(key, recorded)) return;
  if (journal.SetDigest(key, md5)) journal.Save();
}

}  // namespace

int32_t OnDownloadEvent(void* user, int32_t event, int32_t value) {
  auto* task = static_cast<CUpdateTask*>(user);
  if (!task || task->stopping) return 0;
  const bool wasResuming = task->resuming.exchange(0) != 0;
  switch (event) {
    case 1:
      // Fetched from the beginning: an earlier digest no longer describes it.
      RecordDigest(task, false);
      [[fallthrough]];
    case 2:
    case 3:
      task->SetState(kTaskDownloading);
      task->progress = value;
      break;
    case 4:
      if (!t_inResume) RecordDigest(task, true);
      task->downloaded = 1;
      task->SetState(kTaskDownloaded);
      task->progress = value;
      if (task->stopping) return 0;
      if (!task->downloadOnly && !StartInstallThread(task)) {
        task->SetState(kTaskInstallFailed);
        task->ReleaseOwner();
      }
      break;
    case 104:
      // Damaged on the way: said so, and the next start fetches it afresh.
      task->result = kUpdateResultDamaged;
      [[fallthrough]];
    case 103:
      // A package that fails its digest is never taken, resumed or not.
      task->SetState(kTaskDownloadFailed);
      task->ReleaseOwner();
      break;
    case 101:
    case 105:
      if (!wasResuming) {
        task->SetState(kTaskDownloadFailed);
        task->ReleaseOwner();
      }
      break;
    default:
      break;
  }
  return 1;
}

}  // namespace renovar

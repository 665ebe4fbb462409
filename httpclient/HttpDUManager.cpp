/*
 * Runs downloads of two kinds over one worker pool: requests, which live in a stored list and can
 * be resumed, and one-shot downloads, which exist only as tasks. A run is a task in the table,
 * linked to its request by requestId. Start and Resume build the task, enter it and hand it to the
 * pool; FinishTask or Stop carries its digest back to the request, saves the entry and drops the
 * task. Progress saves are queued for a thread of their own, so that workers need not wait for the
 * disk. The list is loaded by the first Init and saved by the matching last Uninit, and the
 * request calls are refused outside that span.
 */
#include "HttpDUManager.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <utility>

#include "ConnectionCache.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace webmule {
namespace {

std::wstring SubmitTime() {
  zx::SystemTime now = zx::LocalTime();
  wchar_t text[32];
  std::swprintf(text, 32, L"%d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour, now.minute,
                now.second);
  return text;
}

// Copies into a caller's buffer of `capacity` characters, cut to fit.
void CopyOut(wchar_t* out, int32_t capacity, const std::wstring& text) {
  if (!out || capacity <= 0) return;
  // One place is kept for the terminator: a capacity of 5 turns "abcdefg" into "abcd".
  size_t n = std::min(text.size(), size_t(capacity - 1));
  std::wmemcpy(out, text.data(), n);
  out[n] = L'\0';
}

int64_t FileSizeOf(const std::wstring& path) {
  std::error_code ec;
  auto size = fs::file_size(zx::ToPath(path), ec);
  // A missing file gives -1, which Resume can tell from an empty file of size 0.
  return ec ? -1 : int64_t(size);
}

void DeleteFile(const std::wstring& path) {
  if (!path.empty()) zx::Files().Remove(zx::ToPath(path));
}

// The fields every task gets from the caller.
std::shared_ptr<CHttpDUTask> NewTask(const wchar_t* host, const wchar_t* path, int32_t secure, const wchar_t* appName,
                                     HttpProgressProc progress, void* user, int32_t md5Check,
                                     const CHttpProxyInfo* proxy) {
  auto task = std::make_shared<CHttpDUTask>();
  task->host = host;
  task->path = path;
  task->secure = secure;
  task->appName = appName ? appName : L"";
  task->callback = progress;
  task->user = user;
  task->md5Check = md5Check ? 1 : 0;
  if (proxy) task->proxy = *proxy;
  return task;
}

// The manager, once something asked for it.
std::atomic<CHttpDUManager*> made{nullptr};

// Keeps the manager's threads from outliving the library: at unload every
// worker is stopped. A library that never managed a download makes no
// manager just to stop it (nothing would free it once the library is gone).
struct StopAtUnload {
  ~StopAtUnload() {
    if (CHttpDUManager* manager = made.load()) manager->Shutdown();
  }
} stopAtUnload;

}  // namespace

// ---- Task ----

CHttpDUTask::~CHttpDUTask() {
  if (proxy) std::fill(std::begin(proxy->password), std::end(proxy->password), L'\0');
}

std::wstring CHttpDUTask::Md5() const {
  std::lock_guard guard(mutex_);
  return md5_;
}

void CHttpDUTask::SetMd5(std::wstring md5) {
  std::lock_guard guard(mutex_);
  md5_ = std::move(md5);
}

void CHttpDUTask::SetHead(std::unique_ptr<CHttpHeadReceiver> head) {
  std::lock_guard guard(mutex_);
  head_ = std::move(head);
}

const wchar_t* CHttpDUTask::HeadValue(const wchar_t* name) const {
  std::lock_guard guard(mutex_);
  // The lock covers only the lookup; a caller that goes on using the returned text needs the head
  // to stay in place.
  return head_ && name ? head_->Find(name) : nullptr;
}

// ---- Task table ----

int32_t CHttpDUTaskTable::AddNew(const std::shared_ptr<CHttpDUTask>& task) {
  std::lock_guard guard(lock_);
  // After INT32_MAX the count starts again at 1, so an id is never 0 or negative, and 0 can mean
  // that no download was started.
  task->id = lastId_ = lastId_ >= INT32_MAX ? 1 : lastId_ + 1;
  tasks_.push_back(task);
  return task->id;
}

std::shared_ptr<CHttpDUTask> CHttpDUTaskTable::FindById(int32_t taskId) const {
  std::lock_guard guard(lock_);
  for (const auto& t : tasks_)
    if (t->id == taskId) return t;
  return nullptr;
}

std::shared_ptr<CHttpDUTask> CHttpDUTaskTable::FindByRequest(int32_t requestId) const {
  // One-shot downloads have no request, so a search for 0 could hit any of them.
  if (requestId == 0) return nullptr;
  std::lock_guard guard(lock_);
  for (const auto& t : tasks_)
    if (t->requestId == requestId) return t;
  return nullptr;
}

void CHttpDUTaskTable::Remove(const CHttpDUTask* task) {
  std::lock_guard guard(lock_);
  auto it = std::find_if(tasks_.begin(), tasks_.end(), [task](const auto& t) { return t.get() == task; });
  // A task that is already gone is no error, since Stop and FinishTask may both remove the same
  // one.
  if (it != tasks_.end()) tasks_.erase(it);
}

std::vector<std::shared_ptr<CHttpDUTask>> CHttpDUTaskTable::Snapshot() const {
  // Callers walk a copy, which lets Uninit remove tasks from the table inside its loop and keeps
  // each task alive meanwhile.
  std::lock_guard guard(lock_);
  return tasks_;
}

void CHttpDUTaskTable::Clear() {
  // Declared before the guard and so destroyed after it: the task destructors run once the lock is
  // free.
  std::vector<std::shared_ptr<CHttpDUTask>> gone;
  std::lock_guard guard(lock_);
  gone.swap(tasks_);
}

// ---- Manager ----

CHttpDUManager& CHttpDUManager::Get() {
  // Made once, on first use, and never deleted, so late threads do not meet a destroyed manager;
  // the pointer in made is what the unload hook looks at.
  static CHttpDUManager* manager = [] {
    auto* m = new CHttpDUManager;
    made.store(m);
    return m;
  }();
  return *manager;
}

void CHttpDUManager::HandBack(const CHttpDUTask& task) {
  std::wstring md5 = task.Md5();
  // An empty digest does not overwrite one the request already holds from an earlier run.
  if (md5.empty() || !task.requestId) return;
  list_.Locked([&] {
    if (auto request = list_.Find(task.requestId)) request->md5 = md5;
    return 0;
  });
}

void CHttpDUManager::SaveEntry(int32_t requestId, ListWrite how) {
  // Without a path the list is not kept on disk, and there is nothing to update.
  if (list_.path().empty()) return;
  std::lock_guard guard(list_.saveLock());
  list_.UpdateInPlace(requestId, how);
}

// Only notes the id and wakes the saver, which is started on first use. An id already waiting is
// not queued again: ten reports for request 7 during one slow write lead to a single further
// write, which takes the entry as it is by then.
void CHttpDUManager::SaveProgress(int32_t requestId) {
  if (list_.path().empty()) return;
  std::lock_guard guard(progressLock_);
  if (std::find(progressIds_.begin(), progressIds_.end(), requestId) == progressIds_.end())
    progressIds_.push_back(requestId);
  // During a flush the flusher writes what is left itself.
  if (!progressSaver_.joinable() && !progressEnding_) progressSaver_ = std::thread([this] { SaveProgressRun(); });
  progressAsked_.notify_one();
}

void CHttpDUManager::SaveProgressRun() {
  std::unique_lock guard(progressLock_);
  for (;;) {
    progressAsked_.wait(guard, [this] { return !progressIds_.empty() || progressEnding_; });
    // The end is obeyed only when the queue is empty, so ids queued before a flush are still
    // written.
    if (progressIds_.empty()) return;
    const std::vector<int32_t> ids = std::exchange(progressIds_, {});
    // The lock is given up during the writes, so a worker calling SaveProgress does not wait for
    // the disk.
    guard.unlock();
    // A request removed meanwhile has no entry left to write: none comes back.
    for (int32_t id : ids) SaveEntry(id, ListWrite::Unflushed);
    guard.lock();
  }
}

void CHttpDUManager::FlushProgress() {
  // One flush at a time: a second one could set progressEnding_ back to false while the first
  // still waits for the saver to see it.
  std::lock_guard flushing(progressFlushLock_);
  std::thread saver;
  {
    std::lock_guard guard(progressLock_);
    progressEnding_ = true;
    // Moving the thread out leaves progressSaver_ empty, so the first SaveProgress after the flush
    // starts a new one.
    saver = std::move(progressSaver_);
  }
  progressAsked_.notify_one();
  // Joined without progressLock_, which the saver needs in order to finish.
  if (saver.joinable()) saver.join();
  std::vector<int32_t> left;
  {
    std::lock_guard guard(progressLock_);
    left = std::exchange(progressIds_, {});
    progressEnding_ = false;
  }
  // These ids came in after the saver had seen an empty queue and left.
  for (int32_t id : left) SaveEntry(id, ListWrite::Unflushed);
}

void CHttpDUManager::SaveList(ListWrite how) {
  if (list_.path().empty()) return;
  std::lock_guard guard(list_.saveLock());
  list_.Save(how);
}

void CHttpDUManager::FinishTask(const std::shared_ptr<CHttpDUTask>& task) {
  if (task->requestId) {
    // The digest goes back first, so that the entry written next already contains it.
    HandBack(*task);
    // How far the transfer got, like its progress records: not flushed.
    SaveEntry(task->requestId, ListWrite::Unflushed);
  }
  tasks_.Remove(task.get());
}

void CHttpDUManager::Shutdown() {
  // The order matters: stopped workers queue no more progress, and the flush needs the list
  // entries that Clear then drops.
  pool_.StopAll();
  FlushProgress();
  tasks_.Clear();
  list_.Clear();
}

HttpDUHandle CHttpDUManager::Init(const wchar_t* appName, const wchar_t* name) {
  std::lock_guard guard(initLock_);
  ++initCount_;
  // Only the first Init chooses and loads the list; later calls just raise the count, and their
  // names are not used.
  if (!initialised_) {
    list_.Clear();
    list_.SetPath(RequestListPath(appName, name));
    list_.Load();
    initialised_ = true;
  }
  return &pool_;
}

void CHttpDUManager::Uninit() {
  std::lock_guard guard(initLock_);
  if (initCount_ > 0) --initCount_;
  if (initCount_ != 0 || !initialised_) return;
  // Request workers end before their digests are collected, and the flush and the final save come
  // before the list is emptied. One-shot tasks are passed over here and in the loop.
  pool_.StopTasks([](const CHttpDUTask& t) { return t.requestId != 0; });
  for (const auto& task : tasks_.Snapshot()) {
    if (!task->requestId) continue;
    HandBack(*task);
    tasks_.Remove(task.get());
  }
  FlushProgress();
  SaveList();
  list_.Clear();
  initialised_ = false;
  // The kept connections go with the manager; one-shot downloads still
  // running keep theirs until they end.
  CloseConnectionCaches();
}

int32_t CHttpDUManager::Start(const wchar_t* host, const wchar_t* path, int32_t secure, const wchar_t* target,
                              const wchar_t* appName, HttpProgressProc progress, void* user, int32_t md5Check,
                              const wchar_t* ifModifiedSince, const CHttpProxyInfo* proxy,
                              uint32_t requestFlags) {
  if (!initialised_ || !host || !path) return 0;
  auto request = std::make_shared<CHttpDURequest>();
  request->appName = appName ? appName : L"";
  request->host = host;
  request->url = path;
  request->secure = secure;
  request->md5Check = md5Check ? 1 : 0;
  request->submitTime = SubmitTime();
  // A null target asks for a temporary file. An empty name, whether given or made, ends the call
  // with 0 before anything enters the list.
  std::wstring file = target ? std::wstring(target) : NewTemporaryTarget();
  if (file.empty()) return 0;
  request->file = std::make_shared<CHttpDUFile>(file);
  const int32_t id = list_.AddNew(request);
  SaveList(ListWrite::Unflushed);

  // From here on the request is persisted: whatever fails, it can be resumed.
  try {
    auto task = NewTask(host, path, secure, appName, progress, user, md5Check, proxy);
    task->requestFlags = requestFlags;
    task->requestId = id;
    task->file = request->file;
    if (ifModifiedSince) task->ifModifiedSince = ifModifiedSince;
    // AddNew assigns the id by which StopTask and HasWorkers find the task, so it comes before
    // StartMain. A task that finished before being entered would also stay in the table for good.
    tasks_.AddNew(task);
    pool_.StartMain(task);
  } catch (...) {
  }
  return id;
}

int32_t CHttpDUManager::Resume(int32_t requestId, HttpProgressProc progress, void* user, const CHttpProxyInfo* proxy,
                               uint32_t requestFlags) {
  if (!initialised_) return eHttpDUNotInitialised;
  auto request = list_.Find(requestId);
  if (!request) return eHttpDUUnknown;
  if (!request->file) return eHttpDUNoFile;
  CHttpDUFile& f = *request->file;
  auto existing = tasks_.FindByRequest(requestId);
  // A downloading status counts only together with a task: one left in the list by a process that
  // ended has no task, and such a request may be resumed.
  if (existing && (f.status == eHttpDUStatusDownloading || pool_.HasWorkers(existing->id))) return eHttpDURunning;
  if (f.status == eHttpDUStatusFinished) {
    if (progress) progress(user, eHttpDUFinished, 100);
    return eHttpDUOk;
  }
  // A request stored without a target gets its temporary file only now.
  if (!f.EnsureTarget()) return eHttpDUNoFile;
  // A task left from an earlier run of this download (stopped by its
  // callback, or ended without finishing) makes way for the new one.
  if (existing) {
    pool_.StopTask(existing->id);
    tasks_.Remove(existing.get());
  }

  std::shared_ptr<CHttpDUTask> task;
  try {
    // The fields are copied under the list's lock, so the task is built from one consistent state
    // without holding it.
    auto [host, url, app, secure, check, md5] = list_.Locked([&] {
      return std::make_tuple(request->host, request->url, request->appName, request->secure, request->md5Check,
                             request->md5);
    });
    // A download started with the check keeps it, also when it was stopped
    // before the reference digest was known.
    task = NewTask(host.c_str(), url.c_str(), secure, app.c_str(), progress, user, check || !md5.empty(), proxy);
    task->requestFlags = requestFlags;
    task->requestId = requestId;
    task->SetMd5(md5);
    task->file = request->file;
  } catch (...) {
    return eHttpDUNoMemory;
  }

  int64_t size = FileSizeOf(f.path());
  int64_t total = 0;
  int32_t percent = 0;
  {
    std::lock_guard guard(f.lock);
    total = f.totalSize;
    // The target is given its full size in advance, so a matching size shows that the file of the
    // earlier run is still there. With a total of 1000, a file of 1000 bytes is resumed; a missing
    // one (-1) or one of 400 starts over.
    if (size >= 0 && size == total) {
      task->resuming = true;
    } else {
      f.Restart();
    }
    percent = f.progress;
  }
  if (task->resuming) {
    int32_t status = f.status;
    if (status > 100 || status == eHttpDUStatusStopped || status == eHttpDUStatusDownloading) {
      f.status = eHttpDUStatusDownloading;
      // A resumed download is reported at 5 percent or more: 2 is shown as 5, while 40 stays 40.
      if (progress) progress(user, eHttpDUProgress, std::max(percent, 5));
    }
  } else if (progress) {
    progress(user, eHttpDUStart, 0);
  }
  try {
    tasks_.AddNew(task);
  } catch (...) {
    return eHttpDUNoMemory;
  }
  pool_.StartMain(task);
  return eHttpDUOk;
}

int32_t CHttpDUManager::Stop(int32_t requestId) {
  if (!initialised_) return eHttpDUNotInitialised;
  if (auto task = tasks_.FindByRequest(requestId)) {
    // Workers are stopped first, so the digest and progress saved below are no longer changing.
    pool_.StopTask(task->id);
    HandBack(*task);
    SaveEntry(requestId);
    tasks_.Remove(task.get());
    return eHttpDUOk;
  }
  if (auto request = list_.Find(requestId); request && request->file) {
    int32_t expected = eHttpDUStatusDownloading;
    // Without a task, only a leftover downloading status turns into stopped; the exchange leaves a
    // finished or other status alone. The answer is eHttpDUUnknown either way.
    request->file->status.compare_exchange_strong(expected, eHttpDUStatusStopped);
  }
  return eHttpDUUnknown;
}

int32_t CHttpDUManager::Remove(int32_t requestId) {
  if (!initialised_) return eHttpDUNotInitialised;
  if (auto task = tasks_.FindByRequest(requestId)) {
    // The workers must be gone before the file is deleted below, or they could still be writing to
    // it.
    pool_.StopTask(task->id);
    tasks_.Remove(task.get());
  }
  auto request = list_.Find(requestId);
  if (!request) return eHttpDUUnknown;
  // A finished file stays on disk, and only its list entry goes.
  if (request->file && request->file->status != eHttpDUStatusFinished) DeleteFile(request->file->path());
  list_.Remove(requestId);
  SaveList();
  return eHttpDUOk;
}

int32_t CHttpDUManager::Query(int32_t requestId, wchar_t* host, wchar_t* url, int32_t* secure, wchar_t* target,
                              uint64_t* downloaded, HttpProgressProc progress, void* user) {
  if (!initialised_) return eHttpDUNotInitialised;
  auto request = list_.Find(requestId);
  if (!request) return eHttpDUUnknown;
  list_.Locked([&] {
    if (secure) *secure = request->secure;
    CopyOut(host, kHttpDUHostChars, request->host);
    CopyOut(url, kHttpDUUrlChars, request->url);
    return 0;
  });
  if (!request->file) return eHttpDUOk;
  CHttpDUFile& f = *request->file;
  {
    std::lock_guard guard(f.lock);
    // A negative count becomes 0; cast directly, -1 would turn into 18446744073709551615.
    if (downloaded) *downloaded = uint64_t(std::max<int64_t>(f.downloaded, 0));
  }
  CopyOut(target, kHttpDUPathChars, f.path());
  if (progress) {
    int32_t status = f.status;
    // The callback sees a stopped download as failed, and its answer counts: 0 makes the whole
    // query return eHttpDUNoFile.
    if (!progress(user, status == eHttpDUStatusStopped ? eHttpDUFailed : status, f.progress)) return eHttpDUNoFile;
  }
  return eHttpDUOk;
}

int32_t CHttpDUManager::DownloadFile(const wchar_t* host, const wchar_t* path, int32_t secure, const wchar_t* target,
                                     const wchar_t* appName, HttpProgressProc progress, void* user, int32_t md5Check,
                                     const wchar_t* ifModifiedSince, const wchar_t* body, const CHttpProxyInfo* proxy) {
  // Unlike Start, this needs no Init and leaves the list alone. The id returned is a task id,
  // meant for Cancel and not for Stop or Resume.
  if (!host || !path) return 0;
  auto task = NewTask(host, path, secure, appName, progress, user, md5Check, proxy);
  if (ifModifiedSince) task->ifModifiedSince = ifModifiedSince;
  if (body) task->body = zx::WideToUtf8(body);
  std::wstring file = target ? std::wstring(target) : NewTemporaryTarget();
  if (file.empty()) return 0;
  task->file = std::make_shared<CHttpDUFile>(file);
  int32_t id = tasks_.AddNew(task);
  pool_.StartMain(task);
  return id;
}

int32_t CHttpDUManager::Cancel(int32_t taskId) {
  auto task = tasks_.FindById(taskId);
  if (!task) return eHttpDUUnknown;
  if (!task->file) return eHttpDUNotInitialised;
  int32_t status = task->file->status;
  // A finished download, or one with a status above 100, keeps its file and is only taken out of
  // the table. For the rest the workers stop before their file is deleted.
  if (status != eHttpDUStatusFinished && status <= 100) {
    pool_.StopTask(taskId);
    DeleteFile(task->file->path());
  }
  tasks_.Remove(task.get());
  return eHttpDUOk;
}

// Ends the tasks of both kinds but, unlike Shutdown, leaves the request list loaded.
int32_t CHttpDUManager::StopAll() {
  pool_.StopAll();
  tasks_.Clear();
  return 1;
}

}  // namespace webmule

#include "HttpDUWorker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>

#include "DownloadReceivers.h"
#include "HttpDUManager.h"
#include "httpclient/Md5.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace webmule {
namespace {

thread_local const CHttpDUWorker* tCurrentWorker = nullptr;

// A piece is fetched again this many times before it counts as failed.
constexpr int32_t kMaxRetries = 5;
// Attempts of the single-request mode.
constexpr int kSingleAttempts = 6;
// Waits, in milliseconds (scaled by zx::Period).
constexpr int64_t kRetryPauseMs = 10000;
constexpr int64_t kStopWaitMs = 2000;
constexpr int64_t kStopWaitHashingMs = 15000;
constexpr int64_t kStopWaitAttemptMs = 5000;

// The file is sized in steps of this many bytes, as the progress reports count them.
constexpr int64_t kSizingBlock = 4096;
constexpr int64_t kSizingReports = 20480;

// Progress saving: every 10 % for files of 10 MiB and more, else about every MiB.
constexpr int64_t kLargeFile = 10485760;
constexpr int64_t kMiB = 1048576;

bool IsFinal(int32_t status) { return status == eHttpDUStatusFinished || status > 100; }

// The digest is served beside the file: "…/setup.exe" → "…/setup.MD5.txt".
std::wstring DigestPath(const std::wstring& path) {
  return (path.size() >= 3 ? path.substr(0, path.size() - 3) : std::wstring()) + L"MD5.txt";
}

int32_t Percent(int64_t part, int64_t total) {
  if (total <= 0) return 0;
  return int32_t((part * 100 + total / 2) / total);
}

// A status that changes only when it still is `from`.
void ChangeStatus(CHttpDUFile& file, int32_t from, int32_t to) {
  int32_t expected = from;
  file.status.compare_exchange_strong(expected, to);
}

}  // namespace

// ---- The worker ----

CHttpDUWorker::CHttpDUWorker(CHttpDUManager& manager, std::shared_ptr<CHttpDUTask> task, int32_t mode, int32_t pieceId)
    : manager_(manager), task_(std::move(task)), mode_(mode), pieceId_(pieceId) {}

const CHttpDUWorker* CHttpDUWorker::Current() { return tCurrentWorker; }

void CHttpDUWorker::Run() {
  tCurrentWorker = this;
  if (task_ && !stop_) {
    if (mode_ == kPost) {
      SingleRequest();
    } else if (pieceId_ > 0) {
      PieceRun(pieceId_);
      bool finished = !stop_ && FileIsFinal();
      // A worker that got its own range takes over a piece that failed, for
      // one more attempt each, while the download still runs.
      while (!finished && !stop_ && lastDone_) {
        int32_t failed = TakeOverFailedPiece();
        if (!failed) break;
        lastDone_ = false;
        PieceRun(failed);
        finished = !stop_ && FileIsFinal();
      }
      if (finished) manager_.FinishTask(task_);
    } else {
      MainRun();
      if (!stop_ && task_->file->status > 100) manager_.FinishTask(task_);
    }
  }
  manager_.pool().Remove(this);
  manager_.pool().Ended();
  tCurrentWorker = nullptr;
  std::lock_guard guard(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void CHttpDUWorker::RequestStop() {
  stop_ = true;
  std::lock_guard guard(mutex_);
  if (request_) StopProcess(request_);
  changed_.notify_all();
}

bool CHttpDUWorker::WaitEnded(std::chrono::milliseconds timeout) {
  std::unique_lock guard(mutex_);
  return changed_.wait_for(guard, timeout, [this] { return ended_; });
}

bool CHttpDUWorker::WaitAttempt(std::chrono::milliseconds timeout) {
  std::unique_lock guard(mutex_);
  return changed_.wait_for(guard, timeout, [this] { return !attempting_; });
}

bool CHttpDUWorker::Pause(std::chrono::milliseconds period) {
  std::unique_lock guard(mutex_);
  return !changed_.wait_for(guard, period, [this] { return stop_.load(); });
}

bool CHttpDUWorker::FileIsFinal() const { return IsFinal(task_->file->status); }

bool CHttpDUWorker::Report(int32_t code, int32_t value) {
  CHttpDUTask& t = *task_;
  if (!t.callback) return true;
  std::lock_guard guard(t.reportLock);
  return t.callback(t.user, code, value) != 0;
}

HttpHandle CHttpDUWorker::MakeRequest(const std::wstring& path, int32_t method, int32_t contentKind,
                                      int32_t receiverKind) {
  CHttpDUTask& t = *task_;
  HttpHandle h = CreatRequest(t.host.c_str(), path.c_str(), t.secure, method, contentKind, receiverKind,
                              t.file->path().c_str(), &CHttpDUWorker::Relay, this, t.requestFlags);
  if (h && t.proxy) {
    CHttpProxyInfo proxy = *t.proxy;  // AddProxyOption may rewrite its record
    AddProxyOption(h, &proxy);
    std::fill(std::begin(proxy.password), std::end(proxy.password), L'\0');
  }
  return h;
}

HttpHandle CHttpDUWorker::Process(HttpHandle request) {
  {
    std::lock_guard guard(mutex_);
    if (stop_) {
      CloseHandle(request);
      return nullptr;
    }
    request_ = request;
    attempting_ = true;
  }
  HttpHandle response = ProcessRequest(request);
  std::lock_guard guard(mutex_);
  request_ = nullptr;
  attempting_ = false;
  CloseHandle(request);
  changed_.notify_all();
  return response;
}

// ---- Main run ----

void CHttpDUWorker::MainRun() {
  CHttpDUTask& t = *task_;
  CHttpDUFile& f = *t.file;

  if (!t.resuming && !Report(eHttpDUStart, 0)) return EndRun(kCancelled);
  if (!t.resuming && f.status != eHttpDUStatusFinished) f.status = eHttpDUStatusWaiting;

  // The reference digest served beside the file.
  if (t.md5Check) {
    HttpHandle h = MakeRequest(DigestPath(t.path), eHttpGet, eHttpContentMemory, eHttpReceiverMemory);
    if (h && !stop_) {
      HttpHandle response = Process(h);
      if (!response) return EndRun(eHttpDUNoDigest);
      uint32_t length = 0;
      const char* text = GetMemContentPtr(response, &length);
      std::wstring fetched = text && length == 32 ? zx::Utf8ToWide(std::string_view(text, length)) : std::wstring();
      CloseHandle(response);
      if (length != 32 || fetched.size() != 32) {
        if (!stop_) Report(eHttpDUNoDigest, 0);
        f.status = eHttpDUStatusStopped;
        return;
      }
      std::wstring reference = t.Md5();
      if (reference.size() != 32 || !zx::EqualsNoCase(fetched, reference)) {
        t.SetMd5(fetched);
        std::lock_guard guard(f.lock);
        f.md5 = fetched;
        if (t.resuming) {
          // Another file than the one partly fetched: start again.
          t.resuming = false;
          f.Restart();
        }
      }
    } else if (h) {
      CloseHandle(h);
    }
  }

  if (!t.resuming) {
    f.status = eHttpDUStatusPreparing;
    if (!Report(eHttpDUPreparing, 0)) return EndRun(kCancelled);
  }
  if (stop_) return EndRun(kQuiet);

  // The size.
  HttpHandle h = MakeRequest(t.path, eHttpGet, eHttpContentMemory, eHttpReceiverCustom);
  auto head = std::unique_ptr<CHttpHeadReceiver>(new (std::nothrow) CHttpHeadReceiver);
  if (!h || !head) {
    CloseHandle(h);
    return EndRun(eHttpDUFailed);
  }
  SetCustomReceiver(h, head.get());
  if (!t.ifModifiedSince.empty()) AddHeader(h, L"If-Modified-Since", t.ifModifiedSince.c_str());
  Process(h);
  const bool sized = head->IsDone() != 0;
  const int32_t status = head->status();
  const int64_t size = head->contentLength();
  t.SetHead(std::move(head));

  if (!sized) {
    // A 304 that arrived is an answer even when a stop came after it: the
    // file is up to date.
    if (!t.ifModifiedSince.empty() && status == 304) {
      f.progress = 100;
      return EndRun(eHttpDUFinished);
    }
    return EndRun(eHttpDUFailed);
  }
  if (size == 0) return EndRun(eHttpDUFinished);

  if (t.resuming) {
    // The same file: fetch what is missing. Another size: start again.
    std::vector<int32_t> missing;
    bool same = false;
    {
      std::lock_guard guard(f.lock);
      same = size == f.totalSize && !f.pieces.empty();
      if (!same) {
        t.resuming = false;
        f.Restart();
      } else if (f.downloaded != f.totalSize && f.unfinished > 0) {
        // A piece that failed in the earlier run waits for its own worker
        // now: still marked failed, another worker could take it over too.
        for (CHttpDUPiece& p : f.pieces) {
          if (p.status == ePieceFinished) continue;
          p.status = ePieceWaiting;
          missing.push_back(p.id);
        }
      }
    }
    if (same && !missing.empty()) {
      if (!stop_)
        for (int32_t id : missing) manager_.pool().StartPiece(task_, id, this);
      return;
    }
    if (same) return Complete();
  }

  {
    std::lock_guard guard(f.lock);
    f.totalSize = size;
  }
  int32_t prepared = Prepare(size);
  if (prepared != kQuiet) return EndRun(prepared);

  // A new download: split the file and fetch the pieces.
  int32_t pieces = 0;
  {
    std::lock_guard guard(f.lock);
    f.Split(size);
    pieces = int32_t(f.pieces.size());
  }
  if (t.requestId) {
    manager_.HandBack(t);
    // The pieces are a record of the transfer, as its progress is: not flushed.
    if (!stop_) manager_.SaveEntry(t.requestId, ListWrite::Unflushed);
  }
  for (int32_t id = 1; id <= pieces; ++id) manager_.pool().StartPiece(task_, id, this);
}

// Creates the target file at its full size. kQuiet when it is ready.
int32_t CHttpDUWorker::Prepare(int64_t size) {
  CHttpDUFile& f = *task_->file;
  const fs::path target = zx::ToPath(f.path());
  zx::FileSystem& files = zx::Files();
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);

  // A file that cannot fit fails before anything is reserved or truncated.
  // The old file's bytes count as free: the truncation gives them back.
  const std::optional<uint64_t> free = files.FreeSpace(target.has_parent_path() ? target.parent_path() : ".");
  const uintmax_t old = fs::is_regular_file(target, ec) ? fs::file_size(target, ec) : 0;
  if (free && uint64_t(size) > *free + (ec ? 0 : old)) {
    zx::DebugOutput(L"Webmule: the download does not fit on the disk (" + std::to_wstring(size) + L" bytes, " +
                    std::to_wstring(*free) + L" free)");
    return eHttpDUWriteFailed;
  }

  zx::UniqueFd fd;
  if (files.Open(target, O_RDWR | O_CREAT | O_TRUNC, 0666, fd) != 0) return eHttpDUWriteFailed;
  auto abandon = [&](int32_t result) {
    fd.Reset();
    files.Remove(target);
    return result;
  };

  // The space is reserved up front, so that the ranges can be written at
  // their offsets in any order and a full disk shows now, not half-way.
  int64_t reserved = 0;
  auto reserve = [&](int64_t upTo) {
    if (upTo <= reserved) return true;
    int rc = files.Reserve(fd.get(), reserved, upTo - reserved);
    reserved = upTo;
    return rc == 0;
  };
  const int64_t blocks = size / kSizingBlock;
  const int64_t every = size / kSizingReports;
  for (int64_t k = 1; every > 0 && k * every < blocks; ++k) {
    if (!reserve((k * every + 1) * kSizingBlock)) return abandon(eHttpDUWriteFailed);
    if (!Report(eHttpDUPreparing, int32_t(k))) return abandon(kCancelled);
    if (stop_) return abandon(eHttpDUStatusStopped);
  }
  if (!reserve(size)) return abandon(eHttpDUWriteFailed);
  if (stop_) return abandon(eHttpDUStatusStopped);
  if (!Report(eHttpDUPreparing, 5)) return kCancelled;
  if (::close(fd.Release()) != 0 && errno != EINTR) return eHttpDUWriteFailed;
  return kQuiet;
}

// Every piece is in the file: check it against the reference digest.
void CHttpDUWorker::Complete() {
  CHttpDUTask& t = *task_;
  CHttpDUFile& f = *t.file;
  {
    std::lock_guard guard(f.lock);
    f.downloaded = f.totalSize;
  }
  f.progress = 100;
  if (!t.md5Check) {
    f.status = eHttpDUStatusFinished;
    Report(eHttpDUFinished, 100);
    return;
  }
  bool interrupted = false;
  std::optional<std::string> digest = stop_ ? std::nullopt : FileDigest(&interrupted);
  if (stop_ || interrupted) {
    // Not checked yet: a resume checks it.
    f.status = eHttpDUStatusStopped;
    return;
  }
  std::wstring reference = t.Md5();
  std::wstring computed = digest ? zx::Utf8ToWide(*digest) : std::wstring();
  if (digest && reference.size() == 32 && zx::EqualsNoCase(computed, reference)) {
    f.status = eHttpDUStatusFinished;
    // The caller may want the file's digest too: it need not hash it again.
    checkedDigest_ = *digest;
    Report(eHttpDUFinished, 100);
    checkedDigest_.clear();
    return;
  }
  f.status = eHttpDUStatusDigestDiffers;
  if (!stop_) Report(eHttpDUDigestDiffers, 100);
  if (digest) {
    t.SetMd5(computed);
    std::lock_guard guard(f.lock);
    f.md5 = computed;
  }
}

std::optional<std::string> CHttpDUWorker::FileDigest(bool* interrupted) {
  struct Flag {
    std::atomic<bool>& flag;
    explicit Flag(std::atomic<bool>& f) : flag(f) { flag = true; }
    ~Flag() { flag = false; }
  } hashing(hashing_);
  // A look at the stop flag between reads, so that a stop never waits for a
  // whole file to be hashed.
  auto digest = zx::Md5HexOfFile(zx::ToPath(task_->file->path()), [this] { return !stop_; });
  if (!digest && stop_) *interrupted = true;
  return digest;
}

void CHttpDUWorker::EndRun(int32_t result) {
  CHttpDUTask& t = *task_;
  CHttpDUFile& f = *t.file;
  if (stop_) {
    if (result == eHttpDUFinished) {
      f.status = eHttpDUStatusFinished;
      Report(eHttpDUFinished, 100);
    } else {
      f.status = eHttpDUStatusStopped;
    }
    return;
  }
  if (result == kCancelled || result == kQuiet) {
    f.status = eHttpDUStatusStopped;
    return;
  }
  f.status = result;
  Report(result, f.progress);
}

// ---- Piece run ----

int32_t CHttpDUWorker::TakeOverFailedPiece() {
  CHttpDUFile& f = *task_->file;
  std::lock_guard guard(f.lock);
  if (IsFinal(f.status)) return 0;
  for (CHttpDUPiece& p : f.pieces) {
    if (p.status == ePieceFailed) {
      p.status = ePieceDownloading;
      return p.id;
    }
  }
  return 0;
}

void CHttpDUWorker::PieceRun(int32_t pieceId) {
  CHttpDUTask& t = *task_;
  CHttpDUFile& f = *t.file;
  currentPiece_ = pieceId;
  int64_t total = 0;
  {
    std::lock_guard guard(f.lock);
    CHttpDUPiece* p = f.Find(pieceId);
    if (!p || f.path().empty()) return;
    p->status = ePieceDownloading;
    total = f.totalSize;
  }
  saveInterval_ = !t.requestId          ? 0
                  : total >= kLargeFile ? 10
                  : total < kMiB        ? 100
                                        : int32_t((kMiB * 100 + total / 2) / total);

  for (;;) {
    int64_t pos = 0, last = 0;
    {
      std::lock_guard guard(f.lock);
      CHttpDUPiece* p = f.Find(pieceId);
      if (!p) return;
      pos = p->pos;
      last = p->end;
      attemptBytes_ = last - pos + 1;
    }
    HttpHandle h = MakeRequest(t.path, eHttpGet, eHttpContentCustom, eHttpReceiverCustom);
    if (!h) return;
    if (stop_) {
      CloseHandle(h);
      return;
    }
    AddHeader(h, L"Range", (L"bytes=" + std::to_wstring(pos) + L"-" + std::to_wstring(last)).c_str());
    auto receiver =
        std::unique_ptr<CHttpRangeFileReceiver>(new (std::nothrow) CHttpRangeFileReceiver(f.path(), pos, last, total));
    if (!receiver) {
      CloseHandle(h);
      std::lock_guard guard(f.lock);
      if (CHttpDUPiece* p = f.Find(pieceId)) p->status = ePieceFailed;
      return;
    }
    SetCustomReceiver(h, receiver.get());
    if (!stop_) f.status = eHttpDUStatusDownloading;
    range_ = receiver.get();
    Process(h);
    range_ = nullptr;
    // What arrived of a broken attempt is kept, as the positions may count it.
    receiver->Flush();
    lastDone_ = receiver->IsDone() != 0;
    const int writeError = receiver->writeError();
    receiver.reset();

    if (lastDone_) {
      bool complete = false;
      {
        std::lock_guard guard(f.lock);
        CHttpDUPiece* p = f.Find(pieceId);
        if (!p) return;
        // Counted once, also if two workers ended up fetching the same piece.
        if (p->status != ePieceFinished) --f.unfinished;
        p->status = ePieceFinished;
        p->pos = p->end;
        complete = !(f.downloaded != f.totalSize && f.unfinished > 0);
      }
      if (!complete) {
        if (stop_) ChangeStatus(f, eHttpDUStatusDownloading, eHttpDUStatusStopped);
        return;
      }
      return Complete();
    }
    if (stop_) {
      f.status = eHttpDUStatusStopped;
      return;
    }

    // A file that cannot be written (a full disk) does not get better by
    // fetching again: the piece fails at once.
    if (writeError) {
      t.writeFailed = true;
      zx::DebugOutput(L"Webmule: the download target cannot be written: " + zx::Utf8ToWide(std::strerror(writeError)));
    }
    bool failed = false, allFailed = false;
    int32_t code = eHttpDUFailed;
    {
      std::lock_guard guard(f.lock);
      CHttpDUPiece* p = f.Find(pieceId);
      if (!p) return;
      ++p->retries;
      if (writeError || p->retries > kMaxRetries || p->status == ePieceCancelled) {
        p->status = ePieceFailed;
        failed = true;
        allFailed = f.unfinished == f.CountPieces(ePieceFailed);
        if (t.writeFailed) code = eHttpDUWriteFailed;
        if (allFailed) f.status = code;
      } else {
        p->status = ePieceRetrying;
      }
    }
    if (failed) {
      if (allFailed) Report(code, f.progress);
      return;
    }
    Pause(zx::Period(kRetryPauseMs));
  }
}

// ---- Single-request mode ----

void CHttpDUWorker::SingleRequest() {
  CHttpDUTask& t = *task_;
  CHttpDUFile& f = *t.file;
  for (int attempt = 0; attempt < kSingleAttempts; ++attempt) {
    HttpHandle h =
        MakeRequest(t.path, eHttpPost, eHttpContentMemory, f.path().empty() ? eHttpReceiverMemory : eHttpReceiverFile);
    if (!h) return;
    if (stop_) {
      CloseHandle(h);
      return;
    }
    if (t.body && !t.body->empty()) SetContent(h, t.body->data(), int32_t(t.body->size()));
    HttpHandle response = Process(h);
    if (response) {
      CloseHandle(response);
      f.status = eHttpDUStatusFinished;
      Report(eHttpDUFinished, 100);
      return;
    }
    if (stop_) {
      f.status = eHttpDUStatusStopped;
      return;
    }
  }
  f.status = eHttpDUStatusFailed;
  Report(eHttpDUFailed, f.progress);
}

// ---- Progress of the worker's requests ----

int32_t CHttpDUWorker::Relay(void* self, int32_t stage, int32_t value) {
  return static_cast<CHttpDUWorker*>(self)->OnProgress(stage, value);
}

int32_t CHttpDUWorker::OnProgress(int32_t stage, int32_t value) {
  if (stop_ || !task_) return 0;
  CHttpDUTask& t = *task_;
  CHttpDUFile& f = *t.file;

  if (mode_ == kPost) {
    // The caller sees the sending and receiving percentages.
    if ((stage == eHttpProgressSend || stage == eHttpProgressReceive) && value > 5 && !Report(eHttpDUProgress, value)) {
      stop_ = true;
      return 0;
    }
    return 1;
  }
  if (currentPiece_ == 0 || stage != eHttpProgressReceive) return 1;

  lastValue_ = value;
  const int64_t step = attemptBytes_ / 100;
  if (step <= 0) return 1;
  // Positions only ever move by what has been written: a few bytes too few
  // are fetched again, never too many skipped. The receiver gathers, so what
  // it holds is written first.
  if (range_ && !range_->Flush()) return 0;
  int32_t progress = 0;
  bool report = false;
  {
    std::lock_guard reports(t.reportLock);
    if (stop_) return 0;  // stopped while another worker reported
    {
      std::lock_guard guard(f.lock);
      if (CHttpDUPiece* p = f.Find(currentPiece_)) p->pos += step;
      f.downloaded += step;
      int32_t now = Percent(f.downloaded, f.totalSize);
      if (now > f.progress && now < 100) {
        f.progress = now;
        report = now > 5;
      }
      progress = f.progress;
    }
    if (report && !Report(eHttpDUProgress, progress)) {
      {
        std::lock_guard guard(f.lock);
        if (CHttpDUPiece* p = f.Find(currentPiece_)) p->status = ePieceCancelled;
      }
      // The whole download stops, not only this range.
      stop_ = true;
      f.status = eHttpDUStatusStopped;
      manager_.pool().SignalTask(t.id);
      return 0;
    }
  }
  if (t.requestId && saveInterval_ && progress % saveInterval_ == 0 && !stop_ &&
      t.savedProgress.exchange(progress) != progress)
    manager_.SaveProgress(t.requestId);
  return 1;
}

// ---- The pool ----

bool CHttpDUWorkerPool::StartMain(const std::shared_ptr<CHttpDUTask>& task) {
  return Start(task, task->body ? CHttpDUWorker::kPost : CHttpDUWorker::kGet, 0, nullptr);
}

bool CHttpDUWorkerPool::StartPiece(const std::shared_ptr<CHttpDUTask>& task, int32_t pieceId,
                                   const CHttpDUWorker* starter) {
  return Start(task, CHttpDUWorker::kGet, pieceId, starter);
}

bool CHttpDUWorkerPool::Start(const std::shared_ptr<CHttpDUTask>& task, int32_t mode, int32_t pieceId,
                              const CHttpDUWorker* starter) {
  std::shared_ptr<CHttpDUWorker> worker;
  try {
    worker = std::make_shared<CHttpDUWorker>(manager_, task, mode, pieceId);
    {
      // Under the lock, so that a stop that took its workers already cannot
      // miss one started after it.
      std::lock_guard guard(lock_);
      if (starter && starter->stopped()) return false;
      workers_.push_back(worker);
    }
    ++running_;
    try {
      std::thread([this, worker]() mutable {
        worker->Run();
        worker.reset();
      }).detach();
    } catch (...) {
      --running_;
      throw;
    }
    return true;
  } catch (...) {
    if (worker) Remove(worker.get());
    zx::DebugOutput(L"Webmule: a download worker could not be started");
    return false;
  }
}

void CHttpDUWorkerPool::Remove(const CHttpDUWorker* worker) {
  std::lock_guard guard(lock_);
  auto it = std::find_if(workers_.begin(), workers_.end(), [worker](const auto& w) { return w.get() == worker; });
  if (it != workers_.end()) workers_.erase(it);
}

void CHttpDUWorkerPool::StopTask(int32_t taskId) {
  Stop([taskId](const CHttpDUWorker& w) { return w.task()->id == taskId; });
}

void CHttpDUWorkerPool::StopTasks(const std::function<bool(const CHttpDUTask&)>& which) {
  Stop([&which](const CHttpDUWorker& w) { return which(*w.task()); });
}

void CHttpDUWorkerPool::StopAll() {
  Stop([](const CHttpDUWorker&) { return true; });
}

void CHttpDUWorkerPool::SignalTask(int32_t taskId) {
  std::lock_guard guard(lock_);
  for (const auto& w : workers_)
    if (w->task()->id == taskId) w->RequestStop();
}

bool CHttpDUWorkerPool::HasWorkers(int32_t taskId) const {
  std::lock_guard guard(lock_);
  return std::any_of(workers_.begin(), workers_.end(), [taskId](const auto& w) { return w->task()->id == taskId; });
}

size_t CHttpDUWorkerPool::size() const {
  std::lock_guard guard(lock_);
  return workers_.size();
}

void CHttpDUWorkerPool::Stop(const std::function<bool(const CHttpDUWorker&)>& which) {
  std::vector<std::shared_ptr<CHttpDUWorker>> stopping;
  {
    std::lock_guard guard(lock_);
    for (const auto& w : workers_) {
      if (!which(*w)) continue;
      w->RequestStop();
      stopping.push_back(w);
    }
  }
  // A callback that stops its own download runs on one of its workers:
  // waiting for them there would wait for itself.
  const CHttpDUWorker* caller = CHttpDUWorker::Current();
  for (const auto& w : stopping) {
    if (caller && caller->task() == w->task()) continue;
    // Bounds for a worker slow to end, not periods: scaled down for tests,
    // they would leave workers running past the manager's end.
    if (w->WaitEnded(std::chrono::milliseconds(w->hashing() ? kStopWaitHashingMs : kStopWaitMs))) continue;
    w->WaitAttempt(std::chrono::milliseconds(kStopWaitAttemptMs));
    if (w->WaitEnded(std::chrono::milliseconds(0))) continue;
    zx::DebugOutput(L"Webmule: a download worker did not end in time; it is left to end by itself");
    CHttpDUFile& f = *w->task()->file;
    if (f.status != eHttpDUStatusFinished) f.status = eHttpDUStatusStopped;
  }
  {
    std::lock_guard guard(lock_);
    for (const auto& w : stopping) {
      auto it = std::find(workers_.begin(), workers_.end(), w);
      if (it != workers_.end()) workers_.erase(it);
    }
  }
  // A download stopped between two steps (preparing, or between two
  // attempts) still says it is under way.
  for (const auto& w : stopping)
    for (int32_t underWay : {eHttpDUStatusWaiting, eHttpDUStatusPreparing, eHttpDUStatusDownloading})
      ChangeStatus(*w->task()->file, underWay, eHttpDUStatusStopped);
}

}  // namespace webmule

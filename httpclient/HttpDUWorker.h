// The download workers: a main worker per download that fetches the
// reference digest, asks for the size, sizes the target file and splits it,
// one piece worker per byte range that fetches it with ranged GETs, and the
// single-request mode (one POST whose reply becomes the file). Each runs on a
// thread of its own; stops are cooperative.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "httpclient/Webmule.h"

namespace webmule {

class CHttpDUManager;
class CHttpRangeFileReceiver;
struct CHttpDUTask;

// One worker. Made and started by the pool; its thread and the pool share it,
// so it lives until both are done with it. A stopped worker's thread may
// still run for a moment after the stopper gave up waiting: everything it
// touches (its task, the task's file record) is shared, never freed under it.
class CHttpDUWorker {
 public:
  enum Mode : int32_t { kGet = 1, kPost = 2 };

  // pieceId 0: the main worker (or the single-request mode with kPost).
  CHttpDUWorker(CHttpDUManager& manager, std::shared_ptr<CHttpDUTask> task, int32_t mode, int32_t pieceId);
  CHttpDUWorker(const CHttpDUWorker&) = delete;
  CHttpDUWorker& operator=(const CHttpDUWorker&) = delete;

  // The thread's body.
  void Run();

  // ---- From other threads ----
  // Sets the stop flag, aborts the running request and wakes a retry pause.
  void RequestStop();
  bool stopped() const { return stop_; }
  bool hashing() const { return hashing_; }
  // Waits for the thread to end / for the current request to end; true when it has.
  bool WaitEnded(std::chrono::milliseconds timeout);
  bool WaitAttempt(std::chrono::milliseconds timeout);
  const std::shared_ptr<CHttpDUTask>& task() const { return task_; }
  // The worker whose thread is calling, or null.
  static const CHttpDUWorker* Current();
  // While a finish is reported from this worker's thread after the file
  // matched its served digest: that digest (lower-case hex). Empty otherwise.
  const std::string& checkedDigest() const { return checkedDigest_; }

 private:
  // A run's end: a result code, a cancel by the callback, or no report.
  static constexpr int32_t kCancelled = 0;
  static constexpr int32_t kQuiet = -1;

  void MainRun();
  int32_t Prepare(int64_t size);
  void PieceRun(int32_t pieceId);
  void SingleRequest();
  void Complete();
  void EndRun(int32_t result);
  bool FileIsFinal() const;
  int32_t TakeOverFailedPiece();

  bool Report(int32_t code, int32_t value);
  HttpHandle MakeRequest(const std::wstring& path, int32_t method, int32_t contentKind, int32_t receiverKind);
  // ProcessRequest with the handle recorded for RequestStop; closes the request.
  HttpHandle Process(HttpHandle request);
  bool Pause(std::chrono::milliseconds period);
  std::optional<std::string> FileDigest(bool* interrupted);

  static int32_t Relay(void* self, int32_t stage, int32_t value);
  int32_t OnProgress(int32_t stage, int32_t value);

  CHttpDUManager& manager_;
  const std::shared_ptr<CHttpDUTask> task_;
  const int32_t mode_;
  const int32_t pieceId_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hashing_{false};

  // Used by the worker's own thread only.
  int32_t currentPiece_ = 0;
  int32_t lastValue_ = 0;
  int64_t attemptBytes_ = 0;  // the piece's bytes left when the attempt began
  CHttpRangeFileReceiver* range_ = nullptr;  // the receiver of the running attempt
  int32_t saveInterval_ = 0;  // percent; 0: progress is not saved
  bool lastDone_ = false;     // the last attempt received its whole range
  std::string checkedDigest_;

  // The current attempt and the thread's end, for the stopper.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  HttpHandle request_ = nullptr;
  bool attempting_ = false;
  bool ended_ = false;
};

// Every worker of the process. Any thread may call it. The pool lock guards
// the list only: it is never held while waiting for a worker, so a worker
// that ends while a stop waits for it can take itself out.
class CHttpDUWorkerPool {
 public:
  explicit CHttpDUWorkerPool(CHttpDUManager& manager) : manager_(manager) {}

  // Starts the task's main worker (the single-request mode when it has a body).
  bool StartMain(const std::shared_ptr<CHttpDUTask>& task);
  // Starts a piece worker; refused once `starter` (the main worker) was stopped.
  bool StartPiece(const std::shared_ptr<CHttpDUTask>& task, int32_t pieceId, const CHttpDUWorker* starter);

  // Stops the workers and waits for each within its bounds (15 s while it
  // hashes, else 2 s, then 5 s for its request to end). A worker still
  // running after that is left to end by itself; its file is marked stopped.
  void StopTask(int32_t taskId);
  void StopTasks(const std::function<bool(const CHttpDUTask&)>& which);
  void StopAll();
  // Sets the stop flag of every worker of the task without waiting (from a worker).
  void SignalTask(int32_t taskId);
  bool HasWorkers(int32_t taskId) const;
  size_t size() const;
  // Worker threads still running, also those a stop left to end by themselves.
  int32_t running() const { return running_; }

  // A worker that has ended takes itself out.
  void Remove(const CHttpDUWorker* worker);
  // A worker's thread no longer counts as running: said before its end is
  // signalled, so that whoever waited for the end sees it gone.
  void Ended() { --running_; }

 private:
  bool Start(const std::shared_ptr<CHttpDUTask>& task, int32_t mode, int32_t pieceId, const CHttpDUWorker* starter);
  void Stop(const std::function<bool(const CHttpDUWorker&)>& which);

  CHttpDUManager& manager_;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<CHttpDUWorker>> workers_;
  std::atomic<int32_t> running_{0};
};

}  // namespace webmule

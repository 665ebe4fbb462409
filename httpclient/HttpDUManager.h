// The process's download manager: the tasks that run downloads, the request
// list that persists them, the worker pool, and what each exported download
// function does with them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "httpclient/Webmule.h"
#include "HttpDURequestList.h"
#include "DownloadReceivers.h"
#include "HttpDUWorker.h"

namespace webmule {

// One download in progress or ready to run. Made by the manager, shared by
// the task table and the task's workers. The fields above `mutex` are set
// before the task is added and only read afterwards, except `resuming`,
// which only the main worker changes once it runs.
struct CHttpDUTask {
  int32_t id = 0;
  int32_t requestId = 0;  // 0: a one-shot download, not persisted
  std::wstring appName;
  bool resuming = false;
  int32_t md5Check = 0;
  std::wstring path;
  std::wstring host;
  int32_t secure = 0;
  std::shared_ptr<CHttpDUFile> file;
  HttpProgressProc callback = nullptr;
  void* user = nullptr;
  std::optional<std::string> body;  // the single-request mode's body, UTF-8
  std::wstring ifModifiedSince;
  std::optional<CHttpProxyInfo> proxy;
  uint32_t requestFlags = kHttpFlagRetryCertificate;  // of every request the task makes

  ~CHttpDUTask();

  std::wstring Md5() const;
  void SetMd5(std::wstring md5);
  // Keeps the receiver of the latest size query.
  void SetHead(std::unique_ptr<CHttpHeadReceiver> head);
  // A header of that reply; valid while the task exists.
  const wchar_t* HeadValue(const wchar_t* name) const;

  // Serialises the caller's callback across the task's workers, so that
  // reports arrive in the order they were made.
  std::recursive_mutex reportLock;
  // The progress last written to the list file.
  std::atomic<int32_t> savedProgress{-1};
  // A write of the target failed: the download fails as a write failure.
  std::atomic<bool> writeFailed{false};

 private:
  mutable std::mutex mutex_;
  std::wstring md5_;  // the reference digest, empty when none
  std::unique_ptr<CHttpHeadReceiver> head_;
};

// The ordered tasks. Any thread may call it.
class CHttpDUTaskTable {
 public:
  // Gives the task the next id (1 and up, never reused) and adds it.
  int32_t AddNew(const std::shared_ptr<CHttpDUTask>& task);
  std::shared_ptr<CHttpDUTask> FindById(int32_t taskId) const;
  // Request id 0 finds nothing.
  std::shared_ptr<CHttpDUTask> FindByRequest(int32_t requestId) const;
  // Takes out that very task (not a later one with the same id).
  void Remove(const CHttpDUTask* task);
  std::vector<std::shared_ptr<CHttpDUTask>> Snapshot() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<CHttpDUTask>> tasks_;
  int32_t lastId_ = 0;
};

// The one manager of the process. Built on first use and never freed, so
// that a worker thread still ending at exit never touches freed memory; at
// exit (library unload) every worker is stopped.
class CHttpDUManager {
 public:
  static CHttpDUManager& Get();

  CHttpDUWorkerPool& pool() { return pool_; }
  CHttpDURequestList& list() { return list_; }
  CHttpDUTaskTable& tasks() { return tasks_; }

  // ---- The exported functions ----
  HttpDUHandle Init(const wchar_t* appName, const wchar_t* name);
  void Uninit();
  int32_t Start(const wchar_t* host, const wchar_t* path, int32_t secure, const wchar_t* target, const wchar_t* appName,
                HttpProgressProc progress, void* user, int32_t md5Check, const wchar_t* ifModifiedSince,
                const CHttpProxyInfo* proxy, uint32_t requestFlags = kHttpFlagRetryCertificate);
  int32_t Resume(int32_t requestId, HttpProgressProc progress, void* user, const CHttpProxyInfo* proxy,
                 uint32_t requestFlags = kHttpFlagRetryCertificate);
  int32_t Stop(int32_t requestId);
  int32_t Remove(int32_t requestId);
  int32_t Query(int32_t requestId, wchar_t* host, wchar_t* url, int32_t* secure, wchar_t* target, uint64_t* downloaded,
                HttpProgressProc progress, void* user);
  int32_t DownloadFile(const wchar_t* host, const wchar_t* path, int32_t secure, const wchar_t* target,
                       const wchar_t* appName, HttpProgressProc progress, void* user, int32_t md5Check,
                       const wchar_t* ifModifiedSince, const wchar_t* body, const CHttpProxyInfo* proxy);
  int32_t Cancel(int32_t taskId);
  int32_t StopAll();

  // ---- For the workers ----
  // A download has finished or failed: its entry is written and the task forgotten.
  void FinishTask(const std::shared_ptr<CHttpDUTask>& task);
  // Gives a persisted task's reference digest to its request.
  void HandBack(const CHttpDUTask& task);
  // Rewrites the request's entry in the list file, when there is one.
  void SaveEntry(int32_t requestId, ListWrite how = ListWrite::Durable);
  // Asks for the request's progress record (unflushed), written on the
  // manager's saver thread so that no transfer waits for the list file. Asks
  // made while one is written give one more write of the latest state.
  void SaveProgress(int32_t requestId);
  // Writes every record asked for, then ends the saver thread.
  void FlushProgress();
  // Stops everything without saving (the library is going away).
  void Shutdown();

 private:
  CHttpDUManager() : pool_(*this) {}
  void SaveList(ListWrite how = ListWrite::Durable);
  void SaveProgressRun();

  CHttpDUWorkerPool pool_;
  CHttpDURequestList list_;
  CHttpDUTaskTable tasks_;
  std::mutex initLock_;
  int32_t initCount_ = 0;
  std::atomic<bool> initialised_{false};

  // The saver thread and what it is asked to write; one flush at a time.
  std::mutex progressFlushLock_;
  std::mutex progressLock_;
  std::condition_variable progressAsked_;
  std::vector<int32_t> progressIds_;
  bool progressEnding_ = false;  // a flush is waiting for the saver to end
  std::thread progressSaver_;
};

}  // namespace webmule

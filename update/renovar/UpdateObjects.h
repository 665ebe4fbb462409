// The objects the factory hands out and the ones they make: the checker,
// the update tasks, the batch of forced updates and the one engine.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "update/NovatorInterfaces.h"

namespace renovar {

class CUpdateEngine;
class CDownloadManager;

// Task states.
enum TaskState : int32_t {
  kTaskCreated = 1,
  kTaskDownloading = 2,
  kTaskDownloaded = 3,
  kTaskInstalling = 4,
  kTaskInstalled = 6,
  kTaskDownloadFailed = 7,
  kTaskInstallFailed = 8,
  kTaskStopped = 10,
  kTaskNeedsRestart = 11,
  kTaskProgramRunning = 12,
};

class CUpdateTask final : public IUpdateTask {
 public:
  CUpdateTask(int32_t index, IBaseUnknown* owner, int32_t madeByBatch, const std::wstring& productName);

  uint32_t AddRef() override;
  uint32_t Release() override;
  int32_t QueryInterface(const GUID* iid, void** out) override;
  int32_t Start(int32_t install) override;
  int32_t Resume() override;
  int32_t Stop(int32_t remove) override;
  int32_t GetProperty(int32_t id, wchar_t* buf, unsigned* len, const wchar_t* key) override;
  int32_t GetState() override { return state.load(); }
  int32_t GetProgress() override { return progress.load(); }
  int32_t IsBusy() override;
  // Why the last download failed: kUpdateResultNone; kUpdateResultDamaged
  // when the package did not match its digest (the next start fetches it
  // afresh); kUpdateResultStalled when it gained no byte for a while.
  int32_t GetResult() override { return result.load(); }
  int32_t GetIndex() override { return index; }
  void IncreasePopTimes() override;
  void PostponeForced() override;

  void SetState(int32_t value) { state = value; }
  // The reply's texts that name folders and the package's address may be used.
  bool ReplyTextsUsable() const;
  // Keeps the reply path and copies the item's attributes.
  void FillFromReply(const std::wstring& path);

  // The reference on the owner (and on the task) while a download or an
  // install runs: taken once, given back once; the task may be gone after
  // ReleaseOwner.
  void HoldOwner();
  void ReleaseOwner();
  // Starts or resumes the download through the process's download manager,
  // which the task then keeps until it goes: the manager's end stops every
  // download, and the checker that made the task may be gone already.
  int32_t StartDownload();

  std::atomic<int32_t> stopping{0};
  std::atomic<int32_t> resuming{0};
  const int32_t index;
  std::atomic<int32_t> progress{0};
  std::atomic<int32_t> state{kTaskCreated};
  std::wstring packageAddress;
  std::wstring replyPath;
  std::wstring subFolder;
  std::wstring languageToken;
  std::wstring installFolder;
  // Cleared by the owner when it goes while the task lives on (its maker
  // still holds it): a later download or install holds the task alone.
  std::atomic<IBaseUnknown*> owner;
  std::atomic<int32_t> ownerNotHeld{1};
  std::wstring infoPageAddress;
  std::wstring packageFile;
  std::atomic<int32_t> downloaded{0};
  const std::wstring productName;
  std::atomic<int32_t> downloadOnly{0};
  std::atomic<int32_t> result{kUpdateResultNone};
  const int32_t madeByBatch;
  int32_t replyType = -1;

 private:
  ~CUpdateTask();
  std::atomic<uint32_t> m_count{0};
  std::atomic<CDownloadManager*> m_manager{nullptr};
};

class CUpdateChecker final : public IUpdateChecker {
 public:
  CUpdateChecker();
  uint32_t AddRef() override;
  uint32_t Release() override;
  int32_t QueryInterface(const GUID* iid, void** out) override;
  int32_t RunCheck(const UpdateCheckRequest* request, IUpdateTask** update, IUpdateTask** upgrade,
                   IUpdateTask** fourth, IUpdateTask** productList, IUpdateTask** companion, int32_t* status,
                   int32_t* downloaded) override;
  int32_t Cancel() override;

  // The task of the index, made on first demand; a reference for the caller.
  void GetTask(int32_t index, CUpdateTask** out);

 public:
  ~CUpdateChecker();

 private:
  std::atomic<uint32_t> m_count{0};
  std::wstring m_productName;
  std::map<int32_t, CUpdateTask*> m_tasks;
};

class CUpdateBatch final : public IUpdateBatch {
 public:
  CUpdateBatch();
  uint32_t AddRef() override;
  uint32_t Release() override;
  int32_t QueryInterface(const GUID* iid, void** out) override;
  int32_t StartAll() override;
  int32_t Reserved4(intptr_t) override { return 0; }
  int32_t Reserved5(intptr_t) override { return 0; }

  void GetTask(int32_t index, CUpdateTask** out);
  // Downloads the forced update of the check, keeping the calling thread's
  // messages moving until the download ends or the check is cancelled.
  void RunFirst(int32_t index);

  std::wstring productName;
  std::wstring replyPath;

 public:
  ~CUpdateBatch();

 private:
  std::atomic<uint32_t> m_count{0};
  std::map<int32_t, CUpdateTask*> m_tasks;
};

// The one-per-process objects, made on first demand, with a reference added.
CUpdateChecker* GetChecker();
CUpdateBatch* GetBatch();
CUpdateEngine* GetEngine();

}  // namespace renovar

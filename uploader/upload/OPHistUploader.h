// The single worker thread of the upload manager: waiting orders first, one
// at a time; with only failed work left it waits in steps of 30 seconds,
// puts the failed work back once the machine is online, and gives up after
// 30 minutes of such waiting.
//
// Start and StopThread run on the user-interface thread. The stop flag is
// never cleared: a stopped uploader does not run again. No thread is killed:
// a stop sets the flag, wakes the thread and aborts the running request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "onlineprint/HistoryOrder.h"
#include "platform/NamedEvent.h"
#include "platform/Thread.h"
#include "platform/Wait.h"

class COPHistClientMgr;

class COPHistUploader {
 public:
  explicit COPHistUploader(COPHistClientMgr* manager);
  ~COPHistUploader();
  COPHistUploader(const COPHistUploader&) = delete;
  COPHistUploader& operator=(const COPHistUploader&) = delete;

  int Start();
  int StopThread();
  bool Running() const;
  // Whether the current order may be canceled; 0 without one.
  int CanCancel();
  zx::StopSource& StopFlag() { return m_stop; }
  // Runs on the uploader thread as its last act, after its end was told
  // (tests hold the thread there). Set while no thread runs.
  void SetEndObserver(std::function<void()> observer) { m_endObserver = std::move(observer); }
  // Runs on the uploader thread each time a pass found no work, before the
  // thread decides whether to end (tests list new work there). Set while no
  // thread runs.
  void SetIdleObserver(std::function<void()> observer) { m_idleObserver = std::move(observer); }

 private:
  // The thread's work; gives how it ended (kUploadEnd, kUploadEndCanceled,
  // kUploadTimeout), told once the thread no longer counts as running.
  int32_t StartUpload();
  void ReleaseCurrent();
  // Serves one content task, the first kind that has one; false when none.
  bool ContentPass(std::vector<std::wstring>& failedThemes, std::vector<std::wstring>& failedTemplates,
                   std::vector<std::wstring>& failedPhotos, bool& canceled);

  COPHistClientMgr* m_manager;
  zx::StopSource m_stop;
  std::shared_ptr<zx::Event> m_wake;
  zx::Thread m_thread;
  std::atomic<bool> m_running{false};
  // Held by a start while it looks at m_running and wakes the thread, and by
  // the thread while it decides to end: a start either wakes it before the
  // decision or finds it ended and starts another.
  std::mutex m_startLock;
  int m_idleMark = 0;
  uint32_t m_idleStart = 0;
  std::mutex m_currentLock;  // the tray asks the current order from its thread
  IHistoryOrder* m_current = nullptr;
  std::function<void()> m_endObserver;
  std::function<void()> m_idleObserver;
};

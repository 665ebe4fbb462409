// What there is to upload: one history client per user folder of
// "Zentrix/CRF2" that holds a "history", the uploader thread, and the way
// from the uploader to the tray window (progress, results, questions).
//
// Refresh, IsIdle and the cancel commands run on the user-interface thread;
// FindNextOrder and the reports on the uploader thread. The client list is
// guarded by its lock, the histories and their orders by the orders' lock;
// the current client stays alive until the manager goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "onlineprint/HistoryOrder.h"
#include "platform/MessageLoop.h"
#include "upload/OPHistUploader.h"

class COPHistClient;
class IPZUploadPacker;

// Messages to the tray window.
inline constexpr uint32_t WM_UPLOADED = 2141;
inline constexpr uint32_t WM_UPLOADED_END = 2142;
inline constexpr uint32_t WM_PACKAGED = 2143;
inline constexpr uint32_t WM_UPLOAD_TIMEOUT = 2144;
inline constexpr uint32_t WM_ORDER_UPLOADED = 2145;
inline constexpr uint32_t WM_SHOW_HISTORY = 2150;
inline constexpr uint32_t WM_ASK_USER = 2151;
inline constexpr uint32_t WM_UPLOAD_BEGIN = 2152;
inline constexpr uint32_t WM_UPLOAD_NOORDER = 2153;
inline constexpr uint32_t WM_CANCEL_ORDER = 2154;
inline constexpr uint32_t WM_EXIT_WINDOWS = 2155;
inline constexpr uint32_t WM_REFRESH_ORDERS = 2157;

// What WM_ASK_USER's lParam points at: the answer first (the int the tray
// writes), then a count of the two sides that hold it. A question lasts as
// long as the user takes, so the asker may give up on it at a stop while the
// tray still writes; whichever side lets go last frees it.
struct AskUserRecord {
  int32_t answer = 2;
  std::atomic<int> holders{2};
  // True when the caller was the last holder and must delete it.
  bool Release() { return holders.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool Answered() const { return holders.load(std::memory_order_acquire) == 1; }
};

// Uploader end codes and events.
inline constexpr int32_t kUploadTimeout = 6000;
inline constexpr int32_t kOrderUploaded = 7000;
inline constexpr int32_t kUploadEnd = 10000;
inline constexpr int32_t kUploadEndCanceled = 10001;

// The kinds of content task, each a folder of "*.xml" task files under
// "Zentrix/CraftoryTMT" of the application data folder.
enum class TaskKind { Theme, Template, Photo, Wallpaper, Share };
inline constexpr int kTaskKinds = 5;
const wchar_t* TaskFolderName(TaskKind kind);

class COPHistClientMgr {
 public:
  COPHistClientMgr();
  ~COPHistClientMgr();  // stops the uploader first
  COPHistClientMgr(const COPHistClientMgr&) = delete;
  COPHistClientMgr& operator=(const COPHistClientMgr&) = delete;

  int Refresh(zx::Hwnd window);
  int FindNextOrder(COPHistClient** client, IHistoryOrder** order, std::wstring* userFolder,
                    std::wstring* secondFolder);
  int IsIdle();
  // Whether an order waits (submitted, uploading, failed or waiting for its
  // transaction id) or a content task is listed, whatever the uploader does.
  bool HasWorkLeft();
  void CancelCurrentOrder();
  void CancelOrder(const std::wstring& orderId, int flag);

  int32_t AskUser(int32_t code);
  void Packaged(const std::wstring& orderId, int32_t bundleId, int32_t resourceId, const std::wstring& title,
                int32_t percent, uintptr_t wParam, intptr_t lParam);
  void Uploaded(const std::wstring& orderId, int32_t bundleId, int32_t resourceId, const std::wstring& title,
                int32_t code, uintptr_t wParam, intptr_t lParam);
  // Tells the tray window that an order's upload begins or ended.
  void PostToTray(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

  IPZUploadPacker* Packer() const { return m_packer; }
  void DestroyPacker();
  COPHistUploader& Uploader() { return m_uploader; }
  zx::Hwnd Window() const { return m_window; }
  // The client whose order runs, or null.
  COPHistClient* CurrentClient();
  // The orders' lock. The clients' history managers, their order lists and
  // the orders' states are not thread-safe: the uploader thread holds this
  // while it looks for an order, uploads it and sets order states; other
  // threads only try it (IsIdle), since the uploader may be waiting for the
  // user-interface thread while it holds it. Taken before the client lock.
  std::mutex& OrdersLock() { return m_ordersLock; }

  // Content task lists; every list has its own lock (the refresh fills them
  // on the user-interface thread while the uploader takes from them).
  // Scan: themes, templates and photos are listed afresh; wallpapers and
  // shared orders only gain paths they do not hold yet. True when empty after.
  bool ScanTasks(TaskKind kind);
  // The first path, left in the list (Peek) or removed (Take).
  bool PeekTask(TaskKind kind, std::wstring* path);
  bool TakeTask(TaskKind kind, std::wstring* path);
  // A finished task: its file is deleted and its path removed.
  void TaskSucceeded(TaskKind kind, const std::wstring& path);
  // A failed task: its path is removed; the file stays.
  void TaskFailed(TaskKind kind, const std::wstring& path);
  // Puts a path back at the end of the list.
  void AddTask(TaskKind kind, const std::wstring& path);
  std::vector<std::wstring> Tasks(TaskKind kind);

 private:
  // An order is being worked on, or one of the clients has one waiting.
  bool OrdersPending();
  void Progress(uint32_t message, const std::wstring& orderId, int32_t bundleId, int32_t resourceId,
                const std::wstring& title, int32_t percent, uintptr_t wParam, intptr_t lParam);
  // Sends and waits while the tray handles it; false when given up at a stop.
  bool SendToTray(uint32_t message, uintptr_t wParam, intptr_t lParam);
  static constexpr uint32_t kSendPollMs = 20;

  IPZUploadPacker* m_packer = nullptr;
  std::atomic<zx::Hwnd> m_window{nullptr};  // set by each refresh, read by the uploader
  std::mutex m_ordersLock;
  std::recursive_mutex m_clientLock;
  std::vector<std::unique_ptr<COPHistClient>> m_clients;
  std::vector<std::unique_ptr<COPHistClient>> m_retired;  // clients the uploader may still use
  COPHistClient* m_currentClient = nullptr;
  struct TaskList {
    std::mutex lock;
    std::vector<std::wstring> paths;
  };
  TaskList m_tasks[kTaskKinds];
  COPHistUploader m_uploader;
};

#include "upload/OPHistUploader.h"

#include <algorithm>

#include "onlineprint/Network.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "client/OPHistClient.h"
#include "upload/OPHistClientMgr.h"
#include "upload/UploadContext.h"
#include "upload/content/ContentTask.h"
#include "util/ServerContactAgent.h"

namespace {

uint32_t Ms(int64_t documented) { return static_cast<uint32_t>(zx::Period(documented).count()); }

std::wstring OrderId(IHistoryOrder* order) {
  wchar_t buffer[65] = {};
  unsigned length = 64;
  if (order->GetOrderId(buffer, &length) != 0) return {};
  return buffer;
}

// Failed orders, one reference each, released however the thread ends.
struct FailedOrders {
  std::vector<IHistoryOrder*> orders;
  FailedOrders() = default;
  FailedOrders(const FailedOrders&) = delete;
  FailedOrders& operator=(const FailedOrders&) = delete;
  ~FailedOrders() { Clear(); }
  void Clear() {
    for (IHistoryOrder* o : orders) o->Release();
    orders.clear();
  }
};

}  // namespace

COPHistUploader::COPHistUploader(COPHistClientMgr* manager) : m_manager(manager) {}

COPHistUploader::~COPHistUploader() { StopThread(); }

bool COPHistUploader::Running() const { return m_running.load(); }

int COPHistUploader::Start() {
  zx::SleepFor(Ms(100));
  if (!m_wake) m_wake = std::make_shared<zx::Event>(false, false);
  {
    std::lock_guard lock(m_startLock);
    if (m_running.load()) {
      m_wake->Set();
      return 1;
    }
  }
  m_thread.Wait(zx::INFINITE);  // joins a body that has ended or is ending
  m_running = true;
  if (!m_thread.Start([this](zx::StopToken) {
        int32_t end = 0;
        {
          // However the body ends, even by an exception, no thread runs any
          // more: the next refresh starts one instead of waking this one.
          struct Ended {
            COPHistUploader* uploader;
            ~Ended() {
              uploader->ReleaseCurrent();
              uploader->m_running = false;
            }
          } ended{this};
          end = StartUpload();
        }
        // Told only once this thread no longer counts as running: the tray,
        // hearing of the end, finds the uploader idle whenever the person
        // closes the notice, before or after.
        if (end) m_manager->Uploaded(L"", 0, 0, L"", end, 0, 0);
        zx::DebugOutput(L"COPHistUploader::end");
        if (m_endObserver) m_endObserver();
      })) {
    m_running = false;
    return 0;
  }
  return 1;
}

int COPHistUploader::StopThread() {
  zx::DebugOutput(L"COPHistUploader::StopThread");
  m_stop.request_stop();
  if (m_wake) m_wake->Set();
  // Abandons the running request at once; its callbacks see the flag.
  OrderAgent().StopAllContact();
  if (!m_thread.Wait(Ms(5000))) zx::DebugOutput(L"COPHistUploader::StopThread waits for the thread");
  m_thread.Wait(zx::INFINITE);
  return 1;
}

int COPHistUploader::CanCancel() {
  std::lock_guard lock(m_currentLock);
  return m_current ? m_current->GetCanCancel() : 0;
}

void COPHistUploader::ReleaseCurrent() {
  std::lock_guard lock(m_currentLock);
  if (m_current) m_current->Release();
  m_current = nullptr;
}

int32_t COPHistUploader::StartUpload() {
  zx::SleepFor(Ms(1000), m_stop.get_token());
  zx::DebugOutput(L"COPHistUploader::StartUpload");
  if (m_stop.stop_requested()) zx::DebugOutput(L"no enter the circle");
  FailedOrders failed, failedWaitingTrans;
  std::vector<std::wstring> failedThemes, failedTemplates, failedPhotos;
  bool canceled = false;
  if (!m_manager) return 0;
  while (!m_stop.stop_requested()) {
    COPHistClient* client = nullptr;
    IHistoryOrder* order = nullptr;
    std::wstring user, second;
    std::unique_lock orders(m_manager->OrdersLock());
    if (m_manager->FindNextOrder(&client, &order, &user, &second)) {
      {
        std::lock_guard lock(m_currentLock);
        m_current = order;
      }
      {
        std::lock_guard lock(Report().lock);
        Report().lastPercent = 0;
      }
      const int ok = client->UploadOrderResource(order, &m_stop, 0, 0);
      if (ok) {
        order->SetState(4);
        m_manager->Uploaded(OrderId(order), 0, 0, L"", kOrderUploaded, 0, 0);
        m_idleMark = 0;
      } else {
        if (m_stop.stop_requested()) {
          ReleaseCurrent();
          break;
        }
        const int32_t state = order->GetState(nullptr, nullptr);
        if (state == 7) {
          canceled = true;
        } else if (state != 10 && state != 5) {
          zx::DebugOutput(L"Some order has been set failed");
          const int32_t again = order->GetState(nullptr, nullptr);
          order->SetState(5);
          // Nothing to send is no failure to wait out: kept, it would hold
          // the program for half an hour after its last notice.
          if (!client->NothingToUpload()) {
            order->AddRef();
            (again == 11 ? failedWaitingTrans : failed).orders.push_back(order);
          }
        }
      }
      ReleaseCurrent();
      orders.unlock();
      m_manager->PostToTray(WM_UPLOAD_NOORDER);
      continue;
    }
    orders.unlock();
    if (ContentPass(failedThemes, failedTemplates, failedPhotos, canceled)) continue;
    zx::DebugOutput(L"get no order to quit the circle");
    // Failed templates and photos do not keep the thread alive.
    if (failed.orders.empty() && failedWaitingTrans.orders.empty() && failedThemes.empty()) {
      if (m_idleObserver) m_idleObserver();
      std::lock_guard lock(m_startLock);
      // A start since the pass looked listed new work: another pass for it,
      // or it would wait on disk for the next start.
      if (m_wake && m_wake->Wait(0) == zx::WAIT_OBJECT_0) continue;
      // From here on a start begins a new thread instead of waking this one.
      m_running = false;
      zx::DebugOutput(L" no task now to quit the circle");
      break;
    }
    if (!m_idleMark) {
      m_idleMark = 1;
      m_idleStart = zx::TickCount();
    } else if (zx::TickCount() - m_idleStart > Ms(1800000)) {
      zx::DebugOutput(L"time out to quit the circle");
      break;
    }
    if (!m_wake) {
      zx::DebugOutput(L"time out to quit the circle 2");
      break;
    }
    m_wake->Wait(Ms(30000), m_stop.get_token());
    if (m_stop.stop_requested()) break;
    if (!IsNetConnected()) continue;
    std::lock_guard retry(m_manager->OrdersLock());
    for (auto* list : {&failed, &failedWaitingTrans}) {
      for (IHistoryOrder* o : list->orders)
        if (o->GetState(nullptr, nullptr) == 5) o->SetState(2);
      list->Clear();
    }
    for (const std::wstring& path : failedThemes) m_manager->AddTask(TaskKind::Theme, path);
    for (const std::wstring& path : failedTemplates) m_manager->AddTask(TaskKind::Template, path);
    failedThemes.clear();
    failedTemplates.clear();
    // Their files stay on disk: the next refresh finds them again.
    failedPhotos.clear();
  }
  if (m_stop.stop_requested()) zx::DebugOutput(L"out the circle for stop");
  return m_idleMark ? kUploadTimeout : canceled ? kUploadEndCanceled : kUploadEnd;
}

bool COPHistUploader::ContentPass(std::vector<std::wstring>& failedThemes, std::vector<std::wstring>& failedTemplates,
                                  std::vector<std::wstring>& failedPhotos, bool& canceled) {
  struct Peeked {
    TaskKind kind;
    int (*upload)(const std::wstring&);
    std::vector<std::wstring>* failed;
  };
  const Peeked peeked[] = {{TaskKind::Theme, [](const std::wstring& p) { return ThemeTaskUpload(p); }, &failedThemes},
                           {TaskKind::Template, &TemplateTaskUpload, &failedTemplates},
                           {TaskKind::Photo, &PhotoTaskUpload, &failedPhotos}};
  std::wstring path;
  for (const Peeked& kind : peeked) {
    if (!m_manager->PeekTask(kind.kind, &path)) continue;
    canceled = false;
    if (kind.upload(path)) {
      m_manager->TaskSucceeded(kind.kind, path);
    } else {
      m_manager->TaskFailed(kind.kind, path);
      kind.failed->push_back(path);
    }
    return true;
  }
  if (m_manager->TakeTask(TaskKind::Wallpaper, &path)) {
    canceled = false;
    WallpaperTaskUpload(path);
    return true;
  }
  if (m_manager->TakeTask(TaskKind::Share, &path)) {
    canceled = false;
    ShareTaskUpload(m_manager, path, &m_stop);
    return true;
  }
  return false;
}

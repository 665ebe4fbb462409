/*
 * Holds one client for each user folder whose history has orders, and a list of task files for
 * each kind of content, and passes news from the upload to the tray window. Refresh rebuilds the
 * clients, scans the task folders and starts the uploader if there is work; FindNextOrder then
 * gives out orders client by client. m_clientLock guards the clients and each task list has its
 * own lock. Progress is stored under the report lock and then posted, while questions wait for an
 * answer, and both waits end when a stop is asked for or the window is gone.
 */
#include "upload/OPHistClientMgr.h"

#include <algorithm>
#include <thread>

#include "package/PZUploadPacker.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "client/OPHistClient.h"
#include "upload/UploadContext.h"

namespace fs = std::filesystem;

COPHistClientMgr::COPHistClientMgr() : m_uploader(this) {}

COPHistClientMgr::~COPHistClientMgr() {
  // The uploader is stopped before the packer goes, since packing an order runs on that packer.
  m_uploader.StopThread();
  DestroyPacker();
}

void COPHistClientMgr::DestroyPacker() {
  if (m_packer) m_packer->DeletingDestructor(1);
  m_packer = nullptr;
}

// The pointer stays good after a Refresh, because the current client is then moved to m_retired
// instead of being destroyed.
COPHistClient* COPHistClientMgr::CurrentClient() {
  std::lock_guard lock(m_clientLock);
  return m_currentClient;
}

// Returns 1 when the uploader was started, and 0 without a window, a packer or any work. The
// packer is made once and kept for later calls.
int COPHistClientMgr::Refresh(zx::Hwnd window) {
  zx::DebugOutput(L"COPHistClientMgr::Refresh start");
  m_window = window;
  if (!window) return 0;
  if (!m_packer) {
    if (!Entries().packCreator) return 0;
    m_packer = Entries().packCreator();
    if (!m_packer) return 0;
  }
  const fs::path crf2 = zx::KnownFolder(zx::Folder::AppData) / "Zentrix" / "CRF2";
  std::error_code ec;
  // No history folder yet (nothing ever ordered) means no users; the content
  // tasks, which live elsewhere, are still looked for.
  std::vector<fs::path> users;
  for (fs::directory_iterator it(crf2, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // A separate error code, so that an entry whose type cannot be read is skipped instead of
    // ending the loop through `ec`.
    std::error_code kindError;
    if (it->is_directory(kindError)) users.push_back(it->path());
  }
  // Directory order is not defined; sorting fixes which user's orders FindNextOrder offers first.
  std::sort(users.begin(), users.end());
  {
    std::lock_guard lock(m_clientLock);
    // The client whose order runs stays alive until the manager goes.
    for (auto& client : m_clients)
      if (client.get() == m_currentClient) m_retired.push_back(std::move(client));
    m_clients.clear();
    for (const fs::path& user : users) {
      bool hasHistory = false;
      for (fs::directory_iterator sub(user, ec); !ec && sub != fs::directory_iterator(); sub.increment(ec))
        if (sub->is_directory(ec) && zx::EqualsNoCase(zx::FromPath(sub->path().filename()), L"history"))
          hasHistory = true;
      if (!hasHistory) continue;
      auto client = std::make_unique<COPHistClient>(this);
      // A user whose history does not load or has no orders gets no client.
      if (client->ConnectHistory(zx::FromPath(user.filename()), L"")) m_clients.push_back(std::move(client));
    }
  }
  bool allEmpty = true;
  // Each kind is scanned even after work has been found, because the scan is also what fills its
  // list.
  for (TaskKind kind : {TaskKind::Theme, TaskKind::Wallpaper, TaskKind::Template, TaskKind::Photo, TaskKind::Share})
    if (!ScanTasks(kind)) allEmpty = false;
  {
    std::lock_guard lock(m_clientLock);
    if (m_clients.empty() && allEmpty) {
      zx::DebugOutput(L"COPHistClientMgr::Refresh no order found return FALSE");
      return 0;
    }
  }
  if (!m_uploader.Start()) {
    zx::DebugOutput(L"COPHistClientMgr::Refresh m_Uploader.Start return FALSE");
    return 0;
  }
  zx::DebugOutput(L"COPHistClientMgr::Refresh return TRUE");
  return 1;
}

// The first client with an order that is due wins. m_currentClient keeps its value when nothing is
// found, so it can name a client whose order has already ended.
int COPHistClientMgr::FindNextOrder(COPHistClient** client, IHistoryOrder** order, std::wstring* userFolder,
                                    std::wstring* secondFolder) {
  std::lock_guard lock(m_clientLock);
  for (auto& c : m_clients) {
    if (c->GetNextUploader(order, userFolder, secondFolder)) {
      *client = c.get();
      m_currentClient = c.get();
      return 1;
    }
  }
  return 0;
}

bool COPHistClientMgr::OrdersPending() {
  // Held: the uploader is working on an order (or waiting for this thread
  // to answer it); never wait for it here.
  std::unique_lock orders(m_ordersLock, std::try_to_lock);
  if (!orders.owns_lock()) return true;
  std::lock_guard lock(m_clientLock);
  // Asks the clients for pending orders, which includes orders in state 5 that FindNextOrder would
  // not hand out.
  return std::any_of(m_clients.begin(), m_clients.end(), [](auto& c) { return !c->HasNoPendingOrder(); });
}

bool COPHistClientMgr::HasWorkLeft() {
  if (OrdersPending()) return true;
  for (TaskList& list : m_tasks) {
    std::lock_guard lock(list.lock);
    if (!list.paths.empty()) return true;
  }
  return false;
}

// Looks at orders only: waiting task files do not make it busy, unlike in HasWorkLeft. An uploader
// that is not running counts as idle whatever is pending.
int COPHistClientMgr::IsIdle() { return !m_uploader.Running() || !OrdersPending() ? 1 : 0; }

void COPHistClientMgr::CancelCurrentOrder() {
  const int canCancel = m_uploader.CanCancel();
  std::lock_guard lock(m_clientLock);
  for (auto& c : m_clients) c->CancelCurrent(canCancel);
  // After a Refresh the running client may be only in m_retired, where the loop above does not
  // reach it.
  if (m_currentClient && std::none_of(m_clients.begin(), m_clients.end(),
                                      [&](auto& c) { return c.get() == m_currentClient; }))
    m_currentClient->CancelCurrent(canCancel);
}

void COPHistClientMgr::CancelOrder(const std::wstring& orderId, int) {
  std::lock_guard lock(m_clientLock);
  // The id does not tell which client holds the order, so the request goes to them all, including
  // retired ones that may still be uploading it.
  for (auto& c : m_clients) c->RequestCancel(orderId);
  for (auto& c : m_retired) c->RequestCancel(orderId);
}

bool COPHistClientMgr::SendToTray(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The user-interface thread may be waiting for this thread to stop; a send
  // it cannot take is given up once the stop is asked for.
  for (;;) {
    // Tries again until the window has handled the message. False means that it may still be
    // handled later, so the caller must keep alive whatever the message points to.
    intptr_t result = 0;
    if (zx::SendMessageTimeout(m_window, message, wParam, lParam, kSendPollMs, &result)) return true;
    if (!zx::IsWindow(m_window) || m_uploader.StopFlag().stop_requested()) return false;
  }
}

// Blocks the calling thread until the user answers. Without a window the answer is 2, which the
// packing step takes as a cancel; a stop or a closed window gives 3.
int32_t COPHistClientMgr::AskUser(int32_t code) {
  if (!m_window.load()) return 2;
  // Shared with the window: whichever side's Release returns true was the last and deletes the
  // record. Giving up on the wait therefore does not pull it away from a dialog that is still
  // open.
  auto* record = new AskUserRecord;
  intptr_t result = 0;
  // Sent once: a dialog runs its own loop, where a second copy of the
  // question would be taken in and answered inside the first.
  bool answered = zx::SendMessageTimeout(m_window, WM_ASK_USER, static_cast<uintptr_t>(code),
                                         reinterpret_cast<intptr_t>(record), kSendPollMs, &result);
  while (!answered && !record->Answered()) {
    if (!zx::IsWindow(m_window) || m_uploader.StopFlag().stop_requested()) {
      if (record->Release()) delete record;
      return 3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kSendPollMs));
  }
  // Read before Release, after which the record may be gone.
  const int32_t value = record->answer;
  if (record->Release()) delete record;
  return value;
}

void COPHistClientMgr::PostToTray(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (m_window) zx::PostMessage(m_window, message, wParam, lParam);
}

void COPHistClientMgr::Packaged(const std::wstring& orderId, int32_t bundleId, int32_t resourceId,
                                const std::wstring& title, int32_t percent, uintptr_t wParam, intptr_t lParam) {
  zx::DebugOutput(L"COPHistClientMgr::Packaged dwOrderID = " + orderId + L", dwBundleID = " +
                  std::to_wstring(bundleId) + L", dwResourceID = " + std::to_wstring(resourceId) +
                  L", dwPercent = " + std::to_wstring(percent) + L".");
  if (!m_window) return;
  if (percent > 100) {
    zx::DebugOutput(L"COPHistClientMgr::Packaged get a percent incorrect");
    return;
  }
  Progress(WM_PACKAGED, orderId, bundleId, resourceId, title, percent, wParam, lParam);
}

void COPHistClientMgr::Progress(uint32_t message, const std::wstring& orderId, int32_t bundleId, int32_t resourceId,
                                const std::wstring& title, int32_t percent, uintptr_t wParam, intptr_t lParam) {
  // Stores the details first and posts afterwards, so the tray finds them in place when the
  // message arrives. They are stored even if the percent is unchanged and nothing is posted. The
  // id is cut to 63 characters and the title to 255.
  bool changed;
  {
    Reporting& r = Report();
    std::lock_guard lock(r.lock);
    r.currentOrderId = orderId.substr(0, 63);
    r.bundleId = bundleId;
    r.resourceId = resourceId;
    r.wParam = wParam;
    r.lParam = lParam;
    r.title = title.substr(0, 255);
    changed = percent != r.lastPercent;
    r.lastPercent = percent;
  }
  // Only a change is shown; the tray reads the values above.
  if (changed) {
    zx::PostMessage(m_window, message, wParam, lParam);
    std::this_thread::yield();
  }
}

void COPHistClientMgr::Uploaded(const std::wstring& orderId, int32_t bundleId, int32_t resourceId,
                                const std::wstring& title, int32_t code, uintptr_t wParam, intptr_t lParam) {
  zx::DebugOutput(L"COPHistClientMgr::Uploaded dwOrderID = " + orderId + L", dwBundleID = " +
                  std::to_wstring(bundleId) + L", dwResourceID = " + std::to_wstring(resourceId) +
                  L", dwPercent = " + std::to_wstring(code) + L".");
  if (!m_window) return;
  // `code` carries two things: 0 to 100 is a percent, and values outside that range are events
  // handled below.
  if (code >= 0 && code <= 100) {
    Progress(WM_UPLOADED, orderId, bundleId, resourceId, title, code, wParam, lParam);
    return;
  }
  switch (code) {
    case kUploadTimeout: zx::PostMessage(m_window, WM_UPLOAD_TIMEOUT, 0, 0); break;
    case kOrderUploaded: {
      // The text stays alive while the tray handles the message, also one given up on.
      auto* id = new std::wstring(orderId);
      // This waits for the tray. The text is freed only once the message is known to be handled;
      // after giving up it is left allocated, since the tray may still read it.
      if (SendToTray(WM_ORDER_UPLOADED, reinterpret_cast<uintptr_t>(id->c_str()), 0)) delete id;
      break;
    }
    case kUploadEnd:
    case kUploadEndCanceled:
      zx::DebugOutput(L"COPHistClientMgr::Uploaded PostMessage WM_UPLOADED_END");
      zx::PostMessage(m_window, WM_UPLOADED_END, code == kUploadEnd ? 0 : 1, 0);
      break;
    default: break;
  }
}

// These are folder names on disk, where ScanTasks looks for the task files of each kind.
const wchar_t* TaskFolderName(TaskKind kind) {
  switch (kind) {
    case TaskKind::Theme: return L"CustomThemes";
    case TaskKind::Template: return L"CustomTemplates";
    case TaskKind::Photo: return L"PicShare";
    case TaskKind::Wallpaper: return L"BackGroundUpload";
    case TaskKind::Share: return L"CustomShare";
  }
  return L"";
}

// Returns true when the list is empty after the scan. A folder that does not exist simply yields
// no files.
bool COPHistClientMgr::ScanTasks(TaskKind kind) {
  const fs::path folder = zx::KnownFolder(zx::Folder::AppData) / "Zentrix" / "CraftoryTMT" / zx::ToPath(TaskFolderName(kind));
  std::vector<std::wstring> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::wstring name = zx::FromPath(it->path().filename());
    // The name must be longer than the extension: "a.xml" is taken, a file called just ".xml" is
    // not.
    if (name.size() > 4 && zx::EqualsNoCase(std::wstring_view(name).substr(name.size() - 4), L".xml") &&
        it->is_regular_file(ec))
      found.push_back(zx::FromPath(it->path()));
  }
  std::sort(found.begin(), found.end());
  TaskList& list = m_tasks[static_cast<int>(kind)];
  std::lock_guard lock(list.lock);
  // For these two kinds new files are added behind the paths already waiting, compared without
  // case so that none is queued twice. The other lists are replaced by what is on disk now.
  if (kind == TaskKind::Wallpaper || kind == TaskKind::Share) {
    for (const std::wstring& path : found)
      if (std::none_of(list.paths.begin(), list.paths.end(),
                       [&](const std::wstring& p) { return zx::EqualsNoCase(p, path); }))
        list.paths.push_back(path);
  } else {
    list.paths = std::move(found);
  }
  return list.paths.empty();
}

// Leaves the task in the list, so it still counts as work left until TaskSucceeded or TaskFailed
// removes it.
bool COPHistClientMgr::PeekTask(TaskKind kind, std::wstring* path) {
  TaskList& list = m_tasks[static_cast<int>(kind)];
  std::lock_guard lock(list.lock);
  if (list.paths.empty()) return false;
  *path = list.paths.front();
  return true;
}

// Unlike PeekTask, removes the task at once, so no later call is needed to drop it from the list.
bool COPHistClientMgr::TakeTask(TaskKind kind, std::wstring* path) {
  TaskList& list = m_tasks[static_cast<int>(kind)];
  std::lock_guard lock(list.lock);
  if (list.paths.empty()) return false;
  *path = list.paths.front();
  list.paths.erase(list.paths.begin());
  return true;
}

// Deletes the task file, so that the next scan does not find it again, and then uses TaskFailed
// just to drop the list entry.
void COPHistClientMgr::TaskSucceeded(TaskKind kind, const std::wstring& path) {
  std::error_code ec;
  fs::remove(zx::ToPath(path), ec);
  TaskFailed(kind, path);
}

// The file stays on disk, so a later ScanTasks queues the task again. A path that is no longer
// listed is ignored.
void COPHistClientMgr::TaskFailed(TaskKind kind, const std::wstring& path) {
  TaskList& list = m_tasks[static_cast<int>(kind)];
  std::lock_guard lock(list.lock);
  auto it = std::find(list.paths.begin(), list.paths.end(), path);
  if (it != list.paths.end()) list.paths.erase(it);
}

// Adds at the end without looking for duplicates, unlike the merge in ScanTasks.
void COPHistClientMgr::AddTask(TaskKind kind, const std::wstring& path) {
  TaskList& list = m_tasks[static_cast<int>(kind)];
  std::lock_guard lock(list.lock);
  list.paths.push_back(path);
}

// Returns a copy, which the caller can walk without the lock while the list changes.
std::vector<std::wstring> COPHistClientMgr::Tasks(TaskKind kind) {
  TaskList& list = m_tasks[static_cast<int>(kind)];
  std::lock_guard lock(list.lock);
  return list.paths;
}

// The client's history connection, the order it gives next and the cancel
// requests.
#include "client/OPHistClient.h"

#include <algorithm>

#include "app/AppConfig.h"
#include "onlineprint/ComponentIds.h"
#include "platform/DebugOutput.h"
#include "platform/Text.h"
#include "upload/OPHistClientMgr.h"
#include "upload/UploadContext.h"

// Connects to the user's order history through objects created by the print-service library, then
// scans its orders for work and keeps a list of order ids to cancel. The scans pair the state
// reported by each history object with a look into the user's own file, so an order must pass
// both. ConnectHistory has to succeed first; until then the scans report no work. Nothing here
// takes the manager's orders lock, while the cancel list has its own, so a request can come from
// another thread during an upload.
void COPHistClient::IgnoreRefresh(int32_t, intptr_t, intptr_t) {}


COPHistClient::COPHistClient(COPHistClientMgr* manager)
    : m_manager(manager), m_historyMutex(std::make_unique<CNamedMutex>(kHistoryMutexName)) {}

COPHistClient::~COPHistClient() {
  if (m_history) {
    m_history->Uninit();
    m_history->Release();
  }
  if (m_settings) m_settings->Release();
}

// Returns 1 only when the history loads and holds at least one order; an empty history is dropped
// like a failed load.
int COPHistClient::ConnectHistory(const std::wstring& userFolder, const std::wstring& secondFolder) {
  if (userFolder.empty() || !Entries().createObject) return 0;
  const AppConfig& c = AppSettings();
  void* out = nullptr;
  if (Entries().createObject(&CLSID_OPRSettings, &out) != 0 || !out) return 0;
  m_settings = static_cast<IOPRSettings*>(out);
  // Nulling both pointers keeps the destructor from releasing them again and lets the scans see
  // that there is no connection.
  auto failed = [&] {
    if (m_history) m_history->Release();
    if (m_settings) m_settings->Release();
    m_history = nullptr;
    m_settings = nullptr;
    return 0;
  };
  if (!m_settings->Init(userFolder.c_str(), secondFolder.c_str(), c.gmid.c_str(), c.software.c_str(),
                        c.version.c_str(), c.language.c_str(), nullptr))
    return failed();
  out = nullptr;
  if (Entries().createObject(&CLSID_HistoryManager, &out) != 0 || !out) return failed();
  m_history = static_cast<IHistoryManager*>(out);
  m_history->SetSettings(m_settings);
  if (m_history->Load() != 0) return failed();
  m_history->RefreshStatus(nullptr, &IgnoreRefresh, nullptr, 0);
  IObjectList* list = nullptr;
  if (m_history->GetOrders(&list) != 0 || !list) return failed();
  const uint32_t count = list->GetCount();
  list->Release();
  if (count == 0) return failed();
  // Stored only on success; OwnFileHolds builds the path of the user's file from these two.
  m_userFolder = userFolder;
  m_secondFolder = secondFolder;
  return 1;
}

int COPHistClient::GetNextUploader(IHistoryOrder** order, std::wstring* userFolder, std::wstring* secondFolder) {
  if (!m_history || !userFolder || !secondFolder) {
    zx::DebugOutput(L"GetNextUploader fail 1");
    return 0;
  }
  if (!order) {
    zx::DebugOutput(L"GetNextUploader fail 2");
    return 0;
  }
  IObjectList* list = nullptr;
  if (m_history->GetOrders(&list) != 0 || !list) {
    zx::DebugOutput(L"GetNextUploader fail 3");
    return 0;
  }
  const uint32_t count = list->GetCount();
  zx::DebugOutput(L"the order count = " + std::to_wstring(count));
  int found = 0;
  for (uint32_t i = 0; i < count && !found; ++i) {
    IBaseUnknown* item = nullptr;
    if (list->GetAt(i, &item) != 0 || !item) continue;
    auto* o = static_cast<IHistoryOrder*>(item);
    const std::wstring id = ReadText([&](wchar_t* b, unsigned* l) { return o->GetOrderId(b, l); }, 64);
    const int32_t state = o->GetState(nullptr, nullptr);
    zx::DebugOutput(L"order id = " + id);
    zx::DebugOutput(L"order status = " + std::to_wstring(state));
    // The state is tested first, so the file is loaded only for candidates. On a match the item's
    // reference passes to the caller, who must release it; otherwise it is released here.
    if ((state == 2 || state == 3 || state == 11) && OwnFileHolds(id)) {
      *order = o;
      *userFolder = m_userFolder;
      *secondFolder = m_secondFolder;
      found = 1;
    } else {
      item->Release();
    }
  }
  list->Release();
  return found;
}

// Failure to get the list also answers 1. State 5 counts as pending here although GetNextUploader
// skips it: with a single held order in state 5, this returns 0 and GetNextUploader finds nothing.
int COPHistClient::HasNoPendingOrder() {
  if (!m_history) return 1;
  IObjectList* list = nullptr;
  if (m_history->GetOrders(&list) != 0 || !list) return 1;
  int none = 1;
  for (uint32_t i = 0; i < list->GetCount() && none; ++i) {
    IBaseUnknown* item = nullptr;
    if (list->GetAt(i, &item) != 0 || !item) continue;
    auto* o = static_cast<IHistoryOrder*>(item);
    const int32_t state = o->GetState(nullptr, nullptr);
    if (state == 2 || state == 3 || state == 5 || state == 11) {
      const std::wstring id = ReadText([&](wchar_t* b, unsigned* l) { return o->GetOrderId(b, l); }, 64);
      if (OwnFileHolds(id)) none = 0;
    }
    item->Release();
  }
  list->Release();
  return none;
}

// ---- Cancel ----

void COPHistClient::CancelCurrent(int canCancel) {
  std::wstring id;
  {
    // The id is copied in its own block so that the report lock is released before RequestCancel
    // takes the cancel lock.
    std::lock_guard lock(Report().lock);
    id = Report().currentOrderId;
  }
  if (!canCancel || id.empty()) return;
  RequestCancel(id);
}

void COPHistClient::RequestCancel(const std::wstring& orderId) {
  if (orderId.empty()) return;
  std::lock_guard lock(m_cancelLock);
  // Repeated requests leave one entry.
  if (std::find(m_cancel.begin(), m_cancel.end(), orderId) == m_cancel.end()) m_cancel.push_back(orderId);
}

bool COPHistClient::IsCancelRequested(const std::wstring& orderId) {
  std::lock_guard lock(m_cancelLock);
  return !orderId.empty() && std::find(m_cancel.begin(), m_cancel.end(), orderId) != m_cancel.end();
}

void COPHistClient::ClearCancel(const std::wstring& orderId) {
  std::lock_guard lock(m_cancelLock);
  m_cancel.erase(std::remove(m_cancel.begin(), m_cancel.end(), orderId), m_cancel.end());
}

bool COPHistClient::Stopping() const { return m_stop && m_stop->stop_requested(); }

// False while the current resource has no order id, because an empty id never matches.
bool COPHistClient::CurrentCanceled() { return IsCancelRequested(m_current.orderId); }

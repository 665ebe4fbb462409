/*
 * Keeps the order history of two storage roots in memory as one list each, and removes, cancels
 * and refreshes the orders in them. Load fills the lists from the files and needs settings first,
 * so SetSettings comes before it. A refresh loads, groups the orders by status site, posts one
 * request per site and applies each answer to both lists and their files. Changes to the history
 * files go through helpers that are handed the shared history mutex. The account list is a
 * filtered view, refilled on each account query.
 */
#include "history/HistoryManager.h"

#include <system_error>
#include <unordered_map>

#include "entities/EntityXml.h"
#include "history/HistoryFiles.h"
#include "history/HistoryOrder.h"
#include "onlineprint/Network.h"
#include "onlineprint/StringHelpers.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/Wait.h"
#include "request/RequestAgents.h"
#include "request/RequestEnvelope.h"
#include "settings/OPRSettings.h"

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kDaemonKey = L"SOFTWARE\\Zentrix\\Vurarid Daemon";
// Counts the terminator, so text cut to this width keeps at most 259 characters.
constexpr size_t kReadWidth = 260;  // the buffers the getters read into

// A folder made when a search for it finds nothing.
bool MakeFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  // The second check covers a folder that appeared between the first check and the creation, where
  // create_directory returns false although the folder is there. Only the last level is made, so
  // the parent must exist.
  return fs::create_directory(folder, ec) || fs::is_directory(folder, ec);
}

// What the print service said to a cancel, if it said anything.
struct CancelAnswer {
  // Both flags start false, so a contact that never calls back reads as silence, not as a refusal.
  bool answered = false;
  bool accepted = false;
};

// Result 0 with a body starting with "1" is an acceptance; result 0 with "0" or an empty body
// counts as answered but refused; any other result leaves both flags false. The size is tested
// before the first byte is read.
void OnCancelResult(int32_t result, char* data, uint32_t size, void* user) {
  auto* answer = static_cast<CancelAnswer*>(user);
  answer->answered = result == 0;
  answer->accepted = result == 0 && data && size >= 1 && data[0] == '1';
}

// A value of 300 characters comes back as its first 259. The found flag tells a missing value from
// an empty one, which the returned text alone cannot.
std::wstring Registry(const wchar_t* name, bool& found) {
  std::wstring value;
  found = zx::registry::ReadString(zx::registry::Hive::Machine, kDaemonKey, name, value) == zx::registry::Result::Ok;
  if (value.size() >= kReadWidth) value.resize(kReadWidth - 1);
  return value;
}

}  // namespace

// The manager takes its own reference to each list here and gives it back in the destructor. When
// the application data folder cannot be had, construction ends before either root is set.
CHistoryManager::CHistoryManager()
    : m_newList(new CObjectList()),
      m_accountList(new CObjectList()),
      m_oldList(new CObjectList()),
      m_historyMutex(kHistoryMutexName),
      m_refreshMutex(kRefreshMutexName) {
  m_newList->AddRef();
  m_accountList->AddRef();
  m_oldList->AddRef();
  const fs::path appData = zx::KnownFolder(zx::Folder::AppData);
  std::error_code ec;
  fs::create_directories(appData, ec);
  if (!fs::is_directory(appData, ec)) return;
  const fs::path zentrix = appData / "Zentrix";
  const fs::path root = zentrix / "CRF2" / "Craftory";
  // The chain stops at the first folder that cannot be made, since the next level would have no
  // parent. The old root is only named, not created.
  if (MakeFolder(zentrix) && MakeFolder(zentrix / "CRF2") && MakeFolder(root)) MakeFolder(root / "history");
  m_newRoot = zx::FromPath(root);
  m_oldRoot = zx::FromPath(zentrix / "OnlinePrint" / "Craftory");
}

// Drops only the manager's references; a caller that still holds a list from a getter keeps that
// list alive.
CHistoryManager::~CHistoryManager() {
  m_newList->Release();
  m_accountList->Release();
  m_oldList->Release();
}

// A refused object leaves earlier settings in place.
int32_t CHistoryManager::SetSettings(IOPRSettings* settings) {
  COPRSettings* ours = COPRSettings::From(settings);
  if (!ours) return 1;
  m_settings = ours;
  return 0;
}

// The results of ReadRoot are not passed on: 0 means settings were present, not that either file
// was read. Calling it again is fine, because orders already listed are updated in place.
int32_t CHistoryManager::Load() {
  if (!m_settings) return 1;
  ReadRoot(m_newRoot, *m_newList, this, m_settings);
  ReadRoot(m_oldRoot, *m_oldList, this, m_settings);
  return 0;
}

// Hands out the live list, not a copy, so later loads and removals show in it. The caller owns the
// added reference and must release it.
int32_t CHistoryManager::GetOrders(IObjectList** out) {
  if (!out) return 1;
  *out = m_newList;
  m_newList->AddRef();
  return 0;
}

// Builds a new list on each call, old root's orders first, and its single reference passes to the
// caller. Orders that a later Load finds are not added to it.
int32_t CHistoryManager::GetAllOrders(IObjectList** out) {
  if (!out) return 1;
  auto* all = new CObjectList();
  all->AddRef();
  all->Append(m_oldList);
  all->Append(m_newList);
  *out = all;
  return 0;
}

int32_t CHistoryManager::GetAccountHistoryOrders(const wchar_t* account, IObjectList** out) {
  return FillAccountList(account, false, out);
}

int32_t CHistoryManager::GetAllAccountHistoryOrders(const wchar_t* account, IObjectList** out) {
  return FillAccountList(account, true, out);
}

// Every call clears and refills the same list object, so a list returned earlier changes its
// content with the next account query. A null account is treated as empty text and selects the
// orders that have no account.
int32_t CHistoryManager::FillAccountList(const wchar_t* account, bool bothRoots, IObjectList** out) {
  zx::DebugOutput(L"CHistoryManager::GetAccountHistoryOrders");
  if (!out) return 1;
  if (!account || !*account) zx::DebugOutput(L"CHistoryManager::GetAccountHistoryOrders no account");
  const std::wstring wanted = account ? account : L"";
  m_accountList->Clear();
  auto walk = [&](CObjectList& list) {
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
      CHistoryOrder* order = CHistoryOrder::From(list.Peek(i));
      if (!order) continue;
      zx::DebugOutput(L"get a order");
      zx::DebugOutput(FittedText(order->Account(), kReadWidth));
      // Compares the full account, case-sensitively; the shortened text above is only for the
      // debug output.
      if (order->Account() != wanted) continue;
      zx::DebugOutput(L"m_listHistAccountOrders->PushBack");
      m_accountList->PushBack(list.Peek(i));
    }
  };
  if (bothRoots) walk(*m_oldList);
  walk(*m_newList);
  zx::DebugOutput(L"the return order item count = " + std::to_wstring(m_accountList->GetCount()));
  *out = m_accountList;
  m_accountList->AddRef();
  return 0;
}

int32_t CHistoryManager::RemoveOrder(IHistoryOrder* order) {
  CHistoryOrder* ours = CHistoryOrder::From(order);
  if (!ours) return 1;
  const std::wstring id = ours->OrderId();
  // An id that cannot name a file is not touched at all.
  if (!ValidOrderId(id)) return 1;
  CRef<CHistoryOrder> keep(ours);  // the lists' references may be the last
  // The list that held the order decides which root's files are touched, so an order in neither
  // list returns 1 with no file changed. The account list is updated too, or it would go on
  // showing the removed order.
  if (m_newList->Remove(order)) {
    RemoveFromRoot(m_newRoot, id, m_historyMutex);
    m_accountList->Remove(order);
    return 0;
  }
  if (m_oldList->Remove(order)) {
    RemoveFromRoot(m_oldRoot, id, m_historyMutex);
    m_accountList->Remove(order);
    return 0;
  }
  return 1;
}

// Here 1 means found and 0 not found, unlike the methods where 0 is success. Only the old root's
// list is searched, so it depends on an earlier Load.
int32_t CHistoryManager::FindOrder(const wchar_t* orderId) {
  if (!orderId) return 0;
  for (uint32_t i = 0; i < m_oldList->GetCount(); ++i) {
    CHistoryOrder* order = CHistoryOrder::From(m_oldList->Peek(i));
    if (order && zx::EqualsNoCase(order->OrderId(), orderId)) return 1;
  }
  return 0;
}

int32_t CHistoryManager::StartUploader() {
  if (!m_settings) return 1;
  bool haveLine = false, haveFolder = false;
  const std::wstring line = Registry(L"OPHistory", haveLine);
  const std::wstring folder = Registry(L"OPHistoryStartFrom", haveFolder);
  bool started = false;
  // Both registry values are needed; if just one is there, the program and start folder from the
  // settings are used instead.
  if (haveLine && haveFolder) {
    // The installer's whole command line, split as Windows would; never a shell.
    started = zx::StartProcessCommandLine(line, zx::ToPath(zx::PathFromStored(folder)));
  } else {
    const std::wstring module = m_settings->ModuleFolder();
    // With an empty module folder the base would be just "/", and the program would be looked for
    // from the root.
    if (module.empty()) return 1;
    const std::wstring base = module + L"/";
    started = zx::StartProcess({zx::FromPath(zx::ProgramPath(base + m_settings->m_opHistory)), L"-upload"},
                               zx::ToPath(zx::PathFromStored(base + m_settings->m_opHistoryStart)));
  }
  if (!started) zx::DebugOutput(L"CHistoryManager::StartUploader: the order upload manager did not start");
  return started ? 0 : 1;
}

// Returns -1 when the list has no such order, 0 when canceled, 1 when there are no settings or no
// answer, and 2 when the service refused. CancelOrder relies on -1 to know that it should try the
// other list.
int32_t CHistoryManager::CancelInRoot(CObjectList& list, const wchar_t* orderId) {
  CHistoryOrder* order = nullptr;
  for (uint32_t i = 0; i < list.GetCount() && !order; ++i) {
    CHistoryOrder* o = CHistoryOrder::From(list.Peek(i));
    if (o && zx::EqualsNoCase(FittedText(o->OrderId(), kReadWidth), orderId)) order = o;
  }
  if (!order) return -1;
  const std::wstring random = FittedText(order->Random(), kReadWidth);
  if (!m_settings) return 1;
  // Both values are encoded because a character such as "&" in one of them would otherwise begin a
  // new query parameter.
  const std::wstring path = m_settings->GetUrl(eUrlCancelOrder) + L"?InvoiceNo=" + PercentEncode(orderId) +
                            L"&RandomNum=" + PercentEncode(random);
  CancelAnswer answer;
  // The callback writes into a local variable that is read right after the call, so the contact
  // has to be finished when this returns.
  GeneralAgent().StartServerContact(nullptr, 0, nullptr, nullptr, nullptr, &OnCancelResult, &answer,
                                    m_settings->GetSite(eUrlCancelOrder).c_str(), path.c_str(), nullptr, 0, nullptr,
                                    ZENHttpClient::eHttpCallPost);
  // A refusal is told apart from silence: the uploader says which it was.
  if (!answer.accepted) return answer.answered ? 2 : 1;
  // Reached only on acceptance; a refused or unanswered cancel keeps the order's state.
  order->SetState(eOrderCanceled);
  return 0;
}

int32_t CHistoryManager::CancelOrder(const wchar_t* orderId) {
  if (!orderId) return 1;
  // The old list is tried only when the new one lacks the order. A refusal (2) or silence (1)
  // there is final, and -1 from both becomes 1.
  int32_t result = CancelInRoot(*m_newList, orderId);
  if (result < 0) result = CancelInRoot(*m_oldList, orderId);
  return result < 0 ? 1 : result;
}

// Groups keep the order in which their sites first appear, new root before old. They hold plain
// pointers to the orders, so the lists must keep those orders until the groups are used.
template <class Select>
std::vector<CHistoryManager::SiteGroup> CHistoryManager::GroupBySite(Select select, size_t siteWidth) const {
  std::vector<SiteGroup> groups;
  std::unordered_map<std::wstring, size_t> bySite;
  for (CObjectList* list : {m_newList, m_oldList}) {
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
      CHistoryOrder* order = CHistoryOrder::From(list->Peek(i));
      if (!order || !select(*order)) continue;
      const std::wstring site = FittedText(order->OrderStatusSite(), siteWidth);
      if (site.empty()) continue;
      // The map stores an index, not a pointer, because push_back may move the groups. For sites
      // A, B, A it stores 0 and 1, and the third order finds 0 again and joins the first group.
      auto [it, added] = bySite.emplace(site, groups.size());
      if (added) groups.push_back(SiteGroup{site, {}});
      groups[it->second].orders.push_back(order);
    }
  }
  return groups;
}

int CHistoryManager::ApplyAnswer(CXmlNode answer) {
  // Both results are taken before they are combined; calling inside the "||" would skip the old
  // root whenever the new one succeeded. One saved root is enough for 1.
  const int toNew = ApplyStatusAnswer(m_newRoot, answer, *m_newList, m_historyMutex);
  const int toOld = ApplyStatusAnswer(m_oldRoot, answer, *m_oldList, m_historyMutex);
  return toNew || toOld ? 1 : 0;
}

int32_t CHistoryManager::Refresh(HistoryRefreshCallback callback, ContactProgressProc progress, intptr_t userData) {
  return RefreshStatus(nullptr, callback, progress, userData);
}

// Outcomes arrive through the callback, once per site, so 0 is returned even when single sites
// failed. An empty or null retailer code selects all orders.
int32_t CHistoryManager::RefreshStatus(const wchar_t* retailerCode, HistoryRefreshCallback callback,
                                       ContactProgressProc progress, intptr_t userData) {
  // Held until the method returns, so the callbacks run with the mutex taken.
  HeldMutex refresh(m_refreshMutex);
  if (!callback) return 1;
  // Kept for RefreshStatusSync and RefreshAllStatus, which take no callback of their own.
  m_callback = callback;
  m_userData = userData;
  if (!IsNetConnected()) {
    callback(4095, 0, userData);
    return 1;
  }
  if (Load() != 0) return 1;
  const std::wstring retailer = retailerCode ? retailerCode : L"";
  const auto groups = GroupBySite(
      [&](const CHistoryOrder& o) {
        return retailer.empty() || zx::EqualsNoCase(FittedText(o.RetailerCode(), kReadWidth), retailer);
      },
      kReadWidth);
  // With nothing to ask, success is reported at once, so the caller still gets its one call.
  if (groups.empty()) {
    callback(0, 0, userData);
    return 0;
  }
  for (const SiteGroup& group : groups) {
    std::string body;
    if (!BuildStatusRequest(*m_settings, group.orders, body)) return 1;
    CExchange ex;
    PostAndRead(GeneralAgent(), body, group.site.c_str(), m_settings->GetUrl(eUrlOrderStatus).c_str(), ex, progress,
                reinterpret_cast<void*>(userData));
    // The message travels as a pointer cast to an integer, and the exchange it comes from ends
    // with this pass of the loop; a callback that needs the text later must copy it.
    if (ex.outcome == EAnswer::Error) {
      if (ex.error.IsLoaded())
        callback(ex.error.GetCode(), reinterpret_cast<intptr_t>(ex.error.GetMessage()), userData);
      else
        callback(-1, 0, userData);
    } else if (ex.outcome == EAnswer::Answer && ex.doc.GetRoot().IsName(L"orderstatus")) {
      callback(ApplyAnswer(ex.doc.GetRoot()) ? 0 : -1, 0, userData);
    } else {
      callback(-1, 0, userData);
    }
  }
  return 0;
}

// Asks only for orders without a retailer code. The stored callback is used just for the case of
// nothing to ask; answers other than an order status change nothing.
int32_t CHistoryManager::RefreshStatusSync() {
  if (!IsNetConnected() || Load() != 0) return 1;
  const auto groups = GroupBySite([](const CHistoryOrder& o) { return o.RetailerCode().empty(); }, kReadWidth);
  if (groups.empty()) {
    if (m_callback) m_callback(0, 0, m_userData);
    return 0;
  }
  for (const SiteGroup& group : groups) {
    std::string body;
    // A request that cannot be built ends the whole run, while answers already applied for earlier
    // sites stay.
    if (!BuildStatusRequest(*m_settings, group.orders, body)) return 1;
    CExchange ex;
    PostAndRead(GeneralAgent(), body, group.site.c_str(), m_settings->GetUrl(eUrlOrderStatus).c_str(), ex);
    if (ex.outcome == EAnswer::Answer && ex.doc.GetRoot().IsName(L"orderstatus")) ApplyAnswer(ex.doc.GetRoot());
  }
  return 0;
}

// Covers every order that has a status site, whatever its retailer. The stored callback, if there
// is one, hears only of error answers whose details were loaded; applied answers are not reported.
int32_t CHistoryManager::RefreshAllStatus() {
  if (!IsNetConnected() || !m_settings || Load() != 0) return 1;
  const auto groups = GroupBySite([](const CHistoryOrder&) { return true; }, 32);
  for (const SiteGroup& group : groups) {
    std::string body;
    if (!BuildStatusRequest(*m_settings, group.orders, body)) return 1;
    CExchange ex;
    PostAndRead(GeneralAgent(), body, group.site.c_str(), m_settings->GetUrl(eUrlOrderStatus).c_str(), ex);
    if (ex.outcome == EAnswer::Error) {
      if (m_callback && ex.error.IsLoaded())
        m_callback(ex.error.GetCode(), reinterpret_cast<intptr_t>(ex.error.GetMessage()), m_userData);
    } else if (ex.outcome == EAnswer::Answer && ex.doc.GetRoot().IsName(L"orderstatus")) {
      ApplyAnswer(ex.doc.GetRoot());
    }
  }
  return 0;
}

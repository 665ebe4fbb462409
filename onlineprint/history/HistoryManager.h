// The order-history manager (see onlineprint/HistoryManager.h). Holds the
// history orders of the new and the old history root in two lists; used by
// one thread at a time. The settings object is not owned.
#pragma once

#include <string>
#include <vector>

#include "core/ComObject.h"
#include "core/ObjectList.h"
#include "onlineprint/ComponentIds.h"
#include "onlineprint/HistoryManager.h"
#include "platform/Locks.h"
#include "platform/xml/XmlHelper.h"

class COPRSettings;
class CHistoryOrder;

class CHistoryManager final : public TComObject<CHistoryManager, IHistoryManager, IID_IHistoryManager> {
 public:
  CHistoryManager();

  int32_t Refresh(HistoryRefreshCallback callback, ContactProgressProc progress, intptr_t userData) override;
  int32_t GetOrders(IObjectList** out) override;
  int32_t GetAccountHistoryOrders(const wchar_t* account, IObjectList** out) override;
  int32_t RemoveOrder(IHistoryOrder* order) override;
  int32_t StartUploader() override;
  int32_t RefreshStatus(const wchar_t* retailerCode, HistoryRefreshCallback callback, ContactProgressProc progress,
                        intptr_t userData) override;
  int32_t Load() override;
  int32_t RefreshStatusSync() override;
  int32_t CancelOrder(const wchar_t* orderId) override;
  int32_t GetAllOrders(IObjectList** out) override;
  int32_t GetAllAccountHistoryOrders(const wchar_t* account, IObjectList** out) override;
  int32_t FindOrder(const wchar_t* orderId) override;
  int32_t LoadHistory() override { return Load(); }
  int32_t Uninit() override { return 0; }
  int32_t SetSettings(IOPRSettings* settings) override;

  // ---- Inside the library ----
  // Records the order the cart has just submitted and starts the order
  // upload manager unless `noStart`; -1 when the order was not recorded.
  int32_t AddOrder(class CCart* cart, int32_t noStart);
  // Status refresh of every order of both roots, without the refresh mutex.
  int32_t RefreshAllStatus();
  const COPRSettings* Settings() const { return m_settings; }
  const std::wstring& NewRoot() const { return m_newRoot; }
  const std::wstring& OldRoot() const { return m_oldRoot; }
  // Applies an "orderstatus" answer to the new root, then the old one: 1
  // when it was applied to at least one of them.
  int ApplyAnswer(CXmlNode answer);

 private:
  friend class TComObject<CHistoryManager, IHistoryManager, IID_IHistoryManager>;
  ~CHistoryManager();

  enum class SiteWidth { Normal, Short };
  // The selected orders grouped by order-status site, in order of first appearance.
  struct SiteGroup {
    std::wstring site;
    std::vector<CHistoryOrder*> orders;
  };
  template <class Select>
  std::vector<SiteGroup> GroupBySite(Select select, size_t siteWidth) const;
  int32_t FillAccountList(const wchar_t* account, bool bothRoots, IObjectList** out);
  int32_t CancelInRoot(CObjectList& list, const wchar_t* orderId);

  CObjectList* m_newList;
  CObjectList* m_accountList;
  CObjectList* m_oldList;
  CNamedMutex m_historyMutex;
  CNamedMutex m_refreshMutex;
  HistoryRefreshCallback m_callback = nullptr;
  intptr_t m_userData = 0;
  COPRSettings* m_settings = nullptr;
  int32_t m_noStart = 0;
  std::wstring m_newRoot;
  std::wstring m_oldRoot;
};

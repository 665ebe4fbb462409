// The order-history manager: the user's submitted orders from the two
// history roots, their refresh from the print service, cancelling and
// removing orders, and the start of the order upload manager.
#pragma once

#include <cstdint>

#include "platform/BaseUnknown.h"
#include "onlineprint/HistoryOrder.h"
#include "onlineprint/OPRSettings.h"
#include "onlineprint/ObjectList.h"

// The request runner's progress report (stage, value, extra, context); the
// same type as the runner's own.
namespace OrderProducts {
enum EContactProgress : int32_t;
}
typedef int32_t (*ContactProgressProc)(OrderProducts::EContactProgress stage, int32_t value, intptr_t extra,
                                       void* user);

// Every writer of the history files, in any process, holds this named mutex
// from loading "orderstats.xml" until it is saved.
inline constexpr const wchar_t* kHistoryMutexName = L"Zentrix_History_OnlinePrint_2010_08_25";

// Reports of a status refresh: (0, 0) a site answered and was applied;
// (-1, 0) no usable answer; (code, message text valid during the call) an
// error answer; (4095, 0) no network.
typedef void (*HistoryRefreshCallback)(int32_t code, intptr_t value, intptr_t userData);

// Every operation runs on the calling thread; 0 for success and 1 for
// failure unless said otherwise. The settings object given to SetSettings
// is not owned and must outlive the manager; so must the manager outlive
// the history orders it handed out.
class IHistoryManager : public IBaseUnknown {
 public:
  virtual int32_t Refresh(HistoryRefreshCallback callback, ContactProgressProc progress, intptr_t userData) = 0;
  virtual int32_t GetOrders(IObjectList** out) = 0;  // the new root's orders
  // The new root's orders of the account (empty: the orders without one).
  // Every call refills the one list it hands out.
  virtual int32_t GetAccountHistoryOrders(const wchar_t* account, IObjectList** out) = 0;
  virtual int32_t RemoveOrder(IHistoryOrder* order) = 0;
  // 1 without settings, without the module folder, or when the program
  // could not be started.
  virtual int32_t StartUploader() = 0;
  virtual int32_t RefreshStatus(const wchar_t* retailerCode, HistoryRefreshCallback callback,
                                ContactProgressProc progress, intptr_t userData) = 0;
  virtual int32_t Load() = 0;
  virtual int32_t RefreshStatusSync() = 0;
  // 0 when the print service accepted the cancellation; 2 when it answered
  // and refused it; 1 when no answer came or no root holds the order. The
  // history files are not changed.
  virtual int32_t CancelOrder(const wchar_t* orderId) = 0;
  virtual int32_t GetAllOrders(IObjectList** out) = 0;  // old root first
  virtual int32_t GetAllAccountHistoryOrders(const wchar_t* account, IObjectList** out) = 0;
  virtual int32_t FindOrder(const wchar_t* orderId) = 0;  // 1 when the old root holds it
  virtual int32_t LoadHistory() = 0;
  virtual int32_t Uninit() = 0;
  virtual int32_t SetSettings(IOPRSettings* settings) = 0;  // 17

 protected:
  ~IHistoryManager() = default;
};

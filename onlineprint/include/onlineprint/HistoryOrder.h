// One submitted order of the local order history, as the history manager
// hands it out: the values of its entry in "orderstats.xml", what the print
// service last reported, and on demand its bundles and cart items.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/BaseUnknown.h"
#include "onlineprint/ObjectList.h"
#include "platform/Text.h"

// Order states: the number is what interfaces pass, the stored name is what
// "orderstats.xml" keeps in `state`.
enum OrderState : int32_t {
  eOrderUnknown = 0,          // "unknown"
  eOrderCheckedOut = 1,       // "checkedout" (reads back as 0)
  eOrderSubmitted = 2,        // "submited"
  eOrderUploading = 3,        // "uploading"
  eOrderCompleted = 4,        // "completed"
  eOrderFailed = 5,           // "failed"
  eOrderShipped = 6,          // "shipped"
  eOrderCanceled = 7,         // "canceled"
  eOrderReceived = 8,         // "Received"
  eOrderInProcess = 9,        // "In Process"
  eOrderUnloadExpired = 10,   // "Unload Expired"
  eOrderWaitTransId = 11,     // "Wait trans id"
  eOrderPickupReceived = 12,  // "Pickup received"
  eOrderPickupFinished = 13,  // "Pickup finished"
};

// The stored names by number: one table for the library and the order
// upload manager, which both read and write "state".
inline constexpr const wchar_t* kOrderStateNames[] = {
    L"unknown",  L"checkedout", L"submited",   L"uploading",      L"completed",     L"failed",          L"shipped",
    L"canceled", L"Received",   L"In Process", L"Unload Expired", L"Wait trans id", L"Pickup received", L"Pickup finished",
};
// The stored name of states 0 to 13; null for any other number.
inline const wchar_t* StateName(int32_t state) {
  return state >= eOrderUnknown && state <= eOrderPickupFinished ? kOrderStateNames[state] : nullptr;
}
// Without regard to case; 0 for "unknown", "checkedout" and any name not in the table.
inline int32_t StateFromName(std::wstring_view name) {
  for (int32_t i = eOrderSubmitted; i <= eOrderPickupFinished; ++i)
    if (zx::EqualsNoCase(name, kOrderStateNames[i])) return i;
  return eOrderUnknown;
}

// String getters take (buffer, length in/out): 0 when copied; 1 when the
// buffer is null or too small; the needed length with the terminator is
// always written back. None of the setters writes the history files.
class IHistoryOrder : public IBaseUnknown {
 public:
  virtual int32_t GetOrderId(wchar_t* buffer, unsigned* length) = 0;  // 3
  virtual int32_t GetRandom(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetTransactionId(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetTime(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetUploadSite(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetUploadUrl(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetCompleteSite(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetCompleteUrl(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetFileSizeSite(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetFileSizeUrl(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetOrderStatusSite(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetOrderStatusUrl(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetPort() = 0;  // 15
  virtual double GetDiscountAmount() = 0;
  virtual double GetCouponAmount() = 0;
  virtual double GetSubtotal() = 0;
  virtual int32_t GetAddress(wchar_t* buffer, unsigned* length) = 0;
  virtual double GetShippingFee() = 0;
  virtual double GetTax() = 0;
  virtual double GetTotal() = 0;
  // The state; with both arguments also its text: the status name when the
  // print service gave one, else the checkout plug-in's text (buffer left
  // alone without the plug-in).
  virtual int32_t GetState(wchar_t* text, unsigned* length) = 0;  // 23
  virtual int32_t SetState(int32_t state) = 0;
  virtual int32_t IsPastUpload() = 0;  // state above 3
  virtual int32_t IsValid() = 0;       // always 1
  // The custom items read from the order file (read when still empty): 0
  // with a reference added; 1 for a null out or an unreadable file.
  virtual int32_t GetBundles(IObjectList** out) = 0;
  virtual int32_t GetCurrency(int32_t* currency, wchar_t* symbol) = 0;
  // 1 for null or 128 characters or more (the id stays); else 0.
  virtual int32_t SetTransactionId(const wchar_t* id) = 0;  // 29
  virtual int32_t GetLanguage(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetCountryCode(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetBillingAddress(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetShipMethod(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetPayType(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t LoadDetails() = 0;  // 35: 0, or 1 when the order file cannot be read whole
  virtual int32_t GetEnOrder() = 0;
  virtual int32_t GetRetailerCode(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t IsClosed() = 0;  // state 5, 6, 7, 10 or 13
  virtual int32_t GetShippingMethodName(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetPayName(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetUserName(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetEmailAddress(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetEstShipped(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetEstReceived(wchar_t* buffer, unsigned* length) = 0;
  // Opens the order's page on the print service's site: 0, or 1 without settings.
  virtual int32_t OpenOrderPage() = 0;  // 45
  virtual int32_t GetTimeLimitForReorder(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetCanCancel() = 0;
  virtual int32_t GetCanRepay() = 0;
  virtual int32_t GetNickname(wchar_t* buffer, unsigned* length) = 0;  // 49

 protected:
  ~IHistoryOrder() = default;
};

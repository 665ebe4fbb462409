// One order of the local order history (see onlineprint/HistoryOrder.h).
// Created by the history manager's load with the path of its order file and
// a plain pointer to the manager, whose settings it uses: it must not be
// used after the manager is gone. One thread at a time.
#pragma once

#include <string>

#include "core/ComObject.h"
#include "core/ObjectList.h"
#include "onlineprint/ComponentIds.h"
#include "onlineprint/HistoryOrder.h"

class CHistoryManager;
class COPRSettings;

// Brings together two sets of data with different lifetimes. The plain fields are filled by the
// setters below and can change with each status answer. The custom items come from the order file
// and are read on demand, so an order can be listed and refreshed without opening that file. The
// getters return what is in memory; only GetState, GetBundles, LoadDetails and OpenOrderPage do
// more.
class CHistoryOrder final : public TComObject<CHistoryOrder, IHistoryOrder, IID_IHistoryOrder> {
 public:
  // Only stores the path and the pointer. The file is not opened here, so a missing or damaged one
  // shows up first in GetBundles or LoadDetails.
  CHistoryOrder(std::wstring orderFile, CHistoryManager* manager);

  int32_t GetOrderId(wchar_t* buffer, unsigned* length) override;
  int32_t GetRandom(wchar_t* buffer, unsigned* length) override;
  int32_t GetTransactionId(wchar_t* buffer, unsigned* length) override;
  int32_t GetTime(wchar_t* buffer, unsigned* length) override;
  int32_t GetUploadSite(wchar_t* buffer, unsigned* length) override;
  int32_t GetUploadUrl(wchar_t* buffer, unsigned* length) override;
  int32_t GetCompleteSite(wchar_t* buffer, unsigned* length) override;
  int32_t GetCompleteUrl(wchar_t* buffer, unsigned* length) override;
  int32_t GetFileSizeSite(wchar_t* buffer, unsigned* length) override;
  int32_t GetFileSizeUrl(wchar_t* buffer, unsigned* length) override;
  int32_t GetOrderStatusSite(wchar_t* buffer, unsigned* length) override;
  int32_t GetOrderStatusUrl(wchar_t* buffer, unsigned* length) override;
  // The port stored with this order; OpenOrderPage goes by the port in the settings instead.
  int32_t GetPort() override { return m_port; }
  double GetDiscountAmount() override { return m_discount; }
  double GetCouponAmount() override { return m_coupon; }
  double GetSubtotal() override { return m_subtotal; }
  int32_t GetAddress(wchar_t* buffer, unsigned* length) override;
  double GetShippingFee() override { return m_shippingFee; }
  double GetTax() override { return m_tax; }
  double GetTotal() override { return m_total; }
  // Returns the state number in every case. The text is optional and comes from the stored status
  // name or, when that is empty, from the checkout plug-in.
  int32_t GetState(wchar_t* text, unsigned* length) override;
  // Takes any number unchecked and leaves the status name alone. A caller that changes the state
  // should set the name too, or GetState goes on returning the earlier text.
  int32_t SetState(int32_t state) override {
    m_state = state;
    return 0;
  }
  // State 3 gives 0 and state 4 gives 1; the comparison depends on the numeric order of the
  // states.
  int32_t IsPastUpload() override { return m_state > 3 ? 1 : 0; }
  // Constant: it neither looks at the order file nor at the fields.
  int32_t IsValid() override { return 1; }
  // Hands out the order's own list with a reference added, not a copy. The caller releases it and
  // must expect a later parse to change its content.
  int32_t GetBundles(IObjectList** out) override;
  int32_t GetCurrency(int32_t* currency, wchar_t* symbol) override;
  int32_t SetTransactionId(const wchar_t* id) override;
  int32_t GetLanguage(wchar_t* buffer, unsigned* length) override;
  int32_t GetCountryCode(wchar_t* buffer, unsigned* length) override;
  int32_t GetBillingAddress(wchar_t* buffer, unsigned* length) override;
  int32_t GetShipMethod(wchar_t* buffer, unsigned* length) override;
  int32_t GetPayType(wchar_t* buffer, unsigned* length) override;
  // Rebuilds the custom items from the file; 1 when the parse fails.
  int32_t LoadDetails() override;
  int32_t GetEnOrder() override { return m_enOrder; }
  int32_t GetRetailerCode(wchar_t* buffer, unsigned* length) override;
  // Goes by a fixed set of state numbers (5, 6, 7, 10 and 13), not by a range: 8 and 9 are not
  // closed although 7 and 10 are. A new final state has to be added to the switch.
  int32_t IsClosed() override;
  int32_t GetShippingMethodName(wchar_t* buffer, unsigned* length) override;
  int32_t GetPayName(wchar_t* buffer, unsigned* length) override;
  int32_t GetUserName(wchar_t* buffer, unsigned* length) override;
  int32_t GetEmailAddress(wchar_t* buffer, unsigned* length) override;
  int32_t GetEstShipped(wchar_t* buffer, unsigned* length) override;
  int32_t GetEstReceived(wchar_t* buffer, unsigned* length) override;
  int32_t OpenOrderPage() override;
  int32_t GetTimeLimitForReorder(wchar_t* buffer, unsigned* length) override;
  int32_t GetCanCancel() override { return m_canCancel; }
  int32_t GetCanRepay() override { return m_canRepay; }
  int32_t GetNickname(wchar_t* buffer, unsigned* length) override;

  // ---- Inside the library: the setters of the load and the status answers ----
  // Random and time: null or 64 characters or more are ignored. Language and
  // country code: null or empty ignored, cut to 15 characters. The texts
  // marked "kept" ignore an empty value; the others store what they get.
  void SetOrderId(const std::wstring& v) { m_orderId = v; }
  void SetRandom(const wchar_t* v);
  void SetTime(const wchar_t* v);
  void SetLanguage(const wchar_t* v);
  void SetCountryCode(const wchar_t* v);
  // The value lasts only until the next parse of an order file with a shipping address, which
  // replaces it with that element's XML.
  void SetAddress(const std::wstring& v) { m_address = v; }
  void SetBillingAddress(const std::wstring& v) { m_billingAddress = v; }
  // First of the setters that go through Keep: a status answer without a pay type passes an empty
  // text here, and the value from the load survives.
  void SetPayType(const std::wstring& v) { Keep(m_payType, v); }
  void SetShipMethod(const std::wstring& v) { Keep(m_shipMethod, v); }
  void SetPayName(const std::wstring& v) { Keep(m_payName, v); }
  void SetShippingMethodName(const std::wstring& v) { Keep(m_shippingMethodName, v); }
  void SetTrackingUrl(const std::wstring& v) { Keep(m_trackingUrl, v); }
  void SetNickname(const std::wstring& v) { Keep(m_nickname, v); }
  void SetAccount(const std::wstring& v) { Keep(m_account, v); }
  void SetRetailerCode(const std::wstring& v) { Keep(m_retailerCode, v); }
  void SetEstShipped(const std::wstring& v) { Keep(m_estShipped, v); }
  void SetEstReceived(const std::wstring& v) { Keep(m_estReceived, v); }
  void SetUserName(const std::wstring& v) { m_userName = v; }
  void SetEmailAddress(const std::wstring& v) { m_emailAddress = v; }
  // Stores an empty text as well, and that matters: clearing the name makes GetState ask the
  // plug-in again.
  void SetStatusName(const std::wstring& v) { m_statusName = v; }
  void SetTimeLimitForReorder(const std::wstring& v) { m_timeLimitForReorder = v; }
  void SetUploadSite(const std::wstring& v) { m_uploadSite = v; }
  void SetUploadUrl(const std::wstring& v) { m_uploadUrl = v; }
  void SetCompleteSite(const std::wstring& v) { m_completeSite = v; }
  void SetCompleteUrl(const std::wstring& v) { m_completeUrl = v; }
  void SetFileSizeSite(const std::wstring& v) { m_fileSizeSite = v; }
  void SetFileSizeUrl(const std::wstring& v) { m_fileSizeUrl = v; }
  void SetOrderStatusSite(const std::wstring& v) { m_orderStatusSite = v; }
  void SetOrderStatusUrl(const std::wstring& v) { m_orderStatusUrl = v; }
  void SetTotal(double v) { m_total = v; }
  void SetTax(double v) { m_tax = v; }
  void SetSubtotal(double v) { m_subtotal = v; }
  void SetShippingFee(double v) { m_shippingFee = v; }
  void SetCouponAmount(double v) { m_coupon = v; }
  void SetDiscountAmount(double v) { m_discount = v; }
  // Sets number and symbol together so that the two cannot get out of step.
  void SetCurrency(int32_t currency, wchar_t symbol) {
    m_currency = currency;
    m_symbol = symbol;
  }
  // Any value but 0 marks a pick-up order. It affects only the text GetState asks for once the
  // order has shipped, not the state number returned.
  void SetPickup(int32_t v) { m_pickup = v; }
  void SetPort(int32_t v) { m_port = v; }
  void SetEnOrder(int32_t v) { m_enOrder = v; }
  void SetCanCancel(int32_t v) { m_canCancel = v; }
  void SetCanRepay(int32_t v) { m_canRepay = v; }

  // These accessors return references to the fields, with no copy made. A reference is valid while
  // the order lives, and its text changes when the matching setter runs.
  const std::wstring& OrderId() const { return m_orderId; }
  const std::wstring& OrderStatusSite() const { return m_orderStatusSite; }
  const std::wstring& TransactionId() const { return m_transactionId; }
  const std::wstring& RetailerCode() const { return m_retailerCode; }
  const std::wstring& Account() const { return m_account; }
  const std::wstring& Random() const { return m_random; }
  const std::wstring& StatusName() const { return m_statusName; }
  const std::wstring& EstShipped() const { return m_estShipped; }
  const std::wstring& EstReceived() const { return m_estReceived; }
  const std::wstring& PayType() const { return m_payType; }
  const std::wstring& PayName() const { return m_payName; }
  const std::wstring& UserName() const { return m_userName; }
  const std::wstring& EmailAddress() const { return m_emailAddress; }
  int32_t State() const { return m_state; }
  int32_t Pickup() const { return m_pickup; }

  // Builds the custom-item list from the order file: 1 ok, 0 failure.
  int ParseOrderFile();
  // Applies one bundle of a status answer to the bundle whose order bundle
  // id is `id`; nothing when the details were never read.
  void UpdateBundleStatus(int32_t id, const wchar_t* packageId, const wchar_t* packageComp, int32_t isShare,
                          int32_t canShare, int32_t enOrder, int32_t haveSwf);

 private:
  // The destructor is private, so an order cannot be put on the stack or deleted directly; the
  // base template needs this access to destroy it.
  friend class TComObject<CHistoryOrder, IHistoryOrder, IID_IHistoryOrder>;
  ~CHistoryOrder();
  // Means "no news" for an empty text: with "Card" stored, an empty value leaves "Card" and "Cash"
  // replaces it. As a result such a field cannot be cleared through its setter.
  static void Keep(std::wstring& field, const std::wstring& v) {
    if (!v.empty()) field = v;
  }
  // Null when the order has no manager or the manager has no settings yet, so the result has to be
  // checked before use.
  const COPRSettings* Settings() const;

  // m_orderFile is set by the constructor and has no setter; each parse reads the same path.
  std::wstring m_orderId, m_transactionId, m_random, m_time, m_orderFile;
  std::wstring m_address, m_billingAddress;
  std::wstring m_payType, m_shipMethod, m_payName, m_shippingMethodName;
  std::wstring m_userName, m_emailAddress, m_nickname, m_trackingUrl;
  std::wstring m_uploadSite, m_uploadUrl, m_completeSite, m_completeUrl;
  std::wstring m_fileSizeSite, m_fileSizeUrl, m_orderStatusSite, m_orderStatusUrl;
  std::wstring m_account, m_statusName, m_retailerCode, m_estShipped, m_estReceived;
  std::wstring m_timeLimitForReorder, m_language, m_countryCode;
  double m_discount = 0, m_coupon = 0, m_subtotal = 0, m_shippingFee = 0, m_total = 0, m_tax = 0;
  // An order starts at 0, which counts as neither past upload nor closed.
  int32_t m_state = 0;
  int32_t m_currency = 1;
  wchar_t m_symbol = 0;
  int32_t m_pickup = 0;
  // Used until SetPort stores another value.
  int32_t m_port = 443;
  int32_t m_enOrder = 0;
  int32_t m_canCancel = 0;
  int32_t m_canRepay = 0;
  int32_t m_detailsLoaded = 0;
  // Null until the first parse, which is how UpdateBundleStatus knows there is nothing to update.
  // Once created, the object stays the same until the destructor; a parse changes only its
  // content.
  CObjectList* m_customItems = nullptr;  // one reference
  // No reference is held. With a null pointer GetState returns only the number or a stored status
  // name, and OpenOrderPage returns 1.
  CHistoryManager* m_manager;
};

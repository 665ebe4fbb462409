// The shopping cart of one store (see onlineprint/OrderEntities.h): its
// items grouped by account, its cart files, the order submission and the
// answer's order record, and the checkout through the checkout plug-in.
//
// The host calls the cart from its thread; the checkout plug-in reports on
// a thread of its own. The item lists, the accounts and the store list are
// guarded by m_itemsLock (taken before m_lock), the order record and the
// checkout fields by m_lock; neither is held while the host's callback, the
// plug-in or the history manager is called.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/ComObject.h"
#include "core/ObjectList.h"
#include "onlineprint/ComponentIds.h"
#include "onlineprint/OrderEntities.h"
#include "platform/xml/XmlHelper.h"
#include "platform/checkout/CheckOutProcess.h"

class CCorvelManager;
class COPRSettings;
class CCustomItem;
class CProductCatalog;
struct CExchange;

class CCart final : public TComObject<CCart, ICart, IID_ICart> {
 public:
  CCart(CCorvelManager* manager, const wchar_t* retailerCode);

  int32_t AddCustomItem(ICustomItem* item) override;
  int32_t GetCustomItems(IObjectList** out) override;
  int32_t GetAccountCustomItems(const wchar_t* account, IObjectList** out) override;
  int32_t RemoveCustomItem(ICustomItem* item) override;
  int32_t Reserved(int32_t) override { return 0; }
  int32_t Clear() override;
  int32_t CheckOut(CartCallback callback, int32_t reserved, intptr_t hostObject, intptr_t userData,
                   intptr_t hostObject2, const wchar_t* uiStyle) override;
  int32_t OpenCheckOut(CartCallback callback, int32_t reserved, intptr_t hostObject, intptr_t userData,
                       intptr_t hostObject2, const wchar_t* uiStyle, const wchar_t* invoiceNo) override;
  int32_t CloseCheckOut() override;
  int32_t GetSubmitOrder(char* buffer, unsigned* length) override;
  int32_t SetSubmitAnswer(const char* answer) override;
  int32_t GetRetailerCode(wchar_t* buffer, unsigned* length) override;
  int32_t SetAccount(const wchar_t* account) override;
  int32_t GetAccount(wchar_t* buffer, unsigned* length) override;
  int32_t RequestAccountInfo(const wchar_t* account, AccountInfo* out) override;
  int32_t RequestProductCount(const wchar_t* account, const int32_t* productId, ProductCount* out) override;
  int32_t SetOrderAccount(const wchar_t* account) override;
  int32_t GetOrderAccount(wchar_t* buffer, unsigned* length) override;
  int32_t SaveCart() override;
  int32_t GetCurrencySymbol(wchar_t* out) override;
  int32_t GetOrderId(wchar_t* buffer, unsigned* length) override;
  int32_t EndCheckOut() override;
  int32_t PostOrder() override;
  int32_t PostOrderEx() override;
  int32_t GetCheckOutText(int32_t kind, wchar_t* buffer, unsigned* length) override;
  int32_t GetCheckOutValue() override;

  // ---- Inside the library ----
  void SetSettings(COPRSettings* settings) { m_settings = settings; }
  // The manager goes while the host may still hold the cart.
  void ForgetManager() { m_manager = nullptr; }
  // Called once after construction: the own store and the cart files.
  int OnCreated();
  int LoadCart();
  // The manager's stop: closes the checkout, saves the cart files, empties.
  int Shutdown();
  int AssignBundleId(IOrderBundle* bundle);
  int IsAccountItem(ICustomItem* item);
  int AddUnavailableItem(ICustomItem* item);
  int RemoveOrderedItems();
  // The catalogue of the manager, with a reference; null without one.
  CRef<IProductCatalog> Catalog();
  const std::wstring& RetailerCode() const { return m_retailerCode; }
  CObjectList* UnavailableItems() const { return m_unavailable; }
  std::vector<std::wstring> StoreList() const {
    std::lock_guard items(m_itemsLock);
    return m_stores;
  }
  // Holds the item lists still for a walk over them.
  std::unique_lock<std::recursive_mutex> LockItems() const { return std::unique_lock(m_itemsLock); }

  // Submission and answers.
  int BuildSubmitOrder(char** bytes, int* length);
  int WriteBundles(CXmlNode node);
  // The number WriteBundles gives each cart item's bundle, for the selected
  // items' cart items in order: the order's distinct resource paths counted
  // in order of first appearance (a bundle whose path cannot be read has a
  // number of its own). `first` marks the item whose bundle is written
  // under that number; 0 for a bundle that is not written (none, or not one
  // of ours).
  struct BundleNumber {
    class CCartItem* item;
    uint32_t number;
    bool first;
  };
  std::vector<BundleNumber> NumberBundles();
  int WriteSubOrders(CXmlNode node);
  int WriteOrderLines(CXmlNode suborder, int32_t vendorId);
  int CountVendorItems(int32_t vendorId);
  int GetProductCategoryText(int32_t productId, wchar_t* buffer, unsigned* length);
  int SetOrderBundleIds(int32_t id, int32_t orderBundleId);
  int RecordPendingOrder(int32_t code);
  int SendCancelOrder();
  int BuildCancelOrder(char** bytes, int* length);
  void NotifyOrderSaved();

  // The order record, as the history manager reads it.
  struct OrderRecord {
    std::wstring orderId, random, transactionId, orderTime;
    std::wstring shipMethod, payType, shippingMethodName, payName, userName, email, nickname;
    std::string address, billingAddress;  // UTF-8 documents; empty when none
    double total = 0, tax = 0, shippingFee = 0, subtotal = 0, discount = 0, coupon = 0;
    int32_t state = 0;
    int32_t pickup = 0;
  };
  OrderRecord Record() const;
  std::wstring Account() const {
    std::lock_guard items(m_itemsLock);
    return m_account;
  }
  std::wstring OrderAccount() const {
    std::lock_guard items(m_itemsLock);
    return m_orderAccount;
  }
  // The first vendor's addresses, else the settings' entries 8 and 11.
  std::wstring UploadSite();
  std::wstring UploadUrl();
  std::wstring FileSizeSite();
  std::wstring FileSizeUrl();
  int32_t GetPort();
  CObjectList* CustomItems() const { return m_items; }
  // The selected items of the cart's account, in order.
  std::vector<CCustomItem*> SelectedItems();

  // The plug-in's event handler.
  static int32_t OnCheckOutEvent(int32_t code, intptr_t value, void* context);

 private:
  friend class TComObject<CCart, ICart, IID_ICart>;
  ~CCart();

  void Regroup();
  void Group(ICustomItem* item);
  CRef<IVendor> FirstVendor();
  int RunCheckOut(intptr_t hostObject, const char* data, int length, bool chinese, intptr_t hostObject2,
                  const wchar_t* invoiceNo);
  // Steps shared by CheckOut and OpenCheckOut: 0 go on, else the result.
  int32_t PrepareCheckOut(CartCallback callback, intptr_t userData, const wchar_t* uiStyle, bool save,
                          bool* chinese);
  int32_t CallHost(int32_t code, intptr_t value);
  int32_t PostOrderWith(bool ex);
  // Posts the "account" request synchronously; false when it cannot be made.
  bool PostAccountRequest(const wchar_t* account, const wchar_t* id, CExchange& out);
  // Reads the answer's order record into the fields (under the lock).
  void ReadRecordParts(CXmlNode root);
  std::string AnswerText();
  int SaveCartIndex();
  int SaveCartFile(const std::wstring& store);
  int LoadCartIndex();
  int LoadCartFile(const std::wstring& file, const std::wstring& store);
  // The item's store, or the cart's retailer code when empty.
  std::wstring StoreOf(ICustomItem* item);
  std::wstring CartFileName(const std::wstring& store) const;

  // The lists, the accounts and the stores; recursive, since the cart's
  // walks use its other methods.
  mutable std::recursive_mutex m_itemsLock;
  CObjectList* m_items;
  CObjectList* m_unavailable;
  CObjectList* m_accountItems;
  CObjectList* m_otherItems;
  CCorvelManager* m_manager;
  COPRSettings* m_settings = nullptr;

  mutable std::mutex m_lock;  // what follows up to the retailer code
  CartCallback m_callback = nullptr;
  intptr_t m_userData = 0;
  char* m_answer = nullptr;  // the plug-in's reply, freed with free()
  int32_t m_answerLength = 0;
  bool m_checkoutRunning = false;
  int32_t m_checkoutValue = 0;
  OrderRecord m_record;
  std::wstring m_texts[3];
  ICheckOutProcess* m_checkout = nullptr;
  std::wstring m_uiStyle;

  std::wstring m_account;
  std::wstring m_orderAccount;
  AccountInfo* m_pendingAccount = nullptr;
  ProductCount* m_pendingCount = nullptr;
  std::wstring m_retailerCode;
  std::vector<std::wstring> m_stores;
};

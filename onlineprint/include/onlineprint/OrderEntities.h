// The entities an order is made of: order bundles (one resource each), cart
// items (one ordered product) and custom items (a group of cart items).
// String getters follow the library's convention (buffer, length in and
// out); setters return 0 unless said otherwise.
#pragma once

#include <cstdint>

#include "platform/BaseUnknown.h"
#include "onlineprint/Catalog.h"
#include "onlineprint/ObjectList.h"

// Resource types of a bundle. Every text reads back as its number except
// "error", which reads back as no resource.
enum ResourceType : int32_t {
  eResourceJpg = 0,     // "jpg"
  eResourcePcJpg = 1,   // "pcjpg"
  eResourcePdf = 2,     // "pdf"
  eResourceZipJpg = 3,  // "zipjpg"
  eResourceError = 4,   // "error"
  eResourceNone = 5,
};

class ICustomItem;

// The host's checkout callback: (code, value, user data). 4095 with 0: no
// network; 1298 with a pointer to the order id (UTF-16, valid during the
// call): an order was recorded; any other code is the checkout plug-in's
// event with its value, after the cart's own handling.
typedef int32_t (*CartCallback)(int32_t code, intptr_t value, intptr_t userData);

// Filled by RequestAccountInfo.
struct AccountInfo {
  int32_t hasProducts;  // 1 when the account's service lists a product with a count
  wchar_t account[260];
  double discount;
};

// RequestProductCount: the caller gives the product id, the library the count.
struct ProductCount {
  int32_t productId;
  int32_t count;
};

// The shopping cart of one store. Its own store's items are offered; the
// items of other stores saved in the same cart files are carried along.
class ICart : public IBaseUnknown {
 public:
  virtual int32_t AddCustomItem(ICustomItem* item) = 0;  // 3
  virtual int32_t GetCustomItems(IObjectList** out) = 0;
  // Non-empty account: the account items (1 when it is not the cart's);
  // null or empty: the other items.
  virtual int32_t GetAccountCustomItems(const wchar_t* account, IObjectList** out) = 0;
  virtual int32_t RemoveCustomItem(ICustomItem* item) = 0;
  virtual int32_t Reserved(int32_t) = 0;  // 7: does nothing
  // Empties the items (not the unavailable ones kept for the cart files).
  virtual int32_t Clear() = 0;
  // Checkout of the selected items through the checkout plug-in; the host
  // objects go to the plug-in unchanged. -2 offline; else the plug-in's Run.
  virtual int32_t CheckOut(CartCallback callback, int32_t reserved, intptr_t hostObject, intptr_t userData,
                           intptr_t hostObject2, const wchar_t* uiStyle) = 0;
  // The checkout page without a submission, or with an invoice number the
  // repayment page of that order of the history.
  virtual int32_t OpenCheckOut(CartCallback callback, int32_t reserved, intptr_t hostObject, intptr_t userData,
                               intptr_t hostObject2, const wchar_t* uiStyle, const wchar_t* invoiceNo) = 0;
  virtual int32_t CloseCheckOut() = 0;
  // The submission document (UTF-8): 0 when copied with its terminator;
  // *length becomes its byte length without the terminator.
  virtual int32_t GetSubmitOrder(char* buffer, unsigned* length) = 0;
  // 0 recorded; 1 an answer without a required element; 2 no transaction id.
  virtual int32_t SetSubmitAnswer(const char* answer) = 0;
  virtual int32_t GetRetailerCode(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t SetAccount(const wchar_t* account) = 0;
  virtual int32_t GetAccount(wchar_t* buffer, unsigned* length) = 0;
  // Synchronous; the answer is in *out when the call returns.
  virtual int32_t RequestAccountInfo(const wchar_t* account, AccountInfo* out) = 0;
  virtual int32_t RequestProductCount(const wchar_t* account, const int32_t* productId, ProductCount* out) = 0;
  virtual int32_t SetOrderAccount(const wchar_t* account) = 0;
  virtual int32_t GetOrderAccount(wchar_t* buffer, unsigned* length) = 0;
  // 0 when the index and every cart file were written, 1 when one failed.
  virtual int32_t SaveCart() = 0;
  virtual int32_t GetCurrencySymbol(wchar_t* out) = 0;
  virtual int32_t GetOrderId(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t EndCheckOut() = 0;
  virtual int32_t PostOrder() = 0;
  virtual int32_t PostOrderEx() = 0;
  // Kind 1, 2 or 3.
  virtual int32_t GetCheckOutText(int32_t kind, wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetCheckOutValue() = 0;  // 28

 protected:
  ~ICart() = default;
};

class IOrderBundle : public IBaseUnknown {
 public:
  // 1 when title or path is null (nothing changes); `reserved` is not used.
  virtual int32_t SetResource(int32_t type, const wchar_t* title, const wchar_t* path, int32_t reserved,
                              int32_t flag) = 0;
  virtual int32_t GetResourceType(int32_t* type) = 0;  // 1 without a resource
  virtual int32_t GetResourceFlag() = 0;               // 0 without a resource
  virtual int32_t GetResourceTitle(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetResourcePath(wchar_t* buffer, unsigned* length) = 0;
  // 1 without a resource; otherwise replaces type, title and path, keeps the flag.
  virtual int32_t UpdateResource(int32_t type, const wchar_t* title, const wchar_t* path) = 0;
  virtual int32_t SetCustomView(const wchar_t* text) = 0;
  virtual int32_t GetCustomView(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t SetCustomId(int32_t id) = 0;
  virtual int32_t GetCustomId() = 0;
  virtual int32_t SetId(int32_t id) = 0;
  virtual int32_t GetId() = 0;
  virtual int32_t GetOrderBundleId() = 0;
  virtual int32_t SetOrderBundleId(int32_t id) = 0;
  virtual int32_t GetPackageId(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetPackageComp(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t SetReorder(int32_t reorder) = 0;
  virtual int32_t SetIsShare(int32_t share) = 0;
  virtual int32_t GetIsShare() = 0;

 protected:
  ~IOrderBundle() = default;
};

class ICartItem : public IBaseUnknown {
 public:
  virtual int32_t SetProductId(int32_t id) = 0;  // 1 for 0
  virtual int32_t SetQuantity(int32_t quantity) = 0;  // 1 for 0
  virtual int32_t SetCustom(const wchar_t* text) = 0;
  virtual int32_t SetSubtotal(double subtotal) = 0;
  virtual int32_t SetPosition(int32_t position) = 0;
  virtual int32_t GetProductId() = 0;
  virtual int32_t GetQuantity() = 0;
  virtual int32_t GetCustom(wchar_t* buffer, unsigned* length) = 0;
  virtual double GetSubtotal() = 0;
  virtual int32_t GetPosition(int32_t* out) = 0;
  virtual int32_t SetCustomId(int32_t id) = 0;
  virtual int32_t GetCustomId() = 0;
  // Also gives the item's bundle this custom view.
  virtual int32_t SetCustomView(const wchar_t* text) = 0;
  virtual int32_t GetCustomView(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t CreateBundle(int32_t orderBundleId, int32_t type, const wchar_t* title, const wchar_t* path,
                               int32_t reserved, int32_t flag) = 0;
  virtual int32_t GetOrderBundleId() = 0;
  virtual int32_t GetPackageId(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetPackageComp(wchar_t* buffer, unsigned* length) = 0;
  // Opens the shipment's tracking page in the user's browser; 1 without a
  // bundle or settings.
  virtual int32_t OpenTrackingPage() = 0;
  virtual int32_t SetIsShare(int32_t share) = 0;
  virtual int32_t GetIsShare() = 0;
  virtual int32_t SetCanShare(int32_t canShare) = 0;
  virtual int32_t GetCanShare() = 0;
  virtual int32_t GetEnOrder() = 0;
  virtual int32_t GetHaveSwf() = 0;
  virtual int32_t SetBundle(IOrderBundle* bundle) = 0;
  virtual int32_t GetBundle(IOrderBundle** out) = 0;

 protected:
  ~ICartItem() = default;
};

class ICustomItem : public IBaseUnknown {
 public:
  virtual int32_t AddCartItem(ICartItem* item) = 0;
  virtual int32_t GetCartItems(IObjectList** out) = 0;
  // Removes the first occurrence; the item keeps its owner.
  virtual int32_t RemoveCartItem(ICartItem* item) = 0;
  virtual int32_t SetCustomId(int32_t id) = 0;
  virtual int32_t GetCustomId() = 0;
  virtual int32_t SetCustomView(const wchar_t* text) = 0;
  virtual int32_t GetCustomView(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t SetAccount(const wchar_t* account) = 0;
  virtual int32_t GetAccount(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t SetHostText(const wchar_t* text) = 0;  // 1 for null
  virtual int32_t GetHostText(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t SetSelectFlag(int32_t flag) = 0;
  virtual int32_t GetSelectFlag() = 0;

 protected:
  ~ICustomItem() = default;
};

// The entities an order is made of: order bundles (one resource each), cart
// items (one ordered product) and custom items (a group of cart items).
// String getters follow the library's convention (buffer, length in and
// out); setters return 0 unless said otherwise.
#pragma once

#include "onlineprint/BaseUnknown.h"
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

// Interfaces made by other parts of the library; the entities only hold them.
class ICart : public IBaseUnknown {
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

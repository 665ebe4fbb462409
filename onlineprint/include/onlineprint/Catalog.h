// The product catalogue and the objects it hands to the host: products and
// their cover colours, categories, vendors, covers, resource descriptions,
// the retailer's setting, special products and tag catalogues. String
// getters follow the library's convention (buffer, length in and out).
#pragma once

#include <cstdint>

#include "platform/BaseUnknown.h"
#include "onlineprint/ObjectList.h"

// The update state of products and cover colours.
enum CatalogItemState : int32_t {
  eItemLoaded = 0,   // read by a load, or never touched by an update
  eItemKept = 1,     // found again by an update
  eItemNew = 2,      // added by an update
  eItemRemoved = 3,  // absent from the last update
};

// Told of every picture a catalogue or product fetched: result (see the
// callers), product id, index in its list, local file, kind, user value.
typedef void (*CatalogDownloadCallback)(int result, int productId, unsigned index, const wchar_t* path, int kind,
                                        int user);

class IProductPrice : public IBaseUnknown {
 public:
  virtual int32_t GetProductID() = 0;
  virtual int32_t GetOwnerID() = 0;
  virtual int32_t GetID(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetPrice(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetOriginalPrice(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetState(int32_t* out) = 0;
  virtual int32_t SetState(int32_t state) = 0;
  virtual int32_t GetStatus() = 0;
  // Carry no behaviour.
  virtual int32_t Reserved11(void*, void*, void*, void*, void*) = 0;
  virtual int32_t Reserved12(void*, void*, void*, void*, void*) = 0;
  virtual int32_t Reserved13(void*, void*) = 0;

 protected:
  ~IProductPrice() = default;
};

class IProduct : public IBaseUnknown {
 public:
  virtual int32_t GetID() = 0;
  virtual int32_t GetName(wchar_t* buffer, unsigned* length) = 0;
  // The price less the deduction, with two decimals, when one is set.
  virtual int32_t GetPrice(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetOriginalPrice(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetProductionTime(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetProductionTime2(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetVendorID() = 0;
  virtual int32_t GetDesc(wchar_t* buffer, unsigned* length) = 0;  // 1 when none was read
  virtual int32_t GetSpec(wchar_t* buffer, unsigned* length) = 0;  // 1 when none was read
  virtual int32_t GetState(int32_t* out) = 0;
  virtual int32_t SetState(int32_t state) = 0;
  virtual int32_t GetPageID() = 0;
  virtual int32_t GetPageMin() = 0;
  virtual int32_t GetPageMax() = 0;
  virtual int32_t GetOrderNumber() = 0;
  virtual int32_t GetIncrement() = 0;
  virtual int32_t GetCoverColors(IObjectList** out) = 0;
  virtual int32_t GetType(wchar_t* buffer, unsigned* length) = 0;
  // BASE_E_POINTER for a null out; 1 and null when none has that id.
  virtual int32_t GetCoverColorByID(int32_t productId, IProductPrice** out) = 0;
  virtual int32_t GetIsFavorite() = 0;
  virtual int32_t GetOrderCount() = 0;
  virtual int32_t GetPromoMsg(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetStatus() = 0;
  virtual int32_t GetResourceReady(int32_t* out) = 0;
  virtual int32_t SetResourceReady(int32_t value) = 0;
  virtual int32_t SetRetailerVersion(int32_t value) = 0;
  virtual int32_t GetRetailerVersion(int32_t* out) = 0;
  // The local pictures of a style resource, "file;" or " ;" each; 1 when
  // the product's catalogue is not reachable or has no such style resource.
  virtual int32_t GetStyleSmallPictures(const wchar_t* code, unsigned catalogId, wchar_t* buffer,
                                        unsigned* length) = 0;
  virtual int32_t GetStylePictures(const wchar_t* code, unsigned catalogId, wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t SetDownloadCallback(CatalogDownloadCallback callback, int32_t user) = 0;
  // An empty amount clears it; 1 for null or 260 characters or more.
  virtual int32_t SetDeduction(const wchar_t* amount) = 0;

 protected:
  ~IProduct() = default;
};

class IProductCategory : public IBaseUnknown {
 public:
  virtual int32_t GetID() = 0;
  virtual int32_t GetCode(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetDesc(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetProducts(IObjectList** out) = 0;
  virtual int32_t GetSort(wchar_t* buffer, unsigned* length) = 0;

 protected:
  ~IProductCategory() = default;
};

class IVendor : public IBaseUnknown {
 public:
  virtual int32_t GetID() = 0;
  virtual int32_t GetName(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetDesc(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetLearnMoreUrl(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetCity(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetState(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetShippingCity(wchar_t* buffer, unsigned* length) = 0;

 protected:
  ~IVendor() = default;
};

class ICover : public IBaseUnknown {
 public:
  virtual int32_t GetID(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetColor(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetMaterial(wchar_t* buffer, unsigned* length) = 0;

 protected:
  ~ICover() = default;
};

class IResourceDesc : public IBaseUnknown {
 public:
  virtual int32_t GetID(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetDesc(wchar_t* buffer, unsigned* length) = 0;

 protected:
  ~IResourceDesc() = default;
};

class IValueItem : public IBaseUnknown {
 public:
  virtual int32_t GetValue(wchar_t* buffer, unsigned* length) = 0;

 protected:
  ~IValueItem() = default;
};

class IResourceItem : public IBaseUnknown {
 public:
  virtual int32_t GetID() = 0;
  virtual int32_t GetName(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetIcon(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetHtml(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetValues(IObjectList** out) = 0;

 protected:
  ~IResourceItem() = default;
};

class IRetailerSetting : public IBaseUnknown {
 public:
  virtual int32_t GetSymbol(wchar_t* out) = 0;
  // Always 0; the code is copied when `length` is not null and it fits.
  virtual int32_t GetCurrency(int32_t* number, wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetResourceServer(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetCustomResource(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetCountryCode(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetRetailerCode(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetRetailerDesc(wchar_t* buffer, unsigned* length) = 0;
  // The custom resource path and the logo name joined; 1 without a logo.
  virtual int32_t GetRetailerLogo(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetLanguage(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetHotLine(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetLogoPageOption(int32_t* option, int32_t* detailFlags) = 0;
  // E_FAIL (0x80004005) when a name handed out did not fit.
  virtual int32_t GetLogoPage(wchar_t* thumbBuffer, unsigned* thumbLength, wchar_t* logoBuffer, unsigned* logoLength,
                              wchar_t* coopBuffer, unsigned* coopLength, int32_t* alignment) = 0;
  virtual int32_t GetAddContent(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetSyncTitle(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetRetailerEmail(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetSplashScreen(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetBrandDes(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetProperty(const wchar_t* name, wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetExtends(IObjectList** out) = 0;

 protected:
  ~IRetailerSetting() = default;
};

class IContentItem : public IBaseUnknown {
 public:
  virtual int32_t GetProductID() = 0;
  virtual int32_t GetContentsList(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetTagFlag() = 0;
  virtual int32_t AddTagFlag(int32_t bits) = 0;
  virtual int32_t GetProperty(const wchar_t* name, wchar_t* buffer, unsigned* length) = 0;

 protected:
  ~IContentItem() = default;
};

class ITagCatalog : public IBaseUnknown {
 public:
  virtual int32_t GetTags(IObjectList** out) = 0;
  virtual int32_t GetProperty(const wchar_t* name, wchar_t* buffer, unsigned* length) = 0;

 protected:
  ~ITagCatalog() = default;
};

class ITag : public IBaseUnknown {
 public:
  virtual int32_t GetTexts(IObjectList** out) = 0;
  virtual int32_t GetID() = 0;
  virtual int32_t GetProperty(const wchar_t* name, wchar_t* buffer, unsigned* length) = 0;

 protected:
  ~ITag() = default;
};

class ITextItem : public IBaseUnknown {
 public:
  virtual int32_t GetID() = 0;
  virtual int32_t GetProperty(const wchar_t* name, wchar_t* buffer, unsigned* length) = 0;

 protected:
  ~ITextItem() = default;
};

class IProductCatalog : public IBaseUnknown {
 public:
  virtual int32_t GetVendors(IObjectList** out) = 0;
  virtual int32_t GetCategories(IObjectList** out) = 0;
  virtual int32_t GetRetailerSetting(IRetailerSetting** out) = 0;
  virtual int32_t GetCategoryByCode(const wchar_t* code, IProductCategory** out) = 0;
  // The product with that id, or the product holding a cover colour of it.
  virtual int32_t GetProductByID(int32_t id, IProduct** out) = 0;
  virtual int32_t GetVendorByID(int32_t id, IVendor** out) = 0;
  virtual int32_t GetProductResourceFolder(int32_t productId, wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetCoverByID(const wchar_t* id, ICover** out) = 0;
  virtual int32_t GetResourceDescByID(const wchar_t* id, IResourceDesc** out) = 0;
  virtual int32_t GetRetailerLogoFile(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetLogoPageFiles(wchar_t* thumbBuffer, unsigned* thumbLength, wchar_t* pageBuffer,
                                   unsigned* pageLength, wchar_t* unionBuffer, unsigned* unionLength) = 0;
  virtual int32_t GetSpecialProducts(IObjectList** out) = 0;
  virtual int32_t GetRetailerCode(wchar_t* buffer, unsigned* length) = 0;
  virtual int32_t GetTagCatalogs(IObjectList** out) = 0;
  // 0 when the file was read completely; null: the store's catalogue file.
  virtual int32_t Reload(const wchar_t* path) = 0;
  virtual int32_t Reserved() = 0;
  virtual int32_t GetSpareList(IObjectList** out) = 0;
  virtual int32_t GetSpecialProductByID(int32_t productId, IContentItem** out) = 0;

 protected:
  ~IProductCatalog() = default;
};

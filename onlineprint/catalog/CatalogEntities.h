// The objects a product catalogue holds. Only the catalogue's readers set
// their values; the host reads them through their interfaces.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/ComObject.h"
#include "core/ObjectList.h"
#include "onlineprint/Catalog.h"
#include "onlineprint/ComponentIds.h"
#include "onlineprint/StringHelpers.h"

// Texts of 260 characters or more are refused by these fields.
inline constexpr size_t kShortText = 260;

// Sets `field` unless `value` is null or too long for a short text.
inline void SetShortText(std::wstring& field, const wchar_t* value) {
  // With the limit of 260 the longest text taken is 259 characters, which leaves room for the end
  // mark in a buffer of kShortText. A refused value leaves the old text standing, so during an
  // update the field keeps what an earlier reading gave it.
  if (value && std::char_traits<wchar_t>::length(value) < kShortText) field = value;
}

// Ordered (name, value) pairs; names compare with letter case.
class CPropertyList {
 public:
  // Replaces the value of a held name, so a name occurs once at most.
  void Set(const std::wstring& name, const std::wstring& value);
  // Answers 1 for a null or unknown name; otherwise the result is that of CopyStringOut.
  int32_t Get(const wchar_t* name, wchar_t* buffer, unsigned* length) const;

 private:
  // A vector searched from the front rather than a map, which preserves the order in which names
  // were first set.
  std::vector<std::pair<std::wstring, std::wstring>> m_pairs;
};

// What products and the catalogue ask of the manager that owns them.
class ICatalogOwner {
 public:
  // 0 and the owner's catalogue with a reference added; 1 without one.
  virtual int32_t GetOwnerCatalog(IProductCatalog** out) = 0;
  // True while the owner's catalogue update runs.
  virtual bool UpdateThreadRunning() = 0;

 protected:
  // Protected and not virtual: an owner cannot be deleted through this interface, whose users only
  // borrow it.
  ~ICatalogOwner() = default;
};

// The weak link to the owner that the catalogue and its products hold: the
// host may keep a product after the manager is gone, so the manager breaks
// the link when it goes and the calls answer as without an owner. Any thread.
class CCatalogOwnerLink {
 public:
  // A null owner is allowed; the link then answers from the start as it does after Break.
  explicit CCatalogOwnerLink(ICatalogOwner* owner) : m_owner(owner) {}
  // Waits for calls that run; no call reaches the owner afterwards.
  void Break();
  // Answers 1 once the link is broken. The owner is called with m_lock held, so its implementation
  // must not come back into this link.
  int32_t GetOwnerCatalog(IProductCatalog** out);
  // False once the link is broken, the same answer as for an owner that is not updating.
  bool UpdateThreadRunning();

 private:
  // Held for the whole of each call into the owner and not just while the pointer is read.
  // Otherwise the manager could go between the test and the call.
  std::mutex m_lock;
  // Not owned. Null after Break, and never set again.
  ICatalogOwner* m_owner;
};
using CatalogOwnerLink = std::shared_ptr<CCatalogOwnerLink>;

// One cover colour of a product, with a product id and prices of its own. CProduct holds these in
// its list and finds them by m_productId; a missing price is filled from the product when the
// catalogue is read.
class CProductPrice final : public TComObject<CProductPrice, IProductPrice, IID_IProductPrice> {
 public:
  int32_t GetProductID() override { return m_productId; }
  int32_t GetOwnerID() override { return m_ownerId; }
  int32_t GetID(wchar_t* b, unsigned* l) override { return CopyStringOut(m_id.c_str(), b, l); }
  int32_t GetPrice(wchar_t* b, unsigned* l) override { return CopyStringOut(m_price.c_str(), b, l); }
  int32_t GetOriginalPrice(wchar_t* b, unsigned* l) override { return CopyStringOut(m_originalPrice.c_str(), b, l); }
  int32_t GetState(int32_t* out) override;
  // Stores the state unchecked, so the host can overwrite what a reading or MarkRemoved has set.
  int32_t SetState(int32_t state) override { m_state = state; return 0; }
  int32_t GetStatus() override { return m_status; }
  int32_t Reserved11(void*, void*, void*, void*, void*) override { return 1; }
  int32_t Reserved12(void*, void*, void*, void*, void*) override { return 1; }
  int32_t Reserved13(void*, void*) override { return 0; }

  // Appends unless an equal address (with letter case) is held.
  void AddPicture(const std::wstring& address);
  // Refers to the member itself: a later AddPicture may move the strings, so no iterator should be
  // kept across one.
  const std::vector<std::wstring>& Pictures() const { return m_pictures; }

  int32_t m_productId = 0;
  // The id of the product that holds this colour, copied from it when the colour is read.
  int32_t m_ownerId = 0;
  std::wstring m_id;
  // Prices are kept as text, as read, and are turned into numbers only where a deduction is
  // subtracted.
  std::wstring m_price;
  std::wstring m_originalPrice;
  // Tells how the last reading met the colour: loaded by a plain load, new or kept in an update or
  // store merge, removed when an update did not list it.
  int32_t m_state = eItemLoaded;
  // The "Status" attribute. A load or update overwrites it, while a store merge lets a held 1
  // stand against another value from the file.
  int32_t m_status = 0;

 private:
  friend class TComObject<CProductPrice, IProductPrice, IID_IProductPrice>;
  // Private, with the base as friend, so that the object ends through its reference count and
  // cannot be put on the stack or deleted directly.
  ~CProductPrice() = default;
  std::vector<std::wstring> m_pictures;
};

// A product of the catalogue, filled by the reader and handed to the host by reference count. It
// can outlive the catalogue and its manager, which is why it reaches the owner only through the
// weak link. The public fields are plain storage: whoever changes them must hold the catalogue's
// lock if the product is already in a list.
class CProduct final : public TComObject<CProduct, IProduct, IID_IProduct> {
 public:
  // A product made without a link has a null m_owner, so code that uses the link must test the
  // pointer first.
  explicit CProduct(CatalogOwnerLink owner = nullptr);

  int32_t GetID() override { return m_id; }
  int32_t GetName(wchar_t* b, unsigned* l) override { return CopyStringOut(m_name.c_str(), b, l); }
  // The price less the deduction; GetOriginalPrice never takes the deduction into account.
  int32_t GetPrice(wchar_t* buffer, unsigned* length) override;
  int32_t GetOriginalPrice(wchar_t* b, unsigned* l) override { return CopyStringOut(m_originalPrice.c_str(), b, l); }
  int32_t GetProductionTime(wchar_t* b, unsigned* l) override { return CopyStringOut(m_productionTime.c_str(), b, l); }
  int32_t GetProductionTime2(wchar_t* b, unsigned* l) override {
    return CopyStringOut(m_productionTime2.c_str(), b, l);
  }
  int32_t GetVendorID() override { return m_vendorId; }
  // Passes null and not empty text when no description has been read, so the two cases stay apart
  // for CopyStringOut.
  int32_t GetDesc(wchar_t* b, unsigned* l) override { return CopyStringOut(m_hasDesc ? m_desc.c_str() : nullptr, b, l); }
  // The same distinction for the spec, which m_hasSpec records.
  int32_t GetSpec(wchar_t* b, unsigned* l) override { return CopyStringOut(m_hasSpec ? m_spec.c_str() : nullptr, b, l); }
  int32_t GetState(int32_t* out) override;
  int32_t SetState(int32_t state) override { m_state = state; return 0; }
  int32_t GetPageID() override { return m_pageId; }
  int32_t GetPageMin() override { return m_pageMin; }
  int32_t GetPageMax() override { return m_pageMax; }
  int32_t GetOrderNumber() override { return m_orderNumber; }
  int32_t GetIncrement() override { return m_increment; }
  // The host gets the live list, so colours added by a later update show up in it.
  int32_t GetCoverColors(IObjectList** out) override;
  int32_t GetType(wchar_t* b, unsigned* l) override { return CopyStringOut(m_type.c_str(), b, l); }
  // Compares the colour's product id, not its text id. The caller releases the colour it gets.
  int32_t GetCoverColorByID(int32_t productId, IProductPrice** out) override;
  int32_t GetIsFavorite() override { return m_favorite; }
  int32_t GetOrderCount() override { return m_orderCount; }
  int32_t GetPromoMsg(wchar_t* b, unsigned* l) override { return CopyStringOut(m_promoMsg.c_str(), b, l); }
  int32_t GetStatus() override { return m_status; }
  int32_t GetResourceReady(int32_t* out) override;
  int32_t SetResourceReady(int32_t value) override { m_resourceReady = value; return 0; }
  int32_t SetRetailerVersion(int32_t value) override { m_retailerVersion = value; return 0; }
  int32_t GetRetailerVersion(int32_t* out) override;
  int32_t GetStyleSmallPictures(const wchar_t* code, unsigned catalogId, wchar_t* buffer, unsigned* length) override;
  int32_t GetStylePictures(const wchar_t* code, unsigned catalogId, wchar_t* buffer, unsigned* length) override;
  int32_t SetDownloadCallback(CatalogDownloadCallback callback, int32_t user) override;
  // Refuses null and texts of 260 characters or more with 1. The amount is not checked to be a
  // number.
  int32_t SetDeduction(const wchar_t* amount) override;

  // ---- Inside the library ----
  void AddCoverColor(CProductPrice* color) { m_coverColors->PushBack(color); }
  // Lends the list without adding a reference; it is valid while the product lives.
  CObjectList* CoverColors() const { return m_coverColors; }
  void AddPicture(const std::wstring& address);
  const std::vector<std::wstring>& Pictures() const { return m_pictures; }
  // Fetches every picture into folder + "/PicList" through the general
  // agent, one at a time, telling the download callback of each; 0.
  int DownloadPictures(const wchar_t* host, const wchar_t* folder);

  // Set before the cover colours are read, because each colour copies it as its owner id.
  int32_t m_id = 0;
  int32_t m_vendorId = 0;
  int32_t m_pageId = 0;
  int32_t m_pageMin = 0;
  int32_t m_pageMax = 0;
  int32_t m_orderNumber = 0;
  int32_t m_increment = 0;
  int32_t m_favorite = 0;
  int32_t m_orderCount = 0;
  int32_t m_status = 0;
  std::wstring m_name;
  // The price before any deduction. GetPrice computes the reduced one on each call and never
  // stores it, so a deduction can be changed or ended without loss.
  std::wstring m_price;
  std::wstring m_originalPrice;
  std::wstring m_productionTime;
  std::wstring m_productionTime2;
  std::wstring m_type;
  // Empty means that no deduction applies.
  std::wstring m_deduction;
  std::wstring m_desc;
  // Set when a "desc" element is read and not reset by a later reading that lacks one, so the old
  // description then stays as well.
  bool m_hasDesc = false;
  std::wstring m_spec;
  bool m_hasSpec = false;
  // Set by the readers as for a cover colour. A removed product stays in its category's list with
  // this mark, so code that walks the list must look at the state.
  int32_t m_state = eItemLoaded;
  int32_t m_resourceReady = 0;
  std::wstring m_promoMsg;
  // Any value but 0 makes the catalogue's resource folder for this product end in the retailer
  // code.
  int32_t m_retailerVersion = 0;
  // The folder of the last DownloadPictures run, ending in "/PicList"; empty before the first run
  // that had pictures.
  std::wstring m_pictureFolder;

 private:
  friend class TComObject<CProduct, IProduct, IID_IProduct>;
  ~CProduct();
  CObjectList* m_coverColors = nullptr;  // one reference
  // Free of duplicates. The index in this list is the picture number that the download callback
  // receives.
  std::vector<std::wstring> m_pictures;
  // Null means that nobody is told; DownloadPictures tests it before each call.
  CatalogDownloadCallback m_callback = nullptr;
  int32_t m_callbackUser = 0;
  // Shared with the catalogue's other products, so one Break by the manager reaches them all.
  CatalogOwnerLink m_owner;
};

// A category and the list of products that belong to it. The products live in these lists and
// nowhere else in the catalogue, so looking one up by id means walking the categories.
class CProductCategory final : public TComObject<CProductCategory, IProductCategory, IID_IProductCategory> {
 public:
  CProductCategory();
  int32_t GetID() override { return m_id; }
  int32_t GetCode(wchar_t* b, unsigned* l) override { return CopyStringOut(m_code.c_str(), b, l); }
  int32_t GetDesc(wchar_t* b, unsigned* l) override { return CopyStringOut(m_desc.c_str(), b, l); }
  int32_t GetProducts(IObjectList** out) override;
  int32_t GetSort(wchar_t* b, unsigned* l) override { return CopyStringOut(m_sort.c_str(), b, l); }

  // Lent without a reference, for the readers and lookups; GetProducts is the form for the host.
  CObjectList* Products() const { return m_products; }
  int32_t m_id = 0;
  std::wstring m_desc;
  // Compared without letter case by GetCategoryByCode, while updates find the category by m_id.
  std::wstring m_code;
  std::wstring m_sort;

 private:
  friend class TComObject<CProductCategory, IProductCategory, IID_IProductCategory>;
  ~CProductCategory();
  // One reference, taken in the constructor and given back in the destructor.
  CObjectList* m_products = nullptr;
};

// A vendor with the sites and paths of its services. Each service address comes from the vendor's
// own element when given there, otherwise from the settings, so a service field may be empty only
// when neither has it.
class CVendor final : public TComObject<CVendor, IVendor, IID_IVendor> {
 public:
  int32_t GetID() override { return m_id; }
  int32_t GetName(wchar_t* b, unsigned* l) override { return CopyStringOut(m_name.c_str(), b, l); }
  int32_t GetDesc(wchar_t* b, unsigned* l) override { return CopyStringOut(m_desc.c_str(), b, l); }
  int32_t GetLearnMoreUrl(wchar_t* b, unsigned* l) override { return CopyStringOut(m_learnMoreUrl.c_str(), b, l); }
  int32_t GetCity(wchar_t* b, unsigned* l) override { return CopyStringOut(m_city.c_str(), b, l); }
  int32_t GetState(wchar_t* b, unsigned* l) override { return CopyStringOut(m_state.c_str(), b, l); }
  int32_t GetShippingCity(wchar_t* b, unsigned* l) override { return CopyStringOut(m_shippingCity.c_str(), b, l); }

  // ---- Inside the library: the vendor's services for the cart ----
  int32_t GetPort() const { return m_port; }
  int32_t GetFileSizeSite(wchar_t* b, unsigned* l) { return CopyStringOut(m_fileSizeSite.c_str(), b, l); }
  int32_t GetFileSizeUrl(wchar_t* b, unsigned* l) { return CopyStringOut(m_fileSizeUrl.c_str(), b, l); }
  int32_t GetUploadSite(wchar_t* b, unsigned* l) { return CopyStringOut(m_uploadSite.c_str(), b, l); }
  int32_t GetUploadUrl(wchar_t* b, unsigned* l) { return CopyStringOut(m_uploadUrl.c_str(), b, l); }

  int32_t m_id = 0;
  // The usual HTTPS port, which applies when the catalogue names none.
  int32_t m_port = 443;
  std::wstring m_name, m_desc, m_learnMoreUrl, m_fileSizeSite, m_fileSizeUrl, m_uploadSite, m_uploadUrl, m_city,
      m_state, m_shippingCity;

 private:
  friend class TComObject<CVendor, IVendor, IID_IVendor>;
  ~CVendor() = default;
};

// A cover described by three texts. The id is text too, and lookups compare it without letter
// case.
class CCover final : public TComObject<CCover, ICover, IID_ICover> {
 public:
  int32_t GetID(wchar_t* b, unsigned* l) override { return CopyStringOut(m_id.c_str(), b, l); }
  int32_t GetColor(wchar_t* b, unsigned* l) override { return CopyStringOut(m_color.c_str(), b, l); }
  int32_t GetMaterial(wchar_t* b, unsigned* l) override { return CopyStringOut(m_material.c_str(), b, l); }
  std::wstring m_id, m_color, m_material;

 private:
  friend class TComObject<CCover, ICover, IID_ICover>;
  ~CCover() = default;
};

// Pairs a resource id with its description; an update finds the pair by the id and replaces the
// description.
class CResourceDesc final : public TComObject<CResourceDesc, IResourceDesc, IID_IResourceDesc> {
 public:
  int32_t GetID(wchar_t* b, unsigned* l) override { return CopyStringOut(m_id.c_str(), b, l); }
  int32_t GetDesc(wchar_t* b, unsigned* l) override { return CopyStringOut(m_desc.c_str(), b, l); }
  std::wstring m_id, m_desc;

 private:
  friend class TComObject<CResourceDesc, IResourceDesc, IID_IResourceDesc>;
  ~CResourceDesc() = default;
};

// Wraps a single string as an object, because the object lists hold only reference-counted
// objects.
class CValueItem final : public TComObject<CValueItem, IValueItem, IID_IValueItem> {
 public:
  int32_t GetValue(wchar_t* b, unsigned* l) override { return CopyStringOut(m_value.c_str(), b, l); }
  std::wstring m_value;

 private:
  friend class TComObject<CValueItem, IValueItem, IID_IValueItem>;
  ~CValueItem() = default;
};

// An extend of the retailer setting: a few short texts and a list of values. Name, icon and html
// are set through SetShortText, so each stays below 260 characters.
class CResourceItem final : public TComObject<CResourceItem, IResourceItem, IID_IResourceItem> {
 public:
  CResourceItem();
  int32_t GetID() override { return m_id; }
  int32_t GetName(wchar_t* b, unsigned* l) override { return CopyStringOut(m_name.c_str(), b, l); }
  int32_t GetIcon(wchar_t* b, unsigned* l) override { return CopyStringOut(m_icon.c_str(), b, l); }
  int32_t GetHtml(wchar_t* b, unsigned* l) override { return CopyStringOut(m_html.c_str(), b, l); }
  int32_t GetValues(IObjectList** out) override;
  // The live list without a reference; the reader appends CValueItem objects to it.
  CObjectList* Values() const { return m_values; }
  int32_t m_id = 0;
  std::wstring m_name, m_icon, m_html;

 private:
  friend class TComObject<CResourceItem, IResourceItem, IID_IResourceItem>;
  ~CResourceItem();
  // Created with the item and never replaced, so it is not null while the item lives.
  CObjectList* m_values = nullptr;
};

// The retailer's settings as the catalogue gives them. Known elements have fields, and unknown
// ones land in m_properties under their element name. The catalogue makes one such object and
// keeps it across loads, so a reference the host holds shows the newest values.
class CRetailerSetting final : public TComObject<CRetailerSetting, IRetailerSetting, IID_IRetailerSetting> {
 public:
  CRetailerSetting();
  // One UTF-16 unit, even where wchar_t is wider.
  int32_t GetSymbol(wchar_t* out) override;
  int32_t GetCurrency(int32_t* number, wchar_t* buffer, unsigned* length) override;
  int32_t GetResourceServer(wchar_t* b, unsigned* l) override { return CopyStringOut(m_resourceServer.c_str(), b, l); }
  int32_t GetCustomResource(wchar_t* b, unsigned* l) override { return CopyStringOut(m_customResource.c_str(), b, l); }
  int32_t GetCountryCode(wchar_t* b, unsigned* l) override { return CopyStringOut(m_countryCode.c_str(), b, l); }
  int32_t GetRetailerCode(wchar_t* b, unsigned* l) override { return CopyStringOut(m_retailerCode.c_str(), b, l); }
  int32_t GetRetailerDesc(wchar_t* b, unsigned* l) override { return CopyStringOut(m_retailerDesc.c_str(), b, l); }
  // The custom resource prefix joined with the logo name; 1 when no logo is set.
  int32_t GetRetailerLogo(wchar_t* buffer, unsigned* length) override;
  int32_t GetLanguage(wchar_t* b, unsigned* l) override { return CopyStringOut(m_language.c_str(), b, l); }
  int32_t GetHotLine(wchar_t* b, unsigned* l) override { return CopyStringOut(m_hotLine.c_str(), b, l); }
  int32_t GetLogoPageOption(int32_t* option, int32_t* detailFlags) override;
  // Writes the wanted names with the same prefix. Null buffers are skipped, and a name that is not
  // set comes out as empty text with no error.
  int32_t GetLogoPage(wchar_t* thumbBuffer, unsigned* thumbLength, wchar_t* logoBuffer, unsigned* logoLength,
                      wchar_t* coopBuffer, unsigned* coopLength, int32_t* alignment) override;
  int32_t GetAddContent(wchar_t* b, unsigned* l) override { return CopyStringOut(m_addContent.c_str(), b, l); }
  int32_t GetSyncTitle(wchar_t* b, unsigned* l) override { return CopyStringOut(m_syncTitle.c_str(), b, l); }
  int32_t GetRetailerEmail(wchar_t* b, unsigned* l) override { return CopyStringOut(m_email.c_str(), b, l); }
  int32_t GetSplashScreen(wchar_t* b, unsigned* l) override { return CopyStringOut(m_splashScreen.c_str(), b, l); }
  int32_t GetBrandDes(wchar_t* b, unsigned* l) override { return CopyStringOut(m_brandDes.c_str(), b, l); }
  // Finds just the names set through SetProperty, with letter case. Elements that have a field of
  // their own are not repeated there.
  int32_t GetProperty(const wchar_t* name, wchar_t* b, unsigned* l) override { return m_properties.Get(name, b, l); }
  int32_t GetExtends(IObjectList** out) override;

  // ---- Inside the library ----
  void SetProperty(const std::wstring& name, const std::wstring& value) { m_properties.Set(name, value); }
  // 0 and the extend with that id (reference added); 1 and null when none.
  int FindExtend(int32_t id, CResourceItem** out);
  // Lent without a reference. The catalogue empties this list before each load.
  CObjectList* Extends() const { return m_extends; }

  // Stays 1 until a listed currency code is read. The table in the reader gives the numbers 2 to
  // 7.
  int32_t m_currencyNumber = 1;
  std::wstring m_currencyCode;
  // 0 when the catalogue gives no symbol or an empty one.
  wchar_t m_symbol = 0;
  std::wstring m_countryCode, m_retailerCode, m_retailerDesc, m_resourceServer, m_customResource, m_retailerLogo,
      m_language, m_hotLine;
  // 0 means no logo page: the details are then not read, and the catalogue hands out no logo page
  // files.
  int32_t m_logoPageOption = 0;
  std::wstring m_thumbnail, m_logo, m_cooperateLogo;
  // 0 for middle, 1 for top and 2 for bottom; other words in the catalogue leave it as it was.
  int32_t m_alignment = 0;
  // Tells which detail elements were present: 1 thumbnail, 2 logo, 4 cooperate logo. Thumbnail and
  // cooperate logo together give 5. A set bit does not promise a name, since a thumbnail marked as
  // automatic has its bit but empty text.
  int32_t m_detailFlags = 0;
  std::wstring m_addContent, m_syncTitle, m_email, m_splashScreen, m_brandDes;

 private:
  friend class TComObject<CRetailerSetting, IRetailerSetting, IID_IRetailerSetting>;
  ~CRetailerSetting();
  CPropertyList m_properties;
  CObjectList* m_extends = nullptr;
};

// A special product: a product id with its contents list and tag flags. It refers to the product
// by number alone, so the product itself need not be in the catalogue.
class CContentItem final : public TComObject<CContentItem, IContentItem, IID_IContentItem> {
 public:
  int32_t GetProductID() override { return m_productId; }
  int32_t GetContentsList(wchar_t* b, unsigned* l) override { return CopyStringOut(m_contentsList.c_str(), b, l); }
  int32_t GetTagFlag() override { return m_tagFlags; }
  // Adds bits and never clears one: 1 held and 4 added gives 5. The new total is the return value,
  // not an error code.
  int32_t AddTagFlag(int32_t bits) override { m_tagFlags |= bits; return m_tagFlags; }
  int32_t GetProperty(const wchar_t* name, wchar_t* b, unsigned* l) override { return m_properties.Get(name, b, l); }
  int32_t m_productId = 0;
  // Also held as the property "contentslist"; the reader sets both, and they must be changed
  // together.
  std::wstring m_contentsList;
  int32_t m_tagFlags = 0;
  CPropertyList m_properties;

 private:
  friend class TComObject<CContentItem, IContentItem, IID_IContentItem>;
  ~CContentItem() = default;
};

// A text below a tag, found by its id within that tag and not across the catalogue.
class CTextItem final : public TComObject<CTextItem, ITextItem, IID_ITextItem> {
 public:
  int32_t GetID() override { return m_id; }
  int32_t GetProperty(const wchar_t* name, wchar_t* b, unsigned* l) override { return m_properties.Get(name, b, l); }
  CPropertyList m_properties;
  int32_t m_id = 0;

 private:
  friend class TComObject<CTextItem, ITextItem, IID_ITextItem>;
  ~CTextItem() = default;
};

// A tag with its properties and its texts. The id is unique only within the tag catalogue that
// holds it, as updates search no further than that list.
class CTag final : public TComObject<CTag, ITag, IID_ITag> {
 public:
  CTag();
  int32_t GetTexts(IObjectList** out) override;
  int32_t GetID() override { return m_id; }
  int32_t GetProperty(const wchar_t* name, wchar_t* b, unsigned* l) override { return m_properties.Get(name, b, l); }
  // Lent without a reference while the tag lives.
  CObjectList* Texts() const { return m_texts; }
  CPropertyList m_properties;
  int32_t m_id = 0;

 private:
  friend class TComObject<CTag, ITag, IID_ITag>;
  ~CTag();
  CObjectList* m_texts = nullptr;
};

// The top of a three-level tree: a tag catalogue holds tags, and a tag holds texts. Each level
// owns a list with one reference, so releasing the top lets go of the whole tree except for parts
// the host still holds.
class CTagCatalog final : public TComObject<CTagCatalog, ITagCatalog, IID_ITagCatalog> {
 public:
  CTagCatalog();
  int32_t GetTags(IObjectList** out) override;
  int32_t GetProperty(const wchar_t* name, wchar_t* b, unsigned* l) override { return m_properties.Get(name, b, l); }
  CObjectList* Tags() const { return m_tags; }
  CPropertyList m_properties;
  // Compared without letter case, whereas the property's name must match exactly.
  std::wstring m_code;  // the property "code", for the lookups

 private:
  friend class TComObject<CTagCatalog, ITagCatalog, IID_ITagCatalog>;
  ~CTagCatalog();
  CObjectList* m_tags = nullptr;
};

// Hands out `list` with a reference added: 0; 1 for a null out.
int32_t HandOutList(IObjectList* list, IObjectList** out);
// Fetches host + path into `localFile` through `agent`-less general runner,
// synchronously: the file appears under its name only when complete. 0
// fetched, -1 failed (also when the request could not be started).
int32_t FetchFile(const wchar_t* host, const wchar_t* path, const std::wstring& localFile);

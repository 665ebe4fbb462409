// The product catalogue: reading catalogue files in load, update and
// store-merge mode, the lookups and the local file names.
#include "catalog/ProductCatalog.h"

#include <libxml/tree.h>

#include <cstring>
#include <cwchar>

#include "onlineprint/FolderHelpers.h"
#include "platform/DebugOutput.h"
#include "platform/PathCheck.h"
#include "platform/Text.h"
#include "settings/OPRSettings.h"

namespace {

// Objects start without a reference, so the one added here belongs to the catalogue and is given
// back in its destructor.
CObjectList* NewList() {
  auto* list = new CObjectList();
  list->AddRef();
  return list;
}

// Indentation and comments between the elements are nodes as well; this keeps the walks from
// taking them for data.
bool IsElement(const CXmlNode& n) { return n.IsValid() && n.Get()->type == XML_ELEMENT_NODE; }

// Attribute text; absent gives empty (never a previous attribute's value).
std::wstring Attr(const CXmlNode& n, const wchar_t* name) {
  std::wstring s;
  n.GetAttr(name, s);
  return s;
}
// `v` starts as `absent`, so an attribute that is not there yields that value: 0 for most numbers,
// 443 for a vendor's port.
int32_t AttrInt(const CXmlNode& n, const wchar_t* name, int32_t absent = 0) {
  int32_t v = absent;
  n.GetAttrInt(name, v);
  return v;
}
std::wstring Content(const CXmlNode& n) {
  std::wstring s;
  n.GetText(s);
  return s;
}
// A missing child gives an invalid node, which ReadImages accepts as an empty list.
CXmlNode Child(const CXmlNode& n, const wchar_t* name) {
  CXmlNode c;
  n.FindChild(name, c);
  return c;
}
// Every element child named `name`, in document order.
template <class F>
bool ForEach(const CXmlNode& parent, const wchar_t* name, F&& f) {
  // A false from `f` ends the walk and is passed on. Callers whose step cannot fail return true
  // through a comma expression; ReadFirstVendorId returns false on purpose, to stop at the first
  // vendor.
  for (CXmlNode c = parent.FirstChild(); c.IsValid(); c = c.NextSibling())
    if (IsElement(c) && c.IsName(name) && !f(c)) return false;
  return true;
}
void ReadImages(const CXmlNode& list, std::vector<std::wstring>& out) {
  if (!list.IsValid()) return;
  ForEach(list, L"image", [&](const CXmlNode& img) {
    // Addresses are appended as they are, doubles included; AddPicture drops the doubles later for
    // products and colours.
    out.push_back(Content(img));
    return true;
  });
}

// The `spec` element as formatted UTF-8 of its own document, without the
// declaration, as wide text.
std::wstring FormatSpec(const CXmlNode& spec) {
  xmlDoc* doc = xmlNewDoc(BAD_CAST "1.0");
  if (!doc) return {};
  // A deep copy is needed because setting a node as the root of another document moves it there,
  // which would take the spec out of the tree that is still being walked.
  xmlNode* copy = xmlDocCopyNode(spec.Get(), doc, 1);
  std::wstring result;
  if (copy) {
    // From here the new document owns the copy, and xmlFreeDoc below frees both.
    xmlDocSetRootElement(doc, copy);
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &mem, &size, "UTF-8", 1);
    if (mem) {
      // The text is copied before xmlFree, as libxml2 allocated the buffer and it must go back
      // through its own free function.
      std::string text(reinterpret_cast<char*>(mem), static_cast<size_t>(size));
      xmlFree(mem);
      static const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
      const size_t n = sizeof(kDecl) - 1;
      // The declaration is 38 bytes long and is cut only when the text really starts with it. The
      // line break that libxml2 writes after it stays at the front.
      if (text.size() >= n && strncasecmp(text.c_str(), kDecl, n) == 0) text.erase(0, n);
      result = zx::Utf8ToWide(text);
    }
  }
  xmlFreeDoc(doc);
  return result;
}

template <class T>
T* AddRefd(T* p) {
  // Lets a getter add the caller's reference and store the pointer in one expression; null passes
  // through.
  if (p) p->AddRef();
  return p;
}

}  // namespace

// ---- StyleResource ----
void StyleResource::BuildLocalPaths() {
  // The number and the code are joined directly: catalog id 12 and code "A5" give the folder
  // "12A5" below the resource folder.
  const std::wstring folder = resFolder + L"/" + std::to_wstring(catalogId) + code;
  EnsureFolder(folder.c_str());
  // A picture is kept under the last part of its address; an address whose
  // last part could name another file is left out.
  auto leaf = [](const std::wstring& address) { return address.substr(address.rfind(L'/') + 1); };
  auto build = [&](std::vector<std::wstring>& from, std::vector<std::wstring>& to) {
    // Refused addresses are taken out of the source list too, so that smallAddresses[i] and
    // smallFiles[i], or addresses[i] and files[i], always name the same picture. An address
    // without a slash is its own last part, since npos + 1 wraps to 0. The target lists are not
    // cleared, so this must run once per record, after the addresses are read.
    std::erase_if(from, [&](const std::wstring& a) { return !zx::IsPlainName(leaf(a)); });
    for (const auto& a : from) to.push_back(folder + L"/" + leaf(a));
  };
  build(smallAddresses, smallFiles);
  build(addresses, files);
}

// One reading of a catalogue file into a catalogue. Mode 0 load, 1 update,
// 2 store merge.
class CCatalogReader {
 public:
  // The reader keeps references to the catalogue and to `ids`, so both must outlive it. ReadFile,
  // MergeUpdate and MergeStore each create one on the stack while they hold the catalogue's lock,
  // and the index below depends on that lock too.
  CCatalogReader(CProductCatalog& c, int mode, std::vector<int32_t>& ids) : m_c(c), m_mode(mode), m_ids(ids) {}

  // Reads the document; false when a reader failed (the reading stopped).
  bool Read(const CXmlNode& root);
  // Counts the sections "vendors", "setting" and "catalogs" that were found. The callers take 3 as
  // the sign of a complete catalogue file.
  int m_count = 0;
  std::wstring m_retailerCode;

 private:
  // A plain load starts from emptied lists, so it creates every entry without searching. The other
  // two modes look for an existing entry first and change it in place, which keeps the objects the
  // host already holds valid.
  bool Lookups() const { return m_mode != 0; }
  void Vendor(const CXmlNode& e);
  void Cover(const CXmlNode& e);
  void Resource(const CXmlNode& e);
  void Setting(const CXmlNode& e);
  void LogoPage(const CXmlNode& e);
  void Extend(const CXmlNode& e);
  bool Catalog(const CXmlNode& e);
  bool Product(const CXmlNode& e, CProductCategory* category);
  bool CoverColor(const CXmlNode& e, CProduct* product);
  void Style(const CXmlNode& e);
  void TagCatalog(const CXmlNode& e);
  void SpecialProduct(const CXmlNode& e);
  void Status(const CXmlNode& e, int32_t& status);
  CProduct* LookupProduct(int32_t id);

  CProductCatalog& m_c;
  int m_mode;
  // Receives the ids of products and cover colours seen in update and store-merge mode.
  // MergeUpdate gives them to MarkRemoved.
  std::vector<int32_t>& m_ids;
  // Product ids and cover-colour ids to the first product that answers them
  // in walk order; built once per update reading.
  std::unordered_map<int32_t, CProduct*> m_index;
  // Set before the index is filled, so an empty catalogue is not walked again for each product.
  bool m_indexed = false;
};

bool CCatalogReader::Read(const CXmlNode& root) {
  CXmlNode n;
  // Sections are read in this fixed order, whatever their order in the file. Those that are absent
  // are skipped, and only the three counted ones matter to the callers.
  if (root.FindChild(L"vendors", n)) {
    ++m_count;
    ForEach(n, L"vendor", [&](const CXmlNode& e) { return Vendor(e), true; });
  }
  if (root.FindChild(L"covers", n)) ForEach(n, L"cover", [&](const CXmlNode& e) { return Cover(e), true; });
  if (root.FindChild(L"resources", n))
    ForEach(n, L"resource", [&](const CXmlNode& e) { return Resource(e), true; });
  if (root.FindChild(L"setting", n)) {
    ++m_count;
    // A store merge takes no more than the retailer code from the settings, so the retailer data
    // of the main catalogue stays as it is.
    if (m_mode == 2) {
      CXmlNode code;
      if (n.FindChild(L"retailercode", code)) m_retailerCode = Content(code);
    } else {
      Setting(n);
    }
  }
  if (root.FindChild(L"catalogs", n)) {
    ++m_count;
    // This is the one section that can fail. The sections after it are then not read, while what
    // was read before stays in the catalogue.
    if (!ForEach(n, L"catalog", [&](const CXmlNode& e) { return Catalog(e); })) return false;
  }
  if (root.FindChild(L"StyleResources", n))
    ForEach(n, L"StyleResource", [&](const CXmlNode& e) { return Style(e), true; });
  // Tag catalogues are left out of a store merge.
  if (m_mode != 2 && root.FindChild(L"TagFlagList", n))
    ForEach(n, L"TagCatalog", [&](const CXmlNode& e) { return TagCatalog(e), true; });
  if (root.FindChild(L"SpecialProducts", n))
    ForEach(n, L"productid", [&](const CXmlNode& e) { return SpecialProduct(e), true; });
  return true;
}

void CCatalogReader::Vendor(const CXmlNode& e) {
  const int32_t id = AttrInt(e, L"id");
  CRef<CVendor> v;
  IVendor* found = nullptr;
  if (Lookups() && m_c.GetVendorByID(id, &found) == 0) {
    // The lookup added a reference that Attach takes over. A new object gets its references from
    // Reset and from the list, so in both branches `v` can go at the end without harm.
    v.Attach(CVendor::From(found));
  } else {
    v.Reset(new CVendor());
    m_c.m_vendors->PushBack(v.Get());
  }
  v->m_id = id;
  // Attributes overwrite the name even when absent, while the description and the link below
  // change only if their element is present.
  v->m_name = Attr(e, L"name");
  CXmlNode c;
  if (e.FindChild(L"desc", c)) v->m_desc = Content(c);
  if (e.FindChild(L"learnmoreurl", c)) v->m_learnMoreUrl = Content(c);
  const COPRSettings* s = m_c.m_settings;
  auto service = [&](const wchar_t* name, const std::wstring& fallback) {
    std::wstring value = Attr(e, name);
    // The fallback is chosen for each of the four values separately: a vendor can name its own
    // upload site and still use the upload path from the settings. Without settings the fallback
    // is empty text.
    return value.empty() ? fallback : value;
  };
  v->m_fileSizeSite = service(L"filesizesite", s ? s->GetSite(eUrlFileSize) : std::wstring());
  v->m_fileSizeUrl = service(L"filesizeurl", s ? s->GetUrl(eUrlFileSize) : std::wstring());
  v->m_uploadSite = service(L"uploadsite", s ? s->GetSite(eUrlUpload) : std::wstring());
  v->m_uploadUrl = service(L"uploadurl", s ? s->GetUrl(eUrlUpload) : std::wstring());
  v->m_port = AttrInt(e, L"Port", 443);
  auto keepUnlessEmpty = [&](const wchar_t* name, std::wstring& field) {
    std::wstring value = Attr(e, name);
    // An update that leaves out the place keeps the one already known.
    if (!value.empty()) field = value;
  };
  keepUnlessEmpty(L"City", v->m_city);
  keepUnlessEmpty(L"State", v->m_state);
  keepUnlessEmpty(L"ShippingCity", v->m_shippingCity);
}

void CCatalogReader::Cover(const CXmlNode& e) {
  const std::wstring id = Attr(e, L"id");
  CRef<CCover> cover;
  ICover* found = nullptr;
  // The ids are compared without letter case, so "a1" finds a held "A1"; the id is then rewritten
  // below in the file's spelling.
  if (Lookups() && m_c.GetCoverByID(id.c_str(), &found) == 0) {
    cover.Attach(CCover::From(found));
  } else {
    cover.Reset(new CCover());
    m_c.m_covers->PushBack(cover.Get());
  }
  cover->m_id = id;
  cover->m_color = Attr(e, L"color");
  cover->m_material = Attr(e, L"material");
}

void CCatalogReader::Resource(const CXmlNode& e) {
  const std::wstring id = Attr(e, L"id");
  CRef<CResourceDesc> r;
  IResourceDesc* found = nullptr;
  // As with covers, a found entry is changed in place and a new one is appended.
  if (Lookups() && m_c.GetResourceDescByID(id.c_str(), &found) == 0) {
    r.Attach(CResourceDesc::From(found));
  } else {
    r.Reset(new CResourceDesc());
    m_c.m_resourceDescs->PushBack(r.Get());
  }
  r->m_id = id;
  r->m_desc = Attr(e, L"desc");
}

void CCatalogReader::Setting(const CXmlNode& setting) {
  CRetailerSetting& r = *m_c.m_retailer;
  // A walk over all children and not a search by name, because elements without a branch here are
  // kept as properties. When an element occurs twice, the later one wins.
  for (CXmlNode c = setting.FirstChild(); c.IsValid(); c = c.NextSibling()) {
    if (!IsElement(c)) continue;
    if (c.IsName(L"resourceserver")) {
      r.m_resourceServer = Content(c);
    } else if (c.IsName(L"customresource")) {
      r.m_customResource = Content(c);
    } else if (c.IsName(L"countrycode")) {
      r.m_countryCode = Content(c);
    } else if (c.IsName(L"retailercode")) {
      r.m_retailerCode = Content(c);
      // Copied for the caller, which stores it in the catalogue only after the whole reading
      // succeeded.
      m_retailerCode = r.m_retailerCode;
    } else if (c.IsName(L"retailerdesc")) {
      r.m_retailerDesc = Content(c);
    } else if (c.IsName(L"currency")) {
      r.m_currencyCode = Content(c);
      static const struct {
        const wchar_t* code;
        int32_t number;
      } kCurrencies[] = {{L"RMB", 7}, {L"CAD", 2}, {L"EUR", 3}, {L"GBP", 4}, {L"JPY", 5}, {L"AUD", 6}};
      // "EUR" gives 3. A code that is not in the table leaves the number as it was, which is 1
      // unless an earlier reading changed it; the code text itself is stored either way.
      for (const auto& k : kCurrencies)
        if (r.m_currencyCode == k.code) r.m_currencyNumber = k.number;
    } else if (c.IsName(L"symbol")) {
      const std::wstring text = Content(c);
      // The host's symbol has one UTF-16 unit, but wchar_t may hold a full code point. For
      // U+1F600, 0xF600 shifted right by 10 is 0x3D, and the result is 0xD83D.
      wchar_t unit = text.empty() ? 0 : text[0];
      // The first UTF-16 unit: the high surrogate of a character beyond the BMP.
      if (unit > 0xFFFF) unit = static_cast<wchar_t>(0xD800 + ((unit - 0x10000) >> 10));
      r.m_symbol = unit;
    } else if (c.IsName(L"RetailerLogo")) {
      r.m_retailerLogo = Content(c);
    } else if (c.IsName(L"language")) {
      r.m_language = Content(c);
    } else if (c.IsName(L"HotLine")) {
      r.m_hotLine = Content(c);
    } else if (c.IsName(L"retaileremail")) {
      r.m_email = Content(c);
    } else if (c.IsName(L"SplashScreen")) {
      r.m_splashScreen = Content(c);
    } else if (c.IsName(L"BrandDes")) {
      r.m_brandDes = Content(c);
    } else if (c.IsName(L"LogoPage")) {
      LogoPage(c);
    } else if (c.IsName(L"AddInfo")) {
      CXmlNode a;
      if (c.FindChild(L"AddContent", a)) r.m_addContent = Content(a);
      if (c.FindChild(L"SyncTitle", a)) r.m_syncTitle = Content(a);
    } else if (c.IsName(L"extendProduct")) {
      ForEach(c, L"extend", [&](const CXmlNode& e) { return Extend(e), true; });
    } else {
      // Any other element becomes a property under its own name, which GetProperty then finds. New
      // settings can so reach the host without a change here.
      r.SetProperty(c.GetName(), Content(c));
    }
  }
}

void CCatalogReader::LogoPage(const CXmlNode& page) {
  CRetailerSetting& r = *m_c.m_retailer;
  CXmlNode option;
  // Without an "Option" element the logo page data of an earlier reading stays untouched.
  if (!page.FindChild(L"Option", option)) return;
  option.GetTextInt(r.m_logoPageOption);
  CXmlNode detail;
  if (r.m_logoPageOption == 0 || !page.FindChild(L"Detail", detail)) return;
  // The flags describe the present "Detail" element alone, so they are cleared before its children
  // add their bits. The names are not cleared: one that is missing now keeps its old text, and its
  // flag tells that it is not in use.
  r.m_detailFlags = 0;
  for (CXmlNode c = detail.FirstChild(); c.IsValid(); c = c.NextSibling()) {
    if (!IsElement(c)) continue;
    if (c.IsName(L"Thumbnail")) {
      r.m_detailFlags |= 1;
      std::wstring autoValue;
      // The name changes only when the "Auto" attribute exists: "true" empties it, and any other
      // value takes the element's text. The flag is set in every case.
      if (c.GetAttr(L"Auto", autoValue)) r.m_thumbnail = zx::EqualsNoCase(autoValue, L"true") ? L"" : Content(c);
    } else if (c.IsName(L"Logo")) {
      r.m_detailFlags |= 2;
      r.m_logo = Content(c);
    } else if (c.IsName(L"Valign")) {
      const std::wstring v = Content(c);
      if (zx::EqualsNoCase(v, L"Middle")) r.m_alignment = 0;
      else if (zx::EqualsNoCase(v, L"Top")) r.m_alignment = 1;
      else if (zx::EqualsNoCase(v, L"Bottom")) r.m_alignment = 2;
    } else if (c.IsName(L"CooperateLogo")) {
      r.m_detailFlags |= 4;
      r.m_cooperateLogo = Content(c);
    }
  }
}

void CCatalogReader::Extend(const CXmlNode& e) {
  CRetailerSetting& r = *m_c.m_retailer;
  const int32_t id = AttrInt(e, L"id");
  CRef<CResourceItem> item;
  CResourceItem* found = nullptr;
  if (Lookups() && r.FindExtend(id, &found) == 0) {
    // FindExtend also adds a reference, and Attach takes it over.
    item.Attach(found);
  } else {
    item.Reset(new CResourceItem());
    r.Extends()->PushBack(item.Get());
  }
  item->m_id = id;
  // A name of 260 characters or more is refused by SetShortText, so a found extend keeps its
  // former name and a new one stays empty.
  SetShortText(item->m_name, Attr(e, L"name").c_str());
  SetShortText(item->m_icon, Attr(e, L"icon").c_str());
  SetShortText(item->m_html, Attr(e, L"html").c_str());
  ForEach(e, L"Res", [&](const CXmlNode& res) {
    std::wstring value;
    // Entries without a value, or with an empty one, are left out and do not show up as empty
    // items in the list.
    if (res.GetAttr(L"value", value) && !value.empty()) {
      auto* v = new CValueItem();
      v->m_value = value;
      item->Values()->PushBack(v);
    }
    return true;
  });
}

bool CCatalogReader::Catalog(const CXmlNode& e) {
  const int32_t id = AttrInt(e, L"id");
  CRef<CProductCategory> category;
  CProductCategory* found = nullptr;
  if (Lookups() && m_c.FindCategory(id, &found) == 0) {
    // The category keeps its place in the list and its products; the products read below are
    // matched one by one.
    category.Attach(found);
  } else {
    category.Reset(new CProductCategory());
    m_c.m_categories->PushBack(category.Get());
  }
  category->m_id = id;
  SetShortText(category->m_desc, Attr(e, L"desc").c_str());
  SetShortText(category->m_code, Attr(e, L"code").c_str());
  SetShortText(category->m_sort, Attr(e, L"sort").c_str());
  // A false from Product ends this category and, through Read, the whole reading. The category and
  // the products read so far remain.
  return ForEach(e, L"product", [&](const CXmlNode& p) { return Product(p, category.Get()); });
}

CProduct* CCatalogReader::LookupProduct(int32_t id) {
  // Built on first use, because a plain load never looks anything up. Without it, each product of
  // an update would walk all the categories and colours again.
  if (!m_indexed) {
    m_indexed = true;
    for (uint32_t i = 0; i < m_c.m_categories->GetCount(); ++i) {
      auto* cat = CProductCategory::From(m_c.m_categories->Peek(i));
      for (uint32_t j = 0; cat && j < cat->Products()->GetCount(); ++j) {
        auto* p = CProduct::From(cat->Products()->Peek(j));
        if (!p) continue;
        // emplace keeps an entry that is there already, so the first product in walk order
        // answers, just as in GetProductByID. Both kinds of id share one key space: product 10
        // with a colour of product id 11 is found under 10 and under 11. The pointers carry no
        // reference; the category lists keep the products alive while the caller holds the lock.
        m_index.emplace(p->m_id, p);
        for (uint32_t k = 0; k < p->CoverColors()->GetCount(); ++k)
          if (auto* color = CProductPrice::From(p->CoverColors()->Peek(k))) m_index.emplace(color->m_productId, p);
      }
    }
  }
  auto it = m_index.find(id);
  return it == m_index.end() ? nullptr : it->second;
}

void CCatalogReader::Status(const CXmlNode& e, int32_t& status) {
  // Load and update take the file's value as it is, and 0 when it is absent.
  if (m_mode != 2) {
    status = AttrInt(e, L"Status");
    return;
  }
  int32_t value = 0;
  // In a store merge an absent attribute resets the status to 0, and otherwise a held 1 wins over
  // the file: held 1 and read 2 stays 1, held 0 and read 2 becomes 2.
  if (!e.GetAttrInt(L"Status", value)) status = 0;
  else if (status != 1) status = value;
}

bool CCatalogReader::Product(const CXmlNode& e, CProductCategory* category) {
  const int32_t id = AttrInt(e, L"id");
  CRef<CProduct> p;
  CProduct* found = Lookups() ? LookupProduct(id) : nullptr;
  if (found) {
    // The index adds no reference, so Reset is used here and not Attach as with the other lookups.
    // A found product stays in the category that already holds it, whichever category lists it
    // now.
    p.Reset(found);
    p->m_state = eItemKept;
  } else {
    // Products share the catalogue's link to its owner, so they answer as without an owner once
    // the manager has broken it.
    p.Reset(new CProduct(m_c.m_owner));
    if (Lookups()) {
      p->m_state = eItemNew;
      // The index was built by the lookup above and must learn about new products, so that a
      // second entry with this id in the same file finds this one and adds no double.
      m_index.emplace(id, p.Get());
    }
    category->Products()->PushBack(p.Get());
  }
  // The id is noted for found and new products alike, as MarkRemoved treats every product whose id
  // is not in the list as gone.
  if (Lookups()) m_ids.push_back(id);
  p->m_id = id;
  p->m_vendorId = AttrInt(e, L"vid");
  p->m_pageId = AttrInt(e, L"pageid");
  p->m_pageMin = AttrInt(e, L"pagemin");
  p->m_pageMax = AttrInt(e, L"pagemax");
  p->m_orderNumber = AttrInt(e, L"ordernumber");
  p->m_increment = AttrInt(e, L"increment");
  p->m_orderCount = AttrInt(e, L"OrderCount");
  p->m_favorite = AttrInt(e, L"isFavorite");
  // Passed by reference, because a store merge needs the held status to decide.
  Status(e, p->m_status);
  p->m_promoMsg = Attr(e, L"promomsg");
  const std::wstring price = Attr(e, L"price");
  // Price, owner id and everything else that the cover colours copy from the product must be set
  // before the colours are read further down.
  SetShortText(p->m_price, price.c_str());
  std::wstring original;
  // A product without an original price shows its price as original price.
  if (!e.GetAttr(L"OriginalPrice", original)) original = price;
  SetShortText(p->m_originalPrice, original.c_str());
  SetShortText(p->m_name, Attr(e, L"name").c_str());
  SetShortText(p->m_productionTime, Attr(e, L"productiontime").c_str());
  SetShortText(p->m_productionTime2, Attr(e, L"productiontime2").c_str());
  SetShortText(p->m_type, Attr(e, L"type").c_str());
  CXmlNode c;
  if (e.FindChild(L"desc", c)) {
    p->m_desc = Content(c);
    p->m_hasDesc = true;
  }
  if (e.FindChild(L"spec", c)) {
    p->m_spec = FormatSpec(c);
    // Set even when the formatted spec is empty, so GetSpec tells an empty spec from none.
    p->m_hasSpec = true;
  }
  if (e.FindChild(L"covercolors", c))
    return ForEach(c, L"covercolor", [&](const CXmlNode& cc) { return CoverColor(cc, p.Get()); });
  if (e.FindChild(L"PicList", c)) {
    std::vector<std::wstring> pictures;
    ReadImages(c, pictures);
    for (const auto& a : pictures) p->AddPicture(a);
  }
  return true;
}

bool CCatalogReader::CoverColor(const CXmlNode& e, CProduct* product) {
  const int32_t productId = AttrInt(e, L"ProductId");
  // A cover colour without a product id, or with 0, stops the whole reading. In an update this
  // also means that no product is marked removed.
  if (productId == 0) return false;
  CRef<CProductPrice> color;
  IProductPrice* found = nullptr;
  // The search is limited to this product's own colours, so another product's colour with the same
  // id is not touched.
  if (Lookups() && product->GetCoverColorByID(productId, &found) == 0) {
    color.Attach(CProductPrice::From(found));
    color->m_state = eItemKept;
  } else {
    color.Reset(new CProductPrice());
    if (Lookups()) {
      color->m_state = eItemNew;
      // Entered under the colour's id so that a later product entry with this id leads to the same
      // product.
      m_index.emplace(productId, product);
    }
    product->AddCoverColor(color.Get());
  }
  if (Lookups()) m_ids.push_back(productId);
  color->m_productId = productId;
  color->m_ownerId = product->m_id;
  color->m_id = Attr(e, L"id");
  // Used when the colour has no price of its own. It goes through GetPrice, so a deduction set on
  // the product is included: price "20.00" less "5" gives the colour "15.00". If the price cannot
  // be copied, the text is empty.
  auto productPrice = [&] {
    wchar_t buffer[kShortText] = {};
    unsigned length = kShortText;
    if (product->GetPrice(buffer, &length) != 0) buffer[0] = 0;
    return std::wstring(buffer);
  };
  std::wstring value;
  SetShortText(color->m_price, e.GetAttr(L"price", value) ? value.c_str() : productPrice().c_str());
  // A colour without an original price also takes the product's current price and not the
  // product's original one.
  SetShortText(color->m_originalPrice, e.GetAttr(L"OriginalPrice", value) ? value.c_str() : productPrice().c_str());
  Status(e, color->m_status);
  CXmlNode list;
  if (e.FindChild(L"PicList", list)) {
    std::vector<std::wstring> pictures;
    ReadImages(list, pictures);
    // Pictures are added to those held and none is taken away, so after an update a colour may
    // have more pictures than its latest entry lists.
    for (const auto& a : pictures) color->AddPicture(a);
  }
  return true;
}

void CCatalogReader::Style(const CXmlNode& e) {
  auto record = std::make_shared<StyleResource>();
  record->code = Attr(e, L"code");
  // The code names the pictures' folder.
  if (!zx::IsPlainName(record->code)) return;
  record->version = static_cast<uint32_t>(AttrInt(e, L"version"));
  record->catalogId = static_cast<uint32_t>(AttrInt(e, L"CatalogID"));
  // The folder must be in the record before BuildLocalPaths, which creates it and writes it into
  // each file name.
  if (m_c.m_settings) record->resFolder = m_c.m_settings->m_resFolder;
  ReadImages(Child(e, L"PicListSmall"), record->smallAddresses);
  ReadImages(Child(e, L"PicList"), record->addresses);
  record->BuildLocalPaths();
  // The record goes in only once it is complete, as the catalogue shares it from then on.
  m_c.AddStyleResource(std::move(record));
}

void CCatalogReader::TagCatalog(const CXmlNode& e) {
  const std::wstring code = Attr(e, L"code");
  CRef<CTagCatalog> cat;
  CTagCatalog* found = nullptr;
  // Codes match without letter case, and the code is then stored in the file's spelling, both in
  // m_code and as a property.
  if (Lookups() && m_c.FindTagCatalog(code.c_str(), &found) == 0) {
    cat.Attach(found);
  } else {
    cat.Reset(new CTagCatalog());
    m_c.m_tagCatalogs->PushBack(cat.Get());
  }
  cat->m_code = code;
  cat->m_properties.Set(L"code", code);
  cat->m_properties.Set(L"rootText", Attr(e, L"rootText"));
  ForEach(e, L"tagflag", [&](const CXmlNode& t) {
    const int32_t id = AttrInt(t, L"id");
    CTag* tag = nullptr;
    // A plain load skips this search, so two "tagflag" elements with the same id give two tags
    // then, but a single one in an update.
    for (uint32_t i = 0; Lookups() && !tag && i < cat->Tags()->GetCount(); ++i) {
      auto* candidate = CTag::From(cat->Tags()->Peek(i));
      if (candidate && candidate->m_id == id) tag = candidate;
    }
    if (!tag) {
      tag = new CTag();
      // From here the list holds the tag, and the raw pointer stays good because nothing is
      // removed from the list during the reading.
      cat->Tags()->PushBack(tag);
    }
    tag->m_id = id;
    // All four properties are set each time; an attribute that is absent becomes an empty value,
    // so GetProperty still finds the name.
    for (const wchar_t* name : {L"type", L"bindingtype", L"text", L"doubleprint"})
      tag->m_properties.Set(name, Attr(t, name));
    ForEach(t, L"subtagflag", [&](const CXmlNode& s) {
      const int32_t textId = AttrInt(s, L"id");
      CTextItem* text = nullptr;
      // The same search one level down, within this tag only.
      for (uint32_t i = 0; Lookups() && !text && i < tag->Texts()->GetCount(); ++i) {
        auto* candidate = CTextItem::From(tag->Texts()->Peek(i));
        if (candidate && candidate->m_id == textId) text = candidate;
      }
      if (!text) {
        text = new CTextItem();
        tag->Texts()->PushBack(text);
      }
      text->m_id = textId;
      text->m_properties.Set(L"text", Attr(s, L"text"));
      return true;
    });
    return true;
  });
}

void CCatalogReader::SpecialProduct(const CXmlNode& e) {
  int32_t id = 0;
  // The id is the element's text and not an attribute, and `id` starts as 0 for an element without
  // a number.
  e.GetTextInt(id);
  CRef<CContentItem> item;
  IContentItem* found = nullptr;
  if (Lookups() && m_c.GetSpecialProductByID(id, &found) == 0) {
    item.Attach(CContentItem::From(found));
  } else {
    item.Reset(new CContentItem());
    m_c.m_specialProducts->PushBack(item.Get());
  }
  item->m_productId = id;
  item->m_contentsList = Attr(e, L"contentslist");
  item->m_properties.Set(L"contentslist", item->m_contentsList);
  // Flags are added to those held, so an update can set bits of a known special product but not
  // clear them: 1 held and 2 read gives 3.
  item->AddTagFlag(AttrInt(e, L"tagflag"));
  item->m_properties.Set(L"subtagflag", Attr(e, L"subtagflag"));
}

// ---- CProductCatalog ----
CProductCatalog::CProductCatalog()
    : m_vendors(NewList()),
      m_spareList(NewList()),
      m_categories(NewList()),
      m_retailer(AddRefd(new CRetailerSetting())),
      m_covers(NewList()),
      m_resourceDescs(NewList()),
      m_specialProducts(NewList()),
      m_tagCatalogs(NewList()) {}

CProductCatalog::~CProductCatalog() {
  // Both marks are set before the join so that the download thread can see them and end early. The
  // lists may be released only after it has ended.
  m_closing = true;
  m_stop = 1;
  JoinDownloadThread();
  for (IBaseUnknown* p : std::initializer_list<IBaseUnknown*>{m_vendors, m_spareList, m_categories, m_retailer, m_covers,
                                                              m_resourceDescs, m_specialProducts, m_tagCatalogs})
    p->Release();
}

int32_t CProductCatalog::GetRetailerSetting(IRetailerSetting** out) {
  // The retailer object exists from the constructor to the destructor and is never replaced, so
  // the answer is not null.
  if (!out) return 1;
  *out = AddRefd(m_retailer);
  return 0;
}

int32_t CProductCatalog::GetCategoryByCode(const wchar_t* code, IProductCategory** out) {
  if (!code || !out) return BASE_E_POINTER;
  // The lock is recursive because the readers call these lookups while ReadFile or a merge already
  // holds it on the same thread.
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  *out = nullptr;
  for (uint32_t i = 0; i < m_categories->GetCount(); ++i) {
    auto* c = CProductCategory::From(m_categories->Peek(i));
    // The code is compared without letter case, and the first category that matches is the answer.
    if (c && zx::EqualsNoCase(c->m_code, code)) {
      *out = AddRefd(c);
      return 0;
    }
  }
  return 1;
}

int32_t CProductCatalog::GetProductByID(int32_t id, IProduct** out) {
  if (!out) return BASE_E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  *out = nullptr;
  try {
    for (uint32_t i = 0; i < m_categories->GetCount(); ++i) {
      auto* c = CProductCategory::From(m_categories->Peek(i));
      for (uint32_t j = 0; c && j < c->Products()->GetCount(); ++j) {
        auto* p = CProduct::From(c->Products()->Peek(j));
        if (!p) continue;
        IProductPrice* color = nullptr;
        // A product answers for its own id and for those of its cover colours. If the first test
        // holds, the second is not made and `color` stays null; otherwise the colour comes with a
        // reference that has to be released at once, as only the product is wanted.
        if (p->m_id == id || p->GetCoverColorByID(id, &color) == 0) {
          if (color) color->Release();
          *out = AddRefd(p);
          return 0;
        }
      }
    }
  } catch (...) {
    // An exception must not pass through the interface to the host; it is reported as not found,
    // and `out` is still null unless the product had been found.
    zx::DebugOutput(L"CProductCatalog::GetProductByID crash");
    return 1;
  }
  return 1;
}

int32_t CProductCatalog::GetVendorByID(int32_t id, IVendor** out) {
  if (!out) return BASE_E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  *out = nullptr;
  for (uint32_t i = 0; i < m_vendors->GetCount(); ++i) {
    auto* v = CVendor::From(m_vendors->Peek(i));
    // Ids are not checked for being unique; the first vendor with the id is the answer, in the
    // order of the file that brought them.
    if (v && v->m_id == id) {
      *out = AddRefd(v);
      return 0;
    }
  }
  return 1;
}

namespace {
// Ids of 260 characters or more compare as the empty string.
std::wstring Fitted(const std::wstring& id) { return id.size() < kShortText ? id : std::wstring(); }
}  // namespace

int32_t CProductCatalog::GetCoverByID(const wchar_t* id, ICover** out) {
  if (!id || !out) return BASE_E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  *out = nullptr;
  for (uint32_t i = 0; i < m_covers->GetCount(); ++i) {
    auto* c = CCover::From(m_covers->Peek(i));
    // Only the stored id goes through Fitted, while the searched id is compared at full length. A
    // stored id of 260 characters or more is therefore never found under its own text.
    if (c && zx::EqualsNoCase(Fitted(c->m_id), id)) {
      *out = AddRefd(c);
      return 0;
    }
  }
  return 1;
}

int32_t CProductCatalog::GetResourceDescByID(const wchar_t* id, IResourceDesc** out) {
  if (!id || !out) return BASE_E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  *out = nullptr;
  for (uint32_t i = 0; i < m_resourceDescs->GetCount(); ++i) {
    auto* r = CResourceDesc::From(m_resourceDescs->Peek(i));
    // The same rule as for covers applies to resource ids.
    if (r && zx::EqualsNoCase(Fitted(r->m_id), id)) {
      *out = AddRefd(r);
      return 0;
    }
  }
  return 1;
}

int32_t CProductCatalog::GetSpecialProductByID(int32_t productId, IContentItem** out) {
  if (!out) return BASE_E_POINTER;
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  *out = nullptr;
  for (uint32_t i = 0; i < m_specialProducts->GetCount(); ++i) {
    auto* c = CContentItem::From(m_specialProducts->Peek(i));
    // The number is that of the product; the special product has no id of its own.
    if (c && c->m_productId == productId) {
      *out = AddRefd(c);
      return 0;
    }
  }
  return 1;
}

int CProductCatalog::FindCategory(int32_t id, CProductCategory** out) {
  // `out` must not be null. The category comes with a reference, which the reader hands to a CRef.
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  *out = nullptr;
  for (uint32_t i = 0; i < m_categories->GetCount(); ++i) {
    auto* c = CProductCategory::From(m_categories->Peek(i));
    if (c && c->m_id == id) {
      *out = AddRefd(c);
      return 0;
    }
  }
  return 1;
}

int CProductCatalog::FindTagCatalog(const wchar_t* code, CTagCatalog** out) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  *out = nullptr;
  // A null code skips the loop and answers 1, with `out` already cleared.
  for (uint32_t i = 0; code && i < m_tagCatalogs->GetCount(); ++i) {
    auto* c = CTagCatalog::From(m_tagCatalogs->Peek(i));
    if (c && zx::EqualsNoCase(c->m_code, code)) {
      *out = AddRefd(c);
      return 0;
    }
  }
  return 1;
}

int32_t CProductCatalog::GetProductResourceFolder(int32_t productId, wchar_t* buffer, unsigned* length) {
  if (!m_settings) return 1;
  // The id is written as unsigned, so -1 becomes "4294967295" and cannot meet the folder "-1" that
  // the logo files use.
  std::wstring name = m_settings->m_resFolder + L"/" + std::to_wstring(static_cast<uint32_t>(productId));
  IProduct* product = nullptr;
  // An unknown product is no error: it gets the plain folder. With resource folder "res", product
  // 12 gives "res/12", and "res/12/AB" once its retailer version is not 0 and the retailer code is
  // "AB".
  if (GetProductByID(productId, &product) == 0) {
    int32_t retailerVersion = 0;
    product->GetRetailerVersion(&retailerVersion);
    product->Release();
    wchar_t code[64];
    unsigned codeLength = 64;
    if (retailerVersion != 0 && m_retailer->GetRetailerCode(code, &codeLength) == 0) {
      // The code comes from the catalogue file and becomes a folder name, so one that is not a
      // plain name ends the call with 1.
      if (!zx::IsPlainName(code)) return 1;
      name += L"/" + std::wstring(code);
    }
  }
  return CopyStringOut(name.c_str(), buffer, length);
}

namespace {
// The part of `name` from its last "." on; npos when it has none.
size_t Extension(const std::wstring& name) { return name.rfind(L'.'); }
}  // namespace

int32_t CProductCatalog::GetRetailerLogoFile(wchar_t* buffer, unsigned* length) {
  if (!m_settings) return 1;
  wchar_t logo[kShortText];
  unsigned logoLength = kShortText;
  // Answers 1 also when no logo is set, so there is no local name for a logo that does not exist.
  if (m_retailer->GetRetailerLogo(logo, &logoLength) != 0) return 1;
  const std::wstring answer(logo);
  const size_t dot = Extension(answer);
  if (dot == std::wstring::npos) return 1;
  // Only the extension comes from the address; the rest is store and language, so the logos of
  // several stores can share one folder. Store "S1", language "en" and "img/a.png" give
  // "S1_en_logo.png".
  const std::wstring name = m_settings->m_storeId + L"_" + m_settings->m_language + L"_logo" + answer.substr(dot);
  // The last dot may stand in an earlier part of the address, which would put a slash into the
  // extension; hence the check of the finished name.
  if (!zx::IsPlainName(name)) return 1;
  return CopyStringOut((m_settings->m_resFolder + L"/-1/" + name).c_str(), buffer, length);
}

int32_t CProductCatalog::GetLogoPageFiles(wchar_t* thumbBuffer, unsigned* thumbLength, wchar_t* pageBuffer,
                                          unsigned* pageLength, wchar_t* unionBuffer, unsigned* unionLength) {
  if (!m_settings) return 1;
  int32_t option = 0;
  // Option 0 means that there is no logo page, so no names are given.
  if (m_retailer->GetLogoPageOption(&option, nullptr) != 0 || option == 0) return 1;
  wchar_t names[3][kShortText];
  unsigned lengths[3] = {kShortText, kShortText, kShortText};
  // The three names come in a fixed order, and `words`, `buffers` and `outLengths` below must
  // follow it.
  m_retailer->GetLogoPage(names[0], &lengths[0], names[1], &lengths[1], names[2], &lengths[2], nullptr);
  const wchar_t* words[3] = {L"logoPageThumb", L"logoPage", L"UnionLogoPage"};
  wchar_t* buffers[3] = {thumbBuffer, pageBuffer, unionBuffer};
  unsigned* outLengths[3] = {thumbLength, pageLength, unionLength};
  for (int i = 0; i < 3; ++i) {
    const std::wstring name(names[i]);
    // A name that is not set is passed over and its buffer is not written, so a caller that must
    // notice this should empty its buffers first.
    if (name.empty()) continue;
    const size_t dot = Extension(name);
    if (dot == std::wstring::npos) return 1;
    const std::wstring file = m_settings->m_storeId + L"_" + m_settings->m_language + L"_" + words[i] + name.substr(dot);
    if (!zx::IsPlainName(file)) return 1;
    // The first failure ends the call, though buffers of earlier names may already be filled;
    // their contents count only when the answer is 0.
    if (CopyStringOut((m_settings->m_resFolder + L"/-1/" + file).c_str(), buffers[i], outLengths[i]) != 0) return 1;
  }
  return 0;
}

int32_t CProductCatalog::GetRetailerCode(wchar_t* buffer, unsigned* length) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  // This is the code of the last file read successfully, which can differ from the one in the
  // retailer setting: a store merge changes only this one.
  return CopyStringOut(m_retailerCode.c_str(), buffer, length);
}

int CProductCatalog::ReadFile(const wchar_t* path, int updateMode, std::vector<int32_t>& ids) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  CXmlDoc doc;
  CXmlNode root;
  if (!path || !doc.LoadFile(path) || !(root = doc.GetRoot()).IsValid()) {
    // A file that cannot be loaded clears the code, whereas a reading that stops midway leaves the
    // former code in place.
    m_retailerCode.clear();
    return 0;
  }
  // Any updateMode but 0 counts as an update. Store merge cannot be reached from here; MergeStore
  // creates its own reader.
  CCatalogReader reader(*this, updateMode ? 1 : 0, ids);
  if (!reader.Read(root)) return 0;
  m_retailerCode = reader.m_retailerCode;
  // 1 means success here, the reverse of the merges and Reload, which answer 0. A file that lacks
  // one of the three main sections gives 0 even though its contents have been taken in.
  return reader.m_count == 3 ? 1 : 0;
}

int CProductCatalog::MarkRemoved(const std::vector<int32_t>& ids) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  std::unordered_map<int32_t, bool> read;
  // The ids go into a map first, so each product and colour below costs one lookup and not a walk
  // through the list.
  for (int32_t id : ids) read.emplace(id, true);
  for (uint32_t i = 0; i < m_categories->GetCount(); ++i) {
    auto* c = CProductCategory::From(m_categories->Peek(i));
    for (uint32_t j = 0; c && j < c->Products()->GetCount(); ++j) {
      auto* p = CProduct::From(c->Products()->Peek(j));
      if (!p) continue;
      const bool productRead = read.count(p->m_id) != 0;
      // Marks and does not delete, so objects and list positions that the host knows stay valid. A
      // product that was read keeps the state that the reader gave it.
      if (!productRead) p->m_state = eItemRemoved;
      for (uint32_t k = 0; k < p->CoverColors()->GetCount(); ++k) {
        auto* color = CProductPrice::From(p->CoverColors()->Peek(k));
        // With the ids 10 and 11 read, product 10 keeps its colour 11 and loses its colour 12. If
        // product 10 itself was not read, all its colours are marked, even one whose id is in the
        // list.
        if (color && (!productRead || read.count(color->m_productId) == 0)) color->m_state = eItemRemoved;
      }
    }
  }
  return 1;
}

int CProductCatalog::MergeUpdate(const wchar_t* path) {
  if (!m_settings || !path) return 1;
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  std::vector<int32_t> ids;
  CXmlDoc doc;
  CXmlNode root;
  if (!doc.LoadFile(path) || !(root = doc.GetRoot()).IsValid()) {
    m_retailerCode.clear();
    return 1;
  }
  // Mode 1 reuses known entries and collects the ids that MarkRemoved needs once the reading is
  // over.
  CCatalogReader reader(*this, 1, ids);
  // A reading that stopped early marks nothing removed: the products not
  // reached are not known to be gone.
  if (!reader.Read(root)) return 1;
  m_retailerCode = reader.m_retailerCode;
  MarkRemoved(ids);
  return reader.m_count == 3 ? 0 : 1;
}

int CProductCatalog::MergeStore(const wchar_t* path) {
  if (!m_settings || !path) return 1;
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  CXmlDoc doc;
  CXmlNode root;
  // Unlike an update, a store file that cannot be loaded leaves the retailer code alone.
  if (!doc.LoadFile(path) || !(root = doc.GetRoot()).IsValid()) return 1;
  // Collected by the reader in this mode too but not used: a store file adds to the catalogue, and
  // what it does not list is not marked removed.
  std::vector<int32_t> ids;
  CCatalogReader reader(*this, 2, ids);
  // The retailer code is replaced only after a complete file. Entries merged before a failure are
  // not taken back.
  if (!reader.Read(root) || reader.m_count != 3) return 1;
  m_retailerCode = reader.m_retailerCode;
  return 0;
}

int CProductCatalog::ClearAll() {
  // Empties the lists but keeps the list objects, so a list that was handed out before stays the
  // catalogue's own. No lock is taken here; Reload holds it around the call.
  for (CObjectList* list :
       {m_vendors, m_spareList, m_categories, m_covers, m_resourceDescs, m_specialProducts, m_tagCatalogs})
    list->Clear();
  // The extends are read afresh by every load.
  m_retailer->Extends()->Clear();
  // The records are shared pointers, so one that is still in use elsewhere lives until its last
  // user lets go.
  m_styleResources.clear();
  return 0;
}

int32_t CProductCatalog::Reload(const wchar_t* path) {
  if (!m_settings) return 1;
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  // Clearing must come before the reading, because a plain load appends without looking for
  // existing entries and would double them. The lock covers both steps, so the lookups that take
  // it never see the catalogue half filled.
  ClearAll();
  wchar_t own[260] = {};
  // Without a path the settings name the file. If they cannot, the name stays empty and ReadFile
  // is left to fail on it.
  if (!path && !m_settings->CatalogFileName(own)) own[0] = 0;
  std::vector<int32_t> ids;
  return ReadFile(path ? path : own, 0, ids) == 1 ? 0 : 1;
}

int CProductCatalog::CheckCatalogFile(const wchar_t* path) {
  if (!path) return 1;
  CXmlDoc doc;
  if (!doc.LoadFile(path)) return 1;
  const CXmlNode root = doc.GetRoot();
  if (!root.IsValid()) return 1;
  CXmlNode n;
  // Tests a file without touching a catalogue. It needs the same three sections that the readers
  // count, but does not look inside them, so a file can pass here and still fail in a reading.
  return root.FindChild(L"vendors", n) && root.FindChild(L"setting", n) && root.FindChild(L"catalogs", n) ? 0 : 1;
}

int CProductCatalog::ReadRetailerCode(const wchar_t* path, wchar_t* out) {
  if (!path || !out) return 1;
  CXmlDoc doc;
  if (!doc.LoadFile(path)) return 1;
  CXmlNode setting;
  if (!doc.GetRoot().FindChild(L"setting", setting)) return 1;
  std::wstring code;
  CXmlNode c;
  if (setting.FindChild(L"retailercode", c)) code = Content(c);
  // `out` must have room for 260 characters: at most 259 are kept, and the copy below adds the end
  // mark. A setting without a retailer code gives empty text and still 0.
  code = code.substr(0, 259);
  std::wmemcpy(out, code.c_str(), code.size() + 1);
  return 0;
}

int32_t CProductCatalog::ReadFirstVendorId(const wchar_t* path) {
  if (!path) return -1;
  CXmlDoc doc;
  CXmlNode vendors;
  if (!doc.LoadFile(path) || !doc.GetRoot().FindChild(L"vendors", vendors)) return -1;
  int32_t id = -1;
  ForEach(vendors, L"vendor", [&](const CXmlNode& v) {
    // A vendor without an id gives 0, so -1 is left for a file that cannot be read or lists no
    // vendor, unless the file itself says -1.
    id = AttrInt(v, L"id");
    return false;
  });
  return id;
}

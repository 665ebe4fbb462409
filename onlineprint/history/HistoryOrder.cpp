/*
 * Answers the host's questions about one stored order, mostly from fields that the load and the
 * status answers fill through setters. The products are read separately: ParseOrderFile turns the
 * order file into custom items, each holding cart items with their bundles, and GetBundles or
 * LoadDetails starts that reading. UpdateBundleStatus later writes status data into those bundles,
 * so it has an effect only after a parse. Settings come through the manager pointer and are needed
 * for the plug-in's state text, the order page address and the cart items.
 */
#include "history/HistoryOrder.h"

#include <libxml/tree.h>

#include <vector>

#include "entities/CartItem.h"
#include "entities/CustomItem.h"
#include "entities/EntityXml.h"
#include "entities/OrderBundle.h"
#include "history/HistoryFiles.h"
#include "history/HistoryManager.h"
#include "history/PluginModule.h"
#include "onlineprint/StringHelpers.h"
#include "platform/Process.h"
#include "settings/OPRSettings.h"

CHistoryOrder::CHistoryOrder(std::wstring orderFile, CHistoryManager* manager)
    : m_orderFile(std::move(orderFile)), m_manager(manager) {}

// Gives up the order's own reference only; a caller that got the list from GetBundles holds a
// separate one.
CHistoryOrder::~CHistoryOrder() {
  if (m_customItems) m_customItems->Release();
}

const COPRSettings* CHistoryOrder::Settings() const { return m_manager ? m_manager->Settings() : nullptr; }

// Generates one getter for each text field, so buffer and length handling is left to CopyStringOut
// for all of them. The macro is undefined after the list.
#define STRING_GETTER(Name, field) \
  int32_t CHistoryOrder::Name(wchar_t* buffer, unsigned* length) { return CopyStringOut(field.c_str(), buffer, length); }
STRING_GETTER(GetOrderId, m_orderId)
STRING_GETTER(GetRandom, m_random)
STRING_GETTER(GetTransactionId, m_transactionId)
STRING_GETTER(GetTime, m_time)
STRING_GETTER(GetUploadSite, m_uploadSite)
STRING_GETTER(GetUploadUrl, m_uploadUrl)
STRING_GETTER(GetCompleteSite, m_completeSite)
STRING_GETTER(GetCompleteUrl, m_completeUrl)
STRING_GETTER(GetFileSizeSite, m_fileSizeSite)
STRING_GETTER(GetFileSizeUrl, m_fileSizeUrl)
STRING_GETTER(GetOrderStatusSite, m_orderStatusSite)
STRING_GETTER(GetOrderStatusUrl, m_orderStatusUrl)
STRING_GETTER(GetAddress, m_address)
STRING_GETTER(GetLanguage, m_language)
STRING_GETTER(GetCountryCode, m_countryCode)
STRING_GETTER(GetBillingAddress, m_billingAddress)
STRING_GETTER(GetShipMethod, m_shipMethod)
STRING_GETTER(GetPayType, m_payType)
STRING_GETTER(GetRetailerCode, m_retailerCode)
STRING_GETTER(GetShippingMethodName, m_shippingMethodName)
STRING_GETTER(GetPayName, m_payName)
STRING_GETTER(GetUserName, m_userName)
STRING_GETTER(GetEmailAddress, m_emailAddress)
STRING_GETTER(GetEstShipped, m_estShipped)
STRING_GETTER(GetEstReceived, m_estReceived)
STRING_GETTER(GetTimeLimitForReorder, m_timeLimitForReorder)
STRING_GETTER(GetNickname, m_nickname)
#undef STRING_GETTER

int32_t CHistoryOrder::GetState(wchar_t* text, unsigned* length) {
  // Without both a buffer and a length the call is a plain query of the state number, and no
  // plug-in is loaded for it.
  if (!text || !length) return m_state;
  // A status name set through SetStatusName takes precedence over the plug-in's text, so the
  // plug-in is asked only while that name is empty.
  if (!m_statusName.empty()) {
    CopyStringOut(m_statusName.c_str(), text, length);
    return m_state;
  }
  const COPRSettings* settings = Settings();
  wchar_t path[260];
  // From here on each failure still returns the state number and leaves the caller's buffer and
  // length untouched, so the number alone does not tell whether a text was written.
  if (!settings || settings->GetPluginPath(path) != 0) return m_state;
  CreateCheckOutProcessProc create = PluginFactory(PluginUser::HistoryOrder, path);
  // The plug-in object lives for this one call and is released below, while PluginFactory keeps
  // its module loaded for the next one.
  ICheckOutProcess* plugin = nullptr;
  if (!create || create(&plugin) != 0 || !plugin) return m_state;
  wchar_t folder[260] = {};
  settings->GetPluginFolder(folder);
  plugin->SetUIFolder(folder);
  plugin->SetLanguage(settings->m_language.c_str());
  // A pick-up order that has shipped is ready at the shop: the plug-in's
  // text for "received" says so.
  const int32_t asked = m_pickup && m_state == eOrderShipped ? eOrderReceived : m_state;
  wchar_t received[260] = {};
  // Capacity of `received` in characters, passed in and possibly changed by the plug-in; the
  // caller's own length is handled by CopyStringOut.
  unsigned size = 260;
  if (plugin->GetStateText(asked, received, &size) == 0) CopyStringOut(received, text, length);
  plugin->Release();
  return m_state;
}

int32_t CHistoryOrder::GetBundles(IObjectList** out) {
  if (!out) return 1;
  // Parses when nothing was read yet and also when the list is empty, so an order without cart
  // items is read from disk again on each call. A filled list is handed out as it is, with any
  // bundle status applied since.
  if (!m_customItems || m_customItems->GetCount() == 0) {
    if (!ParseOrderFile()) return 1;
  }
  *out = m_customItems;
  m_customItems->AddRef();
  return 0;
}

// Either pointer may be null. The symbol is a single character and no terminator is written after
// it.
int32_t CHistoryOrder::GetCurrency(int32_t* currency, wchar_t* symbol) {
  if (currency) *currency = m_currency;
  if (symbol) *symbol = m_symbol;
  return 0;
}

int32_t CHistoryOrder::SetTransactionId(const wchar_t* id) {
  // The longest id accepted has 127 characters; a null or longer one returns 1 and the old id
  // stays.
  if (!id || std::wcslen(id) >= 128) return 1;
  m_transactionId = id;
  return 0;
}

void CHistoryOrder::SetRandom(const wchar_t* v) {
  if (v && std::wcslen(v) < 64) m_random = v;
}

void CHistoryOrder::SetTime(const wchar_t* v) {
  if (v && std::wcslen(v) < 64) m_time = v;
}

void CHistoryOrder::SetLanguage(const wchar_t* v) {
  if (v && *v) m_language = std::wstring(v).substr(0, 15);
}

void CHistoryOrder::SetCountryCode(const wchar_t* v) {
  if (v && *v) m_countryCode = std::wstring(v).substr(0, 15);
}

// Reads the file again even when the list is already filled, unlike GetBundles; bundle status
// applied earlier is lost, because the bundles are built anew.
int32_t CHistoryOrder::LoadDetails() {
  if (!ParseOrderFile()) return 1;
  m_detailsLoaded = 1;
  return 0;
}

int32_t CHistoryOrder::IsClosed() {
  switch (m_state) {
    case 5: case 6: case 7: case 10: case 13: return 1;
    default: return 0;
  }
}

int32_t CHistoryOrder::OpenOrderPage() {
  const COPRSettings* settings = Settings();
  if (!settings) return 1;
  // The scheme follows the port of the settings, not the port stored in this order: 443 gives
  // https, any other value http.
  std::wstring address = settings->m_port == 443 ? L"https://" : L"http://";
  address += settings->GetSite(eUrlOrderTrack);
  address += settings->GetUrl(eUrlOrderTrack);
  // Both values are encoded so that a character such as & or # in them cannot end the parameter
  // early.
  address += L"?id=" + PercentEncode(m_orderId) + L"&random=" + PercentEncode(m_random);
  zx::ShellOpen(address);
  return 0;
}

namespace {

// What one bundle element says, held until the products that refer to it by id are read.
struct BundleRecord {
  int32_t id = 0;
  int32_t customId = 0;
  int32_t orderBundleId = 0;
  std::wstring customView;
  bool hasResource = false;
  int32_t type = eResourceNone;
  std::wstring title, path;
};

int32_t IntAttr(CXmlNode n, const wchar_t* name) {
  // Starts at 0, so an attribute that GetAttrInt leaves unset reads as 0.
  int32_t v = 0;
  n.GetAttrInt(name, v);
  return v;
}

}  // namespace

// Works in two passes: the bundle elements become records first, then each created product looks
// up its record by bundle id. A file that cannot be loaded returns 0 with an empty list. A file
// without an order or cartitems element counts as success and also leaves the list empty.
int CHistoryOrder::ParseOrderFile() {
  if (m_customItems) {
    // The list object is reused, so a caller still holding it from GetBundles sees it emptied and
    // refilled.
    m_customItems->Clear();
  } else {
    m_customItems = new (std::nothrow) CObjectList();
    if (!m_customItems) return 0;
    // Takes the one reference that the destructor releases.
    m_customItems->AddRef();
  }
  CXmlDoc doc;
  if (!doc.LoadFile(m_orderFile.c_str())) return 0;
  CXmlNode order;
  if (!doc.GetRoot().FindChild(L"order", order)) return 1;

  CXmlNode ship, shipAddress;
  if (order.FindChild(L"shipaddresses", ship) && ship.FindChild(L"shipaddress", shipAddress))
    m_address = SerializeElement(shipAddress);

  std::vector<BundleRecord> records;
  CXmlNode bundles;
  if (order.FindChild(L"bundles", bundles)) {
    for (CXmlNode b = bundles.FirstChild(); b.IsValid(); b = b.NextSibling()) {
      // Skips the text nodes that libxml2 keeps for white space between elements, and elements of
      // other names.
      if (b.Get()->type != XML_ELEMENT_NODE || !b.IsName(L"bundle")) continue;
      BundleRecord r;
      r.id = IntAttr(b, L"id");
      r.customId = IntAttr(b, L"customid");
      r.orderBundleId = IntAttr(b, L"orderbundleid");
      CXmlNode child;
      if (b.FindChild(L"customview", child))
        ReadFirstElementXml(child, [&](const wchar_t* t) { r.customView = FittedText(t, 1024); });
      if (b.FindChild(L"resource", child)) {
        std::wstring type;
        child.GetAttr(L"type", type);
        child.GetAttr(L"title", r.title);
        child.GetAttr(L"path", r.path);
        r.type = ResourceTypeFromText(type);
        r.hasResource = true;
      }
      records.push_back(std::move(r));
    }
  }

  CXmlNode items;
  if (!order.FindChild(L"cartitems", items)) return 1;
  for (CXmlNode c = items.FirstChild(); c.IsValid(); c = c.NextSibling()) {
    if (c.Get()->type != XML_ELEMENT_NODE || !c.IsName(L"cartitem")) continue;
    CRef<CCustomItem> custom;
    custom.Attach(new CCustomItem());
    custom->AddRef();
    custom->SetCustomId(IntAttr(c, L"customid"));
    for (CXmlNode p = c.FirstChild(); p.IsValid(); p = p.NextSibling()) {
      if (p.Get()->type != XML_ELEMENT_NODE || !p.IsName(L"createdproduct")) continue;
      const int32_t bundleId = IntAttr(p, L"bundleid");
      std::wstring subtotal;
      p.GetAttr(L"subtotal", subtotal);
      const BundleRecord* record = nullptr;
      // The first record with a matching id wins when the file repeats one. For example, bundleid
      // 7 takes the first bundle element whose id is 7.
      for (const BundleRecord& r : records)
        if (r.id == bundleId) {
          record = &r;
          break;
        }
      // A product without its bundle fails the whole parse. Cart items finished before stay in the
      // list, while the custom item being built is dropped with its references.
      if (!record) return 0;
      CRef<COrderBundle> bundle;
      // Every created product gets a bundle object of its own, even when two products name the
      // same record.
      bundle.Attach(new COrderBundle());
      bundle->AddRef();
      bundle->SetCustomId(record->customId);
      bundle->SetCustomView(record->customView.c_str());
      bundle->SetOrderBundleId(record->orderBundleId);
      if (record->hasResource) bundle->SetResource(record->type, record->title.c_str(), record->path.c_str(), 0, 0);
      CRef<CCartItem> item;
      item.Attach(new CCartItem());
      item->AddRef();
      item->SetProductId(IntAttr(p, L"id"));
      item->SetCustomId(IntAttr(p, L"customid"));
      item->SetQuantity(IntAttr(p, L"copys"));
      item->SetBundle(bundle.Get());
      item->SetSubtotal(ParseAmount(subtotal));
      item->SetSettings(Settings());
      CXmlNode child;
      if (p.FindChild(L"custom", child)) ReadFirstElementXml(child, [&](const wchar_t* t) { item->SetCustom(t); });
      // A product's own custom view takes precedence; without that element it shows the one of its
      // bundle.
      if (p.FindChild(L"customview", child))
        ReadFirstElementXml(child, [&](const wchar_t* t) { item->SetCustomView(t); });
      else
        item->SetCustomView(record->customView.c_str());
      custom->AddCartItem(item.Get());
    }
    m_customItems->PushBack(static_cast<ICustomItem*>(custom.Get()));
  }
  return 1;
}

void CHistoryOrder::UpdateBundleStatus(int32_t id, const wchar_t* packageId, const wchar_t* packageComp,
                                       int32_t isShare, int32_t canShare, int32_t enOrder, int32_t haveSwf) {
  if (!m_customItems) return;
  // Stops at the first custom item that holds the bundle; an id found in none of them changes
  // nothing.
  for (uint32_t i = 0; i < m_customItems->GetCount(); ++i) {
    CCustomItem* custom = CCustomItem::From(m_customItems->Peek(i));
    IOrderBundle* found = nullptr;
    if (!custom || custom->FindBundleByOrderBundleId(id, &found) != 0 || !found) continue;
    if (COrderBundle* bundle = COrderBundle::From(found)) {
      bundle->SetOrderBundleId(id);
      bundle->SetPackageId(packageId);
      bundle->SetPackageComp(packageComp);
      bundle->SetIsShare(isShare);
      bundle->SetCanShare(canShare);
      bundle->SetEnOrder(enOrder);
      bundle->SetHaveSwf(haveSwf);
    }
    // FindBundleByOrderBundleId handed out a reference, which has to be given back whether or not
    // the cast above succeeded.
    found->Release();
    return;
  }
}

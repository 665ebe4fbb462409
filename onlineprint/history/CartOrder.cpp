// Recording the order a cart has just submitted: its order file and its
// entry in the new root's "orderstats.xml".
#include <libxml/tree.h>

#include <filesystem>
#include <unordered_map>

#include "cart/Cart.h"
#include "catalog/ProductCatalog.h"
#include "entities/CartItem.h"
#include "entities/CustomItem.h"
#include "entities/EntityXml.h"
#include "history/HistoryFiles.h"
#include "history/HistoryManager.h"
#include "history/HistoryOrder.h"
#include "manager/CorvelManager.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "settings/OPRSettings.h"

namespace {

// The order file: the bundles of the order and its selected items.
bool WriteOrderFile(CCart& cart, const std::wstring& file) {
  CXmlDocWriter writer;
  if (!writer.Create()) return false;
  CXmlNode order = writer.AddRoot(L"history").AddChild(L"order");
  order.AddChild(L"shipaddresses");
  CXmlNode cartitems = order.AddChild(L"cartitems");
  // Kept until the function returns, so that the bundles, their numbers and the items written
  // below all come from one state of the cart.
  const auto held = cart.LockItems();
  if (!cart.WriteBundles(order)) return false;
  // Numbered as the bundles element and the submission number them: by
  // resource path, so that every bundleid names a bundle of this file.
  std::unordered_map<CCartItem*, uint32_t> numbers;
  for (const CCart::BundleNumber& n : cart.NumberBundles()) numbers.emplace(n.item, n.number);
  CObjectList* items = cart.CustomItems();
  uint32_t position = 0;
  for (uint32_t i = 0; i < items->GetCount(); ++i) {
    CCustomItem* item = CCustomItem::From(items->Peek(i));
    if (!item || !cart.IsAccountItem(item)) continue;
    // Counted before the selection test, so ids can have gaps: with the second of three account
    // items unselected, the file holds 1 and 3.
    ++position;
    if (item->GetSelectFlag() == 0) continue;
    CXmlNode element = cartitems.AddChild(L"cartitem");
    element.SetAttrInt(L"id", position);
    element.SetAttr(L"customid", std::to_wstring(item->GetCustomId()).c_str());
    item->WriteCustomView(element.AddChild(L"customview"));
    CObjectList* cartItems = item->Items();
    for (uint32_t k = 0; k < cartItems->GetCount(); ++k) {
      CCartItem* cartItem = CCartItem::From(cartItems->Peek(k));
      if (!cartItem) continue;
      // An item without a written bundle cannot be uploaded.
      const auto number = numbers.find(cartItem);
      // A number of 0 means the same as none. One such item fails the whole order file, before
      // anything is saved.
      if (number == numbers.end() || number->second == 0) return false;
      CXmlNode product = element.AddChild(L"createdproduct");
      product.SetAttr(L"id", std::to_wstring(cartItem->GetProductId()).c_str());
      product.SetAttr(L"bundleid", std::to_wstring(number->second).c_str());
      product.SetAttr(L"copys", std::to_wstring(cartItem->GetQuantity()).c_str());
      product.SetAttr(L"customid", std::to_wstring(cartItem->GetCustomId()).c_str());
      product.SetAttr(L"subtotal", FormatAmount(cartItem->GetSubtotal()).c_str());
      unsigned length = 0;
      // Both getters have the same signature, so one loop runs them through a member pointer,
      // whose value also picks the element name.
      for (auto get : {&ICartItem::GetCustom, &ICartItem::GetCustomView}) {
        CXmlNode child = product.AddChild(get == &ICartItem::GetCustom ? L"custom" : L"customview");
        // The call with a null buffer asks for the size, terminator included. "<a/>" needs 5 and
        // is cut back to 4 after the copy; a size of 1 is an empty text and leaves the child
        // without content.
        length = 0;
        (cartItem->*get)(nullptr, &length);
        std::wstring text(length, L'\0');
        if (length > 1 && (cartItem->*get)(text.data(), &length) == 0) {
          text.resize(length - 1);
          WriteXmlText(child, text);
        }
      }
    }
  }
  return writer.Save(file.c_str()) == 1;
}

// The parsed root belongs to a document that is freed below, so a copy made for the parent's
// document is attached in its place. Empty text adds nothing.
void AppendDocumentRoot(CXmlNode parent, const std::string& text) {
  if (text.empty() || !parent.IsValid()) return;
  xmlDoc* doc = XmlParseString(text.c_str());
  if (!doc) return;
  if (xmlNode* root = xmlDocGetRootElement(doc))
    if (xmlNode* copy = xmlDocCopyNode(root, parent.Get()->doc, 1)) xmlAddChild(parent.Get(), copy);
  xmlFreeDoc(doc);
}

// 1 saved, 0 not saved, -1 the file could not be written.
int WriteStatsEntry(CCart& cart, const COPRSettings& settings, const std::wstring& root, CNamedMutex& mutex) {
  const CCart::OrderRecord r = cart.Record();
  // Gives the mutex back on every way out of the function, but only when the wait returned 0,
  // because a mutex that is not held must not be released. It stays held from loading the stats
  // file to saving it, so that entries added meanwhile by another holder are not lost.
  struct Held {
    CNamedMutex& m;
    bool held;
    ~Held() {
      if (held) m.Release();
    }
  } hold{mutex, mutex.Wait(zx::INFINITE) == 0};
  const std::wstring statsFile = OrderStatsFile(root);
  CXmlDoc loaded;
  CXmlDocWriter fresh;
  // A stats file that does not load or has no root gives way to a new document. The flag is needed
  // again at the end to save the right one of the two.
  const bool existing = loaded.LoadFile(statsFile.c_str()) && loaded.GetRoot().IsValid();
  CXmlNode stats = existing ? loaded.GetRoot() : (fresh.Create() ? fresh.AddRoot(L"orderstatus") : CXmlNode());
  CXmlNode entry = stats.AddChild(L"order");
  if (!entry.IsValid()) return -1;
  entry.SetAttr(L"version", L"2.0");
  entry.SetAttr(L"id", r.orderId.c_str());
  // FillOrder reads these texts back through StateFromName, so a spelling can only be changed on
  // both sides at once.
  entry.SetAttr(L"state", r.state == 2 ? L"submited" : r.state == 11 ? L"Wait trans id" : L"unknown");
  entry.SetAttr(L"total", FormatAmount(r.total).c_str());
  entry.SetAttr(L"tax", FormatAmount(r.tax).c_str());
  entry.SetAttr(L"subtotal", FormatAmount(r.subtotal).c_str());
  entry.SetAttr(L"shippingfee", FormatAmount(r.shippingFee).c_str());
  entry.SetAttr(L"couponamount", FormatAmount(r.coupon).c_str());
  entry.SetAttr(L"discountamount", FormatAmount(r.discount).c_str());
  entry.SetAttr(L"random", r.random.c_str());
  entry.SetAttr(L"time", r.orderTime.c_str());
  entry.SetAttr(L"transactionid", r.transactionId.c_str());
  CRef<IProductCatalog> catalog = cart.Catalog();
  IRetailerSetting* setting = nullptr;
  // Leaving with 0 drops the entry, which so far exists only in memory, and the file stays as it
  // was. AddOrder carries on after that, as it stops only at a negative result.
  if (!catalog || catalog->GetRetailerSetting(&setting) != 0 || !setting) return 0;
  wchar_t symbol[2] = {};
  setting->GetSymbol(symbol);
  wchar_t country[260] = {};
  unsigned cl = 260;
  setting->GetCountryCode(country, &cl);
  setting->Release();
  entry.SetAttr(L"retailercode", cart.RetailerCode().c_str());
  entry.SetAttr(L"reqcurrency", L"1");
  entry.SetAttr(L"symbol", symbol);
  entry.SetAttr(L"code", country);
  entry.SetAttr(L"language", settings.m_language.c_str());
  entry.SetAttr(L"pickup", std::to_wstring(r.pickup).c_str());
  entry.AddChild(L"account").SetText(cart.Account().c_str());
  entry.AddChild(L"uploadsite").SetText(cart.UploadSite().c_str());
  entry.AddChild(L"uploadurl").SetText(cart.UploadUrl().c_str());
  entry.AddChild(L"filesizesite").SetText(cart.FileSizeSite().c_str());
  entry.AddChild(L"filesizeurl").SetText(cart.FileSizeUrl().c_str());
  entry.AddChild(L"Port").SetText(std::to_wstring(cart.GetPort()).c_str());
  entry.AddChild(L"completesite").SetText(settings.GetSite(eUrlComplete).c_str());
  entry.AddChild(L"completeurl").SetText(settings.GetUrl(eUrlComplete).c_str());
  entry.AddChild(L"orderstatussite").SetText(settings.GetSite(eUrlOrderStatus).c_str());
  entry.AddChild(L"orderstatusurl").SetText(settings.GetUrl(eUrlOrderStatus).c_str());
  const std::pair<const wchar_t*, const std::wstring*> texts[] = {
      {L"paytype", &r.payType},   {L"PayName", &r.payName},   {L"shipmethod", &r.shipMethod},
      {L"ShippingMethodName", &r.shippingMethodName},          {L"UserName", &r.userName},
      {L"EmailAddress", &r.email}, {L"Nickname", &r.nickname}};
  for (const auto& [name, value] : texts) {
    // The child is added even for an empty value; FillOrder then finds it and sets an empty text.
    CXmlNode child = entry.AddChild(name);
    if (!value->empty()) child.SetText(value->c_str());
  }
  AppendDocumentRoot(entry, r.address);
  AppendDocumentRoot(entry, r.billingAddress);
  if (!cart.WriteBundles(entry)) return 0;
  const int saved = existing ? loaded.SaveFile(statsFile.c_str()) : fresh.Save(statsFile.c_str());
  return saved == 1 ? 1 : -1;
}

}  // namespace

// Returns 1 for a null cart or when noStart holds the uploader back, -1 when the order cannot be
// recorded, and otherwise the answer of StartUploader.
int32_t CHistoryManager::AddOrder(CCart* cart, int32_t noStart) {
  if (!cart) return 1;
  m_noStart = noStart;
  const std::wstring orderId = cart->Record().orderId;
  for (uint32_t i = 0; i < m_newList->GetCount(); ++i) {
    CHistoryOrder* order = CHistoryOrder::From(m_newList->Peek(i));
    // An order that is already listed is not recorded again; the upload is started and the cart is
    // told.
    if (order && zx::EqualsNoCase(order->OrderId(), orderId)) {
      const int32_t started = StartUploader();
      cart->NotifyOrderSaved();
      return started;
    }
  }
  // An order id names the order file; the root must be known.
  if (!m_settings || m_newRoot.empty() || !ValidOrderId(orderId)) return -1;
  // An error here is not tested, since a missing folder makes the write of the order file fail and
  // return -1.
  std::error_code ec;
  std::filesystem::create_directories(zx::ToPath(HistoryFolder(m_newRoot)), ec);
  // The order file comes before the stats entry because ReadRoot passes over an entry whose order
  // file is missing. Stopping between the two steps leaves a file that no entry names, and the
  // history does not show it.
  if (!WriteOrderFile(*cart, OrderFile(m_newRoot, orderId))) return -1;
  if (WriteStatsEntry(*cart, *m_settings, m_newRoot, m_historyMutex) < 0) return -1;
  Load();
  // With noStart the cart is not notified either.
  if (noStart) return 1;
  const int32_t started = StartUploader();
  cart->NotifyOrderSaved();
  return started;
}

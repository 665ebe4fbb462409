// The cart's documents: the order submission, the submission answer and the
// pending order, the cancellation and the two account requests.
#include <libxml/tree.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "cart/Cart.h"
#include "catalog/ProductCatalog.h"
#include "entities/CartItem.h"
#include "entities/CustomItem.h"
#include "entities/EntityXml.h"
#include "entities/OrderBundle.h"
#include "history/HistoryManager.h"
#include "manager/CorvelManager.h"
#include "onlineprint/Network.h"
#include "onlineprint/StringHelpers.h"
#include "platform/Text.h"
#include "request/RequestAgents.h"
#include "request/RequestEnvelope.h"
#include "settings/OPRSettings.h"

namespace {

// tm_year counts from 1900 and tm_mon from 0, hence the additions: 100 and 0 print as 2000-01.
std::wstring LocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  wchar_t text[64];
  std::swprintf(text, 64, L"%d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return text;
}

// Text that does not start with a number gives 0.0, and reading stops at the first character that
// does not fit, so "12.50 USD" gives 12.5. The decimal point follows the C locale.
double Number(const std::wstring& text) { return std::wcstod(text.c_str(), nullptr); }

// True means that the child exists, not that it has text: an empty element gives true and an empty
// `out`. Without the child, `out` keeps its value.
bool ChildText(CXmlNode parent, const wchar_t* name, std::wstring& out) {
  CXmlNode child;
  if (!parent.FindChild(name, child)) return false;
  out.clear();
  child.GetText(out);
  return true;
}

// The element as the root of a document of its own, formatted UTF-8 with
// its declaration.
std::string ElementDocument(CXmlNode element) {
  xmlDoc* doc = xmlNewDoc(BAD_CAST "1.0");
  if (!doc) return {};
  // The deep copy leaves the source tree as it was and belongs to the new document, so freeing
  // that document frees the copy too.
  xmlNode* copy = xmlDocCopyNode(element.Get(), doc, 1);
  std::string out;
  if (copy) {
    xmlDocSetRootElement(doc, copy);
    char* bytes = nullptr;
    int length = 0;
    if (XmlDumpDoc(doc, &bytes, &length, nullptr) && bytes) out.assign(bytes, static_cast<size_t>(length));
    XmlFreeMem(bytes);
  }
  xmlFreeDoc(doc);
  return out;
}

// A node can belong to only one tree, so a copy made for the parent's document is linked in. The
// caller keeps `node` and may free its document afterwards, as WriteOrderLine does.
void AppendCopy(CXmlNode parent, xmlNode* node) {
  if (!parent.IsValid() || !node) return;
  if (xmlNode* copy = xmlDocCopyNode(node, parent.Get()->doc, 1)) xmlAddChild(parent.Get(), copy);
}

// Writes one order line of `item` under the suborder.
void WriteOrderLine(CCartItem* item, CXmlNode suborder, int o, const std::wstring& category, size_t pathCount,
                    int run) {
  CXmlNode line = suborder.AddChild(L"orderline");
  line.SetAttr(L"productid", std::to_wstring(item->GetProductId()).c_str());
  // `o` is the one-based place of a bundle path met before, or 0 for an item that repeats none.
  // The first item of the first path gets bundleid 1 from the path count; a later item with that
  // path arrives with o = 1 and gets bundleid 1 as well.
  if (o > 0) {
    line.SetAttr(L"bundleid", std::to_wstring(o).c_str());
    line.SetAttr(L"imagesequence", std::to_wstring(run + 1).c_str());
  } else {
    line.SetAttr(L"bundleid", std::to_wstring(pathCount).c_str());
    line.SetAttr(L"imagesequence", zx::EqualsNoCase(category, L"Prints") ? L"1" : L"0");
  }
  line.AddChild(L"quantity").SetText(std::to_wstring(static_cast<uint32_t>(item->GetQuantity())).c_str());
  int32_t position = 0;
  item->GetPosition(&position);
  CXmlNode pos = line.AddChild(L"position");
  // Other values leave the position element empty.
  if (position == 1) pos.SetText(L"crop");
  if (position == 2) pos.SetText(L"fitin");
  // The first call only asks for the length, which includes the terminator. A length of 1 is
  // therefore an empty text, and 5 means four characters, which is what the resize keeps.
  unsigned length = 0;
  item->GetCustom(nullptr, &length);
  std::wstring custom(length, L'\0');
  if (length > 1 && item->GetCustom(custom.data(), &length) == 0) {
    custom.resize(length - 1);
    xmlDoc* doc = XmlParseString(zx::WideToUtf8(custom).c_str());
    // Custom text that does not parse as XML is left out, and the order line is written without
    // it.
    if (doc) {
      AppendCopy(line, xmlDocGetRootElement(doc));
      xmlFreeDoc(doc);
    }
  }
}

}  // namespace

// ---- The submission ----

int CCart::BuildSubmitOrder(char** bytes, int* length) {
  // Returns 1 with a buffer the caller must free through XmlFreeMem, otherwise 0. m_itemsLock is
  // held to the end so that bundles and suborders describe the same items; the writers below take
  // it again on this thread, so it has to be recursive. m_lock is taken inside it, and code that
  // needs both must keep that order.
  if (!bytes || !length || !m_settings) return 0;
  std::lock_guard items(m_itemsLock);
  CXmlNode clientInfo = m_settings->GetClientInfo();
  if (!clientInfo.IsValid()) return 0;
  xmlDoc* doc = XmlNewDoc();
  if (!doc) return 0;
  CXmlNode root(XmlNewRoot(doc, L"request"));
  CXmlNode submit = root.AddChild(L"submitorder");
  std::wstring random;
  {
    std::lock_guard hold(m_lock);
    random = m_record.random;
  }
  submit.SetAttr(L"version", L"2.0");
  submit.SetAttr(L"language", m_settings->m_language.c_str());
  submit.SetAttr(L"UID", random.c_str());
  // The settings keep their client info unchanged; the client time is added to this document's
  // copy only.
  xmlNode* info = xmlDocCopyNode(clientInfo.Get(), doc, 1);
  if (info) {
    xmlAddChild(submit.Get(), info);
    const std::wstring time = LocalTime();
    CXmlNode(info).AddChild(L"clienttime").SetText(time.c_str());
    std::lock_guard hold(m_lock);
    m_record.orderTime = time;
  }
  // WriteSubOrders returns 1 even without a catalog, so this test is what stops an order that has
  // no suborders.
  if (!Catalog()) {
    XmlFreeDoc(doc);
    return 0;
  }
  submit.AddChild(L"account").SetText(m_orderAccount.c_str());
  submit.AddChild(L"retailercode").SetText(m_retailerCode.c_str());
  std::wstring uiStyle;
  {
    std::lock_guard hold(m_lock);
    uiStyle = m_uiStyle;
  }
  if (!uiStyle.empty()) submit.AddChild(L"uistyle").SetText(uiStyle.c_str());
  WriteBundles(submit);
  WriteSubOrders(submit);
  const int ok = XmlDumpDoc(doc, bytes, length, nullptr);
  XmlFreeDoc(doc);
  return ok && *bytes ? 1 : 0;
}

// On a successful build `length` receives the size without the terminator, even when the result is
// 1. A document of 500 bytes needs a buffer of at least 501, so a caller can ask with a null
// buffer first and then allocate one byte more than reported.
int32_t CCart::GetSubmitOrder(char* buffer, unsigned* length) {
  if (!length) return 1;
  char* bytes = nullptr;
  int size = 0;
  if (!BuildSubmitOrder(&bytes, &size)) return 1;
  int32_t result = 1;
  if (buffer && *length > static_cast<unsigned>(size)) {
    std::memcpy(buffer, bytes, static_cast<size_t>(size) + 1);
    result = 0;
  }
  *length = static_cast<unsigned>(size);
  XmlFreeMem(bytes);
  return result;
}

// Gives each cart item of the selected items a bundle number and marks the one that introduces it.
// Items with bundle paths A, B, A yield 1 first, 2 first, and 1 again not first. An item without a
// COrderBundle of its own gets 0 and uses up no number.
std::vector<CCart::BundleNumber> CCart::NumberBundles() {
  std::lock_guard items(m_itemsLock);
  std::vector<BundleNumber> out;
  std::vector<std::wstring> paths;
  std::vector<uint32_t> numbers;  // the number of paths[i]
  uint32_t counter = 1;
  for (CCustomItem* item : SelectedItems()) {
    CObjectList* cartItems = item->Items();
    for (uint32_t k = 0; k < cartItems->GetCount(); ++k) {
      CCartItem* cartItem = CCartItem::From(cartItems->Peek(k));
      if (!cartItem) continue;
      const size_t known = paths.size();
      if (const int o = cartItem->FindBundlePath(paths); o != 0) {
        out.push_back({cartItem, numbers[static_cast<size_t>(o) - 1], false});
        continue;
      }
      // The reference is needed only for the type test, so it is given back at once.
      IOrderBundle* bundle = nullptr;
      cartItem->GetBundle(&bundle);
      const bool ours = bundle && COrderBundle::From(bundle);
      if (bundle) bundle->Release();
      const uint32_t number = ours ? counter++ : 0;
      // `numbers` must stay parallel to `paths`, because a repeated path looks its number up at o
      // - 1. That is why a 0 is stored too, but only when FindBundlePath has added a path.
      if (paths.size() > known) numbers.push_back(number);
      out.push_back({cartItem, number, ours});
    }
  }
  return out;
}

// NumberBundles gives up its lock on return and its entries hold plain item pointers, so the
// caller has to hold m_itemsLock, as BuildSubmitOrder does.
int CCart::WriteBundles(CXmlNode node) {
  if (!node.IsValid()) return 0;
  CXmlNode bundles = node.AddChild(L"bundles");
  for (const BundleNumber& n : NumberBundles()) {
    // A bundle shared by several items is written once, by the item that introduced it.
    if (!n.first) continue;
    IOrderBundle* bundle = nullptr;
    n.item->GetBundle(&bundle);
    if (!bundle) continue;
    if (COrderBundle* ours = COrderBundle::From(bundle)) ours->WriteSubmitXml(bundles, n.number);
    bundle->Release();
  }
  return 1;
}

int CCart::CountVendorItems(int32_t vendorId) {
  std::lock_guard items(m_itemsLock);
  // An empty m_account selects the other list; the two are never counted together.
  CObjectList* list = m_account.empty() ? m_otherItems : m_accountItems;
  int count = 0;
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    CCustomItem* item = CCustomItem::From(list->Peek(i));
    if (!item) continue;
    CObjectList* cartItems = item->Items();
    for (uint32_t k = 0; k < cartItems->GetCount(); ++k) {
      CCartItem* cartItem = CCartItem::From(cartItems->Peek(k));
      IVendor* vendor = nullptr;
      // GetVendor reports success with a nonzero value, unlike getters such as GetBundle, where 0
      // is success.
      if (!cartItem || !cartItem->GetVendor(&vendor) || !vendor) continue;
      if (vendor->GetID() == vendorId) ++count;
      vendor->Release();
    }
  }
  return count;
}

int CCart::WriteSubOrders(CXmlNode node) {
  CRef<IProductCatalog> catalog = Catalog();
  if (!catalog) return 1;
  IObjectList* vendors = nullptr;
  if (catalog->GetVendors(&vendors) != 0 || !vendors) return 1;
  uint32_t number = 1;
  for (uint32_t i = 0; i < vendors->GetCount(); ++i) {
    CRef<IVendor> vendor = ElementAs<IVendor>(vendors, i, IID_IVendor);
    if (!vendor) continue;
    const int32_t id = vendor->GetID();
    wchar_t name[260] = {};
    unsigned length = 260;
    vendor->GetName(name, &length);
    // Vendors without items are skipped before `number` moves on, so the suborder ids have no
    // gaps: if the second of three vendors has none, the others get 1 and 2.
    if (CountVendorItems(id) <= 0) continue;
    CXmlNode suborder = node.AddChild(L"suborder");
    suborder.SetAttrInt(L"id", number++);
    CXmlNode v = suborder.AddChild(L"vendor");
    v.SetAttr(L"id", std::to_wstring(id).c_str());
    v.SetAttr(L"name", name);
    WriteOrderLines(suborder, id);
  }
  vendors->Release();
  return 1;
}

int CCart::WriteOrderLines(CXmlNode suborder, int32_t vendorId) {
  std::lock_guard items(m_itemsLock);
  std::vector<std::wstring> paths;
  int last = 0;
  int start = 0;
  const std::vector<CCustomItem*> selected = SelectedItems();
  // Walks m_items rather than the selection because the index `i` feeds the image sequence;
  // unselected items still take up a position.
  for (uint32_t i = 0; i < m_items->GetCount(); ++i) {
    CCustomItem* item = CCustomItem::From(m_items->Peek(i));
    if (!item || std::find(selected.begin(), selected.end(), item) == selected.end()) continue;
    CObjectList* cartItems = item->Items();
    for (uint32_t k = 0; k < cartItems->GetCount(); ++k) {
      CCartItem* cartItem = CCartItem::From(cartItems->Peek(k));
      IVendor* vendor = nullptr;
      if (!cartItem || !cartItem->GetVendor(&vendor) || !vendor) continue;
      const bool mine = vendor->GetID() == vendorId;
      vendor->Release();
      if (!mine) continue;
      const int o = cartItem->FindBundlePath(paths);
      // A repeated path that differs from the last repeated one starts a new run here. With one
      // path on items 0, 1 and 2, item 0 has o = 0, item 1 sets start to 1 and gets run 1, and
      // item 2 gets run 2. WriteOrderLine adds one, so the last two carry sequences 2 and 3.
      if (o != 0 && o != last) {
        last = o;
        start = static_cast<int>(i);
      }
      wchar_t category[260] = {};
      unsigned length = 260;
      // Without a category the text is emptied, so an item that repeats no path gets image
      // sequence 0 rather than the 1 of Prints.
      if (GetProductCategoryText(cartItem->GetProductId(), category, &length) != 0) category[0] = 0;
      WriteOrderLine(cartItem, suborder, o, category, paths.size(), static_cast<int>(i) - start + 1);
    }
  }
  return 1;
}

// Finds the category by searching the products of each one and returns the status of GetCode for
// the first match, or 1 when no product matches.
int CCart::GetProductCategoryText(int32_t productId, wchar_t* buffer, unsigned* length) {
  CRef<IProductCatalog> catalog = Catalog();
  IObjectList* categories = nullptr;
  if (!catalog || catalog->GetCategories(&categories) != 0 || !categories) return 1;
  CRef<IObjectList> holdCategories;
  holdCategories.Attach(categories);
  for (uint32_t i = 0; i < categories->GetCount(); ++i) {
    CRef<IProductCategory> category = ElementAs<IProductCategory>(categories, i, IID_IProductCategory);
    IObjectList* products = nullptr;
    if (!category || category->GetProducts(&products) != 0 || !products) continue;
    CRef<IObjectList> holdProducts;
    holdProducts.Attach(products);
    for (uint32_t k = 0; k < products->GetCount(); ++k) {
      CRef<IProduct> product = ElementAs<IProduct>(products, k, IID_IProduct);
      if (!product) continue;
      IProductPrice* color = nullptr;
      bool match = product->GetID() == productId;
      // The id may also be that of a product's cover color. Only its existence matters, so the
      // price object is released straight away.
      if (!match && product->GetCoverColorByID(productId, &color) == 0 && color) {
        color->Release();
        match = true;
      }
      if (match) return category->GetCode(buffer, length);
    }
  }
  return 1;
}

// Visits the whole cart, not just the selection, and sets every bundle with this id. The result is
// 1 even when none matched.
int CCart::SetOrderBundleIds(int32_t id, int32_t orderBundleId) {
  std::lock_guard items(m_itemsLock);
  for (uint32_t i = 0; i < m_items->GetCount(); ++i) {
    CCustomItem* item = CCustomItem::From(m_items->Peek(i));
    if (!item) continue;
    CObjectList* cartItems = item->Items();
    for (uint32_t k = 0; k < cartItems->GetCount(); ++k) {
      CCartItem* cartItem = CCartItem::From(cartItems->Peek(k));
      IOrderBundle* bundle = nullptr;
      if (!cartItem || cartItem->GetBundle(&bundle) != 0 || !bundle) continue;
      if (bundle->GetId() == id) bundle->SetOrderBundleId(orderBundleId);
      bundle->Release();
    }
  }
  return 1;
}

// ---- The answers ----

void CCart::ReadRecordParts(CXmlNode root) {
  // Takes no lock itself; both callers hold m_lock. An element missing from the answer leaves its
  // field alone, which is how the addresses that RunCheckOut carried over survive.
  CXmlNode node;
  if (root.FindChild(L"address", node)) m_record.address = ElementDocument(node);
  if (root.FindChild(L"billingaddress", node)) m_record.billingAddress = ElementDocument(node);
  if (root.FindChild(L"UserAccount", node)) {
    std::wstring text;
    if (ChildText(node, L"UserName", text)) m_record.userName = m_record.nickname = text;
    if (ChildText(node, L"EmailAddress", text)) m_record.email = text;
  }
}

namespace {

// An entry with id 2 and orderbundleid 90 sets 90 on every bundle in the cart whose id is 2.
void ApplyBundleIds(CCart& cart, CXmlNode root) {
  CXmlNode bundles;
  if (!root.FindChild(L"bundles", bundles)) return;
  for (CXmlNode b = bundles.FirstChild(); b.IsValid(); b = b.NextSibling()) {
    if (!b.IsName(L"bundle")) continue;
    int32_t id = 0, orderBundleId = 0;
    b.GetAttrInt(L"id", id);
    b.GetAttrInt(L"orderbundleid", orderBundleId);
    cart.SetOrderBundleIds(id, orderBundleId);
  }
}

}  // namespace

// Returns 0 when the order is taken over, 2 when no transaction id is known, and 1 for an
// unreadable answer or another missing required field. Fields are stored as they are read, so an
// early return keeps those before it but skips the host event, the history and the removal of
// items.
int32_t CCart::SetSubmitAnswer(const char* answer) {
  CXmlDoc doc;
  if (!answer || !doc.LoadMemory(answer, static_cast<uint32_t>(std::strlen(answer))) || !doc.GetRoot().IsValid())
    return 1;
  CXmlNode root = doc.GetRoot();
  std::wstring orderId;
  CartCallback callback = nullptr;
  intptr_t userData = 0;
  {
    std::lock_guard hold(m_lock);
    OrderRecord& r = m_record;
    std::wstring text;
    if (!ChildText(root, L"randomnum", text)) return 1;
    r.random = text;
    if (!ChildText(root, L"orderid", text)) return 1;
    r.orderId = text;
    // A transaction id already in the record wins, and the answer then need not carry one.
    if (r.transactionId.empty()) {
      if (!ChildText(root, L"transactionid", text)) return 2;
      r.transactionId = text;
    }
    if (!ChildText(root, L"orderdatetime", text)) return 1;
    r.orderTime = text;
    if (!ChildText(root, L"total", text)) return 1;
    r.total = Number(text);
    // The amounts from here on are optional; a missing one leaves the record's value unchanged.
    if (ChildText(root, L"tax", text)) r.tax = Number(text);
    if (ChildText(root, L"shippingfee", text)) r.shippingFee = Number(text);
    if (ChildText(root, L"subtotal", text)) r.subtotal = Number(text);
    if (ChildText(root, L"couponamount", text)) r.coupon = Number(text);
    if (ChildText(root, L"discountamount", text)) r.discount = Number(text);
    CXmlNode address;
    if (root.FindChild(L"address", address)) {
      if (ChildText(address, L"pickup", text)) r.pickup = text == L"Y" ? 1 : 0;
    }
    ReadRecordParts(root);
    // An empty transactionid element passes the test above and ends in state 11, the state
    // RecordPendingOrder uses; with any text in it the state is 2.
    r.state = r.transactionId.empty() ? 11 : 2;
    if (ChildText(root, L"shipmethod", text)) r.shipMethod = text;
    if (ChildText(root, L"ShippingMethodName", text)) r.shippingMethodName = text;
    if (ChildText(root, L"paytype", text)) r.payType = text;
    if (ChildText(root, L"PayName", text)) r.payName = text;
    // Copied out so that the host can be called without the lock.
    orderId = r.orderId;
    callback = m_callback;
    userData = m_userData;
  }
  // Must stay outside m_lock: it takes m_itemsLock, and BuildSubmitOrder takes the two in the
  // opposite order, so nesting them here could deadlock.
  ApplyBundleIds(*this, root);
  // The pointer refers to a local string and is valid only during the callback; a host that needs
  // the id longer has to copy it.
  if (callback) callback(1298, reinterpret_cast<intptr_t>(orderId.c_str()), userData);
  IHistoryManager* history = nullptr;
  if (m_manager && m_manager->GetHistoryManager(&history) == 0 && history) {
    if (CHistoryManager* ours = CHistoryManager::From(history)) {
      // AddOrder is given the cart itself, so it has to run before RemoveOrderedItems takes the
      // ordered items out.
      ours->AddOrder(this, 0);
      ours->RefreshAllStatus();
    }
    history->Release();
  }
  RemoveOrderedItems();
  return 0;
}

// Copies by the stored length, so the reply need not end in a zero. No reply gives an empty
// string, which the callers test for.
std::string CCart::AnswerText() {
  std::lock_guard hold(m_lock);
  if (!m_answer || m_answerLength <= 0) return {};
  return std::string(m_answer, static_cast<size_t>(m_answerLength));
}

// Files the order from the plug-in's reply as pending, with the local time as its order time. The
// result is always 1, whether or not the history took it.
int CCart::RecordPendingOrder(int32_t code) {
  const std::string answer = AnswerText();
  CXmlDoc doc;
  CXmlNode root;
  if (!answer.empty() && doc.LoadMemory(answer.data(), static_cast<uint32_t>(answer.size()))) root = doc.GetRoot();
  {
    std::lock_guard hold(m_lock);
    OrderRecord& r = m_record;
    std::wstring text;
    // Unlike SetSubmitAnswer, a missing field is blanked rather than kept, so the ids and total of
    // an earlier order cannot end up in this one.
    r.random = ChildText(root, L"randomnum", text) ? text : L"";
    r.orderId = ChildText(root, L"orderid", text) ? text : L"";
    r.transactionId = ChildText(root, L"transactionid", text) ? text : L"";
    r.total = ChildText(root, L"total", text) ? Number(text) : 0.0;
    if (root.IsValid()) ReadRecordParts(root);
    r.state = 11;
    r.orderTime = LocalTime();
  }
  if (root.IsValid()) ApplyBundleIds(*this, root);
  IHistoryManager* history = nullptr;
  if (m_manager && m_manager->GetHistoryManager(&history) == 0 && history) {
    if (CHistoryManager* ours = CHistoryManager::From(history)) ours->AddOrder(this, 0);
    history->Release();
  }
  // Only after AddOrder, which was handed the cart.
  if (code == -7) Clear();
  return 1;
}

// The buffer comes from malloc and must go back through std::free, not XmlFreeMem as with
// BuildSubmitOrder. `length` leaves out the terminator: a body of 300 bytes allocates 301 and
// reports 300.
int CCart::BuildCancelOrder(char** bytes, int* length) {
  if (!m_settings || !bytes || !length) return 0;
  CRequestBuilder request(*m_settings, L"cancelorder");
  if (!request.IsValid()) return 0;
  OrderRecord r = Record();
  request.Operation().AddChild(L"orderid").SetText(r.orderId.c_str());
  // The print service takes the random number under this name.
  request.Operation().AddChild(L"transactionid").SetText(r.random.c_str());
  std::string body;
  if (!request.Serialize(body)) return 0;
  *bytes = static_cast<char*>(std::malloc(body.size() + 1));
  if (!*bytes) return 0;
  std::memcpy(*bytes, body.c_str(), body.size() + 1);
  *length = static_cast<int>(body.size());
  return 1;
}

namespace {
// Drops the outcome of the cancel request, so a 0 from SendCancelOrder means only that the request
// was handed over.
void IgnoreResult(int32_t, char*, uint32_t, void*) {}
}  // namespace

// Returns 0 once the request is handed over, 1 when it cannot be built or has no address, and -1
// without a network.
int CCart::SendCancelOrder() {
  const std::string answer = AnswerText();
  CXmlDoc doc;
  if (!answer.empty() && doc.LoadMemory(answer.data(), static_cast<uint32_t>(answer.size()))) {
    std::lock_guard hold(m_lock);
    std::wstring text;
    // An id in the reply replaces the record's, and one it lacks stays; BuildCancelOrder then
    // reads both from the record.
    if (ChildText(doc.GetRoot(), L"orderid", text)) m_record.orderId = text;
    if (ChildText(doc.GetRoot(), L"randomnum", text)) m_record.random = text;
  }
  char* bytes = nullptr;
  int length = 0;
  if (!BuildCancelOrder(&bytes, &length)) return 1;
  if (!IsNetConnected()) {
    std::free(bytes);
    return -1;
  }
  // The cancel address has no default: without one from the settings or the
  // hosts answer the request cannot be sent, which is a failure.
  if (m_settings->GetSite(eUrlDelete).empty() || m_settings->GetUrl(eUrlDelete).empty()) {
    std::free(bytes);
    return 1;
  }
  GeneralAgent().StartServerContact(bytes, static_cast<uint32_t>(length), nullptr, nullptr, nullptr, &IgnoreResult,
                                    nullptr, m_settings->GetSite(eUrlDelete).c_str(), m_settings->GetUrl(eUrlDelete).c_str(), nullptr,
                                    1, nullptr, ZENHttpClient::eHttpCallPost);
  std::free(bytes);
  return 0;
}

// Returns a copy made under the lock, so the caller sees fields that belong together and can read
// them without holding it.
CCart::OrderRecord CCart::Record() const {
  std::lock_guard hold(m_lock);
  return m_record;
}

int32_t CCart::GetOrderId(wchar_t* buffer, unsigned* length) {
  const std::wstring id = Record().orderId;
  return CopyStringOut(id.c_str(), buffer, length);
}

// ---- First vendor ----

CRef<IVendor> CCart::FirstVendor() {
  // Looks only at the first cart item of the first item, and that vendor then decides the upload
  // addresses and port for the whole cart. The reference is empty when there is none.
  CRef<IVendor> ref;
  CCustomItem* item = CCustomItem::From(m_items->Peek(0));
  if (!item) return ref;
  CCartItem* cartItem = CCartItem::From(item->Items()->Peek(0));
  IVendor* vendor = nullptr;
  if (cartItem && cartItem->GetVendor(&vendor) && vendor) ref.Attach(vendor);
  return ref;
}

namespace {
// The vendor's own text wins when it is a CVendor and the text is not empty; otherwise the value
// from the settings is used.
template <class Get>
std::wstring VendorText(CRef<IVendor> vendor, Get get, const std::wstring& fallback) {
  if (CVendor* ours = vendor ? CVendor::From(vendor.Get()) : nullptr) {
    const std::wstring text = get(*ours);
    if (!text.empty()) return text;
  }
  return fallback;
}
}  // namespace

// Site and URL fall back separately, so a vendor that sets only its site is combined with the URL
// from the settings.
std::wstring CCart::UploadSite() {
  return VendorText(FirstVendor(), [](CVendor& v) { return v.m_uploadSite; }, m_settings->GetSite(eUrlUpload));
}
std::wstring CCart::UploadUrl() {
  return VendorText(FirstVendor(), [](CVendor& v) { return v.m_uploadUrl; }, m_settings->GetUrl(eUrlUpload));
}
std::wstring CCart::FileSizeSite() {
  return VendorText(FirstVendor(), [](CVendor& v) { return v.m_fileSizeSite; }, m_settings->GetSite(eUrlFileSize));
}
std::wstring CCart::FileSizeUrl() {
  return VendorText(FirstVendor(), [](CVendor& v) { return v.m_fileSizeUrl; }, m_settings->GetUrl(eUrlFileSize));
}
int32_t CCart::GetPort() {
  CRef<IVendor> vendor = FirstVendor();
  CVendor* ours = vendor ? CVendor::From(vendor.Get()) : nullptr;
  // A vendor port of 0 counts as not set. The fallback is the fixed 443, not the port in the
  // settings.
  return ours && ours->m_port != 0 ? ours->m_port : 443;
}

// ---- Account requests ----

bool CCart::PostAccountRequest(const wchar_t* account, const wchar_t* id, CExchange& out) {
  // Both account requests share this body, and the id element is written even when it stays empty.
  // True means only that the request was posted; how it went is in `out`.
  xmlDoc* doc = XmlNewDoc();
  if (!doc) return false;
  CXmlNode root(XmlNewRoot(doc, L"request"));
  root.AddChild(L"account").SetText(account);
  CXmlNode idNode = root.AddChild(L"id");
  if (id) idNode.SetText(id);
  char* bytes = nullptr;
  int length = 0;
  const int ok = XmlDumpDoc(doc, &bytes, &length, nullptr);
  XmlFreeDoc(doc);
  if (!ok || !bytes) return false;
  PostAndRead(GeneralAgent(), *m_settings, eUrlAccountInfo, std::string(bytes, static_cast<size_t>(length)), out);
  XmlFreeMem(bytes);
  return true;
}

// Returns 0 once the request was posted, even when the answer is unusable. In that case only the
// account name has been written, so the caller should preset the discount and hasProducts.
int32_t CCart::RequestAccountInfo(const wchar_t* account, AccountInfo* out) {
  if (!account || !out || !m_settings) return 1;
  std::wcsncpy(out->account, account, 259);
  // wcsncpy adds no terminator when the name has 259 characters or more, so the last place is set
  // by hand.
  out->account[259] = 0;
  m_pendingAccount = out;
  CExchange exchange;
  if (!PostAccountRequest(account, nullptr, exchange)) return 1;
  AccountInfo* record = m_pendingAccount;
  m_pendingAccount = nullptr;  // the caller's record is not kept past the call
  if (!record || exchange.outcome != EAnswer::Answer) return 0;
  CXmlNode answer = exchange.doc.GetRoot();
  if (!answer.IsName(L"request")) return 0;
  std::wstring name;
  ChildText(answer, L"account", name);
  CXmlNode service;
  if (answer.FindChild(L"service", service)) {
    // The name from the answer replaces the one asked for, and becomes empty if the answer names
    // no account.
    std::wcsncpy(record->account, name.c_str(), 259);
    record->account[259] = 0;
    std::wstring discount;
    record->discount = service.GetAttr(L"discount", discount) ? Number(discount) : 0.0;
    record->hasProducts = 0;
    for (CXmlNode p = service.FirstChild(); p.IsValid(); p = p.NextSibling()) {
      int32_t num = 0;
      // One product with a nonzero number settles the flag, so the search stops there.
      if (p.IsName(L"productid") && p.GetAttrInt(L"num", num) && num != 0) {
        record->hasProducts = 1;
        break;
      }
    }
  }
  return 0;
}

int32_t CCart::RequestProductCount(const wchar_t* account, const int32_t* productId, ProductCount* out) {
  if (!account || !productId || !out || !m_settings) return 1;
  out->productId = *productId;
  m_pendingCount = out;
  CExchange exchange;
  if (!PostAccountRequest(account, std::to_wstring(*productId).c_str(), exchange)) return 1;
  ProductCount* record = m_pendingCount;
  m_pendingCount = nullptr;
  if (!record) return 0;
  // Zeroed before the answer is examined, so a failed or foreign answer reads as no products. When
  // the request could not even be built, the count is left untouched.
  record->count = 0;
  if (exchange.outcome != EAnswer::Answer) return 0;
  CXmlNode answer = exchange.doc.GetRoot();
  if (!answer.IsName(L"request")) return 0;
  for (CXmlNode s = answer.FirstChild(); s.IsValid(); s = s.NextSibling()) {
    if (!s.IsName(L"service")) continue;
    for (CXmlNode p = s.FirstChild(); p.IsValid(); p = p.NextSibling()) {
      int32_t id = 0, num = 0;
      if (!p.IsName(L"productid") || !p.GetTextInt(id) || id != record->productId) continue;
      p.GetAttrInt(L"num", num);
      // Entries add up across all services: the same product with num 2 in one and 3 in another
      // gives 5. The product id is the element's text here, and num is its attribute.
      record->count += num;
    }
  }
  return 0;
}

/*
 * Keeps the shopping cart's items in memory and stores them as XML in the user folder. One list
 * holds the usable items and two more sort those same items by whether they belong to the current
 * account; a separate list holds items whose products the catalogue lacks. The settings must be
 * set before OnCreated, which seeds the store list and loads the files: an index names the stores,
 * and each store has a cart file of its own. Saving walks the same structure the other way, and
 * Shutdown saves before it empties the lists. Walks over the lists run under the recursive items
 * lock, because they call other methods that take it too.
 */
#include "cart/Cart.h"

#include <cstdlib>
#include <filesystem>
#include <new>

#include "catalog/ProductCatalog.h"
#include "entities/CartItem.h"
#include "entities/CustomItem.h"
#include "entities/OrderBundle.h"
#include "manager/CorvelManager.h"
#include "onlineprint/StringHelpers.h"
#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "platform/Text.h"
#include "settings/OPRSettings.h"

namespace {

// The interface comes back with a reference that the caller must release; null means no element or
// no such interface. The iid must be the one of T, since the result is written through a cast
// pointer.
template <class T>
T* As(IBaseUnknown* element, const GUID& iid) {
  T* out = nullptr;
  if (!element || element->QueryInterface(&iid, reinterpret_cast<void**>(&out)) != 0) return nullptr;
  return out;
}

// Takes the getter as a member pointer, so one buffer routine can serve several string properties.
// A getter that fails reads as an empty string, which callers cannot tell from a value that is
// empty.
std::wstring Read260(ICustomItem* item, int32_t (ICustomItem::*get)(wchar_t*, unsigned*)) {
  wchar_t text[260] = {};
  unsigned length = 260;
  return (item->*get)(text, &length) == 0 ? std::wstring(text) : std::wstring();
}

}  // namespace

CCart::CCart(CCorvelManager* manager, const wchar_t* retailerCode)
    : m_items(new CObjectList()),
      m_unavailable(new CObjectList()),
      m_accountItems(new CObjectList()),
      m_otherItems(new CObjectList()),
      m_manager(manager) {
  // The cart's own reference on each list, given back in the destructor. A list handed out by a
  // getter carries a further reference.
  for (CObjectList* list : {m_items, m_unavailable, m_accountItems, m_otherItems}) list->AddRef();
  if (retailerCode && *retailerCode) m_retailerCode = retailerCode;
}

CCart::~CCart() {
  if (m_checkout) {
    m_checkout->Release();
    m_checkout = nullptr;
  }
  std::free(m_answer);
  // Items can outlive the cart in the host's hands, so their pointer back to it is cut before the
  // lists go. The two account lists need no walk, as they repeat items of m_items.
  for (CObjectList* list : {m_items, m_unavailable}) {
    for (uint32_t i = 0; i < list->GetCount(); ++i)
      if (CCustomItem* item = CCustomItem::From(list->Peek(i))) item->ForgetCart(this);
  }
  for (CObjectList* list : {m_items, m_unavailable, m_accountItems, m_otherItems}) list->Release();
}

CRef<IProductCatalog> CCart::Catalog() {
  CRef<IProductCatalog> ref;
  IProductCatalog* catalog = nullptr;
  // Attach takes over the reference that GetProductCatalog gave, so the catalogue is released when
  // the returned CRef goes.
  if (m_manager && m_manager->GetProductCatalog(&catalog) == 0) ref.Attach(catalog);
  return ref;
}

// Compares the accounts exactly, case included. While no account is set, an item without an
// account matches too, and so does one whose account cannot be read; Group excludes that case
// itself.
int CCart::IsAccountItem(ICustomItem* item) {
  std::lock_guard items(m_itemsLock);
  if (!item) return 0;
  return Read260(item, &ICustomItem::GetAccount) == m_account ? 1 : 0;
}

// Without a current account every item goes to the other list. The test for an empty account
// matters, because items with no account would otherwise match it. The caller holds the items
// lock.
void CCart::Group(ICustomItem* item) {
  if (!m_account.empty() && IsAccountItem(item))
    m_accountItems->PushBack(item);
  else
    m_otherItems->PushBack(item);
}

// Rebuilds both account lists from m_items, keeping its order. It is needed whenever the current
// account changes, because Group decides only once, at the time an item is put in.
void CCart::Regroup() {
  m_accountItems->Clear();
  m_otherItems->Clear();
  for (uint32_t i = 0; i < m_items->GetCount(); ++i)
    if (auto* item = As<ICustomItem>(m_items->Peek(i), IID_ICustomItem)) {
      Group(item);
      item->Release();
    }
}

int32_t CCart::AddCustomItem(ICustomItem* item) {
  if (!item) return 1;
  std::lock_guard items(m_itemsLock);
  m_items->PushBack(item);
  CCustomItem* ours = CCustomItem::From(item);
  if (ours) {
    ours->SetCart(this);
    wchar_t store[260] = {};
    unsigned length = 260;
    // An item that already names a store keeps it; only one without a store gets the cart's
    // retailer code. LoadCartFile relies on this when it adds items of other stores.
    if (ours->GetStore(store, &length) != 0 || !*store) ours->SetStore(m_retailerCode.c_str());
  }
  Group(item);
  return 0;
}

int32_t CCart::GetCustomItems(IObjectList** out) {
  if (!out) return 1;
  m_items->AddRef();
  *out = m_items;
  return 0;
}

// A null or empty account asks for the items outside the current account. Any account other than
// the current one fails with 1 and leaves *out untouched. The list is the live one, not a copy, so
// a later Regroup changes what the caller sees.
int32_t CCart::GetAccountCustomItems(const wchar_t* account, IObjectList** out) {
  if (!out) return 1;
  std::lock_guard items(m_itemsLock);
  CObjectList* list = m_otherItems;
  if (account && *account) {
    if (m_account != account) return 1;
    list = m_accountItems;
  }
  list->AddRef();
  *out = list;
  return 0;
}

// Succeeds even when the item is not in the cart. Only an item really taken out of m_items loses
// its link to the cart, and the unavailable list is not searched.
int32_t CCart::RemoveCustomItem(ICustomItem* item) {
  std::lock_guard items(m_itemsLock);
  if (m_items->Remove(item))
    if (CCustomItem* ours = CCustomItem::From(item)) ours->ForgetCart(this);
  m_accountItems->Remove(item);
  m_otherItems->Remove(item);
  return 0;
}

// Empties the usable items and both account lists. The unavailable items, the accounts and the
// store list stay as they are.
int32_t CCart::Clear() {
  std::lock_guard items(m_itemsLock);
  for (uint32_t i = 0; i < m_items->GetCount(); ++i)
    if (CCustomItem* item = CCustomItem::From(m_items->Peek(i))) item->ForgetCart(this);
  m_items->Clear();
  m_accountItems->Clear();
  m_otherItems->Clear();
  std::lock_guard hold(m_lock);
  m_checkoutRunning = false;
  return 0;
}

int32_t CCart::GetRetailerCode(wchar_t* buffer, unsigned* length) {
  return CopyStringOut(m_retailerCode.c_str(), buffer, length);
}

// An empty account is refused, so a current account can be replaced here but not unset.
int32_t CCart::SetAccount(const wchar_t* account) {
  if (!account || !*account) return 1;
  std::lock_guard items(m_itemsLock);
  m_account = account;
  Regroup();
  return 0;
}

int32_t CCart::GetAccount(wchar_t* buffer, unsigned* length) { return CopyStringOut(Account().c_str(), buffer, length); }

// Null counts as empty here, unlike in SetAccount. The order account plays no part in grouping, so
// no Regroup follows.
int32_t CCart::SetOrderAccount(const wchar_t* account) {
  std::lock_guard items(m_itemsLock);
  m_orderAccount = account ? account : L"";
  return 0;
}

int32_t CCart::GetOrderAccount(wchar_t* buffer, unsigned* length) {
  return CopyStringOut(OrderAccount().c_str(), buffer, length);
}

int32_t CCart::GetCurrencySymbol(wchar_t* out) {
  CRef<IProductCatalog> catalog = Catalog();
  if (!catalog) return 1;
  IRetailerSetting* setting = nullptr;
  if (catalog->GetRetailerSetting(&setting) != 0 || !setting) return 1;
  wchar_t code[260] = {};
  unsigned length = 260;
  int32_t result = 1;
  // The symbol counts only if the catalogue belongs to this cart's retailer, compared without
  // regard to case. Otherwise the result stays 1 and *out is not written.
  if (setting->GetRetailerCode(code, &length) == 0 && zx::EqualsNoCase(code, m_retailerCode)) {
    wchar_t symbol = 0;
    setting->GetSymbol(&symbol);
    if (out) *out = symbol;
    result = 0;
  }
  setting->Release();
  return result;
}

int CCart::AddUnavailableItem(ICustomItem* item) {
  if (!item) return 1;
  std::lock_guard items(m_itemsLock);
  m_unavailable->PushBack(item);
  return 0;
}

int CCart::RemoveOrderedItems() {
  std::lock_guard items(m_itemsLock);
  // Walks backwards so that a removal does not shift the items still to be visited: taking out
  // index 3 of 5 leaves 0 to 2 in place.
  for (uint32_t i = m_items->GetCount(); i-- > 0;) {
    auto* item = As<ICustomItem>(m_items->Peek(i), IID_ICustomItem);
    if (!item) continue;
    // The reference from As keeps the item alive after its removal, so ForgetCart can still be
    // called on it.
    if (IsAccountItem(item) && item->GetSelectFlag() != 0 && m_items->Remove(item))
      if (CCustomItem* ours = CCustomItem::From(item)) ours->ForgetCart(this);
    item->Release();
  }
  // One rebuild at the end brings the account lists back in line with m_items, instead of a
  // removal from each list per item.
  Regroup();
  return 0;
}

// Bundles with the same path share an id; a new path gets the largest id in use plus one. With ids
// 3 and 5 in the cart, a bundle whose path matches the first gets 3, and one with a new path gets
// 6. In a cart without numbered bundles the first id is 1.
int CCart::AssignBundleId(IOrderBundle* bundle) {
  if (!bundle) return 1;
  std::lock_guard items(m_itemsLock);
  COrderBundle* ours = COrderBundle::From(bundle);
  int32_t largest = 0;
  for (uint32_t i = 0; i < m_items->GetCount(); ++i) {
    CCustomItem* item = CCustomItem::From(m_items->Peek(i));
    if (!item) continue;
    CObjectList* cartItems = item->Items();
    for (uint32_t k = 0; k < cartItems->GetCount(); ++k) {
      auto* cartItem = As<ICartItem>(cartItems->Peek(k), IID_ICartItem);
      if (!cartItem) continue;
      IOrderBundle* b = nullptr;
      cartItem->GetBundle(&b);
      cartItem->Release();
      if (!b) continue;
      // A bundle not numbered yet gives no id to share.
      if (b != bundle && b->GetId() != 0) {
        if (ours && ours->HasSamePath(b)) {
          bundle->SetId(b->GetId());
          b->Release();
          return 1;
        }
        largest = std::max(largest, b->GetId());
      }
      b->Release();
    }
  }
  bundle->SetId(largest + 1);
  return 1;
}

// The pointers carry no reference of their own. A caller that works through them should hold
// LockItems, so that no item is removed meanwhile.
std::vector<CCustomItem*> CCart::SelectedItems() {
  std::lock_guard items(m_itemsLock);
  std::vector<CCustomItem*> out;
  for (uint32_t i = 0; i < m_items->GetCount(); ++i) {
    CCustomItem* item = CCustomItem::From(m_items->Peek(i));
    if (item && IsAccountItem(item) && item->GetSelectFlag() != 0) out.push_back(item);
  }
  return out;
}

int CCart::OnCreated() {
  std::lock_guard items(m_itemsLock);
  m_stores.clear();
  // The cart's own store goes in first, so it is loaded and saved even when the index does not
  // name it.
  m_stores.push_back(m_retailerCode);
  // LoadCart answers 1 for success, while this method answers 0, hence the swap.
  return LoadCart() ? 0 : 1;
}

int CCart::Shutdown() {
  ICheckOutProcess* checkout = nullptr;
  {
    // The pointer is taken out under the lock but closed outside it, because the plug-in reports
    // on its own thread and its handler may need the same lock.
    std::lock_guard hold(m_lock);
    checkout = m_checkout;
    m_checkout = nullptr;
  }
  if (checkout) {
    checkout->Close();
    checkout->Release();
  }
  // Must come before Clear, or the files would be written without the cart's items.
  SaveCart();
  Clear();
  return 0;
}

// ---- Cart files ----
// A retailer code names a cart file: one that is not a plain name is never
// used for one.

std::wstring CCart::CartFileName(const std::wstring& store) const {
  return m_settings->m_userFolder + L"/cart_" + store + L".xml";
}

std::wstring CCart::StoreOf(ICustomItem* item) {
  std::wstring store;
  if (CCustomItem* ours = CCustomItem::From(item)) {
    wchar_t text[260] = {};
    unsigned length = 260;
    if (ours->GetStore(text, &length) == 0) store = text;
  }
  return store.empty() ? m_retailerCode : store;
}

int32_t CCart::SaveCart() {
  if (!m_settings) return 1;
  std::lock_guard items(m_itemsLock);
  int ok = SaveCartIndex();
  // A store that fails does not stop the others from being saved; it only turns the final result
  // into 1.
  for (const std::wstring& store : m_stores)
    if (!SaveCartFile(store)) ok = 0;
  return ok ? 0 : 1;
}

namespace {

// "product" elements for every cart item of the items of `store`.
template <class StoreOf>
void WriteProducts(CXmlNode element, const std::wstring& store, std::initializer_list<CObjectList*> lists,
                   StoreOf storeOf) {
  for (CObjectList* list : lists) {
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
      CCustomItem* item = CCustomItem::From(list->Peek(i));
      // The store names are compared without case, so an item marked "Abc" is written under store
      // "abc".
      if (!item || !zx::EqualsNoCase(storeOf(item), store)) continue;
      CObjectList* cartItems = item->Items();
      for (uint32_t k = 0; k < cartItems->GetCount(); ++k) {
        CCartItem* cartItem = CCartItem::From(cartItems->Peek(k));
        if (!cartItem) continue;
        CXmlNode product = element.AddChild(L"product");
        product.SetAttr(L"id", std::to_wstring(cartItem->GetProductId()).c_str());
        product.SetAttr(L"customid", std::to_wstring(cartItem->GetCustomId()).c_str());
      }
    }
  }
}

}  // namespace

// An index that can be read is edited in place, so stores this cart does not know keep their
// entries. With stores A and B and an index holding B and C, B is refilled, C is left alone and A
// is appended. Without a readable index a new one is written.
int CCart::SaveCartIndex() {
  const std::wstring file = m_settings->m_userFolder + L"/cartindex.xml";
  auto storeOf = [this](ICustomItem* item) { return StoreOf(item); };
  std::vector<bool> handled(m_stores.size(), false);
  CXmlDoc doc;
  if (doc.LoadFile(file.c_str()) && doc.GetRoot().IsValid()) {
    CXmlNode root = doc.GetRoot();
    for (CXmlNode c = root.FirstChild(); c.IsValid(); c = c.NextSibling()) {
      std::wstring id;
      if (!c.IsName(L"store") || !c.GetAttr(L"id", id)) continue;
      for (size_t i = 0; i < m_stores.size(); ++i) {
        if (handled[i] || !zx::EqualsNoCase(m_stores[i], id)) continue;
        // Fetches the first child anew each time, since a node that has been removed can no longer
        // lead to its sibling.
        for (CXmlNode child = c.FirstChild(); child.IsValid(); child = c.FirstChild()) CXmlNode::RemoveNode(child);
        WriteProducts(c, m_stores[i], {m_items, m_unavailable}, storeOf);
        handled[i] = true;
        break;
      }
    }
    for (size_t i = 0; i < m_stores.size(); ++i) {
      if (handled[i]) continue;
      CXmlNode store = root.AddChild(L"store");
      store.SetAttr(L"id", m_stores[i].c_str());
      WriteProducts(store, m_stores[i], {m_items, m_unavailable}, storeOf);
    }
    return doc.SaveFile(file.c_str());
  }
  CXmlDocWriter writer;
  if (!writer.Create()) return 0;
  CXmlNode root = writer.AddRoot(L"cart");
  for (const std::wstring& s : m_stores) {
    CXmlNode store = root.AddChild(L"store");
    store.SetAttr(L"id", s.c_str());
    WriteProducts(store, s, {m_items, m_unavailable}, storeOf);
  }
  return writer.Save(file.c_str());
}

// Writes one store's items from both lists, so unavailable items survive a save. Each bundle is
// written once, at its first use, and cart items refer to it by number.
int CCart::SaveCartFile(const std::wstring& store) {
  // Such a code would name a file elsewhere: its file is not written.
  if (!zx::IsPlainName(store)) return 0;
  CXmlDocWriter writer;
  if (!writer.Create()) return 0;
  CXmlNode root = writer.AddRoot(L"cart");
  CXmlNode bundles = root.AddChild(L"bundles");
  CXmlNode cartitems = root.AddChild(L"cartitems");
  if (!cartitems.IsValid()) return 0;
  std::vector<IOrderBundle*> written;
  uint32_t n = 0;
  for (CObjectList* list : {m_items, m_unavailable}) {
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
      // Counts items of all stores, before the store test, so the numbers in one file may have
      // gaps: for items of stores A, B and A, the file of A gets 1 and 3.
      ++n;
      CCustomItem* item = CCustomItem::From(list->Peek(i));
      if (!item || !zx::EqualsNoCase(StoreOf(item), store)) continue;
      CXmlNode element = cartitems.AddChild(L"cartitem");
      item->WriteCartXml(element, n);
      CObjectList* cartItems = item->Items();
      for (uint32_t k = 0; k < cartItems->GetCount(); ++k) {
        CCartItem* cartItem = CCartItem::From(cartItems->Peek(k));
        if (!cartItem) continue;
        IOrderBundle* bundle = nullptr;
        cartItem->GetBundle(&bundle);
        CXmlNode product = element.AddChild(L"createdproduct");
        uint32_t number = 0;
        if (bundle) {
          // The number is the bundle's place in `written`, from 1; 0 means no bundle. Cart items
          // with bundles P, Q and P get 1, 2 and 1.
          auto it = std::find(written.begin(), written.end(), bundle);
          if (it != written.end()) {
            number = static_cast<uint32_t>(it - written.begin()) + 1;
          } else {
            written.push_back(bundle);
            number = static_cast<uint32_t>(written.size());
            if (COrderBundle* ours = COrderBundle::From(bundle)) ours->WriteCartXml(bundles.AddChild(L"bundle"), number);
          }
          bundle->Release();  // the item still holds it
        }
        cartItem->WriteCartXml(product, number);
      }
    }
  }
  return writer.Save(CartFileName(store).c_str());
}

int CCart::LoadCart() {
  if (!m_settings) return 0;
  std::lock_guard items(m_itemsLock);
  const std::wstring index = m_settings->m_userFolder + L"/cartindex.xml";
  CXmlDoc doc;
  // A readable index decides alone. Only without one is the single file named after the retailer
  // code tried, for code 12 "ReID12cart.xml".
  if (doc.LoadFile(index.c_str())) return LoadCartIndex();
  if (!zx::IsPlainName(m_retailerCode)) return 0;
  const std::wstring old = m_settings->m_userFolder + L"/ReID" + m_retailerCode + L"cart.xml";
  return LoadCartFile(old, m_retailerCode);
}

int CCart::LoadCartIndex() {
  CRef<IProductCatalog> catalog = Catalog();
  CXmlDoc doc;
  if (!catalog || !doc.LoadFile((m_settings->m_userFolder + L"/cartindex.xml").c_str()) || !doc.GetRoot().IsValid())
    return 0;
  for (CXmlNode c = doc.GetRoot().FirstChild(); c.IsValid(); c = c.NextSibling()) {
    std::wstring id;
    if (!c.IsName(L"store")) continue;
    c.GetAttr(L"id", id);
    // A store joins the list as soon as one of its products is in the catalogue; the search then
    // stops. The product is fetched only to see that it exists, so its reference is released at
    // once.
    for (CXmlNode p = c.FirstChild(); p.IsValid(); p = p.NextSibling()) {
      int32_t productId = 0;
      if (!p.IsName(L"product") || !p.GetAttrInt(L"id", productId)) continue;
      IProduct* product = nullptr;
      if (catalog->GetProductByID(productId, &product) != 0) continue;
      product->Release();
      bool known = false;
      for (const std::wstring& s : m_stores) known = known || zx::EqualsNoCase(s, id);
      if (!known) m_stores.push_back(id);
      break;
    }
  }
  const std::vector<std::wstring> stores = m_stores;
  // The result of each file is ignored: a store without a readable file adds no items, and the
  // load still counts as done.
  for (const std::wstring& store : stores)
    if (zx::IsPlainName(store)) LoadCartFile(CartFileName(store), store);
  return 1;
}

int CCart::LoadCartFile(const std::wstring& file, const std::wstring& store) {
  CRef<IProductCatalog> catalog = Catalog();
  CXmlDoc doc;
  CXmlNode bundlesNode, itemsNode;
  if (!catalog || !doc.LoadFile(file.c_str()) || !doc.GetRoot().IsValid() ||
      !doc.GetRoot().FindChild(L"bundles", bundlesNode))
    return 0;
  // `held` keeps the bundles alive while the items are read; `bundles` lists the same objects in
  // file order, for the cart items to look up theirs.
  std::vector<CRef<IOrderBundle>> held;
  std::vector<IOrderBundle*> bundles;
  for (CXmlNode b = bundlesNode.FirstChild(); b.IsValid(); b = b.NextSibling()) {
    if (!b.IsName(L"bundle")) continue;
    auto* bundle = new (std::nothrow) COrderBundle();
    if (!bundle) return 0;
    bundle->ReadXml(b);
    held.emplace_back(bundle);
    bundles.push_back(bundle);
  }
  if (!doc.GetRoot().FindChild(L"cartitems", itemsNode)) return 0;
  for (CXmlNode e = itemsNode.FirstChild(); e.IsValid(); e = e.NextSibling()) {
    if (!e.IsName(L"cartitem")) continue;
    auto* item = new (std::nothrow) CCustomItem();
    if (!item) return 0;
    CRef<CCustomItem> hold(item);
    item->SetCart(this);
    // Set before AddCustomItem runs, which would otherwise give an item with no store the cart's
    // own code.
    item->SetStore(store.c_str());
    item->ReadXml(e);
    bool found = false;
    for (CXmlNode p = e.FirstChild(); p.IsValid(); p = p.NextSibling()) {
      if (!p.IsName(L"createdproduct")) continue;
      auto* cartItem = new (std::nothrow) CCartItem();
      if (!cartItem) return 0;
      CRef<CCartItem> holdItem(cartItem);
      item->AddCartItem(cartItem);
      cartItem->ReadXml(p, bundles);
      IProduct* product = nullptr;
      if (catalog->GetProductByID(cartItem->GetProductId(), &product) == 0) {
        product->Release();
        found = true;
      }
    }
    // One product known to the catalogue is enough: an item with products 10 and 11 stays usable
    // if only 11 is found. An item with none, or without any product element, goes to the
    // unavailable list.
    if (found)
      AddCustomItem(item);
    else
      AddUnavailableItem(item);
  }
  return 1;
}

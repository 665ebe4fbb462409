/*
 * Groups cart items and connects them to a cart. The list m_items holds the references, while
 * m_linked records, without references, which items point back here. AddCartItem and SetCart both
 * go through the item's LinkToCustomItem, which calls back into Link and GetCart, so items may be
 * added before or after the cart is known.
 */
#include "entities/CustomItem.h"

#include <algorithm>

#include "entities/CartItem.h"
#include "entities/EntityXml.h"
#include "onlineprint/StringHelpers.h"

// The list is created with count 0; this reference is the one the destructor releases.
CCustomItem::CCustomItem() : m_items(new CObjectList()) { m_items->AddRef(); }

CCustomItem::~CCustomItem() {
  // Items that outlive us must not point back at us.
  for (CCartItem* item : m_linked) item->m_owner = nullptr;
  m_linked.clear();
  // Released last: this may destroy cart items, and with their owner already cleared their
  // destructors do not call Unlink on an object that is going away.
  m_items->Release();
}

void CCustomItem::Link(CCartItem* item) {
  // Overwrites the owner without telling the previous one; LinkToCustomItem unlinks there first.
  item->m_owner = this;
  if (std::find(m_linked.begin(), m_linked.end(), item) == m_linked.end()) m_linked.push_back(item);
}

void CCustomItem::Unlink(CCartItem* item) {
  // An owner set by another custom item is left alone.
  if (item->m_owner == this) item->m_owner = nullptr;
  m_linked.erase(std::remove(m_linked.begin(), m_linked.end(), item), m_linked.end());
}

int32_t CCustomItem::AddCartItem(ICartItem* item) {
  if (!item) return 1;
  m_items->PushBack(item);
  // Items of another ICartItem class stay in the list but get no owner, vendor or bundle number.
  // Adding an item twice lists it twice, yet links it once.
  if (CCartItem* ours = CCartItem::From(item)) ours->LinkToCustomItem(this);
  return 0;
}

int32_t CCustomItem::GetCartItems(IObjectList** out) {
  if (!out) return 1;
  *out = m_items;
  m_items->AddRef();
  return 0;
}

int32_t CCustomItem::RemoveCartItem(ICartItem* item) {
  // Takes the item out of the list only. It stays in m_linked while something else holds it, which
  // is why the destructor walks m_linked and not the list.
  m_items->Remove(item);
  return 0;
}

int32_t CCustomItem::SetCustomView(const wchar_t* text) {
  m_customView = text ? text : L"";
  return 0;
}

int32_t CCustomItem::GetCustomView(wchar_t* buffer, unsigned* length) {
  return CopyStringOut(m_customView.c_str(), buffer, length);
}

int32_t CCustomItem::SetAccount(const wchar_t* account) {
  // Stored in the cart file: what its XML cannot hold is refused.
  if (account && !XmlIsText(account)) return 1;
  m_account = account ? account : L"";
  return 0;
}

int32_t CCustomItem::GetAccount(wchar_t* buffer, unsigned* length) {
  return CopyStringOut(m_account.c_str(), buffer, length);
}

int32_t CCustomItem::SetHostText(const wchar_t* text) {
  if (!text) return 1;
  m_hostText = text;
  return 0;
}

int32_t CCustomItem::GetHostText(wchar_t* buffer, unsigned* length) {
  return CopyStringOut(m_hostText.c_str(), buffer, length);
}

int CCustomItem::SetStore(const wchar_t* retailerCode) {
  if (!retailerCode) return 1;
  m_store = retailerCode;
  return 0;
}

int CCustomItem::GetStore(wchar_t* buffer, unsigned* length) { return CopyStringOut(m_store.c_str(), buffer, length); }

void CCustomItem::SetCart(ICart* cart) {
  if (!cart) return;
  // Must be set before the loop, since LinkToCustomItem fetches the cart through GetCart.
  m_cart = cart;
  for (uint32_t i = 0; i < m_items->GetCount(); ++i)
    if (CCartItem* item = CCartItem::From(m_items->Peek(i))) item->LinkToCustomItem(this);
}

void CCustomItem::ForgetCart(ICart* cart) {
  // A cart that goes after the item moved to another one must not clear the newer pointer.
  if (m_cart == cart) m_cart = nullptr;
}

int CCustomItem::GetCart(ICart** out) {
  if (!out) return 0;
  *out = m_cart;
  if (m_cart) m_cart->AddRef();
  return 1;
}

int CCustomItem::FindBundleByOrderBundleId(int32_t id, IOrderBundle** out) {
  IOrderBundle* found = nullptr;
  for (uint32_t i = 0; i < m_items->GetCount(); ++i) {
    ICartItem* item = nullptr;
    // Peek adds no reference; the one QueryInterface adds is dropped at the end of each round.
    IBaseUnknown* element = m_items->Peek(i);
    if (!element || element->QueryInterface(&IID_ICartItem, reinterpret_cast<void**>(&item)) != 0) continue;
    IOrderBundle* bundle = nullptr;
    item->GetBundle(&bundle);
    if (bundle) {
      if (bundle->GetOrderBundleId() == id) found = bundle;  // the last one wins
      bundle->Release();  // still held by its item
    }
    item->Release();
  }
  if (!found || !out) return 1;
  // Until here the pointer lives on its item's reference alone; the caller gets its own.
  found->AddRef();
  *out = found;
  return 0;
}

void CCustomItem::WriteCartXml(CXmlNode element, uint32_t n) {
  element.SetAttrInt(L"id", n);
  element.SetAttrInt(L"customid", static_cast<uint32_t>(m_customId));
  element.SetAttrInt(L"selectflag", static_cast<uint32_t>(m_selectFlag));
  // An account too long for FittedText is written as empty. The custom view is not written here
  // but by WriteCustomView, into a node the caller chooses.
  element.SetAttr(L"account", FittedText(m_account).c_str());
}

void CCustomItem::ReadXml(CXmlNode element) {
  int32_t v = 0;
  element.GetAttrInt(L"customid", v);
  SetCustomId(v);
  std::wstring account;
  element.GetAttr(L"account", account);
  SetAccount(account.c_str());
  // Starts at 1, unlike the custom id, matching the selected state of a new custom item.
  v = 1;
  element.GetAttrInt(L"selectflag", v);
  SetSelectFlag(v);
  CXmlNode child;
  if (element.FindChild(L"customview", child))
    ReadFirstElementXml(child, [this](const wchar_t* t) { SetCustomView(t); });
}

void CCustomItem::WriteCustomView(CXmlNode node) { WriteXmlText(node, m_customView); }

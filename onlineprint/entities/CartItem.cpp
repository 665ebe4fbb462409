/*
 * Keeps one ordered product and answers questions about packages and sharing by passing them to
 * the bundle it holds. LinkToCustomItem ties the item to its custom item and, once that has a
 * cart, looks up the vendor in the cart's catalogue and has the bundle numbered, so product id and
 * bundle must be set before it. WriteCartXml and ReadXml carry the item to and from XML, where a
 * bundle appears only as a number into a list the caller keeps.
 */
#include "entities/CartItem.h"

#include <algorithm>
#include <new>

#include "cart/Cart.h"
#include "entities/CustomItem.h"
#include "entities/EntityXml.h"
#include "entities/OrderBundle.h"
#include "onlineprint/StringHelpers.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "settings/OPRSettings.h"

std::wstring TrackingAddress(const COPRSettings& settings, const std::wstring& packageId,
                             const std::wstring& packageComp) {
  // Only port 443 selects https; any other value, such as 80, gives http. An id or method too long
  // for FittedText becomes an empty parameter, not a cut one.
  std::wstring address = settings.m_port == 443 ? L"https://" : L"http://";
  address += settings.GetSite(eUrlTrack);
  address += settings.GetUrl(eUrlTrack);
  address += L"?Trackingno=" + PercentEncode(FittedText(packageId));
  address += L"&method=" + PercentEncode(FittedText(packageComp));
  return address;
}

CCartItem::~CCartItem() {
  // The owner lists its linked items without references, so an item that stayed listed would leave
  // a dangling pointer there.
  if (m_owner) m_owner->Unlink(this);
}

// Null without a bundle and also for an IOrderBundle of another class; the sharing calls that go
// through here then return their fallback of 1 or 0.
COrderBundle* CCartItem::Bundle() const { return COrderBundle::From(m_bundle.Get()); }

int32_t CCartItem::SetProductId(int32_t id) {
  // Zero is refused and the earlier id stays, which also covers a zero id read by ReadXml.
  if (id == 0) return 1;
  m_productId = id;
  return 0;
}

int32_t CCartItem::SetQuantity(int32_t quantity) {
  if (quantity == 0) return 1;
  m_quantity = quantity;
  return 0;
}

int32_t CCartItem::SetCustom(const wchar_t* text) {
  m_custom = text ? text : L"";
  return 0;
}

int32_t CCartItem::GetCustom(wchar_t* buffer, unsigned* length) {
  return CopyStringOut(m_custom.c_str(), buffer, length);
}

int32_t CCartItem::GetPosition(int32_t* out) {
  if (!out) return 1;
  *out = m_position;
  return 0;
}

int32_t CCartItem::SetCustomView(const wchar_t* text) {
  m_customView = text ? text : L"";
  // The bundle keeps its own copy in step. SetBundle does not pass the text on, so a bundle set
  // later lacks it unless the caller sets it, as CreateBundle does.
  if (m_bundle) m_bundle->SetCustomView(m_customView.c_str());
  return 0;
}

int32_t CCartItem::GetCustomView(wchar_t* buffer, unsigned* length) {
  return CopyStringOut(m_customView.c_str(), buffer, length);
}

int32_t CCartItem::CreateBundle(int32_t orderBundleId, int32_t type, const wchar_t* title, const wchar_t* path,
                                int32_t reserved, int32_t flag) {
  auto* bundle = new (std::nothrow) COrderBundle();
  if (!bundle) return 1;
  // A new object starts at count 0. This reference keeps it alive during the setup; SetBundle adds
  // the item's own, and the Release below leaves that one alone.
  bundle->AddRef();
  bundle->SetOrderBundleId(orderBundleId);
  // A nonzero order bundle id marks a re-order: 57 sets the flag to 1, and 0 leaves a new bundle.
  bundle->SetReorder(orderBundleId != 0 ? 1 : 0);
  bundle->SetResource(type, title, path, reserved, flag);
  bundle->SetCustomView(m_customView.c_str());
  SetBundle(bundle);
  bundle->Release();
  return 0;
}

int32_t CCartItem::GetOrderBundleId() { return m_bundle ? m_bundle->GetOrderBundleId() : 0; }

int32_t CCartItem::GetPackageId(wchar_t* buffer, unsigned* length) {
  return m_bundle ? m_bundle->GetPackageId(buffer, length) : 1;
}

int32_t CCartItem::GetPackageComp(wchar_t* buffer, unsigned* length) {
  return m_bundle ? m_bundle->GetPackageComp(buffer, length) : 1;
}

int32_t CCartItem::OpenTrackingPage() {
  if (!m_settings || !m_bundle) return 1;
  // Reads one text through a getter of the bundle. A failing getter yields an empty string, so the
  // page still opens with that parameter empty.
  auto read = [&](int32_t (IOrderBundle::*get)(wchar_t*, unsigned*)) {
    wchar_t text[260] = {};
    unsigned length = 260;
    return (m_bundle.Get()->*get)(text, &length) == 0 ? std::wstring(text) : std::wstring();
  };
  zx::ShellOpen(TrackingAddress(*m_settings, read(&IOrderBundle::GetPackageId), read(&IOrderBundle::GetPackageComp)));
  return 0;
}

int32_t CCartItem::SetIsShare(int32_t share) { return m_bundle ? m_bundle->SetIsShare(share) : 1; }
int32_t CCartItem::GetIsShare() { return m_bundle ? m_bundle->GetIsShare() : 0; }
int32_t CCartItem::SetCanShare(int32_t canShare) { return Bundle() ? Bundle()->SetCanShare(canShare) : 1; }
int32_t CCartItem::GetCanShare() { return Bundle() ? Bundle()->GetCanShare() : 0; }
int32_t CCartItem::GetEnOrder() { return Bundle() ? Bundle()->GetEnOrder() : 0; }
int32_t CCartItem::GetHaveSwf() { return Bundle() ? Bundle()->GetHaveSwf() : 0; }

int32_t CCartItem::SetBundle(IOrderBundle* bundle) {
  if (!bundle) return 1;
  // Setting the bundle already held succeeds without touching its count. Null is refused above, so
  // a bundle can be replaced but not removed.
  if (bundle == m_bundle.Get()) return 0;
  m_bundle.Reset(bundle);
  return 0;
}

int32_t CCartItem::GetBundle(IOrderBundle** out) {
  if (!out) return 1;
  *out = m_bundle.Get();
  if (*out) (*out)->AddRef();
  return 0;
}

int CCartItem::GetVendor(IVendor** out) {
  if (!m_owner || m_productId == 0 || !out) return 0;
  *out = m_vendor.Get();
  if (*out) (*out)->AddRef();
  return 1;
}

ICustomItem* CCartItem::Owner() const { return m_owner; }

void CCartItem::LinkToCustomItem(ICustomItem* owner) {
  CCustomItem* item = CCustomItem::From(owner);
  if (!item) return;
  // The old owner has to forget the item before the new one takes it, or both would list it. With
  // the same owner only this step is skipped: SetCart relies on the cart part below running again.
  if (item != m_owner) {
    if (m_owner) m_owner->Unlink(this);
    item->Link(this);
  }
  ICart* cart = nullptr;
  item->GetCart(&cart);
  if (!cart) return;
  CRef<ICart> holdCart;
  holdCart.Attach(cart);
  CCart* ours = CCart::From(cart);
  if (!ours) return;
  // Needs the product id. When the product or its vendor is not found, the vendor from an earlier
  // link stays.
  if (CRef<IProductCatalog> catalog = ours->Catalog()) {
    IProduct* product = nullptr;
    if (catalog->GetProductByID(m_productId, &product) == 0) {
      IVendor* vendor = nullptr;
      if (catalog->GetVendorByID(product->GetVendorID(), &vendor) == 0 && vendor) {
        // Reset adds the item's own reference, so the one from the lookup is dropped next.
        m_vendor.Reset(vendor);
        vendor->Release();
      }
      product->Release();
    }
  }
  // Only a bundle still at id 0 gets a number, so linking again does not renumber it.
  if (m_bundle && m_bundle->GetId() == 0) ours->AssignBundleId(m_bundle.Get());
}

// With two paths listed, a bundle whose path equals the second returns 2; an unknown path returns
// 0 and becomes the third, so the next item using it gets 3. Zero also comes back without a bundle
// or a readable path, and then nothing is appended. The comparison is exact, including case.
int CCartItem::FindBundlePath(std::vector<std::wstring>& paths) {
  if (!m_bundle) return 0;
  wchar_t path[260] = {};
  unsigned length = 260;
  if (m_bundle->GetResourcePath(path, &length) != 0) return 0;
  for (size_t i = 0; i < paths.size(); ++i)
    if (paths[i] == path) return static_cast<int>(i + 1);
  paths.emplace_back(path);
  return 0;
}

void CCartItem::WriteCartXml(CXmlNode element, uint32_t bundleNumber) {
  element.SetAttrInt(L"id", static_cast<uint32_t>(m_productId));
  element.SetAttrInt(L"bundleid", bundleNumber);
  element.SetAttrInt(L"copys", static_cast<uint32_t>(m_quantity));
  element.SetAttrInt(L"customid", static_cast<uint32_t>(m_customId));
  WriteXmlText(element.AddChild(L"custom"), m_custom);
  WriteXmlText(element.AddChild(L"customview"), m_customView);
}

void CCartItem::ReadXml(CXmlNode element, const std::vector<IOrderBundle*>& bundles) {
  int32_t v = 0;
  element.GetAttrInt(L"id", v);
  SetProductId(v);
  // Reset before each read, so that a value from the previous attribute cannot carry over.
  v = 0;
  element.GetAttrInt(L"customid", v);
  SetCustomId(v);
  v = 0;
  element.GetAttrInt(L"copys", v);
  SetQuantity(v);
  v = 0;
  element.GetAttrInt(L"bundleid", v);
  // The number counts from 1: with three bundles, 3 picks the last entry, while 0 and 4 leave the
  // item's bundle as it was.
  if (v >= 1 && static_cast<size_t>(v) <= bundles.size()) SetBundle(bundles[static_cast<size_t>(v) - 1]);
  CXmlNode child;
  if (element.FindChild(L"custom", child)) ReadFirstElementXml(child, [this](const wchar_t* t) { SetCustom(t); });
  // Read after the bundle is set, because SetCustomView also hands the text to the bundle.
  if (element.FindChild(L"customview", child))
    ReadFirstElementXml(child, [this](const wchar_t* t) { SetCustomView(t); });
}

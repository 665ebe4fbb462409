// The cart's file as the cart reads and writes it, for the harnesses: the
// cart keeps these steps to itself, so they are followed here with the
// entities' own readers and writers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "entities/CartItem.h"
#include "entities/CustomItem.h"
#include "entities/OrderBundle.h"
#include "platform/xml/XmlHelper.h"

namespace zx::fuzz {

struct Cart {
  std::vector<CRef<COrderBundle>> bundles;
  std::vector<CRef<CCustomItem>> items;
};

// As the cart reads one of its files.
inline bool ReadCart(CXmlNode root, Cart& cart) {
  CXmlNode bundles, items;
  if (!root.IsValid() || !root.FindChild(L"bundles", bundles)) return false;
  std::vector<IOrderBundle*> read;
  for (CXmlNode b = bundles.FirstChild(); b.IsValid(); b = b.NextSibling()) {
    if (!b.IsName(L"bundle")) continue;
    CRef<COrderBundle> bundle(new COrderBundle());
    bundle->ReadXml(b);
    read.push_back(bundle.Get());
    cart.bundles.push_back(bundle);
  }
  if (!root.FindChild(L"cartitems", items)) return false;
  for (CXmlNode e = items.FirstChild(); e.IsValid(); e = e.NextSibling()) {
    if (!e.IsName(L"cartitem")) continue;
    CRef<CCustomItem> item(new CCustomItem());
    item->ReadXml(e);
    for (CXmlNode p = e.FirstChild(); p.IsValid(); p = p.NextSibling()) {
      if (!p.IsName(L"createdproduct")) continue;
      CRef<CCartItem> cartItem(new CCartItem());
      item->AddCartItem(cartItem.Get());
      cartItem->ReadXml(p, read);
    }
    cart.items.push_back(item);
  }
  return true;
}

// As the cart writes one of its files (to `path`, and as the text returned):
// each bundle once, under the number of its first use.
inline std::string WriteCart(const Cart& cart, const std::wstring& path) {
  CXmlDocWriter writer;
  if (!writer.Create()) std::abort();
  CXmlNode root = writer.AddRoot(L"cart");
  CXmlNode bundles = root.AddChild(L"bundles");
  CXmlNode cartitems = root.AddChild(L"cartitems");
  std::vector<IOrderBundle*> written;
  uint32_t n = 0;
  for (const CRef<CCustomItem>& item : cart.items) {
    CXmlNode element = cartitems.AddChild(L"cartitem");
    item->WriteCartXml(element, ++n);
    CObjectList* cartItems = item->Items();
    for (uint32_t k = 0; k < cartItems->GetCount(); ++k) {
      CCartItem* cartItem = CCartItem::From(cartItems->Peek(k));
      if (!cartItem) continue;
      IOrderBundle* bundle = nullptr;
      cartItem->GetBundle(&bundle);
      CXmlNode product = element.AddChild(L"createdproduct");
      uint32_t number = 0;
      if (bundle) {
        size_t at = 0;
        while (at < written.size() && written[at] != bundle) ++at;
        if (at == written.size()) {
          written.push_back(bundle);
          if (COrderBundle* ours = COrderBundle::From(bundle)) ours->WriteCartXml(bundles.AddChild(L"bundle"), at + 1);
        }
        number = static_cast<uint32_t>(at + 1);
        bundle->Release();
      }
      cartItem->WriteCartXml(product, number);
    }
  }
  if (writer.Save(path.c_str()) != 1) std::abort();
  char* bytes = nullptr;
  int length = 0;
  if (!XmlDumpDoc(writer.Get(), &bytes, &length, nullptr)) std::abort();
  std::string text(bytes, static_cast<size_t>(length));
  XmlFreeMem(bytes);
  return text;
}

}  // namespace zx::fuzz

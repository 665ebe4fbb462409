// What the cart tests share: a manager started on a local catalogue of two
// vendors, cart items made by the test, and the cart's files.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cart/Cart.h"
#include "entities/CartItem.h"
#include "entities/CustomItem.h"
#include "platform/xml/XmlHelper.h"
#include "tests/ManagerTestSupport.h"

namespace cart_test {

using namespace manager_test;

// Vendor 3 makes the prints (products 10 and 11, category "Prints"), vendor
// 4 the books (product 20, category "Books"). The retailer is "S1".
inline std::string TwoVendorCatalog(const std::string& extraSetting = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n<vendors><vendor id=\"3\" name=\"PrintCo\" "
         "uploadsite=\"up.example\" Port=\"80\"/><vendor id=\"4\" name=\"BookCo\"/></vendors>\n"
         "<setting><retailercode>S1</retailercode><region>eu</region><resourceserver>127.0.0.1</resourceserver>"
         "<serverversion>1</serverversion><symbol>$</symbol><currency>USD</currency><countrycode>USA</countrycode>" +
         extraSetting +
         "</setting>\n<regions/><billingregions/><iccs/>\n<catalogs>"
         "<catalog id=\"1\" code=\"Prints\"><product id=\"10\" vid=\"3\" name=\"P10\"/><product id=\"11\" vid=\"3\" "
         "name=\"P11\"/></catalog>"
         "<catalog id=\"2\" code=\"Books\"><product id=\"20\" vid=\"4\" name=\"B20\"/></catalog>"
         "</catalogs>\n</catalog>\n";
}

// How often `what` occurs in `text`.
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A cart item of `product` on a bundle of the picture `path` (no bundle
// for an empty path).
inline CRef<CCartItem> NewCartItem(int32_t product, const std::wstring& path, int32_t quantity = 1) {
  CRef<CCartItem> item(new CCartItem());
  item->SetProductId(product);
  item->SetQuantity(quantity);
  if (!path.empty()) item->CreateBundle(0, eResourceJpg, L"title", path.c_str(), 0, 0);
  return item;
}

// A cart item of `product` that shares the bundle object of `other`.
inline CRef<CCartItem> SharingCartItem(int32_t product, const CRef<CCartItem>& other) {
  CRef<CCartItem> item = NewCartItem(product, L"");
  IOrderBundle* shared = nullptr;
  other->GetBundle(&shared);
  item->SetBundle(shared);
  if (shared) shared->Release();
  return item;
}

inline CRef<CCustomItem> NewCustomItem(std::initializer_list<CRef<CCartItem>> items) {
  CRef<CCustomItem> custom(new CCustomItem());
  for (const auto& i : items) custom->AddCartItem(i.Get());
  return custom;
}

class CartTest : public ManagerTest {
 protected:
  // Starts the manager on the two-vendor catalogue, with the given files in
  // the user folder written first.
  void StartWith(const std::vector<std::pair<std::string, std::string>>& userFiles = {},
                 const std::string& extraSetting = "") {
    fs::create_directories(OwnCatalog().parent_path());
    zx::testing::WriteBytes(OwnCatalog(), TwoVendorCatalog(extraSetting));
    for (const auto& [name, text] : userFiles) zx::testing::WriteBytes(UserFolder() / name, text);
    const size_t from = progress_.Count();
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(progress_.WaitFor(eSSDReady, from), 0);
  }
  fs::path UserFolder() { return zx::KnownFolder(zx::Folder::AppData) / "Zentrix/OnlinePrint/App/Sub"; }
  CRef<CCart> Cart(const wchar_t* code = L"S1") {
    ICart* cart = nullptr;
    CRef<CCart> ref;
    if (iface_->GetCart(&cart, code) == 0) ref.Attach(CCart::From(cart));
    return ref;
  }
  std::string UserFile(const std::string& name) { return zx::testing::ReadBytes(UserFolder() / name); }
};

}  // namespace cart_test

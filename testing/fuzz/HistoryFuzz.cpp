// The order history as the print client reads it from the user's folder:
// the input is "orderstats.xml" and the order file of every order it names
// (each reader looks only for its own elements, so one document serves as
// both). Every order read has its details, custom items, cart items and
// bundles read and their texts fetched; a second reading merges into the
// orders already there.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/ObjectList.h"
#include "entities/CartItem.h"
#include "entities/CustomItem.h"
#include "history/HistoryFiles.h"
#include "history/HistoryOrder.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

using zx::fuzz::Fetch;

std::wstring g_root;

void ReadOrder(CHistoryOrder& order) {
  Fetch([&](wchar_t* b, unsigned* l) { return order.GetOrderId(b, l); });
  Fetch([&](wchar_t* b, unsigned* l) { return order.GetAddress(b, l); });
  Fetch([&](wchar_t* b, unsigned* l) { return order.GetBillingAddress(b, l); });
  Fetch([&](wchar_t* b, unsigned* l) { return order.GetState(b, l); });
  Fetch([&](wchar_t* b, unsigned* l) { return order.GetLanguage(b, l); });
  Fetch([&](wchar_t* b, unsigned* l) { return order.GetEstShipped(b, l); });
  int32_t currency = 0;
  wchar_t symbol = 0;
  order.GetCurrency(&currency, &symbol);
  order.LoadDetails();
  IObjectList* items = nullptr;
  if (order.GetBundles(&items) != 0 || !items) return;
  for (uint32_t i = 0; i < items->GetCount(); ++i) {
    CCustomItem* custom = CCustomItem::From(CObjectList::From(items)->Peek(i));
    if (!custom) continue;
    Fetch([&](wchar_t* b, unsigned* l) { return custom->GetCustomView(b, l); });
    CObjectList* cartItems = custom->Items();
    for (uint32_t k = 0; k < cartItems->GetCount(); ++k) {
      CCartItem* item = CCartItem::From(cartItems->Peek(k));
      if (!item) continue;
      Fetch([&](wchar_t* b, unsigned* l) { return item->GetCustom(b, l); });
      Fetch([&](wchar_t* b, unsigned* l) { return item->GetPackageId(b, l); });
      IOrderBundle* bundle = nullptr;
      if (item->GetBundle(&bundle) != 0 || !bundle) continue;
      Fetch([&](wchar_t* b, unsigned* l) { return bundle->GetResourcePath(b, l); });
      Fetch([&](wchar_t* b, unsigned* l) { return bundle->GetCustomView(b, l); });
      int32_t type = 0;
      bundle->GetResourceType(&type);
      bundle->Release();
    }
  }
  items->Release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = zx::Utf8ToWide(zx::fuzz::ScratchPath("history"));
  std::atexit([] { fs::remove_all(zx::WideToUtf8(g_root)); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string folder = zx::WideToUtf8(HistoryFolder(g_root));
  fs::remove_all(folder);
  fs::create_directories(folder);
  zx::fuzz::WriteFile(zx::WideToUtf8(OrderStatsFile(g_root)), data, size);
  CXmlDoc doc;
  if (doc.LoadMemory(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size))) {
    int files = 0;
    for (CXmlNode n = doc.GetRoot().FirstChild(); n.IsValid() && files < 8; n = n.NextSibling()) {
      std::wstring id;
      if (!n.IsName(L"order") || !n.GetAttr(L"id", id) || !ValidOrderId(id)) continue;
      zx::fuzz::WriteFile(zx::WideToUtf8(OrderFile(g_root, id)), data, size);
      ++files;
    }
  }
  auto* list = new CObjectList();
  list->AddRef();
  for (int pass = 0; pass < 2; ++pass) ReadRoot(g_root, *list, nullptr, nullptr);
  for (uint32_t i = 0; i < list->GetCount(); ++i)
    if (CHistoryOrder* order = CHistoryOrder::From(list->Peek(i))) ReadOrder(*order);
  list->Release();
  return 0;
}

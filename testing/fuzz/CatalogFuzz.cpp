// The product catalogue files the print service sends and the client keeps:
// the input is read as a whole catalogue, then once more as an update of it,
// through the quick readers of its header, and what was read is looked up
// as the host does: every category's products with their prices and every
// style resource's pictures.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "catalog/ProductCatalog.h"
#include "platform/Text.h"

namespace {

using zx::fuzz::Fetch;

std::wstring g_path;

void LookUp(CProductCatalog& catalog, const std::vector<int32_t>& ids) {
  IObjectList* categories = nullptr;
  if (catalog.GetCategories(&categories) == 0 && categories) {
    for (uint32_t i = 0; i < categories->GetCount(); ++i) {
      auto* category = CProductCategory::From(CObjectList::From(categories)->Peek(i));
      if (!category) continue;
      Fetch([&](wchar_t* b, unsigned* l) { return category->GetCode(b, l); });
      for (uint32_t k = 0; k < category->Products()->GetCount(); ++k) {
        auto* product = CProduct::From(category->Products()->Peek(k));
        if (!product) continue;
        Fetch([&](wchar_t* b, unsigned* l) { return product->GetName(b, l); });
        Fetch([&](wchar_t* b, unsigned* l) { return product->GetPrice(b, l); });
        Fetch([&](wchar_t* b, unsigned* l) { return product->GetDesc(b, l); });
        IProductPrice* price = nullptr;
        if (product->GetCoverColorByID(product->GetID(), &price) == 0 && price) price->Release();
      }
    }
    categories->Release();
  }
  for (int32_t id : ids) {
    IProduct* product = nullptr;
    if (catalog.GetProductByID(id, &product) == 0 && product) product->Release();
    IVendor* vendor = nullptr;
    if (catalog.GetVendorByID(id, &vendor) == 0 && vendor) vendor->Release();
  }
  Fetch([&](wchar_t* b, unsigned* l) { return catalog.GetRetailerCode(b, l); });
  for (size_t i = 0; i < catalog.StyleResourceCount() && i < 16; ++i) {
    const auto record = catalog.StyleResourceAt(i);
    if (!record) continue;
    Fetch([&](wchar_t* b, unsigned* l) { return catalog.GetStylePictures(record->code.c_str(), record->catalogId, b, l); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string path = zx::fuzz::ScratchPath("catalog", ".xml");
  g_path = zx::Utf8ToWide(path);
  std::atexit([] { std::remove(zx::WideToUtf8(g_path).c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zx::fuzz::WriteFile(zx::WideToUtf8(g_path), data, size)) return 0;
  CProductCatalog::CheckCatalogFile(g_path.c_str());
  wchar_t code[260];
  CProductCatalog::ReadRetailerCode(g_path.c_str(), code);
  CProductCatalog::ReadFirstVendorId(g_path.c_str());
  CRef<CProductCatalog> catalog(new CProductCatalog());
  std::vector<int32_t> ids;
  catalog->ReadFile(g_path.c_str(), 0, ids);
  LookUp(*catalog.Get(), ids);
  std::vector<int32_t> updated;
  catalog->ReadFile(g_path.c_str(), 1, updated);
  catalog->MarkRemoved(updated);
  LookUp(*catalog.Get(), updated);
  return 0;
}

// The cart's file writer, given any text (the input as UTF-16 texts split
// at U+0000, taken three at a time as a resource's title and path and an
// account): each group becomes a custom item with one cart item on a
// bundle of that resource. Written and read again, every text must be what
// the setter took, or the setter must have refused it. Texts longer than a
// file's field (259 characters) are written empty, as the cart's files have
// always held them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CartFile.h"
#include "FuzzSupport.h"
#include "platform/Text.h"
#include "platform/xml/XmlHelper.h"

namespace {

using zx::fuzz::Got;

std::wstring g_path;

struct Texts {
  std::wstring title, path, account;
};

Texts Of(CCustomItem& item) {
  Texts texts;
  texts.account = Got([&](wchar_t* b, unsigned* l) { return item.GetAccount(b, l); });
  CCartItem* cartItem = CCartItem::From(item.Items()->Peek(0));
  IOrderBundle* bundle = nullptr;
  if (!cartItem || cartItem->GetBundle(&bundle) != 0 || !bundle) return texts;
  texts.title = Got([&](wchar_t* b, unsigned* l) { return bundle->GetResourceTitle(b, l); });
  texts.path = Got([&](wchar_t* b, unsigned* l) { return bundle->GetResourcePath(b, l); });
  bundle->Release();
  return texts;
}

std::wstring Stored(const std::wstring& text) { return text.size() < 260 ? text : std::wstring(); }

void Compare(const char* what, const std::wstring& taken, const std::wstring& read) {
  if (read == Stored(taken)) return;
  std::fprintf(stderr, "%s \"%s\" reads back as \"%s\"\n", what, zx::fuzz::Printable(taken).c_str(),
               zx::fuzz::Printable(read).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_path = zx::Utf8ToWide(zx::fuzz::ScratchPath("cart-write", ".xml"));
  std::atexit([] { std::remove(zx::WideToUtf8(g_path).c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::wstring> texts = zx::fuzz::WideTexts(data, size);
  zx::fuzz::Cart cart;
  std::vector<Texts> taken;
  for (size_t i = 0; i + 2 < texts.size() && cart.items.size() < 8; i += 3) {
    CRef<COrderBundle> bundle(new COrderBundle());
    bundle->SetResource(eResourceJpg, texts[i].c_str(), texts[i + 1].c_str(), 0, 0);
    CRef<CCartItem> cartItem(new CCartItem());
    cartItem->SetProductId(10);
    cartItem->SetQuantity(1);
    cartItem->SetBundle(bundle.Get());
    CRef<CCustomItem> item(new CCustomItem());
    item->SetAccount(texts[i + 2].c_str());
    item->AddCartItem(cartItem.Get());
    taken.push_back(Of(*item.Get()));
    cart.bundles.push_back(bundle);
    cart.items.push_back(item);
  }
  const std::string written = zx::fuzz::WriteCart(cart, g_path);
  CXmlDoc doc;
  zx::fuzz::Cart read;
  if (!doc.LoadFile(g_path.c_str()) || !zx::fuzz::ReadCart(doc.GetRoot(), read)) {
    std::fprintf(stderr, "the cart's own file does not read:\n%s\n", written.c_str());
    std::abort();
  }
  if (read.items.size() != taken.size()) std::abort();
  for (size_t i = 0; i < taken.size(); ++i) {
    const Texts back = Of(*read.items[i].Get());
    Compare("the resource title", taken[i].title, back.title);
    Compare("the resource path", taken[i].path, back.path);
    Compare("the account", taken[i].account, back.account);
  }
  return 0;
}

// The catalogue's objects: getters, the deduction, pictures.
#include "catalog/CatalogEntities.h"

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <system_error>

#include "onlineprint/FolderHelpers.h"
#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "request/RequestAgents.h"

namespace {

// A null `out` answers 1 and writes nothing; the getters below pass that code straight to the
// host.
int32_t OutInt(int32_t value, int32_t* out) {
  if (!out) return 1;
  *out = value;
  return 0;
}

// Creates a list held by its owner with one reference.
CObjectList* NewList() {
  // The count is raised by hand so that the list lives until its owner calls ReleaseList once.
  auto* list = new CObjectList();
  list->AddRef();
  return list;
}

template <class T>
void ReleaseList(T*& list) {
  // The pointer is taken by reference and nulled, so a second call for the same field does
  // nothing.
  if (list) list->Release();
  list = nullptr;
}

// `user` must point to an int32_t that outlives the request, since nothing here checks it. When it
// is called more than once, the last result stands.
void OnFetchResult(int32_t result, char*, uint32_t, void* user) { *static_cast<int32_t*>(user) = result; }

}  // namespace

int32_t HandOutList(IObjectList* list, IObjectList** out) {
  if (!out) return 1;
  *out = list;
  // The caller receives the owner's own list, not a copy, and must release this reference. A null
  // list is handed out as null, still with 0.
  if (list) list->AddRef();
  return 0;
}

int32_t FetchFile(const wchar_t* host, const wchar_t* path, const std::wstring& localFile) {
  // A cut download must not leave a file that later reads as present.
  const std::wstring part = localFile + L".part";
  // It starts as failed, so a request that returns without having called OnFetchResult counts as
  // failed too.
  int32_t result = -1;
  const int started =
      GeneralAgent().StartServerContact(nullptr, 0, nullptr, nullptr, nullptr, &OnFetchResult, &result, host, path,
                                        part.c_str(), 0, nullptr, ZENHttpClient::eHttpCallGet);
  std::error_code ec;
  if (!started || result != 0) {
    // Both this and the rename use the error_code forms, so a disk error ends in -1 and not in an
    // exception. Removing a part file that was never created is no error.
    std::filesystem::remove(zx::ToPath(part), ec);
    return -1;
  }
  // The rename comes last and only after a result of 0, and it replaces a file that already has
  // the final name. Until then an older copy stays readable.
  std::filesystem::rename(zx::ToPath(part), zx::ToPath(localFile), ec);
  if (ec) {
    std::filesystem::remove(zx::ToPath(part), ec);
    return -1;
  }
  return 0;
}

// ---- CPropertyList ----
void CPropertyList::Set(const std::wstring& name, const std::wstring& value) {
  // A known name keeps its place in the order and only its value changes; a new name goes to the
  // end.
  for (auto& p : m_pairs) {
    if (p.first == name) {
      p.second = value;
      return;
    }
  }
  m_pairs.emplace_back(name, value);
}

int32_t CPropertyList::Get(const wchar_t* name, wchar_t* buffer, unsigned* length) const {
  if (!name) return 1;
  for (const auto& p : m_pairs)
    if (p.first == name) return CopyStringOut(p.second.c_str(), buffer, length);
  // An unknown name answers 1, which lets a caller tell it from a name that is held with an empty
  // value.
  return 1;
}

// ---- CProductPrice ----
int32_t CProductPrice::GetState(int32_t* out) { return OutInt(m_state, out); }

void CProductPrice::AddPicture(const std::wstring& address) {
  // A linear search keeps the addresses unique and in the order they were first read, so reading
  // the same file again adds none.
  for (const auto& p : m_pictures)
    if (p == address) return;
  m_pictures.push_back(address);
}

// ---- CProduct ----
CProduct::CProduct(CatalogOwnerLink owner) : m_coverColors(NewList()), m_owner(std::move(owner)) {}

void CCatalogOwnerLink::Break() {
  // The two calls below hold the same lock while they are inside the owner, so getting it here
  // means none of them is still running there. The owner must not call Break from within such a
  // call: the mutex is not recursive.
  std::lock_guard hold(m_lock);
  m_owner = nullptr;
}

int32_t CCatalogOwnerLink::GetOwnerCatalog(IProductCatalog** out) {
  std::lock_guard hold(m_lock);
  return m_owner ? m_owner->GetOwnerCatalog(out) : 1;
}

bool CCatalogOwnerLink::UpdateThreadRunning() {
  std::lock_guard hold(m_lock);
  return m_owner && m_owner->UpdateThreadRunning();
}
CProduct::~CProduct() { ReleaseList(m_coverColors); }

int32_t CProduct::GetPrice(wchar_t* buffer, unsigned* length) {
  // Without a deduction the price goes out exactly as it was read, so its own number of digits is
  // kept.
  if (m_deduction.empty()) return CopyStringOut(m_price.c_str(), buffer, length);
  // Both texts are parsed as doubles and the result has two decimals: price "19.90" with deduction
  // "5" gives "14.90". A text that does not begin with a number counts as 0, and a deduction above
  // the price gives a negative text, "3.00" less "5" being "-2.00".
  const double difference = std::wcstod(m_price.c_str(), nullptr) - std::wcstod(m_deduction.c_str(), nullptr);
  wchar_t text[kShortText];
  std::swprintf(text, kShortText, L"%0.2f", difference);
  return CopyStringOut(text, buffer, length);
}

int32_t CProduct::GetState(int32_t* out) { return OutInt(m_state, out); }
int32_t CProduct::GetResourceReady(int32_t* out) { return OutInt(m_resourceReady, out); }
int32_t CProduct::GetRetailerVersion(int32_t* out) { return OutInt(m_retailerVersion, out); }
int32_t CProduct::GetCoverColors(IObjectList** out) { return HandOutList(m_coverColors, out); }

int32_t CProduct::GetCoverColorByID(int32_t productId, IProductPrice** out) {
  // The null check comes first, and `out` is then cleared before the search, so a miss leaves null
  // and not an old pointer.
  if (!out) return BASE_E_POINTER;
  *out = nullptr;
  for (uint32_t i = 0; i < m_coverColors->GetCount(); ++i) {
    auto* color = CProductPrice::From(m_coverColors->Peek(i));
    if (color && color->m_productId == productId) {
      // Peek adds no reference, so the one the caller releases is added here.
      color->AddRef();
      *out = color;
      return 0;
    }
  }
  return 1;
}

int32_t CProduct::SetDeduction(const wchar_t* amount) {
  // A refused amount leaves the former deduction in force. An empty one is accepted and ends the
  // deduction, because GetPrice tests for empty text.
  if (!amount || std::wcslen(amount) >= kShortText) return 1;
  m_deduction = amount;
  return 0;
}

void CProduct::AddPicture(const std::wstring& address) {
  for (const auto& p : m_pictures)
    if (p == address) return;
  m_pictures.push_back(address);
}

int CProduct::DownloadPictures(const wchar_t* host, const wchar_t* folder) {
  const std::wstring base = folder ? folder : L"";
  for (size_t i = 0; i < m_pictures.size(); ++i) {
    // Folder and m_pictureFolder are set inside the loop, so a product without pictures creates no
    // folder and keeps its old m_pictureFolder.
    m_pictureFolder = base + L"/PicList";
    EnsureFolder(m_pictureFolder.c_str());
    const std::wstring& address = m_pictures[i];
    const size_t slash = address.rfind(L'/');
    // The picture is kept under the last part of its address.
    if (slash == std::wstring::npos || !zx::IsPlainName(std::wstring_view(address).substr(slash + 1))) continue;
    // The slash is part of what is appended: "/img/12/a.jpg" with base "res" is kept as
    // "res/PicList/a.jpg". An address without any slash was skipped above, and the callback is not
    // told of it.
    const std::wstring local = m_pictureFolder + address.substr(slash);
    // A failed picture does not end the loop. The callback gets 0 for it and 1 for a fetched one,
    // with the index in m_pictures, so skipped addresses leave gaps in the numbers.
    const int32_t result = FetchFile(host, address.c_str(), local);
    if (m_callback)
      m_callback(result == 0 ? 1 : 0, m_id, static_cast<unsigned>(i), local.c_str(), 1, m_callbackUser);
  }
  return 0;
}

// ---- CProductCategory ----
CProductCategory::CProductCategory() : m_products(NewList()) {}
CProductCategory::~CProductCategory() { ReleaseList(m_products); }
int32_t CProductCategory::GetProducts(IObjectList** out) { return HandOutList(m_products, out); }

// ---- CResourceItem ----
CResourceItem::CResourceItem() : m_values(NewList()) {}
CResourceItem::~CResourceItem() { ReleaseList(m_values); }
int32_t CResourceItem::GetValues(IObjectList** out) { return HandOutList(m_values, out); }

// ---- CRetailerSetting ----
CRetailerSetting::CRetailerSetting() : m_extends(NewList()) {}
CRetailerSetting::~CRetailerSetting() { ReleaseList(m_extends); }

int32_t CRetailerSetting::GetSymbol(wchar_t* out) {
  // A null `out` is not an error here; the call still answers 0.
  if (out) *out = m_symbol;
  return 0;
}

int32_t CRetailerSetting::GetCurrency(int32_t* number, wchar_t* buffer, unsigned* length) {
  if (number) *number = m_currencyNumber;
  // Each output is optional. The code is copied only when `length` is given, and the result of the
  // copy is not passed on.
  if (length) CopyStringOut(m_currencyCode.c_str(), buffer, length);
  return 0;
}

int32_t CRetailerSetting::GetRetailerLogo(wchar_t* buffer, unsigned* length) {
  if (m_retailerLogo.empty()) return 1;
  // The two parts are joined without a separator, so one of them has to bring the slash: "res/"
  // and "logo.png" give "res/logo.png".
  return CopyStringOut((m_customResource + m_retailerLogo).c_str(), buffer, length);
}

int32_t CRetailerSetting::GetLogoPageOption(int32_t* option, int32_t* detailFlags) {
  if (option) *option = m_logoPageOption;
  if (detailFlags) *detailFlags = m_detailFlags;
  return 0;
}

int32_t CRetailerSetting::GetLogoPage(wchar_t* thumbBuffer, unsigned* thumbLength, wchar_t* logoBuffer,
                                      unsigned* logoLength, wchar_t* coopBuffer, unsigned* coopLength,
                                      int32_t* alignment) {
  int32_t result = 0;
  auto out = [&](const std::wstring& name, wchar_t* buffer, unsigned* length) {
    // A null buffer means that the caller does not want this name, so its length is left alone as
    // well.
    if (!buffer) return;
    // An unset name is answered as empty text and is no failure. Joining it would give just the
    // resource prefix, which looks like a name. The buffer needs room for one character even then.
    if (name.empty()) {
      *buffer = 0;
      return;
    }
    if (CopyStringOut((m_customResource + name).c_str(), buffer, length) != 0)
      result = static_cast<int32_t>(0x80004005u);
  };
  // The three names are handled independently: a failed copy sets the result, yet the later names
  // and the alignment are still written.
  out(m_thumbnail, thumbBuffer, thumbLength);
  out(m_logo, logoBuffer, logoLength);
  out(m_cooperateLogo, coopBuffer, coopLength);
  if (alignment) *alignment = m_alignment;
  return result;
}

int32_t CRetailerSetting::GetExtends(IObjectList** out) { return HandOutList(m_extends, out); }

int CRetailerSetting::FindExtend(int32_t id, CResourceItem** out) {
  *out = nullptr;
  // `out` must not be null, as this is called from inside the library only. The first extend with
  // the id wins, and the reference added is the caller's to release.
  for (uint32_t i = 0; i < m_extends->GetCount(); ++i) {
    auto* item = CResourceItem::From(m_extends->Peek(i));
    if (item && item->m_id == id) {
      item->AddRef();
      *out = item;
      return 0;
    }
  }
  return 1;
}

// ---- Tags ----
CTag::CTag() : m_texts(NewList()) {}
CTag::~CTag() { ReleaseList(m_texts); }
int32_t CTag::GetTexts(IObjectList** out) { return HandOutList(m_texts, out); }

CTagCatalog::CTagCatalog() : m_tags(NewList()) {}
CTagCatalog::~CTagCatalog() { ReleaseList(m_tags); }
int32_t CTagCatalog::GetTags(IObjectList** out) { return HandOutList(m_tags, out); }

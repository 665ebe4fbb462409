// Stand-ins for the host objects the saved-project catalogue and the checker
// call: the order-product lookup (framework position 9) with its products,
// the project listing service and its entries, and a
// service source handing them out. Each records its calls and counts its
// references. Header only, beside FrameworkDouble.h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contentdb/Pz4DB.h"
#include "project/Pz4PrjCatalog.h"
#include "testing/ContentQueryDouble.h"
#include "testing/FrameworkDouble.h"

namespace zx::testing {

// A test fills the public fields with objects it owns, and the code under test reaches them as it
// would the host's: GetContentObject gives the project service, QueryEntries gives its entries,
// and the separate product lookup gives products. The macro fills each unused virtual position
// with a method that returns 0 and records nothing, so the methods that matter keep their places
// in the interface. The number given to Record is that same position. Reference counts are plain
// counters and nothing is deleted at zero, so the test must keep each object alive while it is in
// use.
#define ZX_CATALOG_SLOT(prefix, n) \
  intptr_t prefix##n() override { return 0; }

// The filler starts at 4 because QueryInner and the three reference methods take positions 0 to 3.
class OrderProductDouble final : public IPz4OrderProduct, public HostCallLog {
 public:
  int32_t safeMargin = 0;
  int32_t lowestResolution = 0;
  // The starting 1 stands for the test's own reference, so a caller that gives back what it took
  // leaves 1 here.
  int32_t refs = 1;

  // The last two arguments are dropped and the answer is that of QueryInterface, a refusal that
  // leaves *object as it was.
  HRESULT QueryInner(const IID& iid, void** object, intptr_t, intptr_t) override { return QueryInterface(iid, object); }
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  // One release too many shows as a negative `refs`: from 0 it becomes -1, while the caller is
  // given 4294967295.
  uint32_t Release() override { return static_cast<uint32_t>(--refs); }
  ZX_CATALOG_SLOT(ProductSlot, 4)
  ZX_CATALOG_SLOT(ProductSlot, 5)
  ZX_CATALOG_SLOT(ProductSlot, 6)
  ZX_CATALOG_SLOT(ProductSlot, 7)
  ZX_CATALOG_SLOT(ProductSlot, 8)
  int32_t GetSafeMarginValue() override {
    Record(9);
    return safeMargin;
  }
  int32_t GetLowestResolution() override {
    Record(10);
    return lowestResolution;
  }
};

// Products by id; an unknown id gives null.
class ProductLookupDouble final : public IPz4ProductLookup, public HostCallLog {
 public:
  // Borrowed pointers: storing one adds no reference, and GetProduct uses it without a null check.
  std::map<int32_t, OrderProductDouble*> products;

  ZX_CATALOG_SLOT(LookupSlot, 0)
  ZX_CATALOG_SLOT(LookupSlot, 1)
  ZX_CATALOG_SLOT(LookupSlot, 2)
  ZX_CATALOG_SLOT(LookupSlot, 3)
  ZX_CATALOG_SLOT(LookupSlot, 4)
  ZX_CATALOG_SLOT(LookupSlot, 5)
  ZX_CATALOG_SLOT(LookupSlot, 6)
  ZX_CATALOG_SLOT(LookupSlot, 7)
  ZX_CATALOG_SLOT(LookupSlot, 8)
  ZX_CATALOG_SLOT(LookupSlot, 9)
  ZX_CATALOG_SLOT(LookupSlot, 10)
  ZX_CATALOG_SLOT(LookupSlot, 11)
  ZX_CATALOG_SLOT(LookupSlot, 12)
  ZX_CATALOG_SLOT(LookupSlot, 13)
  ZX_CATALOG_SLOT(LookupSlot, 14)
  ZX_CATALOG_SLOT(LookupSlot, 15)
  ZX_CATALOG_SLOT(LookupSlot, 16)
  ZX_CATALOG_SLOT(LookupSlot, 17)
  IPz4OrderProduct* GetProduct(int32_t id) override {
    // Recorded before the search, so requests for unknown ids are logged too.
    Record(18, {id});
    const auto it = products.find(id);
    if (it == products.end()) return nullptr;
    // This reference belongs to the caller: `refs` goes from 1 to 2 and must come back to 1.
    it->second->AddRef();
    return it->second;
  }
};

class ContentPrjEntryDouble final : public IContentPrjEntry, public HostCallLog {
 public:
  std::wstring path, altPath;
  int32_t type = 10002;
  int32_t refs = 1;

  HRESULT QueryInterface(const IID& iid, void** object) override {
    // A null `object` gets E_NOINTERFACE here, not E_POINTER, and a refused call writes nothing.
    if (object == nullptr || !(iid == IID_IContentPrjEntry || iid == IID_IUnknown)) return E_NOINTERFACE;
    *object = static_cast<IContentPrjEntry*>(this);
    ++refs;
    return S_OK;
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  uint32_t Release() override { return static_cast<uint32_t>(--refs); }
  ZX_CATALOG_SLOT(PrjEntrySlot, 3)
  ZX_CATALOG_SLOT(PrjEntrySlot, 4)
  ZX_CATALOG_SLOT(PrjEntrySlot, 5)
  ZX_CATALOG_SLOT(PrjEntrySlot, 6)
  ZX_CATALOG_SLOT(PrjEntrySlot, 7)
  ZX_CATALOG_SLOT(PrjEntrySlot, 8)
  ZX_CATALOG_SLOT(PrjEntrySlot, 9)
  ZX_CATALOG_SLOT(PrjEntrySlot, 10)
  ZX_CATALOG_SLOT(PrjEntrySlot, 11)
  ZX_CATALOG_SLOT(PrjEntrySlot, 12)
  ZX_CATALOG_SLOT(PrjEntrySlot, 13)
  ZX_CATALOG_SLOT(PrjEntrySlot, 14)
  ZX_CATALOG_SLOT(PrjEntrySlot, 15)
  ZX_CATALOG_SLOT(PrjEntrySlot, 16)
  ZX_CATALOG_SLOT(PrjEntrySlot, 17)
  ZX_CATALOG_SLOT(PrjEntrySlot, 18)
  ZX_CATALOG_SLOT(PrjEntrySlot, 19)
  ZX_CATALOG_SLOT(PrjEntrySlot, 20)
  ZX_CATALOG_SLOT(PrjEntrySlot, 21)
  ZX_CATALOG_SLOT(PrjEntrySlot, 22)
  int32_t GetPath(std::wstring& out) override {
    Record(23);
    out = path;
    // The result is 1 or 0 for whether a path is set; `out` is overwritten either way, so an empty
    // path clears it.
    return !path.empty();
  }
  int32_t GetType() override {
    Record(24);
    return type;
  }
  int32_t GetAltPath(std::wstring& out) override {
    Record(25);
    out = altPath;
    return !altPath.empty();
  }
};

// Lists its entries (a reference added to each) and its tags.
class ContentPrjServiceDouble final : public IContentPrjService, public HostCallLog {
 public:
  std::vector<ContentPrjEntryDouble*> entries;
  std::vector<tagTagItem> tags;
  int32_t refs = 1;

  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  uint32_t Release() override { return static_cast<uint32_t>(--refs); }
  int32_t QueryTags(IContentQuery* query, std::vector<tagTagItem>& out, int32_t a, int32_t b) override {
    // The query is recorded by address only; its conditions do not filter the answer.
    Record(3, {reinterpret_cast<intptr_t>(query), a, b});
    out.insert(out.end(), tags.begin(), tags.end());
    // Counts the tags added, not the size of `out`: with 2 tags and 3 items already there, `out`
    // ends with 5 and the result is 2.
    return static_cast<int32_t>(tags.size());
  }
  ZX_CATALOG_SLOT(PrjServiceSlot, 4)
  ZX_CATALOG_SLOT(PrjServiceSlot, 5)
  ZX_CATALOG_SLOT(PrjServiceSlot, 6)
  ZX_CATALOG_SLOT(PrjServiceSlot, 7)
  ZX_CATALOG_SLOT(PrjServiceSlot, 8)
  int32_t QueryEntries(IContentQuery* query, std::vector<IUnknown*>& out, int32_t a, int32_t b) override {
    Record(9, {reinterpret_cast<intptr_t>(query), a, b});
    for (ContentPrjEntryDouble* entry : entries) {
      // One reference for each pointer put into `out`; the caller has to release every one, and a
      // second query adds them again.
      entry->AddRef();
      out.push_back(entry);
    }
    return static_cast<int32_t>(entries.size());
  }
};

// Hands out the service and new queries (kept here, so tests can look at them).
class ServiceSourceDouble final : public IPz4ServiceSource, public HostCallLog {
 public:
  ContentPrjServiceDouble* service = nullptr;
  // Queries are only added, and each has its own allocation, so pointers handed out stay valid as
  // the vector grows, until this object goes.
  std::vector<std::unique_ptr<ContentQueryDouble>> queries;

  HRESULT GetContentObject(const GUID* iid, void** out) override {
    Record(0);
    if (out == nullptr || iid == nullptr) return E_POINTER;
    *out = nullptr;
    // With `service` left null the request ends in E_NOINTERFACE, which lets a test play a host
    // without the service.
    if (*iid == IID_IContentPrjService && service != nullptr) {
      service->AddRef();
      *out = static_cast<IContentPrjService*>(service);
      return S_OK;
    }
    if (*iid == IID_IContentQuery) {
      // No AddRef here: a new query starts with `refs` at 1, and that one is the caller's. After
      // its release the query can still be inspected.
      queries.push_back(std::make_unique<ContentQueryDouble>());
      *out = static_cast<IContentQuery*>(queries.back().get());
      return S_OK;
    }
    return E_NOINTERFACE;
  }
};

#undef ZX_CATALOG_SLOT

}  // namespace zx::testing

// The saved-project catalogue: which saved projects exist (the packed
// projects of "<Documents>/My Craftory", each described by a ".info" side
// file, and the projects the host's content service lists) and the content
// database's project table kept in step with the project files. The library
// root hands out one catalogue (IPz4PrjLib position 7); so do the host's
// content objects it calls, declared here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contentdb/DbRows.h"
#include "platform/Unknown.h"
#include "project/Pz4PrjHead.h"

class IContentQuery;
class IPz4PrjFileInfo;
class IPz4ServiceSource;

// Type codes of the catalogue's projects.
enum : int32_t {
  kPrjTypeHostSaved = 10002,  // what the host's content service is asked to list
  kPrjTypePacked = 10004,     // packed saved projects of the folder
};

// One entry of ListProjects; the receiver owns its one reference.
class IPz4PrjCatalogItem : public IUnknown {
 public:
  // 0 and `out` untouched when the path is empty, else 1.
  virtual int32_t GetPath(std::wstring& out) = 0;     // 3
  virtual int32_t GetType() = 0;                      // 4
  virtual int32_t GetAltPath(std::wstring& out) = 0;  // 5

 protected:
  ~IPz4PrjCatalogItem() = default;
};

// The catalogue. One per loaded library; callers never release it. Any
// thread may call in; an ".info" writer thread runs beside the callers. The
// positions marked "scan" first fill the cache from the ".info" files once.
class IPz4PrjCatalog : public IUnknown {
 public:
  virtual int32_t GetCount() = 0;                                             // 3: scan; 0
  virtual int32_t QueryTagIDs(std::vector<int32_t>& out) = 0;                 // 4: scan; the tag ids, each once
  virtual int32_t Reserved(int32_t a, int32_t b, int32_t c) = 0;              // 5: 0
  virtual HRESULT AddProjectFile(const wchar_t* path) = 0;                    // 6: scan; 0 or E_FAIL
  virtual int32_t RemoveProjectFiles(const std::vector<std::wstring>& paths) = 0;  // 7: the tool's answer
  virtual HRESULT RemoveProjectFile(const wchar_t* path) = 0;                 // 8: scan
  virtual HRESULT ReplaceProjectFile(const wchar_t* oldPath, const wchar_t* newPath) = 0;  // 9: scan
  virtual int32_t UpdateProjectFiles(std::vector<tagProjectRow>& rows) = 0;   // 10: scan; 0
  virtual int32_t GetChangedFlag() = 0;                                       // 11
  virtual void SetChangedFlag(int32_t value) = 0;                             // 12
  // 0 with a file info in `out` (a ".zcft" only when its ".info" was read),
  // 1 when a ".zcft" is not known yet, E_FAIL for null arguments.
  virtual HRESULT GetFileInfo(const wchar_t* path, IPz4PrjFileInfo** out) = 0;  // 13
  // Scan; appends the host's projects and the folder's (in front); the
  // number of items added.
  virtual int32_t ListProjects(std::vector<IPz4PrjCatalogItem*>& out) = 0;    // 14
  virtual int32_t QueryProjectRow(tagProjectRow& row) = 0;                    // 15
  // Where the content objects come from instead of the framework; borrowed.
  virtual int32_t SetServiceSource(IPz4ServiceSource* source) = 0;                    // 16
  virtual int32_t HasSavedProjects() = 0;                                     // 17: scan
  virtual int32_t Refresh() = 0;                                              // 18
  // GetFileInfo after writing and reading the ".info" file when needed.
  virtual HRESULT LoadFileInfo(const wchar_t* path, IPz4PrjFileInfo** out) = 0;  // 19

 protected:
  ~IPz4PrjCatalog() = default;
};

// ---- The host's content objects the catalogue calls ----

// {AD3A7FB7-8A5A-436B-B6EF-54552576910A}
inline constexpr IID IID_IContentPrjService = {0xAD3A7FB7, 0x8A5A, 0x436B, {0xB6, 0xEF, 0x54, 0x55, 0x25, 0x76, 0x91, 0x0A}};
// {29DBA1E6-D854-4AB4-9143-3DC11F700C74}
inline constexpr IID IID_IContentPrjEntry = {0x29DBA1E6, 0xD854, 0x4AB4, {0x91, 0x43, 0x3D, 0xC1, 0x1F, 0x70, 0x0C, 0x74}};

#define PZ4CATALOG_SLOT(prefix, n) virtual intptr_t prefix##n() = 0;

// The host's project listing. The entries it appends carry one reference each.
class IContentPrjService : public IUnknown {
 public:
  virtual int32_t QueryTags(IContentQuery* query, std::vector<tagTagItem>& out, int32_t a, int32_t b) = 0;  // 3
  PZ4CATALOG_SLOT(PrjServiceSlot, 4)
  PZ4CATALOG_SLOT(PrjServiceSlot, 5)
  PZ4CATALOG_SLOT(PrjServiceSlot, 6)
  PZ4CATALOG_SLOT(PrjServiceSlot, 7)
  PZ4CATALOG_SLOT(PrjServiceSlot, 8)
  virtual int32_t QueryEntries(IContentQuery* query, std::vector<IUnknown*>& out, int32_t a, int32_t b) = 0;  // 9

 protected:
  ~IContentPrjService() = default;
};

// One project the host lists.
class IContentPrjEntry : public IUnknown {
 public:
  PZ4CATALOG_SLOT(PrjEntrySlot, 3)
  PZ4CATALOG_SLOT(PrjEntrySlot, 4)
  PZ4CATALOG_SLOT(PrjEntrySlot, 5)
  PZ4CATALOG_SLOT(PrjEntrySlot, 6)
  PZ4CATALOG_SLOT(PrjEntrySlot, 7)
  PZ4CATALOG_SLOT(PrjEntrySlot, 8)
  PZ4CATALOG_SLOT(PrjEntrySlot, 9)
  PZ4CATALOG_SLOT(PrjEntrySlot, 10)
  PZ4CATALOG_SLOT(PrjEntrySlot, 11)
  PZ4CATALOG_SLOT(PrjEntrySlot, 12)
  PZ4CATALOG_SLOT(PrjEntrySlot, 13)
  PZ4CATALOG_SLOT(PrjEntrySlot, 14)
  PZ4CATALOG_SLOT(PrjEntrySlot, 15)
  PZ4CATALOG_SLOT(PrjEntrySlot, 16)
  PZ4CATALOG_SLOT(PrjEntrySlot, 17)
  PZ4CATALOG_SLOT(PrjEntrySlot, 18)
  PZ4CATALOG_SLOT(PrjEntrySlot, 19)
  PZ4CATALOG_SLOT(PrjEntrySlot, 20)
  PZ4CATALOG_SLOT(PrjEntrySlot, 21)
  PZ4CATALOG_SLOT(PrjEntrySlot, 22)
  virtual int32_t GetPath(std::wstring& out) = 0;     // 23
  virtual int32_t GetType() = 0;                      // 24
  virtual int32_t GetAltPath(std::wstring& out) = 0;  // 25

 protected:
  ~IContentPrjEntry() = default;
};

// What SetServiceSource takes: position 0 hands out the content service and
// query objects (one reference each) by interface id.
class IPz4ServiceSource {
 public:
  virtual HRESULT GetContentObject(const GUID* iid, void** out) = 0;  // 0

 protected:
  ~IPz4ServiceSource() = default;
};

// The host's order products (framework position 9).
class IPz4OrderProduct : public IPz4PrjHead {
 public:
  PZ4CATALOG_SLOT(ProductSlot, 4)
  PZ4CATALOG_SLOT(ProductSlot, 5)
  PZ4CATALOG_SLOT(ProductSlot, 6)
  PZ4CATALOG_SLOT(ProductSlot, 7)
  PZ4CATALOG_SLOT(ProductSlot, 8)
  virtual int32_t GetSafeMarginValue() = 0;   // 9: the base of a page's safe margin
  virtual int32_t GetLowestResolution() = 0;  // 10: pixels per unit a picture needs at least

 protected:
  ~IPz4OrderProduct() = default;
};

class IPz4ProductLookup {
 public:
  PZ4CATALOG_SLOT(LookupSlot, 0)
  PZ4CATALOG_SLOT(LookupSlot, 1)
  PZ4CATALOG_SLOT(LookupSlot, 2)
  PZ4CATALOG_SLOT(LookupSlot, 3)
  PZ4CATALOG_SLOT(LookupSlot, 4)
  PZ4CATALOG_SLOT(LookupSlot, 5)
  PZ4CATALOG_SLOT(LookupSlot, 6)
  PZ4CATALOG_SLOT(LookupSlot, 7)
  PZ4CATALOG_SLOT(LookupSlot, 8)
  PZ4CATALOG_SLOT(LookupSlot, 9)
  PZ4CATALOG_SLOT(LookupSlot, 10)
  PZ4CATALOG_SLOT(LookupSlot, 11)
  PZ4CATALOG_SLOT(LookupSlot, 12)
  PZ4CATALOG_SLOT(LookupSlot, 13)
  PZ4CATALOG_SLOT(LookupSlot, 14)
  PZ4CATALOG_SLOT(LookupSlot, 15)
  PZ4CATALOG_SLOT(LookupSlot, 16)
  PZ4CATALOG_SLOT(LookupSlot, 17)
  // 18: the product with one reference for the caller, or null.
  virtual IPz4OrderProduct* GetProduct(int32_t productId) = 0;

 protected:
  ~IPz4ProductLookup() = default;
};

#undef PZ4CATALOG_SLOT

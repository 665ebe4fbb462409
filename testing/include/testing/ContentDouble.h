// Stand-ins for the host's services behind the framework positions 12, 15
// and 97: the service locator with a content service, its items and query
// objects, the picture information and the face placement. Each records its
// calls; reference counts are kept so that tests can check every reference
// handed out came back. Header only, beside FrameworkDouble.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "project/Pz4Content.h"
#include "testing/ContentQueryDouble.h"
#include "testing/FrameworkDouble.h"

namespace zx::testing {

// The locator gives out the content service and new queries; the caller sets a content id in a
// query, passes it to QueryItems and gets an item, which in turn gives its object or plays a
// download. The picture information and the face placement stand apart from that path and answer
// from their own fields. The service and the items share their reference counting through one base
// template, while queries are owned by the locator that made them. The macro fills unused virtual
// positions with methods that return 0 and leave no record, and the numbers passed to Record are
// the positions of the real ones.
#define ZX_CONTENT_SLOT(prefix, n) \
  intptr_t prefix##n() override { return 0; }

// Counts references; never frees itself (the test owns it).
template <class I>
class CountedDouble : public I, public HostCallLog {
 public:
  int32_t refs = 1;
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // Only the derived class's own id and IID_IUnknown are accepted; a refusal leaves both *object
    // and the count unchanged.
    if (!(iid == answers) && !(iid == IID_IUnknown)) return E_NOINTERFACE;
    *object = static_cast<I*>(this);
    ++refs;
    return S_OK;
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  uint32_t Release() override { return static_cast<uint32_t>(--refs); }

 protected:
  // The derived class passes the id of its interface, since the template cannot work it out from
  // I.
  explicit CountedDouble(const IID& id) : answers(id) {}
  IID answers;
};

class ContentItemDouble final : public CountedDouble<IContentItem> {
 public:
  std::wstring id;
  // Set to 0 to lead the caller to DownloadContent; the default is an item already present.
  int32_t onMachine = 1;
  // What QueryPeObj hands out (a reference is added); borrowed.
  PubVorPE::IObject* object = nullptr;

  ContentItemDouble() : CountedDouble(IID_IContentItem) {}
  ZX_CONTENT_SLOT(ItemSlot, 3)
  ZX_CONTENT_SLOT(ItemSlot, 4)
  const wchar_t* GetContentId() override {
    Record(5);
    // Points into `id`, so it holds only until `id` is changed or the item goes.
    return id.c_str();
  }
  ZX_CONTENT_SLOT(ItemSlot, 6)
  ZX_CONTENT_SLOT(ItemSlot, 7)
  ZX_CONTENT_SLOT(ItemSlot, 8)
  ZX_CONTENT_SLOT(ItemSlot, 9)
  ZX_CONTENT_SLOT(ItemSlot, 10)
  ZX_CONTENT_SLOT(ItemSlot, 11)
  ZX_CONTENT_SLOT(ItemSlot, 12)
  int32_t IsOnMachine() override {
    Record(13);
    return onMachine;
  }
  ZX_CONTENT_SLOT(ItemSlot, 14)
  ZX_CONTENT_SLOT(ItemSlot, 15)
  ZX_CONTENT_SLOT(ItemSlot, 16)
  ZX_CONTENT_SLOT(ItemSlot, 17)
  ZX_CONTENT_SLOT(ItemSlot, 18)
  ZX_CONTENT_SLOT(ItemSlot, 19)
  ZX_CONTENT_SLOT(ItemSlot, 20)
  ZX_CONTENT_SLOT(ItemSlot, 21)
  ZX_CONTENT_SLOT(ItemSlot, 22)
  ZX_CONTENT_SLOT(ItemSlot, 23)
  ZX_CONTENT_SLOT(ItemSlot, 24)
  ZX_CONTENT_SLOT(ItemSlot, 25)
  ZX_CONTENT_SLOT(ItemSlot, 26)
  ZX_CONTENT_SLOT(ItemSlot, 27)
  ZX_CONTENT_SLOT(ItemSlot, 28)
  int32_t DownloadContent(int32_t a, int32_t b, int32_t wait) override {
    Record(29, {a, b, wait});
    // The download completes at once whatever `wait` says, and the next IsOnMachine answers 1.
    onMachine = 1;
    return 1;
  }
  PubVorPE::IObject* QueryPeObj(int32_t a, int32_t b) override {
    Record(30, {a, b});
    // A null object is a valid answer and is returned as such; otherwise the caller owes one
    // Release.
    if (object != nullptr) object->AddRef();
    return object;
  }
};

// The content service: items by picture path (any case) and by content id
// (the query's text field 11).
class ContentServiceDouble final : public CountedDouble<IContentService> {
 public:
  // QueryItemsByPaths lowers the requested path but not these keys, so a key with a capital letter
  // is never found.
  std::map<std::wstring, ContentItemDouble*> byPath;  // lower-case paths
  std::map<std::wstring, ContentItemDouble*> byId;
  // Content ids asked for through QueryItems, in order.
  std::vector<std::wstring> askedIds;

  ContentServiceDouble() : CountedDouble(IID_IContentService) {}
  ZX_CONTENT_SLOT(ServiceSlot, 3)
  ZX_CONTENT_SLOT(ServiceSlot, 4)
  ZX_CONTENT_SLOT(ServiceSlot, 5)
  ZX_CONTENT_SLOT(ServiceSlot, 6)
  int32_t QueryItemsByPaths(std::vector<std::wstring>& paths, std::vector<IUnknown*>& items, int32_t flags) override {
    // The paths are recorded as the caller spelled them, before lowering.
    Record(7, {flags}, paths);
    int32_t found = 0;
    for (const std::wstring& path : paths) {
      const auto it = byPath.find(zx::ToLower(path));
      // Unknown paths leave no gap: for three paths with the middle one unknown, `items` gains two
      // entries and the result is 2, so positions in the two lists need not match.
      if (it == byPath.end()) continue;
      it->second->AddRef();
      items.push_back(it->second);
      ++found;
    }
    return found;
  }
  ZX_CONTENT_SLOT(ServiceSlot, 8)
  ZX_CONTENT_SLOT(ServiceSlot, 9)
  int32_t QueryItems(IContentQuery* query, std::vector<IUnknown*>& items) override {
    // The cast is unchecked: the query must be a ContentQueryDouble, such as CreateObject makes.
    auto* q = static_cast<ContentQueryDouble*>(query);
    // A null query counts as an empty id. Indexing the map adds an empty string 11 when none was
    // set, so a later GetString(11) on that query gives an empty text instead of null.
    const std::wstring id = q != nullptr ? q->strings[11] : L"";
    Record(10, {}, {id});
    // Noted before the search, so ids without an item are listed as well.
    askedIds.push_back(id);
    const auto it = byId.find(id);
    if (it == byId.end()) return 0;
    it->second->AddRef();
    items.push_back(it->second);
    return 1;
  }
};

// The locator: the content service for its id, a new query for the query id.
class ServiceLocatorDouble final : public IPz4ServiceLocator, public HostCallLog {
 public:
  ContentServiceDouble* service = nullptr;
  // False makes CreateObject refuse even the query id, for tests of a caller that gets no query.
  bool makesQueries = true;
  std::vector<std::unique_ptr<ContentQueryDouble>> queries;

  ZX_CONTENT_SLOT(LocatorSlot, 0)
  ZX_CONTENT_SLOT(LocatorSlot, 1)
  HRESULT GetService(const GUID* id, void** out) override {
    Record(2);
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // A missing `service` is answered like an unknown id, after *out has been set to null.
    if (id == nullptr || !(*id == IID_IContentService) || service == nullptr) return E_NOINTERFACE;
    service->AddRef();
    *out = static_cast<IContentService*>(service);
    return S_OK;
  }
  HRESULT CreateObject(const GUID* id, void** out) override {
    Record(3);
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (id == nullptr || !(*id == IID_IContentQuery) || !makesQueries) return E_NOINTERFACE;
    // The locator keeps ownership; the query's starting count of 1 serves as the caller's
    // reference.
    queries.push_back(std::make_unique<ContentQueryDouble>());
    *out = static_cast<IContentQuery*>(queries.back().get());
    return S_OK;
  }
};

class PictureInfoDouble final : public IPz4PictureInfo, public HostCallLog {
 public:
  // By path as given; unknown paths give 0 and a zero size.
  std::map<std::wstring, PubVorPE::SIZE> sizes;
  // Keys must match the path exactly, with no change of case; a path not listed counts as 1.
  std::map<std::wstring, int32_t> orientations;

  ZX_CONTENT_SLOT(PictureSlot, 0)
  ZX_CONTENT_SLOT(PictureSlot, 1)
  ZX_CONTENT_SLOT(PictureSlot, 2)
  ZX_CONTENT_SLOT(PictureSlot, 3)
  ZX_CONTENT_SLOT(PictureSlot, 4)
  ZX_CONTENT_SLOT(PictureSlot, 5)
  ZX_CONTENT_SLOT(PictureSlot, 6)
  int32_t GetPictureSize(PubVorPE::SIZE* size, const wchar_t* path) override {
    Record(7, {}, {Text(path)});
    return Find(path, size);
  }
  int32_t GetUprightSize(const wchar_t* path, PubVorPE::SIZE* size) override {
    Record(8, {}, {Text(path)});
    const int32_t found = Find(path, size);
    // From 5 up the sides are exchanged: a stored 400 x 300 comes back as 300 x 400 with
    // orientation 6 and unchanged with 3. The private Orientation is used so that this call leaves
    // a record at 8 only, none at 10.
    if (found != 0 && size != nullptr && Orientation(path) >= 5) std::swap(size->cx, size->cy);
    return found;
  }
  ZX_CONTENT_SLOT(PictureSlot, 9)
  int32_t GetOrientation(const wchar_t* path) override {
    Record(10, {}, {Text(path)});
    return Orientation(path);
  }

 private:
  int32_t Find(const wchar_t* path, PubVorPE::SIZE* size) {
    const auto it = sizes.find(Text(path));
    // An unknown path overwrites the caller's size with zeros, so no earlier value remains; a null
    // `size` just asks whether the path is known.
    if (size != nullptr) *size = it != sizes.end() ? it->second : PubVorPE::SIZE{};
    return it != sizes.end() ? 1 : 0;
  }
  int32_t Orientation(const wchar_t* path) {
    const auto it = orientations.find(Text(path));
    return it != orientations.end() ? it->second : 1;
  }
};

// Places nothing: the call is recorded and reported as done. The picture is noted by address
// without a reference, so that record must not be used to reach the object later.
class FacePlacementDouble final : public IPz4FacePlacement, public HostCallLog {
 public:
  ZX_CONTENT_SLOT(FaceSlot, 0)
  ZX_CONTENT_SLOT(FaceSlot, 1)
  ZX_CONTENT_SLOT(FaceSlot, 2)
  ZX_CONTENT_SLOT(FaceSlot, 3)
  ZX_CONTENT_SLOT(FaceSlot, 4)
  ZX_CONTENT_SLOT(FaceSlot, 5)
  int32_t PlaceFaces(PubVorPE::IObject* picture, const wchar_t* path, int32_t a, int32_t b, int32_t c) override {
    Record(6, {reinterpret_cast<intptr_t>(picture), a, b, c}, {Text(path)});
    return 1;
  }
};

#undef ZX_CONTENT_SLOT

}  // namespace zx::testing

// A stand-in for the host's smart-layout service and the host objects it is
// reached through (framework position 23 with 5). Its candidate pages are
// built with the engine: a copy of the prototype page the test gives, emptied,
// with one clone of the prototype cell per photo (plus `extraCells`) laid in
// a row. Records every call. Header only, like FrameworkDouble.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/vortalpe/PubVorPE.h"
#include "project/PzSmartLayoutService.h"
#include "testing/FrameworkDouble.h"

namespace zx::testing {

#define ZX_SMART_SLOT(prefix, n) \
  intptr_t prefix##n() override { return 0; }

class SmartLayoutServiceDouble final : public IPzSmartLayoutService, public HostCallLog {
 public:
  // Borrowed from the test; both must live as long as the double is asked.
  PubVorPE::IPage* prototypePage = nullptr;
  PubVorPE::IObject* prototypeCell = nullptr;
  // Pages each Layout call answers (0: no candidate).
  int32_t candidates = 1;
  int32_t extraCells = 0;
  // Kind bits (1 background, 2 frame) by layout ID, and GUIDs by ID.
  std::map<std::wstring, int32_t> kinds;
  std::map<std::wstring, std::wstring> guids;
  // Pages DefaultLayouts and ThemeLayouts answer (borrowed; handed out with a
  // reference added).
  std::vector<PubVorPE::IPage*> defaultPages;
  std::vector<PubVorPE::IPage*> themePages;
  // What the last Layout call was given.
  std::vector<tagDSIZE> lastSizes;
  tagDSIZE lastLayout{0, 0};
  tagDSIZE lastCellFrame{0, 0};

  ZX_SMART_SLOT(ServiceSlot, 0)
  ZX_SMART_SLOT(ServiceSlot, 1)
  ZX_SMART_SLOT(ServiceSlot, 2)
  ZX_SMART_SLOT(ServiceSlot, 3)
  void Layout(const wchar_t* guid, int32_t count, const tagDSIZE* sizes, const tagDSIZE* layout,
              const tagDSIZE* cellFrame, std::vector<PubVorPE::IPage*>& pages) override {
    Record(4, {count}, {Text(guid)});
    lastSizes.assign(sizes, sizes + (count > 0 ? count : 0));
    lastLayout = layout != nullptr ? *layout : tagDSIZE{0, 0};
    lastCellFrame = cellFrame != nullptr ? *cellFrame : tagDSIZE{0, 0};
    for (int32_t i = 0; i < candidates; ++i)
      if (PubVorPE::IPage* page = Build(count + extraCells, lastLayout)) pages.push_back(page);
  }
  ZX_SMART_SLOT(ServiceSlot, 5)
  ZX_SMART_SLOT(ServiceSlot, 6)
  ZX_SMART_SLOT(ServiceSlot, 7)
  void DefaultLayouts(int32_t index, std::vector<PubVorPE::IPage*>& pages) override {
    Record(8, {index});
    Hand(defaultPages, pages);
  }
  ZX_SMART_SLOT(ServiceSlot, 9)
  void ThemeLayouts(int32_t count, std::vector<PubVorPE::IPage*>& pages) override {
    Record(10, {count});
    Hand(themePages, pages);
  }
  ZX_SMART_SLOT(ServiceSlot, 11)
  int32_t IsLayoutKind(const wchar_t* id, int32_t kind) override {
    Record(12, {kind}, {Text(id)});
    const auto it = id != nullptr ? kinds.find(id) : kinds.end();
    return it != kinds.end() && (it->second & kind) != 0 ? 1 : 0;
  }
  const wchar_t* GetLayoutGUID(const wchar_t* id) override {
    Record(13, {}, {Text(id)});
    const auto it = id != nullptr ? guids.find(id) : guids.end();
    return it != guids.end() ? it->second.c_str() : L"";
  }

 private:
  static void Hand(const std::vector<PubVorPE::IPage*>& from, std::vector<PubVorPE::IPage*>& to) {
    for (PubVorPE::IPage* page : from) {
      page->AddRef();
      to.push_back(page);
    }
  }

  PubVorPE::IPage* Build(int32_t cells, const tagDSIZE& layout) {
    if (prototypePage == nullptr || prototypeCell == nullptr) return nullptr;
    auto* page = static_cast<PubVorPE::IPage*>(prototypePage->Clone());
    if (page == nullptr) return nullptr;
    while (page->GetChildCount() > 0)
      if (PubVorPE::IObject* child = page->TakeOutChild(0)) child->Release();
    PubVorPE::tagPaperInfo paper;
    paper.width = static_cast<int32_t>(layout.cx);
    paper.height = static_cast<int32_t>(layout.cy);
    paper.rect = {0, 0, paper.width, paper.height};
    if (paper.width > 0 && paper.height > 0) page->SetPaperInfo(&paper);
    for (int32_t i = 0; i < cells; ++i) {
      auto* cell = static_cast<PubVorPE::IObject*>(prototypeCell->Clone());
      if (cell == nullptr) continue;
      PubVorPE::ITransform* transform = nullptr;
      if (cell->QueryInterface(PubVorPE::IID_ITransform, reinterpret_cast<void**>(&transform)) == S_OK &&
          transform != nullptr) {
        PubVorPE::tagTransInfo info;
        transform->GetTransInfo(&info);
        info.mask = PubVorPE::kTransX | PubVorPE::kTransWidth;
        info.x = (i + 0.5) / cells - 0.5;
        info.width = 0.9 / cells;
        transform->SetTransInfo(&info);
        transform->Release();
      }
      page->InsertChild(-1, cell);
      cell->Release();
    }
    return page;
  }
};

// The interface the host object's query gives: position 26 the service.
class SmartLayoutHostDouble final : public IPzSmartLayoutHost, public HostCallLog {
 public:
  explicit SmartLayoutHostDouble(IPzSmartLayoutService* service) : m_service(service) {}
  int32_t refs = 1;

  HRESULT QueryInner(const IID& iid, void** object, intptr_t, intptr_t) override { return QueryInterface(iid, object); }
  HRESULT QueryInterface(const IID&, void**) override { return static_cast<HRESULT>(0x80004002u); }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  uint32_t Release() override {
    Record(3);
    return static_cast<uint32_t>(--refs);
  }
  ZX_SMART_SLOT(HostSlot, 4)
  ZX_SMART_SLOT(HostSlot, 5)
  ZX_SMART_SLOT(HostSlot, 6)
  ZX_SMART_SLOT(HostSlot, 7)
  ZX_SMART_SLOT(HostSlot, 8)
  ZX_SMART_SLOT(HostSlot, 9)
  ZX_SMART_SLOT(HostSlot, 10)
  ZX_SMART_SLOT(HostSlot, 11)
  ZX_SMART_SLOT(HostSlot, 12)
  ZX_SMART_SLOT(HostSlot, 13)
  ZX_SMART_SLOT(HostSlot, 14)
  ZX_SMART_SLOT(HostSlot, 15)
  ZX_SMART_SLOT(HostSlot, 16)
  ZX_SMART_SLOT(HostSlot, 17)
  ZX_SMART_SLOT(HostSlot, 18)
  ZX_SMART_SLOT(HostSlot, 19)
  ZX_SMART_SLOT(HostSlot, 20)
  ZX_SMART_SLOT(HostSlot, 21)
  ZX_SMART_SLOT(HostSlot, 22)
  ZX_SMART_SLOT(HostSlot, 23)
  ZX_SMART_SLOT(HostSlot, 24)
  ZX_SMART_SLOT(HostSlot, 25)
  IPzSmartLayoutService* GetSmartLayoutService() override {
    Record(26);
    return m_service;
  }

 private:
  IPzSmartLayoutService* m_service;
};

// The host object of framework position 23: its query with
// IID_IPzSmartLayoutHost gives the host interface with a reference added.
class SmartLayoutHostObjectDouble final : public IPz4PrjHead, public HostCallLog {
 public:
  explicit SmartLayoutHostObjectDouble(SmartLayoutHostDouble* host) : m_host(host) {}

  HRESULT QueryInner(const IID& iid, void** object, intptr_t, intptr_t) override { return QueryInterface(iid, object); }
  HRESULT QueryInterface(const IID& iid, void** object) override {
    Record(1);
    if (object == nullptr || m_host == nullptr || !(iid == IID_IPzSmartLayoutHost))
      return static_cast<HRESULT>(0x80004002u);
    m_host->AddRef();
    *object = static_cast<IPzSmartLayoutHost*>(m_host);
    return S_OK;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }

 private:
  SmartLayoutHostDouble* m_host;
};

#undef ZX_SMART_SLOT

}  // namespace zx::testing

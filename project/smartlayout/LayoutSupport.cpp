#include "smartlayout/LayoutSupport.h"

#include "core/Pz4PrjLibImp.h"
#include "project/PeHelper.h"
#include "project/PePrjWrappers.h"
#include "project/PzPageIniProp.h"
#include "util/PzPath.h"

using namespace PubVorPE;
using pz4prj::Ref;

namespace pzsmart {

namespace {

constexpr const wchar_t* kSection = L"sec";

// The seed every prototype comes from.
Ref<IProject> OpenSeed() { return Ref<IProject>(LoadPeTempatePrj(L"Material.tlb")); }

IObject* SeedObject(IProject* seed, const char* id) {
  if (seed == nullptr) return nullptr;
  Ref<IPage> page(seed->GetPage(0));
  return page != nullptr ? PH::FindObjByID(page.get(), id) : nullptr;
}

}  // namespace

IPzSmartLayoutService* GetSmartLayoutService() {
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  if (frameWork == nullptr) return nullptr;
  IPz4PrjHead* host = frameWork->GetHostObject(kHostObjSmartLayout);
  if (host == nullptr) return nullptr;
  void* queried = nullptr;
  if (host->QueryInterface(IID_IPzSmartLayoutHost, &queried) != S_OK || queried == nullptr) return nullptr;
  auto* layoutHost = static_cast<IPzSmartLayoutHost*>(queried);
  IPzSmartLayoutService* service = layoutHost->GetSmartLayoutService();
  layoutHost->Release();
  return service;
}

// ---- LayoutPageProps ----

int32_t LayoutPageProps::GetInt(const wchar_t* key, int32_t deflt) const {
  if (m_page == nullptr) return deflt;
  CPzPageIniProp store(m_page);
  return store.GetPropertyInt(kSection, key, deflt);
}

int32_t LayoutPageProps::SetInt(const wchar_t* key, int32_t value) {
  if (m_page == nullptr) return 0;
  CPzPageIniProp store(m_page);
  return store.SetPropertyInt(kSection, key, value);
}

std::wstring LayoutPageProps::GetString(const wchar_t* key) const {
  if (m_page == nullptr) return {};
  CPzPageIniProp store(m_page);
  std::wstring value(4096, L'\0');
  store.GetPropertyString(kSection, key, L"", value.data(), static_cast<int32_t>(value.size()));
  value.resize(std::wcslen(value.c_str()));
  return value;
}

int32_t LayoutPageProps::SetString(const wchar_t* key, const wchar_t* value) {
  if (m_page == nullptr) return 0;
  CPzPageIniProp store(m_page);
  return store.SetPropertyString(kSection, key, value != nullptr ? value : L"");
}

int32_t LayoutPageProps::GetStruct(const wchar_t* key, void* data, int32_t size) const {
  if (m_page == nullptr || size <= 0) return 0;
  CPzPageIniProp store(m_page);
  return store.GetPropertyStruct(kSection, key, data, static_cast<uint32_t>(size));
}

int32_t LayoutPageProps::SetStruct(const wchar_t* key, const void* data, int32_t size) {
  if (m_page == nullptr || size <= 0) return 0;
  CPzPageIniProp store(m_page);
  return store.SetPropertyStruct(kSection, key, data, static_cast<uint32_t>(size));
}

// ---- New items ----

IPage* NewEmptyPage() {
  Ref<IProject> seed = OpenSeed();
  if (seed == nullptr) return nullptr;
  Ref<IPage> first(seed->GetPage(0));
  IPage* page = PH::CopyPePage(first.get());
  PH::RemovePePageObjs(page);
  return page;
}

IObject* NewDemoPictureObj() {
  Ref<IProject> seed = OpenSeed();
  IObject* prototype = SeedObject(seed.get(), "picture");
  if (prototype == nullptr) return nullptr;
  auto* object = static_cast<IObject*>(prototype->Clone());
  if (object == nullptr) return nullptr;
  object->SetUserFlag(1);
  PH::SetPeLayerFileName(object, CPzPath::GetDemoPicFile().c_str(), 1, 0);
  return object;
}

IProject* NewEmptyProject() {
  Ref<IProject> seed = OpenSeed();
  if (seed == nullptr) return nullptr;
  IProject* project = seed->Clone();
  if (project != nullptr) project->RemoveAllPages();
  return project;
}

// ---- Cells ----

namespace {

void CollectFrom(IPzPrjObjBase* object, std::vector<IPzPrjObjBase*>& cells) {
  if (object->IsPhotoObj() != 0) {
    object->AddRef();
    cells.push_back(object);
    return;
  }
  // Groups hold their cells one level down.
  const int32_t count = object->GetObjKind() == kPrjObjGroup ? object->GetSubObjCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    Ref<IPzPrjObjBase> child(object->GetSubObj(i));
    if (child != nullptr) CollectFrom(child.get(), cells);
  }
}

}  // namespace

void CollectPhotoCells(IPage* page, std::vector<IPzPrjObjBase*>& cells) {
  PH::ObjList objects;
  PH::EnumPageObjs(page, objects, 0, 0);
  for (IObject* object : objects) {
    Ref<IPzPrjObjBase> wrapper(CreatePz4PrjObj(object, 1));
    if (wrapper != nullptr) CollectFrom(wrapper.get(), cells);
  }
}

int32_t FillPageCells(IPage* page, const std::vector<SUBFRAME_FILE_NODE>& photos) {
  if (page == nullptr) return 0;
  std::vector<IPzPrjObjBase*> cells;
  CollectPhotoCells(page, cells);
  const size_t n = std::min(cells.size(), photos.size());
  for (size_t i = 0; i < n; ++i) cells[i]->SetLayerFileName(photos[i].path.c_str());
  const std::wstring demo = CPzPath::GetDemoPicFile();
  for (size_t i = n; i < cells.size(); ++i) {
    std::wstring name;
    cells[i]->GetLayerFileName(name);
    if (name.empty()) cells[i]->SetLayerFileName(demo.c_str());
  }
  for (IPzPrjObjBase* cell : cells) cell->Release();
  return n > 0 ? 1 : 0;
}

void NotifyLayoutChanged(IPzPrjObjBase*) {}

}  // namespace pzsmart

// ---- Host services and frames ----
// The host's picture, status and face services and the frame object arrive
// with their own interfaces; until then these give the neutral answers the
// layout code tolerates.

namespace pzsmart {

std::vector<SUBFRAME_FILE_NODE> PhotosFromFiles(const std::vector<std::wstring>&) { return {}; }
void ShowStatus(const char*, const wchar_t*) {}
int32_t PlaceFaces(IObject*, const wchar_t*) { return 0; }
IObject* ObjectForContentID(const std::wstring&) { return nullptr; }

PubVorPE::RECT PageTrimRect(IPage* page) {
  PubVorPE::RECT rect;
  if (page == nullptr) return rect;
  tagPaperInfo paper;
  page->GetPaperInfo(&paper);
  rect.right = paper.width;
  rect.bottom = paper.height;
  return rect;
}

bool PageUserBackground(IPage*, int32_t, SUBFRAME_FILE_NODE&) { return false; }
void MoveToPageBackground(IPage*, const wchar_t*, int32_t) {}
int32_t SetLayoutPageBackground(IPage*, const wchar_t*) { return 0; }

tagDSIZE FrameSizeInPage(const std::wstring&, IPage*) { return {0, 0}; }
int32_t PlaceFrame(IPzPrjObjBase*, const ::tagDRECT&, double, double) { return 0; }
IObject* CellImageObj(IPzPrjObjBase* cell) { return cell != nullptr ? cell->GetBasePeObj() : nullptr; }
bool FrameKeepsCell(IPzPrjObjBase*) { return false; }
IObject* NewFrameFromPaper(IPzPrjObjBase*, IPzPrjObjBase*) { return nullptr; }
IObject* NewFrameFromFile(const wchar_t*) { return nullptr; }
void CentreFramePicture(IPzPrjObjBase*) {}

}  // namespace pzsmart

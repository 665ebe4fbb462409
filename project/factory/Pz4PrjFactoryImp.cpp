// The prototype factory: the seed project's prototypes, the clones made of
// them, and the cache of the host's engine objects by content id.
#include "factory/Pz4PrjFactoryImp.h"

#include <list>
#include <mutex>
#include <string>
#include <utility>

#include "core/Pz4PrjLibImp.h"
#include "engine/EngineRefs.h"
#include "platform/Text.h"
#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "project/PePrjWrappers.h"
#include "project/Pz4Content.h"
#include "project/Pz4PrjPage.h"
#include "project/PzPrjFrameObj.h"
#include "project/PzPrjObj.h"
#include "util/PZ4StrTool.h"
#include "util/PzDbg.h"
#include "util/PzPath.h"
#include "util/RectGeometry.h"

using namespace PubVorPE;
using pz4prj::Ref;

namespace {

// Despite the extension, this is opened as a project with OpenPeprj. The name is relative, and
// SeedPath lets CPzPath::BuildExePath complete it.
constexpr wchar_t kSeedName[] = L"PETemplate/Material.tlb";
// Inserting a 21st id into the cache drops the entry that has gone unused longest.
constexpr size_t kCacheSize = 20;
// The seed's first page holds the frame prototype at this index.
constexpr int32_t kSeedFrameIndex = 5;

// Null passes straight through, so a prototype that was not loaded makes the New... methods return
// null instead of failing. A non-null result is a separate object that the caller must release.
IObject* CloneObj(IObject* object) {
  return object != nullptr ? static_cast<IObject*>(object->Clone()) : nullptr;
}

std::wstring SeedPath() {
  std::wstring path = kSeedName;
  CPzPath::BuildExePath(path);
  return path;
}

// The switches that let a new object be moved, turned and zoomed.
void UnlockTransform(IObject* object) {
  CPZAutoPtr<ITransform> transform;
  if (QueryPEITransform(object, transform) == 0) return;
  transform->SetSwitch6(1);
  transform->SetSwitch21(1);
  transform->SetSwitch15(1);
}

// Keeps one prototype of each kind and hands out only clones or copies, so callers may change what
// they get without altering later results. The seed is read on the first call that needs a
// prototype. NewFrameObjFromSeed opens the seed again for itself, and CreatePeObjByContentID does
// without it.
class CPz4PrjFactoryImp final : public CPz4PrjUnknown<IPz4PrjFactory> {
 public:
  CPz4PrjFactoryImp() = default;

  IObject* NewRectObj() override {
    Load();
    return CloneObj(m_rect);
  }
  IObject* NewTextObj() override {
    Load();
    return CloneObj(m_text);
  }
  IObject* NewPlainRectObj() override {
    Load();
    return CloneObj(m_plainRect);
  }
  IObject* NewFrameObjFromFile(const wchar_t* path) override;
  IObject* NewDemoPictureObj() override {
    if (!m_demoMade) {
      // Set before the attempt, so a demo picture that cannot be made is not tried again and later
      // calls keep returning null.
      m_demoMade = true;
      m_demo = NewFrameObjFromFile(CPzPath::GetDemoPicFile().c_str());
    }
    return CloneObj(m_demo);
  }
  IPeEngine* GetEngine() override { return GetPeEngine(); }
  IProject* NewProject() override {
    Load();
    return m_project != nullptr ? m_project->Clone() : nullptr;
  }
  IObject* NewFrameObjFromSeed(const wchar_t* path) override;
  IPage* NewPage() override {
    Load();
    return m_page != nullptr ? PH::CopyPePage(m_page) : nullptr;
  }
  IObject* NewPictureLayoutObj() override {
    Load();
    return CloneObj(m_pictureLayout);
  }
  IObject* NewSmartLayoutObj() override {
    IObject* object = NewPictureLayoutObj();
    // The id goes onto the fresh clone, so the shared picture layout prototype keeps its own.
    if (object != nullptr) object->SetID("photoslayout");
    return object;
  }
  IObject* NewGroupObj() override;
  IObject* NewBgSpreadObj() override {
    IObject* object = NewRectObj();
    if (object != nullptr) object->SetID("bgSpread");
    return object;
  }
  IObject* CreatePeObjByContentID(const wchar_t* id) override;
  int32_t LoadProjectPages(const wchar_t* path, std::vector<IPage*>& pages) override;

 private:
  ~CPz4PrjFactoryImp() override;
  void Load();
  static IObject* AskHost(const std::wstring& id);

  PZDBG::CAutoPair m_pair{L"CPz4PrjFactoryImp"};
  // The first "Rectangle" of the seed, cloned before Load adjusts it. m_rect is the last
  // "Rectangle", with the adjustments.
  IObject* m_plainRect = nullptr;
  IObject* m_rect = nullptr;
  IObject* m_demo = nullptr;
  bool m_demoMade = false;
  IObject* m_text = nullptr;
  // A reference to the seed's first page, emptied and refitted by Load. It is held separately from
  // m_project, whose pages are all taken out.
  IPage* m_page = nullptr;
  IObject* m_pictureLayout = nullptr;
  IProject* m_project = nullptr;
  bool m_loaded = false;
  // Most recently used first; each object holds the host's reference.
  std::list<std::pair<std::wstring, IObject*>> m_cache;
};

template <class T>
void ReleaseAndClear(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

CPz4PrjFactoryImp::~CPz4PrjFactoryImp() {
  ReleaseAndClear(m_plainRect);
  ReleaseAndClear(m_rect);
  ReleaseAndClear(m_demo);
  ReleaseAndClear(m_text);
  ReleaseAndClear(m_pictureLayout);
  ReleaseAndClear(m_project);
  ReleaseAndClear(m_page);
  for (auto& entry : m_cache)
    if (entry.second != nullptr) entry.second->Release();
}

// Fills the prototypes from the seed project. When the seed cannot be opened they all stay null,
// and the methods that clone them return null. The order matters: objects are picked up first,
// then the page is emptied, and only then are the layout carriers put on it.
void CPz4PrjFactoryImp::Load() {
  // Tried once: a missing seed stays missing for the factory's life.
  if (m_loaded) return;
  m_loaded = true;
  const std::wstring path = SeedPath();
  PZDBG::MyOutPutPrintW(L"--_InitPeSeed--%ls--\n", path.c_str());
  Ref<IProject> project(OpenPeprj(path.c_str()));
  if (project == nullptr) return;

  PH::ObjList objects;
  PH::EnumPrjObjs(project.get(), objects, 0, 0);
  for (IObject* object : objects) {
    CPZAutoPtr<ITransform> transform;
    if (QueryPEITransform(object, transform) != 0) transform->SetKept11(5);
    const std::string id = pz4prj::IdOf(object);
    if (CPZ4StrTool::Equal(id.c_str(), "Rectangle") != 0) {
      // Cloned ahead of the changes below, so the plain rectangle goes without the visibility,
      // user flag, mask, switch and "addedobj" settings that m_rect receives. Only the first match
      // is kept here, while m_rect moves on to each later one.
      if (m_plainRect == nullptr) m_plainRect = CloneObj(object);
      if (m_rect != nullptr) m_rect->Release();
      m_rect = object;
      m_rect->AddRef();
      object->SetVisible(1);
      object->SetUserFlag(1);
      PH::SetPEObjMaskFileName(object, nullptr, 0);
      if (transform != nullptr) {
        transform->SetSwitch6(1);
        transform->SetSwitch21(1);
        transform->SetSwitch15(1);
        transform->SetKept11(8);
      }
      if (IPzPrjObjBase* wrapper = CreatePz4PrjObjNoLogic(object)) {
        // The property is set through a wrapper that is needed only for this call and released at
        // once; the object itself stays in m_rect.
        wrapper->SetPropInt(L"addedobj", 1);
        wrapper->Release();
      }
    } else if (CPZ4StrTool::Equal(id.c_str(), "picturelayout") != 0) {
      if (m_pictureLayout != nullptr) m_pictureLayout->Release();
      m_pictureLayout = object;
      m_pictureLayout->AddRef();
      object->SetKept73(0);
    } else if (CPZ4StrTool::Equal(id.c_str(), "Text") != 0) {
      if (m_text != nullptr) m_text->Release();
      m_text = object;
      m_text->AddRef();
    }
  }

  m_page = project->GetPage(0);
  // The objects picked up above survive this because the prototypes hold their own references.
  PH::RemovePePageObjs(m_page);
  // The clone serves as an empty project: its pages are taken out from the last to the first, so
  // the indexes still to be visited do not shift. With three pages the order is 2, 1, 0.
  m_project = project->Clone();
  if (m_project != nullptr)
    for (int32_t i = m_project->GetPageCount() - 1; i >= 0; --i)
      if (IPage* taken = m_project->TakeOutPage(i)) taken->Release();
  project.reset();

  if (m_page == nullptr) return;
  if (m_page->GetScalMode() == 0) {
    m_page->SetScalMode(1);
    PH::InsertDesignSize(m_page, PubVorPE::SIZE{1, 3000}, 1);
  }
  if (m_pictureLayout == nullptr) return;
  // Every new page carries its background and foreground on pages of their own.
  {
    // Copied before the carriers are inserted, so the carried page does not itself contain a
    // foreground and background.
    Ref<IPage> carried(PH::CopyPePage(m_page));
    m_pictureLayout->SetCarriedPage(carried.get());
  }
  // Each carrier is a clone of the picture layout, made after the carried page was set on it. The
  // clone's carried page is then given its own id. The local reference ends with the lambda,
  // leaving the object to the page.
  auto carrier = [&](const char* id, const char* pageId, int32_t index) {
    Ref<IObject> copy(CloneObj(m_pictureLayout));
    if (copy == nullptr) return;
    copy->SetID(id);
    if (Ref<IPage> carried{copy->GetCarriedPage()}) carried->SetID(pageId);
    m_page->InsertChild(index, copy.get());
  };
  carrier("foreground", "foregroundpage", -1);
  // Inserted second at index 0, so the background comes ahead of the foreground among the page's
  // children.
  carrier("background", "backgroundpage", 0);
}

// Builds a frame from a rectangle clone by loading the file as its layer. Returns null for an
// empty path, a missing prototype, or a file that yields no positive image size.
IObject* CPz4PrjFactoryImp::NewFrameObjFromFile(const wchar_t* path) {
  if (path == nullptr || *path == 0) return nullptr;
  IObject* object = NewRectObj();
  if (object == nullptr) return nullptr;
  object->SetID("fr");
  PubVorPE::SIZE size;
  {
    Ref<IPzPrjObjBase> frame(CreatePz4PrjObj(object, 0));
    if (frame != nullptr) {
      SetRawImageFrame(frame.get());
      frame->SetLayerFileName(path);
    }
    // The size is looked at only after GetImageSize has succeeded, as it has no usable value
    // before that.
    if (frame == nullptr || frame->GetImageSize(&size) == 0 || size.cx <= 0 || size.cy <= 0) {
      object->Release();
      return nullptr;
    }
  }
  Ref<IMask> mask(object->GetMask());
  if (mask != nullptr) {
    tagTransInfo info;
    CPETransInfoHelper::GetTransInfo(mask.get(), info);
    // The mask's current size and the image's size go in, and the fitted width and height come
    // back into the same fields. The flags set next limit the write to those two, leaving the rest
    // of the mask's transform alone.
    RT::GetFitInSize(info.width, info.height, static_cast<double>(size.cx), static_cast<double>(size.cy), info.width,
                     info.height);
    info.mask = kTransWidth | kTransHeight;
    CPETransInfoHelper::SetTransInfo(mask.get(), info);
  }
  return object;
}

IObject* CPz4PrjFactoryImp::NewFrameObjFromSeed(const wchar_t* path) {
  if (path == nullptr || *path == 0) return nullptr;
  IObject* object = nullptr;
  {
    Ref<IProject> project(OpenPeprj(SeedPath().c_str()));
    if (project == nullptr || project->GetPageCount() < 1) return nullptr;
    Ref<IPage> page(project->GetPage(0));
    // Index 5 needs at least six children; a page with five or fewer gives null.
    if (page == nullptr || page->GetChildCount() <= kSeedFrameIndex) return nullptr;
    // Taken out, so that the new frame belongs to nothing but the caller.
    object = page->TakeOutChild(kSeedFrameIndex);
  }
  if (object == nullptr) return nullptr;
  // This object comes straight from a newly opened seed and not from m_rect, so the settings Load
  // gives that prototype have to be repeated here.
  object->SetVisible(1);
  object->SetUserFlag(1);
  UnlockTransform(object);
  object->SetID("fr");
  Ref<IPzPrjObjBase> frame(CreatePz4PrjObj(object, 0));
  PubVorPE::SIZE size;
  if (frame != nullptr) {
    frame->SetPropInt(L"addedobj", 1);
    frame->SetLayerFileName(path);
  }
  if (frame == nullptr || frame->GetImageSize(&size) == 0 || size.cx < 1 || size.cy < 1) {
    frame.reset();
    object->Release();
    return nullptr;
  }
  return object;
}

// A group starts as a rectangle clone with zero opacity and an empty layer file name.
IObject* CPz4PrjFactoryImp::NewGroupObj() {
  IObject* object = NewRectObj();
  if (object == nullptr) return nullptr;
  object->SetKept39(0);
  object->SetKept59(0);
  object->SetKept54(0);
  object->SetOpacity(0);
  PH::SetPeLayerFileName(object, L"", 1, 0);
  object->SetID("group");
  return object;
}

// Looks the id up without regard to case, then asks the host. A null id counts as the empty
// string. Failures are not cached, so the next call for that id asks the host again.
IObject* CPz4PrjFactoryImp::CreatePeObjByContentID(const wchar_t* id) {
  const std::wstring wanted = id != nullptr ? id : L"";
  for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
    if (!zx::EqualsNoCase(it->first, wanted)) continue;
    // Splicing relinks the entry at the front without copying it or touching its reference count.
    m_cache.splice(m_cache.begin(), m_cache, it);
    return CloneObj(m_cache.front().second);
  }
  IObject* hosts = AskHost(wanted);
  if (hosts == nullptr) return nullptr;
  m_cache.emplace_front(wanted, hosts);
  // The entry just added is at the front, so trimming from the back cannot release the object
  // cloned below.
  while (m_cache.size() > kCacheSize) {
    if (m_cache.back().second != nullptr) m_cache.back().second->Release();
    m_cache.pop_back();
  }
  return CloneObj(hosts);
}

// Queries the content service for the id and returns the object of the first item found, or null.
// The reference returned passes to the cache.
IObject* CPz4PrjFactoryImp::AskHost(const std::wstring& id) {
  PZDBG::CDbg3 total(L"IPz4FrameWork::CreatePeObjByContentID: ->Total time");
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  if (frameWork == nullptr) return nullptr;
  IContentService* service = nullptr;
  IContentQuery* query = nullptr;
  {
    PZDBG::CDbg3 init(L"IPz4FrameWork::CreatePeObjByContentID: Init");
    IPz4ServiceLocator* locator = frameWork->GetServiceLocator();
    if (locator != nullptr) {
      void* out = nullptr;
      if (locator->GetService(&IID_IContentService, &out) == S_OK) service = static_cast<IContentService*>(out);
      out = nullptr;
      if (locator->CreateObject(&IID_IContentQuery, &out) == S_OK) query = static_cast<IContentQuery*>(out);
    }
  }
  IObject* object = nullptr;
  if (service != nullptr && query != nullptr) {
    IPz4Module* module = frameWork->GetCurModule();
    query->SetInt(9, module != nullptr ? module->GetModuleId() : 0);
    query->SetInt(10, 0);
    query->SetString(11, id.c_str());
    std::vector<IUnknown*> items;
    service->QueryItems(query, items);
    // Only the first result is used. QueryInterface gives it a reference of its own, so it
    // outlives the release of the whole list below.
    IContentItem* item = nullptr;
    if (!items.empty() && items.front() != nullptr)
      items.front()->QueryInterface(IID_IContentItem, reinterpret_cast<void**>(&item));
    for (IUnknown* each : items)
      if (each != nullptr) each->Release();
    if (item != nullptr) {
      {
        PZDBG::CDbg3 download(L"IPz4FrameWork::CreatePeObjByContentID: ->DownloadContent");
        if (item->IsOnMachine() == 0) item->DownloadContent(0, 0, 1);
      }
      {
        PZDBG::CDbg3 query(L"IPz4FrameWork::CreatePeObjByContentID -> IContentItem::QueryPeObj()");
        object = item->QueryPeObj(1, 0);
      }
      item->Release();
    }
  }
  if (query != nullptr) query->Release();
  if (service != nullptr) service->Release();
  return object;
}

// Appends the project's pages to what `pages` already holds and returns how many were added,
// skipping null ones. The caller must release each page; the project itself is let go on return.
int32_t CPz4PrjFactoryImp::LoadProjectPages(const wchar_t* path, std::vector<IPage*>& pages) {
  Ref<IProject> project(OpenPeprj(path));
  if (project == nullptr) return 0;
  PreProcessTemplatePrj(project.get());
  int32_t added = 0;
  for (int32_t i = 0; i < project->GetPageCount(); ++i) {
    if (IPage* page = project->GetPage(i)) {
      pages.push_back(page);
      ++added;
    }
  }
  return added;
}

std::mutex g_factoryLock;
CPz4PrjFactoryImp* g_factory = nullptr;

}  // namespace

IPz4PrjFactory* GetOrMakePz4PrjFactory(bool* made) {
  // Held across both the test and the creation, so two threads cannot each make a factory.
  std::lock_guard<std::mutex> lock(g_factoryLock);
  if (made != nullptr) *made = false;
  if (g_factory == nullptr) {
    g_factory = new CPz4PrjFactoryImp();
    if (made != nullptr) *made = true;
  }
  return g_factory;
}

void EndPz4PrjFactory() {
  CPz4PrjFactoryImp* factory = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    // The pointer is cleared under the lock but released after it, so tearing down the prototypes
    // and cache does not block other callers. A call to GetOrMakePz4PrjFactory in between makes a
    // new factory.
    factory = std::exchange(g_factory, nullptr);
  }
  if (factory != nullptr) factory->Release();
}

/*
 * Opens a project file and puts it behind IPackProject. OpenPackProject first tries an opener set
 * from outside, then the project model, then the engine with its result attached to a model
 * object. The resulting CModelPackProject sends property calls to the model's wrapper and page
 * calls to the engine project inside it. The cover refresh is a free function that needs only an
 * engine project and a content browser.
 */
#include "prj/PackProject.h"

#include <mutex>

#include "isolate/PeObjHelpers.h"
#include "isolate/PrjIsolator.h"
#include "platform/pz4cb/Pz4CB.h"
#include "project/PeHelper.h"
#include "project/PePrjWrappers.h"
#include "project/Pz4Prj.h"
#include "project/Pz4ZPrjMgr.h"

namespace bundlo {
namespace {

using PubVorPE::IObject;
using PubVorPE::IPage;
using PubVorPE::IProject;

// Guards g_opener, which is copied under the lock and called after it is released.
std::mutex g_mutex;
PackProjectOpener g_opener;

constexpr int32_t kTextSize = 260;

// `size` counts the terminator: with 5, at most 4 characters stay. Zero or a negative size leaves
// the text whole.
std::wstring Cut(std::wstring text, int32_t size) {
  if (size > 0 && text.size() > static_cast<size_t>(size - 1)) text.resize(static_cast<size_t>(size - 1));
  return text;
}

// A project opened from its file through the project model's project object.
class CModelPackProject final : public IPackProject {
 public:
  // OpenPackProject gives up its own Ref with release() when it passes the project, so m_prj
  // becomes the one holder.
  CModelPackProject(IPz4Prj* project, std::wstring opened) : m_prj(project), m_opened(std::move(opened)) {}

  // The project's own path, or the file it was opened from.
  std::wstring FilePath() override {
    std::wstring path;
    m_prj->GetProjectPath(path);
    return path.empty() ? m_opened : path;
  }
  int32_t GetPropertyInt(const wchar_t* key, int32_t deflt) override {
    CPEPropertyWrapper* properties = m_prj->GetPropertyWrapper();
    return properties ? properties->GetPropertyInt(key, deflt) : deflt;
  }
  std::wstring GetPropertyString(const wchar_t* key, const wchar_t* deflt, int32_t size) override {
    CPEPropertyWrapper* properties = m_prj->GetPropertyWrapper();
    if (!properties) return Cut(deflt ? deflt : L"", size);
    // At least one character and all zeros, so wcslen finds an end even when the call writes
    // nothing or `size` is zero.
    std::wstring buffer(static_cast<size_t>(size > 0 ? size : 1), L'\0');
    properties->GetPropertyString(key, buffer.data(), deflt, size);
    buffer.resize(std::wcslen(buffer.c_str()));
    return buffer;
  }
  void SetPropertyString(const wchar_t* key, const wchar_t* value) override {
    // Without a property wrapper the value is dropped silently.
    if (CPEPropertyWrapper* properties = m_prj->GetPropertyWrapper()) properties->SetPropertyString(key, value);
  }
  int32_t LegacyModuleId() override {
    // Reads the file at FilePath() on every call, not the state of the opened project.
    tagProjectInfo info;
    return GetV3PackedProjectInfo(FilePath().c_str(), info) ? info.ModuleID : -1;
  }
  // To be asked before the engine property and page methods below, which use Engine() without a
  // null check.
  bool HasEngineProject() override { return Engine() != nullptr; }
  int32_t PageCount() override { return m_prj->GetPageCount(); }

  std::wstring GetEngineProperty(const wchar_t* key, int32_t size) override {
    std::wstring buffer(static_cast<size_t>(size > 0 ? size : 1), L'\0');
    Engine()->GetProperty(key, buffer.data(), size);
    buffer.resize(std::wcslen(buffer.c_str()));
    // Shortens the text to `size` - 1 characters if the engine filled the whole buffer without a
    // terminator.
    return Cut(buffer, size);
  }
  void SetEngineProperty(const wchar_t* key, const wchar_t* value) override { Engine()->SetProperty(key, value); }
  int32_t EnginePageCount() override { return Engine()->GetPageCount(); }
  std::string EnginePageId(int32_t index) override {
    Ref<IPage> page(Engine()->GetPage(index));
    return PeIdOf(page.get());
  }
  // The Ref releases the page when it goes out of scope, at the end of this call.
  void RemoveEnginePage(int32_t index) override { Ref<IPage> gone(Engine()->TakeOutPage(index)); }
  void RefreshSpreadCovers(int32_t moduleId, void* contentBrowser) override {
    RefreshSpreadCoverPages(Engine(), GetPropertyString(L"CoverGuid", L"", kTextSize), moduleId, contentBrowser);
  }
  int32_t Isolate(const std::wstring& folder, IIsolateProgress* sink, bool keepGoing) override {
    CPZPrjIsolator isolator(sink);
    return isolator.IsolatePrj(Engine(), FilePath(), folder, keepGoing);
  }

 private:
  // Asked from the model each time instead of being kept. The pointer is borrowed: nothing in this
  // class releases it.
  IProject* Engine() { return m_prj->GetPePrj2(); }

  Ref<IPz4Prj> m_prj;
  std::wstring m_opened;
};

// The content object of the cover's item, or null.
Ref<IUnknown> FindCoverContent(pz4cb::IContentBrowser* browser, const std::wstring& guid, int32_t moduleId) {
  if (!browser) return nullptr;
  pz4cb::IContentService* service = nullptr;
  pz4cb::IContentQuery* query = nullptr;
  browser->QueryInterface(pz4cb::IID_IContentService, reinterpret_cast<void**>(&service));
  browser->QueryInterface(pz4cb::IID_IContentQuery, reinterpret_cast<void**>(&query));
  // Held before the null check, so that when only one of the two interfaces is there it is still
  // released on the return below.
  Ref<pz4cb::IContentService> heldService(service);
  Ref<pz4cb::IContentQuery> heldQuery(query);
  if (!service || !query) return nullptr;
  query->SetIntCondition(9, moduleId);
  query->SetIntCondition(10, 0);
  query->SetStringCondition(11, guid.c_str());
  IUnknown* items[64] = {};
  // Held to the array's length whatever RunQuery returns, so the loop below stays inside it; a
  // negative count skips the loop.
  const int32_t count = std::min<int32_t>(service->RunQuery(query, items, 64), 64);
  pz4cb::IContentEntry* entry = nullptr;
  // Only the first item is used. Its entry interface is taken before the loop releases the items,
  // and carries its own reference.
  if (count > 0 && items[0]) items[0]->QueryInterface(pz4cb::IID_IContentEntry, reinterpret_cast<void**>(&entry));
  for (int32_t i = 0; i < count; ++i)
    if (items[i]) items[i]->Release();
  Ref<pz4cb::IContentEntry> heldEntry(entry);
  // Fetch is tried only when the entry is not ready yet; if both fail there is no content.
  if (!entry || !(entry->IsReady() || entry->Fetch(0, 0, 1))) return nullptr;
  return Ref<IUnknown>(entry->GetContentObject());
}

}  // namespace

void RefreshSpreadCoverPages(IProject* project, const std::wstring& coverGuid, int32_t moduleId, void* contentBrowser) {
  if (!project) return;
  auto* browser = static_cast<pz4cb::IContentBrowser*>(contentBrowser);
  for (int32_t i = project->GetPageCount() - 1; i >= 0; --i) {
    Ref<IPage> page(project->GetPage(i));
    if (!page || !IsStrHasPreFix(PeIdOf(page.get()), "spreadedCoverPage")) continue;
    // Without a cover guid no page is reloaded; the loop just runs out.
    if (coverGuid.empty()) continue;
    // The content serves only as a sign that the item is available and is not handed to the page;
    // the objects reload themselves below. The lookup is repeated for each cover page.
    Ref<IUnknown> content = FindCoverContent(browser, coverGuid, moduleId);
    if (!content) return;
    PH::ObjList objects;
    PH::EnumPageObjsRecursive(page.get(), objects);
    // Goes through the objects in reverse of their listing, the mask before the layer. A layer
    // whose GetFlag48 is not 0 is left alone, while masks are reloaded regardless.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
      if (Ref<PubVorPE::IMask> mask{(*it)->GetMask()}) mask->Reload();
      if (Ref<PubVorPE::ILayer> layer{(*it)->GetLayer()}; layer && layer->GetFlag48() == 0) layer->Reload();
    }
  }
}

std::unique_ptr<IPackProject> OpenPackProject(const wchar_t* path) {
  PackProjectOpener opener;
  {
    // The lock covers only the copy, so an opener may itself call SetPackProjectOpener without a
    // deadlock.
    std::lock_guard lock(g_mutex);
    opener = g_opener;
  }
  if (opener) return opener(path);
  if (!path) return nullptr;
  Ref<IPz4Prj> project(CreatePz4Prj());
  if (!project) return nullptr;
  if (project->OpenProject(path)) return std::make_unique<CModelPackProject>(project.release(), path);
  // The project object opens packed projects only: an engine project file
  // (".prj") is opened by the engine and attached to it.
  IProject* engine = OpenPeprj(path);
  if (!engine) return nullptr;
  // The local reference is dropped only after the attach; from then on the project object is
  // relied on to hold the engine project. Asking for it back shows whether the attach took effect.
  project->AttachPeProject(engine);
  engine->Release();
  if (!project->GetPePrj2()) return nullptr;
  return std::make_unique<CModelPackProject>(project.release(), path);
}

void SetPackProjectOpener(PackProjectOpener opener) {
  std::lock_guard lock(g_mutex);
  g_opener = std::move(opener);
}

}  // namespace bundlo

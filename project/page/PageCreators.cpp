// The page creators, the papers kept through a save and the template
// pre-processing of engine projects and pages.
#include <strings.h>

#include <new>
#include <string>
#include <vector>

#include "core/Pz4PrjLibImp.h"
#include "engine/EngineRefs.h"
#include "helpers/PageLayers.h"
#include "page/PageRatioRange.h"
#include "page/PrjLinks.h"
#include "page/Pz4PrjPageImp.h"
#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "project/Pz4PrjCreator.h"
#include "project/Pz4PrjPage.h"
#include "project/PzPrjObj.h"

using PubVorPE::IObject;
using PubVorPE::IPage;

namespace {

// The host module whose fixed frames keep their transform switches.
constexpr int32_t kModuleKeepsFrames = 93;

// Marks what sets the two callers of PreparePage apart: whole engine projects pass false, false
// and a text selection of 3 or 0, while a single template page passes true, true and 0.
struct PageTemplateMode {
  bool stopLayouts;       // layouts also get engine position 73 cleared
  bool framesAlways;      // frame switches whatever the module
  int32_t textSelection;  // 0: none applied
};

// Gives 0 when there is no framework or no current module; as 0 is not 93, PreparePage then
// switches the frames too.
int32_t CurrentModuleId() {
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  IPz4Module* module = frameWork != nullptr ? frameWork->GetCurModule() : nullptr;
  return module != nullptr ? module->GetModuleId() : 0;
}

// Makes one engine page ready as a template: layout ids are renamed, frames and texts get their
// engine settings, then the object's wrapper is marked with tplObj and learns the page's ratio
// range. The engine settings are made before the wrapper is asked for, so an object without one
// still gets them.
void PreparePage(IPage* page, const PageTemplateMode& mode) {
  if (page == nullptr) return;
  PH::ObjList objects;
  PH::EnumSubObjsEx(page, objects, PH::kEnumRecurse | PH::kEnumVisibleOnly);
  double minRatio = 0, maxRatio = 0;
  PH::CalPageMinMaxRatio(page, minRatio, maxRatio);
  const bool framesAllowed = mode.framesAlways || CurrentModuleId() != kModuleKeepsFrames;
  for (IObject* object : objects) {
    if (object->GetVisible() == 0) continue;
    // The id is read once, before the renames, so the tests below all see the name the object came
    // with.
    const std::string id = pz4prj::IdOf(object);
    if (object->CarriesPage() != 0 && pz4prj::IdEquals(id, "picturelayout")) {
      object->SetID("photoslayout");
      if (mode.stopLayouts) object->SetKept73(0);
    } else if (object->CarriesPage() != 0 && pz4prj::IdEquals(id, "picturelayout--bg")) {
      object->SetID("photoslayout--bg");
      if (mode.stopLayouts) object->SetKept73(0);
    }
    // Only a frame without children and without a parent object is switched, and then only if it
    // has a transform.
    if (framesAllowed && pz4prj::IdEquals(id, "fr") && object->GetChildCount() == 0) {
      pz4prj::Ref<IObject> parent(object->GetParent());
      if (!parent) {
        if (PubVorPE::ITransform* transform = CPETransInfoHelper::GetPeTrans(object)) {
          transform->SetSwitch6(1);
          transform->SetSwitch15(1);
          transform->SetSwitch21(1);
        }
      }
    }
    if (mode.textSelection != 0 && QueryPeText(object) != nullptr) object->SetKept67(mode.textSelection);
    CPZAutoPtr<IPzPrjObjBase> wrapper;
    wrapper.Attach(CreatePz4PrjObjNoLogic(object));
    if (!wrapper) continue;
    wrapper->SetPropInt(L"tplObj", 1);
    if (object->GetVisible() != 0 && wrapper->GetPeFlag15() == 0) {
      // Feeding in both ends widens the object's range to cover the whole of the page's: 0.7 and
      // 1.5 on an object with no range yet end as minppratio 0.7 and maxppratio 1.5.
      pz4prj::UpdatePageRatioRange(wrapper.get(), minRatio);
      pz4prj::UpdatePageRatioRange(wrapper.get(), maxRatio);
    }
  }
}

}  // namespace

namespace pz4prj {

void UpdatePageRatioRange(IPzPrjObjBase* object, double ratio) {
  if (object == nullptr || !(ratio > 1e-6)) return;
  const double low = object->GetPropDouble(L"minppratio", -888);
  const double high = object->GetPropDouble(L"maxppratio", -888);
  if (!(low > 0 && ratio >= low)) object->SetPropDouble(L"minppratio", ratio);
  if (!(high > 0) || ratio > high) object->SetPropDouble(L"maxppratio", ratio);
}

}  // namespace pz4prj

// ---- Creators ----

IPz4PrjCreator* QueryHostPrjCreator() {
  // The creator comes back with the reference that QueryInterface took, which the caller has to
  // release.
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  if (frameWork == nullptr) return nullptr;
  IPz4Module* module = frameWork->GetCurModule();
  if (module == nullptr) return nullptr;
  void* creator = nullptr;
  if (module->QueryInterface(IID_IPz4PrjCreator, &creator) != S_OK) return nullptr;
  return static_cast<IPz4PrjCreator*>(creator);
}

// Asks the host module for its own page object first and falls back on the base page when there is
// no creator or it creates none. The engine page is attached last, in the same way for either.
IPz4PrjPage* CreatePz4Page(IPage* page) {
  IPz4PrjPage* result = nullptr;
  if (IPz4PrjCreator* creator = QueryHostPrjCreator()) {
    result = creator->CreatePage();
    creator->Release();
  }
  if (result == nullptr) result = CreatePz4BasePrjPage();
  if (result != nullptr) result->AttachPePage(page);
  return result;
}

IPz4PrjPage* CreatePz4BasePrjPage() { return new (std::nothrow) CPz4PrjPage(nullptr, nullptr); }

IPz4PrjPage* CreatePz4BasePrjPage(IPz4Prj* owner, IPage* page) {
  return new (std::nothrow) CPz4PrjPage(owner, page);
}

// ---- Papers kept through a save ----

void SavePagePapers(IPz4Prj* project) {
  const int32_t count = pz4prj::PrjPageCount(project);
  for (int32_t i = 0; i < count; ++i) {
    CPZAutoPtr<IPz4PrjPage> page;
    page.Attach(pz4prj::PrjPage(project, i));
    if (!page || page->GetPePage() == nullptr) continue;
    PubVorPE::tagPaperInfo paper;
    page->GetPePage()->GetPaperInfo(&paper);
    // RestorePagePapers reads these arrays back by position, so the order and the sizes must stay
    // the same in both functions.
    const int32_t size[2] = {paper.width, paper.height};
    const int32_t layout[4] = {paper.rect.left, paper.rect.top, paper.rect.right, paper.rect.bottom};
    page->SetPropStruct(L"papersize", size, sizeof size);
    page->SetPropStruct(L"paperlayout", layout, sizeof layout);
  }
}

void RestorePagePapers(IPz4Prj* project) {
  const int32_t count = pz4prj::PrjPageCount(project);
  for (int32_t i = 0; i < count; ++i) {
    CPZAutoPtr<IPz4PrjPage> page;
    page.Attach(pz4prj::PrjPage(project, i));
    if (!page || page->GetPePage() == nullptr) continue;
    // A page that never went through a save keeps the paper it has: zeros
    // would leave it without a size.
    std::wstring stored;
    if (*page->GetPropString(stored, L"papersize", L"") == L'\0') continue;
    int32_t size[2] = {0, 0};
    int32_t layout[4] = {0, 0, 0, 0};
    page->GetPropStruct(L"papersize", size, sizeof size);
    page->GetPropStruct(L"paperlayout", layout, sizeof layout);
    PubVorPE::tagPaperInfo paper;
    paper.width = size[0];
    paper.height = size[1];
    paper.rect = PubVorPE::RECT{layout[0], layout[1], layout[2], layout[3]};
    page->GetPePage()->SetPaperInfo(&paper);
  }
}

// ---- Template pre-processing ----

void PreProcessTemplatePrj(PubVorPE::IProject* project) {
  if (project == nullptr) return;
  // Zeroed so that a property the engine does not write compares as empty text and gives selection
  // 0.
  wchar_t type[32] = {};
  project->GetProperty(L"TextObjSelectType", type, 32);
  const int32_t textSelection = wcscasecmp(type, L"TextBounds") == 0 ? 3 : 0;
  const PageTemplateMode mode{false, false, textSelection};
  const int32_t count = project->GetPageCount();
  for (int32_t i = 0; i < count; ++i) {
    pz4prj::Ref<IPage> page(project->GetPage(i));
    PreparePage(page.get(), mode);
    // Comes after PreparePage, so the layers are split with the new layout ids in place.
    SplitPageLayers(page.get());
  }
}

void PreparePageTemplateObjs(IPage* page) { PreparePage(page, PageTemplateMode{true, true, 0}); }

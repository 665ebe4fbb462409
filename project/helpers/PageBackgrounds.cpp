// A page's left and right backgrounds from a picture file, an object or a
// content id.
#include <filesystem>
#include <string>

#include "core/Pz4PrjLibImp.h"
#include "engine/EngineRefs.h"
#include "helpers/HostProject.h"
#include "platform/Text.h"
#include "project/PeHelper.h"
#include "project/Pz4Content.h"
#include "project/Pz4PrjFactory.h"
#include "project/Pz4PrjPage.h"
#include "project/PzPrjFrameObj.h"
#include "project/PzPrjHelpers.h"
#include "project/PzPrjObj.h"
#include "util/Pz4ImgFunc.h"

using namespace PubVorPE;
using pz4prj::Ref;

namespace {

// Decides the branch in both setters: a null, empty or missing file falls through to the object or
// the content id instead of failing. The error code overload keeps a failed lookup from throwing.
bool FileExists(const wchar_t* file) {
  if (file == nullptr || *file == 0) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::path(zx::WideToUtf8(file)), error);
}

IPz4PrjFactory* HostFactory() {
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  return frameWork != nullptr ? frameWork->GetHostFactory() : nullptr;
}

// The picture's fit in the background: a picture stored turned on its side
// and narrower than high is not fitted.
void FitBackgroundLayer(IObject* object, const wchar_t* file) {
  int width = 0, height = 0;
  CPz4ImgFunc::GetImgFileDimension(file, width, height, 0);
  const int orientation = CPz4ImgFunc::GetFileOrientation(std::wstring(file));
  // With orientation 6, a 3000 x 4000 picture is not fitted but a 4000 x 3000 one is; up to
  // orientation 4 the size does not matter. If both sizes stay 0, the picture is fitted.
  const bool fit = !(orientation > 4 && width < height);
  Ref<ILayer> layer(object->GetLayer());
  if (layer == nullptr) return;
  // The engine's fit (layer position 51) takes no flag: only a fit is asked.
  if (fit) layer->FitToMask();
  layer->Refresh();
}

// A background object for the content id (the page's or the host project's
// remembered one when empty), wrapped; null when none could be made.
IPzPrjObjBase* BackgroundFromId(IPz4PrjPage* page, std::wstring id, bool right) {
  if (GetPz4FrameWork() == nullptr) return nullptr;
  if (id.empty()) {
    std::wstring stored;
    page->GetPropString(stored, right ? L"Page_BKG_ID2" : L"Page_BKG_ID", L"");
    id = stored;
  }
  if (id.empty()) id = pz4prj::HostProjectString(right ? L"BK_BKGID2" : L"BK_BKGID");
  IPz4PrjFactory* factory = HostFactory();
  if (id.empty() || factory == nullptr) return nullptr;
  Ref<IObject> object(factory->CreatePeObjByContentID(id.c_str()));
  if (object == nullptr) return nullptr;
  {
    Ref<IObject> spread(factory->NewBgSpreadObj());
    // The spread object is made only to lend its id, so a background built from content carries
    // the id of the kind of object that BackgroundFromFile uses.
    if (spread != nullptr) object->SetID(pz4prj::IdOf(spread.get()).c_str());
  }
  return CreatePz4PrjObj(object.get(), 0);
}

// A new background object holding the file, from the host's factory.
IPzPrjObjBase* BackgroundFromFile(const wchar_t* file, IObject** engineObject) {
  IPz4PrjFactory* factory = HostFactory();
  if (factory == nullptr) return nullptr;
  Ref<IObject> object(factory->NewBgSpreadObj());
  if (object == nullptr) return nullptr;
  *engineObject = object.get();
  // The pointer in *engineObject has no reference of its own, so callers use it only while they
  // hold the wrapper returned here.
  return CreatePz4PrjObj(object.get(), 1);
}

void PlaceFaces(IPzPrjObjBase* background) {
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  IPz4FacePlacement* faces = frameWork != nullptr ? frameWork->GetFacePlacement() : nullptr;
  if (faces == nullptr) return;
  IObject* picture = background->GetBasePeObj();
  // In a frame the faces belong to the picture inside it, not to the frame object as a whole.
  if (background->GetObjKind() == kPrjObjFrame)
    if (auto* frame = dynamic_cast<IPzPrjFrameObj*>(background)) picture = frame->GetImagePeObj2();
  std::wstring name;
  background->GetLayerFileName(name);
  if (!name.empty()) faces->PlaceFaces(picture, name.c_str(), 0, 0, 1);
}

// Both setters end here once the page's children are settled. The right-hand setter also calls it
// with null, and then only the rectangle and the opacity are updated.
void Finish(IPz4PrjPage* page, IPzPrjObjBase* background) {
  page->UpdateBackgroundRect();
  PZPRJ::UpdatePzUserBkgObjOpacity(page, nullptr);
  if (background != nullptr) PlaceFaces(background);
}

}  // namespace

namespace PZPRJ {

// The first source that applies wins: an existing file, then the object, then the content id. If
// none gives a background, the current one is removed, so a call with nothing usable clears the
// page unless that background is marked as the right one.
int SetBackground4PZPage(IPz4PrjPage* page, IPzPrjObjBase* object, const wchar_t* file, const wchar_t* bkgId) {
  if (page == nullptr || page->GetPropInt(L"LogoPageFlag", 0) != 0) return 0;
  Ref<IPzPrjObjBase> background;
  if (FileExists(file)) {
    IObject* engineObject = nullptr;
    background.reset(BackgroundFromFile(file, &engineObject));
    if (background != nullptr) {
      page->SetBackgroundObj(background.get(), 1);
      background->SetLayerFileName(file);
      FitBackgroundLayer(engineObject, file);
    }
  } else if (object != nullptr) {
    // The Ref takes over the caller's reference and drops it on return, so the caller must not
    // release the object after this path.
    background.reset(object);
    page->SetBackgroundObj(object, 0);
  } else {
    const std::wstring id = bkgId != nullptr ? bkgId : L"";
    if (!id.empty()) page->SetPropString(L"Page_BKG_ID", id.c_str());
    background.reset(BackgroundFromId(page, id, false));
    if (background != nullptr) page->SetBackgroundObj(background.get(), 0);
    // Must come after BackgroundFromId: with an empty id this clears the property, which that call
    // reads as its fallback.
    page->SetPropString(L"Page_BKG_ID", id.c_str());
  }
  if (background != nullptr) {
    Finish(page, background.get());
    return 1;
  }
  Ref<IPzPrjObjBase> current(page->GetBackgroundObj());
  if (current == nullptr || current->GetPropInt(L"InRight", 0) != 0) return 1;
  return page->RemoveObj(current.get());
}

int SetRBackground4PZPage(IPz4PrjPage* page, IPzPrjObjBase* object, const wchar_t* file, const wchar_t* bkgId) {
  if (page == nullptr || page->AcceptsBackground() == 0 || page->GetPropInt(L"LogoPageFlag", 0) != 0) return 0;
  Ref<IPzPrjObjBase> taken(object);
  IPage* target = page->GetBackgroundPage() != nullptr ? page->GetBackgroundPage() : page->GetBasePePage();
  if (target == nullptr) return 0;
  IPzPrjObjBase* rightRaw = nullptr;
  Ref<IPzPrjObjBase> left(page->GetBackgroundObjs(&rightRaw));
  Ref<IPzPrjObjBase> right(rightRaw);
  int32_t index = 0;
  if (left != nullptr) {
    // The right background goes directly above the left one: left at 0 gives index 1, no left
    // gives 0. Taking out an old right one that was placed this way does not shift the index, as
    // it sits above the left.
    const int32_t at = PH::GetPeObjIndex(target, left->GetBasePeObj(), nullptr);
    if (at >= 0) index = at + 1;
  }
  if (right != nullptr && right->GetBasePeObj() != nullptr) target->RemoveChild(right->GetBasePeObj());

  Ref<IPzPrjObjBase> made;
  if (FileExists(file)) {
    IObject* engineObject = nullptr;
    made.reset(BackgroundFromFile(file, &engineObject));
    if (made != nullptr) {
      target->InsertChild(index, engineObject);
      made->SetLayerFileName(file);
      FitBackgroundLayer(engineObject, file);
    }
  } else if (taken != nullptr) {
    if (taken->GetBasePeObj() != nullptr) target->InsertChild(index, taken->GetBasePeObj());
    made.reset(taken.release());
  } else {
    const std::wstring id = bkgId != nullptr ? bkgId : L"";
    if (!id.empty()) page->SetPropString(L"Page_BKG_ID2", id.c_str());
    made.reset(BackgroundFromId(page, id, true));
    if (made != nullptr && made->GetBasePeObj() != nullptr) target->InsertChild(index, made->GetBasePeObj());
    if (!id.empty()) page->SetPropString(L"Page_BKG_ID2", id.c_str());
  }
  if (made != nullptr) {
    // SetBackground4PZPage looks at this mark so that clearing the left background does not remove
    // the right one.
    made->SetPropInt(L"InRight", 1);
    if (IObject* engineObject = made->GetBasePeObj())
      engineObject->SetVisible(made->IsPhotoObj() != 0 || made->IsDemoImage() != 0 ? 1 : 0);
  }
  // Reached without a new background too; the old right one is then already gone and the result is
  // still 1.
  Finish(page, made.get());
  return 1;
}

int SetBackground4PZPageEx(IPz4PrjPage* page, IPzPrjObjBase*, const wchar_t* file, const wchar_t*, int right) {
  if (page == nullptr) return 0;
  // The right-hand setter needs both a mode other than 1 and `right` set; a page without the mode
  // property counts as mode 1.
  if (page->GetPropInt(L"BgSpreadMode", 1) != 1 && right != 0) return SetRBackground4PZPage(page, nullptr, file, nullptr);
  return SetBackground4PZPage(page, nullptr, file, nullptr);
}

}  // namespace PZPRJ

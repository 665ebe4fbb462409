/*
 * Splits a page's flat list of children into a background holder at the bottom and a foreground
 * holder on top, and tells listeners when an object on a page of the current project changes. For
 * the split, NewHolderObj gives each holder a copy of the whole page, and SplitPageLayers then
 * drops from each copy what belongs to the other. A page that already has a background page is
 * left alone; one with only a foreground page gets just the background holder.
 */
#include "helpers/PageLayers.h"

#include <string>

#include "core/Pz4PrjLibImp.h"
#include "engine/EngineRefs.h"
#include "project/PeHelper.h"
#include "project/Pz4PageListener.h"
#include "project/Pz4Prj.h"
#include "project/Pz4PrjFactory.h"
#include "project/Pz4PrjPage.h"
#include "project/PzPrjObj.h"

using namespace PubVorPE;
using pz4prj::Ref;

namespace {

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  return pz4prj::IdEquals(text.substr(text.size() - suffix.size()), suffix.c_str());
}

void DropChild(IPage* page, int32_t index) {
  if (IObject* taken = page->TakeOutChild(index)) taken->Release();
}

}  // namespace

IObject* NewHolderObj(IPage* page) {
  CPz4PrjLibImp* lib = GetPz4PrjLib();
  IPz4PrjFactory* factory = lib != nullptr ? lib->GetPz4PrjFactory() : nullptr;
  if (factory == nullptr || page == nullptr) return nullptr;
  IObject* holder = factory->NewPictureLayoutObj();
  if (holder == nullptr) return nullptr;
  Ref<IPage> copy(PH::CopyPePage(page));
  holder->SetCarriedPage(copy.get());
  return holder;
}

int32_t SplitPageLayers(IPage* page) {
  if (page == nullptr) return 0;
  Ref<IPz4PrjPage> wrapper(CreatePz4Page(page));
  if (wrapper == nullptr || wrapper->GetBackgroundPage() != nullptr) return 0;

  if (wrapper->GetForegroundPage() == nullptr) {
    Ref<IObject> background(NewHolderObj(page));
    Ref<IObject> foreground(NewHolderObj(page));
    if (background == nullptr || foreground == nullptr) return 0;
    background->SetID("background");
    foreground->SetID("foreground");
    // The two holders already carry their own copies, so the page can be emptied here; doing it
    // earlier would leave nothing to split.
    PH::RemoveSubObjs(page);
    Ref<IPage> back(background->GetCarriedPage());
    Ref<IPage> front(foreground->GetCarriedPage());
    if (back == nullptr || front == nullptr) return 0;
    // Both copies hold the same children, so index i means the same child in each. Going down from
    // the end keeps the indexes still to come valid while one copy loses child i.
    for (int32_t i = back->GetChildCount() - 1; i >= 0; --i) {
      Ref<IObject> child(back->GetChild(i));
      const std::string id = pz4prj::IdOf(child.get());
      if (pz4prj::IdEquals(id, "bg")) {
        if (i == 0) child->SetID("bgSpread");
        DropChild(front.get(), i);
      } else if (EndsWithNoCase(id, "--bg")) {
        // The marker is cut off once it has decided the layer: "photo--bg" becomes "photo".
        child->SetID(id.substr(0, id.size() - 4).c_str());
        DropChild(front.get(), i);
      } else {
        DropChild(back.get(), i);
      }
    }
    page->InsertChild(0, background.get());
    page->InsertChild(-1, foreground.get());
    return 1;
  }

  // Only a foreground holder: the page's background object moves into a
  // background holder of its own, at the bottom of the page.
  Ref<IPzPrjObjBase> current(wrapper->GetBackgroundObj());
  const int32_t index = current != nullptr ? PH::GetPeObjIndex(page, current->GetBasePeObj(), nullptr) : -1;
  Ref<IObject> background(NewHolderObj(page));
  if (background == nullptr) return 0;
  // The index was read and the page copied before this removal, since the copy is searched by the
  // object's old place. Without a background the index is -1 and the new holder ends up empty.
  if (current != nullptr) wrapper->RemoveObj(current.get());
  background->SetID("background");
  if (Ref<IPage> back{background->GetCarriedPage()})
    for (int32_t i = back->GetChildCount() - 1; i >= 0; --i)
      if (i != index) DropChild(back.get(), i);
  page->InsertChild(0, background.get());
  return 1;
}

void NotifyPageObjListeners(IPzPrjObjBase* object) {
  IObject* engineObject = object != nullptr ? object->GetPeObj() : nullptr;
  if (engineObject == nullptr) return;
  Ref<IPage> enginePage(engineObject->GetPage());
  Ref<IPz4PrjPage> page(CreatePz4Page(enginePage.get()));
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  IPz4Document* view = frameWork != nullptr ? frameWork->GetDocument() : nullptr;
  IPz4Prj* current = view != nullptr ? view->GetCurPrj() : nullptr;
  if (current == nullptr || page == nullptr || enginePage == nullptr) return;
  Ref<IProject> own(enginePage->GetProject());
  // Changes on a page of a project other than the current one are not reported.
  if (own == nullptr || current->GetPePrj2() != own.get()) return;
  std::vector<void*> listeners;
  view->GetPageObjListeners(listeners);
  for (void* listener : listeners)
    if (listener != nullptr) static_cast<IPz4PageListener*>(listener)->OnPageObjChanged(page.get(), object);
}

// The page-side functions of PZPRJ: recursive collection, temporary engine
// objects, background fitting and opacity, and the pre-merge notice.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/Pz4PrjLibImp.h"
#include "engine/EngineRefs.h"
#include "project/PETransInfoHelper.h"
#include "project/PePrjWrappers.h"
#include "project/PeHelper.h"
#include "project/Pz4PageListener.h"
#include "project/Pz4PrjPage.h"
#include "project/PzPrjHelpers.h"
#include "project/PzPrjObj.h"
#include "util/PZ4StrTool.h"

using PubVorPE::IObject;
using PubVorPE::IPage;

namespace {

// Serves pages of the project model: gathers nested objects, marks engine objects as temporary
// through an ID prefix, fits backgrounds and sets their opacity, and tells the host's listeners
// before a merge. The opacity path finds the page's photo layouts, decides from them which
// background photos should be faded, and takes the level from the host settings. Objects obtained
// from a page carry a reference, which is either held by a CPZAutoPtr or passed on to the caller.
constexpr char kTmpPrefix[] = "tmp-";
// What the user's background opacity is when the host store has none.
constexpr int32_t kDefaultUserOpacity = 129;

// Without a framework or settings store the default of 129 stands. The clamp keeps a stored value
// within one byte, so 300 becomes 255 and -5 becomes 0.
int32_t UserBackgroundOpacity() {
  int32_t value = kDefaultUserOpacity;
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  IPz4Settings* settings = frameWork != nullptr ? frameWork->GetSettings() : nullptr;
  if (settings != nullptr) value = settings->GetInt(L"user", L"userbkgOpacity", kDefaultUserOpacity);
  return std::clamp(value, 0, 255);
}

// 1 when the opacity was changed.
int32_t ApplyBackgroundOpacity(IPzPrjObjBase* background, bool userWanted) {
  IObject* pe = background != nullptr ? background->GetPeObj() : nullptr;
  if (pe == nullptr) return 0;
  // A background that is not to be faded goes back to the full 255, so emptying a layout undoes an
  // earlier fade. Only the low byte of the present opacity is compared with this value.
  const int32_t wanted = userWanted ? UserBackgroundOpacity() : 255;
  CPZAutoPtr<IPzPrjObjBase> object;
  object.Attach(CreatePz4PrjObj(pe, 1));
  if (!object) return 0;
  // The user set this one by hand.
  if (object->GetPropInt(L"BGOpaModify", 0) != 0 || (pe->GetOpacity() & 0xFF) == wanted) return 0;
  CTmpRemovePeObjFromParent detach(pe);
  if (pe->GetOpacityOn() == 0) pe->SetOpacityOn(1);
  pe->SetOpacity(wanted);
  return 1;
}

}  // namespace

namespace PZPRJ {

// Appends parents before their children and returns how many were added, leaving earlier entries
// of the vector alone. For A with children A1 and A2, followed by B, the order is A, A1, A2, B and
// the result is 4. The caller must release each appended object.
long QueryObjsRecursive(IPz4PrjPage* page, std::vector<IPzPrjObjBase*>& objects, int onlyFlagged) {
  if (page == nullptr) return 0;
  const size_t start = objects.size();
  std::vector<IPzPrjObjBase*> top;
  page->CollectAllObjs(top);
  for (IPzPrjObjBase* object : top) {
    // Skipping an object skips its whole subtree, so a flagged child under an unflagged parent is
    // not collected.
    if (onlyFlagged != 0 && object->GetPeFlag28() == 0) {
      object->Release();
      continue;
    }
    objects.push_back(object);
    QueryObjsRecursive(object, objects, onlyFlagged);
  }
  return static_cast<long>(objects.size() - start);
}

long QueryObjsRecursive(IPzPrjObjBase* object, std::vector<IPzPrjObjBase*>& objects, int onlyFlagged) {
  if (object == nullptr) return 0;
  const size_t start = objects.size();
  const int32_t count = object->GetSubObjCount();
  for (int32_t i = 0; i < count; ++i) {
    IPzPrjObjBase* child = object->GetSubObj(i);
    if (child == nullptr) continue;
    if (onlyFlagged != 0 && child->GetPeFlag28() == 0) {
      child->Release();
      continue;
    }
    objects.push_back(child);
    QueryObjsRecursive(child, objects, onlyFlagged);
  }
  return static_cast<long>(objects.size() - start);
}

int IsTmpPeObj(IObject* object) {
  if (object == nullptr) return 0;
  return CPZ4StrTool::IsStrHasPreFix(pz4prj::IdOf(object).c_str(), kTmpPrefix) != 0 ? 1 : 0;
}

// Repeating the call does no harm: "a7" becomes "tmp-a7" and then stays so, because the prefix is
// tested first.
void Change2TmpPeObj(IObject* object) {
  if (object == nullptr || IsTmpPeObj(object) != 0) return;
  // Any length: a cut ID would no longer name its object.
  const std::string id = std::string(kTmpPrefix) + pz4prj::IdOf(object);
  object->SetID(id.c_str());
}

// Side 0 fits the object to the whole page rather than to one half.
int UpdatePzBkgObjRect(IPzPrjObjBase* object) {
  if (object == nullptr) return 0;
  return CPETransInfoHelper::FitoutObjInPage(object->GetPeObj(), 0);
}

int UpdatePzUserBkgObjOpacity(IPz4PrjPage* page, IPzPrjObjSmartPhotoLayout*) {
  if (page == nullptr) return 0;
  IPzPrjObjBase* secondRaw = nullptr;
  CPZAutoPtr<IPzPrjObjBase> left;
  // Both backgrounds arrive with a reference, the second through the out parameter, and the
  // holders release them on every return path.
  left.Attach(page->GetBackgroundObjs(&secondRaw));
  CPZAutoPtr<IPzPrjObjBase> right;
  right.Attach(secondRaw);
  if (!left && !right) return 0;

  // The page's photo layouts: the lower one decides for the left half.
  CPZAutoPtr<IPzPrjObjBase> lower, upper;
  // Scans from the last object down and stops once two layouts are found; which of them is lower
  // is settled afterwards.
  for (int32_t i = page->GetObjCount() - 1; i >= 0 && !upper; --i) {
    CPZAutoPtr<IPzPrjObjBase> object;
    object.Attach(page->GetObj(i));
    if (!object || object->GetObjKind() != kPrjObjSmartPhotoLayout) continue;
    if (!lower)
      lower.Attach(object.Detach());
    else
      upper.Attach(object.Detach());
  }
  if (lower && upper) {
    IPage* holder = page->GetForegroundPage();
    if (holder == nullptr) holder = page->GetBasePePage();
    const int32_t a = PH::GetPeSubObjIndex(holder, lower->GetPeObj(), nullptr);
    const int32_t b = PH::GetPeSubObjIndex(holder, upper->GetPeObj(), nullptr);
    // The smaller index in the holder page is the lower layout. Detach and Attach hand the
    // references over without changing any count.
    if (b < a) {
      IPzPrjObjBase* swap = lower.Detach();
      lower.Attach(upper.Detach());
      upper.Attach(swap);
    }
  }
  // Only when the page's own objects include no layout are the background objects searched, and
  // then just one is taken, so upper stays empty.
  if (!lower) {
    for (int32_t i = page->GetBgObjCount() - 1; i >= 0 && !lower; --i) {
      CPZAutoPtr<IPzPrjObjBase> object;
      object.Attach(page->GetBgObj(i));
      if (object && object->GetObjKind() == kPrjObjSmartPhotoLayout) lower.Attach(object.Detach());
    }
  }

  // This property is read from the lower layout alone, yet a nonzero value fades both sides.
  const int32_t opacity = lower ? lower->GetPropInt(L"PLBkgOpacity", 0) : 0;
  const int32_t mode = page->GetPropInt(L"BgSpreadMode", 0);
  const bool lowerCells = lower && lower->GetSubObjCount() > 0;
  const bool upperCells = upper && upper->GetSubObjCount() > 0;
  // In mode 1 only the first background is set, and cells in either layout fade it. Otherwise each
  // side follows its own layout: with the property 0, four cells in lower and none in upper, left
  // gets the user's opacity and right gets 255.
  if (mode == 1) {
    if (left && left->IsPhotoObj() != 0) ApplyBackgroundOpacity(left.get(), opacity != 0 || lowerCells || upperCells);
  } else {
    if (left && left->IsPhotoObj() != 0) ApplyBackgroundOpacity(left.get(), opacity != 0 || lowerCells);
    if (right && right->IsPhotoObj() != 0) ApplyBackgroundOpacity(right.get(), opacity != 0 || upperCells);
  }
  // Reports that a background was found, not that an opacity changed.
  return 1;
}

void NotifyPrePzPageMerge(IPz4PrjPage* page, double zoom, int flag) {
  if (page == nullptr) return;
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  IPz4Document* document = frameWork != nullptr ? frameWork->GetDocument() : nullptr;
  if (document == nullptr) return;
  std::vector<void*> listeners;
  // The entries are untyped, and the cast below does not adjust pointers, so each must have been
  // stored as an IPz4PageListener pointer.
  document->GetPageObjListeners(listeners);
  for (void* listener : listeners)
    if (listener != nullptr) static_cast<IPz4PageListener*>(listener)->OnPrePageMerge(page, zoom, flag);
}

}  // namespace PZPRJ

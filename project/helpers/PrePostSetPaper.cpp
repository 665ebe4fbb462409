// The paper brackets: object states kept across a paper change and put back
// for the aspects their templates were not made for.
#include "project/PrePostSetPaper.h"

#include <cmath>

#include "engine/EngineRefs.h"
#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "project/Pz4PrjPage.h"
#include "project/PzPrjHelpers.h"
#include "project/PzPrjObj.h"

using namespace PubVorPE;
using pz4prj::Ref;

namespace {

// Keeps object layouts across a change of paper and puts back those whose recorded aspect range
// does not hold the new aspect. Both brackets first widen each candidate object's range by the
// aspect it is leaving, so the range grows with the papers the object has been through. The
// project-page bracket saves in Begin and decides in End, so the paper must change between the two
// calls. The engine-page bracket is told the new paper in its constructor, saves only what will
// need restoring, and acts in its destructor. Afterwards both push movable objects back inside the
// page.
constexpr double kUnset = -888;

// Widens the object's aspect range ("minppratio" ... "maxppratio") to hold a.
void WidenRange(IPzPrjObjBase* object, double a) {
  // Written as a negated comparison so that NaN is turned away along with zero, which is what
  // Aspect gives for a zero height.
  if (!(a > 1e-6)) return;
  // An absent bound reads as -888 and so counts as unset, like any value not above 0. With 0.7 to
  // 1.0 stored, an aspect of 1.5 moves only the upper bound, giving 0.7 to 1.5.
  const double low = object->GetPropDouble(L"minppratio", kUnset);
  const double high = object->GetPropDouble(L"maxppratio", kUnset);
  if (low <= 0 || a < low) object->SetPropDouble(L"minppratio", a);
  if (high <= 0 || a > high) object->SetPropDouble(L"maxppratio", a);
}

// An object without a wrapper or with either bound unset counts as out of range, so its saved
// state is put back. The 1e-6 margin lets a range of a single aspect, such as 1.5 to 1.5, still
// match 1.5 after rounding.
bool InRange(IObject* object, double a) {
  Ref<IPzPrjObjBase> wrapper(CreatePz4PrjObjNoLogic(object));
  if (wrapper == nullptr) return false;
  const double low = wrapper->GetPropDouble(L"minppratio", kUnset);
  const double high = wrapper->GetPropDouble(L"maxppratio", kUnset);
  return a > 0 && low > 0 && high > 0 && a >= low - 1e-6 && a < high + 1e-6;
}

double Aspect(double width, double height) { return height != 0 ? width / height : 0; }

// Top-level objects that may be moved are brought back inside the page.
void LimitTopLevel(IPage* page) {
  if (page == nullptr) return;
  PH::ObjList objects;
  PH::EnumPageObjs(page, objects, 0, 0);
  for (IObject* object : objects) {
    // Hidden and fixed objects keep their place even when they lie outside the page.
    if (object->GetUserFlag() == 0 || object->GetVisible() == 0 || object->GetFixed() != 0) continue;
    Ref<IPzPrjObjBase> wrapper(CreatePz4PrjObj(object, 1));
    if (wrapper != nullptr && wrapper->GetTransFlag5() != 0) CPETransInfoHelper::LimitPeObjRect(page, object);
  }
}

// Compares proportions, not sizes: 3000 × 2000 and 1500 × 1000 are both 1.5 and count as the same.
// Two zero heights also match, while one zero height against a nonzero one does not.
bool SameAspect(const tagPaperInfo& a, const tagPaperInfo& b) {
  if (a.height != 0 && b.height != 0)
    return std::fabs(static_cast<double>(a.width) / a.height - static_cast<double>(b.width) / b.height) < 0.0001;
  return a.height == b.height;
}

}  // namespace

namespace PH {

// ---- Over a project page ----

CPrePostSetPaper::CPrePostSetPaper(IPz4PrjPage* page) {
  // Leaving m_page null here turns Begin and End into calls that do nothing.
  if (page == nullptr || page->GetBasePePage() == nullptr) return;
  m_page = page;
  m_page->AddRef();
}

// Only frees: states saved by a Begin that no End followed are dropped, not restored.
CPrePostSetPaper::~CPrePostSetPaper() {
  for (auto& saved : m_saved) delete saved.second;
  if (m_background != nullptr) m_background->Release();
  if (m_page != nullptr) m_page->Release();
}

void CPrePostSetPaper::Begin() {
  if (m_page == nullptr) return;
  tagPrjPaper paper;
  m_page->GetPaperInfo(paper);
  // A page without a usable paper width has no old aspect to compare, so nothing is saved and End
  // takes its short path.
  m_active = paper.width > 1.0;
  if (!m_active) return;
  PubVorPE::SIZE size;
  m_page->GetPaperSize(size);
  m_oldWidth = size.cx, m_oldHeight = size.cy;
  m_page->GetSafeRect(m_oldSafe);
  if (m_background != nullptr) m_background->Release();
  m_background = m_page->GetBackgroundObj();
  IPage* foreground = m_page->GetForegroundPage();
  // With a foreground holder the objects live on that page and follow the safe rectangle, so its
  // aspect is used instead of the paper's. End must make the same choice for the two aspects to be
  // comparable.
  IPage* listing = foreground != nullptr ? foreground : m_page->GetBasePePage();
  const double aspect = foreground != nullptr
                            ? Aspect(m_oldSafe.right - m_oldSafe.left, m_oldSafe.bottom - m_oldSafe.top)
                            : Aspect(m_oldWidth, m_oldHeight);
  ObjList objects;
  EnumPageObjs(listing, objects, 1, 0);
  for (IObject* object : objects) {
    Ref<IPzPrjObjBase> wrapper(CreatePz4PrjObjNoLogic(object));
    if (wrapper == nullptr || wrapper->GetPropInt(L"tplObj", 0) != 0 || wrapper->GetPeFlag28() == 0 ||
        wrapper->GetPeFlag24() == 0)
      continue;
    WidenRange(wrapper.get(), aspect);
    // The new aspect is not known yet, so every candidate is saved and End picks the ones to
    // restore. m_saved owns the snapshot.
    auto* saved = new CSaveObjInfo();
    saved->SaveInfo(object, 0);
    m_saved.emplace_back(object, saved);
  }
}

void CPrePostSetPaper::End() {
  if (m_page == nullptr) return;
  PZPRJ::AdjustPzPageFgRect(m_page);
  PZPRJ::AdjustPzPageBgRect(m_page);
  for (IPage* page : {m_page->GetPePage(), m_page->GetForegroundPage(), m_page->GetBackgroundPage()})
    if (page != nullptr) SetCurPaperAsDesign(page);
  if (!m_active) {
    m_page->UpdateBackgroundRect();
    return;
  }
  PubVorPE::SIZE size;
  m_page->GetPaperSize(size);
  PubVorPE::RECT safe;
  m_page->GetSafeRect(safe);
  IPage* foreground = m_page->GetForegroundPage();
  IPage* listing = foreground != nullptr ? foreground : m_page->GetBasePePage();
  const double oldAspect = foreground != nullptr
                               ? Aspect(m_oldSafe.right - m_oldSafe.left, m_oldSafe.bottom - m_oldSafe.top)
                               : Aspect(m_oldWidth, m_oldHeight);
  const double newAspect =
      foreground != nullptr ? Aspect(safe.right - safe.left, safe.bottom - safe.top) : Aspect(size.cx, size.cy);
  // A pure change of scale keeps the aspect and restores nothing. Going from 1.5 to 0.75, an
  // object with the range 1.5 to 1.5 is put back, while one with 0.7 to 1.6 keeps what the paper
  // change made of it.
  if (std::fabs(oldAspect - newAspect) > 0.001) {
    for (auto& saved : m_saved)
      if (!InRange(saved.first, newAspect)) saved.second->RestoreInfo();
    LimitTopLevel(listing);
  }
  // The snapshots serve one paper change, so they go whether or not they were used, and the next
  // Begin starts with an empty list.
  for (auto& saved : m_saved) delete saved.second;
  m_saved.clear();
  if (m_background != nullptr) {
    m_page->UpdateBackgroundRect();
    m_background->Release();
    m_background = nullptr;
  }
}

// ---- Over an engine page ----

CPrePostSetPaperOld::CPrePostSetPaperOld(IPage* page, const tagPaperInfo& paper) {
  if (page == nullptr) return;
  page->GetPaperInfo(&m_oldPaper);
  // With m_page still null the destructor has nothing to compare or restore.
  if (SameAspect(m_oldPaper, paper)) return;
  m_page = page;
  m_page->AddRef();
  const double oldAspect = Aspect(m_oldPaper.width, m_oldPaper.height);
  const double newAspect = Aspect(paper.width, paper.height);
  {
    Ref<IPz4PrjPage> wrapper(CreatePz4Page(page));
    if (wrapper != nullptr) m_background = wrapper->GetBackgroundObj();
  }
  ObjList objects;
  EnumPageObjs(page, objects, 1, 0);
  for (IObject* object : objects) {
    Ref<IPzPrjObjBase> wrapper(CreatePz4PrjObjNoLogic(object));
    if (wrapper == nullptr || wrapper->GetPropInt(L"tplObj", 0) != 0) continue;
    WidenRange(wrapper.get(), oldAspect);
    // The range was widened by the old aspect just before, so an object is skipped here only if
    // its range also reaches the new one.
    if (InRange(object, newAspect)) continue;
    auto* saved = new CSaveObjInfo();
    saved->SaveInfo(object, 1);
    m_saved.push_back(saved);
  }
}

CPrePostSetPaperOld::~CPrePostSetPaperOld() {
  if (m_page != nullptr) {
    tagPaperInfo now;
    m_page->GetPaperInfo(&now);
    // Looks at the paper the page really has now: if the announced change never took place, the
    // aspects still match and the objects are left alone.
    if (!SameAspect(now, m_oldPaper)) {
      for (CSaveObjInfo* saved : m_saved) saved->RestoreInfo();
      LimitTopLevel(m_page);
      if (m_background != nullptr) {
        Ref<IPz4PrjPage> wrapper(CreatePz4Page(m_page));
        Ref<IPzPrjObjBase> current(wrapper != nullptr ? wrapper->GetBackgroundObj() : nullptr);
        if (current == nullptr || current->GetBasePeObj() != m_background->GetBasePeObj())
          PZPRJ::UpdatePzBkgObjRect(m_background);
      }
    }
  }
  for (CSaveObjInfo* saved : m_saved) delete saved;
  if (m_background != nullptr) m_background->Release();
  if (m_page != nullptr) m_page->Release();
}

}  // namespace PH

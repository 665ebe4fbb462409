/*
 * Wraps one engine page and answers for its paper, layers, photos, pictures and properties. Paper
 * details, margins and flags live in a property store over the engine page, which Store opens on
 * demand; the paper methods read it and in turn feed the trim and safe rectangles and both
 * renderers. Object lists are built afresh from the engine page at each call, split by the
 * foreground and background carriers when the page has them. Object wrappers handed out are
 * references the caller releases, while engine pages and objects are borrowed. Attaching another
 * engine page drops the store.
 */
#include "page/Pz4PrjPageImp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/EngineRefs.h"
#include "helpers/HostProject.h"
#include "page/PrjLinks.h"
#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "project/Pz4Prj.h"
#include "project/Pz4PrjChecker.h"
#include "project/PzPrjHelpers.h"
#include "project/PzPrjObj.h"
#include "util/PZ4StrTool.h"
#include "util/PzDbg.h"
#include "util/RectGeometry.h"

using PubVorPE::IObject;
using PubVorPE::IPage;
using pz4prj::Borrow;

namespace {

constexpr wchar_t kSection[] = L"sec";
constexpr wchar_t kClassName[] = L"CPz4PrjPage";
// The property getters read through a buffer of this many characters.
constexpr int32_t kPropBuffer = 260;
// The safe margin is this share of the host product's value.
constexpr int32_t kDefaultSafeValue = 300;

// Objects of a control plug-in (kind 20) list the engine objects they stand
// for at position 85.
constexpr int32_t kPrjObjControl = 20;
// Places 54 to 84 only hold room in the virtual table so that GetCtrlPeObjs lands at 85; adding,
// dropping or moving one would send the call elsewhere. The cast to this view depends on
// GetObjKind having given kPrjObjControl.
class IPzPrjCtrlObjView : public IPzPrjObjBase {
 public:
#define PZ4CTRL_SLOT(n) virtual intptr_t CtrlSlot##n() = 0;
  PZ4CTRL_SLOT(54) PZ4CTRL_SLOT(55) PZ4CTRL_SLOT(56) PZ4CTRL_SLOT(57) PZ4CTRL_SLOT(58) PZ4CTRL_SLOT(59)
  PZ4CTRL_SLOT(60) PZ4CTRL_SLOT(61) PZ4CTRL_SLOT(62) PZ4CTRL_SLOT(63) PZ4CTRL_SLOT(64) PZ4CTRL_SLOT(65)
  PZ4CTRL_SLOT(66) PZ4CTRL_SLOT(67) PZ4CTRL_SLOT(68) PZ4CTRL_SLOT(69) PZ4CTRL_SLOT(70) PZ4CTRL_SLOT(71)
  PZ4CTRL_SLOT(72) PZ4CTRL_SLOT(73) PZ4CTRL_SLOT(74) PZ4CTRL_SLOT(75) PZ4CTRL_SLOT(76) PZ4CTRL_SLOT(77)
  PZ4CTRL_SLOT(78) PZ4CTRL_SLOT(79) PZ4CTRL_SLOT(80) PZ4CTRL_SLOT(81) PZ4CTRL_SLOT(82) PZ4CTRL_SLOT(83)
  PZ4CTRL_SLOT(84)
#undef PZ4CTRL_SLOT
  virtual int32_t GetCtrlPeObjs(std::vector<IObject*>& objects) = 0;  // 85

 protected:
  ~IPzPrjCtrlObjView() = default;
};

void ReleaseAll(std::vector<IPzPrjObjBase*>& objects) {
  for (IPzPrjObjBase* object : objects)
    if (object != nullptr) object->Release();
  objects.clear();
}

// The engine and the string tools each have a tagDRECT of their own, so the fields are copied one
// by one in both directions.
tagDRECT ToUtil(const PubVorPE::tagDRECT& r) { return tagDRECT{r.left, r.top, r.right, r.bottom}; }
PubVorPE::tagDRECT FromUtil(const tagDRECT& r) {
  PubVorPE::tagDRECT out;
  out.left = r.left;
  out.top = r.top;
  out.right = r.right;
  out.bottom = r.bottom;
  return out;
}

// A rectangle of no width or height counts as empty, not just a reversed one, which keeps
// RenderDib from dividing by a zero trim width.
bool IsEmpty(const PubVorPE::RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

// The owner's reference count is left alone, so the owner has to outlive the page.
CPz4PrjPage::CPz4PrjPage(IPz4Prj* owner, IPage* page) : m_owner(owner) {
  PZDBG::IncreasePair(kClassName);
  CPz4PrjPage::AttachPePage(page);
}

CPz4PrjPage::~CPz4PrjPage() {
  CPz4PrjPage::DetachPePage();
  PZDBG::DecreasePair(kClassName);
}

// ---- Engine page and owner ----

IPage* CPz4PrjPage::GetPePage() { return m_page; }
IPage* CPz4PrjPage::GetBasePePage() { return m_page; }
IPz4Prj* CPz4PrjPage::GetOwner() { return m_owner; }

// The caller releases the result either way: the owner gets an extra reference, while an ownerless
// page gets a new project object over its engine project on every call.
IPz4Prj* CPz4PrjPage::GetProject() {
  if (m_owner != nullptr) {
    pz4prj::AddRefPrj(m_owner);
    return m_owner;
  }
  if (m_page == nullptr) return nullptr;
  pz4prj::Ref<PubVorPE::IProject> project(m_page->GetProject());
  return pz4prj::NewPrjOver(project.get());
}

int32_t CPz4PrjPage::AttachPePage(IPage* page) {
  // Attaching the page already held changes nothing, so the open store and its stamp survive. It
  // also keeps DetachPePage from letting go of the last reference to the very page being attached.
  if (page == m_page) return 1;
  DetachPePage();
  m_seen = FILETIME{};
  m_page = page;
  if (m_page != nullptr) m_page->AddRef();
  return 1;
}

// The store was opened over m_page, so it goes before the page's reference does.
int32_t CPz4PrjPage::DetachPePage() {
  delete m_store;
  m_store = nullptr;
  if (m_page != nullptr) m_page->Release();
  m_page = nullptr;
  return 1;
}

int32_t CPz4PrjPage::GetPeFlag15() { return m_page != nullptr ? m_page->GetFixed() : 0; }

int32_t CPz4PrjPage::SetPeFlag15(int32_t value) { return m_page != nullptr ? m_page->SetFixed(value) : 0; }

// The clone has no owner; its GetProject and GetPageLabel go by the copied engine page's project
// instead.
HRESULT CPz4PrjPage::Clone(IPz4PrjPage** out) {
  if (out == nullptr) return PubVorPE::E_INVALIDARG;
  IPage* copy = PH::CopyPePage(m_page);
  *out = new (std::nothrow) CPz4PrjPage(nullptr, copy);
  // The new page holds its own reference now.
  if (copy != nullptr) copy->Release();
  return 0;
}

// A page id starting with Cover gives C; other pages give their place counted from 1, so index 0
// reads 1. A page that its project does not list gives 0 and leaves the label as it was.
int32_t CPz4PrjPage::GetPageLabel(std::wstring& label) {
  IPage* page = GetBasePePage();
  if (page == nullptr) return 0;
  if (CPZ4StrTool::IsStrHasPreFix(pz4prj::IdOf(page).c_str(), "Cover") != 0) {
    label = L"C";
    return 1;
  }
  int32_t index = -1;
  if (m_owner != nullptr) {
    index = PH::GetPePageIndex(pz4prj::PrjPeProject(m_owner), page);
  } else {
    pz4prj::Ref<PubVorPE::IProject> project(page->GetProject());
    index = PH::GetPePageIndex(project.get(), page);
  }
  if (index < 0) return 0;
  label = std::to_wstring(index + 1);
  return 1;
}

int32_t CPz4PrjPage::GetPageType() { return GetBasePePage() != nullptr ? kPz4PageTypeBase : 0; }

// ---- Paper and margins ----

int32_t CPz4PrjPage::SetPaperInfo(const tagPrjPaper& paper) {
  // Only the page's properties are written; the engine page keeps its own paper, which
  // GetPaperSize reads.
  if (m_page == nullptr) return 0;
  std::wstring text;
  // The name may fill its array with no terminator, so the search for its end is bounded by the
  // array's size.
  std::wstring name(paper.name, wcsnlen(paper.name, std::size(paper.name)));
  SetPropString(L"papername", name.c_str());
  SetPropDouble(L"paperwidth", paper.width);
  SetPropDouble(L"paperheight", paper.height);
  SetPropDouble(L"paperbndw", paper.bindingWidth);
  SetPropInt(L"paperorifixed", paper.orientationFixed);
  SetPropInt(L"paperspecid", paper.paperSpecId);
  SetPropString(L"paperbleed", CPZ4StrTool::DRect2Str(text, ToUtil(paper.bleed)));
  return 1;
}

// Numbers never set read as 0 and a name never set as empty, and the result is still 1; 0 means
// only that there is no engine page.
int32_t CPz4PrjPage::GetPaperInfo(tagPrjPaper& paper) {
  if (m_page == nullptr) return 0;
  paper.width = GetPropDouble(L"paperwidth", 0);
  paper.height = GetPropDouble(L"paperheight", 0);
  paper.bindingWidth = GetPropDouble(L"paperbndw", 0);
  paper.orientationFixed = GetPropInt(L"paperorifixed", 0);
  paper.paperSpecId = GetPropInt(L"paperspecid", 0);
  std::wstring text;
  GetPropString(text, L"papername", L"");
  const size_t n = std::min(text.size(), std::size(paper.name) - 1);
  std::wmemcpy(paper.name, text.data(), n);
  paper.name[n] = L'\0';
  GetPropString(text, L"paperbleed", L"");
  tagDRECT bleed{};
  CPZ4StrTool::Str2DRect(text, bleed);
  paper.bleed = FromUtil(bleed);
  return 1;
}

// The unit decides how GetSafeRect reads the four margins: 1 for paper units, anything else for
// per cent of the trim rectangle.
int32_t CPz4PrjPage::SetPageMargin(const tagPageMargin& margin) {
  if (m_page == nullptr) return 0;
  std::wstring text;
  SetPropString(L"pagemargin", CPZ4StrTool::DRect2Str(text, ToUtil(margin.margins)));
  SetPropInt(L"marginunit", margin.unit);
  return 1;
}

int32_t CPz4PrjPage::GetPageMargin(tagPageMargin& margin) {
  if (m_page == nullptr) return 0;
  std::wstring text;
  GetPropString(text, L"pagemargin", L"");
  tagDRECT margins{};
  CPZ4StrTool::Str2DRect(text, margins);
  margin.margins = FromUtil(margins);
  margin.unit = GetPropInt(L"marginunit", 0);
  return 1;
}

// This is the engine's paper, in the units of the trim and safe rectangles, and not the paperwidth
// and paperheight kept as properties.
void CPz4PrjPage::GetPaperSize(PubVorPE::SIZE& size) {
  size = PubVorPE::SIZE{};
  IPage* page = GetBasePePage();
  if (page == nullptr) return;
  PubVorPE::tagPaperInfo paper;
  page->GetPaperInfo(&paper);
  size.cx = paper.width;
  size.cy = paper.height;
}

// Starts from the whole engine paper and cuts off bleed and binding in proportion. With paper 200
// by 100, bleed 5 all round, binding 10 and an engine paper of 2200 by 1100, across is 220 and
// down 110, so ten engine units make one paper unit: left 150, right 2050, top 50, bottom 1050.
void CPz4PrjPage::GetTrimRect(PubVorPE::RECT& rect) {
  rect = PubVorPE::RECT{};
  if (GetBasePePage() == nullptr) return;
  PubVorPE::SIZE size;
  GetPaperSize(size);
  rect.right = size.cx;
  rect.bottom = size.cy;
  tagPrjPaper paper;
  GetPaperInfo(paper);
  // Without a paper of real size there is no scale to cut by, and the whole engine paper stays as
  // the trim rectangle.
  if (!(paper.width > 0.1 && paper.height > 0.1)) return;
  const double w = size.cx;
  const double h = size.cy;
  const PubVorPE::tagDRECT& b = paper.bleed;
  const double n = paper.bindingWidth;
  // The binding counts once in the total width but is cut on both sides.
  const double across = paper.width + b.left + n + b.right;
  const double down = paper.height + b.top + b.bottom;
  rect.left = static_cast<int32_t>(std::ceil((n + b.left) * w / across));
  rect.right = static_cast<int32_t>(w - std::floor((b.right + n) * w / across));
  rect.top = static_cast<int32_t>(std::floor(h * b.top / down));
  rect.bottom = static_cast<int32_t>(h - std::floor(h * b.bottom / down));
}

// The product asked about is the one whose id is the page's paperspecid. The default of 300 gives
// 36 each way, since 300 * 0.12 is 36.
void CPz4PrjPage::GetSafeMarginSize(PubVorPE::SIZE& size) {
  tagPrjPaper paper;
  GetPaperInfo(paper);
  const int32_t value = pz4prj::HostSafeMarginValue(paper.paperSpecId, kDefaultSafeValue);
  size.cx = size.cy = static_cast<int32_t>(value * 0.12);
}

// Margins become shares of the trim rectangle, not of the whole paper. On a trim rectangle from
// 150 to 2050, a left margin of 10 per cent gives 150 + 190 = 340; 10 in paper units on a paper
// 200 wide is first turned into 5 per cent and gives 245.
void CPz4PrjPage::GetSafeRect(PubVorPE::RECT& rect) {
  PubVorPE::RECT trim;
  GetTrimRect(trim);
  tagPrjPaper paper;
  GetPaperInfo(paper);
  tagPageMargin margin;
  GetPageMargin(margin);
  double ml = margin.margins.left, mt = margin.margins.top;
  double mr = margin.margins.right, mb = margin.margins.bottom;
  if (margin.unit == 1) {
    // Margins in paper units become per cent; a paper without a width or
    // height gives no margin on that axis rather than an infinite one.
    ml = paper.width > 0 ? ml * 100 / paper.width : 0;
    mr = paper.width > 0 ? mr * 100 / paper.width : 0;
    mt = paper.height > 0 ? mt * 100 / paper.height : 0;
    mb = paper.height > 0 ? mb * 100 / paper.height : 0;
  }
  const double w = trim.right - trim.left;
  const double h = trim.bottom - trim.top;
  rect.left = static_cast<int32_t>(trim.left + w * ml * 0.01);
  rect.right = static_cast<int32_t>(trim.right - w * mr * 0.01);
  rect.top = static_cast<int32_t>(trim.top + h * mt * 0.01);
  rect.bottom = static_cast<int32_t>(trim.bottom - h * mb * 0.01);
}

int32_t CPz4PrjPage::Reserved23() { return 0; }

// ---- Carriers ----

IObject* CPz4PrjPage::FindCarrier(const char* id) {
  IPage* page = GetBasePePage();
  if (page == nullptr) return nullptr;
  ObjList children;
  PH::EnumSubObjs(page, children, 0, 0);
  // Searched from the end, so of two carriers with the same id the later child wins; a child with
  // the id that carries no page is passed over.
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (pz4prj::IdEquals(pz4prj::IdOf(*it), id) && (*it)->CarriesPage() != 0) return *it;
  return nullptr;
}

// The page is borrowed, so callers must not release it. Null for a null carrier is how the layer
// methods learn that the page has no such layer.
IPage* CPz4PrjPage::CarriedPage(IObject* carrier) {
  return carrier != nullptr ? Borrow(carrier->GetCarriedPage()) : nullptr;
}

IPage* CPz4PrjPage::GetForegroundPage() { return CarriedPage(GetForegroundPeObj()); }
IObject* CPz4PrjPage::GetForegroundPeObj() { return FindCarrier("foreground"); }
IPage* CPz4PrjPage::GetBackgroundPage() { return CarriedPage(GetBackgroundPeObj()); }
IObject* CPz4PrjPage::GetBackgroundPeObj() { return FindCarrier("background"); }
IPage* CPz4PrjPage::GetSpinePage() { return CarriedPage(GetSpinePeObj()); }
IObject* CPz4PrjPage::GetSpinePeObj() { return FindCarrier("spine"); }

// ---- Object lists ----

IObject* CPz4PrjPage::BackgroundPeObjForIndex() {
  // Tells LayerObjs, InsertObj and RemoveObjAt what counts as the bottom of the page: the
  // background carrier if there is one, else the background object itself.
  if (IObject* carrier = GetBackgroundPeObj()) return carrier;
  CPZAutoPtr<IPzPrjObjBase> background(GetBackgroundObj());
  // The page keeps the engine object alive after the wrapper goes.
  return background ? background->GetPeObj() : nullptr;
}

// These are the objects that GetObj and GetObjCount number: the children of the foreground page,
// or else the page's own objects without the background. The pointers hold no references and are
// good only while the page keeps the objects.
CPz4PrjPage::ObjList CPz4PrjPage::LayerObjs() {
  ObjList list;
  if (IPage* foreground = GetForegroundPage()) {
    PH::EnumSubObjs(foreground, list, 0, 0);
    return list;
  }
  IPage* page = GetBasePePage();
  if (page == nullptr) return list;
  PH::EnumPageObjs(page, list, 0, 0);
  if (IObject* background = BackgroundPeObjForIndex()) {
    const auto it = std::find(list.begin(), list.end(), background);
    if (it != list.end()) list.erase(it);
  }
  return list;
}

// Without a background carrier the page's own children make up this list, background object
// included, so on a plain page it overlaps LayerObjs.
CPz4PrjPage::ObjList CPz4PrjPage::BgLayerObjs() {
  ObjList list;
  if (IPage* background = GetBackgroundPage()) {
    PH::EnumSubObjs(background, list, 0, 0);
  } else if (IPage* page = GetBasePePage()) {
    PH::EnumSubObjs(page, list, 0, 0);
  } else {
    CPZAutoPtr<IPzPrjObjBase> object(GetBackgroundObj());
    if (object && object->GetPeObj() != nullptr) list.push_back(object->GetPeObj());
  }
  return list;
}

int32_t CPz4PrjPage::RemoveObj(IPzPrjObjBase* object) {
  if (object == nullptr) return 0;
  IObject* pe = object->GetPeObj();
  if (pe == nullptr) return 0;
  pz4prj::Ref<IPage> container(pe->GetContainerPage());
  if (!container) return 0;
  // Only an object found in one of this page's two layers is removed; an object of another page
  // gives 0 and stays where it is.
  const ObjList layer = LayerObjs();
  const ObjList bgLayer = BgLayerObjs();
  if (std::find(layer.begin(), layer.end(), pe) == layer.end() &&
      std::find(bgLayer.begin(), bgLayer.end(), pe) == bgLayer.end())
    return 0;
  return container->RemoveChild(pe);
}

int32_t CPz4PrjPage::CollectAllObjs(std::vector<IPzPrjObjBase*>& objects) {
  const size_t start = objects.size();
  for (IObject* pe : LayerObjs())
    if (IPzPrjObjBase* object = CreatePz4PrjObj(pe, 1)) objects.push_back(object);
  IPage* background = GetBackgroundPage();
  IPage* foreground = GetForegroundPage();
  // A missing layer is taken to be the page itself. With neither carrier both are the same page,
  // so the second pass is skipped and nothing is listed twice; with just one they differ and both
  // lists are added.
  if (background == nullptr) background = GetBasePePage();
  if (foreground == nullptr) foreground = GetBasePePage();
  if (background != foreground)
    for (IObject* pe : BgLayerObjs())
      if (IPzPrjObjBase* object = CreatePz4PrjObj(pe, 1)) objects.push_back(object);
  return static_cast<int32_t>(objects.size() - start);
}

IPzPrjObjBase* CPz4PrjPage::GetCurrentObj() {
  IObject* current = GetPeCurrentObj();
  if (current == nullptr || current == GetForegroundPeObj()) return nullptr;
  return CreatePz4PrjObj(current, 1);
}

int32_t CPz4PrjPage::SetCurrentObj(IPzPrjObjBase* object) {
  SetPeCurrentObj(object != nullptr ? object->GetPeObj() : nullptr);
  return 1;
}

int32_t CPz4PrjPage::AcceptsBackground() { return 1; }
int32_t CPz4PrjPage::PrepareRender() { return 0; }

int32_t CPz4PrjPage::GetObjCount() { return static_cast<int32_t>(LayerObjs().size()); }

// Index 0 is the lowest object above the background. The list is built anew for each call, so an
// index holds only until the page changes.
IPzPrjObjBase* CPz4PrjPage::GetObj(int32_t index) {
  const ObjList list = LayerObjs();
  if (index < 0 || index >= static_cast<int32_t>(list.size())) return nullptr;
  return CreatePz4PrjObj(list[static_cast<size_t>(index)], 0);
}

// With a foreground carrier the index counts that page's children, and one at or past the end
// becomes -1. Otherwise the background's place is added: with the background at child 2, index 0
// becomes 3. A negative index is handed on as it is.
int32_t CPz4PrjPage::InsertObj(int32_t index, IPzPrjObjBase* object) {
  if (object == nullptr) return 0;
  IObject* pe = object->GetBasePeObj();
  IPage* page = GetBasePePage();
  if (pe == nullptr || page == nullptr) return 0;
  if (IPage* foreground = GetForegroundPage()) {
    if (index >= foreground->GetChildCount()) index = -1;
    return foreground->InsertChild(index, pe);
  }
  // Index 0 is the place just above the background.
  if (index >= 0) index += 1 + PH::GetPeObjIndex(page, BackgroundPeObjForIndex(), nullptr);
  return page->InsertChild(index, pe);
}

// Counts as GetObj does, so on a page without a foreground carrier the background's place is
// added: with the background at child 0, index 1 takes out child 2. There an index past the end is
// left to TakeOutChild, and no child taken gives 0.
int32_t CPz4PrjPage::RemoveObjAt(int32_t index) {
  IPage* page = GetBasePePage();
  if (page == nullptr) return 0;
  if (IPage* foreground = GetForegroundPage()) {
    if (index < 0 || index >= foreground->GetChildCount()) return 0;
    pz4prj::Ref<IObject> child(foreground->TakeOutChild(index));
    return child ? 1 : 0;
  }
  if (index < 0) return 0;
  index += 1 + PH::GetPeObjIndex(page, BackgroundPeObjForIndex(), nullptr);
  pz4prj::Ref<IObject> child(page->TakeOutChild(index));
  return child ? 1 : 0;
}

int32_t CPz4PrjPage::GetBgObjCount() { return static_cast<int32_t>(BgLayerObjs().size()); }

IPzPrjObjBase* CPz4PrjPage::GetBgObj(int32_t index) {
  const ObjList list = BgLayerObjs();
  if (index < 0 || index >= static_cast<int32_t>(list.size())) return nullptr;
  return CreatePz4PrjObj(list[static_cast<size_t>(index)], 0);
}

int32_t CPz4PrjPage::InsertBgObj(int32_t index, IPzPrjObjBase* object) {
  if (object == nullptr || object->GetPeObj() == nullptr) return 0;
  IPage* background = GetBackgroundPage();
  // With no background layer the object becomes the page's one background, made visible by the 1,
  // and the index plays no part.
  if (background == nullptr) return SetBackgroundObj(object, 1);
  if (index >= background->GetChildCount()) index = -1;
  return background->InsertChild(index, object->GetPeObj());
}

int32_t CPz4PrjPage::RemoveBgObjAt(int32_t index) {
  if (IPage* background = GetBackgroundPage()) {
    if (index < 0 || index >= background->GetChildCount()) return 0;
    pz4prj::Ref<IObject> child(background->TakeOutChild(index));
    return child ? 1 : 0;
  }
  IPage* page = GetBasePePage();
  // Without a background carrier only index 0 is accepted, and it means the object that
  // GetBackgroundObj finds.
  if (index != 0 || page == nullptr) return 0;
  CPZAutoPtr<IPzPrjObjBase> object(GetBackgroundObj());
  if (!object || object->GetPeObj() == nullptr) return 0;
  return page->RemoveChild(object->GetPeObj());
}

// ---- Background ----

IPzPrjObjBase* CPz4PrjPage::GetBackgroundObj() {
  IPage* page = GetBackgroundPage();
  if (page == nullptr) page = GetBasePePage();
  if (page == nullptr) return nullptr;
  ObjList list;
  PH::EnumPageObjs(page, list, 0, 0);
  // The background lies under every object but temporary ones.
  for (IObject* pe : list) {
    IPzPrjObjBase* object = CreatePz4PrjObj(pe, 1);
    if (object == nullptr) continue;
    // The caller gets this reference; the wrappers passed over are released. A temporary object
    // followed by a background gives the background, while a text followed by a background gives
    // null, as the first lasting object of another kind ends the search.
    if (object->GetObjKind() == kPrjObjBackground) return object;
    object->Release();
    if (PZPRJ::IsTmpPeObj(pe) == 0) return nullptr;
  }
  return nullptr;
}

// Takes in kPrjObjBg as well as kPrjObjBackground and walks the whole list instead of stopping at
// the first other object, so it can find one where GetBackgroundObj gives null. The caller
// releases both results; with no place for a second, the stricter search answers.
IPzPrjObjBase* CPz4PrjPage::GetBackgroundObjs(IPzPrjObjBase** second) {
  if (second == nullptr) return GetBackgroundObj();
  *second = nullptr;
  IPage* page = GetBackgroundPage();
  if (page == nullptr) page = GetBasePePage();
  if (page == nullptr) return nullptr;
  ObjList list;
  PH::EnumPageObjs(page, list, 0, 0);
  IPzPrjObjBase* first = nullptr;
  for (IObject* pe : list) {
    IPzPrjObjBase* object = CreatePz4PrjObj(pe, 1);
    if (object == nullptr) continue;
    const int32_t kind = object->GetObjKind();
    if ((kind == kPrjObjBackground || kind == kPrjObjBg) && first == nullptr) {
      first = object;
    } else if ((kind == kPrjObjBackground || kind == kPrjObjBg) && *second == nullptr) {
      *second = object;
    } else {
      object->Release();
    }
  }
  return first;
}

int32_t CPz4PrjPage::UpdateBackgroundRect() {
  CPZAutoPtr<IPzPrjObjBase> background(GetBackgroundObj());
  return PZPRJ::UpdatePzBkgObjRect(background.get());
}

int32_t CPz4PrjPage::Hook61() { return 1; }

// Puts one background object in place of the old one, on the background page or else on the page
// itself. Only the kind kPrjObjBackground is accepted; other objects give 0 with the page
// unchanged. The flag ends up as the object's visibility.
int32_t CPz4PrjPage::SetBackgroundObj(IPzPrjObjBase* object, int32_t flag) {
  if (GetBasePePage() == nullptr || object == nullptr) return 0;
  IObject* pe = object->GetPeObj();
  if (pe == nullptr || object->GetObjKind() != kPrjObjBackground) return 0;
  IPage* target = GetBackgroundPage();
  if (target == nullptr) target = GetBasePePage();
  if (target == nullptr) return 0;

  CPZAutoPtr<IPzPrjObjBase> old(GetBackgroundObj());
  int32_t index = 0;
  // An old background marked InRight stays where it is, and the new one goes in at 0.
  if (old && old->GetPropInt(L"InRight", 0) == 0) {
    // The place has to be read before the child is removed, as it cannot be looked up afterwards;
    // max turns a negative answer into 0.
    index = std::max(0, PH::GetPeObjIndex(target, old->GetPeObj(), nullptr));
    target->RemoveChild(old->GetPeObj());
  }
  PubVorPE::tagTransInfo trans;
  if (CPETransInfoHelper::GetTransInfo(pe, trans) != 0) {
    // The size follows the page that will hold the object: a one-size of 4 gives 0.25 for both
    // sides.
    trans.width = trans.height = 1 / CPETransInfoHelper::GetPageOnesize(target);
    CPETransInfoHelper::SetTransInfo(pe, trans);
  }
  target->InsertChild(index, pe);
  PZPRJ::UpdatePzBkgObjRect(object);
  PZPRJ::UpdatePzUserBkgObjOpacity(this, nullptr);
  pe->SetVisible(flag);
  return 1;
}

// Just one of the two is set: the second counts only when the first is null.
int32_t CPz4PrjPage::SetBackgroundObjEx(IPzPrjObjBase* first, IPzPrjObjBase* second, int32_t flag) {
  return SetBackgroundObj(first != nullptr ? first : second, flag);
}

// ---- Photo collections ----

int32_t CPz4PrjPage::CollectPhotos(std::vector<IPzPrjObjBase*>& objects, bool keepText) {
  // The filter below runs over the whole vector, so wrappers the caller passed in are judged, and
  // perhaps released, like the new ones.
  PZPRJ::QueryObjsRecursive(this, objects, 1);
  std::vector<IPzPrjObjBase*> found;
  // Going backwards lets erase drop an entry without moving those still to be looked at. Parts go
  // to found rather than into objects, so they are not filtered a second time.
  for (size_t i = objects.size(); i-- > 0;) {
    IPzPrjObjBase* object = objects[i];
    if (object == nullptr) continue;
    if (object->IsPhotoObj() != 0) continue;
    const int32_t kind = object->GetObjKind();
    if (keepText && kind == kPrjObjText) continue;
    // The control itself is dropped, but those of its parts for which IsDCBgObj holds are kept in
    // its place; a picture below gives its photo parts in the same way. Each part gets a new
    // wrapper, which has to be either kept or released.
    if (kind == kPrjObjControl) {
      std::vector<IObject*> parts;
      static_cast<IPzPrjCtrlObjView*>(object)->GetCtrlPeObjs(parts);
      for (IObject* pe : parts) {
        IPzPrjObjBase* part = CreatePz4PrjObj(pe, 1);
        if (part == nullptr) continue;
        if (part->IsDCBgObj() != 0)
          found.push_back(part);
        else
          part->Release();
      }
    } else if (kind == kPrjObjPicture) {
      std::vector<IObject*> parts;
      if (static_cast<IPzPrjObj*>(object)->EnumSubObjs(parts) != 0) {
        for (IObject* pe : parts) {
          IPzPrjObjBase* part = CreatePz4PrjObj(pe, 1);
          if (part == nullptr) continue;
          if (part->IsPhotoObj() != 0)
            found.push_back(part);
          else
            part->Release();
        }
      }
    }
    object->Release();
    objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(i));
  }
  objects.insert(objects.end(), found.begin(), found.end());
  return static_cast<int32_t>(objects.size());
}

int32_t CPz4PrjPage::CollectPhotoObjs(std::vector<IPzPrjObjBase*>& objects) { return CollectPhotos(objects, false); }

int32_t CPz4PrjPage::CollectPhotoAndTextObjs(std::vector<IPzPrjObjBase*>& objects) {
  return CollectPhotos(objects, true);
}

int32_t CPz4PrjPage::CollectPhotoFileNames(std::vector<std::wstring>& names) {
  std::vector<IPzPrjObjBase*> objects;
  CollectPhotoObjs(objects);
  for (IPzPrjObjBase* object : objects) {
    // Demo photos are left out, but an object for which IsDCBgObj holds is listed without that
    // test.
    if (object->IsDCBgObj() != 0 || (object->IsPhotoObj() != 0 && object->IsDemoImage() == 0)) {
      std::wstring name;
      object->GetLayerFileName(name);
      names.push_back(name);
    }
  }
  ReleaseAll(objects);
  return static_cast<int32_t>(names.size());
}

int32_t CPz4PrjPage::CollectOriFileObjs(std::vector<IPzPrjObjBase*>& objects) {
  const size_t start = objects.size();
  PZPRJ::QueryObjsRecursive(this, objects, 1);
  // Entries from before the call lie below keep and are neither tested nor released. The new ones
  // are closed up in place: of A, B and C with no path for B, C moves into B's slot and the tail
  // is erased.
  auto keep = objects.begin() + static_cast<std::ptrdiff_t>(start);
  for (auto it = keep; it != objects.end(); ++it) {
    std::wstring path;
    (*it)->GetLayerOriFile(path);
    if (path.empty())
      (*it)->Release();
    else
      *keep++ = *it;
  }
  objects.erase(keep, objects.end());
  return static_cast<int32_t>(objects.size());
}

int32_t CPz4PrjPage::CollectOriFileNames(std::vector<std::wstring>& names) {
  std::vector<IPzPrjObjBase*> objects;
  CollectOriFileObjs(objects);
  for (IPzPrjObjBase* object : objects) {
    std::wstring path;
    object->GetLayerOriFile(path);
    if (!path.empty()) names.push_back(path);
  }
  ReleaseAll(objects);
  return static_cast<int32_t>(names.size());
}

namespace {

// The checker the collections ask: the host's current project's first, else
// the owner's; the caller's reference, or null.
IPz4PrjChecker* PageChecker(IPz4Prj* owner) {
  if (IPz4Prj* current = pz4prj::HostCurrentProject())
    if (IPz4PrjChecker* checker = current->CreateChecker()) return checker;
  return owner != nullptr ? owner->CreateChecker() : nullptr;
}

}  // namespace

// Keeps the photo objects for which `test` holds; releases the others.
int32_t CPz4PrjPage::CollectChecked(std::vector<IPzPrjObjBase*>& objects,
                                    int32_t (*test)(IPz4PrjChecker*, IPz4PrjPage*, IPzPrjObjBase*)) {
  IPz4PrjChecker* checker = PageChecker(m_owner);
  // With no checker to ask, nothing is collected and the caller's list stays as it was.
  if (checker == nullptr) return static_cast<int32_t>(objects.size());
  std::vector<IPzPrjObjBase*> photos;
  CollectPhotoObjs(photos);
  for (IPzPrjObjBase* object : photos) {
    if (test(checker, this, object) != 0)
      objects.push_back(object);
    else
      object->Release();
  }
  checker->Release();
  return static_cast<int32_t>(objects.size());
}

// This check and the five below differ only in the question put to the checker; a lambda without
// captures turns into the plain function pointer that CollectChecked takes.
int32_t CPz4PrjPage::CollectLowQualityObjs(std::vector<IPzPrjObjBase*>& objects) {
  return CollectChecked(objects, [](IPz4PrjChecker* c, IPz4PrjPage* p, IPzPrjObjBase* o) { return c->IsLowQuality(p, o); });
}
int32_t CPz4PrjPage::CollectRemovableDriveObjs(std::vector<IPzPrjObjBase*>& objects) {
  return CollectChecked(objects,
                        [](IPz4PrjChecker* c, IPz4PrjPage* p, IPzPrjObjBase* o) { return c->IsOnRemovableDrive(p, o); });
}
int32_t CPz4PrjPage::CollectLostFileObjs(std::vector<IPzPrjObjBase*>& objects) {
  return CollectChecked(objects, [](IPz4PrjChecker* c, IPz4PrjPage* p, IPzPrjObjBase* o) { return c->IsFileLost(p, o); });
}
int32_t CPz4PrjPage::CollectUnsafeRectObjs(std::vector<IPzPrjObjBase*>& objects) {
  return CollectChecked(objects,
                        [](IPz4PrjChecker* c, IPz4PrjPage* p, IPzPrjObjBase* o) { return c->IsBeyondSafeRect(p, o); });
}
int32_t CPz4PrjPage::CollectEmptyCellObjs(std::vector<IPzPrjObjBase*>& objects) {
  return CollectChecked(objects, [](IPz4PrjChecker* c, IPz4PrjPage* p, IPzPrjObjBase* o) { return c->IsEmptyCell(p, o); });
}
// Unlike the other checks, this one asks about the object alone, without its page.
int32_t CPz4PrjPage::CollectWarnedObjs(std::vector<IPzPrjObjBase*>& objects) {
  return CollectChecked(objects,
                        [](IPz4PrjChecker* c, IPz4PrjPage*, IPzPrjObjBase* o) { return c->HasWarning(o, kPrjWarnKinds); });
}
int32_t CPz4PrjPage::IsPageEmpty() {
  IPz4PrjChecker* checker = PageChecker(m_owner);
  // With no checker the page counts as not empty.
  if (checker == nullptr) return 0;
  const int32_t empty = checker->IsPageEmpty(this);
  checker->Release();
  return empty;
}

int32_t CPz4PrjPage::IsPageKind(int32_t kind) {
  if (kind == kPz4PageKindEmpty) return IsPageEmpty();
  if (kind != kPz4PageKindLogo) return 0;
  const int32_t type = GetPageType();
  return GetPropInt(L"LogoPageFlag", 0) == 1 || type == kPz4PageTypeHostLogo || type == kPz4PageTypeHostLogo2 ? 1
                                                                                                              : 0;
}

int32_t CPz4PrjPage::AreAllPhotosDemo(int32_t) {
  std::vector<IPzPrjObjBase*> objects;
  CollectPhotoObjs(objects);
  // all_of holds for an empty list, so a page with no photos counts as all demo and gives 1.
  const bool allDemo =
      std::all_of(objects.begin(), objects.end(), [](IPzPrjObjBase* object) { return object->IsDemoImage() != 0; });
  ReleaseAll(objects);
  return allDemo ? 1 : 0;
}

int32_t CPz4PrjPage::IsPaperMatching(int32_t flags) {
  // Only the bit 8 asks for a comparison; without it the page matches whatever its paper.
  if ((flags & 8) == 0) return 1;
  tagPrjPaper page;
  if (GetPaperInfo(page) == 0) return 0;
  IPz4Prj* current = pz4prj::HostCurrentProject();
  if (current == nullptr) return 0;
  tagPrjPaper project;
  if (pz4prj::PrjPaperInfo(current, project) == 0) return 0;
  // The first way to match is the same size and the same name, letter case aside. The second
  // counts the page's bleed in and ignores the name: 200 by 100 with bleed 3 on each side matches
  // a project paper of 206 by 106.
  if (page.width == project.width && page.height == project.height &&
      CPZ4StrTool::EqualI(page.name, project.name) != 0)
    return 1;
  const bool width = std::fabs(page.width + page.bleed.left + page.bleed.right - project.width) < 0.0005;
  const bool height = std::fabs(page.height + page.bleed.top + page.bleed.bottom - project.height) < 0.0005;
  return width && height ? 1 : 0;
}

// ---- Rendering ----

IPzDib* CPz4PrjPage::RenderDib(int32_t cx, int32_t cy, int32_t fit) {
  IPage* page = GetBasePePage();
  if (page == nullptr || cx <= 0 || cy <= 0) return nullptr;
  PrepareRender();
  PubVorPE::RECT trim;
  GetTrimRect(trim);
  if (IsEmpty(trim)) return nullptr;
  int32_t width = cx, height = cy;
  // With fit set, the size is worked out from the trim rectangle's proportions. Without it cx and
  // cy are used as given, and since the zoom follows the width alone, the height then decides how
  // far down the page is drawn.
  if (fit != 0) RT::GetFitInSize(cx, cy, trim.right - trim.left, trim.bottom - trim.top, width, height);
  if (width <= 0 || height <= 0) return nullptr;
  const double zoom = static_cast<double>(width) / (trim.right - trim.left);
  PubVorPE::RECT drawn;
  drawn.left = static_cast<int32_t>(trim.left * zoom);
  drawn.top = static_cast<int32_t>(trim.top * zoom);
  // Adding the size to the corner makes the area exactly width by height, where scaling the far
  // corner could be one off through rounding. A trim rectangle of 150, 50, 2050, 1050 drawn 190 by
  // 100 has zoom 0.1 and becomes 15, 5, 205, 105.
  drawn.right = drawn.left + width;
  drawn.bottom = drawn.top + height;
  PZPRJ::NotifyPrePzPageMerge(this, zoom, 1);
  return PH::CreatePePageDib(page, zoom, &drawn);
}

IPzDib* CPz4PrjPage::RenderDibScaled(double zoom, PubVorPE::RECT* clip, int32_t notifyFlag) {
  IPage* page = GetBasePePage();
  if (page == nullptr) return nullptr;
  PrepareRender();
  PubVorPE::RECT trim;
  GetTrimRect(trim);
  if (IsEmpty(trim)) return nullptr;
  PubVorPE::RECT scaled;
  scaled.left = static_cast<int32_t>(trim.left * zoom);
  scaled.top = static_cast<int32_t>(trim.top * zoom);
  // The size is rounded to the nearest whole number while the corner is cut down: a width of 1900
  // at zoom 0.333 is 632.7 and becomes 633.
  scaled.right = scaled.left + static_cast<int32_t>(std::floor((trim.right - trim.left) * zoom + 0.5));
  scaled.bottom = scaled.top + static_cast<int32_t>(std::floor((trim.bottom - trim.top) * zoom + 0.5));
  // Catches a zoom of 0 or below and one so small that a side rounds to nothing.
  if (IsEmpty(scaled)) return nullptr;
  PubVorPE::RECT drawn = scaled;
  if (clip != nullptr) {
    // The clip is counted from the trim rectangle's scaled corner, not from the page's. With
    // scaled running from 15 to 205, a clip from 10 to 500 gives 25 to 205; one that misses the
    // rectangle altogether gives no picture.
    drawn.left = std::max(scaled.left, clip->left + scaled.left);
    drawn.top = std::max(scaled.top, clip->top + scaled.top);
    drawn.right = std::min(scaled.right, clip->right + scaled.left);
    drawn.bottom = std::min(scaled.bottom, clip->bottom + scaled.top);
    if (IsEmpty(drawn)) return nullptr;
  }
  PZPRJ::NotifyPrePzPageMerge(this, zoom, notifyFlag);
  return PH::CreatePePageDib(page, zoom, &drawn);
}

// ---- Property store ----

CPzPageIniProp* CPz4PrjPage::Store() {
  // Hands out a store that is up to date with the engine page, opening or reopening it as needed.
  // The store stays the page's own and may be deleted by the next call, so methods ask for it each
  // time rather than keep the pointer.
  if (m_store != nullptr) {
    FILETIME stamp{};
    m_store->GetStamp(&stamp);
    // Another page object over this engine page wrote in between.
    const bool zero = stamp.dwLowDateTime == 0 && stamp.dwHighDateTime == 0;
    // A stamp of zero cannot show whether anything changed, so a store with one is reopened at
    // each call.
    if (zero || stamp.dwLowDateTime != m_seen.dwLowDateTime || stamp.dwHighDateTime != m_seen.dwHighDateTime) {
      delete m_store;
      m_store = nullptr;
    }
  }
  if (m_store == nullptr) {
    m_store = new (std::nothrow) CPzPageIniProp(m_page);
    if (m_store != nullptr) {
      // Cleared first so that a GetStamp that writes nothing leaves zero and not the stamp of an
      // earlier store.
      m_seen = FILETIME{};
      m_store->GetStamp(&m_seen);
    }
  }
  return m_store;
}

// Has to follow each write made through this page; otherwise Store would take the new stamp for
// another page object's write and reopen the store.
void CPz4PrjPage::NoteStamp() {
  if (m_store != nullptr) m_store->GetStamp(&m_seen);
}

int32_t CPz4PrjPage::GetPropInt(const wchar_t* key, int32_t deflt) {
  if (m_page == nullptr) return deflt;
  CPzPageIniProp* store = Store();
  return store != nullptr ? store->GetPropertyInt(kSection, key, deflt) : deflt;
}

// Doubles are kept as text, so an empty text is what tells a missing value from a stored 0.
double CPz4PrjPage::GetPropDouble(const wchar_t* key, double deflt) {
  std::wstring value;
  GetPropString(value, key, L"");
  return value.empty() ? deflt : CPZ4StrTool::Str2Double(value);
}

// The result points into value and is good only as long as value is left alone. Without a page, a
// store or a stored text it is an empty string, never null.
const wchar_t* CPz4PrjPage::GetPropString(std::wstring& value, const wchar_t* key, const wchar_t*) {
  value.clear();
  if (m_page == nullptr) return value.c_str();
  CPzPageIniProp* store = Store();
  if (store == nullptr) return value.c_str();
  wchar_t buffer[kPropBuffer] = {};
  store->GetPropertyString(kSection, key, nullptr, buffer, kPropBuffer);
  value = buffer;
  return value.c_str();
}

int32_t CPz4PrjPage::SetPropInt(const wchar_t* key, int32_t value) {
  CPzPageIniProp* store = Store();
  if (store == nullptr) return 0;
  const int32_t result = store->SetPropertyInt(kSection, key, value);
  NoteStamp();
  return result;
}

int32_t CPz4PrjPage::SetPropDouble(const wchar_t* key, double value) {
  std::wstring text;
  return SetPropString(key, CPZ4StrTool::Double2Str(text, value, 0));
}

int32_t CPz4PrjPage::SetPropString(const wchar_t* key, const wchar_t* value) {
  CPzPageIniProp* store = Store();
  if (store == nullptr) return 0;
  const int32_t result = store->SetPropertyString(kSection, key, value);
  NoteStamp();
  return result;
}

int32_t CPz4PrjPage::SetPropStruct(const wchar_t* key, const void* data, int32_t size) {
  CPzPageIniProp* store = Store();
  // Negative sizes are turned away because the cast below would make them huge: -1 would become
  // 4294967295.
  if (store == nullptr || size < 0) return 0;
  const int32_t result = store->SetPropertyStruct(kSection, key, data, static_cast<uint32_t>(size));
  NoteStamp();
  return result;
}

// With no store it returns 0 and leaves data untouched, so callers set their defaults beforehand,
// as RestorePagePapers does with zeros.
int32_t CPz4PrjPage::GetPropStruct(const wchar_t* key, void* data, int32_t size) {
  CPzPageIniProp* store = Store();
  if (store == nullptr || size < 0) return 0;
  return store->GetPropertyStruct(kSection, key, data, static_cast<uint32_t>(size));
}

IObject* CPz4PrjPage::GetPeCurrentObj() { return m_page != nullptr ? Borrow(m_page->GetCurrentObject()) : nullptr; }

int32_t CPz4PrjPage::SetPeCurrentObj(IObject* object) {
  return m_page != nullptr ? m_page->SetCurrentObject(object) : 0;
}

// How a smart photo layout is laid out: building a layout page for a photo
// list from the host's candidates, keeping the cell style of the old page,
// filling the cells, applying an algorithm by GUID and re-fitting to a new
// paper.
#include <cmath>
#include <cstdio>

#include "core/Pz4PrjLibImp.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "project/PePrjWrappers.h"
#include "smartlayout/CellPacking.h"
#include "smartlayout/LayoutSupport.h"
#include "smartlayout/SmartPhotoLayoutObj.h"
#include "util/Pz4LumoFSRef.h"
#include "util/PzDbg.h"
#include "util/PzPath.h"
#include "util/RectGeometry.h"

using namespace PubVorPE;
using pz4prj::Borrow;
using pz4prj::Ref;
using pzsmart::LayoutPageProps;

namespace {

::tagDRECT ToRect(const PubVorPE::tagDRECT& r) { return ::tagDRECT{r.left, r.top, r.right, r.bottom}; }

// The clone comes with a reference that the caller has to release; null gives null.
IObject* CloneObj(IObject* object) { return object != nullptr ? static_cast<IObject*>(object->Clone()) : nullptr; }

}  // namespace

// ---- Places, scales and frame sizes ----

void CPzPrjSmartPhotoLayoutObj::GetObjRectAndRotation(IObject* object, SmartCellPlace& place) {
  // Gives the rectangle the object would have without its rotation, plus the rotation in degrees.
  // The bounds of a turned object enclose its corners, so a clone is turned back and measured
  // instead. A null object leaves the default place.
  place = {};
  if (object == nullptr) return;
  PubVorPE::tagTransInfo info;
  CPETransInfoHelper::GetTransInfo(object, info);
  // Radians become whole degrees, rounded to the nearest: 0.7854 gives 45.0, plus 0.5 is 45.5, and
  // floor makes it 45. For -0.7854 the sum is -44.5 and floor makes it -45.
  place.rotation = std::floor(info.angle * 57.29577951308232 + 0.5);
  Ref<IMask> mask(object->GetMask());
  const bool turned = std::fabs(place.rotation) > 0.01;
  IObject* measured = object;
  Ref<IObject> clone;
  Ref<IPage> page;
  if (turned || (mask != nullptr && mask->GetKept26() != 0)) {
    page.reset(object->GetContainerPage());
    clone.reset(CloneObj(object));
    // The clone is measured inside the object's own page. If it can't be inserted, the object
    // itself is measured as it stands.
    if (page != nullptr && clone != nullptr && page->InsertChild(-1, clone.get()) != 0) {
      if (turned) {
        if (ITransform* transform = CPETransInfoHelper::GetPeTrans(clone.get()))
          transform->Turn(-static_cast<int32_t>(place.rotation), 0);
      } else if (Ref<IMask> cloneMask{clone->GetMask()}) {
        cloneMask->SetKept27(0);
      }
      measured = clone.get();
    } else {
      // With no clone left, the removal at the end is skipped.
      clone.reset();
    }
  }
  PubVorPE::tagDRECT bounds;
  measured->GetDBounds(&bounds);
  place.rect = ToRect(bounds);
  // The first child may reach beyond its parent, so the place covers both rectangles.
  if (Ref<IObject> child{measured->GetChild(0)}) {
    PubVorPE::tagDRECT childBounds;
    child->GetDBounds(&childBounds);
    const ::tagDRECT one = place.rect, two = ToRect(childBounds);
    RT::UnionRect(&place.rect, &one, &two);
  }
  // The clone must leave again, because callers walk the children of this same page by index and
  // would meet it as one more cell.
  if (clone != nullptr) page->RemoveChild(clone.get());
}

// The factor is the shorter side of the trimmed page times 1/2400, so a page of 2400 × 3600 gives
// 1. It is handed to PlaceFrame and also scales the frame sizes.
double CPzPrjSmartPhotoLayoutObj::GetLayoutUnitScale() {
  IObject* object = GetPeObj();
  Ref<IPage> page(object != nullptr ? object->GetPage() : nullptr);
  if (page == nullptr) return 1.0;
  double divisor = 1.0;
  Ref<IPage> owner(object->GetContainerPage());
  // The container differs from the page when the layout sits inside another object. The factor is
  // then divided by the container's size times the object's width in it: with a divisor of 2, the
  // factor 1 becomes 0.5.
  if (owner != nullptr && owner.get() != page.get()) {
    PubVorPE::tagTransInfo info;
    CPETransInfoHelper::GetTransInfo(object, info);
    divisor = CPETransInfoHelper::GetPageOnesize(owner.get()) * info.width;
  }
  const PubVorPE::RECT trim = pzsmart::PageTrimRect(page.get());
  const double m = std::min(trim.right - trim.left, trim.bottom - trim.top);
  // A divisor of zero gives the neutral factor 1, as a missing page does above.
  return divisor != 0 ? m * 0.0004166666666666667 / divisor : 1.0;
}

// Takes the frame name of the last photo cell that has one, searching from the end, and falls back
// on the layout's own frame ID. The result can still be empty.
std::wstring CPzPrjSmartPhotoLayoutObj::GetCellFrameName() {
  std::wstring name;
  if (IElement* container = CellContainer()) {
    for (int32_t i = container->GetChildCount() - 1; i >= 0 && name.empty(); --i) {
      Ref<IPzPrjObjBase> cell(CreatePz4PrjObj(Borrow(container->GetChild(i)), 0));
      if (cell == nullptr || cell->IsPhotoObj() == 0) continue;
      cell->GetPropString(name, L"ObjCBGUID", L"");
    }
  }
  if (name.empty()) GetFrameID(name);
  return name;
}

// Gives the frame size as a fraction of the layout's smaller side, which is what the layout
// service and RefitCells take. A null name means the frame now in use. Layouts that are not frame
// layouts, and an empty name, give 0 × 0.
tagDSIZE CPzPrjSmartPhotoLayoutObj::CalcCellFrameSize(const wchar_t* frameName) {
  tagDSIZE size{0, 0};
  std::wstring id;
  GetLayoutID(id);
  if (IsFrameLayoutID(id) == 0) return size;
  const std::wstring name = frameName != nullptr ? std::wstring(frameName) : GetCellFrameName();
  if (name.empty()) return size;
  size = pzsmart::FrameSizeInPage(name, GetLayoutPage());
  PubVorPE::SIZE layout;
  GetLayoutSize(&layout);
  const double side = std::min(layout.cx, layout.cy);
  const double scale = GetLayoutUnitScale();
  if (side > 0) {
    // For example, a frame 30 wide in a layout of 600 × 900 with a scale of 1 gives 30 / 600 =
    // 0.05.
    size.cx = size.cx / side * scale;
    size.cy = size.cy / side * scale;
  }
  return size;
}

// Gives one size for each photo in the same order, because the service gets only this array and a
// count. If either side is below 1 both are replaced, so 4000 × 0 becomes 3000 × 2000.
std::vector<tagDSIZE> CPzPrjSmartPhotoLayoutObj::ServicePhotoSizes(const std::vector<SUBFRAME_FILE_NODE>& photos) {
  std::vector<tagDSIZE> sizes;
  for (const auto& photo : photos) {
    // The service needs a shape: an unknown size counts as 3:2.
    if (photo.width < 1 || photo.height < 1)
      sizes.push_back({3000, 2000});
    else
      sizes.push_back({static_cast<double>(photo.width), static_cast<double>(photo.height)});
  }
  return sizes;
}

tagDSIZE CPzPrjSmartPhotoLayoutObj::LayoutSizeD() {
  PubVorPE::SIZE size;
  GetLayoutSize(&size);
  return {static_cast<double>(size.cx), static_cast<double>(size.cy)};
}

// Asks the current module for a preset layout for this number of photos. A result of -1 means none
// is wanted, while a module that turns presets on without an entry for the count gives index 0.
int32_t CPzPrjSmartPhotoLayoutObj::DefaultLayoutIndex(int32_t count) {
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  IPz4Module* module = frameWork != nullptr ? frameWork->GetCurModule() : nullptr;
  if (module == nullptr) return -1;
  if (module->GetModuleInt(L"usedefaultlayout", 0) == 0) return -1;
  wchar_t name[64];
  // For three photos the key is usedefaultlayout_3_img. Even the longest count fits the 64
  // characters.
  std::swprintf(name, 64, L"%ls_%d_img", L"usedefaultlayout", count);
  return module->GetModuleInt(name, 0);
}

// ---- Building a layout page ----

IPage* CPzPrjSmartPhotoLayoutObj::BuildLayoutPage(const std::vector<SUBFRAME_FILE_NODE>& photos) {
  // Returns a page the caller must release, or null. One photo over the whole page is settled
  // first; otherwise the preset layouts, the theme layouts and the algorithm are tried in that
  // order until one gives a page.
  std::wstring layoutId;
  GetLayoutID(layoutId);
  const bool backgroundMode = GetPLBkgMode() != 0;
  if (backgroundMode ||
      (IsBackgroundLayout() == 0 && photos.size() == 1 && GetPropInt(L"PLBkgPrior", 0) == 1)) {
    // One photo covering the whole page.
    IPage* page = pzsmart::NewEmptyPage();
    if (page == nullptr) return nullptr;
    // Without photos the page stays empty and only gets its layout ID.
    if (!photos.empty()) {
      PubVorPE::SIZE size;
      GetLayoutSize(&size);
      PubVorPE::tagPaperInfo paper;
      PH::InitPaperInfo(size, paper);
      page->SetPaperInfo(&paper);
      if (Ref<IObject> demo{pzsmart::NewDemoPictureObj()}) {
        page->InsertChild(0, demo.get());
        // The picture is fitted to the page it sits in, so the paper must be set and the picture
        // inserted before this.
        CPETransInfoHelper::FitoutObjInPage(demo.get(), 0);
        if (backgroundMode) {
          if (ITransform* transform = CPETransInfoHelper::GetPeTrans(demo.get())) {
            transform->SetSwitch6(0);
            transform->SetSwitch15(0);
            transform->SetSwitch21(0);
          }
        }
      }
    }
    LayoutPageProps(page).SetString(L"LayoutID", layoutId.empty() ? pzsmart::kBasicLayoutGuid : layoutId.c_str());
    return page;
  }

  IPzSmartLayoutService* service = pzsmart::GetSmartLayoutService();
  if (service == nullptr) return nullptr;
  const std::vector<tagDSIZE> sizes = ServicePhotoSizes(photos);
  const tagDSIZE layoutSize = LayoutSizeD();
  const int32_t count = static_cast<int32_t>(photos.size());
  pzsmart::PageList candidates;
  const int32_t index = DefaultLayoutIndex(count);
  // Each source is asked only while the list has no first page, so a preset wins over a theme
  // layout and both win over the algorithm.
  if (index >= 0) service->DefaultLayouts(index, candidates.pages);
  if (candidates.First() == nullptr && IsThemePage() != 0) service->ThemeLayouts(count, candidates.pages);
  if (candidates.First() == nullptr) {
    const tagDSIZE cellFrame = CalcCellFrameSize(nullptr);
    service->Layout(layoutId.c_str(), count, sizes.data(), &layoutSize, &cellFrame, candidates.pages);
  }
  if (IPage* first = candidates.First()) {
    // The candidates belong to the local list, so the caller gets a copy of its own.
    IPage* page = PH::CopyPePage(first);
    LayoutPageProps props(page);
    // An ID that came with the candidate is kept; only a page without one is given the ID of this
    // layout.
    if (page != nullptr && props.GetString(L"LayoutID").empty()) props.SetString(L"LayoutID", layoutId.c_str());
    return page;
  }
  // With photos, no candidate means failure. Without photos an empty page is a valid result.
  if (!photos.empty()) return nullptr;
  IPage* page = pzsmart::NewEmptyPage();
  LayoutPageProps props(page);
  if (IsThemePage() != 0) {
    // TransferFrames reads this mark and leaves such a page's cells alone.
    props.SetInt(L"themepage", 1);
  } else {
    if (props.GetString(L"LayoutID").empty()) props.SetString(L"LayoutID", layoutId.c_str());
    props.SetInt(L"themepage", 0);
  }
  return page;
}

// ---- Keeping the cell style of the old page ----

IObject* CPzPrjSmartPhotoLayoutObj::CopyThroughTmpProject(IObject* object) {
  // Copies an object by saving it in a temporary project and reading it back, so the result comes
  // from the file and not from a clone of the live object. The caller owns it. Null comes back if
  // a step on the way fails.
  if (object == nullptr) return nullptr;
  Ref<IProject> project(pzsmart::NewEmptyProject());
  if (project == nullptr) return nullptr;
  project->SetKept41(1);
  Ref<IPage> page(pzsmart::NewEmptyPage());
  if (page == nullptr) return nullptr;
  {
    // The block ends the clone's own reference, so from here on only the page holds it.
    Ref<IObject> clone(CloneObj(object));
    if (clone == nullptr) return nullptr;
    page->InsertChild(-1, clone.get());
  }
  PH::RemoveAllDesignSize(page.get());
  project->InsertPage(-1, page.get());
  std::wstring path;
  if (CPzPath::CreateMyTmpFile(path, nullptr, nullptr) == 0) return nullptr;
  {
    // The file reference ends with this block, before the same file is opened again.
    CPz4LumoFSRef file(path.c_str());
    project->Save(file.GetLumoFSRef());
  }
  // Project and page are let go before the file is reopened, so that the copy comes from a
  // separate project.
  project.reset();
  page.reset();
  IObject* copy = nullptr;
  if (Ref<IProject> reopened{OpenPeprj(path.c_str())}) {
    Ref<IPage> first(reopened->GetPage(0));
    if (first != nullptr) copy = first->GetChild(0);
    // Free the copy from the project that is about to go.
    if (copy != nullptr) first->RemoveChild(copy);
  }
  // Nothing keeps the file once the copy is read back.
  zx::Files().Remove(zx::ToPath(path));
  return copy;
}

void CPzPrjSmartPhotoLayoutObj::TransferFrames(IPage* newPage, IPage* oldPage, const std::wstring& frameId,
                                               double scale) {
  // Gives the photo cells of the new page the look of the old page. The template is the old page's
  // last photo cell, or the object for the frame ID if there is none. Theme pages on either side
  // are left as they are, and so is the new page if no template is found.
  if (newPage == nullptr || LayoutPageProps(newPage).GetInt(L"themepage", 0) != 0) return;
  if (oldPage != nullptr && LayoutPageProps(oldPage).GetInt(L"themepage", 0) != 0) return;
  const bool frameLayout = oldPage != nullptr && IsFrameLayoutID(LayoutPageProps(oldPage).GetString(L"LayoutID")) != 0;

  Ref<IObject> templ;
  if (oldPage != nullptr) {
    PubVorPE::tagPaperInfo paper;
    oldPage->GetPaperInfo(&paper);
    // The new page takes the old paper first, so that the places measured below apply to that
    // paper.
    newPage->SetPaperInfo(&paper);
    for (int32_t i = oldPage->GetChildCount() - 1; i >= 0 && templ == nullptr; --i) {
      IObject* candidate = Borrow(oldPage->GetChild(i));
      Ref<IPzPrjObjBase> cell(CreatePz4PrjObj(candidate, 0));
      if (cell == nullptr || cell->IsPhotoObj() == 0) continue;
      IObject* engineObj = cell->GetPeObj();
      // The Ref will release the object, so it needs a reference of its own here.
      engineObj->AddRef();
      templ.reset(engineObj);
      // Outside frame layouts the template is replaced by a copy read back from a file. If that
      // copy fails, the live object itself is cloned.
      if (!frameLayout)
        if (IObject* copy = CopyThroughTmpProject(engineObj)) templ.reset(copy);
    }
  }
  if (templ == nullptr && !frameId.empty()) templ.reset(pzsmart::ObjectForContentID(frameId));
  if (templ == nullptr) return;

  // The copy keeps the cells as the service laid them out, to be measured again under each design
  // size.
  Ref<IPage> reference(PH::CopyPePage(newPage));
  std::vector<SmartFrameCell> cells;
  for (int32_t i = 0; i < newPage->GetChildCount(); ++i) {
    IObject* old = Borrow(newPage->GetChild(i));
    Ref<IPzPrjObjBase> oldCell(CreatePz4PrjObj(old, 0));
    if (oldCell == nullptr || oldCell->IsPhotoObj() == 0) continue;
    SmartCellPlace place;
    GetObjRectAndRotation(old, place);
    const int32_t flag20 = oldCell->GetTransFlag20(), flag5 = oldCell->GetTransFlag5(),
                  flag14 = oldCell->GetTransFlag14();
    std::wstring path;
    oldCell->GetLayerFileName(path);
    PubVorPE::tagTransInfo oldInfo;
    // The transform must be read before the old cell goes; it is put on the new cell if that is
    // not a frame.
    CPETransInfoHelper::GetTransInfo(old, oldInfo);
    oldCell.reset();
    newPage->RemoveChild(old);
    Ref<IObject> clone(CloneObj(templ.get()));
    if (clone == nullptr) continue;
    if (ITransform* transform = CPETransInfoHelper::GetPeTrans(clone.get())) {
      transform->SetSwitch6(flag5);
      transform->SetSwitch21(flag20);
      transform->SetSwitch15(flag14);
    }
    newPage->InsertChild(i, clone.get());
    IPzPrjObjBase* cell = CreatePz4PrjObj(clone.get(), 0);
    if (cell == nullptr) continue;
    // Only frames are placed below: a plain cell takes the place of the one
    // it replaces, or every plain cell would sit where the template was.
    if (cell->GetObjKind() != kPrjObjFrame) {
      oldInfo.mask = kTransAll;
      CPETransInfoHelper::SetTransInfo(clone.get(), oldInfo);
    }
    cell->SetLayerFileName(path.c_str());
    // The index also finds the old cell in the reference page, because the clone went in at the
    // same position. The wrapper is released at the end of the method.
    cells.push_back({cell, i, place});
  }

  PubVorPE::tagPaperInfo saved;
  newPage->GetPaperInfo(&saved);
  if (!frameLayout) {
    std::vector<PubVorPE::SIZE> designs;
    PH::GetPageDesignSize(reference.get(), 1, designs);
    PH::GetPageDesignSize(reference.get(), 2, designs);
    // This size is always added, so the frames are placed for at least one design size even when
    // the page lists none.
    designs.push_back({1200, 2400});
    PlaceFramesPerDesignSize(reference.get(), newPage, designs, cells, scale);
  } else {
    PH::RemoveAllDesignSize(newPage);
  }
  PH::InsertDesignSize(newPage, PubVorPE::SIZE{saved.width, saved.height}, newPage->GetScalMode());
  // The loop over the design sizes leaves its last paper on the page. The places in the list were
  // measured under the saved paper, so it has to be back before they are used.
  newPage->SetPaperInfo(&saved);
  for (auto it = cells.rbegin(); it != cells.rend(); ++it)
    if (it->cell->GetObjKind() == kPrjObjFrame) pzsmart::PlaceFrame(it->cell, it->place.rect, it->place.rotation, scale);
  for (SmartFrameCell& one : cells) one.cell->Release();
}

void CPzPrjSmartPhotoLayoutObj::PlaceFramesPerDesignSize(IPage* source, IPage* target,
                                                         const std::vector<PubVorPE::SIZE>& designs,
                                                         const std::vector<SmartFrameCell>& cells, double scale) {
  // For each design size both pages get the same paper, then each frame in the target goes where
  // its counterpart in the source lies. Both pages need the same child order. They keep the last
  // paper afterwards, so callers restore the target's own.
  for (const PubVorPE::SIZE& design : designs) {
    PubVorPE::tagPaperInfo paper;
    PH::InitPaperInfo(design, paper);
    source->SetPaperInfo(&paper);
    target->SetPaperInfo(&paper);
    PH::SetCurPaperAsDesign(target);
    for (const SmartFrameCell& one : cells) {
      if (one.cell->GetObjKind() != kPrjObjFrame) continue;
      SmartCellPlace place;
      // The place is measured afresh for each paper; the one stored with the cell belongs to the
      // caller's paper and is not used here.
      GetObjRectAndRotation(Borrow(source->GetChild(one.index)), place);
      pzsmart::PlaceFrame(one.cell, place.rect, place.rotation, scale);
    }
  }
}

// ---- Filling the cells ----

int32_t CPzPrjSmartPhotoLayoutObj::FillPhotos(const std::vector<SUBFRAME_FILE_NODE>& photos, int32_t flags) {
  // Builds a page for the photos, gives its cells the old look, fills them and only then makes it
  // the object's page. Until that swap a failure leaves the old page in place.
  IObject* object = GetPeObj();
  if (object == nullptr || object->CarriesPage() == 0) return 0;
  Ref<IPage> newPage(BuildLayoutPage(photos));
  if (newPage == nullptr) return 0;
  std::wstring frameId;
  GetFrameID(frameId);
  // The layout page is still the old one here, which is where the cell style comes from.
  TransferFrames(newPage.get(), GetLayoutPage(), frameId, GetLayoutUnitScale());

  std::vector<IPzPrjObjBase*> cells;
  pzsmart::CollectPhotoCells(newPage.get(), cells);
  // The last cells receive the last photos.
  std::vector<IPzPrjObjBase*> reversedCells(cells.rbegin(), cells.rend());
  std::vector<SUBFRAME_FILE_NODE> reversedPhotos(photos.rbegin(), photos.rend());
  // Pairing from the end leaves the first cells over: with four cells and three photos, the last
  // cell gets the third photo, the second cell the first photo, and the first cell keeps what it
  // had.
  const size_t n = std::min(reversedCells.size(), reversedPhotos.size());

  std::wstring layoutId;
  GetLayoutID(layoutId);
  // The same test as in BuildLayoutPage, so it holds when the page was built as one photo over the
  // whole page.
  const bool singlePhoto = IsBackgroundLayout() == 0 && photos.size() == 1 && GetPropInt(L"PLBkgPrior", 0) == 1;
  // Placing by faces is left out only for an automatic frame layout that is neither a theme page,
  // nor in background mode, nor the single photo case.
  const bool allowFace = IsFrameLayoutID(layoutId) == 0 || IsThemePage() != 0 || GetPLBkgMode() != 0 ||
                         GetSmartManualMode() != 0 || singlePhoto;
  const int32_t autoAlign = singlePhoto ? GetPropInt(L"AutoAlign", 0) : 0;
  for (size_t i = 0; i < n; ++i) {
    IPzPrjObjBase* cell = reversedCells[i];
    const std::wstring& path = reversedPhotos[i].path;
    const std::wstring fileName = zx::FromPath(zx::ToPath(path).filename());
    pzsmart::ShowStatus("IDD_FILL_USERPHOTO_FILENAME", fileName.c_str());
    cell->SetLayerFileName(path.c_str());
    IObject* image = pzsmart::CellImageObj(cell);
    pzsmart::ShowStatus("IDD_FILLPHOTO_FACEDETECT", fileName.c_str());
    // Bit 0 of the flags asks for placing by faces. Where that succeeds the picture is already in
    // position, so the alignment is skipped.
    if ((flags & 1) != 0 && allowFace && pzsmart::PlaceFaces(image, path.c_str()) != 0) continue;
    if (autoAlign != 0) PH::AlignLayer2Mask(image, static_cast<uint32_t>(autoAlign));
  }
  // CollectPhotoCells handed out references. The reversed list holds the same pointers, so they
  // are released once, through this list.
  for (IPzPrjObjBase* cell : cells) cell->Release();

  object->SetCarriedPage(nullptr);
  object->SetCarriedPage(newPage.get());
  // RefitToPaper does nothing while this property is 0, so a freshly filled layout turns the
  // refitting on.
  SetPropInt(L"dp", 1);
  StorePaper();
  return 1;
}

// ---- Applying an algorithm ----

int32_t CPzPrjSmartPhotoLayoutObj::ApplLayoutAlgorithm(const wchar_t* guid) {
  // Lays the photos out with another algorithm and moves a photo into or out of the page
  // background where the new one needs it. Returns 0 without a service, a page or a candidate, and
  // 1 also when there was nothing to change.
  const std::wstring guidText = guid != nullptr ? guid : L"";
  std::wstring label = L"CPzPrjSmartPhotoLayoutObj::ApplLayoutAlgorithm, LayoutGUID = " + guidText;
  PZDBG::CDbg3 timer(label.c_str());
  std::wstring oldId;
  GetLayoutID(oldId);
  IPzSmartLayoutService* service = pzsmart::GetSmartLayoutService();
  IObject* object = GetPeObj();
  Ref<IPage> holder(object != nullptr ? object->GetPage() : nullptr);
  if (service == nullptr || holder == nullptr) return 0;

  std::vector<SUBFRAME_FILE_NODE> photos;
  GetPhotos(photos);
  std::wstring bgPath;
  const bool kind1 = service->IsLayoutKind(guidText.c_str(), 1) != 0;
  const int32_t inRight = GetPropInt(L"InRight", 0);
  SUBFRAME_FILE_NODE userBg;
  const bool hasUserBg = pzsmart::PageUserBackground(holder.get(), inRight, userBg);
  bool moveToBg = false, moveFromBg = false;
  const bool backgroundMode = GetPLBkgMode() != 0;
  // An algorithm of kind 1 takes the first photo as the page background if there is none yet: from
  // A, B and C, A goes to the background and B and C fill cells. In background mode this needs two
  // photos, so that one is left for the layout.
  if (kind1 && !hasUserBg && !photos.empty() && (!backgroundMode || photos.size() >= 2)) {
    moveToBg = true;
    bgPath = photos.front().path;
    // The photo has to leave the list before the page is built, because the number of cells
    // follows from the list.
    photos.erase(photos.begin());
  } else if (!kind1 && hasUserBg) {
    moveFromBg = true;
    // The background photo comes back as the last photo. In background mode it is added only when
    // the list is empty.
    if (!(backgroundMode && !photos.empty())) photos.push_back(userBg);
  }
  // The same algorithm again is a no-op only if the background also fits its kind.
  if (kind1 == hasUserBg && zx::EqualsNoCase(guidText, oldId)) return 1;

  pzsmart::PageList candidates;
  Ref<IPage> built;
  IPage* page = nullptr;
  if (backgroundMode) {
    // The page is held by this Ref or by the candidate list, and both live until the method
    // returns. Without photos, and outside background mode, the page stays null.
    built.reset(BuildLayoutPage(photos));
    page = built.get();
  } else if (!photos.empty()) {
    const std::vector<tagDSIZE> sizes = ServicePhotoSizes(photos);
    const tagDSIZE layoutSize = LayoutSizeD();
    tagDSIZE cellFrame;
    GetCellFrameSize(&cellFrame);
    service->Layout(guidText.c_str(), static_cast<int32_t>(photos.size()), sizes.data(), &layoutSize, &cellFrame,
                    candidates.pages);
    page = candidates.First();
    if (page == nullptr) return 0;
  }
  if (page != nullptr) LayoutPageProps(page).SetString(L"LayoutID", guidText.c_str());

  Ref<IPage> previous(GetLayoutPage());
  // The added reference keeps the replaced page alive for the property written to it after the
  // swap.
  if (previous != nullptr) previous->AddRef();
  SetLayoutID(guidText.c_str());
  // The last argument is 0 when a photo also moves into or out of the background, which is done
  // separately below.
  ApplyLayoutPage(page, nullptr, &photos, !(moveToBg || moveFromBg) ? 1 : 0);
  SetLayoutID(guidText.c_str());
  SetSmartManualMode(0);
  // The replaced page goes on naming the algorithm it was laid out with.
  if (previous != nullptr) LayoutPageProps(previous.get()).SetString(L"LayoutID", oldId.c_str());

  // A null path stands for the move out of the background.
  if (moveToBg || moveFromBg) pzsmart::MoveToPageBackground(holder.get(), moveToBg ? bgPath.c_str() : nullptr, inRight);
  return 1;
}

// ---- Fitting the cells to a new paper ----

void CPzPrjSmartPhotoLayoutObj::RefitToPaper() {
  // Fits the frames to a new paper. It measures them on a copy under the stored paper, scales the
  // whole group to the new area inside the margins, centres it and places the frames. A theme
  // page, or a layout whose dp property is 0, is left alone.
  IObject* object = GetPeObj();
  if (object == nullptr || GetSubObjCount() == 0) return;
  IPage* page = GetLayoutPage();
  if (page == nullptr || GetPropInt(L"dp", 1) == 0 || IsThemePage() != 0) return;
  if (PH::SetCurPaperAsDesign(page) == 0) return;
  LayoutPageProps props(page);
  PubVorPE::tagPaperInfo stored;
  // The properties are read as raw integers, width and height first, then the four sides of the
  // rectangle.
  int32_t size[2] = {0, 0};
  int32_t rect[4] = {0, 0, 0, 0};
  props.GetStruct(L"papersize", size, sizeof size);
  props.GetStruct(L"paperlayout", rect, sizeof rect);
  stored.width = size[0];
  stored.height = size[1];
  stored.rect = {rect[0], rect[1], rect[2], rect[3]};

  // The frames' places on the paper they were laid out for.
  std::vector<SmartCellPlace> places;
  ::tagDRECT united{2147483647.0, 2147483647.0, -2147483648.0, -2147483648.0};
  {
    // Putting the stored paper on a copy leaves the paper of the live page as it is.
    Ref<IPage> before(PH::CopyPePage(page));
    before->SetPaperInfo(&stored);
    for (int32_t i = 0; i < before->GetChildCount(); ++i) {
      IObject* cell = Borrow(before->GetChild(i));
      // Stopping at the first object without the flag keeps the list in step with the child index,
      // which the placing loop relies on.
      if (cell->GetUserFlag() == 0) break;
      SmartCellPlace place;
      GetObjRectAndRotation(cell, place);
      PubVorPE::tagDRECT bounds;
      // These bounds include the corners of a turned cell, unlike the unrotated place. The group
      // is fitted by them so that turned cells stay inside the area.
      cell->GetDBounds(&bounds);
      united.left = std::min(united.left, bounds.left);
      united.top = std::min(united.top, bounds.top);
      united.right = std::max(united.right, bounds.right);
      united.bottom = std::max(united.bottom, bounds.bottom);
      places.push_back(place);
    }
  }
  if (places.empty()) {
    // With nothing to move, the new paper is still stored.
    StorePaper();
    return;
  }
  PubVorPE::SIZE layout;
  GetLayoutSize(&layout);
  PubVorPE::RECT margin;
  GetLayoutMargin(&margin);
  const ::tagDRECT area{static_cast<double>(margin.left), static_cast<double>(margin.top),
                      static_cast<double>(layout.cx - margin.right), static_cast<double>(layout.cy - margin.bottom)};
  double fitW = 0, fitH = 0;
  RT::GetFitInSize(area.right - area.left, area.bottom - area.top, united.right - united.left,
                   united.bottom - united.top, fitW, fitH);
  const double unitedW = united.right - united.left;
  // One factor serves both directions: a group 400 wide with a fitted width of 800 gives 2. A
  // group without width keeps its size.
  const double s = unitedW > 0 ? fitW / unitedW : 1.0;
  ::tagDRECT zoomed = united;
  RT::ZoomRect(zoomed, s);
  // The offset joins the two centres: with the area's centre at 400 and the zoomed group's at 390,
  // dx is 10.
  const double dx = (area.left + area.right) / 2 - (zoomed.left + zoomed.right) / 2;
  const double dy = (area.top + area.bottom) / 2 - (zoomed.top + zoomed.bottom) / 2;
  const double scale = GetLayoutUnitScale();
  {
    // The page is detached from its object only while the cells move. The block ends before
    // StorePaper.
    CTmpRemovePageFromObj detached(page);
    for (int32_t i = 0; i < page->GetChildCount() && i < static_cast<int32_t>(places.size()); ++i) {
      IObject* cellObj = Borrow(page->GetChild(i));
      if (cellObj->GetUserFlag() == 0) break;
      Ref<IPzPrjObjBase> cell(CreatePz4PrjObj(cellObj, 0));
      if (cell == nullptr || cell->GetObjKind() != kPrjObjFrame) continue;
      ::tagDRECT target = places[static_cast<size_t>(i)].rect;
      // Each cell gets the zoom and offset worked out for the whole group; its rotation stays the
      // same.
      RT::ZoomRect(target, s);
      RT::OffsetRect(target, dx, dy);
      pzsmart::PlaceFrame(cell.get(), target, places[static_cast<size_t>(i)].rotation, scale);
      // The frame has a new size, so the layer of its picture is refreshed.
      if (IObject* image = cell->GetImagePeObj())
        if (Ref<ILayer> layer{image->GetLayer()}) layer->Refresh();
    }
  }
  // This comes last, because the places above were measured under the paper stored before.
  StorePaper();
}

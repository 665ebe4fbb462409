// Turning the photo cells of a smart photo layout into frames, and new places
// for frame cells when their frame changes.
#include <cmath>

#include "platform/Text.h"
#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "smartlayout/CellPacking.h"
#include "smartlayout/LayoutSupport.h"
#include "smartlayout/SmartPhotoLayoutObj.h"
#include "util/SmartLayout.h"

using namespace PubVorPE;
using pz4prj::Borrow;
using pz4prj::Ref;
using pzsmart::LayoutPageProps;

namespace {

// Owns the wrappers of the converted cells.
struct FrameCells {
  std::vector<SmartFrameCell> cells;
  FrameCells() = default;
  // Each entry holds one wrapper reference that the destructor gives up, so a copied list would
  // release every wrapper twice.
  FrameCells(const FrameCells&) = delete;
  FrameCells& operator=(const FrameCells&) = delete;
  ~FrameCells() {
    // The wrappers are raw pointers made by CreatePz4PrjObj. Releasing them here covers each early
    // return of ApplyFrameObj.
    for (SmartFrameCell& one : cells) one.cell->Release();
  }
};

}  // namespace

// Swaps every photo cell for a clone of the given frame and puts each clone where the old cell
// was, or where RelayoutForFrame wants it. The work is done on a copy of the layout page, so a
// return before AttachLayoutPage leaves the layout page as it was. Returns 0 when nothing was
// converted.
int32_t CPzPrjSmartPhotoLayoutObj::ApplyFrameObj(IObject* frame, IPzUndoRedo** record) {
  if (record != nullptr) *record = nullptr;
  if (frame == nullptr || GetPeObj() == nullptr) return 0;
  // Theme pages are refused unless the background mode is on.
  if (GetPLBkgMode() == 0 && IsThemePage() != 0) return 0;
  IPage* layoutPage = GetLayoutPage();
  if (layoutPage == nullptr) return 0;
  Ref<IPage> page(PH::CopyPePage(layoutPage));
  // This second copy keeps the old cells. Their places are measured again under each design size,
  // when the first copy no longer has them.
  Ref<IPage> reference(PH::CopyPePage(layoutPage));
  if (page == nullptr || reference == nullptr) return 0;
  std::wstring layoutId;
  GetLayoutID(layoutId);
  const bool frameLayout = IsFrameLayoutID(layoutId) != 0;

  FrameCells converted;
  for (int32_t i = 0; i < page->GetChildCount(); ++i) {
    IObject* old = Borrow(page->GetChild(i));
    if (old->GetUserFlag() == 0) continue;
    Ref<IPzPrjObjBase> oldCell(CreatePz4PrjObj(old, 0));
    if (oldCell == nullptr || oldCell->IsPhotoObj() == 0) continue;
    SmartCellPlace place;
    // The place has to be read while the old cell is still in its page, because a turned object is
    // measured through a clone put into that page.
    GetObjRectAndRotation(old, place);
    std::wstring path;
    oldCell->GetLayerFileName(path);
    // The flags move to the clone one number higher: flag 5 goes to switch 6, flag 14 to switch 15
    // and flag 20 to switch 21.
    const int32_t flag5 = oldCell->GetTransFlag5(), flag20 = oldCell->GetTransFlag20(),
                  flag14 = oldCell->GetTransFlag14();
    // The wrapper is dropped before the object leaves the page. Since old is only borrowed, it
    // must not be used after the removal.
    oldCell.reset();
    page->RemoveChild(old);
    Ref<IObject> clone(static_cast<IObject*>(frame->Clone()));
    if (clone == nullptr) continue;
    IPzPrjObjBase* cell = CreatePz4PrjObj(clone.get(), 0);
    if (cell == nullptr) continue;
    cell->SetLayerFileName(path.c_str());
    if (Ref<ILayer> layer{clone->GetLayer()}) layer->Refresh();
    if (ITransform* transform = CPETransInfoHelper::GetPeTrans(clone.get())) {
      transform->SetSwitch6(flag5);
      transform->SetSwitch21(flag20);
      transform->SetSwitch15(flag14);
    }
    // Inserting at the same index keeps the child order, so the index stored with the cell also
    // finds the old cell in the reference page.
    page->InsertChild(i, clone.get());
    converted.cells.push_back({cell, i, place});
  }

  const double scale = GetLayoutUnitScale();
  PubVorPE::tagPaperInfo saved;
  // PlaceFramesPerDesignSize puts other papers on this page, so the current one is kept to be
  // restored before the final placing.
  page->GetPaperInfo(&saved);
  if (frameLayout) {
    std::wstring name;
    if (Ref<IPzPrjObjBase> wrapped{CreatePz4PrjObj(frame, 0)}) wrapped->GetPropString(name, L"ObjCBGUID", L"");
    std::vector<::tagDRECT> rects;
    std::vector<double> rotations;
    // The new places count only if there is exactly one for each converted cell. Otherwise the
    // places measured from the old cells stay. The call needs the reference page, because it reads
    // the sizes of the old pictures.
    if (RelayoutForFrame(reference.get(), name, rects, rotations) != 0 && rects.size() == converted.cells.size()) {
      for (size_t i = 0; i < rects.size(); ++i) {
        converted.cells[i].place.rect = rects[i];
        converted.cells[i].place.rotation = i < rotations.size() ? rotations[i] : 0;
      }
    }
    PH::RemoveAllDesignSize(page.get());
  } else {
    std::vector<PubVorPE::SIZE> designs;
    PH::GetPageDesignSize(reference.get(), 1, designs);
    PH::GetPageDesignSize(reference.get(), 2, designs);
    PlaceFramesPerDesignSize(reference.get(), page.get(), designs, converted.cells, scale);
  }
  page->SetPaperInfo(&saved);
  for (auto it = converted.cells.rbegin(); it != converted.cells.rend(); ++it) {
    // A clone that is not a frame keeps the place it was cloned with.
    if (it->cell->GetObjKind() != kPrjObjFrame) continue;
    pzsmart::PlaceFrame(it->cell, it->place.rect, it->place.rotation, scale);
    pzsmart::CentreFramePicture(it->cell);
  }
  if (converted.cells.empty()) return 0;
  return AttachLayoutPage(page.get(), record, 1);
}

// Like ApplyFrameObj, but each new frame is built from the photo cell itself together with the
// given object, not cloned from one frame. It also works on a copy of the page, so giving up
// halfway changes nothing in the layout.
int32_t CPzPrjSmartPhotoLayoutObj::ApplyFrameFromPaper(IObject* frame, IPzUndoRedo** record) {
  if (record != nullptr) *record = nullptr;
  if (frame == nullptr || GetPeObj() == nullptr) return 0;
  if (GetPLBkgMode() == 0 && IsThemePage() != 0) return 0;
  IPage* layoutPage = GetLayoutPage();
  if (layoutPage == nullptr) return 0;
  Ref<IPage> page(PH::CopyPePage(layoutPage));
  if (page == nullptr) return 0;
  std::wstring layoutId;
  GetLayoutID(layoutId);
  // The new frames are placed only once, for the current paper, so a frame layout drops its other
  // design sizes.
  if (IsFrameLayoutID(layoutId) != 0) PH::RemoveAllDesignSize(page.get());
  Ref<IPzPrjObjBase> paper(CreatePz4PrjObj(frame, 0));
  const double scale = GetLayoutUnitScale();
  int32_t converted = 0;
  for (int32_t i = 0; i < page->GetChildCount(); ++i) {
    IObject* old = Borrow(page->GetChild(i));
    if (old->GetUserFlag() == 0) continue;
    Ref<IPzPrjObjBase> oldCell(CreatePz4PrjObj(old, 0));
    if (oldCell == nullptr || oldCell->IsPhotoObj() == 0) continue;
    SmartCellPlace place;
    GetObjRectAndRotation(old, place);
    // Built before the photo leaves the copy: it reads the photo's place.
    Ref<IObject> made(pzsmart::NewFrameFromPaper(oldCell.get(), paper.get()));
    // One cell that cannot be framed abandons the whole change.
    if (made == nullptr) return 0;
    oldCell.reset();
    page->RemoveChild(old);
    // The frame takes over the index of the photo, and the loop goes on with the next child.
    page->InsertChild(i, made.get());
    Ref<IPzPrjObjBase> cell(CreatePz4PrjObj(made.get(), 0));
    if (cell != nullptr) pzsmart::PlaceFrame(cell.get(), place.rect, place.rotation, scale);
    ++converted;
  }
  if (converted == 0) return 0;
  return AttachLayoutPage(page.get(), record, 1);
}

// Loads a frame from a file and passes it to ApplyFrameObj, which clones it for each cell, so the
// loaded object can go when this method returns.
int32_t CPzPrjSmartPhotoLayoutObj::ApplyFrameFile(const wchar_t* file, IPzUndoRedo** record) {
  if (record != nullptr) *record = nullptr;
  if (file == nullptr || GetPeObj() == nullptr) return 0;
  Ref<IObject> frame(pzsmart::NewFrameFromFile(file));
  if (frame == nullptr) return 0;
  // The mask file name and the mask flag are set before the hand-over, because the cells are
  // cloned from this object.
  if (Ref<IPzPrjObjBase> wrapped{CreatePz4PrjObj(frame.get(), 0)}) wrapped->SetMaskFileName(file);
  if (Ref<IMask> mask{frame->GetMask()}) mask->SetKept35(1);
  return ApplyFrameObj(frame.get(), record);
}

// Works out new cell places for a frame of another size. Returns 1 with both lists filled, or 0
// with them untouched, which tells the caller to keep the old places.
int32_t CPzPrjSmartPhotoLayoutObj::RelayoutForFrame(IPage* page, const std::wstring& frameName,
                                                    std::vector<::tagDRECT>& rects, std::vector<double>& rotations) {
  if (page == nullptr || frameName.empty() || zx::EqualsNoCase(frameName, GetCellFrameName())) return 0;
  if (IsThemePage() != 0 || GetPLBkgMode() != 0 || GetSmartManualMode() != 0) return 0;
  const tagDSIZE before = CalcCellFrameSize(nullptr);
  const tagDSIZE after = CalcCellFrameSize(frameName.c_str());
  // Sizes are fractions of the layout's smaller side. Two frames that differ by less than 0.00001
  // in both directions need no new layout.
  if (std::fabs(before.cx - after.cx) < 0.00001 && std::fabs(before.cy - after.cy) < 0.00001) return 0;
  IPzSmartLayoutService* service = pzsmart::GetSmartLayoutService();
  if (service == nullptr) return 0;
  std::wstring layoutId;
  GetLayoutID(layoutId);
  const wchar_t* guidText = service->GetLayoutGUID(layoutId.c_str());
  const std::wstring guid = guidText != nullptr ? guidText : L"";
  if (IsFrameLayoutID(guid) == 0) return 0;

  const tagDSIZE layoutSize = LayoutSizeD();
  std::vector<tagDSIZE> photoSizes;
  std::vector<::tagDRECT> listed;
  std::vector<double> listedRotations;
  for (int32_t i = 0; i < page->GetChildCount(); ++i) {
    IObject* object = Borrow(page->GetChild(i));
    if (object->GetUserFlag() == 0) continue;
    Ref<IPzPrjObjBase> cell(CreatePz4PrjObj(object, 0));
    // Only cells that already are frames are listed. If the page also has plain photo cells, the
    // count differs from the caller's and the result is dropped there.
    if (cell == nullptr || cell->IsPhotoObj() == 0 || cell->GetObjKind() != kPrjObjFrame) continue;
    PubVorPE::tagDRECT imageBounds;
    if (IObject* image = cell->GetImagePeObj()) {
      image->GetDBounds(&imageBounds);
      photoSizes.push_back({imageBounds.right - imageBounds.left, imageBounds.bottom - imageBounds.top});
    } else {
      // A cell without a picture still adds an entry, so that sizes, rectangles and rotations keep
      // the same index.
      photoSizes.push_back({0, 0});
    }
    SmartCellPlace place;
    GetObjRectAndRotation(cell->GetPeObj(), place);
    listed.push_back(place.rect);
    listedRotations.push_back(place.rotation);
  }
  if (listed.empty()) return 0;

  if (zx::EqualsNoCase(guid, pzsmart::kBasicLayoutGuid)) {
    // For the basic layout the service lays the photos out afresh with the new frame size, and the
    // children of its first candidate give the places in order.
    pzsmart::PageList candidates;
    service->Layout(layoutId.c_str(), static_cast<int32_t>(photoSizes.size()), photoSizes.data(), &layoutSize, &after,
                    candidates.pages);
    IPage* first = candidates.First();
    if (first == nullptr) return 0;
    rects.clear();
    rotations.clear();
    for (int32_t i = 0; i < first->GetChildCount(); ++i) {
      SmartCellPlace place;
      GetObjRectAndRotation(Borrow(first->GetChild(i)), place);
      rects.push_back(place.rect);
      rotations.push_back(place.rotation);
    }
    return 1;
  }
  if (zx::EqualsNoCase(guid, pzsmart::kRandomLayoutGuid) || zx::EqualsNoCase(guid, pzsmart::kWindmillLayoutGuid)) {
    const double gap = PZSMART::GetCellsGap(static_cast<int>(listed.size()));
    PubVorPE::SIZE size;
    GetLayoutSize(&size);
    // The random and windmill layouts keep their arrangement and only repack it. RefitCells
    // rewrites the local list, so the caller's lists stay as they were if it fails.
    if (pzsmart::RefitCells(listed, listedRotations, photoSizes, size.cx, size.cy, after, gap, guid.c_str()) != 1)
      return 0;
    rects = listed;
    rotations = listedRotations;
    return 1;
  }
  return 0;
}

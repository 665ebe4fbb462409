// The smart photo layout's object: its settings, the photo list and its
// deferred filling, the layout page and the removal of a cell.
#include "smartlayout/SmartPhotoLayoutObj.h"

#include <cstdio>

#include "core/Pz4PrjLibImp.h"
#include "project/PeHelper.h"
#include "project/PzUndoRedo.h"
#include "smartlayout/LayoutSupport.h"
#include "smartlayout/SmartLayoutUndo.h"
#include "util/PZ4StrTool.h"
#include "util/Pz4Lock.h"
#include "util/PzDbg.h"
#include "util/PzPath.h"

using namespace PubVorPE;
using pz4prj::Borrow;
using pz4prj::Ref;
using pzsmart::LayoutPageProps;

namespace {

// The constructor and destructor count under this one name, so the two calls balance for each
// object.
constexpr const wchar_t* kPairName = L"CPzPrjSmartPhotoLayoutObj";

// The record a cell gives for the photo list, or false when it shows none.
bool CellPhoto(IPzPrjObjBase* cell, SUBFRAME_FILE_NODE& node) {
  if (cell == nullptr || cell->IsPhotoObj() == 0) return false;
  std::wstring path;
  cell->GetLayerFileName(path);
  // A photo object without a file is no photo for the list. The caller's record is filled only
  // past this point, so a false result leaves it unchanged.
  if (path.empty()) return false;
  PubVorPE::SIZE size;
  cell->GetImageSize(&size);
  node.path = path;
  node.width = size.cx;
  node.height = size.cy;
  return true;
}

void HandToHost(IPzUndoRedo* record) {
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  IPz4Document* document = frameWork != nullptr ? frameWork->GetDocument() : nullptr;
  // Takes over the caller's reference in either case: without a document nobody would hold the
  // record, so it is released here.
  if (document == nullptr) {
    record->Release();
    return;
  }
  // The host keeps the reference.
  document->AddUndoRedo(record);
  document->DocNotify32(1);
}

// Sends the document the same notification as HandToHost, for a change that leaves no undo record.
void MarkModified() {
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  if (IPz4Document* document = frameWork != nullptr ? frameWork->GetDocument() : nullptr) document->DocNotify32(1);
}

}  // namespace

IPzPrjObjBase* NewSmartPhotoLayoutObj(IObject* object) {
  // The constructor calls into the object at once, so null has to be turned away here.
  return object != nullptr ? new CPzPrjSmartPhotoLayoutObj(object) : nullptr;
}

// ---- The property sub-object ----

CPzPrjSmartPhotoLayoutObj* CPzSmartLayoutProp::Layout() const {
  // The cast is unchecked: this sub-object may only be owned by a smart photo layout object.
  return static_cast<CPzPrjSmartPhotoLayoutObj*>(Owner());
}

void CPzSmartLayoutProp::EndEditLayer() {
  CPzPrjSmartPhotoLayoutObj* layout = Layout();
  // The "edsub" flag makes this a one-time step: it is cleared before the page is told, and a
  // second call returns here without telling it again.
  if (layout->GetEdSub() == 0) return;
  layout->SetEdSub(0);
  if (m_object == nullptr) return;
  if (Ref<IPage> page{m_object->GetPage()}) page->SetEditingEnded(1);
}

// Sub-objects are the layout's cells. Going through CellCount and GetCellObj means that asking for
// them also carries out a filling that is still waiting.
int32_t CPzSmartLayoutProp::GetSubObjCount() { return Layout()->CellCount(); }

IPzPrjObjBase* CPzSmartLayoutProp::GetSubObj(int32_t index) { return Layout()->GetCellObj(index); }

int32_t CPzSmartLayoutProp::RemoveSubObj(IPzPrjObjBase* child, IPzUndoRedo** record) {
  return Layout()->RemoveCell(child, record);
}

// ---- The object ----

CPzPrjSmartPhotoLayoutObj::CPzPrjSmartPhotoLayoutObj(IObject* object) : CPzPrjObjT(object) {
  object->SetKept71(0);
  PZDBG::IncreasePair(kPairName);
}

CPzPrjSmartPhotoLayoutObj::~CPzPrjSmartPhotoLayoutObj() { PZDBG::DecreasePair(kPairName); }

IPage* CPzPrjSmartPhotoLayoutObj::GetLayoutPage() {
  IObject* object = GetPeObj();
  if (object == nullptr || object->CarriesPage() == 0) return nullptr;
  // Callers use this page without releasing it. It belongs to the object, so fetch it again after
  // SetCarriedPage has swapped pages.
  return Borrow(object->GetCarriedPage());
}

// The cells are children of the carried page if there is one, otherwise of the object itself.
IElement* CPzPrjSmartPhotoLayoutObj::CellContainer() {
  IObject* object = GetPeObj();
  if (object == nullptr) return nullptr;
  if (object->CarriesPage() == 0) return object;
  return GetLayoutPage();
}

int32_t CPzPrjSmartPhotoLayoutObj::CellCount() {
  // Must come before the container is fetched: a filling can replace the carried page, and the
  // waiting page has no cells to count.
  EnsureFilled();
  IElement* container = CellContainer();
  return container != nullptr ? container->GetChildCount() : 0;
}

IPzPrjObjBase* CPzPrjSmartPhotoLayoutObj::GetCellObj(int32_t index) {
  EnsureFilled();
  IElement* container = CellContainer();
  // The range is checked against the filled container: with 4 children, indexes 0 to 3 are valid
  // and 4 gives null. Each call creates a new wrapper, which GetPhotos and RemoveCell hold in a
  // Ref.
  if (container == nullptr || index < 0 || index >= container->GetChildCount()) return nullptr;
  IObject* cell = Borrow(container->GetChild(index));
  return cell != nullptr ? CreatePz4PrjObj(cell, 0) : nullptr;
}

// ---- Settings ----

PubVorPE::SIZE* CPzPrjSmartPhotoLayoutObj::GetLayoutSize(PubVorPE::SIZE* size) {
  if (size == nullptr) return nullptr;
  *size = {};
  if (IObject* object = GetPeObj()) object->GetSize(&size->cx, &size->cy);
  return size;
}

tagDSIZE* CPzPrjSmartPhotoLayoutObj::GetCellFrameSize(tagDSIZE* size) {
  if (size != nullptr) *size = CalcCellFrameSize(nullptr);
  return size;
}

int32_t CPzPrjSmartPhotoLayoutObj::GetLayoutMargin(PubVorPE::RECT* margin) {
  IPage* page = GetLayoutPage();
  if (page == nullptr || margin == nullptr) return 0;
  ::RECT rect{};
  // The margin is kept as text on the page, written by Rect2Str in SetLayoutMargin and parsed here
  // into a zeroed rectangle.
  CPZ4StrTool::Str2Rect(LayoutPageProps(page).GetString(L"LayoutMargin"), rect);
  *margin = {rect.left, rect.top, rect.right, rect.bottom};
  return 1;
}

int32_t CPzPrjSmartPhotoLayoutObj::SetLayoutMargin(const PubVorPE::RECT& margin) {
  IPage* page = GetLayoutPage();
  if (page == nullptr) return 0;
  std::wstring text;
  CPZ4StrTool::Rect2Str(text, ::RECT{margin.left, margin.top, margin.right, margin.bottom});
  return LayoutPageProps(page).SetString(L"LayoutMargin", text.c_str());
}

const wchar_t* CPzPrjSmartPhotoLayoutObj::GetLayoutID(std::wstring& id) {
  // Settings read through LayoutPageProps belong to the page carried at the moment, so swapping
  // the page swaps them too. Without a page the ID is empty.
  id = LayoutPageProps(GetLayoutPage()).GetString(L"LayoutID");
  return id.c_str();
}

int32_t CPzPrjSmartPhotoLayoutObj::SetLayoutID(const wchar_t* id) {
  return LayoutPageProps(GetLayoutPage()).SetString(L"LayoutID", id);
}

int32_t CPzPrjSmartPhotoLayoutObj::IsBackgroundLayout() {
  std::wstring id;
  GetLayoutID(id);
  IPzSmartLayoutService* service = pzsmart::GetSmartLayoutService();
  return !id.empty() && service != nullptr && service->IsLayoutKind(id.c_str(), 1) != 0 ? 1 : 0;
}

int32_t CPzPrjSmartPhotoLayoutObj::IsFrameLayoutID(const std::wstring& id) {
  IPzSmartLayoutService* service = pzsmart::GetSmartLayoutService();
  return !id.empty() && service != nullptr && service->IsLayoutKind(id.c_str(), 2) != 0 ? 1 : 0;
}

// Not the plain opposite of IsFrameLayoutID: with an empty ID or no service both return 0, so
// "unknown" counts as neither.
int32_t CPzPrjSmartPhotoLayoutObj::IsNonFrameLayout() {
  std::wstring id;
  GetLayoutID(id);
  IPzSmartLayoutService* service = pzsmart::GetSmartLayoutService();
  return !id.empty() && service != nullptr && service->IsLayoutKind(id.c_str(), 2) == 0 ? 1 : 0;
}

// The frame ID is a property of this object and not of the layout page, so replacing the page does
// not replace it. ApplyLayoutPage relies on this when it carries frames over.
const wchar_t* CPzPrjSmartPhotoLayoutObj::GetFrameID(std::wstring& id) {
  id.clear();
  if (GetPeObj() != nullptr) GetPropString(id, L"PL_FR_ID", L"");
  return id.c_str();
}

int32_t CPzPrjSmartPhotoLayoutObj::SetFrameID(const wchar_t* id) {
  return GetPeObj() != nullptr ? SetPropString(L"PL_FR_ID", id != nullptr ? id : L"") : 0;
}

int32_t CPzPrjSmartPhotoLayoutObj::IsThemePage() { return LayoutPageProps(GetLayoutPage()).GetInt(L"themepage", 0); }

int32_t CPzPrjSmartPhotoLayoutObj::SetThemePage(int32_t theme) {
  return LayoutPageProps(GetLayoutPage()).SetInt(L"themepage", theme);
}

int32_t CPzPrjSmartPhotoLayoutObj::GetSmartManualMode() {
  return LayoutPageProps(GetLayoutPage()).GetInt(L"smartmanualmode", 0);
}

int32_t CPzPrjSmartPhotoLayoutObj::SetSmartManualMode(int32_t manual) {
  // Any non-zero value is stored as 1, unlike the theme value above, which is stored as given.
  return LayoutPageProps(GetLayoutPage()).SetInt(L"smartmanualmode", manual != 0 ? 1 : 0);
}

int32_t CPzPrjSmartPhotoLayoutObj::GetPLBkgMode() { return GetPeObj() != nullptr ? GetPropInt(L"PLBkgMode", 0) : 0; }
int32_t CPzPrjSmartPhotoLayoutObj::GetEdSub() { return GetPeObj() != nullptr ? GetPropInt(L"edsub", 0) : 0; }
int32_t CPzPrjSmartPhotoLayoutObj::SetEdSub(int32_t value) {
  return GetPeObj() != nullptr ? SetPropInt(L"edsub", value) : 0;
}
int32_t CPzPrjSmartPhotoLayoutObj::SetQuickMode(int32_t quick) {
  return GetPeObj() != nullptr ? SetPropInt(L"qm", quick) : 0;
}
int32_t CPzPrjSmartPhotoLayoutObj::GetQuickMode() { return GetPeObj() != nullptr ? GetPropInt(L"qm", 0) : 0; }

// ---- Photos ----

int32_t CPzPrjSmartPhotoLayoutObj::GetPhotos(std::vector<SUBFRAME_FILE_NODE>& photos) {
  if (GetPeObj() == nullptr) return 0;
  int32_t appended = 0;
  const int32_t count = GetSubObjCount();
  for (int32_t i = 0; i < count; ++i) {
    Ref<IPzPrjObjBase> cell(GetSubObj(i));
    SUBFRAME_FILE_NODE node;
    if (!CellPhoto(cell.get(), node)) continue;
    photos.push_back(std::move(node));
    ++appended;
  }
  return appended;
}

int32_t CPzPrjSmartPhotoLayoutObj::GetPhotoFiles(std::vector<std::wstring>& files) {
  std::vector<SUBFRAME_FILE_NODE> photos;
  const int32_t count = GetPhotos(photos);
  for (const auto& photo : photos) files.push_back(photo.path);
  return count;
}

int32_t CPzPrjSmartPhotoLayoutObj::SetPhotoFiles(const std::vector<std::wstring>& files, IPzUndoRedo** record,
                                                 int32_t flags) {
  return SetPhotos(pzsmart::PhotosFromFiles(files), record, flags);
}

int32_t CPzPrjSmartPhotoLayoutObj::AddPhotos(const std::vector<SUBFRAME_FILE_NODE>& photos, IPzUndoRedo** record,
                                             int32_t flags) {
  if (record != nullptr) *record = nullptr;
  if (photos.empty() || GetPeObj() == nullptr) return 0;
  // The shown photos come first and the new ones follow: 3 on the page and 2 added make one
  // SetPhotos call with 5. That call replaces the whole list, so the old photos must be gathered
  // before it.
  std::vector<SUBFRAME_FILE_NODE> all;
  GetPhotos(all);
  all.insert(all.end(), photos.begin(), photos.end());
  return SetPhotos(all, record, flags);
}

int32_t CPzPrjSmartPhotoLayoutObj::AddPhotoFiles(const std::vector<std::wstring>& files, IPzUndoRedo** record,
                                                 int32_t flags) {
  return AddPhotos(pzsmart::PhotosFromFiles(files), record, flags);
}

// Takes one of three ways: the second photo becomes the page background, the photos are laid out
// at once, or in quick mode the list is stored for EnsureFilled. The record covers whichever way
// was taken. The flags reach FillPhotos only when filling at once; a deferred filling runs with 0.
int32_t CPzPrjSmartPhotoLayoutObj::SetPhotos(const std::vector<SUBFRAME_FILE_NODE>& photos, IPzUndoRedo** record,
                                             int32_t flags) {
  if (record != nullptr) *record = nullptr;
  IObject* object = GetPeObj();
  if (object == nullptr) return 0;
  auto* undo = new CPzSmartLayoutUndoRedo(this);
  // The old state has to be captured before any of the branches touches the page. Each failure
  // below releases the record again, so the caller's pointer stays null.
  undo->CaptureBefore();
  if (object->CarriesPage() == 0) {
    undo->Release();
    return 0;
  }
  int32_t done = 0;
  // The first photo is left as it is and photos[1] goes to the background, hence the test for at
  // least two.
  if (GetPLBkgMode() != 0 && photos.size() > 1 && IsBackgroundLayout() != 0) {
    done = pzsmart::SetLayoutPageBackground(GetLayoutPage(), photos[1].path.c_str());
  } else if (GetQuickMode() == 0) {
    done = FillPhotos(photos, flags);
  } else {
    // The stored list waits on an emptied copy of the page, so that the
    // record can put the old cells back.
    IPage* current = GetLayoutPage();
    // Working on a copy leaves the current page and its cells intact for the undo record. Only the
    // copy is emptied.
    Ref<IPage> waiting(current != nullptr ? PH::CopyPePage(current) : pzsmart::NewEmptyPage());
    if (waiting != nullptr) {
      PH::RemovePePageObjs(waiting.get());
      LayoutPageProps props(waiting.get());
      props.SetInt(L"fcount", static_cast<int32_t>(photos.size()));
      wchar_t key[32];
      wchar_t size[64];
      for (size_t n = 0; n < photos.size(); ++n) {
        // Keys count from 0: three photos give "fcount" 3 with "fn0" to "fn2" for the paths and
        // "fs0" to "fs2" for sizes such as "800,600". Two ints and a comma take at most 23
        // characters, so the buffers suffice. EnsureFilled reads the same keys and format, so
        // change both together.
        std::swprintf(key, 32, L"fn%d", static_cast<int>(n));
        props.SetString(key, photos[n].path.c_str());
        std::swprintf(key, 32, L"fs%d", static_cast<int>(n));
        std::swprintf(size, 64, L"%d,%d", photos[n].width, photos[n].height);
        props.SetString(key, size);
      }
      object->SetCarriedPage(nullptr);
      done = object->SetCarriedPage(waiting.get());
      // A "dp" of 0 marks the list as waiting; the next CellCount or GetCellObj then fills the
      // page.
      SetPropInt(L"dp", 0);
    }
  }
  if (done == 0) {
    undo->Release();
    return 0;
  }
  undo->CaptureAfter();
  // A caller that passes a record pointer receives the record and its reference. Otherwise the
  // host's document gets it, so the change can still be undone.
  if (record != nullptr)
    *record = undo;
  else
    HandToHost(undo);
  pzsmart::NotifyLayoutChanged(this);
  return 1;
}

int32_t CPzPrjSmartPhotoLayoutObj::EnsureFilled() {
  // The lock is held through the whole filling, so a second thread waits and then tests "dp"
  // afresh instead of filling in parallel.
  CLockCri lock(CPeOperateCri::GetCri());
  // "dp" defaults to 1, so an object that never stored a list has nothing waiting. m_filling stops
  // a request for cells made during the filling from starting another one.
  if (GetPeObj() == nullptr || m_filling || GetPropInt(L"dp", 1) != 0) return 0;
  LayoutPageProps props(GetLayoutPage());
  // A stored count of 0 is a filling too: the layout of no photos.
  const int32_t count = props.GetInt(L"fcount", 0);
  std::vector<SUBFRAME_FILE_NODE> photos;
  wchar_t key[32];
  for (int32_t n = 0; n < count; ++n) {
    SUBFRAME_FILE_NODE node;
    std::swprintf(key, 32, L"fn%d", n);
    node.path = props.GetString(key);
    std::swprintf(key, 32, L"fs%d", n);
    const std::wstring size = props.GetString(key);
    // Both numbers must be read: "800,600" gives 800 by 600, while "800" alone or an empty string
    // gives 0 by 0. The photo stays in the list either way.
    if (std::swscanf(size.c_str(), L"%d,%d", &node.width, &node.height) != 2) node.width = node.height = 0;
    photos.push_back(std::move(node));
  }
  m_filling = true;
  // Calls FillPhotos directly because quick mode is still on: SetPhotos would only store the list
  // again. Quick mode ends after a successful filling, so later photos are laid out at once.
  const int32_t filled = FillPhotos(photos, 0);
  m_filling = false;
  // A failed filling leaves "dp" at 0: the next caller tries again.
  if (filled != 0) SetPropInt(L"qm", 0);
  return filled;
}

// ---- The layout page ----

int32_t CPzPrjSmartPhotoLayoutObj::AttachLayoutPage(IPage* page, IPzUndoRedo** record, int32_t notify) {
  if (record != nullptr) *record = nullptr;
  IObject* object = GetPeObj();
  if (page == nullptr || object == nullptr) return 0;
  CPzSmartLayoutUndoRedo* undo = nullptr;
  if (record != nullptr) {
    undo = new CPzSmartLayoutUndoRedo(this);
    undo->CaptureBefore();
  }
  object->SetCarriedPage(nullptr);
  object->SetCarriedPage(page);
  // Runs before CaptureAfter, so the paper values written to the new page are already there when
  // the record takes the new state.
  StorePaper();
  if (undo != nullptr) {
    undo->CaptureAfter();
    *record = undo;
  }
  if (notify != 0) pzsmart::NotifyLayoutChanged(this);
  return 1;
}

int32_t CPzPrjSmartPhotoLayoutObj::ApplyLayoutPage(IPage* page, IPzUndoRedo** record,
                                                   const std::vector<SUBFRAME_FILE_NODE>* photos, int32_t notify) {
  if (record != nullptr) *record = nullptr;
  if (GetPeObj() == nullptr) return 0;
  std::vector<SUBFRAME_FILE_NODE> current;
  // Without a list the photos now shown are kept. They are read here, while the old page is still
  // attached.
  if (photos == nullptr) {
    GetPhotos(current);
    photos = &current;
  }
  IPage* layoutPage = GetLayoutPage();
  Ref<IPage> copy;
  if (page != nullptr) {
    // The given page is copied and never changed itself. With no page given, an emptied copy of
    // the current one serves instead.
    copy.reset(PH::CopyPePage(page));
  } else if (layoutPage != nullptr) {
    copy.reset(PH::CopyPePage(layoutPage));
    PH::RemovePePageObjs(copy.get());
  }
  if (copy == nullptr) return 0;
  std::wstring frameId;
  GetFrameID(frameId);
  // The order matters: frames are taken over from the old page while it is still carried, the
  // cells then receive their photos, and only the finished copy is attached.
  TransferFrames(copy.get(), layoutPage, frameId, GetLayoutUnitScale());
  pzsmart::FillPageCells(copy.get(), *photos);
  return AttachLayoutPage(copy.get(), record, notify);
}

void CPzPrjSmartPhotoLayoutObj::StorePaper() {
  // While a list is waiting the page is only a placeholder, so its paper is not recorded.
  if (GetPeObj() == nullptr || GetPropInt(L"dp", 1) == 0) return;
  IPage* page = GetLayoutPage();
  if (page == nullptr) return;
  PH::SetCurPaperAsDesign(page);
  tagPaperInfo paper;
  page->GetPaperInfo(&paper);
  LayoutPageProps props(page);
  // Stored as raw structs of 8 and 16 bytes: width and height, then left, top, right and bottom.
  // Whoever reads them needs the same order and sizes.
  const int32_t size[2] = {paper.width, paper.height};
  const int32_t rect[4] = {paper.rect.left, paper.rect.top, paper.rect.right, paper.rect.bottom};
  props.SetStruct(L"papersize", size, sizeof size);
  props.SetStruct(L"paperlayout", rect, sizeof rect);
}

// Compares the cell counts, then the paths in order; picture sizes play no part. The files a, b
// against b, a count as different, and so do equal photos with a different number of cells.
int32_t CPzPrjSmartPhotoLayoutObj::IsSamePhotos(IPzPrjObjSmartPhotoLayout* other) {
  if (other == nullptr || other->GetPeObj() == nullptr || GetPeObj() == nullptr) return 0;
  if (GetSubObjCount() != other->GetSubObjCount()) return 0;
  std::vector<std::wstring> mine, theirs;
  GetPhotoFiles(mine);
  other->GetPhotoFiles(theirs);
  return mine == theirs ? 1 : 0;
}

// ---- Removing a cell ----

int32_t CPzPrjSmartPhotoLayoutObj::RemoveCell(IPzPrjObjBase* child, IPzUndoRedo** record) {
  if (record != nullptr) *record = nullptr;
  IObject* object = GetPeObj();
  if (child == nullptr || object == nullptr || child->GetPeObj() == nullptr) return 0;
  {
    Ref<IPzPrjObjBase> parent(child->GetParentObj());
    // Only a direct child of this layout may be removed. Engine objects are compared because
    // several wrappers can stand for the same one.
    if (parent == nullptr || parent->GetPeObj() != object) return 0;
  }
  IObject* removed = child->GetPeObj();
  if (child->IsPhotoObj() != 0 && IsThemePage() == 0 && GetSmartManualMode() == 0) {
    // An automatic layout is laid out again without the photo.
    std::vector<SUBFRAME_FILE_NODE> others;
    const int32_t count = GetSubObjCount();
    for (int32_t i = 0; i < count; ++i) {
      Ref<IPzPrjObjBase> cell(GetSubObj(i));
      SUBFRAME_FILE_NODE node;
      // The cell is recognised by its engine object and not by its path, so if the same file fills
      // two cells only the chosen one drops out.
      if (cell == nullptr || cell->GetPeObj() == removed || !CellPhoto(cell.get(), node)) continue;
      others.push_back(std::move(node));
    }
    // Undo and host handling are left to SetPhotos. Removing the last photo passes an empty list.
    return SetPhotos(others, record, 0xffff);
  }
  IPage* layoutPage = GetLayoutPage();
  if (layoutPage == nullptr) return 0;
  {
    Ref<IPage> container(removed->GetContainerPage());
    // From here on the page itself is edited, so the cell must lie directly on the carried layout
    // page.
    if (container.get() != layoutPage) return 0;
  }
  const int32_t kind = child->GetObjKind();
  const bool photo = child->IsPhotoObj() != 0 && child->IsDemoImage() == 0;
  // A cell with a real photo is emptied rather than removed when it has no frame, or when it is a
  // frame on a theme page that asks to keep it. A frame cell in a manual layout that is no theme
  // page goes away, as does a cell already showing the demo picture.
  const bool keepCell =
      photo && ((kind == kPrjObjFrame && IsThemePage() != 0 && pzsmart::FrameKeepsCell(child)) ||
                (kind != kPrjObjFrame && (child->IsPhotoObj() != 0 || child->GetEditLayer() != 0)));
  if (keepCell) {
    std::wstring old;
    child->GetLayerFileName(old);
    // Without an old file name there would be nothing for Undo to restore, so the cell is left
    // alone.
    if (old.empty()) return 0;
    child->SetLayerFileName(CPzPath::GetDemoPicFile().c_str());
    if (record != nullptr) {
      auto* undo = new CPzObjImageUndoRedo(child, old);
      undo->CaptureAfter();
      *record = undo;
    } else {
      MarkModified();
    }
    return 1;
  }
  // The record is made even when the caller wants none, because the children must be captured
  // before RemoveChild. It is released again if the removal fails or no record was asked for.
  auto* undo = new CPzSubObjsChangeUndoRedo(layoutPage);
  undo->CaptureBefore();
  const int32_t done = layoutPage->RemoveChild(removed) != 0 ? 1 : 0;
  if (done != 0 && record != nullptr) {
    undo->CaptureAfter();
    *record = undo;
  } else {
    undo->Release();
  }
  return done;
}

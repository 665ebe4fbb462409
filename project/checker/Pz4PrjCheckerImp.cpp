/*
 * Looks for print problems in a project's pages and photo objects and keeps them as records
 * ordered by page. StartCheck clears the records and starts a timer; each tick checks one page not
 * yet visited, and the tick that finds none left calls the callback and stops the timer.
 * CheckPageObjs and CheckObj renew the records of one page or object at once, and need the project
 * that StartCheck stored. Pages and objects are matched by engine pointer, not by wrapper. The
 * host's queries read the records; the overlay methods change the page and leave the records
 * alone.
 */
#include "checker/Pz4PrjCheckerImp.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/Pz4PrjLibImp.h"
#include "drives/UsbDriveList.h"
#include "engine/EngineRefs.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "project/PETransInfoHelper.h"
#include "project/PePrjWrappers.h"
#include "project/PeHelper.h"
#include "project/Pz4FrameWork.h"
#include "project/Pz4Prj.h"
#include "project/Pz4PrjCatalog.h"
#include "project/PzPrjHelpers.h"

using PubVorPE::IObject;
using PubVorPE::IPage;

namespace {

constexpr int32_t kDefaultLowestResolution = 200;
constexpr int32_t kHostTextSize = 260;
// The module whose overlay covers the foreground page's paper.
constexpr int32_t kForegroundPaperModule = 86;

struct WarningTexts {
  const char* warning;
  const char* suggestion;
};
// By flag index; kinds without texts are null.
constexpr WarningTexts kTexts[kPrjWarnKinds] = {
    {"IDD_LOST_IMGFILE_WARNING", "IDD_LOST_IMGFILE_SUGGEST"},
    {"IDD_LOW_QUALITY_WARNING2", "IDD_LOW_QUALITY_SUGGEST"},
    {"IDD_BEYOND_SAFERECT_WARNING", "IDD_BEYOND_SAFERECT_SUGGEST"},
    {"IDD_USE_REMOVEIMG_WARNING", "IDD_USE_REMOVEIMG_SUGGEST"},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {"IDD_EMPTY_CELL_WARNING", "IDD_EMPTY_CELL_SUGGEST"},
};

constexpr const char* kCoverIds[] = {"innerFrontCover", "innerBackCover", "outFrontCover", "outBackCover"};
constexpr char kOverlayId[] = "UnsafeRect";

std::wstring HostText(IPz4FrameWork* frameWork, const char* id) {
  if (frameWork == nullptr) return {};
  // Starts zeroed and ends with a forced terminator, so a text has at most 259 characters and an
  // id that writes nothing gives an empty string.
  wchar_t buffer[kHostTextSize] = {};
  frameWork->LoadHostText(id, buffer, kHostTextSize, 0);
  buffer[kHostTextSize - 1] = L'\0';
  return buffer;
}

// Each entry must be non-null and own one reference, which is given back here.
void ReleaseAll(std::vector<IPzPrjObjBase*>& objects) {
  for (IPzPrjObjBase* object : objects) object->Release();
  objects.clear();
}

IPage* EnginePage(IPz4PrjPage* page) { return page != nullptr ? page->GetBasePePage() : nullptr; }
IObject* EngineObj(IPzPrjObjBase* object) { return object != nullptr ? object->GetBasePeObj() : nullptr; }

// The layer index of the overlay on the page, or -1.
int32_t FindOverlay(IPz4PrjPage* page) {
  // Searched from the last index down, so the highest match wins if the id occurs twice.
  for (int32_t i = page->GetObjCount() - 1; i >= 0; --i) {
    pz4prj::Ref<IPzPrjObjBase> object(page->GetObj(i));
    if (object != nullptr && pz4prj::IdEquals(pz4prj::IdOf(object->GetBasePeObj()), kOverlayId)) return i;
  }
  return -1;
}

}  // namespace

// ---- Records ----

tagPrjWarning::tagPrjWarning(IPz4PrjPage* p, IPzPrjObjBase* o) : page(p), object(o) {
  // A record owns a reference to its page and its object, so both pointers stay valid even if the
  // project drops them.
  if (page != nullptr) page->AddRef();
  if (object != nullptr) object->AddRef();
}
// The delegated constructor takes the references, which leaves just the flags to copy.
tagPrjWarning::tagPrjWarning(const tagPrjWarning& other) : tagPrjWarning(other.page, other.object) {
  std::memcpy(flags, other.flags, sizeof flags);
}
tagPrjWarning& tagPrjWarning::operator=(const tagPrjWarning& other) {
  if (this == &other) return *this;
  // The new references are taken before the old ones are released, so a page or object that both
  // records share keeps its count above zero throughout.
  if (other.page != nullptr) other.page->AddRef();
  if (other.object != nullptr) other.object->AddRef();
  if (page != nullptr) page->Release();
  if (object != nullptr) object->Release();
  page = other.page;
  object = other.object;
  std::memcpy(flags, other.flags, sizeof flags);
  return *this;
}
tagPrjWarning::~tagPrjWarning() {
  if (object != nullptr) object->Release();
  if (page != nullptr) page->Release();
}

// ---- Building ----

CPz4PrjCheckerImp::CPz4PrjCheckerImp() : m_drives(&UsbDrives()) {
  m_drives->Refresh();
  m_window = new CMsgWnd();
  m_window->MSG_Create();
  // Set last, so that messages reach this object only when the drive list and the window are in
  // place.
  m_window->SetNotify(this);
}

CPz4PrjCheckerImp::~CPz4PrjCheckerImp() {
  // The timer is killed while the window's handle still exists. The notify pointer is cleared
  // next, so that nothing sent during the window's deletion reaches this half-destroyed object.
  StopCheck();
  if (m_window != nullptr) {
    m_window->SetNotify(nullptr);
    delete m_window;
    m_window = nullptr;
  }
  m_warnings.clear();
  m_visited.clear();
  m_current.Clear();
}

// Answers IID_IUnknown alone, with the inner object; its calls forward here, so both share one
// reference count.
HRESULT CPz4PrjCheckerImp::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr || !(iid == IID_IUnknown)) return E_NOINTERFACE;
  *object = static_cast<IUnknown*>(&m_inner);
  AddRef();
  return S_OK;
}
uint32_t CPz4PrjCheckerImp::AddRef() { return static_cast<uint32_t>(++m_refs); }
uint32_t CPz4PrjCheckerImp::Release() {
  // Kept in a local because m_refs is gone once the object has deleted itself.
  const int32_t left = --m_refs;
  if (left == 0) delete this;
  return static_cast<uint32_t>(left);
}

// ---- The walk ----

int32_t CPz4PrjCheckerImp::StartCheck(IPz4Prj* project, PrjCheckDone callback, intptr_t argument) {
  if (project == nullptr || m_window == nullptr || m_window->MSG_GetHWnd() == nullptr) return 0;
  // Held without a reference: the project must outlive the walk and every later check or query
  // that looks up page indexes.
  m_project = project;
  // A walk still running ends here without its callback, which the new one replaces.
  StopCheck();
  m_callback = callback;
  m_argument = argument;
  m_visited.clear();
  m_warnings.clear();
  // The period is at least 1, even if Period(10) counts as 0.
  const auto period = static_cast<uint32_t>(std::max<int64_t>(1, zx::Period(10).count()));
  return zx::SetTimer(m_window->MSG_GetHWnd(), kTimerId, period) != 0 ? 1 : 0;
}

// Only the timer stops: records, visited pages and project stay as they are, and the callback is
// not called.
void CPz4PrjCheckerImp::StopCheck() {
  if (m_window != nullptr && m_window->MSG_GetHWnd() != nullptr) zx::KillTimer(m_window->MSG_GetHWnd(), kTimerId);
}

LRESULT CPz4PrjCheckerImp::OnMsgWndMessage(HWND, uint32_t message, WPARAM wParam, LPARAM, BOOL* handled) {
  if (message == zx::WM_TIMER && wParam == kTimerId) {
    OnTick();
    if (handled != nullptr) *handled = 1;
  }
  return 0;
}

void CPz4PrjCheckerImp::OnTick() {
  if (m_project == nullptr) return;
  // Each tick searches from page 0 again, so pages added or moved during the walk are still found.
  const int32_t count = m_project->GetPageCount();
  for (int32_t i = 0; i < count; ++i) {
    pz4prj::Ref<IPz4PrjPage> page(m_project->GetPage(i));
    if (page == nullptr || Visited(EnginePage(page.get()))) continue;
    // Marked so that the next tick goes on to another page. The bare engine pointer is used for
    // comparison only.
    m_visited.push_back(EnginePage(page.get()));
    if (IsPageEmpty(page.get()) != 0) {
      tagPrjWarning record(page.get(), nullptr);
      record.flags[kPrjWarnEmptyPage] = 1;
      AddAfterPage(record);
    } else {
      std::vector<IPzPrjObjBase*> objects;
      page->CollectPhotoObjs(objects);
      for (IPzPrjObjBase* object : objects) {
        tagPrjWarning record(page.get(), object);
        if (GetObjWarnings(page.get(), object, record.flags) > 0) AddAfterPage(record);
      }
      ReleaseAll(objects);
    }
    // Ends the tick after one page, so other messages get their turn before the next.
    return;
  }
  // Every page was visited: the walk is over.
  const PrjCheckDone callback = m_callback;
  // Callback and argument are cleared before the call, so one walk reports at most once.
  const intptr_t argument = m_argument;
  m_callback = nullptr;
  m_argument = 0;
  if (callback != nullptr) callback(argument);
  StopCheck();
}

bool CPz4PrjCheckerImp::Visited(IPage* page) const {
  return std::find(m_visited.begin(), m_visited.end(), page) != m_visited.end();
}
void CPz4PrjCheckerImp::MarkVisited(IPage* page) {
  if (!Visited(page)) m_visited.push_back(page);
}

int32_t CPz4PrjCheckerImp::PageIndex(IPz4PrjPage* page) const {
  IPage* engine = EnginePage(page);
  if (m_project == nullptr || engine == nullptr) return -1;
  for (int32_t i = m_project->GetPageCount() - 1; i >= 0; --i) {
    pz4prj::Ref<IPz4PrjPage> other(m_project->GetPage(i));
    if (other != nullptr && EnginePage(other.get()) == engine) return i;
  }
  // A page that is not in the project thus sorts before page 0 in the record list.
  return -1;
}

void CPz4PrjCheckerImp::AddAfterPage(const tagPrjWarning& record) {
  const int32_t index = PageIndex(record.page);
  // With records for pages 0, 0 and 2, a record for page 1 goes in third place, and so would
  // another for page 0. The walk's records therefore keep the order in which a page's objects were
  // collected.
  auto at = m_warnings.begin();
  for (auto it = m_warnings.begin(); it != m_warnings.end(); ++it)
    if (PageIndex(it->page) <= index) at = it + 1;
  m_warnings.insert(at, record);
}

void CPz4PrjCheckerImp::Update(const tagPrjWarning& record, bool hasWarnings) {
  if (m_project == nullptr) return;
  // A walk in progress then skips this page, which it would otherwise record a second time.
  MarkVisited(EnginePage(record.page));
  // Page-level records skip this search, so the caller must have removed an old one first, as
  // CheckPageObjs does.
  if (record.object != nullptr) {
    for (auto it = m_warnings.begin(); it != m_warnings.end(); ++it) {
      if (EnginePage(it->page) == EnginePage(record.page) && EngineObj(it->object) == EngineObj(record.object)) {
        if (hasWarnings)
          std::memcpy(it->flags, record.flags, sizeof record.flags);
        else
          m_warnings.erase(it);
        // Leaves at once, since the erase has made the iterator invalid.
        return;
      }
    }
  }
  if (!hasWarnings) return;
  // With records for pages 0, 1, 1 and 2, a record for page 1 goes in second place, so the newest
  // stands first within its page. Objects A and B checked in turn end up as B, A.
  const int32_t index = PageIndex(record.page);
  auto at = std::find_if(m_warnings.begin(), m_warnings.end(),
                         [&](const tagPrjWarning& held) { return PageIndex(held.page) >= index; });
  m_warnings.insert(at, record);
}

// ---- Single checks ----

int32_t CPz4PrjCheckerImp::CheckPageObjs(IPz4PrjPage* page) {
  if (page == nullptr) return 0;
  // CheckObj takes the same lock again further down, so the lock must allow nesting on one thread.
  CLockCri lock(m_lock.GetCri());
  IPage* engine = EnginePage(page);
  // The page's old records all go first, so objects since deleted from it leave none behind.
  m_warnings.erase(std::remove_if(m_warnings.begin(), m_warnings.end(),
                                  [&](const tagPrjWarning& held) { return EnginePage(held.page) == engine; }),
                   m_warnings.end());
  if (IsPageEmpty(page) != 0) {
    tagPrjWarning record(page, nullptr);
    record.flags[kPrjWarnEmptyPage] = 1;
    Update(record, true);
  } else {
    std::vector<IPzPrjObjBase*> objects;
    page->CollectPhotoObjs(objects);
    for (IPzPrjObjBase* object : objects) CheckObj(page, object);
    ReleaseAll(objects);
  }
  return 1;
}

int32_t CPz4PrjCheckerImp::CheckObj(IPz4PrjPage* page, IPzPrjObjBase* object) {
  if (page == nullptr || object == nullptr) return 0;
  CLockCri lock(m_lock.GetCri());
  tagPrjWarning record(page, object);
  const bool hasWarnings = GetObjWarnings(page, object, record.flags) > 0;
  // An object without findings goes to Update as well, which then removes its old record.
  Update(record, hasWarnings);
  return 1;
}

int32_t CPz4PrjCheckerImp::GetWarningKinds(uint8_t kinds[kPrjWarnKinds]) {
  if (kinds == nullptr) return 0;
  std::memset(kinds, 0, kPrjWarnKinds);
  // Counts kinds, not records: one record with flag 0 and two with flag 1 give the result 2. Index
  // 5 is left out.
  for (const tagPrjWarning& record : m_warnings)
    for (int32_t k = 0; k < kPrjWarnKinds; ++k)
      if (k != 5 && record.flags[k] != 0) kinds[k] = 1;
  return static_cast<int32_t>(std::count(kinds, kinds + kPrjWarnKinds, 1));
}

// ---- Tests ----

bool CPz4PrjCheckerImp::IsCheckedPicture(IPzPrjObjBase* object) {
  // Null is answered with false, so callers can pass an object on untested.
  return object != nullptr && object->GetObjKind() != kPrjObjText && object->IsDemoImage() == 0 &&
         object->IsInImageLibrary() == 0;
}

// Both axes are tested (the print is as poor as its worse direction), with
// the order-print product's lowest resolution.
int32_t CPz4PrjCheckerImp::IsLowQuality(IPz4PrjPage* page, IPzPrjObjBase* object) {
  if (page == nullptr || !IsCheckedPicture(object) || m_project == nullptr) return 0;
  tagPrjPaper paper;
  page->GetPaperInfo(paper);
  // A page without a usable paper size takes the project's; if that is missing too, the picture is
  // not judged.
  if (paper.width <= 0.1 || (paper.height <= 0.1 && page->GetBasePePage() != nullptr))
    m_project->GetPaperInfo(paper);
  if (paper.width <= 0.1 || paper.height <= 0.1) return 0;
  tagDSIZE pageSize, layer;
  CPETransInfoHelper::GetPePage1Size(page->GetBasePePage(), pageSize);
  CPETransInfoHelper::GetPeLayerSize2InPage(object->GetImagePeObj(), layer);
  // A layer without extent would lead to a division by zero below.
  if (layer.cx <= 1e-6 || layer.cy <= 1e-6) return 0;
  PubVorPE::SIZE picture{};
  if (object->GetImageSize(&picture) == 0 || picture.cx <= 0 || picture.cy <= 0) return 0;

  // Stays in force when the framework, its lookup or the product is not available.
  int32_t lowest = kDefaultLowestResolution;
  CPEPropertyWrapper* properties = m_project->GetPropertyWrapper();
  const int32_t productId = properties != nullptr ? properties->GetPropertyInt(L"zirarorireprodid", 0) : 0;
  if (IPz4FrameWork* frameWork = GetPz4FrameWork()) {
    if (IPz4ProductLookup* lookup = frameWork->GetProductLookup()) {
      if (IPz4OrderProduct* product = lookup->GetProduct(productId)) {
        lowest = product->GetLowestResolution();
        product->Release();
      }
    }
  }
  // Picture pixels per unit of paper. 3000 pixels on a layer half as wide as the page, with a
  // paper width of 10, give 3000 * 2 / 10 = 600; on a layer twice as wide as the page they give
  // 150, which is below the default of 200.
  const auto rx = static_cast<int64_t>(picture.cx * pageSize.cx / (layer.cx * paper.width));
  const auto ry = static_cast<int64_t>(picture.cy * pageSize.cy / (layer.cy * paper.height));
  return rx < lowest || ry < lowest ? 1 : 0;
}

int32_t CPz4PrjCheckerImp::IsFileLost(IPz4PrjPage*, IPzPrjObjBase* object) {
  if (object == nullptr || object->GetObjKind() == kPrjObjText) return 0;
  std::wstring name;
  object->GetLayerFileName(name);
  if (name.empty()) return 0;
  std::error_code error;
  // With an error code, exists returns false on failure, so a path that cannot be looked up counts
  // as lost too.
  return std::filesystem::exists(zx::ToPath(name), error) ? 0 : 1;
}

int32_t CPz4PrjCheckerImp::IsOnRemovableDrive(IPz4PrjPage*, IPzPrjObjBase* object) {
  if (!IsCheckedPicture(object)) return 0;
  std::wstring name;
  object->GetLayerFileName(name);
  if (name.empty()) return 0;
  // A record is large (26 paths): kept off the stack.
  auto record = std::make_unique<tagUsbDriveRecord>();
  // Reads records until the list has no further index; the first mount path the file lies on ends
  // the search.
  for (int32_t i = 0; m_drives->GetRecord(i, record.get()) != 0; ++i)
    for (int32_t m = 0; m < record->MountPathCount; ++m)
      if (CUsbDriveList::PathLiesOn(name, record->MountPath[m])) return 1;
  return 0;
}

// The exported safe-margin test with the page's own margin: 1 for an object
// that reaches into the band along the trim.
int32_t CPz4PrjCheckerImp::IsBeyondSafeRect(IPz4PrjPage* page, IPzPrjObjBase* object) {
  if (page == nullptr || object == nullptr) return 0;
  PubVorPE::SIZE margin{};
  page->GetSafeMarginSize(margin);
  // Just the margin's cx is passed on. The test answers 0 for an object that fails it, which
  // becomes 1 here.
  return PZPRJ::IsObjRectSafeForOderInPage(page, object, margin.cx) == 0 ? 1 : 0;
}

int32_t CPz4PrjCheckerImp::IsPageEmpty(IPz4PrjPage* page) {
  IPage* engine = EnginePage(page);
  if (engine == nullptr) return 0;
  const std::string id = pz4prj::IdOf(engine);
  for (const char* cover : kCoverIds)
    if (pz4prj::IdEquals(id, cover)) return 0;
  if (page->GetPropInt(L"LogoPageFlag", 0) != 0) return 0;

  std::vector<IPzPrjObjBase*> objects;
  PZPRJ::QueryObjsRecursive(page, objects, 1);
  int32_t empty = 1;
  // In this branch photos decide: a page passes as empty if it has photos and all are demo images,
  // or if it has no objects at all. Objects with no photo among them, such as a single text, make
  // it not empty.
  if ((m_project != nullptr && m_project->IsNotSmartLayout() != 0) || pz4prj::IdEquals(id, "spreadedCoverPage")) {
    bool anyPhoto = false;
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
      if ((*it)->IsPhotoObj() == 0) continue;
      anyPhoto = true;
      if ((*it)->IsDemoImage() == 0) {
        empty = 0;
        break;
      }
    }
    if (!anyPhoto && !objects.empty()) empty = 0;
  } else {
    // Here one photo, even a demo one, a text, a clip art or an object of kind 20 is enough to
    // fill the page. A page with just a demo photo passes as empty above but not here.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
      const int32_t kind = (*it)->GetObjKind();
      if ((*it)->IsPhotoObj() != 0 || kind == 20 || kind == kPrjObjText || kind == kPrjObjClipArt) {
        empty = 0;
        break;
      }
    }
  }
  ReleaseAll(objects);
  // Both tests must agree: AreAllPhotosDemo can still turn an empty result into 0.
  return empty != 0 && page->AreAllPhotosDemo(0) != 0 ? 1 : 0;
}

int32_t CPz4PrjCheckerImp::IsEmptyCell(IPz4PrjPage*, IPzPrjObjBase* object) {
  return object != nullptr && object->IsPhotoObj() != 0 && object->IsDemoImage() != 0 ? 1 : 0;
}

int32_t CPz4PrjCheckerImp::GetObjWarnings(IPz4PrjPage* page, IPzPrjObjBase* object, uint8_t flags[kPrjWarnKinds]) {
  if (object == nullptr || flags == nullptr) return 0;
  // Clears bytes 0 to 3 only, so the higher ones must come in as zero, as they do in a new record.
  std::memset(flags, 0, 4);
  int32_t count = 0;
  const auto set = [&](int32_t index, int32_t result) {
    if (result == 0) return;
    flags[index] = 1;
    ++count;
  };
  set(kPrjWarnFileLost, IsFileLost(page, object));
  set(kPrjWarnLowQuality, IsLowQuality(page, object));
  set(kPrjWarnBeyondSafeRect, IsBeyondSafeRect(page, object));
  set(kPrjWarnRemovableDrive, IsOnRemovableDrive(page, object));
  set(kPrjWarnEmptyCell, IsEmptyCell(page, object));
  return count;
}

// ---- What the host reads ----

IPz4PrjPage* CPz4PrjCheckerImp::GetNextWarnedPage() {
  if (m_project == nullptr) return nullptr;
  // Without records the page returned last is given again, or null if there was none.
  if (m_warnings.empty()) return m_current.get();
  const int32_t current = m_current.get() != nullptr ? PageIndex(m_current.get()) : -1;
  IPz4PrjPage* next = nullptr;
  // The records are in page order, so the first one past the current page is the next stop. With
  // records for pages 1, 1 and 4, successive calls return pages 1, 4 and 1.
  for (const tagPrjWarning& record : m_warnings) {
    if (m_current.get() == nullptr || PageIndex(record.page) > current) {
      next = record.page;
      break;
    }
  }
  // Past the last warned page the search wraps to the first. The returned pointer carries no
  // reference for the caller.
  m_current = next != nullptr ? next : m_warnings.front().page;
  return m_current.get();
}

std::wstring CPz4PrjCheckerImp::GetWarningText(IObject* object, uint8_t flags[kPrjWarnKinds]) {
  for (const tagPrjWarning& record : m_warnings) {
    // Page-level records have no object and would otherwise match a null argument.
    if (record.object == nullptr || EngineObj(record.object) != object) continue;
    if (flags != nullptr) std::memcpy(flags, record.flags, kPrjWarnKinds);
    std::wstring text;
    // The lowest flagged kind that has texts is the one described: with flags 0 and 2 set, the
    // text is that of kind 0. The copied flags still show both.
    for (int32_t i = 0; i < kPrjWarnKinds; ++i) {
      if (record.flags[i] != 1 || kTexts[i].warning == nullptr) continue;
      IPz4FrameWork* frameWork = GetPz4FrameWork();
      text = HostText(frameWork, "IDD_WARNING") + HostText(frameWork, kTexts[i].warning) + L"\r\n" +
             HostText(frameWork, "IDD_SUGGEST") + HostText(frameWork, kTexts[i].suggestion);
      break;
    }
    // Host texts write line breaks as the escape "\r\n".
    for (size_t at = text.find(L"\\r\\n"); at != std::wstring::npos; at = text.find(L"\\r\\n", at + 2))
      text.replace(at, 4, L"\r\n");
    return text;
  }
  return {};
}

int32_t CPz4PrjCheckerImp::HasWarning(IPzPrjObjBase* object, int32_t kind) {
  IObject* engine = EngineObj(object);
  if (engine == nullptr) return 0;
  for (const tagPrjWarning& record : m_warnings) {
    if (EngineObj(record.object) != engine) continue;
    // The value kPrjWarnKinds, one past the last kind, asks for any warning at all; other values
    // out of range give 0.
    if (kind == kPrjWarnKinds) {
      if (std::any_of(record.flags, record.flags + kPrjWarnKinds, [](uint8_t f) { return f != 0; })) return 1;
    } else if (kind >= 0 && kind < kPrjWarnKinds && record.flags[kind] != 0) {
      return 1;
    }
  }
  return 0;
}

// ---- The overlay ----

void CPz4PrjCheckerImp::ShowUnsafeRect(IPz4PrjPage* page) {
  IPage* engine = EnginePage(page);
  if (engine == nullptr) return;
  std::vector<IPzPrjObjBase*> unsafe;
  page->CollectUnsafeRectObjs(unsafe);
  const bool any = !unsafe.empty();
  // Only whether there are any matters, so the collected references go back at once.
  ReleaseAll(unsafe);
  if (!any) {
    // Called before `detached` exists, so the guards of the two methods do not nest.
    HideUnsafeRect(page);
    return;
  }
  // An overlay already on the page is left as it is, so repeated calls do not stack them.
  if (FindOverlay(page) >= 0) return;
  // Lives to the end of the method, so each change to the page below falls within its scope, early
  // returns included.
  CTmpRemovePePageFromPrj detached(engine);
  pz4prj::Ref<IObject> rect(PH::CreateNewRectObj());
  if (rect == nullptr) return;
  pz4prj::Ref<IPzPrjObjBase> overlay(CreatePz4PrjObj(rect.get(), 0));
  if (overlay == nullptr || page->InsertObj(-1, overlay.get()) == 0) return;
  // FindOverlay looks for this id; without it the overlay could not be found again to be hidden.
  rect->SetID(kOverlayId);
  // The rectangle's side is the reciprocal: a GetPageOnesize of 4 gives width and height 0.25.
  const double unit = 1.0 / CPETransInfoHelper::GetPageOnesize(engine);
  PubVorPE::tagTransInfo info;
  CPETransInfoHelper::GetTransInfo(rect.get(), info);
  info.x = info.y = 0;
  info.width = info.height = unit;
  CPETransInfoHelper::SetTransInfo(rect.get(), info);

  IPz4FrameWork* frameWork = GetPz4FrameWork();
  IPz4Module* module = frameWork != nullptr ? frameWork->GetCurModule() : nullptr;
  if (module == nullptr) return;
  double width = 0, height = 0;
  // The mask is sized by the foreground page's paper or, under another module or without a
  // foreground page, by the trim rectangle.
  IPage* foreground = module->GetModuleId() == kForegroundPaperModule ? page->GetForegroundPage() : nullptr;
  if (foreground != nullptr) {
    PubVorPE::tagPaperInfo paper;
    foreground->GetPaperInfo(&paper);
    width = paper.width;
    height = paper.height;
  } else {
    PubVorPE::RECT trim{};
    page->GetTrimRect(trim);
    width = trim.right - trim.left;
    height = trim.bottom - trim.top;
  }
  PubVorPE::SIZE margin{};
  page->GetSafeMarginSize(margin);
  pz4prj::Ref<PubVorPE::IMask> mask(rect->GetMask());
  if (mask != nullptr) {
    PubVorPE::tagTransInfo maskInfo;
    CPETransInfoHelper::GetTransInfo(mask.get(), maskInfo);
    maskInfo.width = width;
    maskInfo.height = height;
    CPETransInfoHelper::SetTransInfo(mask.get(), maskInfo);
    // A margin.cx of 5 gives an edge width of 10.
    mask->SetEdgeWidth(2.0 * margin.cx);
  }
  rect->SetKept39(1);
  rect->SetKept35(164);
  rect->SetOpacityOn(1);
  // A nonzero BGOpaModify leaves the opacity as it is.
  if (overlay->GetPropInt(L"BGOpaModify", 0) == 0) rect->SetOpacity(128);
  rect->SetVisible(0);
}

void CPz4PrjCheckerImp::HideUnsafeRect(IPz4PrjPage* page) {
  IPage* engine = EnginePage(page);
  if (engine == nullptr) return;
  CTmpRemovePePageFromPrj detached(engine);
  // Looked up within the guard's scope and right before its use, so the index still fits when the
  // overlay is removed.
  const int32_t index = FindOverlay(page);
  if (index >= 0) page->RemoveObjAt(index);
}

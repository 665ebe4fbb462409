/*
 * Wraps the host framework, the project factory and the page helpers for the smart photo layout.
 * Nothing is cached between calls: a function looks up the framework or factory, or builds a
 * temporary page wrapper held in a Ref, uses it and lets it go. Where that lookup fails, the
 * result is a neutral one such as null, 0, false or an empty list. The property class works the
 * same way and opens a store on its page for one read or write. Helpers that need the frame
 * interface check the object's kind before casting to it.
 */
#include "smartlayout/LayoutSupport.h"

#include "core/Pz4PrjLibImp.h"
#include "helpers/PageLayers.h"
#include "project/PeHelper.h"
#include "project/PePrjWrappers.h"
#include "project/PETransInfoHelper.h"
#include "project/Pz4Content.h"
#include "project/Pz4PrjFactory.h"
#include "project/Pz4PrjPage.h"
#include "project/PzPageIniProp.h"
#include "project/PzPrjFrameObj.h"
#include "project/PzPrjHelpers.h"
#include "util/PzPath.h"

using namespace PubVorPE;
using pz4prj::Ref;

namespace pzsmart {

namespace {

// Getters and setters share this section, so a value is found again under the key it was written
// with. Another name here would leave values already stored on pages unread.
constexpr const wchar_t* kSection = L"sec";

}  // namespace

IPzSmartLayoutService* GetSmartLayoutService() {
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  if (frameWork == nullptr) return nullptr;
  IPz4PrjHead* host = frameWork->GetHostObject(kHostObjSmartLayout);
  if (host == nullptr) return nullptr;
  void* queried = nullptr;
  // A successful QueryInterface hands over a reference, which the Release below gives back once
  // the service pointer is fetched. The service gets no AddRef here, so callers use it without
  // releasing it.
  if (host->QueryInterface(IID_IPzSmartLayoutHost, &queried) != S_OK || queried == nullptr) return nullptr;
  auto* layoutHost = static_cast<IPzSmartLayoutHost*>(queried);
  IPzSmartLayoutService* service = layoutHost->GetSmartLayoutService();
  layoutHost->Release();
  return service;
}

// ---- LayoutPageProps ----

int32_t LayoutPageProps::GetInt(const wchar_t* key, int32_t deflt) const {
  if (m_page == nullptr) return deflt;
  CPzPageIniProp store(m_page);
  return store.GetPropertyInt(kSection, key, deflt);
}

int32_t LayoutPageProps::SetInt(const wchar_t* key, int32_t value) {
  if (m_page == nullptr) return 0;
  CPzPageIniProp store(m_page);
  return store.SetPropertyInt(kSection, key, value);
}

std::wstring LayoutPageProps::GetString(const wchar_t* key) const {
  if (m_page == nullptr) return {};
  CPzPageIniProp store(m_page);
  // The store writes into a fixed buffer of 4096 characters, which is then cut at the first null:
  // "12,8" leaves a length of 4. The wstring keeps its own terminator behind the last character,
  // so wcslen stops even when the buffer is full.
  std::wstring value(4096, L'\0');
  store.GetPropertyString(kSection, key, L"", value.data(), static_cast<int32_t>(value.size()));
  value.resize(std::wcslen(value.c_str()));
  return value;
}

int32_t LayoutPageProps::SetString(const wchar_t* key, const wchar_t* value) {
  if (m_page == nullptr) return 0;
  CPzPageIniProp store(m_page);
  // A null value is stored as an empty string, which GetString reads back just like an absent key.
  return store.SetPropertyString(kSection, key, value != nullptr ? value : L"");
}

int32_t LayoutPageProps::GetStruct(const wchar_t* key, void* data, int32_t size) const {
  // The size is checked while still signed, because the cast below would turn -1 into 4294967295
  // bytes.
  if (m_page == nullptr || size <= 0) return 0;
  CPzPageIniProp store(m_page);
  return store.GetPropertyStruct(kSection, key, data, static_cast<uint32_t>(size));
}

int32_t LayoutPageProps::SetStruct(const wchar_t* key, const void* data, int32_t size) {
  if (m_page == nullptr || size <= 0) return 0;
  CPzPageIniProp store(m_page);
  return store.SetPropertyStruct(kSection, key, data, static_cast<uint32_t>(size));
}

// ---- New items ----

namespace {

IPz4PrjFactory* Factory() {
  CPz4PrjLibImp* lib = GetPz4PrjLib();
  return lib != nullptr ? lib->GetPz4PrjFactory() : nullptr;
}

}  // namespace

IPage* NewEmptyPage() {
  IPz4PrjFactory* factory = Factory();
  IPage* page = factory != nullptr ? factory->NewPage() : nullptr;
  PH::RemovePePageObjs(page);
  return page;
}

IObject* NewDemoPictureObj() {
  IPz4PrjFactory* factory = Factory();
  return factory != nullptr ? factory->NewDemoPictureObj() : nullptr;
}

IProject* NewEmptyProject() {
  IPz4PrjFactory* factory = Factory();
  return factory != nullptr ? factory->NewProject() : nullptr;
}

IObject* ObjectForContentID(const std::wstring& id) {
  IPz4PrjFactory* factory = Factory();
  return factory != nullptr && !id.empty() ? factory->CreatePeObjByContentID(id.c_str()) : nullptr;
}

IObject* NewFrameFromFile(const wchar_t* file) {
  IPz4PrjFactory* factory = Factory();
  return factory != nullptr && file != nullptr ? factory->NewFrameObjFromFile(file) : nullptr;
}

// ---- Cells ----

void CollectPhotoCells(IPage* page, std::vector<IPzPrjObjBase*>& cells) {
  if (page == nullptr) return;
  // The wrapper lives only for this call and Ref releases it on return; the collected cells are
  // separate objects that stay with the caller.
  Ref<IPz4PrjPage> pageObj(CreatePz4Page(page));
  if (pageObj != nullptr) pageObj->CollectPhotoObjs(cells);
}

int32_t FillPageCells(IPage* page, const std::vector<SUBFRAME_FILE_NODE>& photos) {
  if (page == nullptr) return 0;
  Ref<IPz4PrjPage> pageObj(CreatePz4Page(page));
  return PZPRJ::FillPzPageImgs(pageObj.get(), photos);
}

void NotifyLayoutChanged(IPzPrjObjBase* layout) {
  if (layout != nullptr) NotifyPageObjListeners(layout);
}

}  // namespace pzsmart

// ---- Host services ----

namespace pzsmart {

std::vector<SUBFRAME_FILE_NODE> PhotosFromFiles(const std::vector<std::wstring>& files) {
  std::vector<SUBFRAME_FILE_NODE> photos;
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  IPz4PictureInfo* pictures = frameWork != nullptr ? frameWork->GetPictureInfo() : nullptr;
  if (pictures == nullptr) return photos;
  for (const std::wstring& file : files) {
    PubVorPE::SIZE size;
    pictures->GetUprightSize(file.c_str(), &size);
    // Replaces both sides, so a picture without a usable width still enters the list as a square
    // and keeps its place in the file order.
    if (size.cx <= 0) size = {1, 1};
    photos.push_back({file, size.cx, size.cy});
  }
  return photos;
}

void ShowStatus(const char* textId, const wchar_t* argument) {
  if (IPz4FrameWork* frameWork = GetPz4FrameWork()) frameWork->ShowStatusText(4, -1, textId, argument);
}

int32_t PlaceFaces(IObject* image, const wchar_t* path) {
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  IPz4FacePlacement* faces = frameWork != nullptr ? frameWork->GetFacePlacement() : nullptr;
  return faces != nullptr ? faces->PlaceFaces(image, path, 0, 0, 1) : 0;
}

// ---- Pages ----

PubVorPE::RECT PageTrimRect(IPage* page) {
  PubVorPE::RECT rect;
  Ref<IPz4PrjPage> pageObj(page != nullptr ? CreatePz4Page(page) : nullptr);
  if (pageObj != nullptr) pageObj->GetTrimRect(rect);
  return rect;
}

bool PageUserBackground(IPage* page, int32_t right, SUBFRAME_FILE_NODE& background) {
  Ref<IPz4PrjPage> pageObj(page != nullptr ? CreatePz4Page(page) : nullptr);
  if (pageObj == nullptr) return false;
  IPzPrjObjBase* second = nullptr;
  // Both background objects come back at once, the second through the out parameter. Each goes
  // into a Ref before one is chosen, so the other is released too.
  Ref<IPzPrjObjBase> first(pageObj->GetBackgroundObjs(&second));
  Ref<IPzPrjObjBase> other(second);
  IPzPrjObjBase* chosen = right != 0 ? other.get() : first.get();
  // Only a real photo counts; a missing object, another kind of object or the demo picture gives
  // false. The caller's record is still untouched at this point.
  if (chosen == nullptr || chosen->IsPhotoObj() == 0 || chosen->IsDemoImage() != 0) return false;
  background.path.clear();
  chosen->GetLayerFileName(background.path);
  PubVorPE::SIZE size;
  chosen->GetImageSize(&size);
  background.width = size.cx;
  background.height = size.cy;
  return true;
}

void MoveToPageBackground(IPage* page, const wchar_t* file, int32_t right) {
  Ref<IPz4PrjPage> pageObj(page != nullptr ? CreatePz4Page(page) : nullptr);
  if (pageObj == nullptr) return;
  // The background carrier gets a page of its own before it changes.
  if (IObject* carrier = pageObj->GetBackgroundPeObj(); carrier != nullptr && carrier->CarriesPage() != 0) {
    Ref<IPage> carried(carrier->GetCarriedPage());
    Ref<IPage> copy(PH::CopyPePage(carried.get()));
    // If the copy fails, the carrier keeps the page it has instead of being left without one.
    if (copy != nullptr) {
      carrier->SetCarriedPage(nullptr);
      carrier->SetCarriedPage(copy.get());
    }
  }
  PZPRJ::SetBackground4PZPageEx(pageObj.get(), nullptr, file, nullptr, right);
  Ref<IPzPrjObjBase> background(pageObj->GetBackgroundObj());
  // The wrapper is fetched again after the change, since the background object may be a new one or
  // gone. Its engine object is then switched to visible.
  if (background != nullptr && background->GetBasePeObj() != nullptr) background->GetBasePeObj()->SetVisible(1);
}

int32_t SetLayoutPageBackground(IPage* page, const wchar_t* file) {
  Ref<IPz4PrjPage> pageObj(page != nullptr ? CreatePz4Page(page) : nullptr);
  return pageObj != nullptr ? PZPRJ::SetBackground4PZPage(pageObj.get(), nullptr, file, nullptr) : 0;
}

// ---- Frames ----

namespace {

IPzPrjFrameObj* AsFrame(IPzPrjObjBase* object) {
  // The static_cast is valid only because the kind was compared first; null and other kinds give
  // null, which callers use as their "not a frame" test.
  return object != nullptr && object->GetObjKind() == kPrjObjFrame ? static_cast<IPzPrjFrameObj*>(object) : nullptr;
}

}  // namespace

tagDSIZE FrameSizeInPage(const std::wstring& frameId, IPage* page) {
  return PZPRJ::CalFrameObjFrSizeInPage(frameId, page);
}

int32_t PlaceFrame(IPzPrjObjBase* frame, const ::tagDRECT& rect, double rotation, double unitScale) {
  IPzPrjFrameObj* asFrame = AsFrame(frame);
  if (asFrame == nullptr) return 0;
  // The global tagDRECT and the engine's are different types, so the edges are copied one by one.
  PubVorPE::tagDRECT target{rect.left, rect.top, rect.right, rect.bottom};
  asFrame->FitToRect(&target, rotation, unitScale);
  return 1;
}

IObject* CellImageObj(IPzPrjObjBase* cell) {
  if (IPzPrjFrameObj* frame = AsFrame(cell)) return frame->GetImagePeObj2();
  return cell != nullptr ? cell->GetBasePeObj() : nullptr;
}

bool FrameKeepsCell(IPzPrjObjBase* frame) {
  IPzPrjFrameObj* asFrame = AsFrame(frame);
  return asFrame != nullptr && asFrame->GetEdImg() != 0;
}

IObject* NewFrameFromPaper(IPzPrjObjBase* photo, IPzPrjObjBase* paper) {
  return PZPRJ::InitNewFrObjFromPaper(photo, paper);
}

void CentreFramePicture(IPzPrjObjBase* frame) {
  IPzPrjFrameObj* asFrame = AsFrame(frame);
  if (asFrame == nullptr) return;
  IObject* image = asFrame->GetImagePeObj2();
  // Leaves the picture alone when it is the frame object itself, where moving it would move the
  // whole frame, or when the frame has an inner frame.
  if (image == nullptr || image == asFrame->GetFramePeObj() || asFrame->HasInnerFrame() != 0) return;
  PubVorPE::tagTransInfo info;
  CPETransInfoHelper::GetTransInfo(image, info);
  // The current transform is read first and only the X and Y bits are set in the mask, so the
  // change is meant for the offset alone; both offsets become 0.
  info.mask = kTransX | kTransY;
  info.x = 0;
  info.y = 0;
  CPETransInfoHelper::SetTransInfo(image, info);
}

}  // namespace pzsmart

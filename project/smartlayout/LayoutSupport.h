// What the smart photo layout needs around it: the host's smart-layout
// service, the layout page's property store, new pages, pictures and
// projects, and the picture cells of a page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/EngineRefs.h"
#include "platform/vortalpe/PubVorPE.h"
#include "project/PzPrjObj.h"
#include "project/PzPrjSmartPhotoLayout.h"
#include "project/PzSmartLayoutService.h"

namespace pzsmart {

// The host's service through framework position 23 (borrowed); null without
// framework, host object or service.
IPzSmartLayoutService* GetSmartLayoutService();

// The "sec" properties of a layout page (its user data, as the page object
// keeps them), read afresh on every call. Without a page getters give the
// default and setters 0.
class LayoutPageProps {
 public:
  explicit LayoutPageProps(PubVorPE::IPage* page) : m_page(page) {}
  int32_t GetInt(const wchar_t* key, int32_t deflt) const;
  int32_t SetInt(const wchar_t* key, int32_t value);
  // "" for an absent key.
  std::wstring GetString(const wchar_t* key) const;
  int32_t SetString(const wchar_t* key, const wchar_t* value);
  int32_t GetStruct(const wchar_t* key, void* data, int32_t size) const;
  int32_t SetStruct(const wchar_t* key, const void* data, int32_t size);

 private:
  PubVorPE::IPage* m_page;
};

// ---- New engine items from the seed prototypes (the caller's) ----
// A page of the seed's paper with no objects.
PubVorPE::IPage* NewEmptyPage();
// A photo cell showing the demo picture.
PubVorPE::IObject* NewDemoPictureObj();
// A project without pages.
PubVorPE::IProject* NewEmptyProject();

// The picture cells of a page in page order, one wrapper each (the caller
// releases them).
void CollectPhotoCells(PubVorPE::IPage* page, std::vector<IPzPrjObjBase*>& cells);
// The first cells get the photos in order; cells left without a file show
// the demo picture. 1 when a photo was placed.
int32_t FillPageCells(PubVorPE::IPage* page, const std::vector<SUBFRAME_FILE_NODE>& photos);

// Told that the layout object changed (the host's page listeners).
void NotifyLayoutChanged(IPzPrjObjBase* layout);

// Owning vector of candidate pages from the service.
struct PageList {
  std::vector<PubVorPE::IPage*> pages;
  PageList() = default;
  PageList(const PageList&) = delete;
  PageList& operator=(const PageList&) = delete;
  ~PageList() {
    for (PubVorPE::IPage* page : pages)
      if (page != nullptr) page->Release();
  }
  PubVorPE::IPage* First() const { return pages.empty() ? nullptr : pages.front(); }
};

}  // namespace pzsmart

namespace pzsmart {

// ---- Host services (nothing, 0 or null without them) ----
// Photo records for files, sized by the host's picture service; a width of
// 0 or less gives 1 × 1.
std::vector<SUBFRAME_FILE_NODE> PhotosFromFiles(const std::vector<std::wstring>& files);
// The host's status text `textId` with the argument.
void ShowStatus(const char* textId, const wchar_t* argument);
// The host's face placement of the picture in its cell; non-zero when done.
int32_t PlaceFaces(PubVorPE::IObject* image, const wchar_t* path);
// An engine object for a content ID (the caller's).
PubVorPE::IObject* ObjectForContentID(const std::wstring& id);

// ---- Pages ----
// The page's trim rectangle in paper units.
PubVorPE::RECT PageTrimRect(PubVorPE::IPage* page);
// The user's own picture in the page background (the right-hand one with
// `right`): true with its file and size.
bool PageUserBackground(PubVorPE::IPage* page, int32_t right, SUBFRAME_FILE_NODE& background);
// The page background becomes `file` (null: removed).
void MoveToPageBackground(PubVorPE::IPage* page, const wchar_t* file, int32_t right);
// The layout page's own background from a file; 1 when set.
int32_t SetLayoutPageBackground(PubVorPE::IPage* page, const wchar_t* file);

// ---- Frames ----
// What a frame of `frameId` adds around its picture on the page.
tagDSIZE FrameSizeInPage(const std::wstring& frameId, PubVorPE::IPage* page);
// Places a frame cell at the rectangle and rotation; 1 when it was a frame.
int32_t PlaceFrame(IPzPrjObjBase* frame, const tagDRECT& rect, double rotation, double unitScale);
// The object that shows a cell's photo: a frame's picture, else the cell.
PubVorPE::IObject* CellImageObj(IPzPrjObjBase* cell);
// Whether an emptied frame cell of a theme page stays.
bool FrameKeepsCell(IPzPrjObjBase* frame);
// A frame built from `paper`'s frame around the photo cell (the caller's).
PubVorPE::IObject* NewFrameFromPaper(IPzPrjObjBase* photo, IPzPrjObjBase* paper);
// A frame object from a frame picture (the caller's).
PubVorPE::IObject* NewFrameFromFile(const wchar_t* file);
// After a frame cell took its place: centre its picture unless the frame
// keeps it where it is.
void CentreFramePicture(IPzPrjObjBase* frame);

}  // namespace pzsmart

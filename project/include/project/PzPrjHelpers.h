// Free functions over project pages and project objects (namespace PZPRJ):
// collecting a page's objects, temporary engine objects, fitting and
// opacity of the page background, and the notice to the host before a page
// is rendered for merging. They keep no state and take nulls.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/vortalpe/PubVorPE.h"
#include "pz4prj_export.h"

class IPz4PrjPage;
class IPzPrjObjBase;
class IPzPrjObjSmartPhotoLayout;

namespace PZPRJ {

// ---- Collecting ----
// The page's objects (CollectAllObjs) and their children, depth first with
// parents first; with `onlyFlagged` an object whose GetPeFlag28 is 0 is left
// out with all its children. The list owns what is appended; the count
// appended is returned.
PZ4PRJ_EXPORT long QueryObjsRecursive(IPz4PrjPage* page, std::vector<IPzPrjObjBase*>& objects, int onlyFlagged);
// The same over an object's children (the object itself is not appended).
PZ4PRJ_EXPORT long QueryObjsRecursive(IPzPrjObjBase* object, std::vector<IPzPrjObjBase*>& objects, int onlyFlagged);

// ---- Temporary engine objects (IDs beginning with "tmp-") ----
PZ4PRJ_EXPORT int IsTmpPeObj(PubVorPE::IObject* object);
// Prefixes the ID with "tmp-" unless it already has it.
PZ4PRJ_EXPORT void Change2TmpPeObj(PubVorPE::IObject* object);

// ---- Page background ----
// Makes the background object cover its page; 0 for null.
PZ4PRJ_EXPORT int UpdatePzBkgObjRect(IPzPrjObjBase* object);
// Applies the user's background opacity to the page's left and right
// backgrounds as the page's photo layouts ask; 1 when the page has a
// background. The layout argument is not used.
PZ4PRJ_EXPORT int UpdatePzUserBkgObjOpacity(IPz4PrjPage* page, IPzPrjObjSmartPhotoLayout* layout);

// ---- Host notices ----
// Tells the host document's page listeners that the page is about to be
// rendered at the zoom (for merging); nothing without framework or document.
PZ4PRJ_EXPORT void NotifyPrePzPageMerge(IPz4PrjPage* page, double zoom, int flag);

}  // namespace PZPRJ

// ---- Carriers, frames, backgrounds and fills ----
// Declared here apart: the carriers, the frame builders, the background
// setters and the page comparison.

#include <string>

#include "util/Pz4Types.h"

struct SUBFRAME_FILE_NODE;

namespace PZPRJ {

// ---- Carriers: 1 when the carrier was changed, else 0 ----
// The foreground carrier over the safe rectangle.
PZ4PRJ_EXPORT int AdjustPzPageFgRect(IPz4PrjPage* page);
// The background carrier over the whole paper.
PZ4PRJ_EXPORT int AdjustPzPageBgRect(IPz4PrjPage* page);
// The spine carrier over the paper, widthRatio of its width wide.
PZ4PRJ_EXPORT int AdjustPzPageSpineRect(IPz4PrjPage* page, double widthRatio);

// ---- Comparing ----
// 1 when both pages hold the same objects (kinds, engine objects, a frame's
// picture, a background's file); 0 otherwise or for a null page.
PZ4PRJ_EXPORT int EqualPzPrjPage(IPz4PrjPage* a, IPz4PrjPage* b);

// ---- Frames ----
// The new frame takes the old one's picture, opening, format and switches;
// 1, or 0 when either is not a frame.
PZ4PRJ_EXPORT int InitNewFrObjFromOld(IPzPrjObjBase* newFrame, IPzPrjObjBase* oldFrame);
// A new frame engine object (the caller's) from the seed for a frame
// without a separate picture, dressed with the paper's picture and data;
// null when it cannot be made.
PZ4PRJ_EXPORT PubVorPE::IObject* InitNewFrObjFromPaper(IPzPrjObjBase* frame, IPzPrjObjBase* paper);
// How much the frame of the content id adds around its picture, (0, 0)
// when it cannot be measured.
PZ4PRJ_EXPORT tagDSIZE CalFrameObjFrSizeInPage(const std::wstring& frameId, PubVorPE::IPage* page);

// ---- Filling ----
// The page's photo objects take the files in order; the rest that hold no
// file show the demo picture. 1 when at least one file was placed.
PZ4PRJ_EXPORT int FillPzPageImgs(IPz4PrjPage* page, const std::vector<std::wstring>& files);
PZ4PRJ_EXPORT int FillPzPageImgs(IPz4PrjPage* page, const std::vector<SUBFRAME_FILE_NODE>& files);

// ---- Backgrounds ----
// The page's (left) background from a picture file, else from `object`
// (whose reference the call takes over), else from a content id (the
// page's or the project's remembered one when null); with none of them the
// current background is removed unless it is a right one. 1, or 0 for a
// null or logo page.
PZ4PRJ_EXPORT int SetBackground4PZPage(IPz4PrjPage* page, IPzPrjObjBase* object, const wchar_t* file,
                                       const wchar_t* bkgId);
// The same for the right half of a spread page, inserted above the left one.
PZ4PRJ_EXPORT int SetRBackground4PZPage(IPz4PrjPage* page, IPzPrjObjBase* object, const wchar_t* file,
                                        const wchar_t* bkgId);
// The left or right function with the file only, as the page's spread mode
// allows.
PZ4PRJ_EXPORT int SetBackground4PZPageEx(IPz4PrjPage* page, IPzPrjObjBase* object, const wchar_t* file,
                                         const wchar_t* bkgId, int right);

}  // namespace PZPRJ

namespace PZPRJ {

// ---- Pre-order tests ----
// 1 when the object lies within the page's safe area, `margin` paper units
// inside the trim; objects off the page, and those the user cannot move or
// size, count as safe. 1 for a null page or object.
PZ4PRJ_EXPORT int IsObjRectSafeForOderInPage(IPz4PrjPage* page, IPzPrjObjBase* object, double margin);
// 1 when the picture gives fewer than 200 pixels per paper unit along either
// axis where it is printed; 0 otherwise, for demo and library pictures and
// when it cannot be measured.
PZ4PRJ_EXPORT int IsObjLowQualityImgInPage(IPz4PrjPage* page, IPzPrjObjBase* object);

}  // namespace PZPRJ

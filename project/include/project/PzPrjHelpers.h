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

// Free functions over the project engine's interfaces (namespace PH): so far
// the indices of pages and objects. They keep no state and take nulls.
#pragma once

#include "platform/vortalpe/PubVorPE.h"
#include "pz4prj_export.h"

namespace PH {

// ---- Indices ----
// The page's index in the project (first same pointer), -1 when absent or
// an argument is null.
PZ4PRJ_EXPORT long GetPePageIndex(PubVorPE::IProject* project, PubVorPE::IPage* page);
// The object's index among the element's direct children, -1 when absent;
// `count` (when given) gets the number of children, 0 for a null argument.
PZ4PRJ_EXPORT long GetPeSubObjIndex(PubVorPE::IElement* element, PubVorPE::IObject* object, long* count);
PZ4PRJ_EXPORT long GetPeObjIndex(PubVorPE::IPage* page, PubVorPE::IObject* object, long* count);
PZ4PRJ_EXPORT long GetSubObjIndex(PubVorPE::IObject* parent, PubVorPE::IObject* object, long* count);

}  // namespace PH

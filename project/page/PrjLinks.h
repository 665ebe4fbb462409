// What page objects need of project objects and of the host: kept in one
// place so that the page code does not depend on how those are declared.
#pragma once

#include <cstdint>

#include "platform/vortalpe/PubVorPE.h"
#include "project/Pz4PrjPage.h"

namespace pz4prj {

// ---- Project objects (null tolerated everywhere) ----
void AddRefPrj(IPz4Prj* project);
void ReleasePrj(IPz4Prj* project);
// The project's engine project, borrowed.
PubVorPE::IProject* PrjPeProject(IPz4Prj* project);
// The project's paper record; 0 when there is none.
int32_t PrjPaperInfo(IPz4Prj* project, tagPrjPaper& paper);
int32_t PrjPageCount(IPz4Prj* project);
// A new page object of the project (the caller's), or null.
IPz4PrjPage* PrjPage(IPz4Prj* project, int32_t index);
// A new project object over the engine project (the caller's), or null.
IPz4Prj* NewPrjOver(PubVorPE::IProject* project);

// ---- Host ----
// The safe-margin value of the host's product (framework position 9, its
// product lookup at 18 and the product's value at 9); `deflt` when any step
// gives none.
int32_t HostSafeMarginValue(int32_t productId, int32_t deflt);

}  // namespace pz4prj

/*
 * Forwards the page code's few questions to project objects and to the host, so that a page
 * without a project still gets an answer: null, 0 or the caller's default. Page objects reach
 * their owner through these calls, and no state is kept between them.
 */
#include "page/PrjLinks.h"

#include "core/Pz4PrjLibImp.h"
#include "project/Pz4Prj.h"
#include "project/Pz4PrjCatalog.h"

namespace pz4prj {

void AddRefPrj(IPz4Prj* project) {
  if (project != nullptr) project->AddRef();
}

void ReleasePrj(IPz4Prj* project) {
  if (project != nullptr) project->Release();
}

PubVorPE::IProject* PrjPeProject(IPz4Prj* project) { return project != nullptr ? project->GetPePrj2() : nullptr; }

int32_t PrjPaperInfo(IPz4Prj* project, tagPrjPaper& paper) {
  return project != nullptr ? project->GetPaperInfo(paper) : 0;
}

int32_t PrjPageCount(IPz4Prj* project) { return project != nullptr ? project->GetPageCount() : 0; }

IPz4PrjPage* PrjPage(IPz4Prj* project, int32_t index) {
  return project != nullptr ? project->GetPage(index) : nullptr;
}

IPz4Prj* NewPrjOver(PubVorPE::IProject* project) { return project != nullptr ? CreatePz4Prj(project) : nullptr; }

int32_t HostSafeMarginValue(int32_t productId, int32_t deflt) {
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  if (frameWork == nullptr) return deflt;
  IPz4ProductLookup* products = frameWork->GetProductLookup();
  if (products == nullptr) return deflt;
  IPz4OrderProduct* product = products->GetProduct(productId);
  if (product == nullptr) return deflt;
  const int32_t value = product->GetSafeMarginValue();
  // The product is a reference of this function's own, let go once its value is read; the
  // framework and the lookup are not released.
  product->Release();
  return value;
}

}  // namespace pz4prj

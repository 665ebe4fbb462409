#include "project/PeHelper.h"

namespace PH {

long GetPePageIndex(PubVorPE::IProject* project, PubVorPE::IPage* page) {
  if (project == nullptr || page == nullptr) return -1;
  const int32_t count = project->GetPageCount();
  for (int32_t i = 0; i < count; ++i) {
    PubVorPE::IPage* at = project->GetPage(i);
    if (at != nullptr) at->Release();
    if (at == page) return i;
  }
  return -1;
}

long GetPeSubObjIndex(PubVorPE::IElement* element, PubVorPE::IObject* object, long* count) {
  if (count != nullptr) *count = 0;
  if (element == nullptr || object == nullptr) return -1;
  const int32_t children = element->GetChildCount();
  if (count != nullptr) *count = children;
  for (int32_t i = 0; i < children; ++i) {
    PubVorPE::IObject* child = element->GetChild(i);
    if (child != nullptr) child->Release();
    if (child == object) return i;
  }
  return -1;
}

long GetPeObjIndex(PubVorPE::IPage* page, PubVorPE::IObject* object, long* count) {
  return GetPeSubObjIndex(page, object, count);
}

long GetSubObjIndex(PubVorPE::IObject* parent, PubVorPE::IObject* object, long* count) {
  return GetPeSubObjIndex(parent, object, count);
}

}  // namespace PH

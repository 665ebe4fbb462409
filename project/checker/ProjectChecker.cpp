/*
 * Gives a project its checker and runs small jobs with it. The held pointer owns one reference
 * from the first request until it is released, and callers get their own on top. The jobs that
 * take a project ask it for a checker, use it and give that reference back before they return.
 */
#include "checker/ProjectChecker.h"

#include "checker/Pz4PrjCheckerImp.h"
#include "project/Pz4Prj.h"

namespace pz4prj {

IPz4PrjChecker* NewPrjChecker() { return new CPz4PrjCheckerImp(); }

IPz4PrjChecker* ProjectChecker(IPz4PrjChecker*& held) {
  if (held == nullptr) held = NewPrjChecker();
  // A new checker starts with one reference, which stays with `held`, so the first call leaves the
  // count at two.
  held->AddRef();
  return held;
}

void ReleaseProjectChecker(IPz4PrjChecker*& held) {
  if (held != nullptr) held->Release();
  held = nullptr;
}

int32_t CheckAllPages(IPz4Prj* project) {
  if (project == nullptr) return 0;
  IPz4PrjChecker* checker = project->CreateChecker();
  if (checker == nullptr) return 0;
  const int32_t count = project->GetPageCount();
  for (int32_t i = 0; i < count; ++i) {
    IPz4PrjPage* page = project->GetPage(i);
    if (page == nullptr) continue;
    checker->HideUnsafeRect(page);
    page->Release();
  }
  checker->Release();
  return 1;
}

std::wstring WarningTypesText(IPz4PrjChecker* checker) {
  if (checker == nullptr) return {};
  uint8_t kinds[kPrjWarnKinds] = {};
  checker->GetWarningKinds(kinds);
  std::wstring text;
  for (int32_t i = 0; i < kPrjWarnKinds; ++i)
    if (kinds[i] == 1) text += std::to_wstring(i) + L",";
  // Kinds 1 and 3 build "1,3,"; the last comma goes here.
  if (!text.empty()) text.pop_back();
  return text;
}

std::wstring WarningTypesText(IPz4Prj* project) {
  if (project == nullptr) return {};
  IPz4PrjChecker* checker = project->CreateChecker();
  const std::wstring text = WarningTypesText(checker);
  if (checker != nullptr) checker->Release();
  return text;
}

}  // namespace pz4prj

/*
 * Works out which background belongs on a project's pages and puts it there.
 * ComputePageBackgrounds writes ids and the count into the caller's lists, and ApplyBackgrounds
 * reads them back, so both are meant to be given the same lists. The GUID list is filled from the
 * project's property only while it is empty. GuidIndex turns a page number into a position in that
 * list, counted from the first page of the host's current project.
 */
#include "helpers/HostProject.h"

#include <algorithm>
#include <cwchar>
#include <filesystem>

#include "core/Pz4PrjLibImp.h"
#include "engine/EngineRefs.h"
#include "platform/Text.h"
#include "project/PePrjWrappers.h"
#include "project/Pz4Prj.h"
#include "project/Pz4PrjPage.h"
#include "project/PzPrjHelpers.h"
#include "project/PzPrjObj.h"
#include "util/PZ4StrTool.h"

using pz4prj::Ref;

namespace pz4prj {

IPz4Prj* HostCurrentProject() {
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  return frameWork != nullptr ? frameWork->GetHostCurPrj() : nullptr;
}

std::wstring HostProjectString(const wchar_t* key) {
  IPz4Prj* project = HostCurrentProject();
  CPEPropertyWrapper* props = project != nullptr ? project->GetPropertyWrapper() : nullptr;
  if (props == nullptr || key == nullptr) return {};
  wchar_t buffer[260] = {};
  props->GetPropertyString(key, buffer, L"", 260);
  return buffer;
}

namespace {

// The GUID list from "usebkguid" when it is empty; false without wrapper.
bool FillGuids(IPz4Prj* project, std::vector<std::wstring>& guids) {
  CPEPropertyWrapper* props = project->GetPropertyWrapper();
  if (props == nullptr) return false;
  if (!guids.empty()) return true;
  // The first call passes no buffer and only asks for the length; the text then gets one place
  // more for the terminator, and a negative length counts as 0.
  const int32_t length = props->GetPropertyString(L"usebkguid", nullptr, L"", 0);
  std::wstring text(static_cast<size_t>(std::max(length, 0)) + 1, L'\0');
  props->GetPropertyString(L"usebkguid", text.data(), L"", static_cast<int32_t>(text.size()));
  text.resize(std::wcslen(text.c_str()));
  std::vector<std::wstring> pieces;
  CPZ4StrTool::SplitString(text, L":", pieces);
  // Empty pieces are dropped, so "A::B" gives A and B. The list can still be empty when true is
  // returned, which is why ApplyBackgrounds tests for that itself.
  for (std::wstring& piece : pieces)
    if (!piece.empty()) guids.push_back(std::move(piece));
  return true;
}

// The list index for page i when the host's project starts at page f.
int32_t GuidIndex(int32_t i, int32_t f, int32_t count) {
  // The first page takes the last entry and the pages after it start again at entry 0. With f = 0
  // and count = 3, pages 0 to 4 give 2, 0, 1, 2, 0. Pages before f get 0, and a count below 1
  // gives -1, which callers treat as no entry.
  if (count < 1) return -1;
  if (i == f) return count - 1;
  if (i > f) return (i - f - 1) % count;
  return 0;
}

std::wstring At(const std::vector<std::wstring>& list, int32_t k) {
  return k >= 0 && static_cast<size_t>(k) < list.size() ? list[static_cast<size_t>(k)] : std::wstring();
}

bool BackgroundIsPhoto(IPz4PrjPage* page) {
  Ref<IPzPrjObjBase> background(page->GetBackgroundObj());
  return background != nullptr && background->IsPhotoObj() != 0;
}

int32_t HostFirstPage() {
  IPz4Prj* host = HostCurrentProject();
  if (host == nullptr) return -1;
  int32_t first = 0, last = 0;
  host->GetPageRange(first, last);
  return first;
}

void ApplyGuid(IPz4PrjPage* page, const std::wstring& guid) {
  PZPRJ::SetBackground4PZPage(page, nullptr, nullptr, guid.c_str());
}

}  // namespace

int32_t ComputePageBackgrounds(IPz4Prj* project, PrjBackgroundLists lists) {
  if (project == nullptr || project->IsNotSmartLayout() == 1) return 0;
  CPEPropertyWrapper* props = project->GetPropertyWrapper();
  int32_t count = props != nullptr ? props->GetPropertyInt(L"usebknum", 1) : 1;
  if (!FillGuids(project, lists.bkGuids)) return 0;
  if (count < 1) count = static_cast<int32_t>(lists.bkGuids.size());
  // The struct is a copy but its members are references, so the caller's count and GUIDs are
  // already changed if a missing host project then returns 0.
  lists.bkCount = count;
  IPz4Prj* host = HostCurrentProject();
  if (host == nullptr) return 0;
  int32_t first = 0, last = 0;
  host->GetPageRange(first, last);
  lists.pageBkIds.clear();
  for (int32_t i = 0; i <= last; ++i) {
    Ref<IPz4PrjPage> page(project->GetPage(i));
    if (page == nullptr || page->GetPropInt(L"LogoPageFlag", 0) != 0) continue;
    if (BackgroundIsPhoto(page.get())) {
      lists.pageBkIds.push_back(At(lists.bkGuids, GuidIndex(i, first, count)));
    } else {
      std::wstring id;
      page->GetPropString(id, L"Page_BKG_ID", L"");
      lists.pageBkIds.push_back(id);
    }
  }
  return 1;
}

int32_t ApplyBackgrounds(IPz4Prj* project, PrjBackgroundLists lists, int32_t countArg, int32_t first,
                         const std::vector<int32_t>* pages) {
  if (project == nullptr || project->IsNotSmartLayout() == 1) return 0;
  CPEPropertyWrapper* props = project->GetPropertyWrapper();
  const int32_t n = props != nullptr ? props->GetPropertyInt(L"usebknum", 0) : countArg;
  if (n == 0) return 1;
  if (n > 0) lists.bkCount = n;
  if (!FillGuids(project, lists.bkGuids) || lists.bkGuids.empty()) return 0;
  if (lists.bkCount < 1) lists.bkCount = static_cast<int32_t>(lists.bkGuids.size());
  const int32_t count = lists.bkCount;
  const int32_t pageCount = project->GetPageCount();

  if (first >= 0 && first < pageCount) {
    for (int32_t i = first; i < pageCount; ++i) {
      Ref<IPz4PrjPage> page(project->GetPage(i));
      if (page == nullptr || page->AcceptsBackground() == 0 || page->GetBackgroundPage() == nullptr) continue;
      if (BackgroundIsPhoto(page.get())) continue;
      const int32_t f = HostFirstPage();
      if (f < 0 && HostCurrentProject() == nullptr) return 0;
      const int32_t k = GuidIndex(i, f, count);
      const bool listed = pages != nullptr && std::find(pages->begin(), pages->end(), i) != pages->end();
      // A page with a recorded entry follows that entry unless it is listed in `pages`; listed
      // pages and pages past the end of the record take the rotation's GUID.
      if (static_cast<size_t>(i) < lists.pageBkIds.size() && !listed) {
        const std::wstring& id = lists.pageBkIds[static_cast<size_t>(i)];
        std::error_code error;
        // An id that is the path of an existing file leaves the page untouched; the error code
        // overload keeps a failed lookup from throwing.
        if (!id.empty() && std::filesystem::is_regular_file(zx::WideToUtf8(id), error)) continue;
        if (!id.empty()) {
          ApplyGuid(page.get(), id);
        } else {
          Ref<IPzPrjObjBase> background(page->GetBackgroundObj());
          if (background != nullptr) page->RemoveObj(background.get());
          page->SetPropString(L"Page_BKG_ID", L"");
        }
      } else if (k >= 0 && static_cast<size_t>(k) < lists.bkGuids.size()) {
        ApplyGuid(page.get(), lists.bkGuids[static_cast<size_t>(k)]);
      }
    }
    return 1;
  }
  if (first == -1 && pages != nullptr) {
    if (HostCurrentProject() == nullptr) return 0;
    const int32_t f = HostFirstPage();
    for (const int32_t e : *pages) {
      Ref<IPz4PrjPage> page(project->GetPage(e));
      if (page == nullptr || page->GetPropInt(L"LogoPageFlag", 0) != 0 || page->GetBackgroundPage() == nullptr)
        continue;
      const int32_t k = GuidIndex(e, f, count);
      // The count may be larger than the list, so the index is checked against the real size: with
      // count 5 and 3 GUIDs, indexes 3 and 4 leave the page as it is.
      if (k >= 0 && static_cast<size_t>(k) < lists.bkGuids.size()) ApplyGuid(page.get(), lists.bkGuids[static_cast<size_t>(k)]);
    }
    return 1;
  }
  return 0;
}

}  // namespace pz4prj

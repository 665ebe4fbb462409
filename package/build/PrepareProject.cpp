/*
 * Changes an opened project in place, so that the packing which follows sees the adjusted paper
 * size and pages. The caller settles the module id first, checks it with IsPackableModule and then
 * calls PrepareProject, which for a luxury book removes cover pages before it refreshes the spread
 * cover.
 */
#include "build/PrepareProject.h"

#include <cwchar>
#include <string>
#include <string_view>

#include "platform/Text.h"

namespace bundlo {
namespace {

constexpr int32_t kLuxuryBook = 91;
constexpr int32_t kTextSize = 260;

double ToNumber(const std::wstring& text) { return std::wcstod(text.c_str(), nullptr); }

bool HasPrefixNoCase(std::string_view id, std::string_view prefix) {
  if (id.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const auto a = static_cast<unsigned char>(id[i]), b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

bool IsCoverPage(std::string_view id) {
  for (std::string_view prefix : {"outFrontCover", "innerFrontCover", "outBackCover", "innerBackCover"})
    if (HasPrefixNoCase(id, prefix)) return true;
  return false;
}

void RemoveCoverPages(IPackProject& project) {
  const std::wstring type = project.GetPropertyString(L"luxurybooktype", L"", kTextSize);
  if (zx::EqualsNoCase(type, L"canvasbook")) return;
  const bool crystal = zx::EqualsNoCase(type, L"crystalbook");
  // Runs from the last page down so that a removal does not shift pages still to be visited. In a
  // crystal book of five pages with covers at 0, 3 and 4, pages 4 and 3 go; the cover at 0 stays,
  // since the last index is then 2.
  for (int32_t i = project.EnginePageCount() - 1; i >= 0; --i) {
    if (!IsCoverPage(project.EnginePageId(i))) continue;
    // A crystal book loses only the run of cover pages at its end.
    if (crystal && i != project.EnginePageCount() - 1) continue;
    project.RemoveEnginePage(i);
  }
}

}  // namespace

int32_t PrepareOlderProject(IPackProject& project) {
  const int32_t moduleId = project.LegacyModuleId();
  const double width = ToNumber(project.GetPropertyString(L"paperw", L"", kTextSize));
  const double height = ToNumber(project.GetPropertyString(L"paperh", L"", kTextSize));
  // A sheet 297 wide and 210 high gives 0; 210 by 297 gives 1, and so do equal sizes.
  project.SetPropertyString(L"IsProdPortrait", width > height ? L"0" : L"1");
  return moduleId;
}

bool IsPackableModule(int32_t moduleId) {
  switch (moduleId) {
    case 84: case 86: case 89: case 90: case 91: case 92: case 93: case 150:
      return true;
    default:
      return false;
  }
}

void PrepareProject(IPackProject& project, int32_t moduleId, void* contentBrowser) {
  const std::wstring width = project.GetEngineProperty(L"paperw2", kTextSize);
  const std::wstring height = project.GetEngineProperty(L"paperh2", kTextSize);
  // Both texts must read as numbers above the threshold, or neither is used. Zeroing them as they
  // move makes a second call leave the paper size alone.
  if (ToNumber(width) > 0.001 && ToNumber(height) > 0.001) {
    project.SetEngineProperty(L"paperw2", L"0");
    project.SetEngineProperty(L"paperh2", L"0");
    project.SetEngineProperty(L"paperw", width.c_str());
    project.SetEngineProperty(L"paperh", height.c_str());
  }
  if (moduleId != kLuxuryBook) return;
  RemoveCoverPages(project);
  project.RefreshSpreadCovers(moduleId, contentBrowser);
}

}  // namespace bundlo

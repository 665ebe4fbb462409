// What the project object asks of the folder manager and of its pages, in
// one place: the project's code stays the same whichever way those answer.
#pragma once

#include <string>
#include <vector>

#include "contentdb/DbRows.h"
#include "project/Pz4Prj.h"

namespace pz4prj {

// ---- The folder manager (all "" / 0 without one) ----
bool HasFolderManager();
std::wstring ResolveTemplatePrj(const wchar_t* templatePath, PzPrjFileFilter filter);
// The working ".cft" of the unpacked project, or ""; `templatePath` gets
// what a legacy packed file names.
std::wstring UnpackPackedPrj(const wchar_t* packedPath, std::wstring& templatePath);
int PackPrjFolder(const wchar_t* workFile, const wchar_t* target);
void MakeUniquePrjName(std::wstring& name);
std::wstring MakePrjWorkFile(const wchar_t* name);
// True for a folder strictly inside the manager's work root.
bool IsWorkingFolder(const std::wstring& folder);

// ---- The saved-project catalogue (made on first use) ----
// Fills `row` from the catalogue's project table (its Guid and type set).
void QueryCatalogRow(tagProjectRow& row);
// Registers the saved project file (one row whose LocalPaht is the path).
void UpdateCatalogRow(const std::wstring& projectPath);
void ReplaceCatalogFile(const std::wstring& oldPath, const std::wstring& newPath);

// ---- Pages ----
// A new page object over `page` owned by `owner` (no reference on it).
IPz4PrjPage* NewPrjPage(IPz4Prj* owner, PubVorPE::IPage* page);
// Borrowed.
PubVorPE::IPage* PageOf(IPz4PrjPage* page);
IPzDib* RenderPage(IPz4PrjPage* page, int32_t cx, int32_t cy, int32_t fit);
void CollectPagePhotos(IPz4PrjPage* page, std::vector<std::wstring>& list, int32_t mode);
void StorePagePapers(IPz4Prj* project);
void ApplyPagePapers(IPz4Prj* project);
void PreProcessTemplate(PubVorPE::IProject* project);
void PreparePageTemplate(PubVorPE::IPage* page);
// The host module's project, or null.
IPz4Prj* HostModuleProject();

}  // namespace pz4prj

/*
 * Forwards the project object's requests to the folder manager, the saved-project catalogue, the
 * page objects and the host's creator. Each call looks its target up afresh and keeps no pointer
 * to it, so a missing manager or catalogue gives an empty or zero answer, or no action. The
 * functions hold no state of their own.
 */
#include "prj/PrjSeams.h"

#include "catalog/Pz4PrjCatalogImp.h"
#include "core/Pz4PrjLibImp.h"
#include "project/Pz4PrjCreator.h"
#include "project/Pz4ZPrjMgr.h"

namespace pz4prj {

bool HasFolderManager() { return GetZPrjMgr() != nullptr; }

std::wstring ResolveTemplatePrj(const wchar_t* templatePath, PzPrjFileFilter filter) {
  std::wstring out;
  if (CPZ4ZPrjMgr* manager = GetZPrjMgr()) manager->ResolveTemplate(out, templatePath, filter, 0);
  return out;
}

std::wstring UnpackPackedPrj(const wchar_t* packedPath, std::wstring& templatePath) {
  std::wstring out;
  // Cleared before the manager is looked up, so the caller does not see an earlier path when there
  // is no manager.
  templatePath.clear();
  if (CPZ4ZPrjMgr* manager = GetZPrjMgr()) manager->UnpackProject(out, packedPath, templatePath);
  return out;
}

int PackPrjFolder(const wchar_t* workFile, const wchar_t* target) {
  CPZ4ZPrjMgr* manager = GetZPrjMgr();
  return manager != nullptr ? manager->PackProject(workFile, target) : 0;
}

void MakeUniquePrjName(std::wstring& name) {
  if (CPZ4ZPrjMgr* manager = GetZPrjMgr()) manager->MakeUniquePzPrjName(name);
}

std::wstring MakePrjWorkFile(const wchar_t* name) {
  std::wstring out;
  if (CPZ4ZPrjMgr* manager = GetZPrjMgr()) manager->MakeWorkFile(out, name);
  return out;
}

bool IsWorkingFolder(const std::wstring& folder) {
  CPZ4ZPrjMgr* manager = GetZPrjMgr();
  // An empty folder is refused before the manager is asked; Close relies on this answer before
  // deleting a folder tree.
  return manager != nullptr && !folder.empty() && manager->IsWorkFolder(folder.c_str()) != 0;
}

IPz4PrjPage* NewPrjPage(IPz4Prj* owner, PubVorPE::IPage* page) { return CreatePz4BasePrjPage(owner, page); }
PubVorPE::IPage* PageOf(IPz4PrjPage* page) { return page != nullptr ? page->GetBasePePage() : nullptr; }
IPzDib* RenderPage(IPz4PrjPage* page, int32_t cx, int32_t cy, int32_t fit) {
  return page != nullptr ? page->RenderDib(cx, cy, fit) : nullptr;
}
// Appends the page's photo names to the list, and its CollectOriFileNames result as well when mode
// is 2. Other modes get the photo names alone.
void CollectPagePhotos(IPz4PrjPage* page, std::vector<std::wstring>& list, int32_t mode) {
  if (page == nullptr) return;
  page->CollectPhotoFileNames(list);
  if (mode == 2) page->CollectOriFileNames(list);
}
void StorePagePapers(IPz4Prj* project) { SavePagePapers(project); }
void ApplyPagePapers(IPz4Prj* project) { RestorePagePapers(project); }
void PreProcessTemplate(PubVorPE::IProject* project) { PreProcessTemplatePrj(project); }
void PreparePageTemplate(PubVorPE::IPage* page) { PreparePageTemplateObjs(page); }
// The creator is needed just for this one call and its reference is given back; the project it
// made goes to the caller.
IPz4Prj* HostModuleProject() {
  IPz4PrjCreator* creator = QueryHostPrjCreator();
  if (creator == nullptr) return nullptr;
  IPz4Prj* project = creator->CreatePrj(0, 0);
  creator->Release();
  return project;
}

void QueryCatalogRow(tagProjectRow& row) {
  if (IPz4PrjCatalog* catalog = GetPz4PrjCatalogImp()) catalog->QueryProjectRow(row);
}

void UpdateCatalogRow(const std::wstring& projectPath) {
  IPz4PrjCatalog* catalog = GetPz4PrjCatalogImp();
  if (catalog == nullptr) return;
  std::vector<tagProjectRow> rows(1);
  rows[0].LocalPaht = projectPath;
  catalog->UpdateProjectFiles(rows);
}

void ReplaceCatalogFile(const std::wstring& oldPath, const std::wstring& newPath) {
  if (IPz4PrjCatalog* catalog = GetPz4PrjCatalogImp()) catalog->ReplaceProjectFile(oldPath.c_str(), newPath.c_str());
}

}  // namespace pz4prj

/*
 * Builds the record of one packed project by unpacking it to a working folder and opening the
 * result with the engine. Product number, template path and page count come from the opened
 * project, the module ID from the packed file itself. The project is closed under the engine lock,
 * and the folder is deleted only after that.
 */
#include <filesystem>
#include <system_error>

#include "catalog/SavedPrjInfo.h"
#include "core/Pz4PrjLibImp.h"
#include "engine/EngineRefs.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "project/PePrjWrappers.h"
#include "project/Pz4ZPrjMgr.h"
#include "util/Pz4Lock.h"
#include "util/PzPath.h"

namespace catalog {

namespace {

// The working folder an unpacked project came out in, removed when done.
class WorkFolder {
 public:
  WorkFolder(CPZ4ZPrjMgr* manager, const std::wstring& file) : m_manager(manager) {
    const size_t slash = file.rfind(L'/');
    // "/w/1/a.x" gives "/w/1"; without a slash the folder stays empty and nothing is deleted.
    if (slash != std::wstring::npos) m_folder = file.substr(0, slash);
  }
  ~WorkFolder() {
    // The whole tree is deleted, so the manager must first confirm that it is a working folder.
    if (m_manager != nullptr && !m_folder.empty() && m_manager->IsWorkFolder(m_folder.c_str()) != 0)
      CPzPath::DelDirTree(m_folder.c_str());
  }
  // A copy would delete the same folder a second time.
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

 private:
  CPZ4ZPrjMgr* m_manager;
  std::wstring m_folder;
};

}  // namespace

bool CollectSavedPrjInfo(const std::wstring& projectPath, tagSavedPrjInfo& record) {
  CPZ4ZPrjMgr* manager = GetZPrjMgr();
  if (manager == nullptr) return false;
  std::wstring file, ignored;
  manager->UnpackProjectOnly(file, projectPath.c_str(), ignored);
  if (file.empty()) return false;
  // Declared outside the block below, so the folder outlives the open project on every return
  // path.
  WorkFolder work(manager, file);
  {
    // The writer runs beside the host's own engine work.
    CLockCri engineLock(CPeOperateCri::GetCri());
    pz4prj::Ref<PubVorPE::IProject> project(OpenPeprj(file.c_str()));
    if (project == nullptr) return false;
    CPEPropertyWrapper properties(project.get());
    record.PrjPath = projectPath;
    record.ProdID = properties.GetPropertyInt(L"zirarorireprodid", 0);
    wchar_t templatePath[260] = {};
    properties.GetPropertyString(L"TemplatePath", templatePath, L"", 260);
    record.TemplatePath = templatePath;
    record.PageNum = 0;
    const int32_t pages = project->GetPageCount();
    for (int32_t i = 0; i < pages; ++i) {
      pz4prj::Ref<PubVorPE::IPage> page(project->GetPage(i));
      // Only pages with the ID "Page" in either case count: "Page", "page" and "Back" give 2.
      if (page != nullptr && zx::EqualsNoCase(zx::Utf8ToWide(pz4prj::IdOf(page.get())), L"Page")) ++record.PageNum;
    }
  }
  tagProjectInfo info;
  GetV3PackedProjectInfo(projectPath.c_str(), info);
  record.ModuleID = info.ModuleID;
  return true;
}

}  // namespace catalog

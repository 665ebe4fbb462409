// The project object: lifetime, create, open, save, close, and the creators.
#include "platform/Folders.h"
#include "prj/Pz4Project.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>

#include "core/Pz4PrjLibImp.h"
#include "engine/EngineRefs.h"
#include "platform/Clock.h"
#include "platform/lumo/Lumo.h"
#include "prj/PrjFiles.h"
#include "checker/ProjectChecker.h"
#include "prj/PrjSeams.h"
#include "project/PeHelper.h"
#include "project/PePrjWrappers.h"
#include "project/PzPrjObj.h"
#include "util/FileTool.h"
#include "util/PzDbg.h"
#include "util/PzPath.h"

namespace fs = std::filesystem;
using pz4prj::Ref;

namespace {

// The Type stored when neither the catalogue row nor the project's own properties supply one.
constexpr int32_t kDefaultType = 10002;
// The Type put in the catalogue query when a project is created from a content ID.
constexpr int32_t kContentType = 10003;

// The dot counts just in the last path component, so "a.prj/book" has no extension. The ext
// argument includes its dot, and withCase demands an exact match where the default comparison
// ignores case.
bool HasExtension(const std::wstring& path, const wchar_t* ext, bool withCase) {
  const size_t dot = path.rfind(L'.');
  const size_t slash = path.find_last_of(L"/\\");
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return false;
  const std::wstring got = path.substr(dot);
  if (withCase) return got == ext;
  return wcscasecmp(got.c_str(), ext) == 0;
}

bool IsEngineFileName(const std::wstring& path) {
  return HasExtension(path, L".prj", false) || HasExtension(path, L".cft", false);
}

std::wstring EngineFilePath(PubVorPE::IProject* project) {
  if (project == nullptr) return {};
  OpacLumoFSRef* file = project->GetFile();
  if (file == nullptr) return {};
  wchar_t buffer[4096] = {};
  if (Lumo0FSRToUTF16(file, buffer, 4096) <= 0) return {};
  return buffer;
}

bool FileExists(const std::wstring& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(zx::ToPath(path), ec);
}

// The path of the loaded engine library, found among the process's modules.
std::wstring LoadedEnginePath() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        const char* name = info->dlpi_name;
        // A nonzero return ends the walk, so the first matching module wins; with no match the
        // path stays empty.
        if (name != nullptr && std::strstr(name, "VortalPE") != nullptr) {
          *static_cast<std::string*>(data) = name;
          return 1;
        }
        return 0;
      },
      &found);
  return std::wstring(found.begin(), found.end());
}

IPz4Module* CurrentModule() {
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  return frameWork != nullptr ? frameWork->GetCurModule() : nullptr;
}

}  // namespace

// ---- Lifetime ----

CPz4Project::CPz4Project(PubVorPE::IProject* project) : m_project(project) {
  if (m_project != nullptr) m_project->AddRef();
}

// With m_closeOnRelease set, destruction runs the full Close, which can delete the working folder.
// Otherwise the engine project and its files are left to whoever else holds them.
CPz4Project::~CPz4Project() {
  if (m_closeOnRelease != 0) {
    Close();
  } else {
    // The host took the project over: drop only our own reference.
    m_wrapper.reset();
    if (m_project != nullptr) m_project->Release();
    m_project = nullptr;
  }
  pz4prj::ReleaseProjectChecker(m_checker);
}

// The undo depth comes from the user setting and falls back to 300 without a framework or a
// settings object.
void SetPrjUndoDepth(PubVorPE::IProject* project) {
  if (project == nullptr) return;
  int32_t depth = 300;
  if (IPz4FrameWork* frameWork = GetPz4FrameWork()) {
    if (IPz4Settings* settings = frameWork->GetSettings()) depth = settings->GetInt(L"user", L"undoredodeep", 300);
  }
  const int32_t record[5] = {20, depth, 0, 0x2000001, 0};
  project->SetUndoRecord(record);
}

// Takes over the caller's reference, so there is no AddRef here, unlike in AttachPeProject. The
// property wrapper is dropped first because it belongs to the project being replaced.
void CPz4Project::Adopt(PubVorPE::IProject* project) {
  m_wrapper.reset();
  if (m_project != nullptr) m_project->Release();
  m_project = project;
  SetPrjUndoDepth(m_project);
}

// Lets go of the wrapper, tells the pages from last to first, releases the engine project and then
// clears the paths. It can run with nothing open, and the create and open paths use it both to
// make room and to clean up after a failure.
void CPz4Project::Close() {
  m_wrapper.reset();
  if (m_project != nullptr) {
    for (int32_t i = m_project->GetPageCount() - 1; i >= 0; --i) {
      Ref<PubVorPE::IPage> page(m_project->GetPage(i));
      if (page) page->BeforeRemove();
    }
    m_project->Release();
    m_project = nullptr;
  }
  m_activePage = -1;
  // Only a folder the folder manager made is ours to delete: never "" nor a
  // user's folder (a project opened in place).
  std::wstring folder;
  // The folder is derived from m_workFile, so it has to be worked out before that member is
  // cleared below.
  GetProjectFolder(folder);
  if (!m_workFile.empty() && pz4prj::IsWorkingFolder(folder)) CPzPath::DelDirTree(folder.c_str());
  m_projectPath.clear();
  m_workFile.clear();
  m_modified = 0;
  pz4prj::ReleaseProjectChecker(m_checker);
}

IPz4PrjChecker* CPz4Project::CreateChecker() { return pz4prj::ProjectChecker(m_checker); }

int32_t CPz4Project::CheckAllPages() { return pz4prj::CheckAllPages(this); }

// Reports 1 even when m_closeOnRelease is 0 and nothing was closed.
int32_t CPz4Project::CloseProject() {
  if (m_closeOnRelease != 0) Close();
  return 1;
}

int32_t CPz4Project::AttachPeProject(PubVorPE::IProject* project) {
  // Attaching the project already held must stop here, since going on would close the very project
  // that is to be kept.
  if (project == m_project) return 1;
  CloseProject();
  // Still set when CloseProject did nothing because m_closeOnRelease is 0; the old reference must
  // then be given back here.
  if (m_project != nullptr) m_project->Release();
  m_wrapper.reset();
  m_project = project;
  if (m_project != nullptr) m_project->AddRef();
  return 1;
}

// ---- Paths ----

const wchar_t* CPz4Project::GetProjectPath(std::wstring& out) {
  out = m_projectPath;
  return out.c_str();
}

// Gives the folder of the working file, not of the saved project: "/w/a/book.cft" gives "/w/a". A
// working file without a slash, or none at all, gives an empty string.
const wchar_t* CPz4Project::GetProjectFolder(std::wstring& out) {
  out.clear();
  const size_t slash = m_workFile.find_last_of(L"/\\");
  if (slash != std::wstring::npos) out = m_workFile.substr(0, slash);
  return out.c_str();
}

int32_t CPz4Project::GetProjectName(std::wstring& out) {
  // Just the last extension goes, so "/s/Book.v2.cftz" is named "Book.v2".
  out = zx::FromPath(zx::ToPath(m_projectPath).stem());
  return 1;
}

const wchar_t* CPz4Project::GetTemplatePath(std::wstring& out) {
  out.clear();
  if (CPEPropertyWrapper* wrapper = GetPropertyWrapper()) {
    wchar_t buffer[1024] = {};
    wrapper->GetPropertyString(L"TemplatePath", buffer, L"", 1024);
    out = buffer;
  }
  return out.c_str();
}

// Three sources are tried in order: the stored template path if it is itself an engine file, then
// the file of the project now held, and last the folder manager's lookup. Without a stored
// template path the answer is empty.
const wchar_t* CPz4Project::GetTemplateProjectFile(std::wstring& out, PzPrjFileFilter filter) {
  std::wstring templatePath;
  GetTemplatePath(templatePath);
  out.clear();
  if (templatePath.empty()) return out.c_str();
  if (IsEngineFileName(templatePath)) {
    out = templatePath;
  } else if (std::wstring own = EngineFilePath(m_project); !own.empty()) {
    out = own;
  } else {
    out = pz4prj::ResolveTemplatePrj(templatePath.c_str(), filter);
  }
  return out.c_str();
}

int32_t CPz4Project::ChangeProjectName(const wchar_t* name, int32_t check) {
  if (name == nullptr) return 0;
  // The clash test looks in the saved-projects folder for a ".cftz" of that name, whatever folder
  // or extension m_projectPath has.
  if (check != 0 && FileExists(zx::FromPath(zx::ToPath(CPzPath::GetSavedPrjPath()) / zx::ToPath(std::wstring(name) + L".cftz"))))
    return 0;
  return CPzPath::ChangePathFileName(m_projectPath, name);
}

int32_t CPz4Project::SetAuxFlag(int32_t value) {
  m_auxFlag = value;
  return m_auxFlag;
}

// ---- Create ----

int32_t CPz4Project::NewFromTemplate(const wchar_t* templatePath, PzPrjFileFilter filter) {
  return CreateFromTemplate(templatePath, filter, std::wstring());
}

HRESULT CPz4Project::NewFromTemplateEx(const wchar_t* templatePath, intptr_t, PzPrjFileFilter filter) {
  if (templatePath == nullptr) return E_FAIL;
  return CreateFromTemplate(templatePath, filter, std::wstring());
}

// The value is COM's E_NOTIMPL.
HRESULT CPz4Project::Reserved12() { return static_cast<HRESULT>(0x80004001u); }

namespace {

// "untitled", or the name of the host's current module.
std::wstring DefaultProjectName() {
  if (IPz4Module* module = CurrentModule()) {
    const wchar_t* moduleName = module->GetModuleName();
    if (moduleName != nullptr && *moduleName != L'\0') return moduleName;
  }
  return L"untitled";
}

// The host's own name for a new project: its naming object's texts 1, 2, 3
// and 5; empty when the host has no naming object.
std::wstring HostProjectName(IPz4FrameWork* frameWork) {
  IPz4PrjHead* host = frameWork->GetHostObject(kHostObjectNaming);
  void* queried = nullptr;
  if (host == nullptr || host->QueryInterface(IID_IPz4PrjNaming, &queried) != S_OK || queried == nullptr) return {};
  auto* naming = static_cast<IPz4PrjNaming*>(queried);
  std::wstring name;
  for (const wchar_t* text : {naming->GetNameText1(), naming->GetNameText2(), naming->GetNameText3(),
                              naming->GetNameText5()})
    if (text != nullptr) name += text;
  // The query's reference, given back through the object's own head.
  host->Release();
  return name;
}

// A key of a key file, through the host's key-file reader; empty without one.
std::wstring ReadHostKeyFile(const std::wstring& file, const wchar_t* key) {
  // A missing framework, reader or key file gives an empty string, as does a key that is absent,
  // through the empty default.
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  IPz4KeyFileReader* reader = frameWork != nullptr ? frameWork->GetKeyFileReader() : nullptr;
  IPz4KeyFile* keys = reader != nullptr ? reader->OpenKeyFile(file.c_str()) : nullptr;
  if (keys == nullptr) return {};
  wchar_t buffer[260] = {};
  keys->ReadKey(key, L"", buffer, 260);
  keys->Release();
  return buffer;
}

}  // namespace

// Later sources override earlier ones: the module name or "untitled", then the graduate edition's
// text, then the host's naming object. The last one also sets fixed, which tells
// CreateFromTemplate to use the name as it stands instead of making it unique.
std::wstring CPz4Project::NewProjectName(bool* fixed) {
  *fixed = false;
  std::wstring name = DefaultProjectName();
  if (IPz4FrameWork* frameWork = GetPz4FrameWork()) {
    if (frameWork->IsGraduateEdition(frameWork->GetEditionKey()) != 0) {
      wchar_t buffer[260] = {};
      frameWork->LoadHostText("IDS_GRADUATE_PRJNAME", buffer, 260, 0);
      name = buffer;
    }
    if (std::wstring host = HostProjectName(frameWork); !host.empty()) {
      *fixed = true;
      name = std::move(host);
    }
  }
  return name;
}

// Finds the template file, closes the current project, chooses names and paths, opens the template
// and then stamps its properties. A failure up to the file check leaves the current project open;
// a failed open after that leaves nothing open. A content ID brings in a catalogue row whose name,
// Guid, type and dates take precedence over the generated ones.
int32_t CPz4Project::CreateFromTemplate(const wchar_t* templatePath, PzPrjFileFilter filter, std::wstring contentId) {
  PZDBG::CDbg3 timer(L"CPz4Project::CreateFromTemplate()");
  if (!pz4prj::HasFolderManager() || templatePath == nullptr) return 0;
  tagProjectRow row;
  if (!contentId.empty()) {
    row.Guid = contentId;
    row.ProjectType = kContentType;
    pz4prj::QueryCatalogRow(row);
  }

  const std::wstring path = templatePath;
  std::wstring templateFile;
  if (IsEngineFileName(path)) {
    templateFile = path;
  } else if (std::wstring own = EngineFilePath(m_project); !own.empty()) {
    templateFile = own;
  } else {
    templateFile = pz4prj::ResolveTemplatePrj(templatePath, filter);
  }
  // Must come before Close: the lookup above may need the file of the project still held, and a
  // missing template should not cost the user that project.
  if (!FileExists(templateFile)) return 0;
  Close();

  bool fixed = false;
  std::wstring name = NewProjectName(&fixed);
  if (!fixed) pz4prj::MakeUniquePrjName(name);
  // The catalogue's name, without its extension (and without any folder: it
  // names the files made below).
  if (const std::wstring stored = zx::FromPath(zx::ToPath(row.Name).stem()); !stored.empty() && stored != L"." && stored != L"..")
    name = stored;
  m_workFile = pz4prj::MakePrjWorkFile(name.c_str());
  m_projectPath = zx::FromPath(zx::ToPath(CPzPath::GetSavedPrjPath()) / zx::ToPath(name + L".cftz"));

  {
    PZDBG::CDbg3 openTimer(L"CPz4Project::CreateFromTemplate: OpenPeprj");
    PubVorPE::IProject* project = OpenPeprj(templateFile.c_str());
    if (project != nullptr) Adopt(project);
  }
  // Close emptied m_project above, so null here means the engine could not open the template;
  // closing again clears the two paths just set.
  if (m_project == nullptr) {
    Close();
    return 0;
  }
  // Page indexes start at 0, and -1 stands for a project without pages.
  m_activePage = m_project->GetPageCount() > 0 ? 0 : -1;
  {
    PZDBG::CDbg3 preTimer(L"CPz4Project::CreateFromTemplate: PreProcessTemplatePrj");
    pz4prj::PreProcessTemplate(m_project);
  }
  CPEPropertyWrapper* wrapper = GetPropertyWrapper();
  wrapper->SetPropertyString(L"TemplatePath", templatePath);
  // A project from the catalogue keeps its Guid; others get a new one.
  wrapper->SetPropertyString(L"Guid", row.Guid.empty() ? NewGuid().c_str() : row.Guid.c_str());
  if (!row.UpdateExpireDate.empty()) wrapper->SetPropertyString(L"UpdateExpireDate", row.UpdateExpireDate.c_str());
  if (!row.OrderExpireDatre.empty()) wrapper->SetPropertyString(L"OrderExpireDate", row.OrderExpireDatre.c_str());
  // The key file is the row's local file, so without a content ID, or with the file gone from
  // disk, the host's reader is not asked.
  const bool keyFile = !row.LocalPaht.empty() && FileExists(row.LocalPaht);
  if (row.ProjectType < 1) {
    wrapper->SetPropertyInt(L"Type", kDefaultType);
  } else {
    wrapper->SetPropertyInt(L"Type", row.ProjectType);
    if (keyFile) wrapper->SetPropertyString(L"CoopBookType", ReadHostKeyFile(row.LocalPaht, L"CoopBookType").c_str());
  }
  wrapper->SetPropertyInt(L"pz4FileVersion", 1);
  if (keyFile) wrapper->SetPropertyString(L"SignNum", ReadHostKeyFile(row.LocalPaht, L"SignNum").c_str());
  wchar_t sign[64] = {};
  // Read back because a number may already be there, from the key file above or carried by the
  // template; one is generated just when this is empty.
  wrapper->GetPropertyString(L"SignNum", sign, L"", 64);
  if (sign[0] == L'\0') {
    const zx::SystemTime local = zx::LocalTime();
    std::mt19937 random(static_cast<uint32_t>(std::time(nullptr)));
    // Date and time down to the minute plus four random digits: 5 March 2024, 14:07, with 42 drawn
    // gives "2024030514070042".
    swprintf(sign, 64, L"%d%02d%02d%02d%02d%04d", local.year, local.month, local.day, local.hour, local.minute,
             static_cast<int>(random() % 10000));
    wrapper->SetPropertyString(L"SignNum", sign);
  }
  m_project->SetActivePage(0);
  m_fromTemplate = 1;
  return 1;
}

// ---- Open ----

int32_t CPz4Project::VersionKind() {
  if (m_projectPath.empty()) return 2;
  if (HasExtension(m_projectPath, L".zcft", true)) return 1;
  CPEPropertyWrapper* wrapper = GetPropertyWrapper();
  if (wrapper != nullptr && wrapper->GetPropertyInt(L"isoldversion", 0) != 0) return 1;
  return 2;
}

void CPz4Project::AfterOpen() {
  CPEPropertyWrapper* wrapper = GetPropertyWrapper();
  if (wrapper == nullptr) return;
  m_activePage = wrapper->GetPropertyInt(L"activepage", 0);
  // The stored index may no longer fit: 7 in a project of five pages becomes 0.
  if (m_activePage < 0 || m_activePage >= GetPageCount()) m_activePage = 0;
  if (wrapper->GetPropertyInt(L"Type", -1) < 0) wrapper->SetPropertyInt(L"Type", kDefaultType);
  // Runs after the project has been adopted, since the papers are applied to the pages of the open
  // project.
  pz4prj::ApplyPagePapers(this);
}

// Closes the current project before unpacking, so a failed unpack leaves nothing open. The two
// paths are set on success alone.
bool CPz4Project::UnpackToOpen(const wchar_t* path, std::wstring& templatePath) {
  Close();
  const std::wstring workFile = pz4prj::UnpackPackedPrj(path, templatePath);
  if (workFile.empty()) return false;
  m_projectPath = path;
  m_workFile = workFile;
  return true;
}

int32_t CPz4Project::OpenWorkFile() {
  PubVorPE::IProject* project = OpenPeprj(m_workFile.c_str());
  if (project == nullptr) {
    // Also clears the paths UnpackToOpen set, and deletes the unpacked folder if it lies in the
    // manager's work root.
    Close();
    return 0;
  }
  Adopt(project);
  AfterOpen();
  return 1;
}

int32_t CPz4Project::OpenProject(const wchar_t* path) {
  PZDBG::CDbg3 timer(L"CPz4Project::OpenProject()");
  if (path == nullptr) return 0;
  // The extension test is case-sensitive; a ".zcft" goes the other way because it needs a new name
  // and new properties after opening.
  if (HasExtension(path, L".zcft", true)) return OpenPackedProject(path);
  std::wstring templatePath;
  if (!UnpackToOpen(path, templatePath)) return 0;
  return OpenWorkFile();
}

int32_t CPz4Project::OpenPackedProject(const wchar_t* path) {
  PZDBG::CDbg3 timer(L"CPz4Project::OpenProject()");
  if (path == nullptr) return 0;
  std::wstring templatePath;
  if (!UnpackToOpen(path, templatePath)) return 0;
  // Judged on the original path, before m_projectPath is replaced below.
  const bool legacy = HasExtension(m_projectPath, L".zcft", true);
  if (legacy) {
    std::wstring name = DefaultProjectName();
    pz4prj::MakeUniquePrjName(name);
    // The project gets a fresh name in the saved-projects folder but keeps its extension, so
    // VersionKind still answers 1 and the next SaveProject switches it to ".cftz".
    m_projectPath = zx::FromPath(zx::ToPath(CPzPath::GetSavedPrjPath()) / zx::ToPath(name + zx::FromPath(zx::ToPath(path).extension())));
  }
  if (OpenWorkFile() == 0) return 0;
  CPEPropertyWrapper* wrapper = GetPropertyWrapper();
  // A project converted earlier carries isoldversion instead of the old extension, and is given a
  // new Guid on each opening too.
  if (legacy || wrapper->GetPropertyInt(L"isoldversion", 0) != 0) {
    wrapper->SetPropertyString(L"Guid", NewGuid().c_str());
    wrapper->SetPropertyInt(L"SmartLayout", 0);
  }
  if (!templatePath.empty()) wrapper->SetPropertyString(L"TemplatePath", templatePath.c_str());
  return 1;
}

// Opens a working file directly, with no unpacking; the caller supplies both paths. Unlike
// AfterOpen, this does not restore the stored active page.
int32_t CPz4Project::OpenPeProject(const wchar_t* projectPath, const wchar_t* workFile) {
  PZDBG::CDbg3 timer(L"CPz4Project::OpenPeProject()");
  if (projectPath == nullptr || workFile == nullptr) return 0;
  // A project still held is closed first, so that neither it nor its
  // working folder is left behind.
  if (m_project != nullptr) Close();
  m_projectPath = projectPath;
  m_workFile = workFile;
  PubVorPE::IProject* project = OpenPeprj(workFile);
  if (project == nullptr) return 0;
  Adopt(project);
  CPEPropertyWrapper* wrapper = GetPropertyWrapper();
  if (wrapper->GetPropertyInt(L"Type", -1) < 0) wrapper->SetPropertyInt(L"Type", kDefaultType);
  pz4prj::ApplyPagePapers(this);
  return 1;
}

// ---- Save ----

void CPz4Project::StoreInfoProperties() {
  // Runs on each save. ModuleID and ModuleName are filled in just when missing, so a project keeps
  // the module that first saved it, while the version properties are refreshed. Without a current
  // module, the active page is the one thing stored.
  CPEPropertyWrapper* wrapper = GetPropertyWrapper();
  if (wrapper == nullptr) return;
  wrapper->SetPropertyInt(L"activepage", m_activePage);
  IPz4Module* module = CurrentModule();
  if (module == nullptr) return;
  if (wrapper->GetPropertyInt(L"ModuleID", 0) < 1) wrapper->SetPropertyInt(L"ModuleID", module->GetModuleId());
  wchar_t text[260] = {};
  wrapper->GetPropertyString(L"ModuleName", text, L"", 260);
  if (text[0] == L'\0') {
    const wchar_t* name = module->GetModuleName();
    wrapper->SetPropertyString(L"ModuleName", name != nullptr ? name : L"");
  }
  std::wstring exe;
  CPzPath::GetExeFileName(exe);
  wchar_t version[260] = {};
  filetool::GetFileVersion(exe.c_str(), version, 260);
  wrapper->SetPropertyString(L"version", version);
  wchar_t engineVersion[260] = {};
  const std::wstring engine = LoadedEnginePath();
  if (!engine.empty()) filetool::GetFileVersion(engine.c_str(), engineVersion, 260);
  wrapper->SetPropertyString(L"PEDLLVERSION", engineVersion);
  // Stored once: a page range from 1 to 21 records 20, and later saves leave that value alone.
  if (wrapper->GetPropertyInt(L"zirarorireInnerPages", -1) < 0) {
    int32_t first = 0, last = 0;
    GetPageRange(first, last);
    wrapper->SetPropertyInt(L"zirarorireInnerPages", last - first);
  }
  wrapper->SetPropertyString(L"PAGESPRINTINONESIDE",
                             std::to_wstring(module->GetModuleInt(L"PagesPrintInOneSide", 1)).c_str());
}

namespace {

// The page-ratio range an object may be shown at.
void UpdateRatioRange(IPzPrjObjBase* object, double ratio) {
  // Also turns away NaN and the 0 that SavePeProject passes for a paper of zero height.
  if (!(ratio > 1e-6)) return;
  const double minRatio = object->GetPropDouble(L"minppratio", -888);
  const double maxRatio = object->GetPropDouble(L"maxppratio", -888);
  // The default of -888 marks a missing bound, so an object seen for the first time gets the ratio
  // as both bounds. After that the range can just widen: 0.7 to 1.0 with a ratio of 1.4 becomes
  // 0.7 to 1.4.
  if (!(minRatio > 0 && ratio >= minRatio)) object->SetPropDouble(L"minppratio", ratio);
  if (!(maxRatio > 0) || ratio > maxRatio) object->SetPropDouble(L"maxppratio", ratio);
}

}  // namespace

// Writes the engine project to m_workFile, without packing it. The object ranges, info properties
// and page papers are stored first because they are kept in the project and must be there when the
// engine saves. Without a working file they are still updated, but the result is 0.
int32_t CPz4Project::SavePeProject(wchar_t* buffer) {
  if (m_project == nullptr) return 0;
  for (int32_t i = 0; i < m_project->GetPageCount(); ++i) {
    Ref<PubVorPE::IPage> page(m_project->GetPage(i));
    if (!page) continue;
    PubVorPE::tagPaperInfo paper;
    page->GetPaperInfo(&paper);
    const double ratio = paper.height != 0 ? static_cast<double>(paper.width) / paper.height : 0;
    PH::ObjList objects;
    PH::EnumSubObjsEx(page.get(), objects, 273);
    for (PubVorPE::IObject* object : objects) {
      IPzPrjObjBase* wrapped = CreatePz4PrjObjNoLogic(object);
      if (wrapped == nullptr) continue;
      // Objects marked tplObj keep the ratio range they came with.
      if (wrapped->GetPropInt(L"tplObj", 0) == 0) UpdateRatioRange(wrapped, ratio);
      wrapped->Release();
    }
  }
  StoreInfoProperties();
  pz4prj::StorePagePapers(this);
  if (m_workFile.empty()) return 0;
  CPzPath::CreateDirTreeForFile(m_workFile.c_str());
  // The wrapper has to save its properties before the engine writes the file, or this save would
  // miss them.
  if (m_wrapper) m_wrapper->Save();
  OpacLumoFSRef* file = Lumo0FSRCreateWithPath(m_workFile.c_str());
  if (file == nullptr) return 0;
  const int32_t saved = m_project->Save(file);
  Lumo0FSRRelease(file);
  if (saved == 0) return 0;
  if (buffer != nullptr) {
    // The caller's buffer must hold 260 characters; a longer path is cut to 259 plus the
    // terminator.
    const size_t n = std::min<size_t>(m_workFile.size(), 259);
    std::copy(m_workFile.begin(), m_workFile.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = L'\0';
  }
  return 1;
}

// Removes the corner objects from the pages, then either writes just the small preview or saves
// the working file and does the extra steps the flags ask for. The corners are gone from the open
// project itself afterwards, even when just a preview was wanted.
int32_t CPz4Project::SaveProject(const wchar_t* path, IPzDib* picture, uint32_t flags) {
  PZDBG::CDbg3 timer(L"CPz4Project::SaveProject()");
  if (m_project == nullptr || !pz4prj::HasFolderManager()) return 0;
  static const char* const kCorners[] = {"top2corner", "topcorner", "bottom2corner", "bottomcorner"};
  for (int32_t i = 0; i < m_project->GetPageCount(); ++i) {
    Ref<PubVorPE::IPage> page(m_project->GetPage(i));
    if (!page) continue;
    for (const char* id : kCorners) {
      PubVorPE::IObject* corner = PH::FindObjByID(page.get(), id);
      if (corner == nullptr) continue;
      if (Ref<PubVorPE::ILayer> layer{corner->GetLayer()}) layer->Clear();
      // A nested corner has to be removed from its parent; the page is the holder just for one
      // without a parent.
      if (Ref<PubVorPE::IObject> parent{corner->GetParent()}) {
        parent->RemoveChild(corner);
      } else {
        page->RemoveChild(corner);
      }
    }
  }

  // Compared for equality, so this flag works alone and not combined with others; path then names
  // the folder that receives the preview.
  if (flags == kSavePrjSmallPreview) {
    if (path == nullptr) return 0;
    return pz4prj::WriteSmallPreview(*this, path, picture);
  }

  std::wstring target = path != nullptr ? std::wstring(path) : m_projectPath;
  // The target moves to ".cftz", so the old extension will no longer identify the project; the
  // property takes over that role. It is set before SavePeProject so that it goes into the working
  // file.
  if (VersionKind() == 1) {
    target = zx::FromPath(zx::ToPath(target).replace_extension(".cftz"));
    GetPropertyWrapper()->SetPropertyInt(L"isoldversion", 1);
  }
  if (SavePeProject(nullptr) == 0) return 0;
  // Comes after the save and before the packing, so the packed project includes the new picture. A
  // preview that cannot be written does not fail the save.
  if ((flags & kSavePrjPreview) != 0) {
    std::wstring folder;
    GetProjectFolder(folder);
    // Inside the working folder, which the packing below (or a later one)
    // copies: written whole, no need to reach the disk first.
    pz4prj::WritePreview(*this, zx::FromPath(zx::ToPath(folder) / "preview.jpg"), picture, 0, 640, 1, false);
  }
  if ((flags & kSavePrjPack) != 0) {
    // The folder manager writes the packed file beside the target and
    // renames it into place. A failed pack is a failed save.
    if (target.empty() || pz4prj::PackPrjFolder(m_workFile.c_str(), target.c_str()) == 0) return 0;
    // Changed just after a successful pack. Without the pack flag the project keeps its old path,
    // and that is what the catalogue step registers.
    m_projectPath = target;
  }
  if ((flags & kSavePrjCatalog) != 0) pz4prj::UpdateCatalogRow(m_projectPath);
  return 1;
}

// ---- Creators ----

IPz4Prj* CreatePz4BasePrj() { return new (std::nothrow) CPz4Project(); }

// The host module's own project class takes precedence, and the library's class is the fallback.
IPz4Prj* CreatePz4Prj() {
  if (IPz4Prj* hosted = pz4prj::HostModuleProject()) return hosted;
  return CreatePz4BasePrj();
}

IPz4Prj* CreatePz4Prj(PubVorPE::IProject* project) {
  IPz4Prj* created = CreatePz4Prj();
  // A CPz4Project adds its own reference here, so the caller still has to release the one it
  // holds.
  if (created != nullptr) created->AttachPeProject(project);
  return created;
}

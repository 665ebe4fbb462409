/*
 * Turns a project file into an upload package on behalf of a reference-counted object.
 * Export4UploadPrint sets the log and checks its pointers; Export then tests the path, opens the
 * project, checks its module, prepares it and hands it to a builder, returning 0 or the code of
 * the step that failed. The object's share of the library context keeps the content browser
 * available meanwhile.
 */
#include "core/PZUploadPacker.h"

#include <filesystem>
#include <new>
#include <string>

#include "build/PackageBuilder.h"
#include "build/PrepareProject.h"
#include "core/PZLibContext.h"
#include "core/PackLog.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "prj/PackProject.h"

namespace bundlo {
namespace {

constexpr size_t kPathBuffer = 260;

bool HasPackableExtension(const std::wstring& path) {
  const size_t slash = path.rfind(L'/');
  const size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return false;
  const std::wstring_view ext = std::wstring_view(path).substr(dot);
  return zx::EqualsNoCase(ext, L".cftz") || zx::EqualsNoCase(ext, L".prj");
}

}  // namespace

CPZUploadPacker::CPZUploadPacker() {
  m_holdsContext = CPZLibContext::Instance().Init(ProgramModuleHandle()) != 0;
}

CPZUploadPacker::~CPZUploadPacker() { ReleaseContext(); }

void CPZUploadPacker::ReleaseContext() {
  // The exchange lets just one caller see true, so a DeletingDestructor call without the free,
  // followed by the real destruction, gives back one share and not two.
  if (m_holdsContext.exchange(false)) CPZLibContext::Instance().UnInit();
}

HRESULT CPZUploadPacker::QueryInterface(const IID& iid, void** object) {
  if (!object || !(iid == IID_IUnknown)) return E_NOINTERFACE;
  *object = static_cast<IUnknown*>(this);
  AddRef();
  return S_OK;
}

uint32_t CPZUploadPacker::AddRef() { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }

uint32_t CPZUploadPacker::Release() {
  // The count is kept in a local because the object may be gone by the time it is returned.
  const int32_t left = m_refs.fetch_sub(1) - 1;
  if (left == 0) DeletingDestructor(1);
  return static_cast<uint32_t>(left);
}

void CPZUploadPacker::DeletingDestructor(int32_t flags) {
  if (flags & 1) {
    delete this;
  } else {
    // Without the free only the destructor's work is done, once.
    ReleaseContext();
  }
}

int32_t CPZUploadPacker::Export4UploadPrint(const wchar_t* project, PZPackProgressProc progress, void* user,
                                            wchar_t packed[260], const wchar_t* log) {
  // Comes first so that the errors below reach this call's log. The setting is process-wide, so a
  // null log also silences other packers.
  SetLogPath(log);
  if (!project || !packed) {
    LogFormat(L"------------Error: lpszNeedPackFile ==NULL or lpPackedFile==NULL.");
    return 100;
  }
  return Export(project, progress, user, packed);
}

int32_t CPZUploadPacker::Export(const wchar_t* project, PZPackProgressProc progress, void* user, wchar_t* packed) {
  LogFormat(L"------------Start Package------------%ls--", project);
  const std::wstring projectPath = project;
  std::error_code ec;
  if (!std::filesystem::exists(zx::ToPath(projectPath), ec)) {
    LogFormat(L"--Error: lpszNeedPackFile is not exist.");
    return 101;
  }
  // A package path cut to the buffer would name another file.
  if (PackagePathFor(projectPath).size() >= kPathBuffer) {
    // At most 259 characters fit beside the terminator. A .cftz path of 260 becomes a .jpg path of
    // 259 and passes; a .prj path of 260 stays at 260 and ends here.
    LogFormat(L"--Error: lpPackedFile cannot hold the package path.");
    return 101;
  }
  if (!HasPackableExtension(projectPath)) {
    LogFormat(L"--Error: lpszNeedPackFile is not cftz or prj file.");
    return 102;
  }
  std::unique_ptr<IPackProject> prj = OpenPackProject(project);
  if (!prj) {
    LogFormat(L"--Error: open project file(lpszNeedPackFile) failed.");
    return 103;
  }
  // The fallback of -1 is no packable module and ends at 104, while an id of 0 is looked up in the
  // project's legacy data.
  int32_t moduleId = prj->GetPropertyInt(L"ModuleID", -1);
  if (moduleId == 0) moduleId = PrepareOlderProject(*prj);
  if (!IsPackableModule(moduleId)) return 104;
  if (!prj->HasEngineProject()) {
    LogFormat(L"--Error: GetPePrj failed.");
    return 105;
  }
  int32_t code = 0;
  try {
    PrepareProject(*prj, moduleId, CPZLibContext::Instance().GetContentBrowser());
    CPZPackageBuilder builder(progress, user);
    // A failure that set no code becomes 999, since 0 would read as success.
    if (!builder.BuildUploadPackage(prj.get(), project, packed, code) && code == 0) code = 999;
  } catch (...) {
    code = 999;
  }
  if (progress) progress(100, user);
  if (code != 0)
    LogFormat(L"------------Return Failed: %u--%ls--", static_cast<unsigned>(code), project);
  else
    LogFormat(L"------------Return Succeed: %ls----%ls--", project, packed);
  return code;
}

}  // namespace bundlo

extern "C" {

void fnPZUploadPackInit(const void* /*instance*/) {}

// The caller owns the first reference and gives it up with Release; null when memory runs out.
IPZUploadPacker* fnPZUploadPackCreator() { return new (std::nothrow) bundlo::CPZUploadPacker; }

}  // extern "C"

/*
 * Builds and takes down one process-wide set of libraries under a single mutex, counted by shares.
 * The first Init sets up the utility and imaging layers, then the project model, the database and
 * the content browser; further calls for the same module only add a share. UnInit runs Teardown
 * when the count reaches 0. A project model or browser library that does not load leaves its
 * pointer null, and Init still returns 1.
 */
#include "core/PZLibContext.h"

#include <sys/auxv.h>

#include <filesystem>

#include "contentdb/Pz4DB.h"
#include "platform/Folders.h"
#include "platform/lumo/Lumo.h"
#include "project/Pz4PrjLib.h"
#include "util/Pz4Dll.h"
#include "util/Pz4ImgFunc.h"
#include "util/Pz4Lock.h"
#include "util/PzPath.h"

namespace bundlo {
namespace {

using PFN_Pz4PrjInit = HRESULT (*)(IPz4FrameWork*, IPz4PrjLib**);

}  // namespace

// An absent entry reads as 0 and so gives null, which Init refuses without taking a share.
const void* ProgramModuleHandle() {
  // The program headers are mapped inside the program's own image.
  return reinterpret_cast<const void*>(::getauxval(AT_PHDR));
}

CPZLibContext& CPZLibContext::Instance() {
  static CPZLibContext context;
  return context;
}

CPZLibContext::~CPZLibContext() {
  // At process end (or when this library is unloaded) the context only
  // forgets its module: nothing is unloaded or released then.
  m_prjModule.Detach();
  m_cbModule.Detach();
  m_module = nullptr;
}

int CPZLibContext::Init(const void* module) {
  std::lock_guard lock(m_mutex);
  if (!module) return 0;
  if (m_module == module) {
    ++m_shares;
    return 1;
  }
  if (m_module) Teardown();
  m_module = module;
  m_shares = 1;

  // The program sits one folder below the application root ("Ordaxis/Ordova").
  const std::filesystem::path program = zx::ModulePath(module);
  // For /opt/app/Ordaxis/Ordova the two steps up give /opt/app.
  const std::wstring root = zx::FromPath(program.parent_path().parent_path());
  Pz4DllInit(module, nullptr);
  Pz4DllSetExeRootPath(root.c_str());
  CPeOperateCri::Init();
  CPz4ImgFunc::Init();
  CPzPath::Add2EnvPathVar(root);
  Lumo0TranPathRegister(L"app", root.c_str());

  LoadProjectModel();
  DbInit();
  LoadContentBrowser();
  return 1;
}

void CPZLibContext::LoadProjectModel() {
  if (m_prjLib) return;
  if (!m_prjModule.loaded()) m_prjModule = zx::Module(L"Pz4Prj.dll");
  if (!m_prjModule.loaded()) return;
  if (auto init = m_prjModule.function<PFN_Pz4PrjInit>("fnPz4PrjInit")) init(nullptr, &m_prjLib);
}

void CPZLibContext::LoadContentBrowser() {
  if (!m_cbModule.loaded()) m_cbModule = zx::Module(L"Pz4CB.dll");
  if (!m_cbModule.loaded() || m_cbInst) return;
  m_cbEntry = m_cbModule.function<PFN_CreateCBInst>("fnCreateCBInst");
  if (!m_cbEntry) return;
  m_cbEntry(&m_cbInst);
  if (m_cbInst) m_cbInst->Start(nullptr);
}

void CPZLibContext::UnInit() {
  std::lock_guard lock(m_mutex);
  if (!m_module || m_shares <= 0) return;
  if (--m_shares > 0) return;
  Teardown();
}

// Called with the lock held, so it must not lock again: the mutex is not recursive. Each object is
// released before its library's handle is dropped, because its code lives in that library.
void CPZLibContext::Teardown() {
  if (m_cbInst) m_cbInst->Release();
  m_cbInst = nullptr;
  m_cbEntry = nullptr;
  m_cbModule = zx::Module();
  DbUnInit();
  if (m_prjLib) m_prjLib->Release();
  m_prjLib = nullptr;
  m_prjModule = zx::Module();
  CPz4ImgFunc::UnInit();
  CPeOperateCri::UnInit();
  Pz4DllUnInit();
  m_module = nullptr;
  m_shares = 0;
}

bool CPZLibContext::IsInitialised() const {
  std::lock_guard lock(m_mutex);
  return m_module != nullptr;
}

int32_t CPZLibContext::Shares() const {
  std::lock_guard lock(m_mutex);
  return m_shares;
}

// The lock covers only the reading of the pointer, so a caller must keep its share for as long as
// it uses the object.
IPz4PrjLib* CPZLibContext::GetPrjLib() const {
  std::lock_guard lock(m_mutex);
  return m_prjLib;
}

IPz4ContentBrowser* CPZLibContext::GetContentBrowser() const {
  std::lock_guard lock(m_mutex);
  return m_cbInst;
}

}  // namespace bundlo

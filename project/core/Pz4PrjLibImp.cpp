#include "core/Pz4PrjLibImp.h"

#include <dlfcn.h>
#include <link.h>

#include <new>

#include "catalog/Pz4PrjCatalogImp.h"
#include "contentdb/formats/PrjFileInfo.h"
#include "factory/Pz4PrjFactoryImp.h"
#include "platform/Module.h"
#include "project/PZControlMgr.h"
#include "project/PeModuleHold.h"
#include "project/Pz4ZPrjMgr.h"
#include "util/Pz4LumoFSRef.h"
#include "util/PzDbg.h"
#include "util/PzPath.h"

namespace {

// The current root: set by a root's constructor, cleared by its destructor.
std::atomic<CPz4PrjLibImp*> g_root{nullptr};

// The folder manager: one per process, built when the library is loaded.
CPZ4ZPrjMgr g_zprjMgr;

constexpr wchar_t kEngineName[] = L"VortalPE.dll";

using CreateProjectFn = int (*)(const GUID*, PubVorPE::IPeEngine**);

}  // namespace

// ---- The engine library and its holders ----

void CPeModule::ReleaseHold() {
  if (--m_holds == 0) delete this;
}

CPeModule::~CPeModule() {
  // The engine's code must still be mapped when its root goes.
  if (PubVorPE::IPeEngine* root = engine.exchange(nullptr)) root->Release();
  if (module == nullptr) return;
  // The host may still use and release projects, pages and objects it was
  // handed: they run the engine's code. A load of our own goes after the
  // last of them; one of the host's loader that we could not replace stays.
  if (EngineInUse()) {
    if (loader == nullptr) zx::FreeModuleWhenUnused(module, canUnload);
  } else if (loader != nullptr) {
    loader->FreeLib(module);
  } else {
    zx::FreeModuleHandle(module);
  }
}

void CPeModule::RootGoes() {
  if (loader == nullptr || module == nullptr) return;
  if (m_holds.load() == 1) {
    // The root is the last holder: its engine root goes now, and what is
    // left out is the host's.
    if (PubVorPE::IPeEngine* root = engine.exchange(nullptr)) root->Release();
    if (!EngineInUse()) return;
  }
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return;
  void* own = dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD);
  // Without a load of our own the loader frees it with the last holder, or
  // it stays while engine objects are out.
  if (own == nullptr) return;
  loader->FreeLib(module);
  module = own;
  loader = nullptr;
}

CPeModuleHold::CPeModuleHold() {
  CPz4PrjLibImp* root = g_root.load();
  m_module = root != nullptr ? root->PeModule() : nullptr;
  if (m_module != nullptr) m_module->AddHold();
}

CPeModuleHold::~CPeModuleHold() {
  if (m_module != nullptr) m_module->ReleaseHold();
}

// ---- The root ----

CPz4PrjLibImp::CPz4PrjLibImp(IPz4FrameWork* frameWork, CPeModule* pe) : m_frameWork(frameWork), m_pe(pe) {
  g_root.store(this);
}

CPz4PrjLibImp::~CPz4PrjLibImp() {
  m_thread.Join();
  // The catalogue's writer opens projects in the engine.
  JoinPz4PrjCatalogWriter();
  {
    CLockCri lock(m_lock.GetCri());
    if (m_zprjMgrReady) g_zprjMgr.End();
    // The factory's prototypes go before the engine that made them.
    if (m_factoryReady != 0) EndPz4PrjFactory();
    m_pe->RootGoes();
  }
  CPz4PrjLibImp* self = this;
  g_root.compare_exchange_strong(self, nullptr);
  // Frees the engine now unless a project, page, object or undo record
  // still holds it; then the last of those does.
  m_pe->ReleaseHold();
}

IPz4LibLoader* CPz4PrjLibImp::Loader() const {
  return m_frameWork != nullptr ? m_frameWork->GetLibLoader() : nullptr;
}

void CPz4PrjLibImp::GetPeLoad() {
  CLockCri lock(m_lock.GetCri());
  CPeModule& pe = *m_pe;
  if (pe.engine.load() == nullptr) {
    if (pe.module == nullptr) {
      PZDBG::CDbg3 timer(L"CPz4PrjLibImp::GetPeLoad()");
      if (IPz4LibLoader* loader = Loader()) {
        pe.module = loader->LoadLib(kEngineName);
        if (pe.module != nullptr) pe.loader = loader;
      } else {
        // Beside the program first, then the loader's own rules; the
        // current folder is never searched.
        pe.module = zx::Module(kEngineName).Detach();
      }
      if (pe.module != nullptr) {
        pe.canUnload = reinterpret_cast<zx::CanUnloadNowFn>(dlsym(pe.module, "DllCanUnloadNow"));
        auto create = reinterpret_cast<CreateProjectFn>(dlsym(pe.module, "VorPE_CreateProject"));
        if (create != nullptr) {
          PZDBG::CDbg3 createTimer(L"CPz4PrjLibImp::GetPeLoad()::VorPE_CreateProject");
          PubVorPE::IPeEngine* engine = nullptr;
          create(&PubVorPE::CLSID_VortalPE, &engine);
          pe.engine.store(engine);
        }
      }
      if (PubVorPE::IPeEngine* engine = pe.engine.load()) {
        CPz4LumoFSRef plugIns(CPzPath::GetPlugInPath().c_str());
        engine->SetPlugInFolder(plugIns.GetLumoFSRef());
      }
    }
  }
  // The plug-ins themselves load on the manager's first operation.
  GetPZControlMgr();
}

// The folder manager, the factory and the catalogue are wired in here by
// their own code; until then these positions answer null. Their first-use
// flags are set under the library lock so that any threads set them up once.
CPZ4ZPrjMgr* CPz4PrjLibImp::GetPz4ZPrjMgr() {
  CLockCri lock(m_lock.GetCri());
  if (!m_zprjMgrReady) {
    g_zprjMgr.Init(nullptr);
    m_zprjMgrReady = 1;
  }
  return &g_zprjMgr;
}

IPz4PrjFactory* CPz4PrjLibImp::GetPz4PrjFactory() {
  CLockCri lock(m_lock.GetCri());
  bool made = false;
  IPz4PrjFactory* factory = GetOrMakePz4PrjFactory(&made);
  if (made) m_factoryReady = 1;
  return factory;
}

IPz4PrjFileInfo* CPz4PrjLibImp::CreatePz4PrjFileInfo(const wchar_t* path) {
  return new (std::nothrow) CPz4PrjFileInfoImp(path);
}

IPz4PrjCatalog* CPz4PrjLibImp::GetPz4PrjCatalog() { return GetPz4PrjCatalogImp(); }

extern "C" HRESULT fnPz4PrjInit(IPz4FrameWork* frameWork, IPz4PrjLib** out) {
  if (out == nullptr) return E_FAIL;
  auto* pe = new (std::nothrow) CPeModule;
  auto* root = pe != nullptr ? new (std::nothrow) CPz4PrjLibImp(frameWork, pe) : nullptr;
  if (root == nullptr && pe != nullptr) pe->ReleaseHold();
  *out = root;
  if (root != nullptr) {
    root->m_thread.Start();
    const uint32_t id = root->m_thread.Id();
    PZDBG::MyOutPutPrintA("THREAD ID=%d(0x%0x) (CPz4PrjLibImp)\n", static_cast<int>(id), id);
  }
  return S_OK;
}

CPz4PrjLibImp* GetPz4PrjLib() { return g_root.load(); }

IPz4FrameWork* GetPz4FrameWork() {
  CPz4PrjLibImp* root = g_root.load();
  return root != nullptr ? root->FrameWork() : nullptr;
}

PubVorPE::IPeEngine* GetPeEngine() {
  CPz4PrjLibImp* root = g_root.load();
  if (root == nullptr) return nullptr;
  root->GetPeLoad();
  return root->EngineRoot();
}

CPZ4ZPrjMgr* GetZPrjMgr() {
  CPz4PrjLibImp* root = g_root.load();
  return root != nullptr ? root->GetPz4ZPrjMgr() : nullptr;
}

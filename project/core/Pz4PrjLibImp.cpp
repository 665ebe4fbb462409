#include "core/Pz4PrjLibImp.h"

#include <dlfcn.h>

#include <new>

#include "contentdb/formats/PrjFileInfo.h"
#include "factory/Pz4PrjFactoryImp.h"
#include "platform/Module.h"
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

CPz4PrjLibImp::CPz4PrjLibImp(IPz4FrameWork* frameWork) : m_frameWork(frameWork) {
  g_root.store(this);
}

CPz4PrjLibImp::~CPz4PrjLibImp() {
  m_thread.Join();
  {
    CLockCri lock(m_lock.GetCri());
    if (m_zprjMgrReady) g_zprjMgr.End();
    // The factory's prototypes go before the engine that made them.
    if (m_factoryReady != 0) EndPz4PrjFactory();
    // The engine's code must still be mapped when its root goes.
    if (PubVorPE::IPeEngine* engine = m_engine.exchange(nullptr)) engine->Release();
    if (m_module != nullptr) {
      IPz4LibLoader* loader = Loader();
      if (m_moduleFromLoader && loader != nullptr)
        loader->FreeLib(m_module);
      else
        zx::FreeModuleHandle(m_module);
      m_module = nullptr;
    }
  }
  CPz4PrjLibImp* self = this;
  g_root.compare_exchange_strong(self, nullptr);
}

IPz4LibLoader* CPz4PrjLibImp::Loader() const {
  return m_frameWork != nullptr ? m_frameWork->GetLibLoader() : nullptr;
}

void CPz4PrjLibImp::GetPeLoad() {
  CLockCri lock(m_lock.GetCri());
  if (m_engine.load() == nullptr) {
    if (m_module == nullptr) {
      PZDBG::CDbg3 timer(L"CPz4PrjLibImp::GetPeLoad()");
      if (IPz4LibLoader* loader = Loader()) {
        m_module = loader->LoadLib(kEngineName);
        m_moduleFromLoader = true;
      } else {
        // Beside the program first, then the loader's own rules; the
        // current folder is never searched.
        m_module = zx::Module(kEngineName).Detach();
        m_moduleFromLoader = false;
      }
      if (m_module != nullptr) {
        auto create = reinterpret_cast<CreateProjectFn>(dlsym(m_module, "VorPE_CreateProject"));
        if (create != nullptr) {
          PZDBG::CDbg3 createTimer(L"CPz4PrjLibImp::GetPeLoad()::VorPE_CreateProject");
          PubVorPE::IPeEngine* engine = nullptr;
          create(&PubVorPE::CLSID_VortalPE, &engine);
          m_engine.store(engine);
        }
      }
      if (PubVorPE::IPeEngine* engine = m_engine.load()) {
        CPz4LumoFSRef plugIns(CPzPath::GetPlugInPath().c_str());
        engine->SetPlugInFolder(plugIns.GetLumoFSRef());
      }
    }
  }
  // The control plug-in manager is made here once its getter is wired in.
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

IPz4PrjCatalog* CPz4PrjLibImp::GetPz4PrjCatalog() { return nullptr; }

extern "C" HRESULT fnPz4PrjInit(IPz4FrameWork* frameWork, IPz4PrjLib** out) {
  if (out == nullptr) return E_FAIL;
  auto* root = new (std::nothrow) CPz4PrjLibImp(frameWork);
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

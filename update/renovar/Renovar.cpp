// The plug-in's one export and its factory.
#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "ModuleHold.h"
#include "httpclient/Webmule.h"
#include "UpdateObjects.h"
#include "renovar_export.h"
#include "update/NovatorInterfaces.h"

namespace renovar {
namespace {

// The plug-in is known by this file name only: a copy under another name
// does not answer.
constexpr char kModuleFile[] = "libRenovar.so";

class CRenovarFactory final : public IPluginFactory {
 public:
  uint32_t AddRef() override;
  uint32_t Release() override;
  int32_t QueryInterface(const GUID* iid, void** out) override {
    if (!out) return BASE_E_POINTER;
    if (!iid || (*iid != IID_IPluginFactory && *iid != IID_IBaseUnknown)) return BASE_E_NOINTERFACE;
    AddRef();
    *out = static_cast<IPluginFactory*>(this);
    return 0;
  }
  int32_t GetName(wchar_t* buf, unsigned* len) override { return CopyOutString(L"Renovar", buf, len); }
  int32_t CreateInstance(const GUID* id, void** out) override {
    if (!out || !id) return 1;
    if (*id == IID_IUpdateChecker) {
      IUpdateChecker* checker = GetChecker();
      if (!checker) return 1;
      *out = checker;
      return 0;
    }
    if (*id == CLSID_UpdateEngine) {
      CUpdateEngine* engine = GetEngine();
      if (!engine) return 1;
      *out = engine;
      return 0;
    }
    return 1;
  }

  void SetCallbacks(PluginAddRefProc onFirstUse, PluginReleaseProc onLastRelease) {
    std::lock_guard lock(m_lock);
    m_onFirstUse = onFirstUse;
    m_onLastRelease = onLastRelease;
  }

 private:
  std::mutex m_lock;
  uint32_t m_count = 0;
  PluginReleaseProc m_onLastRelease = nullptr;
  PluginAddRefProc m_onFirstUse = nullptr;
};

CRenovarFactory* g_factory = nullptr;
std::mutex g_factoryPointerLock;
void* g_module = nullptr;

uint32_t CRenovarFactory::AddRef() {
  PluginAddRefProc onFirstUse = nullptr;
  uint32_t count;
  {
    std::lock_guard lock(m_lock);
    count = ++m_count;
    if (count == 1) onFirstUse = m_onFirstUse;
  }
  if (onFirstUse) onFirstUse(L"Renovar");
  return count;
}

uint32_t CRenovarFactory::Release() {
  PluginReleaseProc onLastRelease;
  uint32_t count;
  {
    std::lock_guard lock(m_lock);
    onLastRelease = m_onLastRelease;
    count = --m_count;
  }
  if (count == 0) {
    {
      std::lock_guard lock(g_factoryPointerLock);
      if (g_factory == this) g_factory = nullptr;
    }
    delete this;
    if (onLastRelease) onLastRelease(g_module);
  }
  return count;
}

// The loader's handle of the library that holds this code, when its file
// carries the plug-in's name.
void* FindOwnModule() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&FindOwnModule), &info) || !info.dli_fname) return nullptr;
  const char* slash = std::strrchr(info.dli_fname, '/');
  const char* name = slash ? slash + 1 : info.dli_fname;
  if (std::strcmp(name, kModuleFile) != 0) return nullptr;
  // RTLD_NOLOAD only looks the handle up; the count it adds is given back at once.
  void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle;
}

// The HTTP library keeps process-long state (its download manager, the
// connection cache, parsed CA sets). Loaded for this plug-in only, it would go
// with the plug-in and take that state with it while the next check loads a
// fresh copy, so it stays once the plug-in has loaded it.
void PinHttpLibrary() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&HttpDUManagerInit), &info) || !info.dli_fname) return;
  if (void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(handle);
}

}  // namespace

void HoldModule() {
  CRenovarFactory* factory;
  {
    std::lock_guard lock(g_factoryPointerLock);
    factory = g_factory;
  }
  if (factory) factory->AddRef();
}

void ReleaseModule() {
  CRenovarFactory* factory;
  {
    std::lock_guard lock(g_factoryPointerLock);
    factory = g_factory;
  }
  if (factory) factory->Release();
}

}  // namespace renovar

extern "C" RENOVAR_EXPORT int GetClassFactory(IPluginFactory** out, PluginAddRefProc onFirstUse,
                                              PluginReleaseProc onLastRelease) {
  using namespace renovar;
  if (!out || !onLastRelease) return -1;
  void* module = FindOwnModule();
  if (!module) return -2;
  g_module = module;
  PinHttpLibrary();
  CRenovarFactory* factory;
  {
    std::lock_guard lock(g_factoryPointerLock);
    if (!g_factory) g_factory = new (std::nothrow) CRenovarFactory;
    factory = g_factory;
  }
  if (!factory) return -3;
  factory->SetCallbacks(onFirstUse, onLastRelease);
  *out = factory;
  factory->AddRef();
  return 0;
}

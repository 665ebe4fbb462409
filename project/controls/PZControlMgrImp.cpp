/*
 * Loads the control plug-ins from the Controls folder and passes requests on to them through the
 * one entry function each library exports. Loading happens on the first request, not on
 * construction. Wrappers made for engine objects can be kept in a list that owns a reference to
 * each, so that the same object gets the same wrapper again. One manager serves the whole process:
 * it is built on demand and given up by DestroyPZControlMgr, at the latest when this library
 * unloads.
 */
#include "controls/PZControlMgrImp.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/Pz4PrjLibImp.h"
#include "platform/Folders.h"
#include "platform/Module.h"
#include "util/PzPath.h"

namespace fs = std::filesystem;

namespace {

std::mutex g_createLock;
std::atomic<CPZControlMgrImp*> g_manager{nullptr};

// Handed to each plug-in at load. Values 1 and 2 are answered with 0 and others with -100001, but
// without a manager the answer is 0 for any value.
intptr_t ControlCallback(int32_t value) {
  if (g_manager.load() == nullptr) return 0;
  return value == 1 || value == 2 ? 0 : -100001;
}

// Holds the manager's one reference until the library unloads.
struct ManagerHolder {
  ~ManagerHolder() { DestroyPZControlMgr(); }
} g_holder;

// Whether the file, with every link resolved, still lies in the folder: a
// link that leads out of the plug-in folder is not loaded.
bool InsideFolder(const fs::path& file, const fs::path& folder) {
  std::error_code ec;
  const fs::path real = fs::canonical(file, ec);
  if (ec) return false;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return false;
  // Compared part by part, not as text: for the folder /app/Controls, /app/Controls/libA.so
  // passes, while /app/ControlsOld/libA.so fails at the second name although its text begins the
  // same.
  auto r = real.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++r)
    if (r == real.end() || *r != *b) return false;
  // The file needs at least one part more than the folder, so the folder itself does not pass.
  return r != real.end();
}

}  // namespace

CPZControlMgrImp::CPZControlMgrImp() = default;

CPZControlMgrImp::~CPZControlMgrImp() { UnloadPlugIns(); }

void CPZControlMgrImp::LoadPlugIns() {
  if (m_loaded != 0) return;
  // Set before the work, so a plug-in that calls the manager while it is being started does not
  // begin the loading again.
  m_loaded = 1;
  std::wstring folder = L"Controls";
  CPzPath::BuildExePath(folder);
  CPzVecFindFiles files;
  CPzPath::FindFiles(folder, files, L"lib*.so", nullptr, 1, nullptr, nullptr, 0);
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  for (const std::wstring& path : static_cast<const std::vector<std::wstring>&>(files)) {
    if (!InsideFolder(zx::ToPath(path), zx::ToPath(folder))) continue;
    PlugIn plugIn;
    plugIn.path = path;
    if (frameWork != nullptr) {
      IPz4LibLoader* loader = frameWork->GetLibLoader();
      // With a framework, its loader is the only way in; there is no fallback to dlopen.
      if (loader == nullptr) continue;
      plugIn.module = loader->LoadLib(path.c_str());
      plugIn.fromLoader = true;
    } else {
      plugIn.module = dlopen(zx::ToPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (plugIn.module == nullptr) continue;
    plugIn.entry = reinterpret_cast<PZCTRL_InterFn>(dlsym(plugIn.module, "PZCTRL_Inter"));
    if (plugIn.entry == nullptr) {
      // Given back the way it was loaded.
      IPz4LibLoader* loader = plugIn.fromLoader && frameWork != nullptr ? frameWork->GetLibLoader() : nullptr;
      if (loader != nullptr)
        loader->FreeLib(plugIn.module);
      else
        zx::FreeModuleHandle(plugIn.module);
      continue;
    }
    // The start command comes first and brings the framework, which may be null, and this manager.
    // The plug-in joins the list only afterwards, so requests made during its start do not reach
    // it.
    plugIn.entry(kPZCtrlStart, reinterpret_cast<intptr_t>(frameWork), reinterpret_cast<intptr_t>(this));
    plugIn.entry(kPZCtrlCallback, reinterpret_cast<intptr_t>(&ControlCallback), 0);
    plugIn.loaded = 1;
    m_plugIns.push_back(std::move(plugIn));
    m_count = static_cast<int32_t>(m_plugIns.size());
  }
}

void CPZControlMgrImp::UnloadPlugIns() {
  std::vector<IPzPrjObjBase*> kept;
  // The wrappers go while the libraries that made them are still loaded. Swapping the list out
  // first means that a ForgetObj call during a release finds nothing, and so neither releases
  // twice nor disturbs the loop.
  kept.swap(m_kept);
  for (IPzPrjObjBase* wrapper : kept) wrapper->Release();
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  IPz4LibLoader* loader = frameWork != nullptr ? frameWork->GetLibLoader() : nullptr;
  for (PlugIn& plugIn : m_plugIns) {
    if (plugIn.loaded == 0) continue;
    // The plug-in must hear the stop command before its library is freed, as the entry function
    // lies in it.
    plugIn.entry(kPZCtrlStop, 0, 0);
    if (loader != nullptr)
      loader->FreeLib(plugIn.module);
    else
      zx::FreeModuleHandle(plugIn.module);
  }
  m_plugIns.clear();
  m_count = 0;
  // Lets a later request load the plug-ins afresh.
  m_loaded = 0;
}

intptr_t CPZControlMgrImp::CallObjOp(PubVorPE::IObject* object, intptr_t a, intptr_t b) {
  LoadPlugIns();
  if (object == nullptr) return 0;
  IPzPrjObjBase* wrapper = CreateCtrlObj(object, 0, kCtrlObjKeep);
  if (wrapper == nullptr) return 0;
  const intptr_t result = static_cast<IPzPrjCtrlObj*>(wrapper)->CtrlObjOp(a, b);
  // Gives back the caller's reference; a wrapper in the kept list lives on through the list's own.
  wrapper->Release();
  return result;
}

intptr_t CPZControlMgrImp::CallObjOp2(IPzPrjObjBase* wrapper, intptr_t a, intptr_t b) {
  LoadPlugIns();
  if (wrapper == nullptr) return 0;
  // The cast is unchecked: the wrapper must really be an IPzPrjCtrlObj.
  return static_cast<IPzPrjCtrlObj*>(wrapper)->CtrlObjOp2(a, b);
}

void CPZControlMgrImp::BroadcastNotify() {
  LoadPlugIns();
  for (const PlugIn& plugIn : m_plugIns)
    if (plugIn.loaded != 0) plugIn.entry(kPZCtrlNotify, 0, 0);
}

int32_t CPZControlMgrImp::ClaimObj(PubVorPE::IObject* object, GUID* clsid) {
  LoadPlugIns();
  GUID found{};
  for (const PlugIn& plugIn : m_plugIns) {
    if (plugIn.loaded == 0) continue;
    // The first plug-in to claim the object, in load order, ends the search. The caller's clsid is
    // written only then and may be null.
    if (plugIn.entry(kPZCtrlClaim, reinterpret_cast<intptr_t>(object), reinterpret_cast<intptr_t>(&found)) != 0) {
      if (clsid != nullptr) *clsid = found;
      return 1;
    }
  }
  return 0;
}

IPzPrjObjBase* CPZControlMgrImp::CreateCtrlObj(PubVorPE::IObject* object, int32_t value, int32_t flags) {
  LoadPlugIns();
  for (IPzPrjObjBase* wrapper : m_kept) {
    if (wrapper->GetBasePeObj() == object) {
      wrapper->AddRef();
      return wrapper;
    }
  }
  // Flags of 0 ask for a lookup only: a kept wrapper or null, but no new one.
  if (flags == 0) return nullptr;
  for (const PlugIn& plugIn : m_plugIns) {
    if (plugIn.loaded == 0) continue;
    PZCtrlCreateArgs args{flags, value};
    auto* wrapper = reinterpret_cast<IPzPrjObjBase*>(
        plugIn.entry(kPZCtrlCreate, reinterpret_cast<intptr_t>(object), reinterpret_cast<intptr_t>(&args)));
    // The list keeps a reference of its own, so that the caller's release
    // cannot leave it a dangling pointer.
    if (wrapper != nullptr && (flags & kCtrlObjNotKept) == 0) {
      wrapper->AddRef();
      m_kept.push_back(wrapper);
    }
    return wrapper;
  }
  return nullptr;
}

void CPZControlMgrImp::ForgetObj(IPzPrjObjBase* wrapper) {
  if (m_loaded == 0) return;
  for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
    if (*it == wrapper) {
      // Erased before the release, so a nested call for the same wrapper no longer finds it.
      m_kept.erase(it);
      wrapper->Release();
      return;
    }
  }
}

IPZControlMgr* GetPZControlMgr() {
  if (CPZControlMgrImp* manager = g_manager.load()) return manager;
  std::lock_guard<std::mutex> lock(g_createLock);
  // Tested again under the lock, since another thread may have built the manager meanwhile. The
  // returned pointer carries no reference for the caller.
  if (g_manager.load() == nullptr) g_manager.store(new CPZControlMgrImp());
  return g_manager.load();
}

void DestroyPZControlMgr() {
  CPZControlMgrImp* manager = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_createLock);
    // The exchange hands the manager to one caller only; a second call gets null and does nothing.
    manager = g_manager.exchange(nullptr);
  }
  // Outside the lock: the plug-ins hear command 2 from here.
  if (manager != nullptr) manager->Release();
}

bool IsClaimedByControl(PubVorPE::IObject* object) {
  GUID clsid{};
  // A null object is answered first, without building the manager or loading plug-ins.
  return object != nullptr && GetPZControlMgr()->ClaimObj(object, &clsid) != 0;
}

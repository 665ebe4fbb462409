// The control plug-in manager behind GetPZControlMgr.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "catalog/PlainUnknown.h"
#include "project/PZControlMgr.h"

// Made once per process (GetPZControlMgr, and at the end of every engine
// load); loads the plug-ins on its first operation. Lives until the library
// unloads (DestroyPZControlMgr), which sends every plug-in command 2 and
// frees it. Called on the host's user-interface thread; only its creation is
// locked.
class CPZControlMgrImp final : public CPlainUnknown<IPZControlMgr> {
 public:
  CPZControlMgrImp();
  ~CPZControlMgrImp() override;

  intptr_t CallObjOp(PubVorPE::IObject* object, intptr_t a, intptr_t b) override;
  intptr_t CallObjOp2(IPzPrjObjBase* wrapper, intptr_t a, intptr_t b) override;
  void BroadcastNotify() override;
  int32_t ClaimObj(PubVorPE::IObject* object, GUID* clsid) override;
  IPzPrjObjBase* CreateCtrlObj(PubVorPE::IObject* object, int32_t value, int32_t flags) override;
  void ForgetObj(IPzPrjObjBase* wrapper) override;

 private:
  struct PlugIn {
    int32_t cbSize = sizeof(PlugIn);
    void* module = nullptr;
    PZCTRL_InterFn entry = nullptr;
    int32_t loaded = 0;
    std::wstring path;
    bool fromLoader = false;
  };

  void LoadPlugIns();
  void UnloadPlugIns();

  // Wrappers made by plug-ins and kept: each entry holds one reference.
  std::vector<IPzPrjObjBase*> m_kept;
  std::vector<PlugIn> m_plugIns;
  int32_t m_count = 0;
  int32_t m_loaded = 0;
};

// Ends the process-wide manager (library unload; tests).
void DestroyPZControlMgr();
// Whether a plug-in claims the engine object, for listings that do not
// descend into plug-in objects.
bool IsClaimedByControl(PubVorPE::IObject* object);

// Control plug-ins: libraries ("lib*.so") under the application's "Controls"
// folder that claim engine objects of their own and make the wrappers for
// them. Each exports PZCTRL_Inter; the manager loads them on its first
// operation and unloads them when the library goes.
#pragma once

#include <cstdint>

#include "platform/Unknown.h"
#include "platform/vortalpe/PubVorPE.h"
#include "project/PzPrjObj.h"
#include "pz4prj_export.h"

// The class id a plug-in reports for objects that become its wrappers.
// {D341C553-A024-4FCC-9122-AEAE54D45019}
inline constexpr GUID CLSID_PZControlObj = {0xD341C553, 0xA024, 0x4FCC, {0x91, 0x22, 0xAE, 0xAE, 0x54, 0xD4, 0x50, 0x19}};

// The plug-in's one export and the commands the library sends it.
typedef intptr_t (*PZCTRL_InterFn)(int32_t command, intptr_t a, intptr_t b);
enum PZCtrlCommand : int32_t {
  kPZCtrlStart = 1,     // a: the host framework (or null), b: the manager
  kPZCtrlStop = 2,      // before the library is freed
  kPZCtrlCreate = 5,    // a: engine object, b: PZCtrlCreateArgs*; an IPzPrjObjBase* or null
  kPZCtrlClaim = 7,     // a: engine object, b: GUID* to fill; non-zero when claimed
  kPZCtrlCallback = 8,  // a: the library's PZCtrlCallbackFn
  kPZCtrlNotify = 11,   // from BroadcastNotify
};
struct PZCtrlCreateArgs {
  int32_t flags;
  int32_t value;
};
// The library's callback: 0 for 1 and 2, -100001 for other values (0 for
// any value while no manager exists).
typedef intptr_t (*PZCtrlCallbackFn)(int32_t value);

// Flags of CreateCtrlObj.
enum : int32_t {
  kCtrlObjKeep = 0x1,      // any non-zero flags let a plug-in make one
  kCtrlObjNotKept = 0x10,  // the result is not added to the kept list
};

// What a plug-in's wrappers add to the object interface: 57 and 61 are the
// manager's pass-through operations, the others are the plug-in's own.
class IPzPrjCtrlObj : public IPzPrjObjBase {
 public:
  virtual intptr_t CtrlSlot54() = 0;
  virtual intptr_t CtrlSlot55() = 0;
  virtual intptr_t CtrlSlot56() = 0;
  virtual intptr_t CtrlObjOp(intptr_t a, intptr_t b) = 0;   // 57
  virtual intptr_t CtrlSlot58() = 0;
  virtual intptr_t CtrlSlot59() = 0;
  virtual intptr_t CtrlSlot60() = 0;
  virtual intptr_t CtrlObjOp2(intptr_t a, intptr_t b) = 0;  // 61

 protected:
  ~IPzPrjCtrlObj() = default;
};

// The process-wide manager (GetPZControlMgr). Positions 3 to 7 load the
// plug-ins first when that has not happened yet. Called on the host's
// user-interface thread.
class IPZControlMgr : public IUnknown {
 public:
  // -1 without a manager; 0 for a null object or when no kept wrapper can be
  // made; else the wrapper's position 57 with (a, b).
  virtual intptr_t CallObjOp(PubVorPE::IObject* object, intptr_t a, intptr_t b) = 0;  // 3
  // 0 without a wrapper; else its position 61 with (a, b).
  virtual intptr_t CallObjOp2(IPzPrjObjBase* wrapper, intptr_t a, intptr_t b) = 0;    // 4
  virtual void BroadcastNotify() = 0;                                                 // 5
  // 1 and the class id when a plug-in claims the object (first claim wins).
  virtual int32_t ClaimObj(PubVorPE::IObject* object, GUID* clsid) = 0;              // 6
  // A kept wrapper of the object (one reference added), else with non-zero
  // flags the first plug-in's new wrapper, kept unless kCtrlObjNotKept.
  virtual IPzPrjObjBase* CreateCtrlObj(PubVorPE::IObject* object, int32_t value, int32_t flags) = 0;  // 7
  // Drops the wrapper from the kept list (no release).
  virtual void ForgetObj(IPzPrjObjBase* wrapper) = 0;                                 // 8

 protected:
  ~IPZControlMgr() = default;
};

// The manager, made on the first call; no reference added.
extern "C" PZ4PRJ_EXPORT IPZControlMgr* GetPZControlMgr();

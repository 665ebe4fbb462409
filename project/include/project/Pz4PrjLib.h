// The project model's library root: the one entry fnPz4PrjInit, the root
// interface IPz4PrjLib with the process-wide services, and the host
// framework positions the library calls.
#pragma once

#include <cstdint>

#include "project/Pz4FrameWork.h"
#include "project/Pz4PrjHead.h"
#include "pz4prj_export.h"

class IPz4PrjFileInfo;
class IPz4PrjFactory;
class IPz4PrjCatalog;
class CPZ4ZPrjMgr;

// The library root. The folder manager, factory and catalogue are
// process-wide; none of their getters adds a reference.
class IPz4PrjLib : public IPz4PrjHead {
 public:
  virtual CPZ4ZPrjMgr* GetPz4ZPrjMgr() = 0;                              // 4
  virtual IPz4PrjFactory* GetPz4PrjFactory() = 0;                        // 5
  virtual IPz4PrjFileInfo* CreatePz4PrjFileInfo(const wchar_t* path) = 0;  // 6: one reference for the caller
  virtual IPz4PrjCatalog* GetPz4PrjCatalog() = 0;                        // 7

 protected:
  ~IPz4PrjLib() = default;
};

// Builds a root over the framework (which may be null; no reference is
// taken) and starts loading the engine on the root's thread. E_FAIL for a
// null `out`; else 0 with the root, or null when no memory could be had.
// The caller ends the library's use with the root's Release.
extern "C" PZ4PRJ_EXPORT HRESULT fnPz4PrjInit(IPz4FrameWork* frameWork, IPz4PrjLib** out);

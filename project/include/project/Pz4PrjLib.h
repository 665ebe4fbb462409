// The project model's library root: the one entry fnPz4PrjInit, the root
// interface IPz4PrjLib with the process-wide services, and the host
// framework positions the library calls.
#pragma once

#include <cstdint>

#include "project/Pz4PrjHead.h"
#include "pz4prj_export.h"

typedef void* HMODULE;

class IPz4PrjFileInfo;
class IPz4PrjFactory;
class IPz4PrjCatalog;
class CPZ4ZPrjMgr;

// The host's library loader (outside): position 4 loads a library by file
// name and gives its module handle (null on failure), position 5 frees one.
class IPz4LibLoader {
 public:
  virtual intptr_t LoaderSlot0() = 0;
  virtual intptr_t LoaderSlot1() = 0;
  virtual intptr_t LoaderSlot2() = 0;
  virtual intptr_t LoaderSlot3() = 0;
  virtual HMODULE LoadLib(const wchar_t* fileName) = 0;  // 4
  virtual int32_t FreeLib(HMODULE module) = 0;           // 5

 protected:
  ~IPz4LibLoader() = default;
};

// The host framework (outside; may be absent everywhere). Only the positions
// this library calls are named; the others are the host's.
class IPz4FrameWork {
 public:
#define PZ4FW_SLOT(n) virtual intptr_t FrameWorkSlot##n() = 0;
  PZ4FW_SLOT(0) PZ4FW_SLOT(1) PZ4FW_SLOT(2) PZ4FW_SLOT(3) PZ4FW_SLOT(4) PZ4FW_SLOT(5) PZ4FW_SLOT(6)
  PZ4FW_SLOT(7) PZ4FW_SLOT(8) PZ4FW_SLOT(9) PZ4FW_SLOT(10) PZ4FW_SLOT(11) PZ4FW_SLOT(12) PZ4FW_SLOT(13)
  PZ4FW_SLOT(14) PZ4FW_SLOT(15) PZ4FW_SLOT(16) PZ4FW_SLOT(17) PZ4FW_SLOT(18) PZ4FW_SLOT(19)
#undef PZ4FW_SLOT
  virtual IPz4LibLoader* GetLibLoader() = 0;  // 20: borrowed, or null

 protected:
  ~IPz4FrameWork() = default;
};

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

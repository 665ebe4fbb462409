// The library root behind IPz4PrjLib and the process-wide accessors that the
// rest of the library reaches the framework and the engine through.
#pragma once

#include <atomic>

#include "platform/Module.h"
#include "platform/vortalpe/PubVorPE.h"
#include "project/Pz4PrjLib.h"
#include "util/MySimpleThread.h"
#include "util/Pz4Lock.h"

// The engine library a root loaded and the engine root it gave, shared by
// the root and every CPeModuleHold built under it. The last of them releases
// the engine root and then frees the library.
class CPeModule {
 public:
  CPeModule() = default;
  CPeModule(const CPeModule&) = delete;
  CPeModule& operator=(const CPeModule&) = delete;

  void AddHold() { ++m_holds; }
  void ReleaseHold();
  // The root goes while holders remain, or while the host still has objects
  // of the engine: a library its host's loader gave is handed back to that
  // loader now, while the host is surely there, and kept by a load of our
  // own until the last holder and the last engine object go.
  void RootGoes();

  // Written under the root's library lock.
  HMODULE module = nullptr;
  IPz4LibLoader* loader = nullptr;  // the loader that gave `module`, if any
  std::atomic<PubVorPE::IPeEngine*> engine{nullptr};
  // The engine's DllCanUnloadNow; without it the library goes with its
  // last holder.
  zx::CanUnloadNowFn canUnload = nullptr;

 private:
  ~CPeModule();
  // Whether objects of the engine are still out.
  bool EngineInUse() const { return module != nullptr && canUnload != nullptr && canUnload() != 0; }
  std::atomic<int32_t> m_holds{1};
};

// Owned by its reference count. Built by fnPz4PrjInit, which starts the
// library thread; the thread binds the engine once under the library lock,
// and every GetPeEngine caller waits on that lock for it. The last Release
// joins the thread and ends the services; the engine root goes with the last
// project, page, object or undo record built under the root (CPeModuleHold),
// or at once when none is left, and the engine library after it once no
// engine object handed out (OpenPeprj's projects, their pages and objects)
// is left either (zx::FreeModuleWhenUnused).
class CPz4PrjLibImp final : public CPz4PrjUnknown<IPz4PrjLib> {
 public:
  // Takes over `pe`'s one hold.
  CPz4PrjLibImp(IPz4FrameWork* frameWork, CPeModule* pe);

  CPZ4ZPrjMgr* GetPz4ZPrjMgr() override;
  IPz4PrjFactory* GetPz4PrjFactory() override;
  IPz4PrjFileInfo* CreatePz4PrjFileInfo(const wchar_t* path) override;
  IPz4PrjCatalog* GetPz4PrjCatalog() override;

  // Binds the engine when not yet done; a module once held is never loaded
  // again, even when it gave no root.
  void GetPeLoad();
  PubVorPE::IPeEngine* EngineRoot() const { return m_pe->engine.load(); }
  IPz4FrameWork* FrameWork() const { return m_frameWork; }
  // Shared with the holders; lives at least as long as the root.
  CPeModule* PeModule() const { return m_pe; }

 private:
  ~CPz4PrjLibImp() override;

  class LibThread final : public CMySimpleThread {
   public:
    explicit LibThread(CPz4PrjLibImp& lib) : m_lib(lib) {}
    ~LibThread() = default;
    void Start() { BeginThread(THREAD_PRIORITY_NORMAL); }
    void Join() { EndThread(); }
    uint32_t Id() const { return m_dwThreadID.load(); }

   private:
    void Run() override { m_lib.GetPeLoad(); }
    CPz4PrjLibImp& m_lib;
  };

  IPz4LibLoader* Loader() const;

  LibThread m_thread{*this};
  IPz4FrameWork* m_frameWork;
  int m_zprjMgrReady = 0;
  int m_factoryReady = 0;
  CPeModule* m_pe;
  CMyCri m_lock;

  friend HRESULT fnPz4PrjInit(IPz4FrameWork*, IPz4PrjLib**);
};

// ---- Process-wide accessors (null without a root) ----
CPz4PrjLibImp* GetPz4PrjLib();
IPz4FrameWork* GetPz4FrameWork();
// Waits for the engine load and gives the engine root (borrowed), or null
// when it could not be had.
PubVorPE::IPeEngine* GetPeEngine();
CPZ4ZPrjMgr* GetZPrjMgr();

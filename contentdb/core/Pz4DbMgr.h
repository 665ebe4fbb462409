// The database manager: one per process. It loads the engine module from
// the application folder, opens pz4.db, brings the schema up to date in one
// transaction, owns the seventeen table objects and keeps the cached tools.
//
// Locks: the opening lock (held for a whole opening or closing) before the
// database lock (CDbLock, re-entrant: every table's engine work and every
// transaction). A thread that holds the database lock never waits for an
// opening: the rule is checked (LockRuleHolds), so such a call is refused
// or, in debug builds, stops the process. The tool cache lock is held alone.
//
// The database is handed out (GetDatabase, the getters) only once it is open
// and its tables are built; a failed opening is never seen by another thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "core/DbTables.h"
#include "platform/Module.h"
#include "platform/sql/GXMediaService.h"
#include "util/MySimpleThread.h"
#include "util/Pz4Lock.h"

class IPz4FrameWork;

class CPz4DbMgr final : public CMySimpleThread {
 public:
  static CPz4DbMgr& Instance();

  // Starts the manager thread (when none runs) that opens the database. 1.
  int Init();
  // Opens when not open; 1 when the database is open, 0 when not.
  int OpenDatabase();
  // The open database, opening it first when needed; null without engine or file.
  IGXDatabase* GetDatabase();
  static CMyCri* GetDbLock();

  // The open database's tables, opening it first when needed; null when it
  // cannot be opened.
  CDbTables* Tables();
  CTabTag* GetTabTag() { return Table(&CDbTables::tag); }
  CTabObjTagFilter* GetTabProjectFilter() { return Table(&CDbTables::projectFilter); }
  CTabObjTagFilter* GetTabTemplFilter() { return Table(&CDbTables::templFilter); }
  CTabObjTagFilter* GetTabContentFilter() { return Table(&CDbTables::contentFilter); }
  CTabMaterial* GetTabMaterial() { return Table(&CDbTables::material); }
  CTabMaterialBundle* GetTabMaterialBundle() { return Table(&CDbTables::materialBundle); }
  CTabProject* GetTabProject() { return Table(&CDbTables::project); }
  CTabTemplate* GetTabTemplate() { return Table(&CDbTables::templ); }
  CTabContentRelation* GetTabTemplContentRelation() { return Table(&CDbTables::templContentRelation); }
  CTabTemplImageRelation* GetTabTemplImageRelation() { return Table(&CDbTables::templImageRelation); }
  CTabProdTemplRelation* GetTabProdTemplRelation() { return Table(&CDbTables::prodTemplRelation); }
  CTabSubProdTemplRelation* GetTabSubProdTemplRelation() { return Table(&CDbTables::subProdTemplRelation); }
  CTabTheme* GetTabTheme() { return Table(&CDbTables::theme); }
  CTabObjTagFilter* GetTabThemeFilter() { return Table(&CDbTables::themeFilter); }
  CTabContentRelation* GetTabThemeContentRelation() { return Table(&CDbTables::themeContentRelation); }
  CTabPrjContentsRelation* GetTabPrjContentsRelation() { return Table(&CDbTables::prjContentsRelation); }
  CTabFaceCache* GetTabFaceCache() { return Table(&CDbTables::faceCache); }

  int CheckDBVersion(int versionType, int versionValue, int createFlag);
  HRESULT QueryDBInterface(const GUID* iid, void** out);
  // Back to the initial state: waits for the manager thread, drops the
  // tables, closes the file, unloads the engine, releases the cached tools.
  void UnInit();

  static void SetFrameWork(IPz4FrameWork* frameWork) { s_frameWork = frameWork; }
  static IPz4FrameWork* FrameWork() { return s_frameWork; }

 protected:
  void Run() override;

 private:
  CPz4DbMgr() = default;
  ~CPz4DbMgr();

  template <typename T>
  T* Table(T CDbTables::*member) {
    CDbTables* tables = Tables();
    return tables ? &(tables->*member) : nullptr;
  }

  // Closes what an opening made; opening lock held, nothing published.
  void Close();
  // Releases the cached tools; no lock of the manager held.
  void ReleaseTools();
  // The tables over a database just opened, built with the missing indexes
  // in one transaction; null when it did not commit.
  static std::unique_ptr<CDbTables> BuildSchema(IGXDatabase* db);

  struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const;
  };

  // Published (release) once the file is open and the tables are built;
  // cleared before anything of it goes.
  std::atomic<IGXDatabase*> m_pDb{nullptr};
  std::atomic<CDbTables*> m_pTables{nullptr};
  // Under the opening lock: what the published pointer stands for.
  std::unique_ptr<zx::Module> m_hEngine;
  IGXDatabase* m_opened = nullptr;
  std::unique_ptr<CDbTables> m_tables;

  std::mutex m_cacheMutex;
  std::map<GUID, IUnknown*, GuidLess> m_toolCache;
  std::mutex m_threadMutex;

  static std::atomic<IPz4FrameWork*> s_frameWork;
};

// The engine module's file name in the application folder.
inline constexpr wchar_t kEngineModule[] = L"GXMediaService.dll";

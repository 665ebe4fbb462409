// The database manager: one per process. It loads the engine module from
// the application folder, opens pz4.db, brings the schema up to date in one
// transaction, owns the seventeen table objects and keeps the cached tools.
//
// Locks: the initialisation lock is held for a whole opening; the database
// lock (re-entrant) serialises every table's engine work. Order: the
// initialisation lock before the database lock.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Module.h"
#include "platform/sql/GXMediaService.h"
#include "util/MySimpleThread.h"
#include "util/Pz4Lock.h"

class CTabTag;
class CTabObjTagFilter;
class CTabMaterial;
class CTabMaterialBundle;
class CTabProject;
class CTabTemplate;
class CTabContentRelation;
class CTabTemplImageRelation;
class CTabProdTemplRelation;
class CTabSubProdTemplRelation;
class CTabTheme;
class CTabPrjContentsRelation;
class CTabFaceCache;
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

  CTabTag* GetTabTag();
  CTabObjTagFilter* GetTabProjectFilter();
  CTabObjTagFilter* GetTabTemplFilter();
  CTabObjTagFilter* GetTabContentFilter();
  CTabMaterial* GetTabMaterial();
  CTabMaterialBundle* GetTabMaterialBundle();
  CTabProject* GetTabProject();
  CTabTemplate* GetTabTemplate();
  CTabContentRelation* GetTabTemplContentRelation();
  CTabTemplImageRelation* GetTabTemplImageRelation();
  CTabProdTemplRelation* GetTabProdTemplRelation();
  CTabSubProdTemplRelation* GetTabSubProdTemplRelation();
  CTabTheme* GetTabTheme();
  CTabObjTagFilter* GetTabThemeFilter();
  CTabContentRelation* GetTabThemeContentRelation();
  CTabPrjContentsRelation* GetTabPrjContentsRelation();
  CTabFaceCache* GetTabFaceCache();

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

  // Steps of UnInit that an opening undoes when it fails; init lock held.
  void Teardown();
  void DeleteTables();
  // The missing tables with their first rows, the column upgrades and the
  // indexes, in one transaction. 1 when committed.
  int BuildSchema(IGXDatabase* db);

  struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const;
  };

  std::atomic<IGXDatabase*> m_pDb{nullptr};
  std::unique_ptr<zx::Module> m_hEngine;
  std::mutex m_cacheMutex;
  std::map<GUID, IUnknown*, GuidLess> m_toolCache;
  std::mutex m_threadMutex;

  CTabTag* m_pTabTag = nullptr;
  CTabObjTagFilter* m_pTabProjectFilter = nullptr;
  CTabObjTagFilter* m_pTabTemplFilter = nullptr;
  CTabObjTagFilter* m_pTabContentFilter = nullptr;
  CTabMaterial* m_pTabMaterial = nullptr;
  CTabMaterialBundle* m_pTabMaterialBundle = nullptr;
  CTabProject* m_pTabProject = nullptr;
  CTabTemplate* m_pTabTemplate = nullptr;
  CTabContentRelation* m_pTabTemplContentRelation = nullptr;
  CTabTemplImageRelation* m_pTabTemplImageRelation = nullptr;
  CTabProdTemplRelation* m_pTabProdTemplRelation = nullptr;
  CTabSubProdTemplRelation* m_pTabSubProdTemplRelation = nullptr;
  CTabTheme* m_pTabTheme = nullptr;
  CTabObjTagFilter* m_pTabThemeFilter = nullptr;
  CTabContentRelation* m_pTabThemeContentRelation = nullptr;
  CTabPrjContentsRelation* m_pTabPrjContentsRelation = nullptr;
  CTabFaceCache* m_pTabFaceCache = nullptr;

  static std::atomic<IPz4FrameWork*> s_frameWork;
};

// The engine module's file name in the application folder.
inline constexpr wchar_t kEngineModule[] = L"GXMediaService.dll";

// Runs one statement under the database lock; 1 when it ran (a refused row
// included), 0 without a database or when the engine failed.
int ExecuteStatement(const std::wstring& sql);

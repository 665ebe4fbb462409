#include "core/Pz4DbMgr.h"

#include <cstring>

#include "core/DbTransaction.h"
#include "core/SqlText.h"
#include "platform/Text.h"
#include "schema/Schema.h"
#include "schema/TabVersion.h"
#include "tables/TabMaterial.h"
#include "tables/TabObjTagFilter.h"
#include "tables/TabProject.h"
#include "tables/TabTag.h"
#include "tables/TemplateTables.h"
#include "tools/DbTools.h"
#include "util/PzDbg.h"
#include "util/PzPath.h"

std::atomic<IPz4FrameWork*> CPz4DbMgr::s_frameWork{nullptr};

namespace {

CMyCri& InitLock() {
  static CMyCri lock;
  return lock;
}

std::wstring GetDbFilePath() {
  std::wstring path = CPzPath::GetAppDataFile();
  const size_t slash = path.find_last_of(L'/');
  path.resize(slash == std::wstring::npos ? 0 : slash + 1);
  return path + L"pz4.db";
}

}  // namespace

CPz4DbMgr& CPz4DbMgr::Instance() {
  static CPz4DbMgr manager;
  return manager;
}

// Library unload ends what DbUnInit ends.
CPz4DbMgr::~CPz4DbMgr() { UnInit(); }

CMyCri* CPz4DbMgr::GetDbLock() {
  static CMyCri lock;
  return &lock;
}

bool CPz4DbMgr::GuidLess::operator()(const GUID& a, const GUID& b) const {
  return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

int CPz4DbMgr::Init() {
  PZDBG::CDbg3 trace(L"CPz4DbMgr::Init");
  std::lock_guard lock(m_threadMutex);
  // One opening thread at a time: a second would only wait for the first.
  if (!m_hThread.load()) BeginThread(THREAD_PRIORITY_NORMAL);
  const uint32_t id = m_dwThreadID.load();
  PZDBG::MyOutPutPrintW(L"THREAD ID=%d(0x%0x) (CPz4DbMgr::Init())\n", id, id);
  return 1;
}

void CPz4DbMgr::Run() { OpenDatabase(); }

int CPz4DbMgr::OpenDatabase() {
  CLockCri lock(InitLock().GetCri());
  if (m_pDb.load()) return 1;

  std::wstring enginePath = zx::LinuxModuleName(kEngineModule);
  CPzPath::BuildExePath(enginePath);
  auto engine = std::make_unique<zx::Module>(enginePath);
  if (!engine->loaded()) {
    PZDBG::MyOutPutPrintA("CPz4DbMgr: engine not loaded: %s\n", engine->error().c_str());
    return 0;
  }
  auto get = engine->function<GXDllGetClassObjectFn>(kGXDllGetClassObjectName);
  void* object = nullptr;
  if (!get || get(&CLSID_GXDatabase, &IID_IGXDatabase, &object) < 0 || !object) return 0;
  m_hEngine = std::move(engine);
  auto* db = static_cast<IGXDatabase*>(object);
  m_pDb = db;

  const std::wstring file = GetDbFilePath();
  if (db->Open(file.c_str(), L"", L"") != 0) {
    Teardown();
    return 0;
  }
  if (!BuildSchema(db)) {
    // Nothing of a half-built schema stays; the next call tries again.
    Teardown();
    return 0;
  }
  return 1;
}

int CPz4DbMgr::BuildSchema(IGXDatabase* db) {
  CLockCri lock(GetDbLock()->GetCri());
  auto* tx = new CDbTransaction;
  using namespace pz4db::schema;
  m_pTabTag = new CTabTag;
  m_pTabProjectFilter = new CTabObjTagFilter(kProjectFilter);
  m_pTabTemplFilter = new CTabObjTagFilter(kTemplFilter);
  m_pTabContentFilter = new CTabObjTagFilter(kContentFilter);
  m_pTabMaterial = new CTabMaterial;
  m_pTabMaterialBundle = new CTabMaterialBundle;
  m_pTabProject = new CTabProject;
  m_pTabTemplate = new CTabTemplate;
  m_pTabTemplContentRelation = new CTabContentRelation(kTemplContentRelation);
  m_pTabTemplImageRelation = new CTabTemplImageRelation;
  m_pTabProdTemplRelation = new CTabProdTemplRelation;
  m_pTabSubProdTemplRelation = new CTabSubProdTemplRelation;
  m_pTabTheme = new CTabTheme;
  m_pTabThemeFilter = new CTabObjTagFilter(kThemeFilter);
  m_pTabThemeContentRelation = new CTabContentRelation(kThemeContentRelation);
  m_pTabPrjContentsRelation = new CTabPrjContentsRelation;
  m_pTabFaceCache = new CTabFaceCache;
  // After the tables, so that a new file has its indexes at once.
  CTabVersion().CreateIndexes();
  const int committed = tx->Commit();
  tx->Release();
  (void)db;
  return committed;
}

IGXDatabase* CPz4DbMgr::GetDatabase() {
  if (!m_pDb.load()) {
    OpenDatabase();
    Init();
  }
  return m_pDb.load();
}

// The manager thread builds the tables under the database lock; read them
// under it too.
#define ZX_TABLE_GETTER(Type, Name)                    \
  Type* CPz4DbMgr::Get##Name() {                       \
    OpenDatabase();                                    \
    CLockCri lock(GetDbLock()->GetCri());              \
    return m_p##Name;                                  \
  }
ZX_TABLE_GETTER(CTabTag, TabTag)
ZX_TABLE_GETTER(CTabObjTagFilter, TabProjectFilter)
ZX_TABLE_GETTER(CTabObjTagFilter, TabTemplFilter)
ZX_TABLE_GETTER(CTabObjTagFilter, TabContentFilter)
ZX_TABLE_GETTER(CTabMaterial, TabMaterial)
ZX_TABLE_GETTER(CTabMaterialBundle, TabMaterialBundle)
ZX_TABLE_GETTER(CTabProject, TabProject)
ZX_TABLE_GETTER(CTabTemplate, TabTemplate)
ZX_TABLE_GETTER(CTabContentRelation, TabTemplContentRelation)
ZX_TABLE_GETTER(CTabTemplImageRelation, TabTemplImageRelation)
ZX_TABLE_GETTER(CTabProdTemplRelation, TabProdTemplRelation)
ZX_TABLE_GETTER(CTabSubProdTemplRelation, TabSubProdTemplRelation)
ZX_TABLE_GETTER(CTabTheme, TabTheme)
ZX_TABLE_GETTER(CTabObjTagFilter, TabThemeFilter)
ZX_TABLE_GETTER(CTabContentRelation, TabThemeContentRelation)
ZX_TABLE_GETTER(CTabPrjContentsRelation, TabPrjContentsRelation)
ZX_TABLE_GETTER(CTabFaceCache, TabFaceCache)
#undef ZX_TABLE_GETTER

int CPz4DbMgr::CheckDBVersion(int versionType, int versionValue, int createFlag) {
  return CTabVersion().CheckDBVersion(versionType, versionValue, createFlag);
}

HRESULT CPz4DbMgr::QueryDBInterface(const GUID* iid, void** out) {
  if (!out) return 1;
  if (!iid) return E_NOINTERFACE;
  std::lock_guard lock(m_cacheMutex);
  const auto cached = m_toolCache.find(*iid);
  IUnknown* tool = cached == m_toolCache.end() ? nullptr : cached->second;
  if (!tool) {
    if (*iid == IID_IPz4TemplDbTool || *iid == IID_IPz4MaterialDbTool || *iid == IID_IPz4ThumbDbTool ||
        *iid == IID_IPz4PrjDbTool || *iid == IID_IPz4TagDbTool) {
      tool = CreateCachedTool(*iid);
      if (tool) m_toolCache[*iid] = tool;
    } else if (*iid == IID_IDbFileThumb || *iid == IID_IPz4ThemeDbTool) {
      *out = CreatePerCallTool(*iid);
      return S_OK;
    } else {
      return E_NOINTERFACE;
    }
  }
  *out = tool;
  if (tool) tool->AddRef();
  return S_OK;
}

void CPz4DbMgr::DeleteTables() {
  delete m_pTabTag;
  delete m_pTabProjectFilter;
  delete m_pTabTemplFilter;
  delete m_pTabContentFilter;
  delete m_pTabMaterial;
  delete m_pTabMaterialBundle;
  delete m_pTabProject;
  delete m_pTabTemplate;
  delete m_pTabTemplContentRelation;
  delete m_pTabTemplImageRelation;
  delete m_pTabProdTemplRelation;
  delete m_pTabSubProdTemplRelation;
  delete m_pTabTheme;
  delete m_pTabThemeFilter;
  delete m_pTabThemeContentRelation;
  delete m_pTabPrjContentsRelation;
  delete m_pTabFaceCache;
  m_pTabTag = nullptr;
  m_pTabProjectFilter = m_pTabTemplFilter = m_pTabContentFilter = m_pTabThemeFilter = nullptr;
  m_pTabMaterial = nullptr;
  m_pTabMaterialBundle = nullptr;
  m_pTabProject = nullptr;
  m_pTabTemplate = nullptr;
  m_pTabTemplContentRelation = m_pTabThemeContentRelation = nullptr;
  m_pTabTemplImageRelation = nullptr;
  m_pTabProdTemplRelation = nullptr;
  m_pTabSubProdTemplRelation = nullptr;
  m_pTabTheme = nullptr;
  m_pTabPrjContentsRelation = nullptr;
  m_pTabFaceCache = nullptr;
}

void CPz4DbMgr::Teardown() {
  DeleteTables();
  if (IGXDatabase* db = m_pDb.exchange(nullptr)) {
    db->Close();
    db->Release();
  }
  m_hEngine.reset();
  std::map<GUID, IUnknown*, GuidLess> tools;
  {
    std::lock_guard lock(m_cacheMutex);
    tools.swap(m_toolCache);
  }
  for (auto& [iid, tool] : tools)
    if (tool) tool->Release();
}

void CPz4DbMgr::UnInit() {
  // The opening thread first, so that it cannot open again behind us.
  {
    std::lock_guard lock(m_threadMutex);
    EndThread();
  }
  CLockCri lock(InitLock().GetCri());
  Teardown();
}

int ExecuteStatement(const std::wstring& sql) {
  IGXDatabase* db = CPz4DbMgr::Instance().GetDatabase();
  if (!db) return 0;
  CLockCri lock(CPz4DbMgr::GetDbLock()->GetCri());
  pz4db::GxPtr<IGXStatement> st;
  if (db->CreateStatement(st.put()) < 0) return 0;
  return pz4db::EngineFailed(pz4db::RunBound(st.get(), sql, {})) ? 0 : 1;
}

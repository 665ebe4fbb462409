#include "core/Pz4DbMgr.h"

#include <cstring>

#include "core/DbLock.h"
#include "core/DbTransaction.h"
#include "core/SqlText.h"
#include "schema/TabVersion.h"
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
  if (m_pDb.load(std::memory_order_acquire)) return 1;
  // The opening takes the database lock inside the opening lock; a thread
  // already inside the database lock would wait for an opening waiting for it.
  if (!LockRuleHolds(!CDbLock::HeldByThisThread(), "the database opened under the database lock")) return 0;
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
  auto* db = static_cast<IGXDatabase*>(object);

  const std::wstring file = GetDbFilePath();
  std::unique_ptr<CDbTables> tables;
  if (db->Open(file.c_str(), L"", L"") == 0) tables = BuildSchema(db);
  if (!tables) {
    // Nothing of it was handed out; the next call tries again.
    db->Close();
    db->Release();
    return 0;
  }
  m_hEngine = std::move(engine);
  m_opened = db;
  m_tables = std::move(tables);
  m_pTables.store(m_tables.get(), std::memory_order_release);
  m_pDb.store(db, std::memory_order_release);
  return 1;
}

std::unique_ptr<CDbTables> CPz4DbMgr::BuildSchema(IGXDatabase* db) {
  CDbLock lock;
  auto* tx = new CDbTransaction(db);
  auto tables = std::make_unique<CDbTables>(db);
  // After the tables, so that a new file has its indexes at once.
  CTabVersion().CreateIndexes(db);
  const int committed = tx->Commit();
  tx->Release();
  if (!committed) tables.reset();
  return tables;
}

IGXDatabase* CPz4DbMgr::GetDatabase() {
  if (IGXDatabase* db = m_pDb.load(std::memory_order_acquire)) return db;
  OpenDatabase();
  Init();
  return m_pDb.load(std::memory_order_acquire);
}

CDbTables* CPz4DbMgr::Tables() {
  if (CDbTables* tables = m_pTables.load(std::memory_order_acquire)) return tables;
  OpenDatabase();
  return m_pTables.load(std::memory_order_acquire);
}

int CPz4DbMgr::CheckDBVersion(int versionType, int versionValue, int createFlag) {
  return CTabVersion().CheckDBVersion(versionType, versionValue, createFlag);
}

HRESULT CPz4DbMgr::QueryDBInterface(const GUID* iid, void** out) {
  if (!out) return 1;
  if (!iid) return E_NOINTERFACE;
  if (*iid == IID_IDbFileThumb || *iid == IID_IPz4ThemeDbTool) {
    *out = CreatePerCallTool(*iid);
    return S_OK;
  }
  if (!(*iid == IID_IPz4TemplDbTool || *iid == IID_IPz4MaterialDbTool || *iid == IID_IPz4ThumbDbTool ||
        *iid == IID_IPz4PrjDbTool || *iid == IID_IPz4TagDbTool))
    return E_NOINTERFACE;
  IUnknown* tool = nullptr;
  {
    std::lock_guard lock(m_cacheMutex);
    if (const auto cached = m_toolCache.find(*iid); cached != m_toolCache.end()) {
      tool = cached->second;
      if (tool) tool->AddRef();
      *out = tool;
      return S_OK;
    }
  }
  // Made outside the cache lock: a tool may open the database as it is
  // made. Of two threads making one at once, the first to store it wins.
  IUnknown* made = CreateCachedTool(*iid);
  std::lock_guard lock(m_cacheMutex);
  const auto [at, stored] = m_toolCache.emplace(*iid, made);
  if (!stored && made) made->Release();
  tool = at->second;
  if (tool) tool->AddRef();
  *out = tool;
  return S_OK;
}

void CPz4DbMgr::Close() {
  m_pDb.store(nullptr);
  m_pTables.store(nullptr);
  {
    // Waits for the work and the transactions of other threads on it.
    CDbLock lock;
    m_tables.reset();
    if (m_opened) {
      m_opened->Close();
      m_opened->Release();
      m_opened = nullptr;
    }
  }
  m_hEngine.reset();
}

void CPz4DbMgr::ReleaseTools() {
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
  {
    CLockCri lock(InitLock().GetCri());
    Close();
  }
  ReleaseTools();
}

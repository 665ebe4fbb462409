// The saved-project catalogue behind IPz4PrjCatalog.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "catalog/PlainUnknown.h"
#include "catalog/SavedPrjInfo.h"
#include "platform/Thread.h"
#include "project/Pz4PrjCatalog.h"
#include "util/Pz4Lock.h"

class IPz4PrjDbTool;

// One per loaded library (GetPz4PrjCatalogImp), never released by callers.
// Any thread may call in. The cache of ".info" records is guarded by the
// catalogue lock, held for single lookups and appends only; it grows and
// never shrinks. The ".info" writer runs on a thread of its own that only
// writes files; it is joined before the library unloads.
class CPz4PrjCatalogImp final : public CPlainUnknown<IPz4PrjCatalog> {
 public:
  CPz4PrjCatalogImp();
  ~CPz4PrjCatalogImp() override;

  int32_t GetCount() override;
  int32_t QueryTagIDs(std::vector<int32_t>& out) override;
  int32_t Reserved(int32_t, int32_t, int32_t) override { return 0; }
  HRESULT AddProjectFile(const wchar_t* path) override;
  int32_t RemoveProjectFiles(const std::vector<std::wstring>& paths) override;
  HRESULT RemoveProjectFile(const wchar_t* path) override;
  HRESULT ReplaceProjectFile(const wchar_t* oldPath, const wchar_t* newPath) override;
  int32_t UpdateProjectFiles(std::vector<tagProjectRow>& rows) override;
  int32_t GetChangedFlag() override { return m_changed.load(); }
  void SetChangedFlag(int32_t value) override { m_changed.store(value); }
  HRESULT GetFileInfo(const wchar_t* path, IPz4PrjFileInfo** out) override;
  int32_t ListProjects(std::vector<IPz4PrjCatalogItem*>& out) override;
  int32_t QueryProjectRow(tagProjectRow& row) override;
  int32_t SetServiceSource(IPz4ServiceSource* source) override;
  int32_t HasSavedProjects() override;
  int32_t Refresh() override;
  HRESULT LoadFileInfo(const wchar_t* path, IPz4PrjFileInfo** out) override;

  // Waits until the writer thread has ended; with `stop` it ends after the
  // project it is at (unload), else when it is through (tests).
  void JoinWriter(bool stop = false);

 private:
  // Where the content service and queries come from: the service source
  // when one was set, else the framework's service locator.
  struct Content {
    bool usable = false;  // false: no source and no framework
    IPz4ServiceSource* source = nullptr;
    class IPz4ServiceLocator* locator = nullptr;
    HRESULT Service(const GUID& iid, void** out) const;
    HRESULT NewQuery(void** out) const;
    // The host's saved projects (one reference each); false without a service.
    bool HostSavedEntries(std::vector<IUnknown*>& entries) const;
  };
  Content ContentObjects() const;
  void FirstUseScan();
  void AppendToCache(const tagSavedPrjInfo& record);
  bool Cached(const std::wstring& path, tagSavedPrjInfo* record);
  void StartWriter();
  uint32_t WriteMissingInfos(zx::StopToken stop);
  static IPz4PrjDbTool* Tool();

  std::atomic<int32_t> m_firstUse{0};
  std::atomic<int32_t> m_changed{0};
  std::atomic<IPz4ServiceSource*> m_source{nullptr};
  std::vector<tagSavedPrjInfo> m_cache;
  CMyCri m_lock;
  // Set while the writer runs (and for good when it found no framework).
  std::atomic<bool> m_writerSet{false};
  zx::Thread m_writer;
  CMyCri m_writerLock;  // guards m_writer's start and join
};

// The library's catalogue, made on the first call.
CPz4PrjCatalogImp* GetPz4PrjCatalogImp();
// Stops and joins the writer when one runs, before the engine goes.
void JoinPz4PrjCatalogWriter();
// Joins the writer and ends the catalogue (library unload; tests).
void DestroyPz4PrjCatalog();

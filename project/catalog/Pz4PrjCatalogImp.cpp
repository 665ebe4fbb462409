/*
 * Brings together two kinds of saved project: the host's own, queried from the content service,
 * and the packed files in the saved-projects folder, known through their ".info" side files. The
 * first call to an entry point such as ListProjects runs Refresh once, which reads existing side
 * files into the cache and then starts the writer thread. The writer creates missing side files
 * but leaves the cache alone, so a later Refresh, ListProjects or LoadFileInfo has to pick them
 * up. Changes to the database go through a tool fetched for the single call and raise the changed
 * flag.
 */
#include "catalog/Pz4PrjCatalogImp.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "catalog/Pz4PrjCatalogItem.h"
#include "contentdb/Pz4DB.h"
#include "contentdb/formats/PrjFileInfo.h"
#include "core/Pz4PrjLibImp.h"
#include "platform/Folders.h"
#include "project/Pz4Content.h"
#include "project/Pz4ZPrjMgr.h"
#include "util/PzPath.h"

namespace fs = std::filesystem;

namespace {

// GetFileInfo stores the product number under this key and Refresh reads it back, so both must use
// the same one.
constexpr wchar_t kProdIdKey[] = L"zirarorireprodid";

// Guards making, joining and taking away the catalogue; the pointer is atomic so that
// GetPz4PrjCatalogImp can read it without the lock.
std::mutex g_catalogLock;
std::atomic<CPz4PrjCatalogImp*> g_catalog{nullptr};

// Joins the writer before the library's code goes.
struct CatalogHolder {
  // The holder is declared after the lock and the pointer, so it is destroyed while both can still
  // be used.
  ~CatalogHolder() { DestroyPz4PrjCatalog(); }
} g_holder;

// The saved-projects folder, made (one level) when missing.
std::wstring SavedFolder() {
  const std::wstring folder = CPzPath::GetV3SavedPrjPath();
  std::error_code ec;
  // The error is dropped; a folder that could not be made shows up when ListPacked fails to open
  // it.
  fs::create_directory(zx::ToPath(folder), ec);
  return folder;
}

// The packed projects of the folder in listing order; false when the
// folder cannot be listed.
bool ListPacked(std::vector<std::wstring>& out) {
  const std::wstring folder = SavedFolder();
  std::error_code ec;
  fs::directory_iterator it(zx::ToPath(folder), ec);
  if (ec) return false;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // A failure part way through keeps the files found so far and still returns true; only a
    // folder that cannot be opened gives false.
    if (ec) break;
    if (!it->is_regular_file(ec)) continue;
    // This string is what Cached compares exactly, so it must be put together the same way each
    // time.
    const std::wstring path = folder + L"/" + zx::FromPath(it->path().filename());
    if (IsV3File(path.c_str()) != 0) out.push_back(path);
  }
  return true;
}

bool Exists(const std::wstring& path) {
  std::error_code ec;
  // An empty path and a failed check both count as missing.
  return !path.empty() && fs::exists(zx::ToPath(path), ec);
}

// A condition on the project type: its code in TagID, the texts empty.
void AddTypeCondition(IContentQuery* query, int32_t type) {
  tagTagItem condition;
  condition.TagID = type;
  query->AddCondition(&condition);
}

template <class T>
void ReleaseAll(std::vector<T*>& list) {
  // Null entries are allowed. The list is emptied afterwards so that no released pointer stays in
  // it.
  for (T* p : list)
    if (p != nullptr) p->Release();
  list.clear();
}

}  // namespace

// ---- Content objects ----

HRESULT CPz4PrjCatalogImp::Content::Service(const GUID& iid, void** out) const {
  *out = nullptr;
  // A source that was set wins over the locator. Callers in this class ignore the HRESULT and test
  // the pointer, which is why it is cleared first.
  if (source != nullptr) return source->GetContentObject(&iid, out);
  if (locator != nullptr) return locator->GetService(&iid, out);
  return E_FAIL;
}

HRESULT CPz4PrjCatalogImp::Content::NewQuery(void** out) const {
  *out = nullptr;
  if (source != nullptr) return source->GetContentObject(&IID_IContentQuery, out);
  // The locator makes a query with CreateObject, while services come from its GetService; a source
  // answers both through one method.
  if (locator != nullptr) return locator->CreateObject(&IID_IContentQuery, out);
  return E_FAIL;
}

// Returns true even when no query could be made, with nothing added. The caller must release the
// entries, which ReleaseAll does.
bool CPz4PrjCatalogImp::Content::HostSavedEntries(std::vector<IUnknown*>& entries) const {
  IContentPrjService* service = nullptr;
  Service(IID_IContentPrjService, reinterpret_cast<void**>(&service));
  if (service == nullptr) return false;
  IContentQuery* query = nullptr;
  NewQuery(reinterpret_cast<void**>(&query));
  if (query != nullptr) {
    AddTypeCondition(query, kPrjTypeHostSaved);
    service->QueryEntries(query, entries, 0, 0);
    query->Release();
  }
  service->Release();
  return true;
}

CPz4PrjCatalogImp::Content CPz4PrjCatalogImp::ContentObjects() const {
  Content content;
  // Read once, so a SetServiceSource during the call cannot mix two origins within one operation.
  content.source = m_source.load();
  if (content.source != nullptr) {
    content.usable = true;
  } else if (IPz4FrameWork* frameWork = GetPz4FrameWork()) {
    content.usable = true;
    // The locator may be null although the content counts as usable; Service and NewQuery then
    // answer E_FAIL.
    content.locator = frameWork->GetServiceLocator();
  }
  return content;
}

// ---- Life ----

CPz4PrjCatalogImp::CPz4PrjCatalogImp() = default;

// The writer's body uses this object, so the thread must end before the members go.
CPz4PrjCatalogImp::~CPz4PrjCatalogImp() { JoinWriter(true); }

void CPz4PrjCatalogImp::FirstUseScan() {
  int32_t expected = 0;
  // The exchange lets one caller through. Another thread arriving during that scan does not wait
  // for it and may find the cache only partly filled.
  if (m_firstUse.compare_exchange_strong(expected, 1)) Refresh();
}

// ---- Cache ----

void CPz4PrjCatalogImp::AppendToCache(const tagSavedPrjInfo& record) {
  CLockCri lock(m_lock.GetCri());
  // Duplicates are not checked for here. If two threads append the same path, Cached finds the
  // earlier record.
  m_cache.push_back(record);
}

// Copies the record out while the lock is held, because a later append can move the vector's
// elements. A null record just asks whether the path is known.
bool CPz4PrjCatalogImp::Cached(const std::wstring& path, tagSavedPrjInfo* record) {
  CLockCri lock(m_lock.GetCri());
  for (const tagSavedPrjInfo& cached : m_cache) {
    if (cached.PrjPath == path) {
      if (record != nullptr) *record = cached;
      return true;
    }
  }
  return false;
}

// ---- Writer ----

void CPz4PrjCatalogImp::StartWriter() {
  bool expected = false;
  // The flag lets one writer run at a time; a caller that finds it set leaves without starting
  // another.
  if (!m_writerSet.compare_exchange_strong(expected, true)) return;
  // Join can be called under this lock, so the writer's body must never take it, or both threads
  // would wait for each other.
  CLockCri lock(m_writerLock.GetCri());
  auto body = [this](zx::StopToken stop) { WriteMissingInfos(stop); };
  if (m_writer.Start(body)) return;
  // The last writer has cleared the handle but not yet returned.
  m_writer.Join();
  // When the second start fails too, the flag is cleared so that a later Refresh can try again.
  if (!m_writer.Start(body)) m_writerSet.store(false);
}

uint32_t CPz4PrjCatalogImp::WriteMissingInfos(zx::StopToken stop) {
  // Without a framework the handle stays set: no later writer starts.
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  if (frameWork == nullptr) return 0;
  std::vector<std::wstring> packed;
  const bool listed = ListPacked(packed);
  uint32_t count = 0;
  for (const std::wstring& path : packed) {
    // A stop is noticed between projects only, so a join may last as long as one project takes to
    // collect.
    if (stop.stop_requested()) break;
    std::wstring infoPath;
    // Only the file's existence counts here. One with an old stamp stays until ReadSavedPrjInfo
    // deletes it, and the next writer run then makes a new one.
    if (!catalog::InfoPathOf(path, infoPath) || Exists(infoPath)) continue;
    if (!catalog::WriteSavedPrjInfo(path)) continue;
    ++count;
    if (IPz4FrameWork* current = GetPz4FrameWork()) current->OnCatalogInfoWritten();
  }
  // Lets the next StartWriter through, also after a stopped run. If the folder could not be listed
  // the flag stays set.
  if (listed) m_writerSet.store(false);
  return count;
}

void CPz4PrjCatalogImp::JoinWriter(bool stop) {
  CLockCri lock(m_writerLock.GetCri());
  if (stop) m_writer.RequestStop();
  // The lock is held during the wait, so no new writer can be started until the old one has ended.
  m_writer.Join();
}

// ---- Database tool ----

IPz4PrjDbTool* CPz4PrjCatalogImp::Tool() {
  void* tool = nullptr;
  // A tool that is returned carries a reference, which the calling method releases.
  if (QueryDBInterface(&IID_IPz4PrjDbTool, &tool) != S_OK) return nullptr;
  return static_cast<IPz4PrjDbTool*>(tool);
}

// ---- Positions ----

int32_t CPz4PrjCatalogImp::GetCount() {
  FirstUseScan();
  return 0;
}

int32_t CPz4PrjCatalogImp::QueryTagIDs(std::vector<int32_t>& out) {
  FirstUseScan();
  out.clear();
  const Content content = ContentObjects();
  if (!content.usable) return 0;
  IContentQuery* query = nullptr;
  content.NewQuery(reinterpret_cast<void**>(&query));
  IContentPrjService* service = nullptr;
  content.Service(IID_IContentPrjService, reinterpret_cast<void**>(&service));
  std::vector<tagTagItem> items;
  if (service != nullptr) service->QueryTags(query, items, 0, 0);
  // Keeps the first of equal IDs in the order found: 3, 5, 3 gives 3, 5 and the return value 2.
  for (const tagTagItem& item : items)
    if (std::find(out.begin(), out.end(), item.TagID) == out.end()) out.push_back(item.TagID);
  if (service != nullptr) service->Release();
  if (query != nullptr) query->Release();
  return static_cast<int32_t>(out.size());
}

HRESULT CPz4PrjCatalogImp::AddProjectFile(const wchar_t* path) {
  FirstUseScan();
  if (path == nullptr) return E_FAIL;
  IPz4PrjDbTool* tool = Tool();
  if (tool == nullptr) return 0;
  std::vector<tagProjectRow> rows(1);
  rows[0].LocalPaht = path;
  const int32_t added = tool->AddProjectFiles(&rows);
  tool->Release();
  // The tool answers 0 when nothing was added, the reverse of the HRESULT returned here.
  if (added == 0) return E_FAIL;
  m_changed.store(1);
  return 0;
}

int32_t CPz4PrjCatalogImp::RemoveProjectFiles(const std::vector<std::wstring>& paths) {
  IPz4PrjDbTool* tool = Tool();
  if (tool == nullptr) return 0;
  std::vector<tagProjectRow> rows(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) rows[i].LocalPaht = paths[i];
  const int32_t answer = tool->RemoveProjectFiles(&rows);
  tool->Release();
  if (answer != 0) m_changed.store(1);
  return answer;
}

HRESULT CPz4PrjCatalogImp::RemoveProjectFile(const wchar_t* path) {
  FirstUseScan();
  if (path == nullptr) return E_FAIL;
  // The tool's answer is passed on as it is: non-zero means removed, which ReplaceProjectFile
  // relies on.
  const int32_t answer = RemoveProjectFiles(std::vector<std::wstring>{path});
  m_changed.store(1);
  return answer;
}

HRESULT CPz4PrjCatalogImp::ReplaceProjectFile(const wchar_t* oldPath, const wchar_t* newPath) {
  FirstUseScan();
  if (oldPath == nullptr || newPath == nullptr) return E_FAIL;
  HRESULT result = 1;
  // The new path is added only after the old one was removed; otherwise the result stays 1. Both
  // pointers were checked above, so the non-zero E_FAIL for a null path cannot be taken for a
  // removal.
  if (RemoveProjectFile(oldPath) != 0) result = AddProjectFile(newPath);
  m_changed.store(1);
  return result;
}

int32_t CPz4PrjCatalogImp::UpdateProjectFiles(std::vector<tagProjectRow>& rows) {
  FirstUseScan();
  if (IPz4PrjDbTool* tool = Tool()) {
    tool->UpdateProjectFiles(&rows);
    m_changed.store(1);
    tool->Release();
  }
  return 0;
}

// Answers 0 with a new object the caller must release, or 1 for a packed project that is not in
// the cache, leaving the output untouched.
HRESULT CPz4PrjCatalogImp::GetFileInfo(const wchar_t* path, IPz4PrjFileInfo** out) {
  if (path == nullptr || out == nullptr) return E_FAIL;
  if (IsV3File(path) == 0) {
    *out = new CPz4PrjFileInfoImp(path);
    return 0;
  }
  // Looked up first: a packed project not known yet needs no reading.
  tagSavedPrjInfo record;
  if (!Cached(path, &record)) return 1;
  auto* info = new CPz4PrjFileInfoImp(path);
  info->SetPropertyInt(kProdIdKey, record.ProdID);
  info->SetPropertyInt(L"zirarorireInnerPages", record.PageNum);
  info->SetPropertyInt(L"Type", kPrjTypePacked);
  info->SetPropertyInt(L"ModuleID", record.ModuleID);
  *out = info;
  return 0;
}

HRESULT CPz4PrjCatalogImp::LoadFileInfo(const wchar_t* path, IPz4PrjFileInfo** out) {
  if (path == nullptr) return E_FAIL;
  if (GetFileInfo(path, out) == 0) return 0;
  if (IsV3File(path) == 0) return 1;
  std::wstring infoPath;
  // Makes a missing side file on the calling thread instead of waiting for the writer. An outdated
  // one is deleted by the read that follows and this call answers 1; the next call then writes it
  // anew.
  if (catalog::InfoPathOf(path, infoPath) && !Exists(infoPath)) catalog::WriteSavedPrjInfo(path);
  tagSavedPrjInfo record;
  if (!catalog::ReadSavedPrjInfo(path, record)) return 1;
  AppendToCache(record);
  // Asked again now that the record is cached, so the object is built in one place.
  return GetFileInfo(path, out);
}

// Host entries are appended in reverse, then each packed project is put at the very front. With
// host entries A, B and packed P, Q an empty list becomes Q, P, B, A and the return value is 4.
int32_t CPz4PrjCatalogImp::ListProjects(std::vector<IPz4PrjCatalogItem*>& out) {
  FirstUseScan();
  const Content content = ContentObjects();
  if (!content.usable) return 0;
  const size_t before = out.size();
  std::vector<IUnknown*> entries;
  if (!content.HostSavedEntries(entries)) return 0;

  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    IContentPrjEntry* entry = nullptr;
    if (*it == nullptr || (*it)->QueryInterface(IID_IContentPrjEntry, reinterpret_cast<void**>(&entry)) != S_OK ||
        entry == nullptr)
      continue;
    std::wstring path, altPath;
    entry->GetPath(path);
    entry->GetAltPath(altPath);
    if (Exists(path)) out.push_back(new CPz4PrjCatalogItem(path, entry->GetType(), altPath));
    entry->Release();
  }

  std::vector<std::wstring> packed;
  ListPacked(packed);
  for (const std::wstring& path : packed) {
    tagSavedPrjInfo record;
    // Read from disk even when cached, so a project appears only while its side file is valid; one
    // without a side file is left out until it has been written.
    if (!catalog::ReadSavedPrjInfo(path, record)) continue;
    out.insert(out.begin(), new CPz4PrjCatalogItem(path, kPrjTypePacked, path));
    if (!Cached(path, nullptr)) AppendToCache(record);
  }
  ReleaseAll(entries);
  return static_cast<int32_t>(out.size() - before);
}

// The row is both question and answer: its type and Guid select, and the first match overwrites
// it.
int32_t CPz4PrjCatalogImp::QueryProjectRow(tagProjectRow& row) {
  const Content content = ContentObjects();
  if (!content.usable) return 0;
  FirstUseScan();
  IPz4PrjDbTool* tool = Tool();
  if (tool == nullptr) return 0;
  IContentQuery* query = nullptr;
  content.NewQuery(reinterpret_cast<void**>(&query));
  if (query == nullptr) {
    tool->Release();
    return 1;
  }
  // Type 10003 narrows the search, while 10004 adds no condition and leaves the Guid alone to
  // decide.
  if (row.ProjectType >= 10000 && row.ProjectType <= 10003) AddTypeCondition(query, row.ProjectType);
  query->SetString(6, row.Guid.c_str());
  std::vector<tagProjectRow> rows;
  tool->QueryProjects(query, &rows);
  // Without a match the row stays as passed in, and the return value is 0 in both cases.
  if (!rows.empty()) row = rows.front();
  query->Release();
  tool->Release();
  return 0;
}

int32_t CPz4PrjCatalogImp::SetServiceSource(IPz4ServiceSource* source) {
  // Only the pointer is stored and no reference is taken here, so the source must outlive its use.
  // Null switches back to the framework.
  m_source.store(source);
  return 0;
}

int32_t CPz4PrjCatalogImp::HasSavedProjects() {
  FirstUseScan();
  const Content content = ContentObjects();
  if (!content.usable) return 0;
  if (content.source == nullptr) {
    IPz4FrameWork* frameWork = GetPz4FrameWork();
    if (frameWork == nullptr || frameWork->GetProductLookup() == nullptr) return 0;
  }
  std::vector<IUnknown*> entries;
  if (!content.HostSavedEntries(entries)) return 0;

  int32_t result = 0;
  // Stops at the first entry whose file exists and for which GetFileInfo gives an object; a packed
  // file that is not cached does not count.
  for (auto it = entries.rbegin(); it != entries.rend() && result == 0; ++it) {
    IContentPrjEntry* entry = nullptr;
    if (*it == nullptr || (*it)->QueryInterface(IID_IContentPrjEntry, reinterpret_cast<void**>(&entry)) != S_OK ||
        entry == nullptr)
      continue;
    std::wstring path;
    entry->GetPath(path);
    IPz4PrjFileInfo* info = nullptr;
    if (Exists(path) && GetFileInfo(path.c_str(), &info) == 0 && info != nullptr) {
      info->Release();
      result = 1;
    }
    entry->Release();
  }
  ReleaseAll(entries);
  // When no host entry counts, the packed projects decide through Refresh, which also starts the
  // writer.
  return result != 0 ? 1 : Refresh();
}

int32_t CPz4PrjCatalogImp::Refresh() {
  int32_t result = 0;
  IPz4ServiceSource* source = m_source.load();
  IPz4ProductLookup* lookup = nullptr;
  bool scan = true;
  if (source == nullptr) {
    IPz4FrameWork* frameWork = GetPz4FrameWork();
    lookup = frameWork != nullptr ? frameWork->GetProductLookup() : nullptr;
    // Without a source, product numbers can be checked only by the framework's lookup, so the scan
    // is skipped when there is none.
    scan = lookup != nullptr;
  }
  if (scan) {
    std::vector<std::wstring> packed;
    ListPacked(packed);
    // Does not stop at the first hit, because the loop also fills the cache for the remaining
    // projects.
    for (const std::wstring& path : packed) {
      IPz4PrjFileInfo* info = nullptr;
      int32_t product = 0;
      if (GetFileInfo(path.c_str(), &info) == 0 && info != nullptr) {
        product = info->GetPropertyInt(kProdIdKey, 0);
      } else {
        info = nullptr;
        tagSavedPrjInfo record;
        // A project without a valid side file is passed over; the writer started below creates the
        // file for a later scan.
        if (!catalog::ReadSavedPrjInfo(path, record)) continue;
        AppendToCache(record);
        product = record.ProdID;
      }
      if (product != 0) {
        if (lookup != nullptr) {
          if (IPz4OrderProduct* found = lookup->GetProduct(product)) {
            found->Release();
            result = 1;
          }
        } else {
          // With a service source there is no lookup, and a non-zero product number is enough.
          result = 1;
        }
      }
      if (info != nullptr) info->Release();
    }
  }
  StartWriter();
  return result;
}

// ---- The library's catalogue ----

CPz4PrjCatalogImp* GetPz4PrjCatalogImp() {
  if (CPz4PrjCatalogImp* catalog = g_catalog.load()) return catalog;
  std::lock_guard<std::mutex> lock(g_catalogLock);
  // Tested again under the lock, since another thread may have made the catalogue after the first
  // look.
  if (g_catalog.load() == nullptr) g_catalog.store(new CPz4PrjCatalogImp());
  return g_catalog.load();
}

void JoinPz4PrjCatalogWriter() {
  std::lock_guard<std::mutex> lock(g_catalogLock);
  // Holding the lock keeps DestroyPz4PrjCatalog from taking the catalogue away during the join.
  if (CPz4PrjCatalogImp* catalog = g_catalog.load()) catalog->JoinWriter(true);
}

void DestroyPz4PrjCatalog() {
  CPz4PrjCatalogImp* catalog = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_catalogLock);
    // Taken out under the lock but released after it, because the release can wait for the writer.
    // A later GetPz4PrjCatalogImp makes a new catalogue.
    catalog = g_catalog.exchange(nullptr);
  }
  if (catalog != nullptr) catalog->Release();
}

// The manager's resource work: the resource check that fills the download
// queue, the downloads of the queued resources, the retailer's pictures,
// the splash picture and the extension files.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "catalog/ProductCatalog.h"
#include "manager/CorvelManager.h"
#include "onlineprint/FolderHelpers.h"
#include "onlineprint/Network.h"
#include "onlineprint/UnzipHelper.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "platform/Text.h"
#include "request/RequestAgents.h"
#include "resources/ResVersionStore.h"
#include "settings/OPRSettings.h"

namespace {

// Calls a getter of the buffer-and-length kind and returns its text. A nonzero result gives an
// empty string, so callers treat a failed getter and an empty value alike.
template <class F>
std::wstring Text(F get, unsigned size = 260) {
  std::vector<wchar_t> buffer(size, L'\0');
  unsigned length = size;
  if (get(buffer.data(), &length) != 0) return {};
  return buffer.data();
}

// Compares the last four characters without case, so A.ZIP counts as an archive.
bool EndsWithZip(const std::wstring& name) {
  return name.size() >= 4 && zx::EqualsNoCase(std::wstring_view(name).substr(name.size() - 4), L".zip");
}

// Takes only image elements that have text; other elements of the list are passed over.
void ReadPicList(CXmlNode list, CProduct* product) {
  for (CXmlNode c = list.FirstChild(); c.IsValid(); c = c.NextSibling()) {
    std::wstring address;
    if (c.IsName(L"image") && c.GetText(address)) product->AddPicture(address);
  }
}

}  // namespace

// Attach takes over the reference that the getter returned, so callers need no Release. The result
// is null when there is no setting, which each caller tests.
CRef<IRetailerSetting> CCorvelManager::RetailerSetting() {
  IRetailerSetting* setting = nullptr;
  CRef<IRetailerSetting> ref;
  if (m_catalog->GetRetailerSetting(&setting) == 0 && setting) ref.Attach(setting);
  return ref;
}

void CCorvelManager::StartResourceThread() {
  if (m_settings->m_resFileList.empty()) return;
  std::lock_guard hold(m_resourceLock);
  // Stop raises m_stop before it takes this lock. Either the flag is seen here, or Stop finds the
  // thread running and joins it.
  if (m_stop || m_resThread.Running()) return;
  // The downloads run even after the check gave up early, and they send the report that closes the
  // resource work.
  m_resThread.Start([this](zx::StopToken) {
    ResourceCheck();
    ResourceDownloads();
  });
}

// Compares the server's version list with the local one, adds outdated resources to the queue,
// lets the host's filter drop some and reports the final queue. Products that need nothing are
// marked ready at once.
void CCorvelManager::ResourceCheck() {
  COPRSettings& s = *m_settings;
  if (!CheckConnection(s.GetSite(eUrlCatalogVersion).c_str())) return;
  Report(0, eSSDResCheckStart);
  wchar_t localFile[260] = {}, listFile[260] = {};
  s.ResVersionFileName(localFile);
  s.NewResVersionFileName(listFile);
  CResVersionStore local, list;
  const int localOk = local.Load(localFile);
  const int listOk = m_updater.DownloadResVersion(listFile) && list.Load(listFile);
  Report(localOk && listOk ? 0 : -1, eSSDResVersionList);
  local.MergeHeader(listFile);

  std::vector<int32_t> queue;
  bool needed = false;
  int32_t id = 0;
  uint32_t V = 0, R = 0, P = 0;
  for (int more = list.First(&id, &V, &R, &P); more; more = list.Next(&id, &V, &R, &P)) {
    // Starting from zero, an id without local versions is older than any nonzero version in the
    // list.
    uint32_t v = 0, r = 0, p = 0;
    local.Get(id, &v, &r, &p);
    // When the list gives R, it decides in place of V; P is compared in either case. With V 5, R
    // 2, P 1 in the list and v 4, r 2, p 1 locally nothing is needed, while R 3 would queue the
    // resource.
    const bool need = (R != 0 && R > r) || (R == 0 && V != 0 && V > v) || P > p;
    if (need) {
      needed = true;
      // An id for which the catalogue has no resource folder is not queued, though its entry is
      // still saved.
      if (!Text([&](wchar_t* b, unsigned* l) { return m_catalog->GetProductResourceFolder(id, b, l); }).empty())
        queue.push_back(id);
    } else {
      IProduct* product = nullptr;
      if (m_catalog->GetProductByID(id, &product) == 0) {
        product->SetResourceReady(1);
        product->Release();
      }
    }
    // Keeps the local v, r and p and records only the listed V beside them. ResourceDownloads
    // writes the new versions once the files have come, so an interrupted download stays outdated.
    local.Set(id, v, V, r, m_catalog, p);
  }
  if (needed) local.Save();

  m_prodResMutex.Wait(zx::INFINITE);
  // Ids are appended only when absent, which keeps the order that PrioritizeResources may have
  // set.
  for (int32_t queued : queue)
    if (std::find(m_resQueue.begin(), m_resQueue.end(), queued) == m_resQueue.end()) m_resQueue.push_back(queued);
  const std::vector<int32_t> asked = m_resQueue;
  m_prodResMutex.Release();
  // The filter is the host's: asked without the mutex, which the host's
  // PrioritizeResources takes.
  std::vector<int32_t> dropped;
  const bool online = IsNetConnected() != 0;
  if (online) {
    for (size_t i = asked.size(); i-- > 0 && !m_stop;) {
      // Resource 0 is never offered to the filter and so never dropped. For the others the answer
      // 1 means drop, and that is also the answer when the host gave no filter.
      if (asked[i] == 0) continue;
      const int32_t answer = m_resFilter ? m_resFilter(0, asked[i], m_user) : 1;
      if (answer == 1) dropped.push_back(asked[i]);
    }
  }
  uint32_t logoVersion = 0;
  local.Get(-1, &logoVersion, nullptr, nullptr);
  const bool logos = static_cast<int32_t>(logoVersion) < list.GetServerVersion() || m_updater.m_catalogChanged;
  m_prodResMutex.Wait(zx::INFINITE);
  // The queue may have been reordered while the filter was asked, so each id is looked up again
  // instead of being erased by its old position.
  for (int32_t id : dropped) {
    auto it = std::find(m_resQueue.begin(), m_resQueue.end(), id);
    if (it != m_resQueue.end()) m_resQueue.erase(it);
  }
  // Id -1 stands for the retailer's pictures and goes to the front. Its local version is the
  // server version of their last download: with 12 stored and 13 on the server they are fetched
  // again, as they are after a catalogue change.
  if (logos && std::find(m_resQueue.begin(), m_resQueue.end(), -1) == m_resQueue.end())
    m_resQueue.insert(m_resQueue.begin(), -1);
  const std::vector<int32_t> final = m_resQueue;
  m_prodResMutex.Release();

  Report(0, eSSDResQueueFinal);
  CXmlDoc listDoc;
  CXmlNode resource;
  // Gives the queued products their picture addresses before the downloads begin, because
  // DownloadResource asks the product to fetch its pictures.
  if (listDoc.LoadFile(listFile) && listDoc.GetRoot().FindChild(L"resource", resource)) {
    for (CXmlNode c = resource.FirstChild(); c.IsValid(); c = c.NextSibling()) {
      int32_t cid = 0;
      CXmlNode pics;
      if (!c.GetAttrInt(L"id", cid) || std::find(final.begin(), final.end(), cid) == final.end() ||
          !c.FindChild(L"PicList", pics))
        continue;
      IProduct* product = nullptr;
      if (m_catalog->GetProductByID(cid, &product) == 0) {
        if (CProduct* ours = CProduct::From(product)) ReadPicList(pics, ours);
        product->Release();
      }
    }
  }
  // The host gets the queue even when offline, then with -1 as the result. The array is a local
  // copy and ends with this method.
  if (m_resList && !m_stop)
    m_resList(online ? 0 : -1, final.data(), static_cast<int32_t>(final.size()), m_user);
}

// Works the queue off from the front until it is empty or the manager stops. Each result goes to
// the host, and only a success moves the local version on.
void CCorvelManager::ResourceDownloads() {
  wchar_t localFile[260] = {}, listFile[260] = {};
  m_settings->ResVersionFileName(localFile);
  m_settings->NewResVersionFileName(listFile);
  CResVersionStore local, list;
  if (!local.Load(localFile) || !list.Load(listFile)) {
    Report(-1, eSSDResDownloadsOver);
  } else {
    while (!m_stop) {
      m_prodResMutex.Wait(zx::INFINITE);
      if (m_resQueue.empty()) {
        m_prodResMutex.Release();
        break;
      }
      // One id is taken per round and the mutex released before the download, so the host can
      // reorder the rest without waiting for it.
      const int32_t id = m_resQueue.front();
      m_resQueue.erase(m_resQueue.begin());
      m_prodResMutex.Release();

      uint32_t version = 0, retailer = 0, picture = 0;
      if (id == -1)
        version = static_cast<uint32_t>(list.GetServerVersion());
      else
        list.Get(id, &version, &retailer, &picture);
      int32_t code = 0;
      if (!DownloadResource(id, retailer != 0)) {
        if (IsNetConnected()) {
          // The server was reachable but the resource failed: -12. The second attempt fetches the
          // files without the retailer part; the code stays -12, so the local store keeps its old
          // versions. 4095 means that the connection is gone.
          code = -12;
          if (retailer != 0) DownloadResource(id, false);
        } else {
          code = 4095;
        }
      }
      if (m_resResult && !m_stop) m_resResult(code, id, m_user);
      IProduct* product = nullptr;
      const bool hasProduct = id != 0 && m_catalog->GetProductByID(id, &product) == 0;
      if (code == 0) {
        local.Set(id, version, version, retailer, m_catalog, picture);
        // Saved after each resource, so that a stop halfway does not lose the record of those
        // already done.
        local.Save();
        if (hasProduct) product->SetResourceReady(1);
        if (id == 0) m_commonResVersion = static_cast<int32_t>(version);
      } else if (retailer != 0 && hasProduct) {
        product->SetRetailerVersion(0);
      }
      if (hasProduct) product->Release();
    }
    Report(IsNetConnected() ? 0 : -1, eSSDResDownloadsOver);
    local.Save();
  }
  // The downloaded list serves one pass only and is removed on success and failure alike; the next
  // check fetches its own.
  zx::Files().Remove(zx::ToPath(listFile));
}

// Local and remote paths mirror each other. With custom path res/, id 42, code AB and file a.png,
// the file res/42/AB/a.png is stored as 42/AB/a.png below the resource folder; without the
// retailer part AB is left out in both. Returns 0 when stopped or without a setting or server.
int CCorvelManager::DownloadResource(int32_t id, bool retailerPart) {
  COPRSettings& s = *m_settings;
  std::wstring folder = s.m_resFolder;
  // Id -1 has no folder here; its pictures go to the paths that the catalogue names.
  if (id != -1) folder += L"/" + std::to_wstring(static_cast<uint32_t>(id));
  CreateFolderTree(folder.c_str());
  CRef<IRetailerSetting> setting = RetailerSetting();
  if (!setting) return 0;
  const std::wstring host = Text([&](wchar_t* b, unsigned* l) { return setting->GetResourceServer(b, l); }, 64);
  if (host.empty()) return 0;
  if (id == -1) return m_stop ? 0 : DownloadRetailerPictures(host, setting.Get());

  const std::wstring custom = Text([&](wchar_t* b, unsigned* l) { return setting->GetCustomResource(b, l); });
  std::wstring prefix = custom + std::to_wstring(static_cast<uint32_t>(id)) + L"/";
  if (retailerPart) {
    const std::wstring code = Text([&](wchar_t* b, unsigned* l) { return setting->GetRetailerCode(b, l); });
    // The code becomes a folder name as well as part of the address, so one that is not a plain
    // name ends the download.
    if (!zx::IsPlainName(code)) return 0;
    prefix += code + L"/";
    folder += L"/" + code;
    CreateFolderTree(folder.c_str());
  }
  const std::wstring& names = id == 0 ? s.m_commFileList : s.m_resFileList;
  int result = 1;
  size_t start = 0;
  // A semicolon ends each name: from a.png;b.zip; both files are fetched, while text after the
  // last semicolon is not.
  for (size_t end; (end = names.find(L';', start)) != std::wstring::npos; start = end + 1) {
    if (m_stop) return 0;
    const std::wstring name = names.substr(start, end - start);
    if (name.empty()) continue;
    // A name from the settings that would leave the resource's folder is
    // not fetched; like a file missing on the server, it fails nothing.
    const std::optional<std::wstring> local = zx::JoinBelow(folder, name);
    if (!local) continue;
    CreateParentFolder(local->c_str());
    const std::wstring remote = prefix + name;
    if (m_downloader.DownloadFile(host.c_str(), remote.c_str(), folder.c_str(), name.c_str(), 0)) {
      if (EndsWithZip(name)) {
        // An archive with no entries has nothing to unpack, which fails nothing.
        CUnzipHelper zip;
        if (zip.Open(local->c_str()) && zip.GetEntryCount() > 0 && !zip.ExtractAll(folder.c_str(), 0)) result = 0;
      }
    } else if (m_downloader.LastStatus() != 404) {
      // A failure is remembered but the loop goes on, so the remaining files still arrive.
      result = 0;
    }
  }
  IProduct* product = nullptr;
  // The product's pictures are extra: their outcome does not change the result.
  if (m_catalog->GetProductByID(id, &product) == 0) {
    if (CProduct* ours = CProduct::From(product)) ours->DownloadPictures(host.c_str(), folder.c_str());
    product->Release();
  }
  return result;
}

int CCorvelManager::DownloadRetailerPictures(const std::wstring& host, IRetailerSetting* setting) {
  const std::wstring logo = Text([&](wchar_t* b, unsigned* l) { return setting->GetRetailerLogo(b, l); });
  const std::wstring logoFile = Text([&](wchar_t* b, unsigned* l) { return m_catalog->GetRetailerLogoFile(b, l); });
  // The logo is required, so a missing address or file name counts as a failure. The logo page
  // further down is optional and returns 1 when it is switched off or not described.
  if (logo.empty() || logoFile.empty()) return 0;
  CreateParentFolder(logoFile.c_str());
  if (FetchFile(host.c_str(), logo.c_str(), logoFile) != 0) return 0;
  int32_t option = 0;
  if (setting->GetLogoPageOption(&option, nullptr) != 0 || option == 0) return 1;
  wchar_t remote[3][260] = {}, local[3][260] = {};
  unsigned rl[3] = {260, 260, 260}, ll[3] = {260, 260, 260};
  if (setting->GetLogoPage(remote[0], &rl[0], remote[1], &rl[1], remote[2], &rl[2], nullptr) != 0) return 1;
  if (m_catalog->GetLogoPageFiles(local[0], &ll[0], local[1], &ll[1], local[2], &ll[2]) != 0) return 1;
  CreateParentFolder(*local[0] ? local[0] : local[1]);
  for (int i = 0; i < 3; ++i) {
    // A picture lacking either its address or its local name is skipped; only a fetch that was
    // tried and failed gives 0.
    if (!*remote[i] || !*local[i]) continue;
    if (FetchFile(host.c_str(), remote[i], local[i]) != 0) return 0;
  }
  return 1;
}

// Runs on the update thread itself, after the resource thread was started, and fetches each
// extension's own file and the files named by its values. It looks at m_stop between extensions.
void CCorvelManager::DownloadExtensions() {
  CRef<IRetailerSetting> setting = RetailerSetting();
  if (!setting) return;
  CRetailerSetting* ours = CRetailerSetting::From(setting.Get());
  if (!ours) return;
  const std::wstring host = Text([&](wchar_t* b, unsigned* l) { return setting->GetResourceServer(b, l); }, 64);
  if (host.empty()) return;
  CObjectList* extends = ours->Extends();
  for (uint32_t i = 0; i < extends->GetCount() && !m_stop; ++i) {
    CResourceItem* entry = CResourceItem::From(extends->Peek(i));
    if (!entry) continue;
    const std::wstring folder = m_settings->m_resFolder + L"/Extend/" + std::to_wstring(entry->m_id);
    std::vector<std::wstring> names{entry->m_name};
    CObjectList* values = entry->Values();
    for (uint32_t k = 0; k < values->GetCount(); ++k) {
      IValueItem* value = nullptr;
      IBaseUnknown* element = values->Peek(k);
      // Elements that offer no value interface are skipped; the interface obtained here is
      // released after its text was read.
      if (!element || element->QueryInterface(&IID_IValueItem, reinterpret_cast<void**>(&value)) != 0) continue;
      names.push_back(Text([&](wchar_t* b, unsigned* l) { return value->GetValue(b, l); }));
      value->Release();
    }
    // Leading slashes are dropped for the local path only: /a/b.png is requested unchanged and
    // stored as a/b.png below the folder. For a name of nothing but slashes the search gives npos,
    // which std::min cuts to the length, as substr would throw on it.
    for (const std::wstring& name : names) {
      // The name is the file's address on the server and, below the
      // extension's folder, its local path; one that would leave the folder
      // is not fetched.
      const std::optional<std::wstring> local =
          zx::JoinBelow(folder, std::wstring_view(name).substr(std::min(name.find_first_not_of(L"/\\"), name.size())));
      if (!local) continue;
      CreateFolderTree(folder.c_str());
      CreateFolderChain(local->c_str());
      GeneralAgent().StartServerContact(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, host.c_str(),
                                        name.c_str(), local->c_str(), 1, nullptr, ZENHttpClient::eHttpCallGet);
    }
  }
}

// Runs on the splash thread. With code AB and language en the picture is stored as
// AB_en_splash.png in the folder -1, whatever its name on the server.
void CCorvelManager::SplashDownload() {
  CRef<IRetailerSetting> setting = RetailerSetting();
  if (!setting) return;
  const std::wstring splash = Text([&](wchar_t* b, unsigned* l) { return setting->GetSplashScreen(b, l); });
  const std::wstring host = Text([&](wchar_t* b, unsigned* l) { return setting->GetResourceServer(b, l); }, 64);
  const std::wstring custom = Text([&](wchar_t* b, unsigned* l) { return setting->GetCustomResource(b, l); });
  const std::wstring code = Text([&](wchar_t* b, unsigned* l) { return setting->GetRetailerCode(b, l); });
  const std::wstring language = Text([&](wchar_t* b, unsigned* l) { return setting->GetLanguage(b, l); });
  // Only the picture and the server are required; the custom path is put in front of the address
  // and may be empty.
  if (splash.empty() || host.empty()) return;
  const std::wstring name = code + L"_" + language + L"_splash.png";
  // The code and the language come from the retailer setting and become part of a file name, so a
  // combination that is not a plain name is not fetched.
  if (!zx::IsPlainName(name)) return;
  const std::wstring folder = m_settings->m_resFolder + L"/-1";
  CreateFolderTree(folder.c_str());
  const std::wstring local = folder + L"/" + name;
  const std::wstring remote = custom + splash;
  GeneralAgent().StartServerContact(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, host.c_str(),
                                    remote.c_str(), local.c_str(), 1, nullptr, ZENHttpClient::eHttpCallGet);
}

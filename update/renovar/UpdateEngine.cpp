/*
 * Asks the update server about one installed product and keeps the reply as UpdateInfo.xml in that
 * product's work folder. CheckForUpdates gathers the product's data and settings, FetchUpdateInfo
 * sends them through SendCheckRequest and completes the saved reply, and CUpdateInfo::Read can
 * later take the fields out of such a file. After a successful fetch the work folder is cleared of
 * downloads that no longer fit an installed version. checkLock lets one check run at a time, while
 * Cancel works from another thread through its flags and requestLock.
 */
#include "UpdateEngine.h"

#include <cstdlib>
#include <filesystem>

#include "DownloadJournal.h"
#include "XmlWalk.h"
#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "platform/Registry.h"

namespace renovar {
namespace fs = std::filesystem;

namespace {

int32_t CheckRequestProgress(void* user, int32_t, int32_t) { return user ? 1 : 0; }

void RemoveEmptyFolder(const std::wstring& folder) {
  std::error_code ec;
  fs::remove(zx::ToPath(LongPathForm(folder)), ec);  // only an empty folder goes
}

}  // namespace

// False means that no document could be read. A readable one without an item, or with a negative
// type, returns true but leaves valid false, so callers must look at both.
bool CUpdateInfo::Read(const std::wstring& path) {
  *this = CUpdateInfo();
  CXmlDoc doc;
  if (path.empty() || doc.LoadFile(LongPathForm(path).c_str()) != 1) return false;
  CXmlNode root = doc.GetRoot();
  if (!root.IsValid()) return false;
  CXmlNode item = ChildElement(ChildElement(root, L"Update"), L"item");
  if (!item.IsValid()) return true;
  std::wstring typeText;
  if (!item.GetAttr(L"type", typeText))
    type = 0;
  else if (zx::EqualsNoCase(typeText, L"NULL"))
    type = -1;
  else
    type = static_cast<int>(std::wcstol(typeText.c_str(), nullptr, 10));
  valid = type >= 0;
  if (!valid) return true;
  item.GetAttr(L"url", url);
  item.GetAttr(L"PathUrl", pathUrl);
  item.GetAttr(L"subfolder", subfolder);
  item.GetAttr(L"Lang", lang);
  item.GetAttr(L"path", this->path);
  return true;
}

// Returns 0 when the reply was fetched and 1 for every failure.
int CUpdateEngine::CheckForUpdates(const UpdateCheckRequest* request) {
  if (!request || !request->productName || !request->installFolder || !request->languageText) return 1;
  std::lock_guard check(checkLock);
  products.Scan();
  // The product name becomes a folder under the work folder.
  if (!zx::IsPlainName(request->productName)) return 1;
  if (!store) {
    store = std::make_unique<CCheckResultStore>();
    store->Open(request->productName);
  }
  store->Reset(request->productName, 1);
  if (!GetWorkFolder(workFolder)) return 1;
  if (!GetServerSettings(site, infoUrl)) return 1;
  InstalledProduct info;
  info.id = request->productName;
  info.language = request->languageText;
  std::wstring folder = request->installFolder, version;
  // The folder and version found here replace the local values, so the request carries the
  // installed build's version.
  if (!FindInstalledBuild(info.id, folder, version)) return 1;
  info.version = version;
  info.folder = folder;
  info.storeId = request->storeId ? request->storeId : L"";
  // A failed or cancelled fetch returns before the cleaning, so the work folder's older downloads
  // stay.
  if (FetchUpdateInfo(info) != 1) return 1;
  CleanWorkFolder();
  return 0;
}

void CUpdateEngine::Cancel() {
  // The flags are raised before the lock is taken. A request already registered is stopped below;
  // one registered later sees the flag just before it would be processed.
  cancelled = true;
  requestCancelled = true;
  std::lock_guard lock(requestLock);
  if (runningRequest) StopProcess(runningRequest);
}

int CUpdateEngine::FetchUpdateInfo(const InstalledProduct& info) {
  if (cancelled) return 0;
  const std::wstring productFolder = JoinPath(workFolder, info.id) + L"/";
  const int sent = SendCheckRequest(site, infoUrl, productFolder, L"UpdateInfo.xml", info, 0);
  replyPath = productFolder + L"UpdateInfo.xml";
  CXmlDoc doc;
  // The file is loaded only after a successful send, so a reply left by an earlier check is not
  // mistaken for a new one.
  if (!sent || doc.LoadFile(replyPath.c_str()) != 1 || !doc.GetRoot().IsValid()) {
    checkStatus = 1;
    return 0;
  }
  CXmlNode update = ChildElement(doc.GetRoot(), L"Update");
  CXmlNode item = ChildElement(update, L"item");
  int type = 0;
  if (item.IsValid()) {
    std::wstring typeText;
    if (item.GetAttr(L"type", typeText)) type = static_cast<int>(std::wcstol(typeText.c_str(), nullptr, 10));
    // The reply gets the local language and folder as attributes, the same "Lang" and "path" that
    // CUpdateInfo::Read picks up, so they must be set before the file is saved.
    if (const std::wstring* lang = products.LanguageOf(info.id)) item.SetAttr(L"Lang", lang->c_str());
    if (const std::wstring* folder = products.FolderOf(info.id)) item.SetAttr(L"path", folder->c_str());
  }
  if (update.IsValid()) doc.SaveFile(replyPath.c_str());
  if (type == -1) checkStatus = 2;
  return 1;
}

// Posts the product's data as a small ReqInfo document and has the reply written to the given
// file. Returning 1 says only that a response came back; the caller still has to check that the
// file parses.
int CUpdateEngine::SendCheckRequest(const std::wstring& host, const std::wstring& path, const std::wstring& folder,
                                    const std::wstring& fileName, const InstalledProduct& info, int timeoutMs) {
  if (requestCancelled) return 0;
  const std::wstring replyFile = folder + fileName;
  std::error_code ec;
  fs::create_directories(zx::ToPath(LongPathForm(folder)), ec);
  HttpHandle request = CreatRequest(host.c_str(), path.c_str(), UseSecureTransport(), 2, 7, 5, replyFile.c_str(),
                                    CheckRequestProgress, this, 0);
  if (!request) {
    RemoveEmptyFolder(folder);
    return 0;
  }
  {
    // From here until the handle is closed, Cancel can reach the request.
    std::lock_guard lock(requestLock);
    runningRequest = request;
  }
  xmlDoc* doc = XmlNewDoc();
  xmlNode* root = XmlNewRoot(doc, L"ReqInfo");
  XmlSetText(XmlAddChild(root, L"ProdID"), info.id.c_str());
  XmlSetText(XmlAddChild(root, L"StoreID"), info.storeId.c_str());
  XmlSetText(XmlAddChild(root, L"BuildVersion"), info.version.c_str());
  XmlSetText(XmlAddChild(root, L"lang"), info.language.c_str());
  char* bytes = nullptr;
  int length = 0;
  XmlDumpDoc(doc, &bytes, &length, "UTF-8");
  XmlFreeDoc(doc);
  if (bytes) {
    SetContent(request, bytes, length);
    XmlFreeMem(bytes);
  }
  // Zero leaves the request's timeout as it is.
  if (timeoutMs != 0) SetTimeOut(request, static_cast<uint32_t>(timeoutMs));
  // A cancel that came while the request was being built stops it here.
  HttpHandle response = requestCancelled ? nullptr : ProcessRequest(request);
  {
    // Closing and clearing happen under the same lock that Cancel holds while stopping, so it
    // cannot stop a handle that is already closed.
    std::lock_guard lock(requestLock);
    CloseHandle(request);
    runningRequest = nullptr;
  }
  if (response) {
    CloseHandle(response);
    return 1;
  }
  RemoveEmptyFolder(folder);
  return 0;
}

// Each plain subfolder is taken as a product name. An installed product has its version folders
// sorted out; for an unknown one the whole tree goes, but only if it holds an Index.txt, so
// unrelated folders stay.
void CUpdateEngine::CleanWorkFolder() {
  std::error_code ec;
  for (fs::directory_iterator it(zx::ToPath(LongPathForm(workFolder)), ec), end; !ec && it != end; it.increment(ec)) {
    if (cancelled) return;
    // Kept apart from the loop's own error code, so that one unreadable entry does not end the
    // walk.
    std::error_code e;
    // is_directory follows links, so a link to a folder needs the second test to be passed over.
    if (!it->is_directory(e) || it->is_symlink(e)) continue;
    const std::wstring name = zx::FromPath(it->path().filename());
    if (name.empty() || name[0] == L'.') continue;
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    if (!products.FindVersions(name, pairs)) {
      if (fs::exists(it->path() / "Index.txt", e)) DeleteFolderTree(zx::FromPath(it->path()));
      continue;
    }
    for (const auto& [version, folder] : pairs) CleanProductFolder(zx::FromPath(it->path()), version);
  }
}

// Subfolder names are version ranges: a folder stays when the installed version lies in its range.
// Others go only if they hold an InfoList.xml.
void CUpdateEngine::CleanProductFolder(const std::wstring& productFolder, const std::wstring& version) {
  std::error_code ec;
  // Collected first and deleted afterwards, so the folder does not change while it is being
  // walked.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(zx::ToPath(productFolder), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (!it->is_directory(e) || it->is_symlink(e)) continue;
    const std::wstring name = zx::FromPath(it->path().filename());
    if (name.empty() || name[0] == L'.') continue;
    if (IsVersionInRange(version.c_str(), name.c_str())) continue;
    if (fs::exists(it->path() / "InfoList.xml", e)) doomed.push_back(it->path());
  }
  for (const fs::path& folder : doomed) {
    DeleteFolderTree(zx::FromPath(folder));
    // Taken only after the tree is deleted, so a slow deletion does not keep others from the
    // journal. The journal is saved only when it opened and RemoveItems reported success.
    std::lock_guard journalLock(JournalLock());
    CDownloadJournal journal;
    if (journal.Open(JoinPath(productFolder, L"ModTime.xml")) &&
        journal.RemoveItems(zx::FromPath(folder.filename()), 1))
      journal.Save();
  }
}

}  // namespace renovar

/*
 * Loads the print client's settings, builds its "clientinfo" document, makes its folders and keeps
 * a numbered table of server sites and paths. Init comes first: it sets the language, store id and
 * data folder from which all file names are composed, and fills the table from the settings file
 * and, where one exists, the saved address file. The host, directory and path setters then change
 * table entries, and SaveUrls writes part of the table back for the next Init. m_tableLock guards
 * the table and the catalogue and merge store ids.
 */
#include "settings/OPRSettings.h"

#include <link.h>
#include <libxml/tree.h>

#include <cwchar>
#include <mutex>
#include <system_error>

#include "platform/FileIo.h"
#include "platform/Folders.h"
#include "platform/Module.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "request/RequestAgents.h"
#include "settings/ClientLocale.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxName = 260;  // output buffers of the name builders, terminator included

std::mutex g_folderLock;
fs::path g_libraryFolderOverride;

// One table row: the entry's number, the keys holding its site and path, and the path used when
// the key is absent. A null siteKey means the site is taken from the web billing entry.
struct UrlKeys {
  unsigned entry;
  const wchar_t* siteKey;
  const wchar_t* pathKey;
  const wchar_t* defaultPath;
};

// The entries Init reads, in its order.
constexpr UrlKeys kInitEntries[] = {
    {eUrlHosts, L"hostsite", L"hosturl", L"/onlineprint/hosts.aspx"},
    {eUrlCheckout, L"checkoutsite", L"checkouturl", L"/onlineprint/submitcart.aspx"},
    {eUrlUpload, L"uploadsite", L"uploadurl", L"/onlineprint/fileuploader.aspx"},
    {eUrlComplete, L"completesite", L"completeurl", L"/onlineprint/completeorder.aspx"},
    {eUrlFileSize, L"filesizesite", L"filesizeurl", L"/onlineprint/filesize.aspx"},
    {eUrlTrack, L"tracksite", L"trackurl", L"/onlineprint/tracking.aspx"},
    {eUrlAccountInfo, L"accountinfosite", L"accountinfourl", L"/WebOnlinePrint/GetAccount.aspx"},
    {eUrlAccountPrice, L"accountpricesite", L"accountpriceurl", L"/webonlineprint/GetAccountPrice.aspx"},
    {eUrlOrderTrack, L"ordertracksite", L"ordertrackurl", L"/onlineprint/TrackOrder.aspx"},
    {eUrlCancelOrder, L"cancelordersite", L"cancelorderurl", L"/ZenOnlinePrint/v4/CancelPay.aspx"},
    {eUrlRepay, L"repaysite", L"repayurl", L"/ZenOnlinePrint/v4/RePay.aspx"},
};

// The entries LoadUrls reads and SaveUrls writes (entry 10 takes entry 9's site).
constexpr UrlKeys kLoadEntries[] = {
    {eUrlCatalogVersion, L"catalogsite", L"cataversionurl", L""},
    {eUrlCatalog, L"catalogsite", L"catalogurl", L""},
    {eUrlOrderStatus, L"orderstatussite", L"orderstatusurl", L"/onlineprint/orderstatus.aspx"},
    {eUrlDelete, L"deletesite", L"deleteurl", L""},
    {eUrlWebBilling, L"webbillingsite", L"webbillingurl", L"/onlineprint/CheckOut_Signin.aspx"},
    {eUrlWebBillingCN, nullptr, L"webbillingcnurl", L"/onlineprint/QDRM/webbilling.aspx"},
};

// Entries whose paths the web dir of the hosts answer goes in front of.
constexpr unsigned kWebDirEntries[] = {1, 2, 6, 7, 9, 10, 8, 5, 11};

// GetPrivateProfileString into a buffer of `width` characters.
std::wstring Read(const fs::path& file, const wchar_t* key, const wchar_t* deflt, size_t width) {
  // The width counts the terminator, which is why callers pass limits such as kMaxSite + 1. The
  // buffer is then shortened to the length actually read.
  std::wstring buffer(width, L'\0');
  const size_t n = zx::GetProfileString(file, kSettingsSection, key, deflt, buffer.data(), width);
  buffer.resize(n);
  return buffer;
}

bool Fits(const wchar_t* text, size_t max) { return std::wcslen(text) <= max; }

// All or nothing: a name of 259 characters plus its terminator just fits, one of 260 is refused
// and `out` stays untouched. The caller's buffer must hold kMaxName characters.
bool WriteOut(const std::wstring& name, wchar_t* out) {
  if (!out || name.size() >= kMaxName) return false;
  std::wmemcpy(out, name.c_str(), name.size() + 1);
  return true;
}

// Makes each missing level of `base` / parts.
std::wstring MakeFolders(fs::path base, std::initializer_list<std::wstring> parts) {
  // Errors land in ec and are not reported, so the composed path comes back even when a folder
  // could not be made.
  std::error_code ec;
  fs::create_directories(base, ec);
  for (const std::wstring& part : parts) {
    // Appending an empty part would leave a trailing slash on the path; this happens when Init
    // gets no subfolder.
    if (part.empty()) continue;
    base /= zx::ToPath(part);
    fs::create_directory(base, ec);
  }
  return zx::FromPath(base);
}

struct ModuleSearch {
  std::string name;
  std::string found;
};

// Callback for dl_iterate_phdr, where a nonzero return ends the walk. Entries without a name, such
// as the main program's, are skipped; the rest match by file name or by full path.
int FindModule(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  if (!info->dlpi_name || !*info->dlpi_name) return 0;
  const fs::path path = info->dlpi_name;
  if (path.filename() == search->name || path == search->name) {
    search->found = info->dlpi_name;
    return 1;
  }
  return 0;
}

// Only its address matters: it lies inside this library, which lets ModuleFolder find the folder
// the library was loaded from.
void AnchorOfThisLibrary() {}

}  // namespace

COPRSettings::~COPRSettings() {
  // Nodes handed out by GetClientInfo point into this document and must not be used after this.
  if (m_clientInfo) xmlFreeDoc(m_clientInfo);
}

fs::path COPRSettings::SettingsFile() {
  fs::path folder;
  {
    std::lock_guard lock(g_folderLock);
    folder = g_libraryFolderOverride;
  }
  if (folder.empty()) folder = zx::ModuleFolder(reinterpret_cast<const void*>(&AnchorOfThisLibrary));
  return folder / "ZirarOrire.set";
}

void COPRSettings::SetLibraryFolderForTests(const fs::path& folder) {
  std::lock_guard lock(g_folderLock);
  g_libraryFolderOverride = folder;
}

int32_t COPRSettings::Init(const wchar_t* appFolder, const wchar_t* subFolder, const wchar_t* gmid,
                           const wchar_t* softwareTitle, const wchar_t* buildVersion, const wchar_t* language,
                           const wchar_t* storeId) {
  // The store id and subfolder may be null, the other arguments may not. Both refusals come before
  // any member is changed.
  if (!appFolder || !gmid || !softwareTitle || !buildVersion || !language) return 0;
  // A store id names files and goes to the server: never cut.
  if (storeId && !Fits(storeId, kMaxStoreId)) return 0;

  // The language is cut to its limit for file names and requests, while the client information
  // below receives it in full.
  m_language = std::wstring(language).substr(0, kMaxLanguage);
  if (storeId) m_storeId = storeId;
  const fs::path settings = SettingsFile();
  BuildClientInfo(gmid, softwareTitle, buildVersion, language, storeId);

  ReadInitEntries(settings);
  m_port = static_cast<int32_t>(std::wcstol(Read(settings, L"port", L"443", 16).c_str(), nullptr, 10));
  // Passed on at once, so that requests made after Init already use the configured port.
  SetAgentsPort(m_port);
  m_pluginFile = Read(settings, L"plugin", L"", 260);
  m_resFileList = Read(settings, L"resfilelist", L"", 260);
  m_resAppId = Read(settings, L"resappid", L"", 64);
  m_commFileList = Read(settings, L"commfilelist", L"", 4096);
  m_opHistory = Read(settings, L"ophistory", L"Ordaxis/Ordova", 260);
  m_opHistoryStart = Read(settings, L"ophistorystart", L".", 260);
  m_uiFolder = Read(settings, L"ui", L"", 260);
  m_moduleName = Read(settings, L"modulename", L"", 260);

  const std::wstring sub = subFolder ? subFolder : L"";
  // Per-user data goes under the application's own folder. In the shared tree below, "resources"
  // sits directly under OnlinePrint and so serves every application, while the data folder is
  // again per application and subfolder.
  m_userFolder = MakeFolders(zx::KnownFolder(zx::Folder::AppData), {L"Zentrix", L"OnlinePrint", appFolder, sub});
  MakeFolders(zx::ToPath(m_userFolder), {L"history"});
  const fs::path shared = zx::ToPath(MakeFolders(zx::KnownFolder(zx::Folder::CommonAppData), {L"Zentrix", L"OnlinePrint"}));
  m_resFolder = MakeFolders(shared, {L"resources"});
  m_dataFolder = MakeFolders(shared, {appFolder, sub});

  wchar_t urlFile[kMaxName];
  std::error_code ec;
  // UrlFileName needs the data folder, so this has to follow the folder setup. An existing address
  // file replaces the settings file as the source for the LoadUrls entries; those of
  // ReadInitEntries come from the settings file in either case.
  if (UrlFileName(urlFile) && fs::exists(zx::ToPath(urlFile), ec))
    LoadUrls(zx::ToPath(urlFile));
  else
    LoadUrls(settings);
  return 1;
}

void COPRSettings::ReadInitEntries(const fs::path& file) {
  std::lock_guard hold(m_tableLock);
  for (const UrlKeys& k : kInitEntries) {
    Entry& e = m_urls[k.entry];
    e.site = Read(file, k.siteKey, kDefaultOrderHost, kMaxSite + 1);
    // The base keeps the path as read, so that SetWebDir can put a directory in front of it more
    // than once without stacking them.
    e.base = e.path = Read(file, k.pathKey, k.defaultPath, kMaxReadPath + 1);
  }
}

void COPRSettings::LoadUrls(const fs::path& file) {
  std::lock_guard hold(m_tableLock);
  for (const UrlKeys& k : kLoadEntries) {
    Entry& e = m_urls[k.entry];
    // Works because the web billing row precedes the row with the null key in the table, so its
    // site has already been read.
    e.site = k.siteKey ? Read(file, k.siteKey, kDefaultOrderHost, kMaxSite + 1) : m_urls[eUrlWebBilling].site;
    e.base = e.path = Read(file, k.pathKey, k.defaultPath, kMaxReadPath + 1);
  }
}

void COPRSettings::SaveUrls() {
  wchar_t name[kMaxName];
  if (!UrlFileName(name)) return;
  const fs::path file = zx::ToPath(name);
  std::error_code ec;
  // The first save starts from a copy of the settings file, so the new file also carries the keys
  // that are not set below.
  if (!fs::exists(file, ec)) fs::copy_file(SettingsFile(), file, fs::copy_options::skip_existing, ec);
  // Checked again because a failed copy shows only in ec.
  if (!fs::exists(file, ec)) return;
  // One replacement for all the keys.
  zx::ProfileDocument doc;
  if (doc.Load(file) != zx::ProfileDocument::LoadResult::Loaded) return;
  auto set = [&](const wchar_t* key, const std::wstring& value) { doc.Set(kSettingsSection, key, value); };
  // Held just while the values are copied into the document, so that other threads need not wait
  // for the file to be written.
  std::unique_lock hold(m_tableLock);
  set(L"catalogsite", m_urls[1].site);
  set(L"cataversionurl", m_urls[1].path);
  set(L"catalogsite", m_urls[2].site);
  set(L"catalogurl", m_urls[2].path);
  set(L"orderstatussite", m_urls[6].site);
  set(L"orderstatusurl", m_urls[6].path);
  set(L"deletesite", m_urls[7].site);
  set(L"deleteurl", m_urls[7].path);
  set(L"webbillingsite", m_urls[9].site);
  set(L"webbillingurl", m_urls[9].path);
  set(L"webbillingcnurl", m_urls[10].path);
  hold.unlock();
  doc.Save(file);
}

std::wstring COPRSettings::GetSite(unsigned n) const {
  std::lock_guard hold(m_tableLock);
  // Entries count from 1; 0 and numbers above kUrlCount give an empty string.
  return n >= 1 && n <= kUrlCount ? m_urls[n].site : std::wstring();
}

std::wstring COPRSettings::GetUrl(unsigned n) const {
  std::lock_guard hold(m_tableLock);
  return n >= 1 && n <= kUrlCount ? m_urls[n].path : std::wstring();
}

// A borrowed view, invalid before Init has built the document.
CXmlNode COPRSettings::GetClientInfo() const { return CXmlNode(m_clientInfo ? xmlDocGetRootElement(m_clientInfo) : nullptr); }

void COPRSettings::BuildClientInfo(const wchar_t* gmid, const wchar_t* title, const wchar_t* build,
                                   const wchar_t* language, const wchar_t* storeId) {
  // Allows Init to run again; nodes obtained from the earlier document are dead from here on.
  if (m_clientInfo) xmlFreeDoc(m_clientInfo);
  m_clientInfo = XmlNewDoc();
  CXmlNode root(XmlNewRoot(m_clientInfo, L"clientinfo"));
  root.AddChild(L"gmid").SetText(gmid);
  root.AddChild(L"softwaretitle").SetText(title);
  root.AddChild(L"buildversion").SetText(build);
  root.AddChild(L"language").SetText(language);
  // Starts out with the language text and keeps it until SetReqCurrency replaces it.
  root.AddChild(L"reqcurrency").SetText(language);
  CXmlNode region = root.AddChild(L"region");
  region.SetAttr(L"curuser", UserCountry().c_str());
  region.SetAttr(L"alluser", SystemCountry().c_str());
  // The element is present even without a store id, and is then empty.
  CXmlNode store = root.AddChild(L"StoreId");
  if (storeId && *storeId) store.SetText(storeId);
}

void COPRSettings::SetReqCurrency(const wchar_t* currency) {
  if (!currency || !*currency) return;
  CXmlNode root = GetClientInfo();
  if (!root.IsValid()) return;
  CXmlNode child;
  if (!root.FindChild(L"reqcurrency", child)) child = root.AddChild(L"reqcurrency");
  child.SetText(currency);
}

std::wstring COPRSettings::ModuleFolderOf() const {
  if (m_moduleName.empty()) return {};
  // The stored name is turned into the Linux module name in UTF-8, the form in which the loader's
  // list is compared. Only modules already loaded are found; nothing is loaded here.
  ModuleSearch search{zx::WideToUtf8(zx::LinuxModuleName(zx::PathFromStored(m_moduleName))), {}};
  dl_iterate_phdr(&FindModule, &search);
  if (search.found.empty()) return {};
  return zx::FromPath(fs::path(search.found).parent_path());
}

// Returns 0 on success and 1 on failure, as GetPluginPath does; the file name builders further
// down use the reverse.
int COPRSettings::GetPluginFolder(wchar_t* out) const {
  if (!out) return 1;
  const std::wstring folder = ModuleFolderOf();
  if (folder.empty()) return 1;
  return WriteOut(folder + L"/" + zx::PathFromStored(m_uiFolder) + L"/", out) ? 0 : 1;
}

int COPRSettings::GetPluginPath(wchar_t* out) const {
  if (!out) return 1;
  const std::wstring folder = ModuleFolderOf();
  if (folder.empty()) return 1;
  return WriteOut(folder + L"/" + zx::PathFromStored(m_pluginFile), out) ? 0 : 1;
}

void COPRSettings::SetWebHost(const wchar_t* host) {
  // A host that is too long is ignored as a whole, since a cut one would name another server.
  if (!host || !*host || !Fits(host, kMaxSite)) return;
  std::lock_guard hold(m_tableLock);
  // These six entries and the three of SetUploadHost are together the nine that SetWebDir changes.
  for (unsigned n : {1u, 2u, 6u, 7u, 9u, 10u}) m_urls[n].site = host;
}

void COPRSettings::SetUploadHost(const wchar_t* host) {
  if (!host || !*host || !Fits(host, kMaxSite)) return;
  std::lock_guard hold(m_tableLock);
  for (unsigned n : {8u, 5u, 11u}) m_urls[n].site = host;
}

void COPRSettings::SetWebDir(const wchar_t* dir) {
  if (!dir || !*dir) return;
  std::lock_guard hold(m_tableLock);
  for (unsigned n : kWebDirEntries) {
    Entry& e = m_urls[n];
    // Built from the base, not the current path: with base "/x.aspx", calling with "/a" and then
    // "/b" gives "/b/x.aspx", not "/b/a/x.aspx".
    std::wstring path = dir + e.base;
    // An entry whose result would be too long keeps its present path while the others still
    // change.
    if (path.size() <= kMaxPath) e.path = std::move(path);
  }
}

// Expects n from 1 to kUrlCount, the range GetUrl accepts. The base changes too, so a later
// SetWebDir prefixes the new path instead of bringing back the old one.
void COPRSettings::SetPath(unsigned n, const wchar_t* path) {
  if (!path || !Fits(path, kMaxPath)) return;
  std::lock_guard hold(m_tableLock);
  m_urls[n].base = m_urls[n].path = path;
}

// Null is ignored, but an empty string is stored and clears the store, after which
// CatalogStoreFileName returns 0.
void COPRSettings::SetCatalogStore(const wchar_t* storeId) {
  if (!storeId || !Fits(storeId, kMaxStoreId)) return;
  std::lock_guard hold(m_tableLock);
  m_catalogStoreId = storeId;
}

void COPRSettings::SetMergeStore(const wchar_t* storeId) {
  if (!storeId || !Fits(storeId, kMaxStoreId)) return;
  std::lock_guard hold(m_tableLock);
  m_mergeStoreId = storeId;
}

// Returns a copy made under the lock, so a concurrent SetCatalogStore cannot change it in the
// caller's hands.
std::wstring COPRSettings::CatalogStore() const {
  std::lock_guard hold(m_tableLock);
  return m_catalogStoreId;
}

std::wstring COPRSettings::MergeStore() const {
  std::lock_guard hold(m_tableLock);
  return m_mergeStoreId;
}

// Store "S1", application id "7" and language "en" give "S1_7_enresversion.xml"; without an
// application id it is "S1_enresversion.xml". No separator stands between language and suffix. An
// empty store id is accepted here.
int COPRSettings::ResVersionName(const wchar_t* suffix, wchar_t* out) const {
  if (m_dataFolder.empty() || m_language.empty()) return 0;
  std::wstring name = m_dataFolder + L"/" + m_storeId;
  if (!m_resAppId.empty()) name += L"_" + m_resAppId;
  name += L"_" + m_language + suffix;
  return WriteOut(name, out) ? 1 : 0;
}

// Unlike ResVersionName this refuses an empty store and leaves the application id out, so "S1" and
// "en" give "S1_encatalog.xml".
int COPRSettings::CatalogName(const std::wstring& store, const wchar_t* suffix, wchar_t* out) const {
  if (m_dataFolder.empty() || m_language.empty() || store.empty()) return 0;
  return WriteOut(m_dataFolder + L"/" + store + L"_" + m_language + suffix, out) ? 1 : 0;
}

int COPRSettings::ResVersionFileName(wchar_t* out) const { return ResVersionName(L"resversion.xml", out); }
int COPRSettings::NewResVersionFileName(wchar_t* out) const { return ResVersionName(L"resversionnew.xml", out); }
int COPRSettings::CatalogFileName(wchar_t* out) const { return CatalogName(m_storeId, L"catalog.xml", out); }
int COPRSettings::CatalogStoreFileName(wchar_t* out) const { return StoreCatalogFileName(CatalogStore(), out); }
int COPRSettings::MergeStoreFileName(wchar_t* out) const { return StoreCatalogFileName(MergeStore(), out); }
int COPRSettings::NewCatalogFileName(wchar_t* out) const { return CatalogName(m_storeId, L"catalognew.xml", out); }
int COPRSettings::NewCatalogStoreFileName(wchar_t* out) const { return NewStoreCatalogFileName(CatalogStore(), out); }
int COPRSettings::NewMergeStoreFileName(wchar_t* out) const { return NewStoreCatalogFileName(MergeStore(), out); }
int COPRSettings::StoreCatalogFileName(const std::wstring& store, wchar_t* out) const {
  return CatalogName(store, L"catalog.xml", out);
}
int COPRSettings::NewStoreCatalogFileName(const std::wstring& store, wchar_t* out) const {
  return CatalogName(store, L"catalognew.xml", out);
}

// Init and SaveUrls both get the name here, which is how saved addresses are found again: the same
// data folder, store id and language lead to the same file.
int COPRSettings::UrlFileName(wchar_t* out) const {
  if (m_dataFolder.empty() || m_language.empty()) return 0;
  return WriteOut(m_dataFolder + L"/" + m_storeId + L"_" + m_language + L"weburl.set", out) ? 1 : 0;
}

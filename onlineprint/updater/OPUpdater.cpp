/*
 * Finds a product catalogue that loads, and asks the print service for its hosts, catalogue and
 * resource versions. Update tries the local files first, then a default file, and downloads as the
 * last resort. The requests share the body built by FillReqCatalog and take their sites and paths
 * from m_settings, which Update sets and without which they return 0. A hosts answer rewrites
 * those settings, so it steers later requests. The request methods return 1 for success, while
 * Move, Reload and CheckCatalogFile return 0 for it.
 */
#include "updater/OPUpdater.h"

#include <libxml/tree.h>

#include <filesystem>
#include <system_error>

#include "catalog/ProductCatalog.h"
#include "onlineprint/Network.h"
#include "platform/DebugOutput.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "request/RequestAgents.h"
#include "request/RequestEnvelope.h"
#include "settings/OPRSettings.h"

namespace fs = std::filesystem;

namespace {

// Texts of the hosts answer are kept within this many characters.
constexpr size_t kMaxAnswerText = 259;

std::wstring Text(const CXmlNode& n) {
  std::wstring s;
  n.GetText(s);
  return s;
}

bool Exists(const wchar_t* file) {
  std::error_code ec;
  return file && *file && fs::exists(zx::ToPath(file), ec);
}

void RemoveQuietly(const std::wstring& file) {
  std::error_code ec;
  fs::remove(zx::ToPath(file), ec);
}

struct DownloadCall {
  int32_t result = -1;  // stays -1 when a stop gave the request up
};

// The target is a local of DownloadInto, which reads the result right after StartServerContact, so
// this has to run before that call returns.
void OnDownloadResult(int32_t result, char*, uint32_t, void* user) { static_cast<DownloadCall*>(user)->result = result; }

}  // namespace

// Returns a copy made under the lock, since ApplyHostsAnswer may replace the text from another
// thread.
std::wstring COPUpdater::Region() const {
  std::lock_guard hold(m_answerLock);
  return m_region;
}

std::wstring COPUpdater::RetailerCode() const {
  std::lock_guard hold(m_answerLock);
  return m_retailerCode;
}

// Returns 1 to give the request up. A missing flag counts as cancelled, so callers have to pass
// one.
int32_t COPUpdater::CancelProgress(OrderProducts::EContactProgress, int32_t, intptr_t, void* user) {
  auto* cancel = static_cast<std::atomic<int>*>(user);
  return !cancel || *cancel ? 1 : 0;
}

void COPUpdater::Report(int32_t result, int32_t step) {
  if (m_progress) m_progress(result, step, m_user);
}

// On success the caller owns the bytes and frees them with XmlFreeMem. The outputs are cleared
// first, so a failure after that leaves null and 0.
int COPUpdater::FillReqCatalog(char** bytes, int* length, const wchar_t* storeId) {
  if (!bytes || !length) return 0;
  *bytes = nullptr;
  *length = 0;
  if (!m_settings) return 0;
  CRequestBuilder builder(*m_settings, L"catalog");
  if (!builder.IsValid() || !builder.AddClientInfo(builder.Operation())) return 0;
  CXmlNode store;
  // Filled in just when the request has such an element; a null store id empties it.
  if (builder.Operation().FindChild(L"StoreId", store)) store.SetText(storeId ? storeId : L"");
  return XmlDumpDoc(builder.Root().Get()->doc, bytes, length, nullptr) ? 1 : 0;
}

// Without a webhost element nothing is changed and `applied` stays as it was. The other elements
// are optional, and a missing one leaves the present setting alone.
void COPUpdater::ApplyHostsAnswer(const CXmlNode& root, bool& applied) {
  CXmlNode webHost;
  if (!root.IsValid() || !root.FindChild(L"webhost", webHost)) return;
  COPRSettings& s = *m_settings;
  s.SetWebHost(Text(webHost).c_str());
  CXmlNode n;
  if (root.FindChild(L"Appini", n)) {
    struct {
      const wchar_t* name;
      void (COPRSettings::*set)(const wchar_t*);
    } const kPaths[] = {
        {L"cataversionurl", &COPRSettings::SetCatalogVersionUrl}, {L"catalogurl", &COPRSettings::SetCatalogUrl},
        {L"orderstatusurl", &COPRSettings::SetOrderStatusUrl},   {L"deleteurl", &COPRSettings::SetDeleteUrl},
        {L"webbillingurl", &COPRSettings::SetWebBillingUrl},     {L"webbillingcnurl", &COPRSettings::SetWebBillingCnUrl},
    };
    for (const auto& p : kPaths) {
      CXmlNode c;
      if (n.FindChild(p.name, c)) (s.*p.set)(Text(c).c_str());
    }
  }
  if (root.FindChild(L"uploadhost", n)) s.SetUploadHost(Text(n).c_str());
  if (root.FindChild(L"webdir", n)) {
    const std::wstring dir = Text(n);
    // The answer gives the folder without its leading slash: print becomes /print. An empty text
    // keeps the old folder, as it would otherwise become a bare slash.
    if (!dir.empty()) s.SetWebDir((L"/" + dir).c_str());
  }
  {
    // The readers Region and RetailerCode take the same lock.
    std::lock_guard hold(m_answerLock);
    if (root.FindChild(L"region", n)) m_region = Text(n).substr(0, kMaxAnswerText);
    if (root.FindChild(L"retailercode", n)) m_retailerCode = Text(n).substr(0, kMaxAnswerText);
  }
  if (root.FindChild(L"serverversion", n)) {
    int32_t version = 0;
    n.GetTextInt(version);
    m_serverVersion = version;
  }
  // Saved once, after the setters above have run, so the stored addresses come from one answer.
  s.SaveUrls();
  applied = true;
}

// Returns 1 when the caller's catalogue is current. Asked with version 5 and code S1, an answer of
// 5 and s1 gives 1; an answer of 6 sets m_catalogChanged and gives 0. The early returns for
// missing settings, no network or no request body also give 0 but leave m_catalogChanged alone.
int COPUpdater::DownloadHosts(int32_t serverVersion, const wchar_t*, const wchar_t* host,
                              const wchar_t* retailerCode) {
  zx::DebugOutput(L"COPUpdater::DownloadHosts begin");
  if (!m_settings) return 0;
  const std::wstring code = retailerCode ? retailerCode : L"";
  // With no host or version from the caller there is nothing to compare, so the call may apply new
  // settings but cannot report the catalogue as current.
  const bool defaulted = !host || !*host || serverVersion == 0;
  if (!IsNetConnected()) return 0;
  char* bytes = nullptr;
  int length = 0;
  if (!FillReqCatalog(&bytes, &length, code.c_str())) {
    zx::DebugOutput(L"FillReqCatalog failed");
    return 0;
  }
  const std::string body(bytes, static_cast<size_t>(length));
  m_stage = 3;
  // Copied before the first exchange, because an applied answer changes the settings these come
  // from.
  const std::wstring hostsSite = m_settings->GetSite(eUrlHosts);
  const std::wstring hostsPath = m_settings->GetUrl(eUrlHosts);
  const std::wstring first = defaulted ? hostsSite : std::wstring(host);
  // Only an answer applied in this call tells whether the catalogue is current.
  bool applied = false;
  auto exchange = [&](const std::wstring& site) {
    CExchange ex;
    PostAndRead(GeneralAgent(), body, site.c_str(), hostsPath.c_str(), ex, &COPUpdater::CancelProgress, &m_hostsCancel);
    if (ex.outcome == EAnswer::NoAnswer) {
      m_hostsAnswered = 0;
      return;
    }
    // An answer that cannot be used still counts as answered: the site was reached, so the
    // fallback below is not tried.
    m_hostsAnswered = 1;
    if (ex.outcome == EAnswer::Answer) ApplyHostsAnswer(ex.doc.GetRoot(), applied);
  };
  zx::DebugOutput(L"COPUpdater::DownloadHosts 0");
  exchange(first);
  zx::DebugOutput(L"COPUpdater::DownloadHosts 1");
  // The second try is for a caller's host that gave no answer. When the first site was already the
  // configured one, it is not asked again.
  if (!m_hostsAnswered && !zx::EqualsNoCase(first, hostsSite)) exchange(hostsSite);
  zx::DebugOutput(L"COPUpdater::DownloadHosts 2");
  XmlFreeMem(bytes);
  if (!defaulted && m_hostsAnswered && applied && m_serverVersion == serverVersion &&
      zx::EqualsNoCase(RetailerCode(), code)) {
    zx::DebugOutput(L"COPUpdater::DownloadHosts 3");
    return 1;
  }
  m_catalogChanged = 1;
  return 0;
}

int COPUpdater::DownloadInto(unsigned entry, const wchar_t* destFile, const wchar_t* storeId, bool catalogAgent,
                             std::atomic<int>& cancel, int stage) {
  if (!m_settings || !destFile || !*destFile || !IsNetConnected()) return 0;
  char* bytes = nullptr;
  int length = 0;
  if (!FillReqCatalog(&bytes, &length, storeId)) return 0;
  m_stage = stage;
  // The answer is written beside the destination and renamed when whole.
  const std::wstring part = std::wstring(destFile) + L".part";
  DownloadCall call;
  CServerContactAgent& agent = catalogAgent ? CatalogAgent() : GeneralAgent();
  agent.StartServerContact(bytes, static_cast<uint32_t>(length), nullptr, &COPUpdater::CancelProgress, &cancel,
                           &OnDownloadResult, &call, m_settings->GetSite(entry).c_str(), m_settings->GetUrl(entry).c_str(),
                           part.c_str(), 0, nullptr, ZENHttpClient::eHttpCallPost);
  XmlFreeMem(bytes);
  // The flag is checked again after the call, so a stop that comes late in the transfer still
  // keeps the destination from being replaced.
  const bool ok = call.result == 0 && !cancel && Move(part.c_str(), destFile) == 0;
  // After a successful move there is nothing left to remove; otherwise this drops the partial
  // answer.
  RemoveQuietly(part);
  return ok ? 1 : 0;
}

int COPUpdater::DownloadCatalog(const wchar_t* destFile, const wchar_t* storeId) {
  return DownloadInto(eUrlCatalog, destFile, storeId, true, m_catalogCancel, 3);
}

int COPUpdater::DownloadResVersion(const wchar_t* destFile) {
  if (!m_settings) return 0;
  const std::wstring catalogStore = m_settings->CatalogStore();
  // The catalogue store takes precedence over the configured store id.
  const std::wstring store = catalogStore.empty() ? m_settings->m_storeId : catalogStore;
  return DownloadInto(eUrlCatalogVersion, destFile, store.c_str(), false, m_resVersionCancel, 1);
}

// Returns 0 for success and 1 for a failed rename or a null name, so the result must not be read
// as a truth value.
int COPUpdater::Move(const wchar_t* from, const wchar_t* to) {
  if (!from || !to) return 1;
  return zx::Files().Rename(zx::ToPath(from), zx::ToPath(to)) == 0 ? 0 : 1;
}

// The output pointers may be null, and each is written when its element is found. They can be
// filled even when the result is 0, because the check for the required sections comes last.
int COPUpdater::ReadCatalogSetting(const wchar_t* file, int32_t* serverVersion, std::wstring* region,
                                   std::wstring* resourceServer, std::wstring* retailerCode) {
  CXmlDoc doc;
  if (!file || !doc.LoadFile(file)) return 0;
  const CXmlNode root = doc.GetRoot();
  if (!root.IsValid()) return 0;
  CXmlNode setting;
  if (root.FindChild(L"setting", setting)) {
    for (CXmlNode c = setting.FirstChild(); c.IsValid(); c = c.NextSibling()) {
      // Line breaks and blanks between the elements are text nodes in libxml2 and are passed over.
      if (c.Get()->type != XML_ELEMENT_NODE) continue;
      if (c.IsName(L"region")) {
        if (region) *region = Text(c);
      } else if (c.IsName(L"resourceserver")) {
        if (resourceServer) *resourceServer = Text(c);
      } else if (c.IsName(L"serverversion")) {
        if (serverVersion) c.GetTextInt(*serverVersion);
      } else if (c.IsName(L"retailercode")) {
        if (retailerCode) *retailerCode = Text(c);
      }
    }
  }
  CXmlNode n;
  // A section has to be present but may be empty, so <regions/> is enough.
  for (const wchar_t* name : {L"vendors", L"setting", L"regions", L"billingregions", L"iccs", L"catalogs"})
    if (!root.FindChild(name, n)) return 0;
  return 1;
}

int COPUpdater::Update(COPRSettings* settings, CorvelProgressProc progress, intptr_t reserved, intptr_t user,
                       CProductCatalog* catalog, void*, const wchar_t* defaultCatalogFile) {
  zx::DebugOutput(L"COPUpdater::Update");
  if (!settings || !catalog) return 0;
  m_settings = settings;
  m_progress = progress;
  m_reserved = reserved;
  m_user = user;

  const std::wstring catalogStore = settings->CatalogStore();
  wchar_t own[260] = {}, cat[260] = {}, mrg[260] = {}, ownNew[260] = {};
  settings->CatalogFileName(own);
  settings->StoreCatalogFileName(catalogStore, cat);
  settings->StoreCatalogFileName(settings->MergeStore(), mrg);
  settings->NewCatalogFileName(ownNew);

  // Which file to load: the catalogue store's when it was made from the
  // same vendors as the own one.
  const wchar_t* chosen = own;
  int mode = 0;
  // A negative vendor id means none was read, so two unreadable files do not pass as equal. With
  // vendors 3, 3 and 3 for own, store and merge file the mode is 2, with 3, 3 and 4 it is 1, and
  // with 3 and 4 for the first two the own file stays chosen.
  if (!catalogStore.empty()) {
    const int32_t ownVendor = CProductCatalog::ReadFirstVendorId(own);
    const int32_t catVendor = CProductCatalog::ReadFirstVendorId(cat);
    const int32_t mrgVendor = CProductCatalog::ReadFirstVendorId(mrg);
    if (ownVendor >= 0 && ownVendor == catVendor) {
      chosen = cat;
      mode = catVendor == mrgVendor ? 2 : 1;
    }
  }

  // A chosen file that passes this check but does not load leads on to the download; the default
  // file is tried just when the check itself fails.
  if (CProductCatalog::CheckCatalogFile(chosen) == 0) {
    if (catalog->Reload(chosen) == 0) {
      // Merging is left for mode 2, where the merge file has the same first vendor as the loaded
      // one.
      if (mode == 2 && CProductCatalog::CheckCatalogFile(mrg) == 0) catalog->MergeStore(mrg);
      return 1;
    }
  } else if (defaultCatalogFile && *defaultCatalogFile) {
    wchar_t code[260] = {};
    // Reading the code serves as the test that the default file is usable; the text itself is not
    // needed afterwards.
    if (CProductCatalog::ReadRetailerCode(defaultCatalogFile, code) == 0) {
      // An own file that exists is kept, even though it may be what failed the check above; then
      // the reload decides.
      if (!Exists(own)) {
        // Copied whole or not at all.
        if (auto bytes = zx::ReadWholeFile(zx::ToPath(defaultCatalogFile)); bytes && *own)
          zx::ReplaceFileAtomically(zx::ToPath(own), *bytes);
      }
      if (catalog->Reload(own) == 0) return 1;
    }
  }

  if (!CheckConnection(settings->GetSite(eUrlCatalogVersion).c_str())) return 0;
  Report(0, eSSDCatalogStart);
  if (!DownloadCatalog(ownNew, settings->m_storeId.c_str())) return 0;
  {
    // The download is first loaded into a catalogue of its own, so a file that does not load
    // neither replaces the own file nor disturbs the caller's catalogue.
    CRef<CProductCatalog> probe(new CProductCatalog());
    probe->SetSettings(settings);
    if (probe->Reload(ownNew) == 0) Move(ownNew, own);
  }
  zx::DebugOutput(L"COPUpdater::Update eSSDCatalogInfoOver 0");
  Report(0, eSSDCatalogInfoOver);
  // Loads from the own name, not the new one. When the download was not moved there, the result
  // depends on the file that was there before.
  return catalog->Reload(own) == 0 ? 1 : 0;
}

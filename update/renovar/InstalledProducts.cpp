/*
 * Works out which products are installed, where and in which version, from machine registry keys,
 * the version notes of files and the "InfoList.xml" in product folders. Scan drives this:
 * uninstall entries first, then product keys not yet covered, then the modules of the folders
 * found. The results gather in m_records, which the lookups search from the front without regard
 * to case. The free functions serve other code too: they compare paths, addresses and versions,
 * remove folders and fetch settings from the host program. Paths are compared with forward slashes
 * and no trailing separator.
 */
#include "InstalledProducts.h"

#include <cstring>
#include <cwctype>
#include <filesystem>

#include "XmlWalk.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/VersionNote.h"
#include "platform/Text.h"
#include "update/NovatorInterfaces.h"

// The program's exports come from the program that loads the module; weak,
// so the module links on its own and a loader without them is answered 0.
extern "C" {
__attribute__((weak)) int GetNovatorEnv(INovatorEnv** out);
__attribute__((weak)) int GetNovatorConfig(INovatorConfig** out);
}

namespace renovar {
namespace fs = std::filesystem;
using zx::registry::Hive;

namespace {

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr wchar_t kProductsKey[] = L"SOFTWARE\\Zentrix\\";

// `out` changes only on success. The capacity counts a terminator as well: with 260, a text of 259
// characters is accepted and one of 260 is refused.
bool ReadValue(const std::wstring& key, const wchar_t* name, std::wstring& out, size_t capacity = 260) {
  std::wstring value;
  if (zx::registry::ReadString(Hive::Machine, key, name, value) != zx::registry::Result::Ok) return false;
  if (value.size() >= capacity) return false;  // longer than its buffer: unreadable
  out = value;
  return true;
}

std::vector<std::wstring> SubKeysOf(const std::wstring& key) {
  std::vector<std::wstring> names;
  zx::registry::SubKeys(Hive::Machine, key, names);
  return names;
}

// A bare "/" becomes empty, which IsFolderOrBelow treats as lying above every path.
void StripTrailingSeparator(std::wstring& text) {
  while (!text.empty() && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && zx::EqualsNoCase(std::wstring_view(text).substr(0, prefix.size()), prefix);
}

// A folder and the folders below it, compared by whole names: ".../Foo
// Extra" is not below ".../Foo". Both without a trailing separator.
bool IsFolderOrBelow(const std::wstring& path, const std::wstring& folder) {
  if (!StartsWithNoCase(path, folder)) return false;
  return path.size() == folder.size() || folder.empty() || path[folder.size()] == L'/';
}

// "AppPath" matches the folder or lies below it, as the key holds it.
bool ReadAppKey(const std::wstring& key, std::wstring& folder, std::wstring& version) {
  // `folder` goes both ways: empty, it accepts the key and receives its "AppPath"; filled, it is a
  // filter and stays as the caller wrote it. "AppName" is used as the path of the file whose
  // version is read, so a key whose file has no readable version does not count as installed. Both
  // outputs are untouched on failure, which lets callers try key after key with the same
  // variables.
  std::wstring appName, appPath, found;
  if (!ReadValue(key, L"AppName", appName) || !ReadValue(key, L"AppPath", appPath)) return false;
  if (!GetFileVersionText(appName, found) || found.empty()) return false;
  NormaliseVersionText(found);
  std::wstring longPath = LongPathForm(appPath);
  StripTrailingSeparator(longPath);
  if (!folder.empty()) {
    std::wstring wanted = LongPathForm(folder);
    StripTrailingSeparator(wanted);
    // The key's path must lie within the wanted folder, not the reverse: wanted "/opt/a" accepts
    // "/opt/a/bin" but wanted "/opt/a/bin" refuses "/opt/a".
    if (!IsFolderOrBelow(longPath, wanted)) return false;
  } else {
    folder = longPath;
  }
  version = found;
  return true;
}

// Reads the ID only from a key whose "AppPath" is the folder or lies below it. An empty folder
// matches any key that has an "AppPath".
bool ReadAskNetId(const std::wstring& key, const std::wstring& folder, std::wstring& out) {
  std::wstring appPath;
  if (!ReadValue(key, L"AppPath", appPath)) return false;
  std::wstring longPath = LongPathForm(appPath), wanted = LongPathForm(folder);
  StripTrailingSeparator(longPath);
  StripTrailingSeparator(wanted);
  if (!IsFolderOrBelow(longPath, wanted)) return false;
  return ReadValue(key, L"AskNetID", out);
}

}  // namespace

// The check and the packages travel over verified HTTPS; plain HTTP only
// when the machine's setting asks for it.
int32_t UseSecureTransport() {
  uint32_t allow = 0;
  zx::registry::ReadNumber(Hive::Machine, L"SOFTWARE\\Zentrix\\Novator", L"AllowPlainHttp", allow);
  // Only the exact number 1 selects plain HTTP; another value read, such as 2, still gives 1 for
  // secure transport.
  return allow == 1 ? 0 : 1;
}

// Changes only the separators; the length and everything else stay as given.
std::wstring LongPathForm(const std::wstring& path) {
  std::wstring out = path;
  for (wchar_t& c : out)
    if (c == L'\\') c = L'/';
  return out;
}

namespace {
// Drops user information up to the last "@" and then the port: "user@host:443" gives "host". A
// bracketed IPv6 address keeps its brackets, as its own colons are not a port mark: "[::1]:443"
// gives "[::1]". Without the closing bracket npos + 1 wraps to 0, so the host comes out empty and
// IsAddressOnSite refuses it.
std::wstring HostOf(const std::wstring& authority) {
  std::wstring host = authority;
  if (const size_t at = host.rfind(L'@'); at != std::wstring::npos) host = host.substr(at + 1);
  if (!host.empty() && host[0] == L'[') return host.substr(0, host.find(L']') + 1);
  return host.substr(0, host.find(L':'));
}
}  // namespace

// Compares whole host names, so a subdomain of the site does not match. Ports are not compared,
// and an address without an http or https scheme is refused.
bool IsAddressOnSite(const std::wstring& address, const std::wstring& site) {
  const std::wstring folded = zx::ToLower(address);
  size_t start = 0;
  if (folded.rfind(L"https://", 0) == 0)
    start = 8;
  else if (folded.rfind(L"http://", 0) == 0)
    start = 7;
  else
    return false;
  const size_t end = address.find_first_of(L"/?#\\", start);
  const std::wstring host = HostOf(address.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
  const std::wstring siteHost = HostOf(site);
  return !host.empty() && zx::EqualsNoCase(host, siteHost);
}

// An empty folder gives the bare name rather than "/name", which would point at the root.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (folder.back() == L'/' || folder.back() == L'\\') return folder + name;
  return folder + L"/" + name;
}

void NormaliseVersionText(std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L' ') continue;
    out.push_back(c == L',' ? L'.' : c);
  }
  text = out;
}

int GetFileVersionText(const std::wstring& path, std::wstring& out) {
  if (path.empty()) return 0;
  return zx::ReadVersionNote(zx::ToPath(LongPathForm(path)), out) ? 1 : 0;
}

int CompareVersions(const std::wstring& a, const std::wstring& b) {
  auto parts = [](const std::wstring& text) {
    unsigned long long value[4] = {};
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
      // The fourth part is everything after the third dot.
      const size_t dot = i < 3 ? text.find(L'.', start) : std::wstring::npos;
      // wcstoull stops at the first character that is no digit, so in "1.2.3.4.5" the fourth part
      // "4.5" reads as 4. A part without digits reads as 0.
      value[i] = std::wcstoull(text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start).c_str(),
                               nullptr, 10);
      if (dot == std::wstring::npos) break;
      start = dot + 1;
    }
    return std::vector<unsigned long long>(value, value + 4);
  };
  const auto x = parts(a), y = parts(b);
  for (int i = 0; i < 4; ++i) {
    if (x[i] < y[i]) return -1;
    if (x[i] > y[i]) return 1;
  }
  return 0;
}

// Both bounds are inclusive: "1.0_2.0" admits 1.0 and 2.0. "1.0_" leaves the upper end at the high
// default, and "_2.0" has an empty lower text that compares as 0.0.0.0. A null argument or an
// empty range admits nothing.
int IsVersionInRange(const wchar_t* version, const wchar_t* range) {
  if (!version || !range || !*range) return 0;
  const std::wstring text = range;
  if (zx::EqualsNoCase(text, L"all")) return 1;
  std::wstring lower = text, upper = L"99999.99999.99999.99999";
  const size_t underscore = text.rfind(L'_');
  if (underscore != std::wstring::npos) {
    const std::wstring after = text.substr(underscore + 1);
    if (!after.empty() && after[0] != L' ') upper = after;
    lower = text.substr(0, underscore);
  } else {
    upper = text;
  }
  if (CompareVersions(version, lower) == -1) return 0;
  return CompareVersions(version, upper) != 1 ? 1 : 0;
}

// Removes as much as it can and reports nothing, so a caller that needs the folder gone has to
// look for itself.
void DeleteFolderTree(const std::wstring& folder) {
  std::error_code ec;
  const fs::path root = zx::ToPath(LongPathForm(folder));
  // A root that is itself a link is left in place, with its target untouched.
  if (fs::is_symlink(root, ec)) return;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::wstring name = zx::FromPath(it->path().filename());
    // Names that begin with a dot are kept, and so are the folders that hold them, because the
    // final remove fails on a folder that is not empty.
    if (!name.empty() && name[0] == L'.') continue;
    std::error_code e;
    // A link is removed as a link; its target is never entered.
    if (it->is_directory(e) && !it->is_symlink(e))
      DeleteFolderTree(zx::FromPath(it->path()));
    else
      fs::remove(it->path(), e);
  }
  fs::remove(root, ec);  // fails when something was left
}

int GetWorkFolder(std::wstring& out) {
  INovatorEnv* env = nullptr;
  // A weak function that nobody supplies has a null address, so the address is tested before the
  // call.
  if (!&GetNovatorEnv || GetNovatorEnv(&env) != 0 || !env) return 0;
  const wchar_t* folder = nullptr;
  const int ok = env->GetDataFolder(&folder) == 0 && folder;
  // Copied before Release, after which the text behind the pointer may be gone.
  if (ok) out = folder;
  env->Release();
  if (!ok) return 0;
  std::error_code ec;
  fs::create_directories(zx::ToPath(LongPathForm(out)), ec);
  // The folder's presence decides, not the result of creating it, so one that already existed
  // counts as success.
  return fs::is_directory(zx::ToPath(LongPathForm(out)), ec) ? 1 : 0;
}

int GetServerSettings(std::wstring& site, std::wstring& infoUrl) {
  INovatorConfig* config = nullptr;
  if (!&GetNovatorConfig || GetNovatorConfig(&config) != 0 || !config) return 0;
  wchar_t a[260] = {}, b[260] = {};
  unsigned la = 260, lb = 260;
  // These getters report success as 1, while the export that supplied the object reports it as 0.
  // Both texts must be read before either output is changed.
  const int ok = config->GetSite(a, &la) == 1 && config->GetInfoUrl(b, &lb) == 1;
  config->Release();
  if (!ok) return 0;
  site = a;
  infoUrl = b;
  return 1;
}

// The product's subkeys are tried before its own key, and the first match wins. `folder` works as
// in ReadAppKey: empty to be told the place, filled to demand one.
int FindInstalledBuild(const std::wstring& productName, std::wstring& folder, std::wstring& version) {
  const std::wstring key = std::wstring(kProductsKey) + productName + L"\\";
  if (!zx::registry::KeyExists(Hive::Machine, key)) return 0;
  for (const std::wstring& sub : SubKeysOf(key))
    if (ReadAppKey(key + sub + L"\\", folder, version)) return 1;
  return ReadAppKey(key, folder, version) ? 1 : 0;
}

// Searches in the same order as FindInstalledBuild, and `out` stays as it was when no key matches.
int FindAskNetId(const std::wstring& productName, const std::wstring& folder, std::wstring& out) {
  const std::wstring key = std::wstring(kProductsKey) + productName + L"\\";
  if (!zx::registry::KeyExists(Hive::Machine, key)) return 0;
  for (const std::wstring& sub : SubKeysOf(key))
    if (ReadAskNetId(key + sub + L"\\", folder, out)) return 1;
  return ReadAskNetId(key, folder, out) ? 1 : 0;
}

// The registry pass must come first, as the modules are read from the folders it records. Clearing
// the list invalidates the pointers that earlier lookups returned.
void CInstalledProductList::Scan() {
  m_records.clear();
  ScanRegistry();
  AddModules();
}

void CInstalledProductList::ScanRegistry() {
  for (const std::wstring& code : SubKeysOf(kUninstallKey)) {
    // Length and opening brace fit a GUID in braces, 36 characters and two more; entries under
    // plain names are passed over.
    if (code.size() != 38 || code[0] != L'{') continue;
    const std::wstring key = kUninstallKey + code + L"\\";
    std::wstring publisher, display, location, uninstall;
    if (!ReadValue(key, L"Publisher", publisher) || !zx::EqualsNoCase(publisher, L"Zentrix")) continue;
    if (!ReadValue(key, L"DisplayName", display, 1024)) continue;
    std::wstring name = display;
    if (StartsWithNoCase(name, L"Zentrix ")) name = name.substr(8);
    // A last word that begins with a digit is taken for a version and cut: "Foo Pro 3.1" becomes
    // "Foo Pro", while "Foo Pro" keeps both words.
    const size_t blank = name.rfind(L' ');
    if (blank != std::wstring::npos && blank + 1 < name.size() && std::iswdigit(name[blank + 1])) name.resize(blank);
    std::wstring folder;
    if (ReadValue(key, L"InstallLocation", location, 1024)) folder = LongPathForm(location);
    StripTrailingSeparator(folder);
    std::wstring token;
    if (ReadValue(key, L"UninstallString", uninstall, 1024)) {
      const std::wstring folded = zx::ToLower(uninstall);
      const size_t at = folded.rfind(L"-l0x");
      // Takes the switch up to the next blank, or to the end when none follows: "setup.exe
      // -l0x0409 -x" gives "-l0x0409". It is found in the lowered copy but cut from the original,
      // which keeps its case.
      if (at != std::wstring::npos) token = uninstall.substr(at, uninstall.find(L' ', at) - at);
    }
    // With an install location the build must lie there; without one the first readable build of
    // that name supplies the folder.
    std::wstring found = folder, version;
    if (FindInstalledBuild(name, found, version)) {
      InstalledProduct record{name, L"", version, token, found, L"", L""};
      FindAskNetId(name, found, record.askNetId);
      m_records.push_back(record);
    } else {
      // The display name led to no build, so the product key is sought by the folder instead.
      AddByFolder(name, folder, token);
    }
  }
  // The second pass picks up products that have a registry key but gave no record from an
  // uninstall entry. Id and folder together decide whether one is known, so a second folder of the
  // same product is still looked at.
  for (const std::wstring& product : SubKeysOf(kProductsKey)) {
    const std::wstring productKey = kProductsKey + product + L"\\";
    std::vector<std::wstring> keys = {productKey};
    for (const std::wstring& sub : SubKeysOf(productKey)) keys.push_back(productKey + sub + L"\\");
    for (const std::wstring& key : keys) {
      std::wstring appName, appPath;
      if (!ReadValue(key, L"AppName", appName) || !ReadValue(key, L"AppPath", appPath)) continue;
      std::wstring longPath = LongPathForm(appPath);
      StripTrailingSeparator(longPath);
      bool known = false;
      for (const InstalledProduct& r : m_records)
        known = known || (zx::EqualsNoCase(r.id, product) && zx::EqualsNoCase(r.folder, longPath));
      if (known) continue;
      std::wstring folder, version;
      if (!FindInstalledBuild(product, folder, version)) continue;
      InstalledProduct record{product, L"", version, L"", folder, L"", L""};
      FindAskNetId(product, folder, record.askNetId);
      m_records.push_back(record);
    }
  }
}

void CInstalledProductList::AddByFolder(const std::wstring& name, const std::wstring& folder,
                                        const std::wstring& token) {
  (void)name;
  // An empty folder would make ReadAppKey accept the first readable key of any product.
  if (folder.empty()) return;
  for (const std::wstring& product : SubKeysOf(kProductsKey)) {
    const std::wstring productKey = kProductsKey + product + L"\\";
    const std::vector<std::wstring> subs = SubKeysOf(productKey);
    std::vector<std::wstring> keys;
    for (const std::wstring& sub : subs) keys.push_back(productKey + sub + L"\\");
    keys.push_back(productKey);
    for (const std::wstring& key : keys) {
      // Being filled, `found` acts only as a filter; the record takes the uninstall entry's folder
      // and the id of the product key that matched. The first match ends the search.
      std::wstring found = folder, version;
      if (!ReadAppKey(key, found, version)) continue;
      std::wstring askNetId;
      ReadAskNetId(key, folder, askNetId);
      m_records.push_back({product, L"", version, token, folder, askNetId, L""});
      return;
    }
  }
}

void CInstalledProductList::AddModules() {
  // The count is fixed before modules are appended. They carry the folder of the same
  // "InfoList.xml", so visiting them too would add the same modules again without end. Indexes are
  // used because push_back may move the records.
  const size_t count = m_records.size();
  for (size_t i = 0; i < count; ++i) {
    CInfoListDoc doc;
    if (m_records[i].folder.empty()) continue;
    // A folder without the file also answers 1, with no modules; only an unreadable or misshapen
    // list is skipped here.
    if (doc.Open(JoinPath(m_records[i].folder, L"InfoList.xml")) != 1) continue;
    for (const InstalledProduct& module : doc.ReadModules()) m_records.push_back(module);
  }
}

// Adds to `out` without clearing it. One id can give several pairs, as a product may be installed
// in more than one folder.
bool CInstalledProductList::FindVersions(const std::wstring& id,
                                         std::vector<std::pair<std::wstring, std::wstring>>& out) const {
  bool found = false;
  for (const InstalledProduct& r : m_records)
    if (zx::EqualsNoCase(r.id, id)) {
      out.emplace_back(r.version, r.folder);
      found = true;
    }
  return found;
}

// Modules share their product's folder but stand behind the registry records, so the product's own
// ID is met first. Null means no such folder, an empty text a record without an ID. The pointer
// leads into m_records and holds until the next Scan. The folder must be given as records hold it,
// with forward slashes and no trailing separator.
const std::wstring* CInstalledProductList::FindAskNetIdByFolder(const std::wstring& folder) const {
  for (const InstalledProduct& r : m_records)
    if (zx::EqualsNoCase(r.folder, folder)) return &r.askNetId;
  return nullptr;
}

// With several installations of one id, the folder of the first record is returned; FindVersions
// gives them all.
const std::wstring* CInstalledProductList::FolderOf(const std::wstring& id) const {
  for (const InstalledProduct& r : m_records)
    if (zx::EqualsNoCase(r.id, id)) return &r.folder;
  return nullptr;
}

const std::wstring* CInstalledProductList::LanguageOf(const std::wstring& id) const {
  for (const InstalledProduct& r : m_records)
    if (zx::EqualsNoCase(r.id, id)) return &r.language;
  return nullptr;
}

// Expects the root, then as its first element a product or module, then as that one's first
// element the list of modules. Any other shape answers 0, and since the old modules are cleared
// first, a failed Open leaves none behind.
int CInfoListDoc::Open(const std::wstring& path) {
  m_path = path;
  m_modules.clear();
  std::error_code ec;
  if (!fs::exists(zx::ToPath(LongPathForm(path)), ec)) return 1;  // an empty list in memory
  CXmlDoc doc;
  if (doc.LoadFile(path.c_str()) != 1) return 0;
  CXmlNode root = doc.GetRoot();
  if (!root.IsValid()) return 0;
  CXmlNode product = FirstElement(root);
  if (!product.IsValid() || !(NameIsNoCase(product, L"Product") || NameIsNoCase(product, L"Module"))) return 0;
  CXmlNode list = FirstElement(product);
  if (!list.IsValid() || !(NameIsNoCase(list, L"Modules") || NameIsNoCase(list, L"SubModules"))) return 0;
  // Items name no folder of their own, so each module gets the folder that holds the list.
  const std::wstring folder = zx::FromPath(zx::ToPath(LongPathForm(path)).parent_path());
  for (CXmlNode item = FirstElement(list); item.IsValid(); item = NextElement(item)) {
    if (!(NameIsNoCase(item, L"Module") || NameIsNoCase(item, L"SubModule"))) continue;
    InstalledProduct record;
    std::wstring value;
    // An attribute that cannot be read leaves its field empty; the module is listed all the same.
    if (item.GetAttr(L"id", value)) record.id = value;
    if (item.GetAttr(L"name", value)) record.name = value;
    if (item.GetAttr(L"version", value)) record.version = value;
    record.folder = folder;
    m_modules.push_back(record);
  }
  return 1;
}

// Returns a copy, which stays valid after the document object is gone.
std::vector<InstalledProduct> CInfoListDoc::ReadModules() const { return m_modules; }

}  // namespace renovar

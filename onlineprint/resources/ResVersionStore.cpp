/*
 * Keeps four maps, all keyed by resource id, alongside an XML file. Load fills the maps and sets
 * the path that the writing methods use, so it comes first. Set changes the maps, Save carries
 * them into the file, and MergeHeader rewrites the file's header without touching the maps. An id
 * counts as known when m_version has it; a value lacking in the retailer or picture map reads as
 * 0. No document stays open between calls: each write loads the file again, changes it and saves
 * it.
 */
#include "resources/ResVersionStore.h"

#include <string>

#include "catalog/ProductCatalog.h"
#include "platform/xml/XmlHelper.h"

namespace {

// Ids are unsigned as keys but signed in the file: key 4294967295 is written as "-1".
std::wstring IdText(uint32_t id) { return std::to_wstring(static_cast<int32_t>(id)); }

uint32_t ValueOf(const std::map<uint32_t, uint32_t>& map, uint32_t id) {
  auto it = map.find(id);
  return it == map.end() ? 0 : it->second;
}

}  // namespace

// The path is kept even when the file cannot be read, so that MergeHeader can create the file
// there later.
int CResVersionStore::Load(const wchar_t* path) {
  m_path = path ? path : L"";
  m_region = L"en";
  CXmlDoc doc;
  if (m_path.empty() || !doc.LoadFile(m_path.c_str())) return 0;
  CXmlNode root = doc.GetRoot();
  if (!root.IsValid()) return 0;
  CXmlNode node;
  if (root.FindChild(L"region", node)) node.GetText(m_region);
  bool header = false;
  if (root.FindChild(L"catalog", node)) {
    // Two separate reads, combined afterwards: joined in one && expression, a missing
    // "serverversion" would leave the site unread.
    const int hasVersion = node.GetAttrInt(L"serverversion", m_serverVersion);
    const int hasSite = node.GetAttr(L"site", m_site);
    header = hasVersion && hasSite;
  }
  CXmlNode resource;
  // A file without "resource" gives 0 even with a complete header, though the region, server
  // version and site read so far stay set.
  if (!root.FindChild(L"resource", resource)) return 0;
  // Any child element with an id is taken, whatever its name; Save is stricter and writes to
  // "product" elements only.
  for (CXmlNode c = resource.FirstChild(); c.IsValid(); c = c.NextSibling()) {
    int32_t id = 0;
    if (!c.GetAttrInt(L"id", id)) continue;
    const uint32_t key = static_cast<uint32_t>(id);
    // Each attribute is optional. An id without "resversion" stays unknown to Get and to the walk,
    // yet IsCurrent still finds its server version.
    auto read = [&](const wchar_t* name, Map& map) {
      int32_t v = 0;
      if (c.GetAttrInt(name, v)) map.emplace(key, static_cast<uint32_t>(v));  // the first value stays
    };
    read(L"resversion", m_version);
    read(L"resserverversion", m_serverVersions);
    read(L"retailerversion", m_retailer);
    read(L"RetailerResVersionPic", m_picture);
  }
  return header ? 1 : 0;
}

// The position is a member, so one walk runs at a time, and Next may be called only after First
// has set it. Adding an id during a walk leaves the position valid, as std::map insertions do not
// disturb iterators.
int CResVersionStore::First(int32_t* id, uint32_t* version, uint32_t* retailer, uint32_t* picture) {
  m_walk = m_version.begin();
  return Next(id, version, retailer, picture);
}

int CResVersionStore::Next(int32_t* id, uint32_t* version, uint32_t* retailer, uint32_t* picture) {
  if (m_walk == m_version.end()) return 0;
  if (id) *id = static_cast<int32_t>(m_walk->first);
  if (version) *version = m_walk->second;
  if (retailer) *retailer = ValueOf(m_retailer, m_walk->first);
  if (picture) *picture = ValueOf(m_picture, m_walk->first);
  ++m_walk;
  return 1;
}

int CResVersionStore::Get(int32_t id, uint32_t* version, uint32_t* retailer, uint32_t* picture) const {
  const uint32_t key = static_cast<uint32_t>(id);
  auto it = m_version.find(key);
  const bool found = it != m_version.end();
  if (version) *version = found ? it->second : 0;
  if (retailer) *retailer = found ? ValueOf(m_retailer, key) : 0;
  if (picture) *picture = found ? ValueOf(m_picture, key) : 0;
  return found ? 1 : 0;
}

// With a server version of 7, versions 7 and 8 give 1 and version 6 gives 0. An id without a
// server version gives 0 for every version.
int CResVersionStore::IsCurrent(int32_t id, uint32_t version) const {
  auto it = m_serverVersions.find(static_cast<uint32_t>(id));
  return it != m_serverVersions.end() && version >= it->second ? 1 : 0;
}

int CResVersionStore::Set(int32_t id, uint32_t version, uint32_t serverVersion, uint32_t retailer,
                          CProductCatalog* catalog, uint32_t picture) {
  if (catalog) {
    IProduct* product = nullptr;
    // GetProductByID returns 0 on success and hands over a reference, which must be released. The
    // product gets only 0 or 1, while the map keeps the full retailer version.
    if (catalog->GetProductByID(id, &product) == 0) {
      product->SetRetailerVersion(retailer != 0 ? 1 : 0);
      product->Release();
    }
  }
  const uint32_t key = static_cast<uint32_t>(id);
  // For a known id only the maps change; the file follows at the next Save.
  if (m_version.count(key)) {
    m_version[key] = version;
    m_serverVersions[key] = serverVersion;
    m_retailer[key] = retailer;
    m_picture[key] = picture;
    return 1;
  }
  // The version argument is not used for a new id. Get reports 0 for it until a second Set, now
  // finding the id known, stores the real number.
  m_version[key] = 0;
  m_serverVersions[key] = serverVersion;
  m_retailer[key] = retailer;
  m_picture[key] = picture;
  CXmlDoc doc;
  CXmlNode resource;
  // Failing to load or save the file does not alter the result: 0 means "new id", not "written".
  // The picture version is left out of the new element and reaches the file with Save.
  if (!m_path.empty() && doc.LoadFile(m_path.c_str()) && doc.GetRoot().FindChild(L"resource", resource)) {
    CXmlNode product = resource.AddChild(L"product");
    product.SetAttr(L"id", IdText(key).c_str());
    product.SetAttrInt(L"resversion", 0);
    product.SetAttrInt(L"resserverversion", serverVersion);
    product.SetAttrInt(L"retailerversion", retailer);
    doc.SaveFile(m_path.c_str());
  }
  return 0;
}

int CResVersionStore::Save() {
  CXmlDoc doc;
  CXmlNode resource;
  if (m_path.empty() || !doc.LoadFile(m_path.c_str()) || !doc.GetRoot().FindChild(L"resource", resource)) return 0;
  for (CXmlNode c = resource.FirstChild(); c.IsValid(); c = c.NextSibling()) {
    int32_t id = 0;
    if (!c.IsName(L"product") || !c.GetAttrInt(L"id", id)) continue;
    const uint32_t key = static_cast<uint32_t>(id);
    auto write = [&](const wchar_t* name, const Map& map) {
      // An attribute whose map has no value for the id is left as it stands in the file.
      if (auto it = map.find(key); it != map.end()) c.SetAttrInt(name, it->second);
    };
    write(L"resversion", m_version);
    write(L"resserverversion", m_serverVersions);
    write(L"retailerversion", m_retailer);
    write(L"RetailerResVersionPic", m_picture);
  }
  return doc.SaveFile(m_path.c_str());
}

int CResVersionStore::MergeHeader(const wchar_t* listPath) {
  CXmlDoc list;
  if (!listPath || !list.LoadFile(listPath) || !list.GetRoot().IsValid()) return 0;
  CXmlNode from = list.GetRoot();
  std::wstring version, language, currency, region;
  from.GetAttr(L"version", version);
  from.GetAttr(L"language", language);
  CXmlNode fromCatalog, node;
  from.FindChild(L"catalog", fromCatalog);
  if (from.FindChild(L"currency", node)) node.GetText(currency);
  if (from.FindChild(L"region", node)) node.GetText(region);
  // Only attributes present in the list are copied, so the kept file retains its own value for a
  // missing one.
  auto copyCatalog = [&](CXmlNode to) {
    for (const wchar_t* name : {L"serverversion", L"latestdate", L"site"}) {
      std::wstring v;
      if (fromCatalog.IsValid() && fromCatalog.GetAttr(name, v)) to.SetAttr(name, v.c_str());
    }
  };
  CXmlDoc local;
  // Editing the parsed file in place preserves its "resource" element and the products in it.
  if (!m_path.empty() && local.LoadFile(m_path.c_str()) && local.GetRoot().IsValid()) {
    CXmlNode root = local.GetRoot();
    root.SetAttr(L"version", version.c_str());
    root.SetAttr(L"language", language.c_str());
    CXmlNode catalog;
    if (!root.FindChild(L"catalog", catalog)) catalog = root.AddChild(L"catalog");
    copyCatalog(catalog);
    if (!root.FindChild(L"currency", node)) node = root.AddChild(L"currency");
    node.SetText(currency.c_str());
    if (!root.FindChild(L"region", node)) node = root.AddChild(L"region");
    node.SetText(region.c_str());
    return local.SaveFile(m_path.c_str());
  }
  if (m_path.empty()) return 0;
  CXmlDocWriter writer;
  if (!writer.Create()) return 0;
  CXmlNode root = writer.AddRoot(L"sales");
  root.SetAttr(L"version", version.c_str());
  root.SetAttr(L"language", language.c_str());
  copyCatalog(root.AddChild(L"catalog"));
  root.AddChild(L"currency").SetText(currency.c_str());
  root.AddChild(L"region").SetText(region.c_str());
  // Created empty because Set and Save look for this element and write nothing without it.
  root.AddChild(L"resource");
  return writer.Save(m_path.c_str());
}

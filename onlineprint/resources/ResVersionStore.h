// The resource-version file: for every resource id the version of the files
// present locally, the version the print service last announced, the
// retailer part's version and the version of the retailer's pictures. The
// same reader takes the resource-version list the print service sends.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class CProductCatalog;

// Used by one thread at a time.
class CResVersionStore {
 public:
  // Keeps the path and reads the file; 1 when it had "catalog" with
  // "serverversion" and "site", and "resource".
  int Load(const wchar_t* path);
  int32_t GetServerVersion() const { return m_serverVersion; }
  const std::wstring& Region() const { return m_region; }
  const std::wstring& Site() const { return m_site; }
  // Walk the resource versions in ascending id order (ids compared unsigned).
  int First(int32_t* id, uint32_t* version, uint32_t* retailer, uint32_t* picture);
  int Next(int32_t* id, uint32_t* version, uint32_t* retailer, uint32_t* picture);
  // 1 found; 0 with every output 0.
  int Get(int32_t id, uint32_t* version, uint32_t* retailer, uint32_t* picture) const;
  // 1 when the id has a server version and `version` is not below it.
  int IsCurrent(int32_t id, uint32_t version) const;
  // 1 for a known id (values replaced); 0 for a new one, which is added to
  // the file at once with resource version 0.
  int Set(int32_t id, uint32_t version, uint32_t serverVersion, uint32_t retailer, CProductCatalog* catalog,
          uint32_t picture);
  // Writes the maps into the kept file's "product" elements; 1 saved.
  int Save();
  // Copies the list's header (root attributes, "catalog", "currency",
  // "region") into the kept file, creating it when it does not parse.
  int MergeHeader(const wchar_t* listPath);

 private:
  using Map = std::map<uint32_t, uint32_t>;
  std::wstring m_path;
  int32_t m_serverVersion = 0;
  std::wstring m_region;
  std::wstring m_site;
  Map m_version, m_serverVersions, m_retailer, m_picture;
  Map::const_iterator m_walk;
};

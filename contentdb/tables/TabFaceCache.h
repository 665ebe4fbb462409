// tblFaceCache: face information per picture. One object over the open
// database, owned with it by the manager.
#pragma once

#include <string>
#include <vector>

#include "contentdb/DbRows.h"
#include "core/SqlText.h"

class CTabFaceCache {
 public:
  explicit CTabFaceCache(IGXDatabase* db);
  virtual ~CTabFaceCache() = default;
  int AddFaceInfo(const tagFaceCacheRow& row, int inTransaction);
  int GetFaceInfo(const std::wstring& image, tagFaceCacheRow& out);
  int ReadRecords(const std::wstring& sql, const std::vector<pz4db::Value>& values, std::vector<tagFaceCacheRow>& out);

 private:
  IGXDatabase* m_db;
};

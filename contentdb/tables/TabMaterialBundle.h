// tblMaterialBundle: downloadable bundles of materials, read only here. One
// object over the open database, owned with it by the manager.
#pragma once

#include <string>

#include "contentdb/DbRows.h"
#include "platform/sql/GXMediaService.h"

class CTabMaterialBundle {
 public:
  explicit CTabMaterialBundle(IGXDatabase* db);
  virtual ~CTabMaterialBundle() = default;
  // The bundle with that GUID; 1 when found.
  int QueryBundle(const std::wstring& guid, tagMaterialBundleRow& out);

 private:
  IGXDatabase* m_db;
};

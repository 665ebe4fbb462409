// tblMaterial: the pieces of content that templates and projects place on
// their pages. A material is identified by its Seq; its status never goes
// down. One object over the open database, owned with it by the manager.
#pragma once

#include <string>
#include <vector>

#include "contentdb/DbRows.h"
#include "core/SqlText.h"

class CTabMaterial {
 public:
  explicit CTabMaterial(IGXDatabase* db);
  virtual ~CTabMaterial() = default;

  // Whether a material with that Seq is stored (an empty GUID or Seq -1:
  // not). With `update`, a stored one takes the new status and corner
  // space unless the status would go down. `failed` is set when the
  // engine failed to update.
  int CheckRecordExists(IGXDatabase* db, const std::wstring& guid, int seq, int status, int cornerSpace, int update,
                        bool* failed = nullptr);
  // Inserts the rows not stored yet (stored ones are updated as above).
  // 1, also when rows were refused; 0 without a database or on an engine failure.
  int AddMaterials(const std::vector<tagMaterialRow>& rows, int inTransaction);
  int UpdateMaterial(const std::vector<tagMaterialRow>& rows);
  int AddMaterial(const tagMaterialRow& row);
  // By GUID, or by Layer when the key holds a path delimiter (":", "\", "/").
  int FindByKey(const std::wstring& key, tagMaterialRow& out);
  // The output list's size afterwards.
  int QueryBySeqs(const std::vector<int>& seqs, std::vector<tagMaterialRow>& out);
  int QueryByType(int objType, int limit, std::vector<tagMaterialRow>& out);
  // Rows not yet in the list (by Seq), with `filter` only those shown in the
  // host's module; the number appended.
  int ReadRecords(const std::wstring& sql, int filter, std::vector<tagMaterialRow>& out);
  int ReadRecords(const std::wstring& sql, const std::vector<pz4db::Value>& values, int filter,
                  std::vector<tagMaterialRow>& out);
  int IsShownInModule(const tagMaterialRow& row);

 private:
  IGXDatabase* m_db;
};

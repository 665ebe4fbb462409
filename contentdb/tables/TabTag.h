// tblTag: the tag tree, one root "root" with id 0, every other tag naming
// its parent. One object over the open database, owned with it by the
// manager; every operation takes the database lock.
#pragma once

#include <string>
#include <vector>

#include "contentdb/DbRows.h"
#include "core/SqlText.h"

class CTabTag {
 public:
  explicit CTabTag(IGXDatabase* db);
  virtual ~CTabTag() = default;

  // Updates the title and sort order of stored ids and inserts new tags; a
  // row with TagID 0 never touches the root: it gets a fresh id (or the
  // stored id of its name), written back into the caller's row. 1 also when
  // rows were refused; 0 without a database or when the engine failed.
  int AddTags(std::vector<tagTagRow>& rows, int inTransaction);
  // Title and sort order of the stored ids among the rows (id 0 is skipped).
  int UpdateTags(const std::vector<tagTagRow>& rows, int inTransaction);
  int QueryAll(std::vector<tagTagRow>& out);
  // The tag's parent; 0 when the tag is not stored.
  int GetParentID(int tagId);
  int FindByName(const std::wstring& name, tagTagRow& out);
  // Rows of a statement whose text holds no value; the number appended.
  int ReadRecords(const std::wstring& sql, std::vector<tagTagRow>& out);
  // The same with bound values.
  int ReadRecords(const std::wstring& sql, const std::vector<pz4db::Value>& values, std::vector<tagTagRow>& out);
  int QueryTagItems(const std::wstring& sql, std::vector<tagTagItem>& out);
  int QueryTagItems(const std::wstring& sql, const std::vector<pz4db::Value>& values, std::vector<tagTagItem>& out);

 private:
  void CreateTable();
  // Inserts the root row when it is missing.
  int InsertRoot();

  IGXDatabase* m_db;
};

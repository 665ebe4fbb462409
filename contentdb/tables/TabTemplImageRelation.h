// tblTemplImageRelation: the sample pictures of each template. One object
// over the open database, owned with it by the manager.
#pragma once

#include <string>
#include <vector>

#include "contentdb/DbRows.h"
#include "tables/RelationRows.h"

class CTabTemplImageRelation {
 public:
  explicit CTabTemplImageRelation(IGXDatabase* db);
  virtual ~CTabTemplImageRelation() = default;

  int CreateTable();
  // The sample pictures of the templates, so that a later template with the
  // same number does not inherit them.
  void DeleteRecords(const std::vector<int>& ids, int inTransaction);
  // Drops repeated and stored rows from the caller's list, inserts the rest.
  int AddRecords(std::vector<tagTemplImageRow>& rows, int inTransaction);
  int ReadRecords(const std::wstring& sql, const std::vector<pz4db::Value>& values, std::vector<tagTemplImageRow>& out);

 private:
  IGXDatabase* m_db;
  pz4db::RelationRules<tagTemplImageRow> m_rules;
};

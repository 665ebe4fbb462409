// tblTemplContentRelation and tblThemeContentRelation: the contents a
// template or theme uses. One object per table over the open database,
// owned with it by the manager.
#pragma once

#include <string>
#include <vector>

#include "contentdb/DbRows.h"
#include "tables/RelationRows.h"

class CTabContentRelation {
 public:
  CTabContentRelation(IGXDatabase* db, const wchar_t* table);
  virtual ~CTabContentRelation() = default;
  const std::wstring& Table() const { return m_table; }

  int CreateTable();
  // Drops repeated and stored rows from the caller's list, inserts the rest.
  // 1 when rows were left, 0 when none was or without a database.
  int AddRecords(std::vector<tagContentRelationRow>& rows, int inTransaction);
  int ReadRecords(const std::wstring& sql, const std::vector<pz4db::Value>& values,
                  std::vector<tagContentRelationRow>& out);
  void DeleteRecords(const std::vector<int>& ids, int inTransaction);

 private:
  IGXDatabase* m_db;
  std::wstring m_table;
  pz4db::RelationRules<tagContentRelationRow> m_rules;
};

// tblProdTemplRelation: a template's products, each named by its BindType
// and Orientation. One object over the open database, owned with it by the
// manager.
#pragma once

#include <string>
#include <vector>

#include "contentdb/DbRows.h"
#include "tables/RelationRows.h"

class CTabProdTemplRelation {
 public:
  explicit CTabProdTemplRelation(IGXDatabase* db);
  virtual ~CTabProdTemplRelation() = default;

  int CreateTable();
  // Drops repeated and stored rows from the caller's list, inserts the rest.
  int AddRecords(std::vector<tagProdTemplRow>& rows, int inTransaction);
  int ReadRecords(const std::wstring& sql, const std::vector<pz4db::Value>& values, std::vector<tagProdTemplRow>& out);
  void DeleteRecords(const std::vector<int>& ids, int inTransaction);
  // With downloadOnly only nDownloadNum changes.
  void UpdateRecord(const tagProdTemplRow& row, int downloadOnly, int inTransaction);
  // Updates the stored rows in list order, then adds the new ones.
  void SaveRecords(const std::vector<tagProdTemplRow>& rows, int downloadOnly, int inTransaction);

 private:
  IGXDatabase* m_db;
  pz4db::RelationRules<tagProdTemplRow> m_rules;
};

// tblSubProdTemplRelation: a template's sub-products, each named by its
// nProductID. One object over the open database, owned with it by the
// manager.
#pragma once

#include <string>
#include <vector>

#include "contentdb/DbRows.h"
#include "tables/RelationRows.h"

class CTabSubProdTemplRelation {
 public:
  explicit CTabSubProdTemplRelation(IGXDatabase* db);
  virtual ~CTabSubProdTemplRelation() = default;

  int CreateTable();
  // Drops repeated and stored rows from the caller's list, inserts the rest.
  int AddRecords(std::vector<tagSubProdTemplRow>& rows, int inTransaction);
  int ReadRecords(const std::wstring& sql, const std::vector<pz4db::Value>& values,
                  std::vector<tagSubProdTemplRow>& out);
  void DeleteRecords(const std::vector<int>& ids, int inTransaction);
  // With downloadOnly only nDownloadNum and nStatus change.
  void UpdateRecord(const tagSubProdTemplRow& row, int downloadOnly, int inTransaction);
  void SaveRecords(const std::vector<tagSubProdTemplRow>& rows, int downloadOnly, int inTransaction);

 private:
  IGXDatabase* m_db;
  pz4db::RelationRules<tagSubProdTemplRow> m_rules;
};

// tblTheme: content packages the host installs. One object over the open
// database, owned with it by the manager; the theme tool is its caller.
#pragma once

#include <string>
#include <vector>

#include "contentdb/DbRows.h"
#include "core/SqlText.h"

class CTabTheme {
 public:
  explicit CTabTheme(IGXDatabase* db);
  virtual ~CTabTheme() = default;

  int CreateTable();
  // Inserts the rows whose Seq is not stored. 1 when rows were left, 0 when
  // none was or without a database.
  int AddRecords(const std::vector<tagThemeRow>& rows, int inTransaction);
  void RemoveStored(std::vector<tagThemeRow>& rows);
  int UpdateStatus(const tagThemeRow& row);
  int QueryBySeq(const std::vector<int>& seqs, std::vector<tagThemeRow>& out);
  int QueryByLike(const std::vector<std::wstring>& patterns, std::vector<tagThemeRow>& out);
  int ReadRecords(const std::wstring& sql, const std::vector<pz4db::Value>& values, std::vector<tagThemeRow>& out);

 private:
  IGXDatabase* m_db;
};

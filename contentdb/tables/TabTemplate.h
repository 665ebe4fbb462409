// tblTemplate: the template catalogue. One object over the open database,
// owned with it by the manager; the template tool is its caller. Values go
// into statements bound; only names are part of a statement's text.
#pragma once

#include <string>
#include <vector>

#include "contentdb/DbRows.h"
#include "core/SqlText.h"

class CTabTemplate {
 public:
  explicit CTabTemplate(IGXDatabase* db);
  virtual ~CTabTemplate() = default;

  int CreateTable();
  // Inserts the rows in order; a stored Seq is refused by the key while the
  // others go in. 1, 0 for an empty list or without a database.
  int AddTemplates(const std::vector<tagTemplateRow>& rows, int inTransaction);
  // The 24 updatable columns of the stored row with the same Seq. 1; 0 when
  // Seq is not above 0 or without a database.
  int UpdateRecord(const tagTemplateRow& row, int inTransaction);
  // Always 1.
  int DeleteRecords(const std::vector<int>& seqs);
  // The query functions return 1 when the out list is not empty afterwards.
  int QueryBySeq(const std::vector<int>& seqs, std::vector<tagTemplateRow>& out);
  // Every row, then the whole list filtered to Version above 2.0.
  int QueryAll(std::vector<tagTemplateRow>& out);
  // LIKE on mapTemplateID (byMapId) or Guid; the patterns as they stand.
  int QueryByLike(const std::vector<std::wstring>& patterns, std::vector<tagTemplateRow>& out, int byMapId);
  // `column` (null: a count) of the row with the GUID pattern or else `seq`;
  // with a column, its text into `buffer` when given. 1 when found.
  int QueryField(const wchar_t* column, int seq, wchar_t* buffer, int capacity, const wchar_t* guidPattern);
  // The number of rows appended.
  int ReadRecords(const std::wstring& sql, const std::vector<pz4db::Value>& values, std::vector<tagTemplateRow>& out);
  int FindByDownloadUrl(const std::wstring& url, tagTemplateRow& out);
  // Seq of the stored row with each row's Id and SubId (not for mode 1).
  void FillSeq(std::vector<tagTemplateRow>& rows, int mode);

 private:
  IGXDatabase* m_db;
};
